/* The kernel's message header: what the socket calls hand a family's
 * sendmsg and recvmsg. */
#ifndef KOVRA_SOCKET_H
#define KOVRA_SOCKET_H

#include <kovra/types.h>
#include <kovra/uio.h>

struct kiocb;

/* Message flags the generic code reads. */
#define MSG_DONTWAIT	0x40

struct msghdr {
	void *msg_name;			/* a 128-byte kernel address buffer, or null */
	int msg_namelen;
	struct iov_iter msg_iter;
	void *msg_control;		/* user buffer on receive, kernel copy on send */
	u64 msg_controllen;
	unsigned int msg_flags;
	struct kiocb *msg_iocb;
};

#endif
