/* The lock API: raw spinlocks, spinlocks and reader-writer locks.
 *
 * The lock, trylock and interrupt- or bottom-half-disabling forms are out
 * of line in the lock-text section (so that profilers and wait-channel
 * reports can skip them); the plain unlocks are inline.  Taking a lock
 * does not touch the preemption count: the kernel is not preemptible, and
 * only the _bh forms add a bottom-half disable.
 */
#ifndef KOVRA_SPINLOCK_H
#define KOVRA_SPINLOCK_H

#include <kovra/types.h>
#include <kovra/compiler.h>
#include <kovra/spinlock_types.h>
#include <kovra/irqflags.h>
#include <kovra/bottom_half.h>
#include <asm/qspinlock.h>
#include <asm/special_insns.h>

/* Out-of-line lock functions live here, between __lock_text_start and
 * __lock_text_end. */
#define __lockfunc __attribute__((section(".spinlock.text"), __noinline__))

/* ----------------------------------------------------- queued spinlock */

static __always_inline int queued_spin_is_locked(struct qspinlock *lock)
{
	return __atomic_load_n(&lock->val, __ATOMIC_RELAXED) != 0;
}

static __always_inline int queued_spin_value_unlocked(struct qspinlock lock)
{
	return !lock.val;
}

static __always_inline int queued_spin_trylock(struct qspinlock *lock)
{
	u32 val = 0;

	if (__atomic_load_n(&lock->val, __ATOMIC_RELAXED) != 0)
		return 0;
	return __atomic_compare_exchange_n(&lock->val, &val, _Q_LOCKED_VAL, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static __always_inline void queued_spin_lock(struct qspinlock *lock)
{
	u32 val = 0;

	if (likely(__atomic_compare_exchange_n(&lock->val, &val, _Q_LOCKED_VAL, false,
					       __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)))
		return;
	queued_spin_lock_slowpath(lock, val);
}

/* --------------------------------------------------- queued rwlock */

KOVRA_BEGIN_DECLS
/* The default slow path; val is what the failed fast path saw. */
void native_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val);
void queued_read_lock_slowpath(struct qrwlock *lock, u32 cnts);
void queued_write_lock_slowpath(struct qrwlock *lock);
void queued_spin_unlock_wait(struct qspinlock *lock);
/* True when addr lies among the out-of-line lock functions. */
int in_lock_functions(unsigned long addr);
KOVRA_END_DECLS
#ifdef KOVRA_HOST
using kovra::queued_read_lock_slowpath;
using kovra::queued_write_lock_slowpath;
using kovra::queued_spin_unlock_wait;
#endif

static __always_inline int queued_read_trylock(struct qrwlock *lock)
{
	u32 cnts = __atomic_load_n(&lock->cnts, __ATOMIC_RELAXED);

	if (!(cnts & _QW_WMASK)) {
		cnts = __atomic_add_fetch(&lock->cnts, _QR_BIAS, __ATOMIC_ACQUIRE);
		if (likely(!(cnts & _QW_WMASK)))
			return 1;
		__atomic_sub_fetch(&lock->cnts, _QR_BIAS, __ATOMIC_RELAXED);
	}
	return 0;
}

static __always_inline int queued_write_trylock(struct qrwlock *lock)
{
	u32 cnts = __atomic_load_n(&lock->cnts, __ATOMIC_RELAXED);

	if (unlikely(cnts))
		return 0;
	return __atomic_compare_exchange_n(&lock->cnts, &cnts, _QW_LOCKED, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static __always_inline void queued_read_lock(struct qrwlock *lock)
{
	u32 cnts = __atomic_add_fetch(&lock->cnts, _QR_BIAS, __ATOMIC_ACQUIRE);

	if (likely(!(cnts & _QW_WMASK)))
		return;
	queued_read_lock_slowpath(lock, cnts);
}

static __always_inline void queued_write_lock(struct qrwlock *lock)
{
	u32 cnts = 0;

	if (likely(__atomic_compare_exchange_n(&lock->cnts, &cnts, _QW_LOCKED, false,
					       __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)))
		return;
	queued_write_lock_slowpath(lock);
}

static __always_inline void queued_read_unlock(struct qrwlock *lock)
{
	__atomic_sub_fetch(&lock->cnts, _QR_BIAS, __ATOMIC_RELEASE);
}

static __always_inline void queued_write_unlock(struct qrwlock *lock)
{
	__atomic_store_n(&lock->wmode, 0, __ATOMIC_RELEASE);
}

#define arch_spin_lock(l)		queued_spin_lock(l)
#define arch_spin_trylock(l)		queued_spin_trylock(l)
#define arch_spin_unlock(l)		queued_spin_unlock(l)
#define arch_spin_is_locked(l)		queued_spin_is_locked(l)
#define arch_spin_unlock_wait(l)	queued_spin_unlock_wait(l)

/* ------------------------------------- the steps of each lock operation */

static __always_inline void __raw_spin_lock(raw_spinlock_t *lock) __acquires(lock) __no_thread_safety_analysis { queued_spin_lock(&lock->raw_lock); }
static __always_inline int __raw_spin_trylock(raw_spinlock_t *lock) __cond_acquires(1, lock) __no_thread_safety_analysis { return queued_spin_trylock(&lock->raw_lock); }
static __always_inline void __raw_spin_unlock(raw_spinlock_t *lock) __releases(lock) __no_thread_safety_analysis { queued_spin_unlock(&lock->raw_lock); }

static __always_inline void __raw_spin_lock_irq(raw_spinlock_t *lock) __acquires(lock)
{
	local_irq_disable();
	__raw_spin_lock(lock);
}

static __always_inline unsigned long __raw_spin_lock_irqsave(raw_spinlock_t *lock) __acquires(lock)
{
	unsigned long flags;

	local_irq_save(flags);
	__raw_spin_lock(lock);
	return flags;
}

static __always_inline void __raw_spin_unlock_irq(raw_spinlock_t *lock) __releases(lock)
{
	__raw_spin_unlock(lock);
	local_irq_enable();
}

static __always_inline void __raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags) __releases(lock)
{
	__raw_spin_unlock(lock);
	local_irq_restore(flags);
}

static __always_inline void __raw_read_lock(rwlock_t *lock) __acquires_shared(lock) __no_thread_safety_analysis { queued_read_lock(&lock->raw_lock); }
static __always_inline void __raw_write_lock(rwlock_t *lock) __acquires(lock) __no_thread_safety_analysis { queued_write_lock(&lock->raw_lock); }
static __always_inline void __raw_read_unlock(rwlock_t *lock) __releases_shared(lock) __no_thread_safety_analysis { queued_read_unlock(&lock->raw_lock); }
static __always_inline void __raw_write_unlock(rwlock_t *lock) __releases(lock) __no_thread_safety_analysis { queued_write_unlock(&lock->raw_lock); }

static __always_inline void __raw_read_unlock_irq(rwlock_t *lock) __releases_shared(lock)
{
	__raw_read_unlock(lock);
	local_irq_enable();
}

static __always_inline void __raw_write_unlock_irq(rwlock_t *lock) __releases(lock)
{
	__raw_write_unlock(lock);
	local_irq_enable();
}

/* ------------------------------------------------ out-of-line functions */

KOVRA_BEGIN_DECLS
void _raw_spin_lock(raw_spinlock_t *lock) __lockfunc __acquires(lock);
void _raw_spin_lock_irq(raw_spinlock_t *lock) __lockfunc __acquires(lock);
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock) __lockfunc __acquires(lock);
void _raw_spin_lock_bh(raw_spinlock_t *lock) __lockfunc __acquires(lock);
int _raw_spin_trylock(raw_spinlock_t *lock) __lockfunc __cond_acquires(1, lock);
int _raw_spin_trylock_bh(raw_spinlock_t *lock) __lockfunc __cond_acquires(1, lock);
void _raw_spin_unlock_bh(raw_spinlock_t *lock) __lockfunc __releases(lock);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags) __lockfunc __releases(lock);

