/* Tag allocators: sbitmap geometry and searches, the queue's hints and
 * batched wake-ups, and the per-CPU tag cache with its refills, spills
 * and waiting. */
#include <gtest/gtest.h>
#include <set>
#include <vector>
#include <pools_pages.h>
#include <kovra/sbitmap.h>
#include <kovra/percpu_ida.h>
#include <kovra/sched.h>
#include <kovra/errno.h>

namespace kovra {
extern u32 tags_host_random;
extern int tags_host_wakeups, tags_host_sleeps;
extern void (*tags_host_other_task)(void);
}

using namespace kovra;

namespace {

/* One possible CPU: the host's per-CPU areas are single blocks. */
const int one_cpu = (nr_cpu_ids = 1, __cpu_possible_mask.bits[0] = 1, 0);

TEST(Sbitmap, Geometry)
{
	struct { unsigned depth; int shift; unsigned want_shift, want_nr; int ret; } cases[] = {
		{ 32, -1, 3, 4, 0 }, { 2, -1, 6, 1, 0 }, { 256, -1, 6, 4, 0 }, { 1000, -1, 6, 16, 0 },
		{ 15, -1, 1, 8, 0 }, { 100, 4, 4, 7, 0 }, { 10, 7, 0, 0, -EINVAL }, { 0, -1, 6, 0, 0 },
	};
	for (auto c : cases) {
		struct sbitmap sb;
		ASSERT_EQ(sbitmap_init_node(&sb, c.depth, c.shift, GFP_KERNEL, -1), c.ret) << c.depth;
		if (c.ret)
			continue;
		EXPECT_EQ(sb.shift, c.want_shift) << c.depth;
		EXPECT_EQ(sb.map_nr, c.want_nr) << c.depth;
		unsigned total = 0;
		for (unsigned i = 0; i < sb.map_nr; i++)
			total += sb.map[i].depth;
		EXPECT_EQ(total, c.depth);
		sbitmap_free(&sb);
	}
}

TEST(Sbitmap, GetFillsEverythingOnceThenFails)
{
	struct sbitmap sb;
	ASSERT_EQ(sbitmap_init_node(&sb, 100, -1, GFP_KERNEL, -1), 0);
	std::set<int> got;
	for (int i = 0; i < 100; i++) {
		int nr = sbitmap_get(&sb, 77, false);
		ASSERT_GE(nr, 0);
		ASSERT_LT(nr, 100);
		EXPECT_TRUE(got.insert(nr).second);
	}
	EXPECT_EQ(sbitmap_get(&sb, 0, false), -1);
	EXPECT_EQ(sbitmap_weight(&sb), 100u);
	EXPECT_FALSE(sbitmap_any_bit_clear(&sb));
	sbitmap_clear_bit(&sb, 42);
	EXPECT_TRUE(sbitmap_any_bit_clear(&sb));
	EXPECT_EQ(sbitmap_get(&sb, 90, false), 42);
	/* shrinking leaves the bits and counts only the new depth */
	sbitmap_resize(&sb, 50);
	EXPECT_EQ(sbitmap_weight(&sb), 50u);
	sbitmap_free(&sb);
}

TEST(SbitmapQueue, WakeBatch)
{
	struct { unsigned depth, batch; } cases[] = { { 128, 8 }, { 64, 8 }, { 20, 2 }, { 5, 1 }, { 0, 1 } };
	for (auto c : cases) {
		struct sbitmap_queue q;
		ASSERT_EQ(sbitmap_queue_init_node(&q, c.depth, -1, false, GFP_KERNEL, -1), 0);
		EXPECT_EQ(q.wake_batch, c.batch) << c.depth;
		EXPECT_EQ(q.ws[3].wait_cnt.read(), (int)c.batch);
		sbitmap_queue_free(&q);
	}
}

TEST(SbitmapQueue, HintsAndRoundRobin)
{
	struct sbitmap_queue q;
	tags_host_random = 37;
	ASSERT_EQ(sbitmap_queue_init_node(&q, 64, -1, false, GFP_KERNEL, -1), 0);
	EXPECT_EQ(*q.alloc_hint, 37u);
	EXPECT_EQ(__sbitmap_queue_get(&q), 37);
	EXPECT_EQ(*q.alloc_hint, 38u);
	sbitmap_queue_clear(&q, 37, 0);
	EXPECT_EQ(*q.alloc_hint, 37u);	/* the hot tag again */
	/* full: -1 and the hint back to 0 */
	for (int i = 0; i < 64; i++)
		ASSERT_GE(__sbitmap_queue_get(&q), 0);
	EXPECT_EQ(__sbitmap_queue_get(&q), -1);
	EXPECT_EQ(*q.alloc_hint, 0u);
	sbitmap_queue_free(&q);

	ASSERT_EQ(sbitmap_queue_init_node(&q, 16, -1, true, GFP_KERNEL, -1), 0);
	EXPECT_EQ(*q.alloc_hint, 0u);
	int prev = -1;
	for (int i = 0; i < 10; i++) {
		int nr = __sbitmap_queue_get(&q);
		EXPECT_GT(nr, prev);
		prev = nr;
	}
	/* freeing an early tag does not send a round-robin queue back */
	sbitmap_queue_clear(&q, 2, 0);
	EXPECT_GT(__sbitmap_queue_get(&q), 9);
	sbitmap_queue_free(&q);
}

TEST(SbitmapQueue, FreesWakeWaitersInBatchesRotating)
{
	struct sbitmap_queue q;
	ASSERT_EQ(sbitmap_queue_init_node(&q, 64, -1, false, GFP_KERNEL, -1), 0);
	for (int i = 0; i < 64; i++)
		__sbitmap_queue_get(&q);
	/* waiters on queues 0 and 1 */
	wait_queue_t w[2];
	for (int i = 0; i < 2; i++) {
		INIT_LIST_HEAD(&w[i].task_list);
		list_add(&w[i].task_list, &q.ws[i].wait.task_list);
	}
	tags_host_wakeups = 0;
	for (int i = 0; i < 7; i++)
		sbitmap_queue_clear(&q, i, 0);
	EXPECT_EQ(tags_host_wakeups, 0);
	sbitmap_queue_clear(&q, 7, 0);	/* the 8th free */
	EXPECT_EQ(tags_host_wakeups, 1);
	EXPECT_EQ(q.wake_index.read(), 1);	/* on to the next queue */
	EXPECT_EQ(q.ws[0].wait_cnt.read(), 8);
	for (int i = 8; i < 16; i++)
		sbitmap_queue_clear(&q, i, 0);
	EXPECT_EQ(tags_host_wakeups, 2);
	EXPECT_EQ(q.ws[1].wait_cnt.read(), 8);
	tags_host_wakeups = 0;
	sbitmap_queue_wake_all(&q);
	EXPECT_EQ(tags_host_wakeups, 2);
	sbitmap_queue_free(&q);
}

struct Ida : ::testing::Test {
	struct percpu_ida pool;
	void SetUp() override { fake_pages_reset(); }
};

TEST_F(Ida, CacheRefillsFromGlobalAndSpills)
{
	ASSERT_EQ(__percpu_ida_init(&pool, 100, 8, 4), 0);
	EXPECT_EQ(pool.nr_free, 100u);
	std::vector<int> tags;
	int t = percpu_ida_alloc(&pool, TASK_RUNNING);
	/* a batch of 4 came from the top of the global stack, and the
	 * cache gives its top */
	EXPECT_EQ(t, 99);
	EXPECT_EQ(pool.nr_free, 96u);
	EXPECT_EQ(percpu_ida_free_tags(&pool, 0), 3u);
	tags.push_back(t);
	for (int i = 0; i < 99; i++) {
		t = percpu_ida_alloc(&pool, TASK_RUNNING);
		ASSERT_GE(t, 0);
		tags.push_back(t);
	}
	EXPECT_EQ(std::set<int>(tags.begin(), tags.end()).size(), 100u);
	/* exhausted, and not allowed to sleep */
	EXPECT_EQ(percpu_ida_alloc(&pool, TASK_RUNNING), -ENOSPC);
	EXPECT_EQ(tags_host_sleeps, 0);

	/* freeing 8 fills the cache and spills 4 to the global list */
	for (int i = 0; i < 8; i++)
		percpu_ida_free(&pool, tags[i]);
	EXPECT_EQ(percpu_ida_free_tags(&pool, 0), 4u);
	EXPECT_EQ(pool.nr_free, 4u);
	int n = 0;
	EXPECT_EQ(percpu_ida_for_each_free(&pool, [](unsigned, void *d) { (*(int *)d)++; return 0; }, &n), 0);
	EXPECT_EQ(n, 8);
	EXPECT_EQ(percpu_ida_for_each_free(&pool, [](unsigned tag, void *) { return (int)tag + 1000; }, nullptr),
		  tags[0] + 1000);	/* stops at the first non-zero result: the cache first */
	EXPECT_DEATH(percpu_ida_free(&pool, 100), "BUG");
	percpu_ida_destroy(&pool);
}

static struct percpu_ida *sleeping_pool;

TEST_F(Ida, SleepingAllocWaitsForFree)
{
	ASSERT_EQ(__percpu_ida_init(&pool, 2, 2, 1), 0);
	ASSERT_GE(percpu_ida_alloc(&pool, TASK_UNINTERRUPTIBLE), 0);
	ASSERT_GE(percpu_ida_alloc(&pool, TASK_UNINTERRUPTIBLE), 0);
	sleeping_pool = &pool;
	tags_host_sleeps = 0;
	tags_host_other_task = [] { percpu_ida_free(sleeping_pool, 1); };
	EXPECT_EQ(percpu_ida_alloc(&pool, TASK_UNINTERRUPTIBLE), 1);
	EXPECT_EQ(tags_host_sleeps, 1);
	EXPECT_TRUE(list_empty(&pool.wait.task_list));

	/* an interruptible sleeper with a signal pending gives up */
	set_ti_thread_flag(&get_current()->thread_info, TIF_SIGPENDING);
	EXPECT_EQ(percpu_ida_alloc(&pool, TASK_INTERRUPTIBLE), -ERESTARTSYS);
	clear_ti_thread_flag(&get_current()->thread_info, TIF_SIGPENDING);
	EXPECT_TRUE(list_empty(&pool.wait.task_list));
	percpu_ida_destroy(&pool);
}

TEST_F(Ida, TooManyTags)
{
	EXPECT_EQ(__percpu_ida_init(&pool, (1UL << 31) + 1, 8, 4), -EINVAL);
}

} // namespace
