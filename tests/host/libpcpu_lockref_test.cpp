/* Lock-and-count words and dec-and-lock: every operation on a free word
 * (the lock-free path), on a word whose lock is held (the locked path, or
 * -1 for the lock-free-only put), and under threads racing on one word. */
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include <kovra/lockref.h>
#include <kovra/spinlock.h>

using namespace kovra;

namespace {

enum Op { GET, GET_NOT_ZERO, GET_NOT_DEAD, GET_OR_LOCK, PUT_RETURN, PUT_OR_LOCK };

int run(Op op, struct lockref *l)
{
	switch (op) {
	case GET: lockref_get(l); return 0;
	case GET_NOT_ZERO: return lockref_get_not_zero(l);
	case GET_NOT_DEAD: return lockref_get_not_dead(l);
	case GET_OR_LOCK: return lockref_get_or_lock(l);
	case PUT_RETURN: return lockref_put_return(l);
	case PUT_OR_LOCK: return lockref_put_or_lock(l);
	}
	return 0;
}

TEST(Lockref, OperationsOnAFreeWord)
{
	struct { Op op; int count; int ret; int after; bool locked_after; } cases[] = {
		{ GET, 0, 0, 1, false },
		{ GET, -128, 0, -127, false },
		{ GET_NOT_ZERO, 0, 0, 0, false },
		{ GET_NOT_ZERO, -128, 0, -128, false },
		{ GET_NOT_ZERO, 2, 1, 3, false },
		{ GET_NOT_DEAD, -128, 0, -128, false },
		{ GET_NOT_DEAD, 0, 1, 1, false },
		{ GET_OR_LOCK, 1, 1, 2, false },
		{ GET_OR_LOCK, 0, 0, 0, true },		/* returns holding the lock */
		{ PUT_RETURN, 3, 2, 2, false },
		{ PUT_RETURN, 1, 0, 0, false },
		{ PUT_RETURN, 0, -1, 0, false },
		{ PUT_OR_LOCK, 2, 1, 1, false },
		{ PUT_OR_LOCK, 1, 0, 1, true },		/* the last one goes under the lock */
	};
	for (auto c : cases) {
		struct lockref l = {};
		l.count = c.count;
		EXPECT_EQ(run(c.op, &l), c.ret) << c.op << " on " << c.count;
		EXPECT_EQ(l.count, c.after) << c.op << " on " << c.count;
		EXPECT_EQ(spin_is_locked(&l.lock), c.locked_after) << c.op << " on " << c.count;
	}
}

TEST(Lockref, PutReturnOnALockedWordChangesNothing)
{
	struct lockref l = {};
	l.count = 5;
	spin_lock(&l.lock);
	EXPECT_EQ(lockref_put_return(&l), -1);
	EXPECT_EQ(l.count, 5);
	lockref_mark_dead(&l);
	EXPECT_EQ(l.count, LOCKREF_DEAD);
	spin_unlock(&l.lock);
	EXPECT_EQ(lockref_get_not_dead(&l), 0);
}

TEST(LockrefDeathTest, MarkDeadWithoutTheLockIsFatal)
{
	struct lockref l = {};
	EXPECT_DEATH(lockref_mark_dead(&l), "kernel BUG");
}

TEST(Lockref, RacingThreadsKeepEveryChange)
{
	struct lockref l = {};
	l.count = 1;
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([&l, t] {
			for (int i = 0; i < 20000; i++) {
				if (t == 0 && i % 64 == 0) {
					/* now and then through the lock, as the slow paths do */
					spin_lock(&l.lock);
					l.count++;
					spin_unlock(&l.lock);
				} else {
					lockref_get(&l);
				}
				if (!lockref_put_or_lock(&l)) {
					l.count--;
					spin_unlock(&l.lock);
				}
			}
		});
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(l.count, 1);
	EXPECT_FALSE(spin_is_locked(&l.lock));
}

TEST(DecAndLock, TakesTheLockOnlyForTheLastReference)
{
	struct { int start; int ret; int after; bool locked; } cases[] = {
		{ 2, 0, 1, false }, { 1, 1, 0, true }, { 5, 0, 4, false },
	};
	for (auto c : cases) {
		atomic_t a = { c.start };
		spinlock_t lock = {};
		EXPECT_EQ(atomic_dec_and_lock(&a, &lock), c.ret) << c.start;
		EXPECT_EQ(a.read(), c.after) << c.start;
		EXPECT_EQ(spin_is_locked(&lock), c.locked) << c.start;
	}
}

} // namespace