void _raw_read_lock(rwlock_t *lock) __lockfunc __acquires_shared(lock);
void _raw_read_lock_irq(rwlock_t *lock) __lockfunc __acquires_shared(lock);
unsigned long _raw_read_lock_irqsave(rwlock_t *lock) __lockfunc __acquires_shared(lock);
void _raw_read_lock_bh(rwlock_t *lock) __lockfunc __acquires_shared(lock);
int _raw_read_trylock(rwlock_t *lock) __lockfunc __cond_acquires_shared(1, lock);
void _raw_read_unlock_bh(rwlock_t *lock) __lockfunc __releases_shared(lock);
void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags) __lockfunc __releases_shared(lock);

void _raw_write_lock(rwlock_t *lock) __lockfunc __acquires(lock);
void _raw_write_lock_irq(rwlock_t *lock) __lockfunc __acquires(lock);
unsigned long _raw_write_lock_irqsave(rwlock_t *lock) __lockfunc __acquires(lock);
void _raw_write_lock_bh(rwlock_t *lock) __lockfunc __acquires(lock);
int _raw_write_trylock(rwlock_t *lock) __lockfunc __cond_acquires(1, lock);
void _raw_write_unlock_bh(rwlock_t *lock) __lockfunc __releases(lock);
void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags) __lockfunc __releases(lock);
KOVRA_END_DECLS
#ifdef KOVRA_HOST
using kovra::_raw_spin_lock_bh;
using kovra::_raw_spin_trylock_bh;
using kovra::_raw_spin_unlock_bh;
using kovra::_raw_read_lock_irq;
using kovra::_raw_read_lock_irqsave;
using kovra::_raw_read_lock_bh;
using kovra::_raw_read_unlock_bh;
using kovra::_raw_read_unlock_irqrestore;
using kovra::_raw_write_lock_irq;
using kovra::_raw_write_lock_irqsave;
using kovra::_raw_write_lock_bh;
using kovra::_raw_write_unlock_bh;
using kovra::_raw_write_unlock_irqrestore;
#endif

