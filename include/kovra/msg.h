/* Stored messages, shared by System V and POSIX message queues. */
#ifndef KOVRA_MSG_H
#define KOVRA_MSG_H

#include <kovra/types.h>
#include <kovra/list.h>

/* One continuation piece of a message's text. */
struct msg_msgseg {
	struct msg_msgseg *next;
	/* the text follows */
};

/* One message; the first part of its text follows the record. */
struct msg_msg {
	struct list_head m_list;
	long m_type;
	size_t m_ts;		/* text size */
	struct msg_msgseg *next;
	void *security;
	/* the text follows */
};

KOVRA_BEGIN_DECLS
/* A new message holding len bytes copied from src (its m_ts unset), or an
 * error pointer. */
struct msg_msg *load_msg(const void __user *src, size_t len);
/* Copies len bytes of text out: 0, or -1 at the first fault. */
int store_msg(void __user *dest, struct msg_msg *msg, size_t len);
/* Copies src's text, type and size into dst's chain: dst, or an error
 * pointer when src does not fit. */
struct msg_msg *copy_msg(struct msg_msg *src, struct msg_msg *dst);
void free_msg(struct msg_msg *msg);
KOVRA_END_DECLS

#endif
