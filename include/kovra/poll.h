/* Poll tables: how a file's poll operation registers the wait queues on
 * which its readiness changes, for the caller to sleep on. */
#ifndef KOVRA_POLL_H
#define KOVRA_POLL_H

#include <kovra/types.h>
#include <kovra/wait.h>
#include <uapi/kovra/poll.h>

struct file;
struct poll_table_struct;

typedef void (*poll_queue_proc)(struct file *file, wait_queue_head_t *whead,
				struct poll_table_struct *pt);

/* _qproc null: nothing is registered, the operation only reports.
 * _key: the events the caller asks about (all ones: every event). */
typedef struct poll_table_struct {
	poll_queue_proc _qproc;
	unsigned long _key;
} poll_table;

static inline void poll_wait(struct file *filp, wait_queue_head_t *wait_address, poll_table *p)
{
	if (p && p->_qproc && wait_address)
		p->_qproc(filp, wait_address, p);
}

static inline bool poll_does_not_wait(const poll_table *p)
{
	return !p || !p->_qproc;
}

static inline unsigned long poll_requested_events(const poll_table *p)
{
	return p ? p->_key : ~0UL;
}

static inline void init_poll_funcptr(poll_table *pt, poll_queue_proc qproc)
{
	pt->_qproc = qproc;
	pt->_key = ~0UL;
}

#endif
