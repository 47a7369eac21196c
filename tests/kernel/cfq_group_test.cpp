/* Self-tests of CFQ's groups: shares down the weight hierarchy, where a
 * group enters the group tree, the floor of the tree, and the charge of
 * a slice in its time, request-count and asynchronous forms. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include "cfq_fixture.h"

namespace {

struct kt_cfq_tree {
	struct kt_cfq *k;
	struct kt_cfq_grp a, b;
};

static bool kt_cfq_tree_make(struct kt_cfq_tree *t, unsigned int wa, unsigned int wb)
{
	t->k = kt_cfq_make();
	if (!t->k)
		return false;
	kt_cfq_grp_init(t->k, &t->a, &t->k->root, wa);
	kt_cfq_grp_init(t->k, &t->b, &t->k->root, wb);
	return true;
}

static void kt_cfq_tree_free(struct kt_cfq_tree *t)
{
	kt_cfq_grp_exit(&t->a);
	kt_cfq_grp_exit(&t->b);
	kt_cfq_free(t->k);
}

/* An asynchronous queue of a group, not in any tree. */
static void kt_cfq_async_queue(struct kt_cfq *k, struct cfq_queue *cfqq, struct cfq_group *cfqg)
{
	*cfqq = {};
	cfq_init_cfqq(&k->cfqd, cfqq, 1000, false);
	cfqq->cfqg = cfqg;
}

} // namespace

KSELFTEST(cfq_group_shares)
{
	struct kt_cfq_tree t;
	struct cfq_data *cfqd;

	if (!KT_EXPECT(kt_cfq_tree_make(&t, 100, 200)))
		return;
	cfqd = &t.k->cfqd;

	/* Alone with only its own queues: the whole device. */
	cfq_group_notify_queue_add(cfqd, &t.k->root.cfqg);
	KT_EXPECT_EQ(t.k->root.cfqg.vfraction, 4096U);
	KT_EXPECT_EQ(t.k->root.cfqg.vdisktime, 0ULL);
	KT_EXPECT_EQ(cfq_group_slice(cfqd, &t.k->root.cfqg), 300000000ULL);
	cfq_group_notify_queue_del(cfqd, &t.k->root.cfqg);
	KT_EXPECT_EQ(t.k->root.cfqg.vfraction, 0U);
	KT_EXPECT_EQ(cfqd->grp_service_tree.count, 0U);

	/* Two siblings under an otherwise idle root share by weight; the
	 * second goes 200 ms behind the first. */
	cfq_group_notify_queue_add(cfqd, &t.a.cfqg);
	KT_EXPECT_EQ(t.a.cfqg.vfraction, 4096U);
	cfq_group_notify_queue_add(cfqd, &t.b.cfqg);
	KT_EXPECT_EQ(t.b.cfqg.vfraction, 2730U);
	KT_EXPECT_EQ(t.b.cfqg.vdisktime, t.a.cfqg.vdisktime + 200000000ULL);
	KT_EXPECT_EQ(t.k->root.cfqg.children_weight, 300U);
	KT_EXPECT_EQ(t.k->root.cfqg.nr_active, 2);
	/* A's share is recomputed when it next enters the tree. */
	cfq_group_service_tree_del(&cfqd->grp_service_tree, &t.a.cfqg);
	cfq_group_service_tree_add(&cfqd->grp_service_tree, &t.a.cfqg);
	KT_EXPECT_EQ(t.a.cfqg.vfraction, 1365U);

	/* A 10 ms charge in each share. */
	KT_EXPECT_EQ(cfqg_scale_charge(10000000, t.a.cfqg.vfraction), 122910007326ULL);
	KT_EXPECT_EQ(cfqg_scale_charge(10000000, t.b.cfqg.vfraction), 61455003663ULL);

	/* The leftmost group is next; the floor follows it up, never down. */
	KT_EXPECT(cfq_get_next_cfqg(cfqd) == &t.a.cfqg);
	KT_EXPECT_EQ(cfqd->grp_service_tree.min_vdisktime, t.a.cfqg.vdisktime);

	/* A weight written while active waits for the next insertion. */
	t.b.cfqg.new_weight = 100;
	KT_EXPECT_EQ(t.b.cfqg.vfraction, 2730U);

	/* Both leave: everything up to the root is idle again. */
	cfq_group_notify_queue_del(cfqd, &t.a.cfqg);
	cfq_group_notify_queue_del(cfqd, &t.b.cfqg);
	KT_EXPECT_EQ(t.k->root.cfqg.nr_active, 0);
	KT_EXPECT_EQ(t.k->root.cfqg.children_weight, 0U);
	KT_EXPECT_EQ(cfqd->grp_service_tree.count, 0U);

	/* Re-activated into the empty tree: at the floor, new weight in. */
	cfq_group_notify_queue_add(cfqd, &t.b.cfqg);
	KT_EXPECT_EQ(t.b.cfqg.vdisktime, cfqd->grp_service_tree.min_vdisktime);
	KT_EXPECT_EQ(t.b.cfqg.weight, 100U);
	KT_EXPECT_EQ(t.b.cfqg.new_weight, 0U);
	cfq_group_notify_queue_del(cfqd, &t.b.cfqg);

	kt_cfq_tree_free(&t);
}

