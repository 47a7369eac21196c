/* A CFQ instance on a request queue made by hand, with a root block
 * group and any number of child groups, for the self-tests of CFQ's
 * records: nothing reaches a driver, and every record is the scheduler's
 * own, built the way queue set-up and the control-group policy build
 * them. */
#ifndef KOVRA_TESTS_KERNEL_CFQ_FIXTURE_H
#define KOVRA_TESTS_KERNEL_CFQ_FIXTURE_H

#include <kovra/kernel.h>
#include <kovra/blk-cgroup.h>
#include <kovra/blkdev.h>
#include <kovra/elevator.h>
#include <kovra/ktime.h>
#include <kovra/nodemask.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include "../../block/cfq-iosched.h"

namespace {

/* A block group with CFQ's data, as the policy would attach it. */
struct kt_cfq_grp {
	struct blkcg_gq blkg;
	struct cfq_group cfqg;
};

struct kt_cfq {
	struct request_queue q;
	struct elevator_queue eq;
	struct cfq_data cfqd;
	struct kt_cfq_grp root;
};

/* Queue ids far above those of real queues, one per fixture. */
static int kt_cfq_next_id = 0x3fff0000;

static void kt_cfq_grp_init(struct kt_cfq *k, struct kt_cfq_grp *g, struct kt_cfq_grp *parent,
			    unsigned int weight)
{
	int plid = blkcg_policy_cfq.plid;

	*g = {};
	g->blkg.q = &k->q;
	g->blkg.blkcg = parent ? nullptr : &blkcg_root;
	g->blkg.parent = parent ? &parent->blkg : nullptr;
	g->blkg.refcnt.set(1);
	g->blkg.pd[plid] = &g->cfqg.pd;
	g->cfqg.pd.blkg = &g->blkg;
	g->cfqg.pd.plid = plid;
	cfq_init_cfqg_base(&g->cfqg, ktime_get_ns());
	g->cfqg.weight = g->cfqg.leaf_weight = weight;
	/* Counters as the policy's allocator makes them. */
	(void)blkg_stat_init(&g->cfqg.stats.time, GFP_KERNEL);
	(void)blkg_rwstat_init(&g->cfqg.stats.merged, GFP_KERNEL);
	(void)blkg_rwstat_init(&g->cfqg.stats.service_time, GFP_KERNEL);
	(void)blkg_rwstat_init(&g->cfqg.stats.wait_time, GFP_KERNEL);
	(void)blkg_rwstat_init(&g->cfqg.stats.queued, GFP_KERNEL);
}

static void kt_cfq_grp_exit(struct kt_cfq_grp *g)
{
	blkg_stat_exit(&g->cfqg.stats.time);
	blkg_rwstat_exit(&g->cfqg.stats.merged);
	blkg_rwstat_exit(&g->cfqg.stats.service_time);
	blkg_rwstat_exit(&g->cfqg.stats.wait_time);
	blkg_rwstat_exit(&g->cfqg.stats.queued);
}

static struct kt_cfq *kt_cfq_make(void)
{
	struct kt_cfq *k = (struct kt_cfq *)kzalloc(sizeof(*k), GFP_KERNEL);
	u64 now = ktime_get_ns();

	if (!k)
		return nullptr;
	spin_lock_init(&k->q.__queue_lock);
	k->q.queue_lock = &k->q.__queue_lock;
	INIT_LIST_HEAD(&k->q.icq_list);
	k->q.node = NUMA_NO_NODE;
	k->q.id = kt_cfq_next_id++;
	k->eq.type = &iosched_cfq;
	k->eq.elevator_data = &k->cfqd;
	k->q.elevator = &k->eq;

	k->cfqd.queue = &k->q;
	cfq_init_rb_root(&k->cfqd.grp_service_tree, now);
	for (auto &root : k->cfqd.prio_trees)
		root = RB_ROOT;
	cfq_init_tunables(&k->cfqd, now);

	kt_cfq_grp_init(k, &k->root, nullptr, 200);
	k->q.root_blkg = &k->root.blkg;
	k->cfqd.root_group = &k->root.cfqg;

	cfq_init_cfqq(&k->cfqd, &k->cfqd.oom_cfqq, 1, false);
	k->cfqd.oom_cfqq.ref++;
	cfq_link_cfqq_cfqg(&k->cfqd.oom_cfqq, &k->root.cfqg);
	cfqg_put(&k->root.cfqg);
	return k;
}

/* Drops the asynchronous queues a group's slots keep. */
static void kt_cfq_put_async(struct cfq_group *cfqg)
{
	for (auto &row : cfqg->async_cfqq)
		for (auto &cfqq : row)
			if (cfqq) {
				cfq_put_queue(cfqq);
				cfqq = nullptr;
			}
	if (cfqg->async_idle_cfqq) {
		cfq_put_queue(cfqg->async_idle_cfqq);
		cfqg->async_idle_cfqq = nullptr;
	}
}

static void kt_cfq_free(struct kt_cfq *k)
{
	spin_lock_irq(k->q.queue_lock);
	ioc_clear_queue(&k->q);
	kt_cfq_put_async(&k->root.cfqg);
	spin_unlock_irq(k->q.queue_lock);
	kt_cfq_grp_exit(&k->root);
	kfree(k);
}

} // namespace

#endif
