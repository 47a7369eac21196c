/* Spinlock operations.
 *
 * A lock is taken by an atomic compare-and-exchange of its word from 0 to
 * 1 (acquire) and released by a store of 0 (release); a contender spins,
 * reading the word, until it sees it free.  The _irq and _irqsave forms
 * disable local interrupts before spinning, so that an interrupt handler
 * taking the same lock cannot deadlock against the code it interrupted.
 */
#ifndef KOVRA_SPINLOCK_H
#define KOVRA_SPINLOCK_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>
#include <kovra/irqflags.h>
#include <asm/special_insns.h>

static __always_inline bool arch_spin_trylock(arch_spinlock_t *lock)
{
	u32 expected = 0;
	return __atomic_compare_exchange_n(&lock->val, &expected, 1, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static __always_inline void arch_spin_lock(arch_spinlock_t *lock)
{
	while (!arch_spin_trylock(lock)) {
		while (__atomic_load_n(&lock->val, __ATOMIC_RELAXED))
			cpu_relax();
	}
}

static __always_inline void arch_spin_unlock(arch_spinlock_t *lock)
{
	__atomic_store_n(&lock->val, 0, __ATOMIC_RELEASE);
}

static __always_inline bool arch_spin_is_locked(arch_spinlock_t *lock)
{
	return __atomic_load_n(&lock->val, __ATOMIC_RELAXED) != 0;
}

static inline void raw_spin_lock_init(raw_spinlock_t *lock)
{
	__atomic_store_n(&lock->raw_lock.val, 0, __ATOMIC_RELEASE);
}

static __always_inline void raw_spin_lock(raw_spinlock_t *lock) { arch_spin_lock(&lock->raw_lock); }
static __always_inline void raw_spin_unlock(raw_spinlock_t *lock) { arch_spin_unlock(&lock->raw_lock); }
static __always_inline int raw_spin_trylock(raw_spinlock_t *lock) { return arch_spin_trylock(&lock->raw_lock); }
static __always_inline bool raw_spin_is_locked(raw_spinlock_t *lock) { return arch_spin_is_locked(&lock->raw_lock); }

static __always_inline void raw_spin_lock_irq(raw_spinlock_t *lock)
{
	local_irq_disable();
	raw_spin_lock(lock);
}

static __always_inline void raw_spin_unlock_irq(raw_spinlock_t *lock)
{
	raw_spin_unlock(lock);
	local_irq_enable();
}

static __always_inline unsigned long _raw_spin_lock_irqsave_inline(raw_spinlock_t *lock)
{
	unsigned long flags;
	local_irq_save(flags);
	raw_spin_lock(lock);
	return flags;
}

#define raw_spin_lock_irqsave(lock, flags) ((flags) = _raw_spin_lock_irqsave_inline(lock))

static __always_inline void raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
{
	raw_spin_unlock(lock);
	local_irq_restore(flags);
}

static __always_inline int _raw_spin_trylock_irqsave_inline(raw_spinlock_t *lock, unsigned long *flags)
{
	local_irq_save(*flags);
	if (raw_spin_trylock(lock))
		return 1;
	local_irq_restore(*flags);
	return 0;
}

#define raw_spin_trylock_irqsave(lock, flags) _raw_spin_trylock_irqsave_inline(lock, &(flags))

/* spinlock_t: the same operations on the embedded raw lock. */
static inline void spin_lock_init(spinlock_t *lock) { raw_spin_lock_init(&lock->rlock); }
static __always_inline void spin_lock(spinlock_t *lock) { raw_spin_lock(&lock->rlock); }
static __always_inline void spin_unlock(spinlock_t *lock) { raw_spin_unlock(&lock->rlock); }
static __always_inline int spin_trylock(spinlock_t *lock) { return raw_spin_trylock(&lock->rlock); }
static __always_inline void spin_lock_irq(spinlock_t *lock) { raw_spin_lock_irq(&lock->rlock); }
static __always_inline void spin_unlock_irq(spinlock_t *lock) { raw_spin_unlock_irq(&lock->rlock); }
#define spin_lock_irqsave(lock, flags) raw_spin_lock_irqsave(&(lock)->rlock, flags)
static __always_inline void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	raw_spin_unlock_irqrestore(&lock->rlock, flags);
}
static __always_inline bool spin_is_locked(spinlock_t *lock) { return raw_spin_is_locked(&lock->rlock); }

#endif
