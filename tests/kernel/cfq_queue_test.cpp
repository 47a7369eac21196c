/* Self-tests of CFQ's per-process queues: which queue an I/O context gets
 * by class and level, the priority a queue takes, binding and releasing
 * requests through the context's record on the queue, a priority change
 * moving the asynchronous binding, and the admission hint. */
#include <kovra/kernel.h>
#include <kovra/iocontext.h>
#include <kovra/ioprio.h>
#include <kovra/kselftest.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include "cfq_fixture.h"
#include "kt_in_task.h"
#include "../modules/testblk.h"

namespace {

/* A process's record on the queue, by hand: enough for the queue lookup. */
static void kt_cic(struct kt_cfq *k, struct cfq_io_cq *cic, int ioprio)
{
	*cic = {};
	cic->icq.q = &k->q;
	cic->ioprio = ioprio;
}

static struct cfq_queue *kt_get(struct kt_cfq *k, bool sync, struct cfq_io_cq *cic)
{
	struct cfq_queue *cfqq;

	spin_lock_irq(k->q.queue_lock);
	cfqq = cfq_get_queue(&k->cfqd, sync, cic, nullptr);
	spin_unlock_irq(k->q.queue_lock);
	return cfqq;
}

static void kt_put(struct kt_cfq *k, struct cfq_queue *cfqq)
{
	spin_lock_irq(k->q.queue_lock);
	cfq_put_queue(cfqq);
	spin_unlock_irq(k->q.queue_lock);
}

/* A request of the operation, bound to nothing yet. */
static void kt_rq(struct kt_cfq *k, struct request *rq, unsigned int op, struct io_cq *icq)
{
	*rq = {};
	INIT_LIST_HEAD(&rq->queuelist);
	rq->q = &k->q;
	rq->cmd_type = REQ_TYPE_FS;
	rq->cmd_flags = (u64)op << REQ_OP_SHIFT;
	rq->elv.icq = icq;
}

} // namespace

KSELFTEST(cfq_queue_by_priority)
{
	const int nice_level = (task_nice(current) + 20) / 5;
	struct cfq_io_cq none1, none2, be7, rt2, idle, bad;
	struct cfq_queue *q1, *q2, *q3, *s1, *s2;
	struct cfq_group *root;
	struct kt_cfq *k = kt_cfq_make();

	if (!KT_EXPECT(k != nullptr))
		return;
	root = &k->root.cfqg;

	/* Processes without a priority of their own share the group's
	 * asynchronous queue of their niceness. */
	kt_cic(k, &none1, 0);
	kt_cic(k, &none2, 0);
	q1 = kt_get(k, false, &none1);
	q2 = kt_get(k, false, &none2);
	KT_EXPECT(q1 == q2);
	KT_EXPECT(q1 == root->async_cfqq[1][nice_level]);
	KT_EXPECT_EQ(q1->ref, 3);	/* the slot and two callers */
	KT_EXPECT(q1->cfqg == root);
	KT_EXPECT(!cfq_cfqq_sync(q1));
	KT_EXPECT_EQ(q1->ioprio_class, IOPRIO_CLASS_BE);
	kt_put(k, q2);

	/* By class and level. */
	kt_cic(k, &be7, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 7));
	kt_cic(k, &rt2, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_RT, 2));
	kt_cic(k, &idle, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0));
	q2 = kt_get(k, false, &be7);
	KT_EXPECT(q2 == root->async_cfqq[1][7] && q2 != q1);
	KT_EXPECT_EQ(q2->ioprio, 7);
	q3 = kt_get(k, false, &rt2);
	KT_EXPECT(q3 == root->async_cfqq[0][2]);
	KT_EXPECT_EQ(q3->ioprio_class, IOPRIO_CLASS_RT);
	kt_put(k, q3);
	q3 = kt_get(k, false, &idle);
	KT_EXPECT(q3 == root->async_idle_cfqq);
	KT_EXPECT_EQ(q3->ioprio_class, IOPRIO_CLASS_IDLE);
	KT_EXPECT_EQ(q3->ioprio, 7);
	kt_put(k, q3);

	/* Synchronous queues are each process's own and idle by default,
	 * except in the idle class. */
	s1 = kt_get(k, true, &none1);
	s2 = kt_get(k, true, &none2);
	KT_EXPECT(s1 != s2 && s1 != q1);
	KT_EXPECT(cfq_cfqq_sync(s1) && cfq_cfqq_idle_window(s1));
	KT_EXPECT_EQ(s1->pid, current->pid);
	KT_EXPECT_EQ(s1->ref, 1);
	KT_EXPECT_EQ(s1->org_ioprio, nice_level);
	kt_put(k, s2);
	s2 = kt_get(k, true, &idle);
	KT_EXPECT(!cfq_cfqq_idle_window(s2));
	KT_EXPECT_EQ(s2->ioprio, 7);
	kt_put(k, s2);

	/* An unknown class is reported and treated as none. */
	kt_cic(k, &bad, IOPRIO_PRIO_VALUE(5, 1));
	s2 = kt_get(k, true, &bad);
	KT_EXPECT_EQ(s2->ioprio_class, IOPRIO_CLASS_BE);
	KT_EXPECT_EQ(s2->ioprio, nice_level);
	kt_put(k, s2);

	/* Each queue holds its group; the freed ones let go. */
	KT_EXPECT_EQ(k->root.blkg.refcnt.read(), 1 + 4 + 1);
	kt_put(k, s1);
	kt_put(k, q1);
	kt_put(k, q2);
	spin_lock_irq(k->q.queue_lock);
	kt_cfq_put_async(root);
	spin_unlock_irq(k->q.queue_lock);
	KT_EXPECT_EQ(k->root.blkg.refcnt.read(), 1);
	kt_cfq_free(k);
}

