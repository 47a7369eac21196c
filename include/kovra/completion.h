/* Completions: one side waits until the other signals that something is
 * done (a thread started, an I/O finished).  A count of signals not yet
 * consumed plus a wait queue whose lock guards the count too; every
 * waiter is exclusive, so N complete() calls release at most N waiters.
 */
#ifndef KOVRA_COMPLETION_H
#define KOVRA_COMPLETION_H

#include <kovra/wait.h>

struct completion {
	unsigned int done;
	wait_queue_head_t wait;
};

/* What complete_all adds: half the count's range, so that the waits that
 * follow never wrap it. */
#define COMPLETION_ALL_DONE 0x7FFFFFFFU

#define COMPLETION_INITIALIZER(work) { 0, __WAIT_QUEUE_HEAD_INITIALIZER((work).wait) }
#define DECLARE_COMPLETION(work) struct completion work = COMPLETION_INITIALIZER(work)

KOVRA_BEGIN_DECLS
void complete(struct completion *x);
void complete_all(struct completion *x);
void wait_for_completion(struct completion *x);
void wait_for_completion_io(struct completion *x);
/* 0 on timeout, else the jiffies left (at least 1). */
unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout);
unsigned long wait_for_completion_io_timeout(struct completion *x, unsigned long timeout);
/* -ERESTARTSYS when a signal (killable: SIGKILL) ended the wait. */
int wait_for_completion_interruptible(struct completion *x);
long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout);
int wait_for_completion_killable(struct completion *x);
long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout);
/* Consumes a count if one is there; never sleeps. */
bool try_wait_for_completion(struct completion *x);
/* A wait would not block; the count is left alone. */
bool completion_done(struct completion *x);

static inline void init_completion(struct completion *x)
{
	x->done = 0;
	init_waitqueue_head(&x->wait);
}

/* For reuse: only the count starts again, the queue is left as it is. */
static inline void reinit_completion(struct completion *x)
{
	x->done = 0;
}
KOVRA_END_DECLS

#endif
