/* Atomic counters: atomic_t (int), atomic64_t and atomic_long_t (long).
 *
 * Each is one plain integer in a struct, so that it keeps the layout of
 * that integer (records shared with assembly and user space hold them),
 * is initialised by a constant (ATOMIC_INIT, never a constructor) and is
 * copied as a plain value.  The integer is reached only through the
 * member operations below, which wrap the compiler's __atomic builtins:
 * every access is then atomic, and every ordering is spelled out where it
 * is used.  tools/check-decls fails on any `.counter` outside this file.
 *
 * Ordering is part of each operation's name:
 *   no suffix   fully ordered (sequentially consistent): the default, and
 *               the one to use unless the site says why it needs less;
 *   _relaxed    atomic, but no ordering against other accesses (statistics,
 *               and counters whose users order themselves by a lock);
 *   _acquire    later accesses stay after it (taking something);
 *   _release    earlier accesses stay before it (handing something over);
 *   _acq_rel    both (a read-modify-write that takes and hands over).
 * Loads exist as read, read_relaxed and read_acquire; stores as set,
 * set_relaxed and set_release.  Read-modify-write operations take every
 * suffix.  A compare-and-exchange that fails orders its load as the
 * strongest of acquire/relaxed/sequential its suffix allows.
 *
 * Operations (v is the counter, i an operand):
 *   add, sub, inc, dec, and_, or_, xor_, andnot       no result
 *   add_return, sub_return, inc_return, dec_return    the new value
 *   fetch_add, fetch_sub, fetch_inc, fetch_dec,
 *   fetch_and, fetch_or, fetch_xor, fetch_andnot      the old value
 *   xchg(n)                                           the old value
 *   cmpxchg(o, n)                                     the value found (o on success)
 *   try_cmpxchg(&o, n)                                true on success; on failure
 *                                                     o becomes the value found
 *   add_unless(i, u)       adds i unless v is u; true when it added
 *   inc_not_zero()         add_unless(1, 0)
 *   inc_unless_negative(), dec_unless_positive()      true when it changed v
 *   dec_if_positive()      v - 1, stored only when it is not negative
 *   sub_and_test(i), dec_and_test(), inc_and_test()   true when v became 0
 *   add_negative(i)        true when v became negative
 * The and_/or_/xor_ names carry the trailing underscore of C++ keywords.
 */
#ifndef KOVRA_ATOMIC_H
#define KOVRA_ATOMIC_H

#define ATOMIC_INIT(i)      { (i) }
#define ATOMIC64_INIT(i)    { (i) }
#define ATOMIC_LONG_INIT(i) { (i) }

/* The ordering of a compare-and-exchange's load when the exchange fails:
 * a failed exchange stores nothing, so it cannot be a release. */
#define __KOVRA_ATOMIC_FAIL_ORDER(mo)                                                  \
	((mo) == __ATOMIC_SEQ_CST ? __ATOMIC_SEQ_CST :                           \
	 (mo) == __ATOMIC_ACQ_REL || (mo) == __ATOMIC_ACQUIRE ? __ATOMIC_ACQUIRE : \
	 __ATOMIC_RELAXED)

