/* The architecture side of queued spinlocks: the slow path and the unlock
 * are reached through the paravirtual lock table, so that a hypervisor
 * guest can replace them with waiters that halt. */
#ifndef ASM_X86_QSPINLOCK_H
#define ASM_X86_QSPINLOCK_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>
#include <asm/paravirt_types.h>
#include <asm/cpufeature.h>
#include <asm/special_insns.h>
#include <kovra/linkage.h>

KOVRA_BEGIN_DECLS
asmlinkage void __raw_callee_save___native_queued_spin_unlock(void);
/* The register-saving entry of __pv_queued_spin_unlock. */
asmlinkage void __raw_callee_save___pv_queued_spin_unlock(void);
KOVRA_END_DECLS

static __always_inline void queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	pv_lock_ops.queued_spin_lock_slowpath(lock, val);
}

/* The native unlock is inlined at every site: a release store of 0 into
 * the locked byte.  A paravirtual unlock that must kick a halted waiter
 * goes through the table instead. */
static __always_inline void queued_spin_unlock(struct qspinlock *lock)
{
	if (likely(pv_lock_ops.queued_spin_unlock.func ==
		   (void *)__raw_callee_save___native_queued_spin_unlock))
		__atomic_store_n(&lock->locked, 0, __ATOMIC_RELEASE);
	else
		((void (*)(struct qspinlock *))pv_lock_ops.queued_spin_unlock.func)(lock);
}

/* Under a hypervisor without paravirtual locks a virtual CPU that holds
 * a queue position may be descheduled, stalling everyone behind it: the
 * lock degrades to test-and-set, which any waiter can take. */
static __always_inline bool virt_spin_lock(struct qspinlock *lock)
{
	if (!static_cpu_has(X86_FEATURE_HYPERVISOR))
		return false;
	for (;;) {
		u32 expected = 0;

		while (__atomic_load_n(&lock->val, __ATOMIC_RELAXED) != 0)
			cpu_relax();
		if (__atomic_compare_exchange_n(&lock->val, &expected, _Q_LOCKED_VAL, false,
						__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return true;
	}
}

#endif
