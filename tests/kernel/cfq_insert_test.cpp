/* Self-tests of CFQ's request events: which of two requests is served
 * first from a head position, insertion into a queue's tree and fifo,
 * the merges that keep the older deadline, the front-merge re-sort, the
 * merge permissions, and removal. */
#include <kovra/kernel.h>
#include <kovra/bio.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/iocontext.h>
#include <kovra/jiffies.h>
#include <kovra/kselftest.h>
#include <kovra/sched.h>
#include "cfq_fixture.h"

namespace {

static void kt_rq_at(struct request *rq, struct request_queue *q, unsigned int op, u64 flags,
		     u64 sector, struct io_cq *icq)
{
	*rq = {};
	INIT_LIST_HEAD(&rq->queuelist);
	RB_CLEAR_NODE(&rq->rb_node);
	rq->q = q;
	rq->cmd_type = REQ_TYPE_FS;
	rq->cmd_flags = ((u64)op << REQ_OP_SHIFT) | flags;
	rq->__sector = sector;
	rq->__data_len = 4096;
	rq->elv.icq = icq;
}

} // namespace

KSELFTEST(cfq_insert_choose_req)
{
	static const struct {
		u64 last, s1, s2;
		u64 f1, f2;
		unsigned int op1, op2;
		int want;	/* 1 or 2 */
	} cases[] = {
		/* A short seek back costs twice its length. */
		{ 1000, 990, 1025, 0, 0, REQ_OP_READ, REQ_OP_READ, 1 },
		{ 1000, 985, 1025, 0, 0, REQ_OP_READ, REQ_OP_READ, 2 },
		/* Equal distances: the one further on. */
		{ 1000, 1010, 995, 0, 0, REQ_OP_READ, REQ_OP_READ, 1 },
		/* More than 16384 KiB behind: wrapped, loses to anything ahead. */
		{ 40000, 7000, 900000, 0, 0, REQ_OP_READ, REQ_OP_READ, 2 },
		{ 40000, 900000, 7231, 0, 0, REQ_OP_READ, REQ_OP_READ, 1 },
		{ 40000, 7232, 900000, 0, 0, REQ_OP_READ, REQ_OP_READ, 1 },
		/* Both wrapped: the one further back. */
		{ 90000, 100, 200, 0, 0, REQ_OP_READ, REQ_OP_READ, 1 },
		/* Synchronous first, wherever it is. */
		{ 1000, 1001, 500000, 0, 0, REQ_OP_WRITE, REQ_OP_READ, 2 },
		{ 1000, 1001, 500000, 0, REQ_SYNC, REQ_OP_WRITE, REQ_OP_WRITE, 2 },
		/* Then the priority flag. */
		{ 1000, 1001, 500000, 0, REQ_PRIO, REQ_OP_READ, REQ_OP_READ, 2 },
	};
	struct kt_cfq *k = kt_cfq_make();
	struct request a, b;

	if (!KT_EXPECT(k != nullptr))
		return;
	for (const auto &c : cases) {
		kt_rq_at(&a, &k->q, c.op1, c.f1, c.s1, nullptr);
		kt_rq_at(&b, &k->q, c.op2, c.f2, c.s2, nullptr);
		struct request *got = cfq_choose_req(&k->cfqd, &a, &b, c.last);

		kselftest_checkf(__kst_ctx, got == (c.want == 1 ? &a : &b), __FILE__, __LINE__,
				 "head %llu: %llu vs %llu chose %d", (unsigned long long)c.last,
				 (unsigned long long)c.s1, (unsigned long long)c.s2, got == &a ? 1 : 2);
	}
	KT_EXPECT(cfq_choose_req(&k->cfqd, nullptr, &b, 0) == &b);
	KT_EXPECT(cfq_choose_req(&k->cfqd, &a, nullptr, 0) == &a);
	KT_EXPECT(cfq_choose_req(&k->cfqd, &a, &a, 0) == &a);
	kt_cfq_free(k);
}

