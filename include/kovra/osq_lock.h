/* The optimistic spin queue: orders the tasks that spin on a sleeping
 * lock's owner (mutexes, rwsem writers) so that only the head spins on
 * the owner and the rest each spin on their own per-CPU node.  A spinner
 * that must reschedule can leave from the middle of the queue.
 */
#ifndef KOVRA_OSQ_LOCK_H
#define KOVRA_OSQ_LOCK_H

#include <kovra/types.h>

struct optimistic_spin_node {
	struct optimistic_spin_node *next, *prev;
	int locked;	/* 1 once the predecessor handed the head over */
	int cpu;	/* own CPU number + 1 */
};

/* tail: 0 when empty, else the last queued CPU's number + 1. */
struct optimistic_spin_queue {
	atomic_t tail;
};

#define OSQ_UNLOCKED_VAL 0
#define OSQ_LOCK_UNLOCKED { { OSQ_UNLOCKED_VAL } }

KOVRA_BEGIN_DECLS
/* True when the caller heads the queue (it may spin on the owner); false
 * when it left because it must reschedule.  Task context only. */
bool osq_lock(struct optimistic_spin_queue *lock);
void osq_unlock(struct optimistic_spin_queue *lock);

static inline void osq_lock_init(struct optimistic_spin_queue *lock)
{
	lock->tail.set_relaxed(OSQ_UNLOCKED_VAL);
}

static inline bool osq_is_locked(struct optimistic_spin_queue *lock)
{
	return lock->tail.read_relaxed() != OSQ_UNLOCKED_VAL;
}
KOVRA_END_DECLS

#endif
