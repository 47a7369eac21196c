/* CFQ's dispatch: how many requests a queue may have in the driver, the
 * asynchronous fill per slice, the expired fifo head first, and forced
 * dispatch emptying every queue. */
#include <gtest/gtest.h>

#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/elevator.h>
#include "../../block/cfq-iosched.h"
#include "shim/cfq_slice_env.h"

using namespace kovra;

namespace {

constexpr u64 MS = 1000000ULL;

/* One group, two queues of one process (synchronous reads and
 * asynchronous writes) on their trees, the tunables at their defaults. */
class CfqDispatch : public ::testing::Test {
protected:
	struct request_queue q = {};
	struct elevator_queue eq = {};
	struct cfq_data cfqd = {};
	struct cfq_group cfqg = {};
	struct cfq_queue sq = {}, aq = {};
	struct request rqs[8] = {};

	void SetUp() override
	{
		cfq_host_now = 5000 * MS;
		cfq_host_dispatched = 0;
		q.elevator = &eq;
		eq.elevator_data = &cfqd;
		cfqd.queue = &q;
		cfqd.root_group = &cfqg;
		cfqd.cfq_quantum = CFQ_DEF_QUANTUM;
		cfqd.cfq_slice_async_rq = CFQ_DEF_SLICE_ASYNC_RQ;
		cfqd.cfq_slice[0] = CFQ_DEF_SLICE_ASYNC;
		cfqd.cfq_slice[1] = CFQ_DEF_SLICE_SYNC;
		cfqd.cfq_slice_idle = CFQ_DEF_SLICE_IDLE;
		cfqd.cfq_target_latency = CFQ_DEF_TARGET_LATENCY;
		cfqd.cfq_latency = 1;
		cfqd.hw_tag = -1;
		cfqd.last_delayed_sync = cfq_host_now - 1000 * MS;
		cfqg.vfraction = CFQ_WEIGHT_SCALE;
		for (auto &row : cfqg.service_trees)
			for (auto &st : row)
				st.rb = RB_ROOT;
		cfqg.service_tree_idle.rb = RB_ROOT;
		for (auto &p : cfqd.prio_trees)
			p = RB_ROOT;
		for (struct cfq_queue *cq : { &sq, &aq }) {
			RB_CLEAR_NODE(&cq->rb_node);
			RB_CLEAR_NODE(&cq->p_node);
			cq->sort_list = RB_ROOT;
			INIT_LIST_HEAD(&cq->fifo);
			cq->cfqd = &cfqd;
			cq->cfqg = &cfqg;
			cq->ioprio = cq->org_ioprio = 4;
			cq->ioprio_class = 2;
		}
		cfq_mark_cfqq_sync(&sq);
		cfq_mark_cfqq_idle_window(&sq);
		cfq_add_cfqq_rr(&cfqd, &sq);
		cfq_add_cfqq_rr(&cfqd, &aq);
	}

