/* Busy-waiting lock types.
 *
 * Until the queued spinlock with its waiter queue is built, the lock word
 * is taken by one atomic exchange from 0 to 1 and waiters spin on it; the
 * word and its initial value are already those of the queued lock, so that
 * statically initialised locks stay valid when it arrives.
 */
#ifndef KOVRA_SPINLOCK_TYPES_H
#define KOVRA_SPINLOCK_TYPES_H

#include <kovra/types.h>

/* 0 when free; bit 0 set while held. */
typedef struct qspinlock {
	u32 val;
} arch_spinlock_t;

typedef struct raw_spinlock {
	arch_spinlock_t raw_lock;
} raw_spinlock_t;

typedef struct spinlock {
	union {
		struct raw_spinlock rlock;
	};
} spinlock_t;

static_assert(sizeof(raw_spinlock_t) == 4);
static_assert(sizeof(spinlock_t) == 4);

#define __ARCH_SPIN_LOCK_UNLOCKED { 0 }
#define __RAW_SPIN_LOCK_UNLOCKED(lockname) { __ARCH_SPIN_LOCK_UNLOCKED }
#define __RAW_SPIN_LOCK_INITIALIZER(lockname) __RAW_SPIN_LOCK_UNLOCKED(lockname)
#define DEFINE_RAW_SPINLOCK(x) raw_spinlock_t x = __RAW_SPIN_LOCK_UNLOCKED(x)

#define __SPIN_LOCK_UNLOCKED(lockname) { { __RAW_SPIN_LOCK_UNLOCKED(lockname) } }
#define DEFINE_SPINLOCK(x) spinlock_t x = __SPIN_LOCK_UNLOCKED(x)

#endif
