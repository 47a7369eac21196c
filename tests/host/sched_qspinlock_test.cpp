/* The queued spinlock and the queued reader-writer lock under host
 * threads: exact counts through the pending and queue paths and through
 * the test-and-set mode, the word's states as contenders arrive, and the
 * reader that bypasses a waiting writer in interrupt context. */
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>
#include <kovra/spinlock.h>
#include <kovra/preempt.h>

namespace kovra {
extern bool kovra_host_hypervisor;
}

using namespace kovra;

namespace {

u32 word(const qspinlock &l)
{
	return __atomic_load_n(&l.val, __ATOMIC_SEQ_CST);
}

template <typename F>
void wait_for(F cond)
{
	for (long i = 0; i < 2000000000L && !cond(); i++)
		std::this_thread::yield();
	ASSERT_TRUE(cond());
}

void contend(bool hypervisor)
{
	kovra_host_hypervisor = hypervisor;
	raw_spinlock_t lock = __RAW_SPIN_LOCK_UNLOCKED(lock);
	long counter = 0;
	const int threads = 8, rounds = 20000;
	std::vector<std::thread> ts;

	for (int t = 0; t < threads; t++)
		ts.emplace_back([&] {
			for (int i = 0; i < rounds; i++) {
				raw_spin_lock(&lock);
				long v = counter;
				counter = v + 1;
				raw_spin_unlock(&lock);
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(counter, (long)threads * rounds);
	EXPECT_EQ(lock.raw_lock.val, 0u);
	kovra_host_hypervisor = false;
}

TEST(QueuedSpinlock, ExactCountThroughPendingAndQueue)
{
	contend(false);
}

TEST(QueuedSpinlock, ExactCountAsTestAndSetUnderAHypervisor)
{
	contend(true);
}

TEST(QueuedSpinlock, TrylockFailsOnPendingOnly)
{
	qspinlock l{};
	EXPECT_TRUE(queued_spin_trylock(&l));
	EXPECT_FALSE(queued_spin_trylock(&l));
	queued_spin_unlock(&l);
	l.val = _Q_PENDING_VAL;
	EXPECT_FALSE(queued_spin_trylock(&l));
}

TEST(QueuedSpinlock, ContendersGoPendingThenQueueAndAreServedInOrder)
{
	qspinlock l{};
	std::atomic<int> order{ 0 };
	int first = -1, second = -1;

	queued_spin_lock(&l);
	ASSERT_EQ(word(l), _Q_LOCKED_VAL);

	std::thread pending([&] {
		queued_spin_lock(&l);
		first = order++;
		queued_spin_unlock(&l);
	});
	/* Held and nobody waiting: the first contender only sets pending. */
	wait_for([&] { return word(l) == (_Q_LOCKED_VAL | _Q_PENDING_VAL); });

	std::thread queued([&] {
		queued_spin_lock(&l);
		second = order++;
		queued_spin_unlock(&l);
	});
	/* The second queues: a tail appears, locked and pending stay. */
	wait_for([&] { return (word(l) & _Q_TAIL_MASK) != 0; });
	EXPECT_EQ(word(l) & _Q_LOCKED_PENDING_MASK, _Q_LOCKED_VAL | _Q_PENDING_VAL);

	queued_spin_unlock(&l);
	pending.join();
	queued.join();
	EXPECT_EQ(first, 0);
	EXPECT_EQ(second, 1);
	/* The last queue head emptied the tail when it took the lock. */
	EXPECT_EQ(word(l), 0u);
}

TEST(QueuedSpinlock, UnlockWaitReturnsOnceTheHolderLeft)
{
	qspinlock l{};
	queued_spin_unlock_wait(&l);		/* free: at once */
	queued_spin_lock(&l);
	std::atomic<bool> returned{ false };
	std::thread waiter([&] {
		queued_spin_unlock_wait(&l);
		returned = true;
	});
	for (int i = 0; i < 1000; i++)
		std::this_thread::yield();
	EXPECT_FALSE(returned);
	queued_spin_unlock(&l);
	waiter.join();
	EXPECT_TRUE(returned);
}

TEST(QueuedRwlock, ReadersAndWritersKeepExactCounts)
{
	rwlock_t lock = __RW_LOCK_UNLOCKED(lock);
	long value = 0, bad_reads = 0;
	std::vector<std::thread> ts;

	for (int t = 0; t < 4; t++)
		ts.emplace_back([&] {
			for (int i = 0; i < 20000; i++) {
				write_lock(&lock);
				value += 2;
				write_unlock(&lock);
			}
		});
	for (int t = 0; t < 4; t++)
		ts.emplace_back([&] {
			for (int i = 0; i < 20000; i++) {
				read_lock(&lock);
				if (value & 1)
					__atomic_add_fetch(&bad_reads, 1, __ATOMIC_RELAXED);
				read_unlock(&lock);
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(value, 4L * 20000 * 2);
	EXPECT_EQ(bad_reads, 0);
	EXPECT_EQ(lock.raw_lock.cnts, 0u);
	EXPECT_EQ(lock.raw_lock.wait_lock.val, 0u);
}

TEST(QueuedRwlock, InterruptReaderPassesAWaitingWriter)
{
	rwlock_t lock = __RW_LOCK_UNLOCKED(lock);
	std::atomic<bool> written{ false };

	read_lock(&lock);
	std::thread writer([&] {
		write_lock(&lock);
		written = true;
		write_unlock(&lock);
	});
	/* The writer announces itself and waits for the reader. */
	wait_for([&] { return (__atomic_load_n(&lock.raw_lock.cnts, __ATOMIC_SEQ_CST) & _QW_WMASK) ==
			      _QW_WAITING; });

	/* A reader in softirq context joins at once. */
	__preempt_count_add(SOFTIRQ_OFFSET);
	read_lock(&lock);
	EXPECT_EQ(__atomic_load_n(&lock.raw_lock.cnts, __ATOMIC_SEQ_CST), 2 * _QR_BIAS | _QW_WAITING);
	read_unlock(&lock);
	__preempt_count_sub(SOFTIRQ_OFFSET);
	EXPECT_FALSE(written);

	/* A task-context reader would queue behind the writer: trylock
	 * refuses while the writer byte is set. */
	EXPECT_FALSE(read_trylock(&lock));
	read_unlock(&lock);
	writer.join();
	EXPECT_TRUE(written);
	EXPECT_EQ(lock.raw_lock.cnts, 0u);
}

} // namespace
