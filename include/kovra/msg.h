/* A stored message, shared by System V and POSIX message queues: a head
 * that never exceeds a page with a chain of page-sized pieces behind it. */
#ifndef KOVRA_MSG_H
#define KOVRA_MSG_H

#include <kovra/types.h>
#include <kovra/list.h>

struct msg_msgseg;

struct msg_msg {
	struct list_head m_list;
	long m_type;
	size_t m_ts;		/* text bytes */
	struct msg_msgseg *next;
	void *security;
	/* the first text bytes follow */
};

KOVRA_BEGIN_DECLS
/* A new message holding len bytes copied from src (m_ts unset), or an
 * error pointer (-ENOMEM, -EFAULT, the security module's error). */
struct msg_msg *load_msg(const void __user *src, size_t len);
/* Copies len bytes of msg's text out: 0, or -1 on a fault. */
int store_msg(void __user *dest, struct msg_msg *msg, size_t len);
void free_msg(struct msg_msg *msg);
KOVRA_END_DECLS

#endif
