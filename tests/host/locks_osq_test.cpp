/* The optimistic spin queue under host threads: exclusion with exact
 * counts, the tail through its states, and spinners that leave the queue
 * from its end and from its middle because they must reschedule. */
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>
#include <osq_host.h>

using namespace kovra;

namespace {

int tail(struct optimistic_spin_queue *q)
{
	return q->tail.read();
}

template <typename F>
void wait_for(F cond)
{
	for (long i = 0; i < 200000000L && !cond(); i++)
		std::this_thread::yield();
	ASSERT_TRUE(cond());
}

/* A thread that queues on command and reports what osq_lock said. */
struct Spinner {
	struct optimistic_spin_queue *q;
	std::atomic<int> cpu{-1};
	std::atomic<int> result{-1};	/* -1 still spinning, else 0/1 */
	std::atomic<bool> release{false};
	std::thread t;

	explicit Spinner(struct optimistic_spin_queue *queue) : q(queue)
	{
		t = std::thread([this] {
			cpu = osq_this_cpu();
			bool got = osq_lock(q);
			result = got;
			if (got) {
				while (!release)
					std::this_thread::yield();
				osq_unlock(q);
			}
		});
	}
	~Spinner() { t.join(); }
};

} // namespace

TEST(OptimisticSpinQueue, FirstSpinnerHeadsAtOnceAndUnlockEmpties)
{
	struct optimistic_spin_queue q;

	osq_lock_init(&q);
	std::thread([&] {
		ASSERT_TRUE(osq_lock(&q));
		EXPECT_EQ(tail(&q), osq_this_cpu() + 1);
		EXPECT_TRUE(osq_is_locked(&q));
		osq_unlock(&q);
		EXPECT_EQ(tail(&q), 0);
	}).join();
}

TEST(OptimisticSpinQueue, OneHeadAtATimeGivesExactCounts)
{
	struct optimistic_spin_queue q;
	long counter = 0;
	std::atomic<int> inside{0}, max_inside{0};
	std::vector<std::thread> ts;

	osq_lock_init(&q);
	for (int t = 0; t < 4; t++)
		ts.emplace_back([&] {
			for (int i = 0; i < 2000; i++) {
				ASSERT_TRUE(osq_lock(&q));
				int n = ++inside;
				if (n > max_inside)
					max_inside = n;
				counter++;
				--inside;
				osq_unlock(&q);
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(counter, 4 * 2000);
	EXPECT_EQ(max_inside, 1);
	EXPECT_EQ(tail(&q), 0);
}

TEST(OptimisticSpinQueue, LastSpinnerLeavingRestoresTheTail)
{
	struct optimistic_spin_queue q;

	osq_lock_init(&q);
	Spinner a(&q);
	wait_for([&] { return a.result == 1; });
	Spinner b(&q);
	wait_for([&] { return b.cpu >= 0 && tail(&q) == b.cpu + 1; });
	__atomic_store_n(&kovra_host_osq_resched[b.cpu], true, __ATOMIC_RELEASE);
	wait_for([&] { return b.result == 0; });
	EXPECT_EQ(tail(&q), a.cpu + 1);
	EXPECT_EQ(osq_node_of(a.cpu)->next, nullptr);
	a.release = true;
	wait_for([&] { return tail(&q) == 0; });
	__atomic_store_n(&kovra_host_osq_resched[b.cpu], false, __ATOMIC_RELEASE);
}

TEST(OptimisticSpinQueue, MiddleSpinnerLeavingRelinksItsNeighbours)
{
	struct optimistic_spin_queue q;

	osq_lock_init(&q);
	Spinner a(&q);
	wait_for([&] { return a.result == 1; });
	Spinner b(&q);
	wait_for([&] { return b.cpu >= 0 && tail(&q) == b.cpu + 1; });
	Spinner c(&q);
	wait_for([&] { return c.cpu >= 0 && tail(&q) == c.cpu + 1 &&
			      osq_node_of(b.cpu)->next == osq_node_of(c.cpu); });
	__atomic_store_n(&kovra_host_osq_resched[b.cpu], true, __ATOMIC_RELEASE);
	wait_for([&] { return b.result == 0; });
	/* a and c are neighbours now, c still the tail. */
	EXPECT_EQ(osq_node_of(a.cpu)->next, osq_node_of(c.cpu));
	EXPECT_EQ(osq_node_of(c.cpu)->prev, osq_node_of(a.cpu));
	EXPECT_EQ(tail(&q), c.cpu + 1);
	EXPECT_EQ(c.result, -1);
	/* a hands the head to c directly. */
	a.release = true;
	wait_for([&] { return c.result == 1; });
	c.release = true;
	wait_for([&] { return tail(&q) == 0; });
	__atomic_store_n(&kovra_host_osq_resched[b.cpu], false, __ATOMIC_RELEASE);
}
