/* Busy-waiting lock types.
 *
 * A queued spinlock is one 32-bit word: the locked byte, the pending byte
 * of the first contender, and a 16-bit tail naming the last CPU queued on
 * it (with the nesting level of that CPU's queue node).  The three views
 * are naturally aligned parts of the one little-endian word, so the tail
 * can be exchanged without touching locked and pending.
 *
 * A reader-writer lock is a count word (the writer byte in bits 0-7,
 * readers counted in steps of 0x100 above it) plus a queued spinlock that
 * orders the waiters.
 */
#ifndef KOVRA_SPINLOCK_TYPES_H
#define KOVRA_SPINLOCK_TYPES_H

#include <kovra/types.h>
#include <kovra/thread_safety.h>
#include <stddef.h>

typedef struct qspinlock {
	union {
		u32 val;
		struct {
			u8 locked;
			u8 pending;
		};
		struct {
			u16 locked_pending;
			u16 tail;
		};
	};
} arch_spinlock_t;

static_assert(sizeof(arch_spinlock_t) == 4);
static_assert(offsetof(struct qspinlock, pending) == 1);
static_assert(offsetof(struct qspinlock, tail) == 2);

#define _Q_LOCKED_VAL		1U
#define _Q_SLOW_VAL		3U	/* held; the holder must kick a halted waiter */
#define _Q_LOCKED_MASK		0xffU
#define _Q_PENDING_VAL		0x100U
#define _Q_PENDING_MASK		0xff00U
#define _Q_LOCKED_PENDING_MASK	0xffffU
#define _Q_TAIL_IDX_OFFSET	16
#define _Q_TAIL_IDX_MASK	0x30000U
#define _Q_TAIL_CPU_OFFSET	18
#define _Q_TAIL_MASK		0xffff0000U

typedef struct __capability("raw_spinlock") raw_spinlock {
	arch_spinlock_t raw_lock;
} raw_spinlock_t;

typedef struct __capability("spinlock") spinlock {
	union {
		struct raw_spinlock rlock;
	};
} spinlock_t;

static_assert(sizeof(raw_spinlock_t) == 4);
static_assert(sizeof(spinlock_t) == 4);

typedef struct qrwlock {
	union {
		u32 cnts;
		struct {
			u8 wmode;
			u8 rcnts[3];
		};
	};
	arch_spinlock_t wait_lock;
} arch_rwlock_t;

static_assert(sizeof(arch_rwlock_t) == 8);

#define _QW_WAITING	0x01U	/* a writer waits for the readers */
#define _QW_LOCKED	0xffU	/* a writer holds the lock */
#define _QW_WMASK	0xffU
#define _QR_BIAS	0x100U	/* one reader */

typedef struct __capability("rwlock") {
	arch_rwlock_t raw_lock;
} rwlock_t;

#define __ARCH_SPIN_LOCK_UNLOCKED { { 0 } }
#define __RAW_SPIN_LOCK_UNLOCKED(lockname) { __ARCH_SPIN_LOCK_UNLOCKED }
#define __RAW_SPIN_LOCK_INITIALIZER(lockname) __RAW_SPIN_LOCK_UNLOCKED(lockname)
#define DEFINE_RAW_SPINLOCK(x) raw_spinlock_t x = __RAW_SPIN_LOCK_UNLOCKED(x)

#define __SPIN_LOCK_UNLOCKED(lockname) { { __RAW_SPIN_LOCK_UNLOCKED(lockname) } }
#define DEFINE_SPINLOCK(x) spinlock_t x = __SPIN_LOCK_UNLOCKED(x)

#define __ARCH_RW_LOCK_UNLOCKED { { 0 }, __ARCH_SPIN_LOCK_UNLOCKED }
#define __RW_LOCK_UNLOCKED(lockname) { __ARCH_RW_LOCK_UNLOCKED }
#define DEFINE_RWLOCK(x) rwlock_t x = __RW_LOCK_UNLOCKED(x)

#endif
