/* CFQ's idling decisions: think time kept per process, the idle window it
 * earns or loses, seek history, when the disk is kept idle and for how
 * long, and the search for and merging of cooperating queues. */
#include <gtest/gtest.h>

#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/iocontext.h>
#include "../../block/cfq-iosched.h"
#include "shim/cfq_slice_env.h"

namespace kovra {
extern int host_warn_count;
}

using namespace kovra;

namespace {

constexpr u64 MS = 1000000ULL;

/* A rotating disk with one group, two synchronous best-effort queues of
 * processes that are using their io context, the tunables at their
 * defaults. */
class CfqIdle : public ::testing::Test {
protected:
	struct request_queue q = {};
	struct cfq_data cfqd = {};
	struct cfq_group cfqg = {};
	struct cfq_queue qs[2] = {};
	struct io_context ioc = {};
	struct cfq_io_cq cic = {};
	struct request rqs[40] = {};

	void SetUp() override
	{
		cfq_host_now = 1000 * MS;
		cfq_host_timer_starts = 0;
		cfqd.queue = &q;
		cfqd.cfq_slice[0] = CFQ_DEF_SLICE_ASYNC;
		cfqd.cfq_slice[1] = CFQ_DEF_SLICE_SYNC;
		cfqd.cfq_slice_idle = CFQ_DEF_SLICE_IDLE;
		cfqd.cfq_group_idle = CFQ_DEF_GROUP_IDLE;
		cfqd.cfq_target_latency = CFQ_DEF_TARGET_LATENCY;
		cfqd.hw_tag = -1;
		cfqg.vfraction = CFQ_WEIGHT_SCALE;
		for (auto &row : cfqg.service_trees)
			for (auto &st : row)
				st.rb = RB_ROOT;
		cfqg.service_tree_idle.rb = RB_ROOT;
		for (auto &p : cfqd.prio_trees)
			p = RB_ROOT;
		for (auto &cq : qs) {
			RB_CLEAR_NODE(&cq.rb_node);
			RB_CLEAR_NODE(&cq.p_node);
			cq.sort_list = RB_ROOT;
			cq.cfqd = &cfqd;
			cq.cfqg = &cfqg;
			cq.ioprio = cq.org_ioprio = 4;
			cq.ioprio_class = 2;
			cq.ref = 1;
			cfq_mark_cfqq_sync(&cq);
			cfq_mark_cfqq_idle_window(&cq);
		}
		ioc.active_ref.set(1);
		cic.icq.ioc = &ioc;
		cfq_service_tree_add(&cfqd, &qs[0], false);
	}

	/* One insertion by the process think ms after its last completion. */
	void arrive_after(struct cfq_queue *cq, u64 think)
	{
		cic.ttime.last_end_request = cfq_host_now - think;
		cq->service_tree->ttime.last_end_request = cfq_host_now - think;
		cfqg.ttime.last_end_request = cfq_host_now - think;
		cfq_update_io_thinktime(&cfqd, cq, &cic);
		cfq_update_idle_window(&cfqd, cq, &cic);
	}