KSELFTEST(cfq_queue_requests)
{
	const int nice_level = (task_nice(current) + 20) / 5;
	struct request rq1, rq2, rq3;
	struct io_context *ioc;
	struct cfq_io_cq *cic;
	struct cfq_queue *sq;
	struct kt_cfq *k;
	struct io_cq *icq;
	unsigned short saved;

	ioc = get_task_io_context(current, GFP_KERNEL, NUMA_NO_NODE);
	if (!KT_EXPECT(ioc != nullptr))
		return;
	saved = ioc->ioprio;
	ioc->ioprio = 0;
	k = kt_cfq_make();
	if (!KT_EXPECT(k != nullptr))
		goto out_ioc;

	/* The context's record on the queue, made once and found again. */
	icq = ioc_create_icq(ioc, &k->q, GFP_KERNEL);
	if (!KT_EXPECT(icq != nullptr))
		goto out;
	cic = icq_to_cic(icq);
	spin_lock_irq(k->q.queue_lock);
	KT_EXPECT(ioc_lookup_icq(ioc, &k->q) == icq);
	spin_unlock_irq(k->q.queue_lock);
	KT_EXPECT(ioc_create_icq(ioc, &k->q, GFP_KERNEL) == icq);
	KT_EXPECT(cic->ttime.last_end_request != 0);

	/* An asynchronous write goes to the shared queue of its level. */
	kt_rq(k, &rq1, REQ_OP_WRITE, icq);
	KT_EXPECT_EQ(cfq_set_request(&k->q, &rq1, nullptr, GFP_NOIO), 0);
	KT_EXPECT(RQ_CFQQ(&rq1) == k->root.cfqg.async_cfqq[1][nice_level]);
	KT_EXPECT(RQ_CFQG(&rq1) == &k->root.cfqg);
	KT_EXPECT(cic->cfqq[0] == RQ_CFQQ(&rq1));
	KT_EXPECT_EQ(RQ_CFQQ(&rq1)->allocated[1], 1);

	/* A new priority moves the next asynchronous request at once; the
	 * earlier one stays where it is. */
	ioc->ioprio = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 7);
	kt_rq(k, &rq2, REQ_OP_WRITE, icq);
	KT_EXPECT_EQ(cfq_set_request(&k->q, &rq2, nullptr, GFP_NOIO), 0);
	KT_EXPECT(RQ_CFQQ(&rq2) == k->root.cfqg.async_cfqq[1][7]);
	KT_EXPECT(cic->cfqq[0] == RQ_CFQQ(&rq2));
	KT_EXPECT(RQ_CFQQ(&rq1) != RQ_CFQQ(&rq2));

	/* A read gets the process's own synchronous queue. */
	kt_rq(k, &rq3, REQ_OP_READ, icq);
	KT_EXPECT_EQ(cfq_set_request(&k->q, &rq3, nullptr, GFP_NOIO), 0);
	sq = RQ_CFQQ(&rq3);
	KT_EXPECT(sq == cic->cfqq[1] && cfq_cfqq_sync(sq));
	KT_EXPECT_EQ(sq->allocated[0], 1);
	KT_EXPECT_EQ(sq->ref, 2);	/* the record and the request */
	KT_EXPECT_EQ(sq->ioprio, 7);

	spin_lock_irq(k->q.queue_lock);
	/* Waiting for this very process: one allocation past a full list. */
	cfq_mark_cfqq_wait_request(sq);
	KT_EXPECT_EQ(cfq_may_queue(&k->q, REQ_OP_READ, 0), ELV_MQUEUE_MUST);
	KT_EXPECT_EQ(cfq_may_queue(&k->q, REQ_OP_READ, 0), ELV_MQUEUE_MAY);
	cfq_clear_cfqq_wait_request(sq);

	/* A priority request lifts an idle-class queue for the moment. */
	cic->ioprio = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0);
	cfq_mark_cfqq_prio_changed(sq);
	KT_EXPECT_EQ(cfq_may_queue(&k->q, REQ_OP_READ, REQ_PRIO), ELV_MQUEUE_MAY);
	KT_EXPECT_EQ(sq->ioprio_class, IOPRIO_CLASS_BE);
	KT_EXPECT_EQ(sq->org_ioprio_class, IOPRIO_CLASS_IDLE);
	KT_EXPECT_EQ(sq->ioprio, IOPRIO_NORM);
	KT_EXPECT_EQ(cfq_may_queue(&k->q, REQ_OP_READ, 0), ELV_MQUEUE_MAY);
	KT_EXPECT_EQ(sq->ioprio_class, IOPRIO_CLASS_IDLE);
	KT_EXPECT_EQ(sq->ioprio, 7);

	/* Releasing the requests leaves each queue with its holders only. */
	cfq_put_request(&rq1);
	cfq_put_request(&rq2);
	cfq_put_request(&rq3);
	KT_EXPECT(RQ_CFQQ(&rq3) == nullptr);
	KT_EXPECT_EQ(sq->ref, 1);
	KT_EXPECT_EQ(sq->allocated[0], 0);

	/* The queue's records go: the process's queues with them. */
	ioc_clear_queue(&k->q);
	KT_EXPECT(list_empty(&k->q.icq_list));
	KT_EXPECT(ioc_lookup_icq(ioc, &k->q) == nullptr);
	kt_cfq_put_async(&k->root.cfqg);
	KT_EXPECT_EQ(k->root.blkg.refcnt.read(), 1);
	spin_unlock_irq(k->q.queue_lock);
