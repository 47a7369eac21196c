/* Host stand-in for the architecture side of queued spinlocks.  Host
 * threads play the CPUs: each thread takes a CPU number of its own, and
 * the queue nodes live in a host array indexed by it.  Test programs that
 * do not exercise the slow path (KOVRA_HOST_QSPINLOCK undefined) spin on
 * the word instead, so they need not link the locking code. */
#ifndef HOST_ASM_X86_QSPINLOCK_H
#define HOST_ASM_X86_QSPINLOCK_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>

/* Test-and-set: spin until the word reads free, then claim it. */
static inline void host_test_and_set_lock(struct qspinlock *lock)
{
	for (;;) {
		u32 expected = 0;

		while (__atomic_load_n(&lock->val, __ATOMIC_RELAXED) != 0)
			__builtin_ia32_pause();
		if (__atomic_compare_exchange_n(&lock->val, &expected, _Q_LOCKED_VAL, false,
						__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return;
	}
}

#ifdef KOVRA_HOST_QSPINLOCK
KOVRA_BEGIN_DECLS
void native_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val);
/* The host's "hypervisor present" answer, for the test-and-set mode. */
extern bool kovra_host_hypervisor;
KOVRA_END_DECLS
#endif

static inline void queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
#ifdef KOVRA_HOST_QSPINLOCK
	kovra::native_queued_spin_lock_slowpath(lock, val);
#else
	host_test_and_set_lock(lock);
#endif
}

static inline void queued_spin_unlock(struct qspinlock *lock)
{
	__atomic_store_n(&lock->locked, 0, __ATOMIC_RELEASE);
}

#ifdef KOVRA_HOST_QSPINLOCK
static inline bool virt_spin_lock(struct qspinlock *lock)
{
	if (!kovra::kovra_host_hypervisor)
		return false;
	host_test_and_set_lock(lock);
	return true;
}
#endif

#endif