#ifdef KOVRA_HOST
/* Host programs take the same steps inline and link no lock text. */
#define _RAW_LOCK_OP(op) __raw_##op
#else
#define _RAW_LOCK_OP(op) _raw_##op
#endif

/* ---------------------------------------------------------- raw locks */

static inline void raw_spin_lock_init(raw_spinlock_t *lock)
{
	__atomic_store_n(&lock->raw_lock.val, 0, __ATOMIC_RELEASE);
}

#define raw_spin_lock(lock)		_RAW_LOCK_OP(spin_lock)(lock)
#define raw_spin_trylock(lock)		_RAW_LOCK_OP(spin_trylock)(lock)
#define raw_spin_lock_irq(lock)		_RAW_LOCK_OP(spin_lock_irq)(lock)
#define raw_spin_lock_irqsave(lock, flags) ((flags) = _RAW_LOCK_OP(spin_lock_irqsave)(lock))
#define raw_spin_unlock_irqrestore(lock, flags) _RAW_LOCK_OP(spin_unlock_irqrestore)(lock, flags)
#define raw_spin_unlock(lock)		__raw_spin_unlock(lock)
#define raw_spin_unlock_irq(lock)	__raw_spin_unlock_irq(lock)
#define raw_spin_lock_bh(lock)		_raw_spin_lock_bh(lock)
#define raw_spin_unlock_bh(lock)	_raw_spin_unlock_bh(lock)
#define raw_spin_trylock_bh(lock)	_raw_spin_trylock_bh(lock)
#define raw_spin_is_locked(lock)	queued_spin_is_locked(&(lock)->raw_lock)
#define raw_spin_unlock_wait(lock)	queued_spin_unlock_wait(&(lock)->raw_lock)

static __always_inline int _raw_spin_trylock_irqsave_inline(raw_spinlock_t *lock, unsigned long *flags)
	__cond_acquires(1, lock)
{
	local_irq_save(*flags);
	if (raw_spin_trylock(lock))
		return 1;
	local_irq_restore(*flags);
	return 0;
}

#define raw_spin_trylock_irqsave(lock, flags) _raw_spin_trylock_irqsave_inline(lock, &(flags))

/* ---------------------------------------------------------- spinlocks */

static inline void spin_lock_init(spinlock_t *lock) { raw_spin_lock_init(&lock->rlock); }
static __always_inline void spin_lock(spinlock_t *lock) __acquires(lock) __no_thread_safety_analysis { raw_spin_lock(&lock->rlock); }
static __always_inline void spin_unlock(spinlock_t *lock) __releases(lock) __no_thread_safety_analysis { raw_spin_unlock(&lock->rlock); }
static __always_inline int spin_trylock(spinlock_t *lock) __cond_acquires(1, lock) __no_thread_safety_analysis { return raw_spin_trylock(&lock->rlock); }
static __always_inline void spin_lock_irq(spinlock_t *lock) __acquires(lock) __no_thread_safety_analysis { raw_spin_lock_irq(&lock->rlock); }
static __always_inline void spin_unlock_irq(spinlock_t *lock) __releases(lock) __no_thread_safety_analysis { raw_spin_unlock_irq(&lock->rlock); }
static __always_inline void spin_lock_bh(spinlock_t *lock) __acquires(lock) __no_thread_safety_analysis { raw_spin_lock_bh(&lock->rlock); }
static __always_inline void spin_unlock_bh(spinlock_t *lock) __releases(lock) __no_thread_safety_analysis { raw_spin_unlock_bh(&lock->rlock); }
static __always_inline int spin_trylock_bh(spinlock_t *lock) __cond_acquires(1, lock) __no_thread_safety_analysis { return raw_spin_trylock_bh(&lock->rlock); }
static __always_inline unsigned long _spin_lock_irqsave(spinlock_t *lock) __acquires(lock) __no_thread_safety_analysis
{
	unsigned long flags;

	raw_spin_lock_irqsave(&lock->rlock, flags);
	return flags;
}
static __always_inline int _spin_trylock_irqsave(spinlock_t *lock, unsigned long *flags)
	__cond_acquires(1, lock) __no_thread_safety_analysis
{
	return raw_spin_trylock_irqsave(&lock->rlock, *flags);
}
#define spin_lock_irqsave(lock, flags) ((flags) = _spin_lock_irqsave(lock))
#define spin_trylock_irqsave(lock, flags) _spin_trylock_irqsave(lock, &(flags))
static __always_inline void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
	__releases(lock) __no_thread_safety_analysis
{
	raw_spin_unlock_irqrestore(&lock->rlock, flags);
}
static __always_inline bool spin_is_locked(spinlock_t *lock) { return raw_spin_is_locked(&lock->rlock); }
static __always_inline void spin_unlock_wait(spinlock_t *lock) { raw_spin_unlock_wait(&lock->rlock); }

