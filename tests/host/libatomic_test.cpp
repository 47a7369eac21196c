/* Atomic counters: what each form of an operation returns (the old value,
 * the new one, a test of the new one), what a failed compare-and-exchange
 * hands back, and the conditional operations at their limits.  Reference
 * counts: a count dropped below zero or raised past its limit warns once
 * and stays saturated; a not-zero get of a count at zero fails and leaves
 * it at zero. */
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <kovra/refcount.h>
#include <kovra/kref.h>

namespace kovra {
extern int host_warn_count;
extern char host_last_warning[512];
}

using namespace kovra;

namespace {

static_assert(sizeof(atomic_t) == sizeof(int) && sizeof(atomic_long_t) == sizeof(long));

/* Constant initialisation: no constructor runs for these. */
constinit atomic_t constant_counter = ATOMIC_INIT(7);
constinit atomic_long_t constant_long = ATOMIC_LONG_INIT(-3);

TEST(Atomic, ConstantInitialisers)
{
	EXPECT_EQ(constant_counter.read(), 7);
	EXPECT_EQ(constant_long.read_relaxed(), -3);
}

/* One row per read-modify-write form: the counter starts at `start`. */
struct RmwCase {
	const char *name;
	int start;
	int (*op)(atomic_t *v);
	int result;
	int after;
};

const RmwCase rmw_cases[] = {
	{ "fetch_add", 5, [](atomic_t *v) { return v->fetch_add(3); }, 5, 8 },
	{ "add_return", 5, [](atomic_t *v) { return v->add_return(3); }, 8, 8 },
	{ "fetch_sub_relaxed", 5, [](atomic_t *v) { return v->fetch_sub_relaxed(7); }, 5, -2 },
	{ "sub_return_release", 5, [](atomic_t *v) { return v->sub_return_release(7); }, -2, -2 },
	{ "fetch_inc", 0, [](atomic_t *v) { return v->fetch_inc(); }, 0, 1 },
	{ "inc_return_acquire", 0, [](atomic_t *v) { return v->inc_return_acquire(); }, 1, 1 },
	{ "fetch_dec", 0, [](atomic_t *v) { return v->fetch_dec(); }, 0, -1 },
	{ "dec_return_acq_rel", 0, [](atomic_t *v) { return v->dec_return_acq_rel(); }, -1, -1 },
	{ "fetch_or", 0x11, [](atomic_t *v) { return v->fetch_or(0x6); }, 0x11, 0x17 },
	{ "fetch_and", 0x13, [](atomic_t *v) { return v->fetch_and(0x6); }, 0x13, 0x2 },
	{ "fetch_xor", 0x13, [](atomic_t *v) { return v->fetch_xor(0x6); }, 0x13, 0x15 },
	{ "fetch_andnot", 0x17, [](atomic_t *v) { return v->fetch_andnot(0x6); }, 0x17, 0x11 },
	{ "xchg", 4, [](atomic_t *v) { return v->xchg(9); }, 4, 9 },
	{ "cmpxchg hit", 4, [](atomic_t *v) { return v->cmpxchg(4, 9); }, 4, 9 },
	{ "cmpxchg miss", 4, [](atomic_t *v) { return v->cmpxchg(5, 9); }, 4, 4 },
	{ "dec_and_test at 1", 1, [](atomic_t *v) { return (int)v->dec_and_test(); }, 1, 0 },
	{ "dec_and_test at 2", 2, [](atomic_t *v) { return (int)v->dec_and_test(); }, 0, 1 },
	{ "sub_and_test", 3, [](atomic_t *v) { return (int)v->sub_and_test(3); }, 1, 0 },
	{ "inc_and_test at -1", -1, [](atomic_t *v) { return (int)v->inc_and_test(); }, 1, 0 },
	{ "add_negative", 1, [](atomic_t *v) { return (int)v->add_negative(-2); }, 1, -1 },
	/* Adds unless the counter holds the limit. */
	{ "add_unless at the limit", 5, [](atomic_t *v) { return (int)v->add_unless(1, 5); }, 0, 5 },
	{ "add_unless below it", 4, [](atomic_t *v) { return (int)v->add_unless(1, 5); }, 1, 5 },
	{ "inc_not_zero at 0", 0, [](atomic_t *v) { return (int)v->inc_not_zero(); }, 0, 0 },
	{ "inc_not_zero at 1", 1, [](atomic_t *v) { return (int)v->inc_not_zero(); }, 1, 2 },
	{ "inc_unless_negative at -1", -1, [](atomic_t *v) { return (int)v->inc_unless_negative(); }, 0, -1 },
	{ "dec_unless_positive at 1", 1, [](atomic_t *v) { return (int)v->dec_unless_positive(); }, 0, 1 },
	{ "dec_unless_positive at 0", 0, [](atomic_t *v) { return (int)v->dec_unless_positive(); }, 1, -1 },
	/* The new value is stored only when it is not negative. */
	{ "dec_if_positive at 1", 1, [](atomic_t *v) { return v->dec_if_positive(); }, 0, 0 },
	{ "dec_if_positive at 0", 0, [](atomic_t *v) { return v->dec_if_positive(); }, -1, 0 },
	/* The counter wraps: the kernel builds with wrapping signed arithmetic. */
	{ "add_return wraps", INT_MAX, [](atomic_t *v) { return v->add_return(1); }, INT_MIN, INT_MIN },
};

TEST(Atomic, ReadModifyWriteResults)
{
	for (const RmwCase &c : rmw_cases) {
		atomic_t v = ATOMIC_INIT(c.start);

		EXPECT_EQ(c.op(&v), c.result) << c.name;
		EXPECT_EQ(v.read(), c.after) << c.name;
	}
}

TEST(Atomic, FailedTryCmpxchgHandsBackTheValueFound)
{
	atomic_t v = ATOMIC_INIT(10);
	int old = 3;

	EXPECT_FALSE(v.try_cmpxchg_relaxed(&old, 4));
	EXPECT_EQ(old, 10);
	EXPECT_EQ(v.read(), 10);
	/* The value handed back is the one a retry needs. */
	EXPECT_TRUE(v.try_cmpxchg_acq_rel(&old, old + 1));
	EXPECT_EQ(old, 10);
	EXPECT_EQ(v.read(), 11);
}

TEST(Atomic, LongCountersKeepTheirWidth)
{
	atomic_long_t v = ATOMIC_LONG_INIT(LONG_MAX - 1);

	EXPECT_EQ(v.inc_return(), LONG_MAX);
	EXPECT_EQ(v.fetch_add_relaxed(1), LONG_MAX);
	EXPECT_EQ(v.read(), LONG_MIN);
	v.set_release(1L << 40);
	EXPECT_EQ(v.read_acquire(), 1L << 40);
}

struct Refcount : ::testing::Test {
	void SetUp() override { host_warn_count = 0; }
};

/* Each kind warns once for the whole kernel: every test below is the
 * only one that drives its kind, and drives it twice. */
int released;
void count_release(struct kref *) { released++; }

TEST_F(Refcount, UnderflowWarnsOnceAndStaysSaturated)
{
	struct kref k;

	released = 0;
	kref_init(&k);
	kref_get(&k);
	EXPECT_EQ(kref_read(&k), 2u);
	EXPECT_EQ(kref_put(&k, count_release), 0);
	EXPECT_EQ(kref_put(&k, count_release), 1);
	EXPECT_EQ(released, 1);
	EXPECT_EQ(host_warn_count, 0);
	/* One put too many: the object must not be released a second time. */
	EXPECT_EQ(kref_put(&k, count_release), 0);
	EXPECT_EQ(released, 1);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_NE(strstr(host_last_warning, "underflow"), nullptr) << host_last_warning;
	EXPECT_EQ(k.refcount.read(), REFCOUNT_SATURATED);
	/* Later puts keep it saturated, never at zero, and say nothing more. */
	for (int i = 0; i < 1000; i++)
		EXPECT_EQ(kref_put(&k, count_release), 0);
	EXPECT_EQ(released, 1);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(k.refcount.read(), REFCOUNT_SATURATED);
}

TEST_F(Refcount, OverflowSaturatesInsteadOfWrapping)
{
	refcount_t r = REFCOUNT_INIT(INT_MAX);

	r.inc();
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_NE(strstr(host_last_warning, "saturated"), nullptr) << host_last_warning;
	EXPECT_EQ(r.read(), REFCOUNT_SATURATED);
	r.add(INT_MAX);
	EXPECT_TRUE(r.inc_not_zero());
	EXPECT_EQ(r.read(), REFCOUNT_SATURATED);
	EXPECT_EQ(host_warn_count, 1);
}

TEST_F(Refcount, AdditionOnZeroWarnsAndLeaks)
{
	struct kref k;

	kref_init(&k);
	k.refcount.set(0);
	/* The object is on its way out: a lookup must not revive it. */
	EXPECT_FALSE(kref_get_unless_zero(&k));
	EXPECT_EQ(kref_read(&k), 0u);
	EXPECT_EQ(host_warn_count, 0);
	kref_get(&k);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_NE(strstr(host_last_warning, "addition on 0"), nullptr) << host_last_warning;
	EXPECT_EQ(k.refcount.read(), REFCOUNT_SATURATED);
	k.refcount.set(0);
	k.refcount.add(2);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(k.refcount.read(), REFCOUNT_SATURATED);
}

TEST_F(Refcount, DecrementToZeroWithoutTestLeaks)
{
	refcount_t r = REFCOUNT_INIT(2);

	r.dec();
	EXPECT_EQ(host_warn_count, 0);
	EXPECT_EQ(r.read(), 1);
	/* The last reference dropped by a put that cannot release. */
	r.dec();
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(r.read(), REFCOUNT_SATURATED);
	r.set(1);
	r.dec();
	EXPECT_EQ(host_warn_count, 1);
}

TEST_F(Refcount, NotZeroGets)
{
	refcount_t r = REFCOUNT_INIT(0);

	EXPECT_FALSE(r.inc_not_zero());
	EXPECT_FALSE(r.add_not_zero(3));
	EXPECT_EQ(r.read(), 0);
	r.set(1);
	EXPECT_TRUE(r.add_not_zero(3));
	EXPECT_EQ(r.read(), 4);
	EXPECT_FALSE(r.sub_and_test(3));
	EXPECT_TRUE(r.dec_and_test());
	EXPECT_EQ(host_warn_count, 0);
}

} // namespace