	/* Queues n requests on cq in arrival order, 8 sectors apart. */
	void queue_requests(struct cfq_queue *cq, int first, int n, unsigned int op)
	{
		for (int i = first; i < first + n; i++) {
			struct request *rq = &rqs[i];

			INIT_LIST_HEAD(&rq->queuelist);
			req_set_op_attrs(rq, op, 0);
			rq->__sector = (u64)i * 8;
			rq->__data_len = 4096;
			rq->elv.priv[0] = cq;
			rq->elv.priv[1] = &cfqg;
			rq->fifo_time = cfq_host_now + 100 * MS;
			list_add_tail(&rq->queuelist, &cq->fifo);
			cq->queued[rq_is_sync(rq)]++;
			cfqd.rq_queued++;
		}
		/* Only its emptiness is read. */
		cq->sort_list.rb_node = &rqs[first].rb_node;
		cq->next_rq = &rqs[first];
	}
};

TEST_F(CfqDispatch, AsyncFillPerSliceFollowsTheLevel)
{
	static const struct {
		unsigned short ioprio;
		int maxrq;
	} cases[] = { { 0, 32 }, { 4, 16 }, { 7, 4 } };

	for (const auto &c : cases) {
		aq.ioprio = c.ioprio;
		EXPECT_EQ(cfq_prio_to_maxrq(&cfqd, &aq), c.maxrq) << c.ioprio;
	}
}

/* The synchronous queue with several queues busy: half the quantum, the
 * whole quantum once a completion timed the slice and each request in
 * the driver still fits an idle period before its end. */
TEST_F(CfqDispatch, QuantumAndSliceBoundTheDepth)
{
	static const struct {
		int dispatched;
		bool slice_new;
		u64 left_ms;
		bool may;
	} cases[] = {
		{ 3, true, 0, true },	 { 4, true, 0, false },	  { 4, false, 100, true },
		{ 7, false, 100, true }, { 8, false, 100, false }, { 4, false, 31, false },
		{ 4, false, 32, true },
	};

	cfqd.busy_sync_queues = 2; /* another process reads too */
	for (const auto &c : cases) {
		sq.dispatched = c.dispatched;
		if (c.slice_new)
			cfq_mark_cfqq_slice_new(&sq);
		else
			cfq_clear_cfqq_slice_new(&sq);
		sq.slice_end = cfq_host_now + c.left_ms * MS;
		EXPECT_EQ(cfq_may_dispatch(&cfqd, &sq), c.may)
			<< c.dispatched << " " << c.slice_new << " " << c.left_ms;
	}
}

TEST_F(CfqDispatch, TheOnlyBusyOrOnlySyncQueueIsNotLimited)
{
	cfq_mark_cfqq_slice_new(&sq);
	sq.dispatched = 40;
	/* The only synchronous queue among two busy ones. */
	EXPECT_TRUE(cfq_may_dispatch(&cfqd, &sq));
	cfq_del_cfqq_rr(&cfqd, &aq);
	cfqd.busy_sync_queues = 2;
	EXPECT_TRUE(cfq_may_dispatch(&cfqd, &sq));
	/* Must-dispatch passes whatever the depth. */
	cfq_add_cfqq_rr(&cfqd, &aq);
	cfq_mark_cfqq_must_dispatch(&sq);
	EXPECT_TRUE(cfq_may_dispatch(&cfqd, &sq));
}

TEST_F(CfqDispatch, AsyncWaitsForSyncAndGrowsAfterADelayedSync)
{
	cfqd.rq_in_flight[BLK_RW_SYNC] = 1;
	EXPECT_FALSE(cfq_may_dispatch(&cfqd, &aq));
	cfqd.rq_in_flight[BLK_RW_SYNC] = 0;

	/* A synchronous request just waited its whole fifo time: one
	 * asynchronous request at a time, and only with none in the driver. */
	cfqd.last_delayed_sync = cfq_host_now;
	EXPECT_TRUE(cfq_may_dispatch(&cfqd, &aq));
	aq.dispatched = 1;
	EXPECT_FALSE(cfq_may_dispatch(&cfqd, &aq));
	/* Two synchronous slices later, two. */
	cfq_host_now += 2 * CFQ_DEF_SLICE_SYNC;
	EXPECT_TRUE(cfq_may_dispatch(&cfqd, &aq));
	aq.dispatched = 2;
	EXPECT_FALSE(cfq_may_dispatch(&cfqd, &aq));
	/* Without low latency only the quantum counts. */
	cfqd.cfq_latency = 0;
	EXPECT_TRUE(cfq_may_dispatch(&cfqd, &aq));
}

TEST_F(CfqDispatch, AnIdlingQueueWaitsForAsyncInFlight)
{
	cfqd.rq_in_flight[BLK_RW_ASYNC] = 1;
	EXPECT_FALSE(cfq_may_dispatch(&cfqd, &sq));
	cfqd.cfq_slice_idle = 0;
	EXPECT_TRUE(cfq_may_dispatch(&cfqd, &sq));
}

TEST_F(CfqDispatch, AnIdleClassQueueHasOneRequestInTheDriver)
{
	struct cfq_queue iq = aq;

	RB_CLEAR_NODE(&iq.rb_node);
	iq.ioprio_class = 3;
	cfq_service_tree_add(&cfqd, &iq, false);
	EXPECT_TRUE(cfq_may_dispatch(&cfqd, &iq));
	iq.dispatched = 1;
	EXPECT_FALSE(cfq_may_dispatch(&cfqd, &iq));
	cfq_mark_cfqq_must_dispatch(&iq);
	EXPECT_TRUE(cfq_may_dispatch(&cfqd, &iq));
}

TEST_F(CfqDispatch, AnExpiredFifoHeadGoesFirstOncePerSlice)
{
	queue_requests(&sq, 0, 3, REQ_OP_READ);
	/* The head expired; the sector order would take rqs[2] next. */
	rqs[0].fifo_time = cfq_host_now - 1;
	sq.next_rq = &rqs[2];
	EXPECT_EQ(cfq_check_fifo(&sq), &rqs[0]);
	EXPECT_TRUE(cfq_cfqq_fifo_expire(&sq));
	EXPECT_EQ(cfq_check_fifo(&sq), nullptr);

	cfq_clear_cfqq_fifo_expire(&sq);
	EXPECT_TRUE(cfq_dispatch_request(&cfqd, &sq));
	EXPECT_TRUE(cfq_cfqq_must_dispatch(&sq));
	EXPECT_EQ(sq.fifo.next, &rqs[1].queuelist);
	EXPECT_EQ(sq.dispatched, 1);
	EXPECT_EQ(cfqg.dispatched, 1);
	EXPECT_EQ(cfqd.rq_in_flight[BLK_RW_SYNC], 1);
	EXPECT_EQ(sq.nr_sectors, 8u);
}

TEST_F(CfqDispatch, ForcedDispatchEmptiesEveryQueue)
{
	queue_requests(&sq, 0, 3, REQ_OP_READ);
	queue_requests(&aq, 3, 4, REQ_OP_WRITE);
	__cfq_set_active_queue(&cfqd, &sq);

	EXPECT_EQ(cfq_dispatch_requests(&q, 1), 7);
	EXPECT_EQ(cfq_host_dispatched, 7);
	EXPECT_EQ(cfqd.busy_queues, 0u);
	EXPECT_EQ(cfqd.busy_sync_queues, 0u);
	EXPECT_EQ(cfqd.rq_queued, 0);
	EXPECT_EQ(cfqd.active_queue, nullptr);
	EXPECT_FALSE(cfq_cfqq_on_rr(&sq));
	EXPECT_FALSE(cfq_cfqq_on_rr(&aq));
	EXPECT_EQ(cfqd.rq_in_flight[BLK_RW_SYNC], 3);
	EXPECT_EQ(cfqd.rq_in_flight[BLK_RW_ASYNC], 4);
	/* Nothing busy: nothing more to give. */
	EXPECT_EQ(cfq_dispatch_requests(&q, 0), 0);
}

} // namespace