	struct request *rq_at(int i, u64 sector, unsigned int bytes)
	{
		rqs[i].__sector = sector;
		rqs[i].__data_len = bytes;
		return &rqs[i];
	}
};

TEST_F(CfqIdle, ThinkTimeIsTrustedAfterThreeSamples)
{
	static const unsigned long samples[] = { 32, 60, 84 };

	for (unsigned long want : samples) {
		arrive_after(&qs[0], 2 * MS);
		EXPECT_EQ(cic.ttime.ttime_samples, want);
	}
	/* Near 2 ms: the decayed total over the decayed weight, rounded. */
	EXPECT_NEAR((double)cic.ttime.ttime_mean, 2.0 * MS, 0.1 * MS);
	EXPECT_FALSE(cfq_io_thinktime_big(&cfqd, &cic.ttime, false));
	EXPECT_TRUE(cfq_cfqq_idle_window(&qs[0]));
}

TEST_F(CfqIdle, ALongThinkerLosesItsIdleWindowOnceTrusted)
{
	arrive_after(&qs[0], 30 * MS);
	arrive_after(&qs[0], 30 * MS);
	/* Not trusted yet: the flag is left as it was. */
	EXPECT_TRUE(cfq_cfqq_idle_window(&qs[0]));
	arrive_after(&qs[0], 30 * MS);
	/* The elapsed time counts at most twice the idle period. */
	EXPECT_NEAR((double)cic.ttime.ttime_mean, 16.0 * MS, 0.1 * MS);
	EXPECT_FALSE(cfq_cfqq_idle_window(&qs[0]));
	EXPECT_TRUE(cfq_io_thinktime_big(&cfqd, &cic.ttime, false));
	/* Short think times win it back. */
	for (int i = 0; i < 40; i++)
		arrive_after(&qs[0], 1 * MS);
	EXPECT_TRUE(cfq_cfqq_idle_window(&qs[0]));
}

TEST_F(CfqIdle, FiveSeeksInThirtyTwoMakeAQueueSeeky)
{
	struct cfq_queue *cq = &qs[0];
	u64 pos = 1000;

	for (int i = 0; i < 32; i++) {
		/* Requests 4, 10, 16, 22 and 28 jump 801 sectors. */
		u64 start = (i % 6 == 4) ? pos + 801 : pos;
		struct request *rq = rq_at(i, start, 4096);

		cfq_update_io_seektime(&cfqd, cq, rq);
		cq->last_request_pos = start + 8;
		pos = start + 8;
		EXPECT_EQ(cfqq_seeky(cq), i >= 28) << i;
	}
	/* A seeky queue that is not deep loses its idle window at once. */
	cq->next_rq = rq_at(39, pos, 4096);
	cfq_update_idle_window(&cfqd, cq, &cic);
	EXPECT_FALSE(cfq_cfqq_idle_window(cq));
	/* One that keeps four requests queued stays deep and may idle. */
	cq->queued[1] = 4;
	for (int i = 0; i < 3; i++)
		arrive_after(cq, 1 * MS);
	EXPECT_TRUE(cfq_cfqq_deep(cq));
	EXPECT_TRUE(cfq_cfqq_idle_window(cq));
}

TEST_F(CfqIdle, ExactlyEightHundredSectorsAwayIsNoSeek)
{
	struct cfq_queue *cq = &qs[0];

	cq->last_request_pos = 5000;
	cfq_update_io_seektime(&cfqd, cq, rq_at(0, 5800, 4096));
	cfq_update_io_seektime(&cfqd, cq, rq_at(1, 4200, 4096));
	EXPECT_EQ(cq->seek_history, 0u);
	cfq_update_io_seektime(&cfqd, cq, rq_at(2, 5801, 4096));
	EXPECT_EQ(cq->seek_history, 1u);
	/* Without rotation only the size tells: small requests seek. */
	q.queue_flags |= 1UL << QF_NONROT;
	cfq_update_io_seektime(&cfqd, cq, rq_at(3, 5000, 32768));
	cfq_update_io_seektime(&cfqd, cq, rq_at(4, 5000, 32767));
	EXPECT_EQ(cq->seek_history, 0x5u);
}

TEST_F(CfqIdle, WhoIdles)
{
	struct cfq_queue *cq = &qs[0];

	EXPECT_TRUE(cfq_should_idle(&cfqd, cq));
	/* Alone in its tree and synchronous: idles even without the window,
	 * while the tree's processes think briefly. */
	cfq_clear_cfqq_idle_window(cq);
	EXPECT_TRUE(cfq_should_idle(&cfqd, cq));
	cq->service_tree->ttime.ttime_samples = 200;
	cq->service_tree->ttime.ttime_mean = 9 * MS;
	EXPECT_FALSE(cfq_should_idle(&cfqd, cq));
	/* A non-rotating disk whose queuing is not known yet never idles on
	 * the window. */
	cfq_mark_cfqq_idle_window(cq);
	q.queue_flags |= 1UL << QF_NONROT;
	EXPECT_FALSE(cfq_should_idle(&cfqd, cq));
	cfqd.hw_tag = 0;
	EXPECT_TRUE(cfq_should_idle(&cfqd, cq));
	cfqd.cfq_slice_idle = 0;
	EXPECT_FALSE(cfq_should_idle(&cfqd, cq));
}

TEST_F(CfqIdle, TheTimerIsArmedOnlyWhenTheProcessComesBackInTime)
{
	struct cfq_queue *cq = &qs[0];

	cfqd.active_queue = cq;
	cfqd.active_cic = &cic;
	cq->slice_start = cfq_host_now;
	cq->slice_end = cfq_host_now + 50 * MS;
	for (int i = 0; i < 3; i++)
		arrive_after(cq, 2 * MS);

	cfq_arm_slice_timer(&cfqd);
	EXPECT_EQ(cfq_host_timer_starts, 1);
	EXPECT_EQ(cfq_host_timer_ns, CFQ_DEF_SLICE_IDLE);
	EXPECT_TRUE(cfq_cfqq_wait_request(cq));

	/* Requests still in the driver: their completion decides. */
	cfq_clear_cfqq_wait_request(cq);
	cq->dispatched = 1;
	cfq_arm_slice_timer(&cfqd);
	EXPECT_EQ(cfq_host_timer_starts, 1);
	cq->dispatched = 0;

	/* Less of the slice left than the process thinks. */
	cq->slice_end = cfq_host_now + 1 * MS;
	cfq_arm_slice_timer(&cfqd);
	EXPECT_EQ(cfq_host_timer_starts, 1);
	EXPECT_FALSE(cfq_cfqq_wait_request(cq));
}

TEST_F(CfqIdle, ANeighbourCloseToTheLastRequestCooperates)
{
	struct cfq_queue *cur = &qs[0], *other = &qs[1];

	other->next_rq = rq_at(0, 20000, 4096);
	cfq_service_tree_add(&cfqd, other, false);
	cfq_prio_tree_add(&cfqd, other);
	ASSERT_EQ(cfqg.nr_cfqq, 2);

	static const struct {
		u64 last;
		bool found;
	} cases[] = {
		{ 20000, true }, { 20000 - 8192, true }, { 20000 + 8192, true },
		{ 20000 - 8193, false }, { 40000, false },
	};
	for (const auto &c : cases) {
		cfqd.last_position = c.last;
		EXPECT_EQ(cfq_close_cooperator(&cfqd, cur), c.found ? other : nullptr) << c.last;
	}

	/* Only a synchronous, non-seeky queue of the same group and kind. */
	cfqd.last_position = 20000;
	other->seek_history = 0x1f;
	EXPECT_EQ(cfq_close_cooperator(&cfqd, cur), nullptr);
	other->seek_history = 0;
	other->ioprio_class = 1;
	EXPECT_EQ(cfq_close_cooperator(&cfqd, cur), nullptr);
	other->ioprio_class = 2;
	cur->seek_history = 0x1f;
	EXPECT_EQ(cfq_close_cooperator(&cfqd, cur), nullptr);
}

TEST_F(CfqIdle, MergingGoesTowardsTheQueueWithMoreProcesses)
{
	struct cfq_queue *a = &qs[0], *b = &qs[1];

	/* a: two processes and one request; b: one process. */
	a->ref = 3;
	a->allocated[0] = 1;
	b->ref = 1;
	cfq_setup_merge(b, a);
	EXPECT_EQ(b->new_cfqq, a);
	EXPECT_EQ(a->ref, 4);
	EXPECT_EQ(a->new_cfqq, nullptr);

	/* The process of b moves over at its next allocation. */
	cic.cfqq[1] = b;
	b->ref = 2;
	EXPECT_EQ(cfq_merge_cfqqs(&cfqd, &cic, b), a);
	EXPECT_EQ(cic.cfqq[1], a);
	EXPECT_TRUE(cfq_cfqq_coop(a));
	EXPECT_EQ(b->ref, 1);

	/* A chain that leads back is not followed. */
	struct cfq_queue c = qs[1];
	c.new_cfqq = a;
	a->new_cfqq = &c;
	int refs = a->ref;
	cfq_setup_merge(&c, a);
	EXPECT_EQ(a->ref, refs);
	int warns = host_warn_count;
	cfq_put_cooperator(a);
	EXPECT_EQ(host_warn_count, warns + 1);
}

TEST_F(CfqIdle, ASplitQueueStaysWithItsLastProcess)
{
	struct cfq_queue *cq = &qs[0];

	cfq_mark_cfqq_coop(cq);
	cfq_mark_cfqq_split_coop(cq);
	cq->ref = 2;
	cq->allocated[1] = 1;
	cic.cfqq[1] = cq;
	EXPECT_EQ(split_cfqq(&cic, cq), cq);
	EXPECT_EQ(cq->pid, 42);
	EXPECT_FALSE(cfq_cfqq_coop(cq));
	EXPECT_FALSE(cfq_cfqq_split_coop(cq));

	/* Shared by two processes: this one leaves for a queue of its own. */
	cfq_mark_cfqq_coop(cq);
	cq->ref = 3;
	EXPECT_EQ(split_cfqq(&cic, cq), nullptr);
	EXPECT_EQ(cic.cfqq[1], nullptr);
	EXPECT_EQ(cq->ref, 2);
}

} // namespace
