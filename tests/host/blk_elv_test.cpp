/* The request queue's pure orderings: the request-list thresholds that
 * follow nr_requests, the dispatch list's one-way sweep insertion, the
 * schedulers' sector trees and the back-merge hash. */
#include <gtest/gtest.h>
#include <string.h>
#include <vector>

#include <kovra/blkdev.h>
#include <kovra/elevator.h>

using namespace kovra;

namespace {

TEST(RequestListThresholds, FollowNrRequests)
{
	static const struct {
		unsigned long nr;
		unsigned int on, off;
	} cases[] = {
		{ 128, 113, 103 }, { 4, 4, 3 }, { 1, 1, 1 }, { 64, 57, 51 }, { 1000, 876, 812 },
	};

	for (const auto &c : cases) {
		struct request_queue q = {};

		q.nr_requests = c.nr;
		blk_queue_congestion_threshold(&q);
		EXPECT_EQ(q.nr_congestion_on, c.on) << c.nr;
		EXPECT_EQ(q.nr_congestion_off, c.off) << c.nr;
	}
}

/* A queue with a scheduler instance for the hash, and requests of one
 * operation. */
class ElvFixture : public ::testing::Test {
protected:
	struct request_queue q = {};
	struct elevator_queue eq = {};
	struct request rqs[8] = {};

	void SetUp() override
	{
		INIT_LIST_HEAD(&q.queue_head);
		q.elevator = &eq;
		for (auto &h : eq.hash)
			INIT_HLIST_HEAD(&h);
		for (auto &rq : rqs) {
			INIT_LIST_HEAD(&rq.queuelist);
			INIT_HLIST_NODE(&rq.hash);
			RB_CLEAR_NODE(&rq.rb_node);
			rq.q = &q;
			rq.cmd_type = REQ_TYPE_FS;
			req_set_op_attrs(&rq, REQ_OP_WRITE, 0);
			rq.__data_len = 4096;
		}
	}

