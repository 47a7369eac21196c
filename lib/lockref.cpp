/*
 * Lock-and-count words.  Every operation first tries the whole word with
 * compare-and-exchange while the lock half reads free; a failed exchange
 * means another CPU changed the word, and the value it returned is the
 * next attempt's start.  Only a taken lock (or the operation's own
 * condition) ends the lock-free attempts.
 */
#include <kovra/lockref.h>
#include <kovra/spinlock.h>
#include <kovra/bug.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

static inline bool lockref_unlocked(struct lockref v)
{
	return (u32)v.lock_count == 0;
}

/* CODE changes new_.count (or returns); SUCCESS is what to do once the
 * exchange succeeded. */
#define CMPXCHG_LOOP(CODE, SUCCESS) do {                                   \
	struct lockref old;                                                \
	old.lock_count = __atomic_load_n(&lockref->lock_count, __ATOMIC_RELAXED); \
	while (likely(lockref_unlocked(old))) {                            \
		struct lockref new_ = old;                                 \
		CODE                                                       \
		if (likely(__atomic_compare_exchange_n(&lockref->lock_count, \
						       &old.lock_count,    \
						       new_.lock_count, false, \
						       __ATOMIC_SEQ_CST,   \
						       __ATOMIC_RELAXED))) { \
			SUCCESS;                                           \
		}                                                          \
		cpu_relax();                                               \
	}                                                                  \
} while (0)

void lockref_get(struct lockref *lockref)
{
	CMPXCHG_LOOP(
		new_.count++;
	,
		return;
	);

	spin_lock(&lockref->lock);
	lockref->count++;
	spin_unlock(&lockref->lock);
}
EXPORT_SYMBOL(lockref_get);

int lockref_get_not_zero(struct lockref *lockref)
{
	int retval;

	CMPXCHG_LOOP(
		new_.count++;
		if (old.count <= 0)
			return 0;
	,
		return 1;
	);

	spin_lock(&lockref->lock);
	retval = 0;
	if (lockref->count > 0) {
		lockref->count++;
		retval = 1;
	}
	spin_unlock(&lockref->lock);
	return retval;
}
EXPORT_SYMBOL(lockref_get_not_zero);

int lockref_get_not_dead(struct lockref *lockref)
{
	int retval;

	CMPXCHG_LOOP(
		new_.count++;
		if (old.count < 0)
			return 0;
	,
		return 1;
	);

	spin_lock(&lockref->lock);
	retval = 0;
	if (lockref->count >= 0) {
		lockref->count++;
		retval = 1;
	}
	spin_unlock(&lockref->lock);
	return retval;
}
EXPORT_SYMBOL(lockref_get_not_dead);

/* Takes or releases lockref->..lock on some paths only: not checked. */
int lockref_get_or_lock(struct lockref *lockref)
	__no_thread_safety_analysis
{
	CMPXCHG_LOOP(
		new_.count++;
		if (old.count <= 0)
			break;
	,
		return 1;
	);

	spin_lock(&lockref->lock);
	if (lockref->count <= 0)
		return 0;
	lockref->count++;
	spin_unlock(&lockref->lock);
	return 1;
}
EXPORT_SYMBOL(lockref_get_or_lock);

int lockref_put_return(struct lockref *lockref)
{
	CMPXCHG_LOOP(
		new_.count--;
		if (old.count <= 0)
			return -1;
	,
		return new_.count;
	);
	return -1;
}
EXPORT_SYMBOL(lockref_put_return);

/* Takes or releases lockref->..lock on some paths only: not checked. */
int lockref_put_or_lock(struct lockref *lockref)
	__no_thread_safety_analysis
{
	CMPXCHG_LOOP(
		new_.count--;
		if (old.count <= 1)
			break;
	,
		return 1;
	);

	spin_lock(&lockref->lock);
	if (lockref->count <= 1)
		return 0;
	lockref->count--;
	spin_unlock(&lockref->lock);
	return 1;
}
EXPORT_SYMBOL(lockref_put_or_lock);

void lockref_mark_dead(struct lockref *lockref)
{
	BUG_ON(!spin_is_locked(&lockref->lock));
	lockref->count = LOCKREF_DEAD;
}
EXPORT_SYMBOL(lockref_mark_dead);

KOVRA_END_DECLS
