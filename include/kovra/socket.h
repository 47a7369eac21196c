/* The kernel's message header: what the socket calls hand a family's
 * sendmsg and recvmsg. */
#ifndef KOVRA_SOCKET_H
#define KOVRA_SOCKET_H

#include <kovra/types.h>
#include <kovra/uio.h>
#include <uapi/kovra/socket.h>

struct kiocb;

/* Address families the generic code names. */
#define AF_UNSPEC	0
#define AF_UNIX		1
#define AF_LOCAL	AF_UNIX
#define AF_NETLINK	16
#define PF_NETLINK	AF_NETLINK
#define AF_PACKET	17

/* The level of the generic socket options. */
#define SOL_SOCKET	1
/* The level of netlink's options and control messages. */
#define SOL_NETLINK	270

/* Message flags the generic code reads (the rest with the user's
 * headers). */
#define MSG_PROBE	0x10	/* find the path, send nothing */
#define MSG_DONTWAIT	0x40
#define MSG_EOR		0x80
#define MSG_WAITALL	0x100
#define MSG_ERRQUEUE	0x2000	/* read the error queue */
#define MSG_NOSIGNAL	0x4000
#define MSG_MORE	0x8000	/* more data of this datagram follows */

/* How shutdown names the directions. */
#define SHUT_RD		0
#define SHUT_WR		1
#define SHUT_RDWR	2

/* More pages of this send follow (the kernel's own flag). */
#define MSG_SENDPAGE_NOTLAST 0x20000
/* Connect and send in the SYN (TCP Fast Open). */
#define MSG_FASTOPEN	0x20000000

/* Credentials as SCM_CREDENTIALS and SO_PEERCRED carry them. */
struct ucred {
	u32 pid;
	u32 uid;
	u32 gid;
};
static_assert(sizeof(struct ucred) == 12);

static_assert(sizeof(struct user_msghdr) == 56);
static_assert(offsetof(struct user_msghdr, msg_flags) == 48);
static_assert(sizeof(struct mmsghdr) == 64);
static_assert(sizeof(struct cmsghdr) == 16);

struct msghdr {
	void *msg_name;			/* a 128-byte kernel address buffer, or null */
	int msg_namelen;
	struct iov_iter msg_iter;
	void *msg_control;		/* user buffer on receive, kernel copy on send */
	u64 msg_controllen;
	unsigned int msg_flags;
	struct kiocb *msg_iocb;
};

/* Walking native control messages in a kernel buffer: each starts at a
 * multiple of 8, and a header that does not lie wholly inside the buffer
 * ends the walk. */
#define CMSG_ALIGN(len) (((len) + sizeof(long) - 1) & ~(sizeof(long) - 1))
#define CMSG_DATA(cmsg) ((void *)((char *)(cmsg) + CMSG_ALIGN(sizeof(struct cmsghdr))))
#define CMSG_LEN(len) (CMSG_ALIGN(sizeof(struct cmsghdr)) + (len))
#define CMSG_SPACE(len) (CMSG_ALIGN(sizeof(struct cmsghdr)) + CMSG_ALIGN(len))

static inline struct cmsghdr *__cmsg_firsthdr(void *ctl, size_t len)
{
	return len >= sizeof(struct cmsghdr) ? (struct cmsghdr *)ctl : nullptr;
}

static inline struct cmsghdr *__cmsg_nxthdr(void *ctl, size_t size, struct cmsghdr *cmsg)
{
	struct cmsghdr *ptr = (struct cmsghdr *)((unsigned char *)cmsg + CMSG_ALIGN(cmsg->cmsg_len));

	if ((unsigned long)((char *)(ptr + 1) - (char *)ctl) > size)
		return nullptr;
	return ptr;
}

static inline bool cmsg_ok(const struct msghdr *msg, const struct cmsghdr *cmsg)
{
	return cmsg->cmsg_len >= sizeof(struct cmsghdr) &&
	       cmsg->cmsg_len <= (unsigned long)((char *)msg->msg_control + msg->msg_controllen -
						 (char *)cmsg);
}

#define for_each_cmsghdr(cmsg, msg)                                               \
	for (cmsg = __cmsg_firsthdr((msg)->msg_control, (msg)->msg_controllen); cmsg; \
	     cmsg = __cmsg_nxthdr((msg)->msg_control, (msg)->msg_controllen, cmsg))

static inline size_t msg_data_left(const struct msghdr *msg)
{
	return iov_iter_count(&msg->msg_iter);
}

#endif
