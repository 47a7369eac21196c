/* Reference counts of object lifetimes that saturate instead of wrapping.
 *
 * A reference count that wraps past its limit, or is dropped more often
 * than it was taken, frees its object while references remain: a
 * use-after-free far from the faulty get or put.  refcount_t catches both
 * ends where they happen.  An increment of a count that is 0 (the object
 * is already being freed), an increment past INT_MAX, a decrement below 0
 * and a plain dec() that reaches 0 each warn once (one warning per kind
 * for the whole kernel) and leave the count at REFCOUNT_SATURATED, a
 * negative value far from both 0 and the limit.  A saturated count stays
 * saturated: every later get or put warns nothing new and keeps it there,
 * so the object is never freed.  Leaking it is the price of not freeing
 * it twice.
 *
 * Ordering (same naming rule as the atomics, <kovra/atomic.h>): inc and
 * add need none, since the caller already holds a reference or a lock
 * that keeps the object alive; the not-zero gets take an object found by
 * a lookup and are acquires, so that the caller reads it as it was when
 * the count was seen live; the put that reaches zero is a release followed
 * by an acquire, so that every access made under any reference happens
 * before the release function runs.
 *
 *   set(n), read()          plain initialisation and inspection
 *   inc(), add(i)           take references the caller may take
 *   inc_not_zero()          take one unless the count is 0; true when taken
 *   add_not_zero(i)
 *   dec_and_test()          drop one; true when it was the last
 *   sub_and_test(i)
 *   dec()                   drop one that cannot be the last
 */
#ifndef KOVRA_REFCOUNT_H
#define KOVRA_REFCOUNT_H

#include <kovra/types.h>

#define REFCOUNT_SATURATED (-0x40000000)	/* INT_MIN / 2 */

enum refcount_saturation_type {
	REFCOUNT_ADD_OVF,
	REFCOUNT_ADD_UAF,
	REFCOUNT_SUB_UAF,
	REFCOUNT_DEC_LEAK,
};

struct refcount_struct;
typedef struct refcount_struct refcount_t;

KOVRA_BEGIN_DECLS
/* Sets *r to REFCOUNT_SATURATED and warns once for each kind. */
__cold void refcount_warn_saturate(refcount_t *r, enum refcount_saturation_type t);
KOVRA_END_DECLS
#ifdef KOVRA_HOST
using kovra::refcount_warn_saturate;
#endif

struct refcount_struct {
	atomic_t refs;

	void set(int n) { refs.set_relaxed(n); }
	int read() const { return refs.read_relaxed(); }

	bool add_not_zero(int i)
	{
		int old = refs.read_relaxed();

		do {
			if (!old)
				return false;
		} while (!refs.try_cmpxchg_acquire(&old, refcount_sum(old, i)));
		if (unlikely(old < 0 || refcount_sum(old, i) < 0))
			refcount_warn_saturate(this, REFCOUNT_ADD_OVF);
		return true;
	}
	bool inc_not_zero() { return add_not_zero(1); }

	void add(int i)
	{
		int old = refs.fetch_add_relaxed(i);

		if (unlikely(!old))
			refcount_warn_saturate(this, REFCOUNT_ADD_UAF);
		else if (unlikely(old < 0 || refcount_sum(old, i) < 0))
			refcount_warn_saturate(this, REFCOUNT_ADD_OVF);
	}
	void inc() { add(1); }

	bool sub_and_test(int i)
	{
		int old = refs.fetch_sub_release(i);

		if (old == i) {
			__atomic_thread_fence(__ATOMIC_ACQUIRE);
			return true;
		}
		if (unlikely(old < 0 || refcount_sum(old, -i) < 0))
			refcount_warn_saturate(this, REFCOUNT_SUB_UAF);
		return false;
	}
	bool dec_and_test() { return sub_and_test(1); }

	void dec()
	{
		if (unlikely(refs.fetch_sub_release(1) <= 1))
			refcount_warn_saturate(this, REFCOUNT_DEC_LEAK);
	}

private:
	/* The sum as the counter holds it: wrapped, never undefined. */
	static int refcount_sum(int a, int b) { return (int)((unsigned int)a + (unsigned int)b); }
};

#define REFCOUNT_INIT(n) { ATOMIC_INIT(n) }

static_assert(sizeof(refcount_t) == 4 && __is_trivially_copyable(refcount_t));

#endif
