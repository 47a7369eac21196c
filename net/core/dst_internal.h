/* The garbage machinery of destination entries, for the self-tests that
 * drive it step by step. */
#ifndef KOVRA_NET_CORE_DST_INTERNAL_H
#define KOVRA_NET_CORE_DST_INTERNAL_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>
#include <kovra/mutex.h>
#include <kovra/workqueue.h>

struct dst_entry;
struct notifier_block;

/* Entries freed since the garbage task last ran, and its back-off. */
struct dst_garbage_state {
	spinlock_t lock;		/* taken with softirqs off */
	struct dst_entry *list;		/* linked through next */
	unsigned long timer_inc;	/* ticks */
	unsigned long timer_expires;	/* ticks */
};

KOVRA_BEGIN_DECLS
extern struct dst_garbage_state dst_garbage;
/* Entries examined and still referenced; under dst_gc_mutex. */
extern struct dst_entry *dst_busy_list;
extern struct mutex dst_gc_mutex;
extern struct delayed_work dst_gc_work;
extern struct notifier_block dst_dev_notifier;

void dst_gc_task(struct work_struct *work);
int dst_dev_event(struct notifier_block *nb, unsigned long event, void *ptr);
KOVRA_END_DECLS

#endif
