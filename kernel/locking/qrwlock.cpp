/*
 * The queued reader-writer lock's slow paths.
 *
 * Waiters queue on the lock's spinlock in arrival order, so a waiting
 * writer holds back the readers that come after it.  Readers in interrupt
 * context may not wait behind that queue (the interrupted code may be the
 * writer's predecessor in it): they keep their count and wait only for a
 * writer that actually holds the lock.
 */
#include <kovra/kernel.h>
#include <kovra/spinlock.h>
#include <kovra/preempt.h>
#ifndef KOVRA_HOST
#include <asm/special_insns.h>
#else
#include <qspinlock_host.h>
#endif

KOVRA_BEGIN_DECLS

static inline void rspin_until_writer_unlock(struct qrwlock *lock, u32 cnts)
{
	while ((cnts & _QW_WMASK) == _QW_LOCKED) {
		cpu_relax();
		cnts = __atomic_load_n(&lock->cnts, __ATOMIC_ACQUIRE);
	}
}

void queued_read_lock_slowpath(struct qrwlock *lock, u32 cnts)
{
	if (unlikely(in_interrupt())) {
		rspin_until_writer_unlock(lock, cnts);
		return;
	}
	__atomic_sub_fetch(&lock->cnts, _QR_BIAS, __ATOMIC_RELAXED);

	queued_spin_lock(&lock->wait_lock);
	cnts = __atomic_add_fetch(&lock->cnts, _QR_BIAS, __ATOMIC_ACQUIRE);
	rspin_until_writer_unlock(lock, cnts);
	queued_spin_unlock(&lock->wait_lock);
}

void queued_write_lock_slowpath(struct qrwlock *lock)
{
	u32 cnts;

	queued_spin_lock(&lock->wait_lock);

	cnts = 0;
	if (__atomic_load_n(&lock->cnts, __ATOMIC_RELAXED) == 0 &&
	    __atomic_compare_exchange_n(&lock->cnts, &cnts, _QW_LOCKED, false, __ATOMIC_ACQUIRE,
					__ATOMIC_RELAXED))
		goto unlock;

	/* Announce the writer: readers outside interrupts now queue. */
	for (;;) {
		u8 wmode = 0;

		if (__atomic_load_n(&lock->wmode, __ATOMIC_RELAXED) == 0 &&
		    __atomic_compare_exchange_n(&lock->wmode, &wmode, (u8)_QW_WAITING, false,
						__ATOMIC_RELAXED, __ATOMIC_RELAXED))
			break;
		cpu_relax();
	}

	/* Wait for the last reader, then turn waiting into holding. */
	for (;;) {
		cnts = __atomic_load_n(&lock->cnts, __ATOMIC_RELAXED);
		if (cnts == _QW_WAITING &&
		    __atomic_compare_exchange_n(&lock->cnts, &cnts, _QW_LOCKED, false,
						__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			break;
		cpu_relax();
	}
unlock:
	queued_spin_unlock(&lock->wait_lock);
}

KOVRA_END_DECLS