KSELFTEST(cfq_group_charge)
{
	struct kt_cfq_tree t;
	struct cfq_queue cfqq;
	struct cfq_data *cfqd;
	struct cfq_group *a;
	u64 vt;

	if (!KT_EXPECT(kt_cfq_tree_make(&t, 100, 200)))
		return;
	cfqd = &t.k->cfqd;
	a = &t.a.cfqg;

	/* Two groups active, A at share 1365 once re-inserted. */
	cfq_group_notify_queue_add(cfqd, a);
	cfq_group_notify_queue_add(cfqd, &t.b.cfqg);
	cfq_group_service_tree_del(&cfqd->grp_service_tree, a);
	cfq_group_service_tree_add(&cfqd->grp_service_tree, a);
	kt_cfq_async_queue(t.k, &cfqq, a);

	/* Idling off and queuing not yet known: charged by requests. */
	cfqd->cfq_slice_idle = 0;
	KT_EXPECT_EQ(cfqd->hw_tag, -1);
	cfqq.slice_dispatch = 3;
	cfqq.dispatch_start = ktime_get_ns();
	vt = a->vdisktime;
	cfq_group_served(cfqd, a, &cfqq);
	KT_EXPECT_EQ(a->vdisktime - vt, (3ULL << 24) / 1365);

	/* By time, an asynchronous queue of a group with no synchronous
	 * queue pays its whole slice, used or not. */
	cfqd->cfq_slice_idle = CFQ_DEF_SLICE_IDLE;
	cfqq.allocated_slice = 40000000;
	cfqq.dispatch_start = ktime_get_ns();
	vt = a->vdisktime;
	/* The group's only busy queue is this one, counted in its
	 * asynchronous tree. */
	a->service_trees[BE_WORKLOAD][ASYNC_WORKLOAD].count = 1;
	cfq_group_served(cfqd, a, &cfqq);
	a->service_trees[BE_WORKLOAD][ASYNC_WORKLOAD].count = 0;
	KT_EXPECT_EQ(a->vdisktime - vt, (40000000ULL << 24) / 1365);
	KT_EXPECT_EQ(a->vfraction, 1365U);

	/* A slice with no completion yet is worth at least a tick. */
	{
		u64 now = ktime_get_ns();

		cfqq.slice_start = 0;
		cfqq.dispatch_start = now;
		KT_EXPECT(cfq_cfqq_slice_usage(&cfqq, now, nullptr) == CFQ_TICK_NS);
		cfqq.slice_start = now - 30000000;
		cfqq.allocated_slice = 20000000;
		KT_EXPECT(cfq_cfqq_slice_usage(&cfqq, now, nullptr) == 20000000);
	}

	cfq_group_notify_queue_del(cfqd, a);
	cfq_group_notify_queue_del(cfqd, &t.b.cfqg);
	KT_EXPECT_EQ(t.a.blkg.refcnt.read(), 1);
	kt_cfq_tree_free(&t);
}
