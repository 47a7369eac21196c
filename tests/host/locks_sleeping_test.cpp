/* Mutexes and reader-writer semaphores under host threads that really
 * sleep and wake each other: exact totals, no reader beside a writer, and
 * the counts back at rest afterwards. */
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>
#include <kovra/mutex.h>
#include <kovra/rwsem.h>
#include <kovra/list.h>

using namespace kovra;

namespace {

const int kThreads = 6, kRounds = 3000;

} // namespace

TEST(SleepingLocks, MutexGivesExactCountsUnderContention)
{
	struct mutex m;
	long counter = 0;
	std::atomic<int> inside{0}, max_inside{0};
	std::vector<std::thread> ts;

	mutex_init(&m);
	for (int t = 0; t < kThreads; t++)
		ts.emplace_back([&] {
			for (int i = 0; i < kRounds; i++) {
				mutex_lock(&m);
				int n = ++inside;
				if (n > max_inside)
					max_inside = n;
				counter++;
				if (i % 64 == 0)
					std::this_thread::yield();
				--inside;
				mutex_unlock(&m);
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(counter, (long)kThreads * kRounds);
	EXPECT_EQ(max_inside, 1);
	EXPECT_EQ(m.count.read(), 1);
	EXPECT_TRUE(list_empty(&m.wait_list));
	EXPECT_EQ(m.osq.tail.read(), 0);
}

TEST(SleepingLocks, RwsemReadersNeverSeeAWriter)
{
	struct rw_semaphore sem;
	long total = 0;
	std::atomic<int> writer_inside{0}, readers_inside{0};
	std::atomic<long> bad{0}, reads{0};
	std::vector<std::thread> ts;

	init_rwsem(&sem);
	for (int t = 0; t < kThreads; t++)
		ts.emplace_back([&, t] {
			bool reader = t & 1;

			for (int i = 0; i < kRounds; i++) {
				if (reader) {
					down_read(&sem);
					++readers_inside;
					if (writer_inside)
						bad++;
					reads++;
					if (i % 64 == 0)
						std::this_thread::yield();
					if (writer_inside)
						bad++;
					--readers_inside;
					up_read(&sem);
				} else {
					down_write(&sem);
					if (++writer_inside != 1 || readers_inside)
						bad++;
					total++;
					if (i % 64 == 0)
						std::this_thread::yield();
					--writer_inside;
					up_write(&sem);
				}
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(bad, 0);
	EXPECT_EQ(total, (long)(kThreads / 2) * kRounds);
	EXPECT_EQ(reads, (long)(kThreads / 2) * kRounds);
	EXPECT_EQ(sem.count.read(), 0);
	EXPECT_TRUE(list_empty(&sem.wait_list));
}

TEST(SleepingLocks, RwsemDowngradeLetsReadersInBesideIt)
{
	struct rw_semaphore sem;
	std::atomic<int> readers_in{0};
	std::vector<std::thread> ts;

	init_rwsem(&sem);
	down_write(&sem);
	for (int t = 0; t < 3; t++)
		ts.emplace_back([&] {
			down_read(&sem);
			++readers_in;
			while (readers_in < 3)
				std::this_thread::yield();
			up_read(&sem);
		});
	/* Wait until all three queued (waiting bias plus the writer). */
	for (long i = 0; i < 200000000L; i++) {
		int n = 0;
		for (struct list_head *p = sem.wait_list.next; p != &sem.wait_list; p = p->next)
			n++;
		if (n == 3)
			break;
		std::this_thread::yield();
	}
	downgrade_write(&sem);
	/* The readers get in while we still hold it for reading. */
	for (long i = 0; i < 200000000L && readers_in < 3; i++)
		std::this_thread::yield();
	EXPECT_EQ(readers_in, 3);
	up_read(&sem);
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(sem.count.read(), 0);
}