#define __KOVRA_ATOMIC_OPS(sfx, mo)                                                    \
	void add##sfx(T i) { __atomic_fetch_add(&counter, i, mo); }              \
	void sub##sfx(T i) { __atomic_fetch_sub(&counter, i, mo); }              \
	void inc##sfx() { __atomic_fetch_add(&counter, 1, mo); }                 \
	void dec##sfx() { __atomic_fetch_sub(&counter, 1, mo); }                 \
	void and_##sfx(T i) { __atomic_fetch_and(&counter, i, mo); }             \
	void or_##sfx(T i) { __atomic_fetch_or(&counter, i, mo); }               \
	void xor_##sfx(T i) { __atomic_fetch_xor(&counter, i, mo); }             \
	void andnot##sfx(T i) { __atomic_fetch_and(&counter, ~i, mo); }          \
	T add_return##sfx(T i) { return __atomic_add_fetch(&counter, i, mo); }   \
	T sub_return##sfx(T i) { return __atomic_sub_fetch(&counter, i, mo); }   \
	T inc_return##sfx() { return __atomic_add_fetch(&counter, 1, mo); }      \
	T dec_return##sfx() { return __atomic_sub_fetch(&counter, 1, mo); }      \
	T fetch_add##sfx(T i) { return __atomic_fetch_add(&counter, i, mo); }    \
	T fetch_sub##sfx(T i) { return __atomic_fetch_sub(&counter, i, mo); }    \
	T fetch_inc##sfx() { return __atomic_fetch_add(&counter, 1, mo); }       \
	T fetch_dec##sfx() { return __atomic_fetch_sub(&counter, 1, mo); }       \
	T fetch_and##sfx(T i) { return __atomic_fetch_and(&counter, i, mo); }    \
	T fetch_or##sfx(T i) { return __atomic_fetch_or(&counter, i, mo); }      \
	T fetch_xor##sfx(T i) { return __atomic_fetch_xor(&counter, i, mo); }    \
	T fetch_andnot##sfx(T i) { return __atomic_fetch_and(&counter, ~i, mo); } \
	T xchg##sfx(T n) { return __atomic_exchange_n(&counter, n, mo); }        \
	bool try_cmpxchg##sfx(T *old, T n)                                       \
	{                                                                        \
		return __atomic_compare_exchange_n(&counter, old, n, false, mo,  \
						   __KOVRA_ATOMIC_FAIL_ORDER(mo));     \
	}                                                                        \
	T cmpxchg##sfx(T old, T n)                                               \
	{                                                                        \
		try_cmpxchg##sfx(&old, n);                                       \
		return old;                                                      \
	}                                                                        \
	bool add_unless##sfx(T i, T u) { return add_if##sfx(i, [u](T c) { return c != u; }); } \
	bool inc_not_zero##sfx() { return add_unless##sfx(1, 0); }               \
	bool inc_unless_negative##sfx() { return add_if##sfx(1, [](T c) { return c >= 0; }); } \
	bool dec_unless_positive##sfx() { return add_if##sfx(-1, [](T c) { return c <= 0; }); } \
	T dec_if_positive##sfx()                                                 \
	{                                                                        \
		T c = __atomic_load_n(&counter, __ATOMIC_RELAXED);               \
		do {                                                             \
			if (c - 1 < 0)                                           \
				return c - 1;                                    \
		} while (!try_cmpxchg##sfx(&c, c - 1));                          \
		return c - 1;                                                    \
	}                                                                        \
	bool sub_and_test##sfx(T i) { return sub_return##sfx(i) == 0; }          \
	bool dec_and_test##sfx() { return dec_return##sfx() == 0; }              \
	bool inc_and_test##sfx() { return inc_return##sfx() == 0; }              \
	bool add_negative##sfx(T i) { return add_return##sfx(i) < 0; }            \
                                                                                 \
private:                                                                         \
	/* Adds i while ok(value) holds; true when it added. */                   \
	template <typename P>                                                    \
	bool add_if##sfx(T i, P ok)                                              \
	{                                                                        \
		T c = __atomic_load_n(&counter, __ATOMIC_RELAXED);               \
		do {                                                             \
			if (!ok(c))                                              \
				return false;                                    \
		} while (!try_cmpxchg##sfx(&c, c + i));                          \
		return true;                                                     \
	}                                                                        \
                                                                                 \
public:

template <typename T>
struct atomic_counter {
	T counter;

	T read() const { return __atomic_load_n(&counter, __ATOMIC_SEQ_CST); }
	T read_relaxed() const { return __atomic_load_n(&counter, __ATOMIC_RELAXED); }
	T read_acquire() const { return __atomic_load_n(&counter, __ATOMIC_ACQUIRE); }
	void set(T i) { __atomic_store_n(&counter, i, __ATOMIC_SEQ_CST); }
	void set_relaxed(T i) { __atomic_store_n(&counter, i, __ATOMIC_RELAXED); }
	void set_release(T i) { __atomic_store_n(&counter, i, __ATOMIC_RELEASE); }

	__KOVRA_ATOMIC_OPS(, __ATOMIC_SEQ_CST)
	__KOVRA_ATOMIC_OPS(_relaxed, __ATOMIC_RELAXED)
	__KOVRA_ATOMIC_OPS(_acquire, __ATOMIC_ACQUIRE)
	__KOVRA_ATOMIC_OPS(_release, __ATOMIC_RELEASE)
	__KOVRA_ATOMIC_OPS(_acq_rel, __ATOMIC_ACQ_REL)
};

#undef __KOVRA_ATOMIC_OPS
#undef __KOVRA_ATOMIC_FAIL_ORDER

typedef atomic_counter<int> atomic_t;
typedef atomic_counter<long> atomic64_t;
typedef atomic64_t atomic_long_t;

static_assert(sizeof(atomic_t) == 4 && alignof(atomic_t) == 4);
static_assert(sizeof(atomic64_t) == 8 && alignof(atomic64_t) == 8);
static_assert(__is_trivially_copyable(atomic_t) && __is_aggregate(atomic_t));
static_assert(__is_trivially_copyable(atomic64_t) && __is_aggregate(atomic64_t));

#endif
