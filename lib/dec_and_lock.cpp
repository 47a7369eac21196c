/* Dropping a count whose last reference must be dropped under a lock:
 * the lock is taken only when the count is about to reach zero. */
#include <kovra/spinlock.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock)
{
	int c = atomic->read_relaxed();

	/* anything but the last reference goes without the lock */
	while (c != 1) {
		if (atomic->try_cmpxchg(&c, c - 1))
			return 0;
	}

	spin_lock(lock);
	if (atomic->dec_and_test())
		return 1;
	spin_unlock(lock);
	return 0;
}
EXPORT_SYMBOL(_atomic_dec_and_lock);

KOVRA_END_DECLS