	std::vector<u64> dispatch_order()
	{
		std::vector<u64> v;
		struct request *rq;

		list_for_each_entry(rq, &q.queue_head, queuelist)
			v.push_back(rq->__sector);
		return v;
	}
};

TEST_F(ElvFixture, DispatchSortSweepsUpFromTheBoundary)
{
	static const struct {
		u64 sector;
		std::vector<u64> want;
	} cases[] = {
		{ 1300, { 1200, 1300, 1500, 100 } },
		{ 50, { 1200, 1500, 50, 100 } },
		{ 900, { 1200, 1500, 100, 900 } },
	};

	for (const auto &c : cases) {
		SetUp();
		q.end_sector = 1000;
		u64 queued[] = { 1200, 1500, 100 };

		for (int i = 0; i < 3; i++) {
			rqs[i].__sector = queued[i];
			list_add_tail(&rqs[i].queuelist, &q.queue_head);
		}
		rqs[3].__sector = c.sector;
		q.nr_sorted = 1;
		elv_dispatch_sort(&q, &rqs[3]);
		EXPECT_EQ(dispatch_order(), c.want) << c.sector;
		EXPECT_EQ(q.nr_sorted, 0u);
		EXPECT_EQ(q.end_sector, 1000u);
	}
}

TEST_F(ElvFixture, DispatchSortStopsAtBarriersAndStartedRequests)
{
	static const u64 flags[] = { REQ_SOFTBARRIER, REQ_STARTED };

	for (u64 f : flags) {
		SetUp();
		q.end_sector = 0;
		rqs[0].__sector = 500;
		rqs[0].cmd_flags |= f;
		list_add_tail(&rqs[0].queuelist, &q.queue_head);
		rqs[1].__sector = 100;
		q.nr_sorted = 1;
		elv_dispatch_sort(&q, &rqs[1]);
		EXPECT_EQ(dispatch_order(), (std::vector<u64>{ 500, 100 }));
	}
	/* Another operation is a boundary too. */
	SetUp();
	rqs[0].__sector = 500;
	req_set_op_attrs(&rqs[0], REQ_OP_READ, 0);
	list_add_tail(&rqs[0].queuelist, &q.queue_head);
	rqs[1].__sector = 100;
	q.nr_sorted = 1;
	elv_dispatch_sort(&q, &rqs[1]);
	EXPECT_EQ(dispatch_order(), (std::vector<u64>{ 500, 100 }));
}

TEST_F(ElvFixture, DispatchAddTailMovesTheBoundary)
{
	rqs[0].__sector = 40;
	q.nr_sorted = 1;
	q.last_merge = &rqs[0];
	elv_dispatch_add_tail(&q, &rqs[0]);
	EXPECT_EQ(q.end_sector, 48u);
	EXPECT_EQ(q.boundary_rq, &rqs[0]);
	EXPECT_EQ(q.last_merge, nullptr);
}

TEST_F(ElvFixture, SortTreeKeepsEqualSectorsInArrivalOrder)
{
	struct rb_root root = RB_ROOT;
	u64 sectors[] = { 300, 100, 200, 100, 300 };

	for (int i = 0; i < 5; i++) {
		rqs[i].__sector = sectors[i];
		elv_rb_add(&root, &rqs[i]);
	}
	std::vector<struct request *> order;
	for (struct rb_node *n = rb_first(&root); n; n = rb_next(n))
		order.push_back(rb_entry(n, struct request, rb_node));
	EXPECT_EQ(order, (std::vector<struct request *>{ &rqs[1], &rqs[3], &rqs[2], &rqs[0], &rqs[4] }));
	EXPECT_EQ(elv_rb_find(&root, 200), &rqs[2]);
	EXPECT_EQ(elv_rb_find(&root, 250), nullptr);
	EXPECT_EQ(elv_rb_former_request(&q, &rqs[2]), &rqs[3]);
	EXPECT_EQ(elv_rb_latter_request(&q, &rqs[4]), nullptr);
	elv_rb_del(&root, &rqs[2]);
	EXPECT_TRUE(RB_EMPTY_NODE(&rqs[2].rb_node));
	EXPECT_EQ(elv_rb_find(&root, 200), nullptr);
}

TEST_F(ElvFixture, HashFindsByEndSectorAndDropsUnmergeable)
{
	rqs[0].__sector = 0;	/* ends at 8 */
	rqs[1].__sector = 8;	/* ends at 16 */
	elv_rqhash_add(&q, &rqs[0]);
	elv_rqhash_add(&q, &rqs[1]);
	EXPECT_TRUE(rqs[0].cmd_flags & REQ_HASHED);
	EXPECT_EQ(elv_rqhash_find(&q, 8), &rqs[0]);
	EXPECT_EQ(elv_rqhash_find(&q, 16), &rqs[1]);
	EXPECT_EQ(elv_rqhash_find(&q, 12), nullptr);

	/* A request that grew is found at its new end (re-added, it comes
	 * first in its bucket). */
	rqs[0].__data_len = 8192;
	elv_rqhash_reposition(&q, &rqs[0]);
	EXPECT_EQ(elv_rqhash_find(&q, 16), &rqs[0]);
	EXPECT_EQ(elv_rqhash_find(&q, 8), nullptr);

	/* One that may no longer merge leaves the hash when met. */
	rqs[1].cmd_flags |= REQ_NOMERGE;
	rqs[0].__data_len = 4096;
	elv_rqhash_reposition(&q, &rqs[0]);
	EXPECT_EQ(elv_rqhash_find(&q, 16), nullptr);
	EXPECT_FALSE(rqs[1].cmd_flags & REQ_HASHED);
	elv_rqhash_del(&q, &rqs[0]);
	EXPECT_FALSE(rqs[0].cmd_flags & REQ_HASHED);
}

} // namespace