out:
	kt_cfq_free(k);
out_ioc:
	ioc->ioprio = saved;
	put_io_context(ioc);
}

/* Without a group (the queue bypasses) a request goes to the fallback
 * queue and the next one tries again; a process that moved to another
 * cgroup loses both its queues at its next request. */
KSELFTEST(cfq_queue_fallback_and_cgroup_move)
{
	struct request rq1, rq2, rq3, rq4;
	struct io_context *ioc;
	struct cfq_queue *oom, *sq, *aq;
	struct cfq_io_cq *cic;
	struct kt_cfq *k;
	struct io_cq *icq;
	unsigned short saved;

	ioc = get_task_io_context(current, GFP_KERNEL, NUMA_NO_NODE);
	if (!KT_EXPECT(ioc != nullptr))
		return;
	saved = ioc->ioprio;
	ioc->ioprio = 0;
	k = kt_cfq_make();
	if (!KT_EXPECT(k != nullptr))
		goto out_ioc;
	oom = &k->cfqd.oom_cfqq;
	icq = ioc_create_icq(ioc, &k->q, GFP_KERNEL);
	if (!KT_EXPECT(icq != nullptr))
		goto out;
	cic = icq_to_cic(icq);

	spin_lock_irq(k->q.queue_lock);
	queue_flag_set(QF_BYPASS, &k->q);
	spin_unlock_irq(k->q.queue_lock);
	kt_rq(k, &rq1, REQ_OP_READ, icq);
	KT_EXPECT_EQ(cfq_set_request(&k->q, &rq1, nullptr, GFP_NOIO), 0);
	KT_EXPECT(RQ_CFQQ(&rq1) == oom);
	KT_EXPECT(cic->cfqq[1] == oom);
	KT_EXPECT_EQ(oom->ref, 3);	/* its own, the record's, the request's */
	KT_EXPECT_EQ(oom->allocated[0], 1);

	spin_lock_irq(k->q.queue_lock);
	queue_flag_clear(QF_BYPASS, &k->q);
	spin_unlock_irq(k->q.queue_lock);
	kt_rq(k, &rq2, REQ_OP_READ, icq);
	KT_EXPECT_EQ(cfq_set_request(&k->q, &rq2, nullptr, GFP_NOIO), 0);
	sq = RQ_CFQQ(&rq2);
	KT_EXPECT(sq != oom && sq == cic->cfqq[1] && sq->cfqg == &k->root.cfqg);
	KT_EXPECT_EQ(oom->ref, 2);
	kt_rq(k, &rq3, REQ_OP_WRITE, icq);
	KT_EXPECT_EQ(cfq_set_request(&k->q, &rq3, nullptr, GFP_NOIO), 0);
	aq = RQ_CFQQ(&rq3);
	KT_EXPECT(aq == cic->cfqq[0]);

	/* As if the process had been in another cgroup until now. */
	cic->blkcg_serial_nr ^= 0x5a5a;
	kt_rq(k, &rq4, REQ_OP_READ, icq);
	KT_EXPECT_EQ(cfq_set_request(&k->q, &rq4, nullptr, GFP_NOIO), 0);
	KT_EXPECT(cic->cfqq[0] == nullptr);
	KT_EXPECT(RQ_CFQQ(&rq4) != sq && RQ_CFQQ(&rq4) == cic->cfqq[1]);
	KT_EXPECT_EQ(sq->ref, 1);	/* only rq2 holds the old one */

	spin_lock_irq(k->q.queue_lock);
	cfq_put_request(&rq1);
	cfq_put_request(&rq2);
	cfq_put_request(&rq3);
	cfq_put_request(&rq4);
	KT_EXPECT_EQ(oom->ref, 1);
	KT_EXPECT_EQ(oom->allocated[0], 0);
	ioc_clear_queue(&k->q);
	kt_cfq_put_async(&k->root.cfqg);
	KT_EXPECT_EQ(k->root.blkg.refcnt.read(), 1);
	spin_unlock_irq(k->q.queue_lock);
out:
	kt_cfq_free(k);
out_ioc:
	ioc->ioprio = saved;
	put_io_context(ioc);
}