KSELFTEST(cfq_insert_merge_remove)
{
	struct request r100, r300, r200, async_rq;
	struct block_device bdev = {};
	struct request *found = nullptr;
	struct io_context *ioc;
	struct cfq_queue *cfqq;
	struct cfq_data *cfqd;
	struct kt_cfq *k;
	struct io_cq *icq;
	struct bio bio = {};
	u64 deadline300;

	ioc = get_task_io_context(current, GFP_KERNEL, NUMA_NO_NODE);
	if (!KT_EXPECT(ioc != nullptr))
		return;
	k = kt_cfq_make();
	if (!KT_EXPECT(k != nullptr)) {
		put_io_context(ioc);
		return;
	}
	cfqd = &k->cfqd;
	icq = ioc_create_icq(ioc, &k->q, GFP_KERNEL);
	if (!KT_EXPECT(icq != nullptr))
		goto out;

	/* Three reads of one process, out of sector order. */
	kt_rq_at(&r100, &k->q, REQ_OP_READ, 0, 100, icq);
	kt_rq_at(&r300, &k->q, REQ_OP_READ, 0, 300, icq);
	kt_rq_at(&r200, &k->q, REQ_OP_READ, 0, 200, icq);
	KT_EXPECT_EQ(cfq_set_request(&k->q, &r100, nullptr, GFP_NOIO), 0);
	KT_EXPECT_EQ(cfq_set_request(&k->q, &r300, nullptr, GFP_NOIO), 0);
	KT_EXPECT_EQ(cfq_set_request(&k->q, &r200, nullptr, GFP_NOIO), 0);
	cfqq = RQ_CFQQ(&r100);
	KT_EXPECT(RQ_CFQQ(&r300) == cfqq && RQ_CFQQ(&r200) == cfqq);

	spin_lock_irq(k->q.queue_lock);
	cfq_insert_request(&k->q, &r100);
	cfq_insert_request(&k->q, &r300);
	cfq_insert_request(&k->q, &r200);
	/* The clock may not have moved between the two insertions. */
	deadline300 = r200.fifo_time - 1;
	r300.fifo_time = deadline300;
	KT_EXPECT_EQ(cfqq->queued[1], 3);
	KT_EXPECT_EQ(cfqd->rq_queued, 3);
	KT_EXPECT(cfq_cfqq_on_rr(cfqq));
	KT_EXPECT_EQ(k->root.cfqg.nr_cfqq, 1);
	/* Arrival order in the fifo, sector order in the tree; the head is
	 * at 0, so the lowest sector is next. */
	KT_EXPECT(cfqq->fifo.next == &r100.queuelist && r100.queuelist.next == &r300.queuelist);
	KT_EXPECT(r300.fifo_time >= r100.fifo_time);
	KT_EXPECT(r100.fifo_time >= cfqd->cfq_fifo_expire[1]);
	KT_EXPECT(cfqq->next_rq == &r100);
	KT_EXPECT(cfq_find_next_rq(cfqd, cfqq, &r100) == &r200);
	KT_EXPECT(cfq_find_next_rq(cfqd, cfqq, &r300) == &r200);

	/* Requests of one queue may merge; a synchronous bio never joins an
	 * asynchronous request. */
	KT_EXPECT(cfq_allow_rq_merge(&k->q, &r200, &r300));
	kt_rq_at(&async_rq, &k->q, REQ_OP_WRITE, 0, 500, icq);
	KT_EXPECT(!cfq_allow_rq_merge(&k->q, &r200, &async_rq));
	bio_set_op_attrs(&bio, REQ_OP_READ, 0);
	KT_EXPECT(!cfq_allow_bio_merge(&k->q, &async_rq, &bio));
	KT_EXPECT(cfq_allow_bio_merge(&k->q, &r200, &bio));

	/* A bio ending where a request starts merges at its front. */
	bio.bi_bdev = &bdev;
	bio.bi_iter.bi_sector = 192;
	bio.bi_iter.bi_size = 4096;
	KT_EXPECT_EQ(cfq_merge(&k->q, &found, &bio), ELEVATOR_FRONT_MERGE);
	KT_EXPECT(found == &r200);
	bio.bi_iter.bi_sector = 193;
	KT_EXPECT_EQ(cfq_merge(&k->q, &found, &bio), ELEVATOR_NO_MERGE);

	/* r300 is absorbed by r200: r200 takes its older place and
	 * deadline. */
	cfq_merged_requests(&k->q, &r200, &r300);
	KT_EXPECT_EQ(cfqq->queued[1], 2);
	KT_EXPECT_EQ(cfqd->rq_queued, 2);
	KT_EXPECT(r100.queuelist.next == &r200.queuelist);
	KT_EXPECT_EQ(r200.fifo_time, deadline300);
	KT_EXPECT(list_empty(&r300.queuelist));

	/* A front merge moved r200's start below r100: re-sorted. */
	r200.__sector = 50;
	cfq_merged_request(&k->q, &r200, ELEVATOR_FRONT_MERGE);
	KT_EXPECT_EQ(cfqq->queued[1], 2);
	KT_EXPECT(rb_first(&cfqq->sort_list) == &r200.rb_node);
	KT_EXPECT(cfqq->next_rq == &r200);

	/* Removal: the next request moves on, the counts fall. */
	cfq_remove_request(&r200);
	KT_EXPECT(cfqq->next_rq == &r100);
	cfq_remove_request(&r100);
	KT_EXPECT(cfqq->next_rq == nullptr);
	KT_EXPECT_EQ(cfqq->queued[1], 0);
	KT_EXPECT_EQ(cfqd->rq_queued, 0);
	KT_EXPECT(RB_EMPTY_ROOT(&cfqq->sort_list));
	KT_EXPECT(list_empty(&cfqq->fifo));
	/* Still busy until it expires. */
	KT_EXPECT(cfq_cfqq_on_rr(cfqq));
	cfq_del_cfqq_rr(cfqd, cfqq);
	KT_EXPECT_EQ(k->root.cfqg.nr_cfqq, 0);

	/* Driver hand-off counts. */
	cfq_activate_request(&k->q, &r100);
	KT_EXPECT_EQ(cfqd->rq_in_driver, 1);
	KT_EXPECT_EQ(cfqd->last_position, 108ULL);
	cfq_deactivate_request(&k->q, &r100);
	KT_EXPECT_EQ(cfqd->rq_in_driver, 0);

	/* Completion of a request of a queue not being served: the
	 * counts fall and the think-time clocks restart; a request that
	 * waited its whole synchronous fifo expiry restarts the async
	 * depth clock. */
	{
		static const struct {
			long start_jiffies;
			bool delayed;
		} cases[] = { { 1000, false }, { -1000, true } };

		for (const auto &c : cases) {
			u64 before = ktime_get_ns();
			u64 last_delayed = cfqd->last_delayed_sync;

			cfqq->dispatched = 1;
			k->root.cfqg.dispatched = 1;
			cfqd->rq_in_flight[1] = 1;
			r100.start_time = jiffies + c.start_jiffies;
			r100.start_time_ns = before;
			r100.io_start_time_ns = before;
			cfq_activate_request(&k->q, &r100);
			cfq_completed_request(&k->q, &r100);
			KT_EXPECT_EQ(cfqd->rq_in_driver, 0);
			KT_EXPECT_EQ(cfqq->dispatched, 0);
			KT_EXPECT_EQ(k->root.cfqg.dispatched, 0);
			KT_EXPECT_EQ(cfqd->rq_in_flight[1], 0);
			KT_EXPECT(icq_to_cic(icq)->ttime.last_end_request >= before);
			KT_EXPECT(k->root.cfqg.ttime.last_end_request >= before);
			if (c.delayed)
				KT_EXPECT(cfqd->last_delayed_sync >= before);
			else
				KT_EXPECT_EQ(cfqd->last_delayed_sync, last_delayed);
		}
	}

	cfq_put_request(&r100);
	cfq_put_request(&r300);
	cfq_put_request(&r200);
	KT_EXPECT_EQ(cfqq->allocated[0], 0);
	spin_unlock_irq(k->q.queue_lock);
out:
	kt_cfq_free(k);
	put_io_context(ioc);
}
