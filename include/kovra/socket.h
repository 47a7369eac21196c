/* The kernel's message header: what the socket calls hand a family's
 * sendmsg and recvmsg. */
#ifndef KOVRA_SOCKET_H
#define KOVRA_SOCKET_H

#include <kovra/types.h>
#include <kovra/uio.h>

struct kiocb;

/* Address families the generic code names. */
#define AF_UNSPEC	0
#define AF_UNIX		1
#define AF_LOCAL	AF_UNIX
#define AF_PACKET	17

/* The level of the generic socket options. */
#define SOL_SOCKET	1

/* Message flags the generic code reads. */
#define MSG_DONTWAIT	0x40
#define MSG_EOR		0x80

struct msghdr {
	void *msg_name;			/* a 128-byte kernel address buffer, or null */
	int msg_namelen;
	struct iov_iter msg_iter;
	void *msg_control;		/* user buffer on receive, kernel copy on send */
	u64 msg_controllen;
	unsigned int msg_flags;
	struct kiocb *msg_iocb;
};

static inline size_t msg_data_left(const struct msghdr *msg)
{
	return iov_iter_count(&msg->msg_iter);
}

#endif
