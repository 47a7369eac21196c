/* POSIX message queues: the attribute record user space exchanges with
 * mq_open and mq_getsetattr, and the limits of a queue. */
#ifndef KOVRA_UAPI_MQUEUE_H
#define KOVRA_UAPI_MQUEUE_H

/* Priorities run from 0 to MQ_PRIO_MAX - 1. */
#define MQ_PRIO_MAX	32768
/* The bytes of a thread notification's cookie. */
#define NOTIFY_COOKIE_LEN	32
/* The cookie's last byte: why the socket got it. */
#define NOTIFY_NONE	0
#define NOTIFY_WOKENUP	1
#define NOTIFY_REMOVED	2

struct mq_attr {
	long mq_flags;		/* O_NONBLOCK of the descriptor */
	long mq_maxmsg;
	long mq_msgsize;
	long mq_curmsgs;	/* messages queued */
	long __reserved[4];
};

#endif