namespace {

static ssize_t kt_cfq_attr(struct request_queue *q, const char *name, const char *val, char *page)
{
	struct elevator_queue *e = q->elevator;

	for (struct elv_fs_entry *a = e->type->elevator_attrs; a && a->attr.name; a++) {
		if (strcmp(a->attr.name, name))
			continue;
		if (val)
			return a->store(e, val, strlen(val));
		return a->show(e, page);
	}
	return -ENOENT;
}

} // namespace

/* CFQ chosen by name on a non-rotational request-based disk: its data is
 * set up with the fallback queue, per-queue idling is off once the queue
 * is registered while group idling stays, the tunable files answer, and
 * switching away tears it all down. */
KT_TASK_TEST(cfq_queue_setup_by_name)
{
	struct testblk_config cfg = {
		.capacity = 8192,
		.logical_block_size = 512,
		.minors = 1,
		.ro = false,
		.rw_page = false,
		.fail_sector = -1,
		.rq_mode = true,
		.delay_us = 0,
	};
	struct testblk *tb = testblk_create(&cfg);
	struct request_queue *q;
	struct cfq_data *cfqd;
	char page[32];

	if (IS_ERR(tb)) {
		KT_SKIP("no request-mode disk");
		return;
	}
	q = tb->queue;
	/* The queue may have started under cfq (the default): its data
	 * must be set up anew once the queue is non-rotational. */
	if (!KT_EXPECT_EQ(elevator_change(q, "noop"), 0))
		goto out;
	spin_lock_irq(q->queue_lock);
	queue_flag_set(QF_NONROT, q);
	spin_unlock_irq(q->queue_lock);

	if (!KT_EXPECT_EQ(elevator_change(q, "cfq"), 0))
		goto out;
	KT_EXPECT(q->elevator->type == &iosched_cfq);
	cfqd = (struct cfq_data *)q->elevator->elevator_data;
	KT_EXPECT(cfqd->queue == q);
	KT_EXPECT_EQ(cfqd->hw_tag, -1);
	KT_EXPECT_EQ(cfqd->oom_cfqq.ref, 1);
	KT_EXPECT_EQ(cfqd->oom_cfqq.pid, 1);
	KT_EXPECT(!cfq_cfqq_sync(&cfqd->oom_cfqq) && cfq_cfqq_prio_changed(&cfqd->oom_cfqq));
	KT_EXPECT(cfqd->root_group != nullptr && cfqd->oom_cfqq.cfqg == cfqd->root_group);
	KT_EXPECT(cfqd->root_group && cfqd->root_group->pd.blkg == q->root_blkg);
	KT_EXPECT(q->elevator->registered);
	KT_EXPECT_EQ(cfqd->cfq_slice_idle, 0ULL);

	memset(page, 0, sizeof(page));
	KT_EXPECT_EQ(kt_cfq_attr(q, "slice_idle", nullptr, page), 2);
	KT_EXPECT_STREQ(page, "0\n");
	KT_EXPECT_EQ(kt_cfq_attr(q, "group_idle", nullptr, page), 2);
	KT_EXPECT_STREQ(page, "8\n");
	KT_EXPECT_EQ(kt_cfq_attr(q, "quantum", "0", page), 1);
	KT_EXPECT_EQ(cfqd->cfq_quantum, 1U);

	KT_EXPECT_EQ(elevator_change(q, "noop"), 0);
	KT_EXPECT_STREQ(q->elevator->type->elevator_name, "noop");
out:
	testblk_destroy(tb);
}