/* ------------------------------------------------- reader-writer locks */

static inline void rwlock_init(rwlock_t *lock)
{
	__atomic_store_n(&lock->raw_lock.cnts, 0, __ATOMIC_RELAXED);
	__atomic_store_n(&lock->raw_lock.wait_lock.val, 0, __ATOMIC_RELEASE);
}

#define read_lock(lock)			_RAW_LOCK_OP(read_lock)(lock)
#define write_lock(lock)		_RAW_LOCK_OP(write_lock)(lock)
#define read_unlock(lock)		__raw_read_unlock(lock)
#define write_unlock(lock)		__raw_write_unlock(lock)
#define read_lock_irq(lock)		_raw_read_lock_irq(lock)
#define write_lock_irq(lock)		_raw_write_lock_irq(lock)
#define read_unlock_irq(lock)		__raw_read_unlock_irq(lock)
#define write_unlock_irq(lock)		__raw_write_unlock_irq(lock)
#define read_lock_irqsave(lock, flags)	((flags) = _raw_read_lock_irqsave(lock))
#define write_lock_irqsave(lock, flags)	((flags) = _raw_write_lock_irqsave(lock))
#define read_unlock_irqrestore(lock, flags) _raw_read_unlock_irqrestore(lock, flags)
#define write_unlock_irqrestore(lock, flags) _raw_write_unlock_irqrestore(lock, flags)
#define read_lock_bh(lock)		_raw_read_lock_bh(lock)
#define write_lock_bh(lock)		_raw_write_lock_bh(lock)
#define read_unlock_bh(lock)		_raw_read_unlock_bh(lock)
#define write_unlock_bh(lock)		_raw_write_unlock_bh(lock)
#define read_trylock(lock)		_RAW_LOCK_OP(read_trylock)(lock)
#define write_trylock(lock)		_RAW_LOCK_OP(write_trylock)(lock)

static __always_inline int __raw_read_trylock(rwlock_t *lock) __cond_acquires_shared(1, lock) __no_thread_safety_analysis { return queued_read_trylock(&lock->raw_lock); }
static __always_inline int __raw_write_trylock(rwlock_t *lock) __cond_acquires(1, lock) __no_thread_safety_analysis { return queued_write_trylock(&lock->raw_lock); }

/* ------------------------------------------------------ scoped guards */

/* Hold a lock to the end of the enclosing scope, for the simple cases: the
 * analysis knows the lock is held exactly there. */
struct __scoped_capability spin_guard {
	spinlock_t *lock;

	explicit spin_guard(spinlock_t *l) __acquires(l) : lock(l) { spin_lock(l); }
	~spin_guard() __releases() __no_thread_safety_analysis { spin_unlock(lock); }
	spin_guard(const spin_guard &) = delete;
	spin_guard &operator=(const spin_guard &) = delete;
};

struct __scoped_capability spin_irqsave_guard {
	spinlock_t *lock;
	unsigned long flags;

	explicit spin_irqsave_guard(spinlock_t *l) __acquires(l) : lock(l)
	{
		spin_lock_irqsave(l, flags);
	}
	~spin_irqsave_guard() __releases() __no_thread_safety_analysis
	{
		spin_unlock_irqrestore(lock, flags);
	}
	spin_irqsave_guard(const spin_irqsave_guard &) = delete;
	spin_irqsave_guard &operator=(const spin_irqsave_guard &) = delete;
};

KOVRA_BEGIN_DECLS
/* Decrements atomic; 1 WITH lock held when it reached zero, else 0
 * without the lock (which is taken only for the last reference). */
int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock) __cond_acquires(1, lock);
KOVRA_END_DECLS
#define atomic_dec_and_lock(atomic, lock) _atomic_dec_and_lock((atomic), (lock))

#endif
