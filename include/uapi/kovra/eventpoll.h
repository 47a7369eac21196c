/* The epoll interface: the event record, the control bits of an event
 * mask and the epoll_ctl operations.  C libraries spell these names their
 * own way; these never clash with theirs. */
#ifndef UAPI_KOVRA_EVENTPOLL_H
#define UAPI_KOVRA_EVENTPOLL_H

/* Control bits: they ride in the event mask but are never poll results. */
#define EPOLL_EXCLUSIVE		0x10000000u
#define EPOLL_WAKEUP		0x20000000u
#define EPOLL_ONESHOT		0x40000000u
#define EPOLL_EDGE		0x80000000u
#define EPOLL_CONTROL_BITS	0xF0000000u

#define EPOLL_OP_ADD	1
#define EPOLL_OP_DEL	2
#define EPOLL_OP_MOD	3

/* One event: the same packed 12 bytes for 64-bit and 32-bit callers. */
struct epoll_event {
	unsigned int events;
	unsigned long long data;
} __attribute__((packed));

#endif
