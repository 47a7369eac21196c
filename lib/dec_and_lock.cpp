/* Dropping a count whose last reference must be dropped under a lock:
 * the lock is taken only when the count is about to reach zero. */
#include <kovra/spinlock.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock)
{
	int c = __atomic_load_n(&atomic->counter, __ATOMIC_RELAXED);

	/* anything but the last reference goes without the lock */
	while (c != 1) {
		if (__atomic_compare_exchange_n(&atomic->counter, &c, c - 1, false,
						__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return 0;
	}

	spin_lock(lock);
	if (__atomic_sub_fetch(&atomic->counter, 1, __ATOMIC_SEQ_CST) == 0)
		return 1;
	spin_unlock(lock);
	return 0;
}
EXPORT_SYMBOL(_atomic_dec_and_lock);

KOVRA_END_DECLS
