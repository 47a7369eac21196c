/* The out-of-line lock functions.  They all sit in the lock-text section,
 * so that a sampled or saved address inside one is recognised as lock
 * code and attributed to the caller. */
#include <asm/sections.h>
#include <kovra/kernel.h>
#include <kovra/spinlock.h>
#include <kovra/bottom_half.h>

#define CALLER_IP ((unsigned long)__builtin_return_address(0))

KOVRA_BEGIN_DECLS


void __lockfunc _raw_spin_lock(raw_spinlock_t *lock) { __raw_spin_lock(lock); }
void __lockfunc _raw_spin_lock_irq(raw_spinlock_t *lock) { __raw_spin_lock_irq(lock); }

unsigned long __lockfunc _raw_spin_lock_irqsave(raw_spinlock_t *lock)
{
	return __raw_spin_lock_irqsave(lock);
}

void __lockfunc _raw_spin_lock_bh(raw_spinlock_t *lock)
{
	local_bh_disable();
	__raw_spin_lock(lock);
}

int __lockfunc _raw_spin_trylock(raw_spinlock_t *lock) { return __raw_spin_trylock(lock); }

int __lockfunc _raw_spin_trylock_bh(raw_spinlock_t *lock)
{
	local_bh_disable();
	if (__raw_spin_trylock(lock))
		return 1;
	__local_bh_enable_ip(CALLER_IP, SOFTIRQ_DISABLE_OFFSET);
	return 0;
}

void __lockfunc _raw_spin_unlock_bh(raw_spinlock_t *lock)
{
	__raw_spin_unlock(lock);
	__local_bh_enable_ip(CALLER_IP, SOFTIRQ_DISABLE_OFFSET);
}

void __lockfunc _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
{
	__raw_spin_unlock_irqrestore(lock, flags);
}

/* ------------------------------------------------------------- readers */

void __lockfunc _raw_read_lock(rwlock_t *lock) { __raw_read_lock(lock); }

void __lockfunc _raw_read_lock_irq(rwlock_t *lock)
{
	local_irq_disable();
	__raw_read_lock(lock);
}

unsigned long __lockfunc _raw_read_lock_irqsave(rwlock_t *lock)
{
	unsigned long flags;

	local_irq_save(flags);
	__raw_read_lock(lock);
	return flags;
}

void __lockfunc _raw_read_lock_bh(rwlock_t *lock)
{
	local_bh_disable();
	__raw_read_lock(lock);
}

int __lockfunc _raw_read_trylock(rwlock_t *lock) { return __raw_read_trylock(lock); }

void __lockfunc _raw_read_unlock_bh(rwlock_t *lock)
{
	__raw_read_unlock(lock);
	__local_bh_enable_ip(CALLER_IP, SOFTIRQ_DISABLE_OFFSET);
}

void __lockfunc _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	__raw_read_unlock(lock);
	local_irq_restore(flags);
}

/* ------------------------------------------------------------- writers */

void __lockfunc _raw_write_lock(rwlock_t *lock) { __raw_write_lock(lock); }

void __lockfunc _raw_write_lock_irq(rwlock_t *lock)
{
	local_irq_disable();
	__raw_write_lock(lock);
}

unsigned long __lockfunc _raw_write_lock_irqsave(rwlock_t *lock)
{
	unsigned long flags;

	local_irq_save(flags);
	__raw_write_lock(lock);
	return flags;
}

void __lockfunc _raw_write_lock_bh(rwlock_t *lock)
{
	local_bh_disable();
	__raw_write_lock(lock);
}

int __lockfunc _raw_write_trylock(rwlock_t *lock) { return __raw_write_trylock(lock); }

void __lockfunc _raw_write_unlock_bh(rwlock_t *lock)
{
	__raw_write_unlock(lock);
	__local_bh_enable_ip(CALLER_IP, SOFTIRQ_DISABLE_OFFSET);
}

void __lockfunc _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	__raw_write_unlock(lock);
	local_irq_restore(flags);
}

int in_lock_functions(unsigned long addr)
{
	return addr >= (unsigned long)__lock_text_start && addr < (unsigned long)__lock_text_end;
}

KOVRA_END_DECLS
