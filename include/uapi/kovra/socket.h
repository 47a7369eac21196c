/* The user's message headers and control messages of the socket calls. */
#ifndef _UAPI_KOVRA_SOCKET_H
#define _UAPI_KOVRA_SOCKET_H

#include <stdint.h>

struct iovec;

/* The message header of sendmsg and recvmsg. */
struct user_msghdr {
	void *msg_name;
	int msg_namelen;
	struct iovec *msg_iov;
	uint64_t msg_iovlen;
	void *msg_control;
	uint64_t msg_controllen;
	unsigned int msg_flags;
};

/* One entry of sendmmsg and recvmmsg. */
struct mmsghdr {
	struct user_msghdr msg_hdr;
	unsigned int msg_len;
};

/* A control message; its data follows the header, and the next message
 * starts at the next multiple of 8. */
struct cmsghdr {
	uint64_t cmsg_len;
	int cmsg_level;
	int cmsg_type;
};

#define MSG_OOB		0x1
#define MSG_PEEK	0x2
#define MSG_CTRUNC	0x8
#define MSG_TRUNC	0x20
#define MSG_WAITFORONE	0x10000
#define MSG_BATCH	0x40000
#define MSG_CMSG_CLOEXEC 0x40000000
#define MSG_CMSG_COMPAT	0x80000000

/* Socket-level control messages of a send. */
#define SCM_RIGHTS		1
#define SCM_CREDENTIALS		2
#define SO_MARK			36
#define SO_TIMESTAMPING		37

/* Transmit time-stamp requests a send may carry. */
#define SOF_TIMESTAMPING_TX_HARDWARE	0x1
#define SOF_TIMESTAMPING_TX_SOFTWARE	0x2
#define SOF_TIMESTAMPING_TX_SCHED	0x100
#define SOF_TIMESTAMPING_TX_ACK		0x200
#define SOF_TIMESTAMPING_TX_RECORD_MASK                                       \
	(SOF_TIMESTAMPING_TX_HARDWARE | SOF_TIMESTAMPING_TX_SOFTWARE |         \
	 SOF_TIMESTAMPING_TX_SCHED | SOF_TIMESTAMPING_TX_ACK)

#endif
