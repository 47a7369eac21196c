/* CFQ groups: the per-device group service tree ordered by virtual disk
 * time, the weight hierarchy that gives each busy group its share of the
 * device, the choice of the next group and the charge of a finished
 * slice, scaled by that share. */
#include <kovra/kernel.h>
#include <kovra/blk-cgroup.h>
#include <kovra/bug.h>
#include <kovra/ktime.h>
#include <kovra/rbtree.h>
#include "cfq-iosched.h"

KOVRA_BEGIN_DECLS

/* Shares times this many bits before the division by the share. */
#define CFQ_SERVE_SHIFT	24

struct cfq_group *cfqg_parent(struct cfq_group *cfqg)
{
	struct blkcg_gq *blkg = pd_to_blkg(&cfqg->pd);
	struct blkcg_gq *pblkg = blkg ? blkg->parent : nullptr;

	return pblkg ? pd_to_cfqg(blkg_to_pd(pblkg, &blkcg_policy_cfq)) : nullptr;
}

void cfqg_get(struct cfq_group *cfqg)
{
	struct blkcg_gq *blkg = pd_to_blkg(&cfqg->pd);

	if (blkg)
		blkg_get(blkg);
}

void cfqg_put(struct cfq_group *cfqg)
{
	struct blkcg_gq *blkg = pd_to_blkg(&cfqg->pd);

	if (blkg)
		blkg_put(blkg);
}

void cfq_init_cfqg_base(struct cfq_group *cfqg, u64 now)
{
	for (auto &row : cfqg->service_trees)
		for (auto &st : row)
			cfq_init_rb_root(&st, now);
	cfq_init_rb_root(&cfqg->service_tree_idle, now);
	RB_CLEAR_NODE(&cfqg->rb_node);
	cfqg->ttime.last_end_request = now;
}

void cfq_init_rb_root(struct cfq_rb_root *st, u64 now)
{
	*st = {};
	st->rb = RB_ROOT;
	st->ttime.last_end_request = now;
}

struct cfq_group *cfq_rb_first_group(struct cfq_rb_root *root)
{
	struct rb_node *n = cfq_rb_first(root);

	return n ? rb_entry(n, struct cfq_group, rb_node) : nullptr;
}

u64 cfqg_scale_charge(u64 charge, unsigned int vfraction)
{
	u64 c = charge << CFQ_SERVE_SHIFT;

	return c / vfraction;
}

static s64 cfqg_key(struct cfq_rb_root *st, struct cfq_group *cfqg)
{
	return (s64)(cfqg->vdisktime - st->min_vdisktime);
}

static void __cfq_group_service_tree_add(struct cfq_rb_root *st, struct cfq_group *cfqg)
{
	struct rb_node **node = &st->rb.rb_node;
	struct rb_node *parent = nullptr;
	s64 key = cfqg_key(st, cfqg);
	bool left = true;

	while (*node) {
		struct cfq_group *__cfqg;

		parent = *node;
		__cfqg = rb_entry(parent, struct cfq_group, rb_node);
		if (key < cfqg_key(st, __cfqg)) {
			node = &parent->rb_left;
		} else {
			node = &parent->rb_right;
			left = false;
		}
	}
	if (left)
		st->left = &cfqg->rb_node;
	rb_link_node(&cfqg->rb_node, parent, node);
	rb_insert_color(&cfqg->rb_node, &st->rb);
	st->count++;
}

void cfq_group_service_tree_add(struct cfq_rb_root *st, struct cfq_group *cfqg)
{
	unsigned int vfr = CFQ_WEIGHT_SCALE;
	struct cfq_group *pos = cfqg;
	struct cfq_group *parent;
	bool propagate;

	BUG_ON(!RB_EMPTY_NODE(&cfqg->rb_node));

	if (cfqg->new_leaf_weight) {
		cfqg->leaf_weight = cfqg->new_leaf_weight;
		cfqg->new_leaf_weight = 0;
	}
	__cfq_group_service_tree_add(st, cfqg);

	/* The group's own queues compete with its active children by
	 * leaf_weight; it competes with its siblings by weight. */
	propagate = !pos->nr_active++;
	pos->children_weight += pos->leaf_weight;
	vfr = vfr * pos->leaf_weight / pos->children_weight;

	while ((parent = cfqg_parent(pos))) {
		if (propagate) {
			if (pos->new_weight) {
				pos->weight = pos->new_weight;
				pos->new_weight = 0;
			}
			propagate = !parent->nr_active++;
			parent->children_weight += pos->weight;
		}
		vfr = vfr * pos->weight / parent->children_weight;
		pos = parent;
	}
	cfqg->vfraction = vfr > 1 ? vfr : 1;
}

void cfq_group_service_tree_del(struct cfq_rb_root *st, struct cfq_group *cfqg)
{
	struct cfq_group *pos = cfqg;
	bool propagate;

	propagate = !--pos->nr_active;
	pos->children_weight -= pos->leaf_weight;

	while (propagate) {
		struct cfq_group *parent = cfqg_parent(pos);

		/* Nothing below is active, so nothing may still weigh. */
		WARN_ONCE(pos->children_weight, "block/cfq-iosched: children_weight %u of an idle group\n",
			  pos->children_weight);
		pos->vfraction = 0;
		if (!parent)
			break;
		propagate = !--parent->nr_active;
		parent->children_weight -= pos->weight;
		pos = parent;
	}

	if (!RB_EMPTY_NODE(&cfqg->rb_node))
		cfq_rb_erase(&cfqg->rb_node, st);
}

void cfq_group_notify_queue_add(struct cfq_data *cfqd, struct cfq_group *cfqg)
{
	struct cfq_rb_root *st = &cfqd->grp_service_tree;
	struct cfq_group *__cfqg;
	struct rb_node *n;

	cfqg->nr_cfqq++;
	if (!RB_EMPTY_NODE(&cfqg->rb_node))
		return;

	/* A newcomer goes behind everyone waiting, so that a group that
	 * keeps going idle cannot jump the queue. */
	n = rb_last(&st->rb);
	if (n) {
		__cfqg = rb_entry(n, struct cfq_group, rb_node);
		cfqg->vdisktime = __cfqg->vdisktime + CFQ_IDLE_DELAY;
	} else {
		cfqg->vdisktime = st->min_vdisktime;
	}
	cfq_group_service_tree_add(st, cfqg);
}

void cfq_group_notify_queue_del(struct cfq_data *cfqd, struct cfq_group *cfqg)
{
	struct cfq_rb_root *st = &cfqd->grp_service_tree;

	BUG_ON(cfqg->nr_cfqq < 1);
	cfqg->nr_cfqq--;
	if (cfqg->nr_cfqq)
		return;
	cfq_log_cfqg(cfqd, cfqg, "del_from_rr group");
	cfq_group_service_tree_del(st, cfqg);
	cfqg->saved_wl_slice = 0;
}

struct cfq_group *cfq_get_next_cfqg(struct cfq_data *cfqd)
{
	struct cfq_rb_root *st = &cfqd->grp_service_tree;
	struct cfq_group *cfqg = cfq_rb_first_group(st);

	if (!cfqg)
		return nullptr;
	if ((s64)(cfqg->vdisktime - st->min_vdisktime) > 0)
		st->min_vdisktime = cfqg->vdisktime;
	return cfqg;
}

void cfq_choose_cfqg(struct cfq_data *cfqd)
{
	struct cfq_group *cfqg = cfq_get_next_cfqg(cfqd);
	u64 now = ktime_get_ns();

	cfqd->serving_group = cfqg;
	if (cfqg && cfqg->saved_wl_slice) {
		cfqd->workload_expires = now + cfqg->saved_wl_slice;
		cfqd->serving_wl_type = cfqg->saved_wl_type;
		cfqd->serving_wl_class = cfqg->saved_wl_class;
	} else {
		cfqd->workload_expires = now - 1;
	}
	if (cfqg)
		choose_wl_class_and_type(cfqd, cfqg);
}

u64 cfq_cfqq_slice_usage(struct cfq_queue *cfqq, u64 now, u64 *unaccounted_time)
{
	u64 slice_used;

	/* No request completed yet: the slice never started; charge what
	 * the queue held the device for, at least a tick. */
	if (!cfqq->slice_start || cfqq->slice_start == now) {
		slice_used = now - cfqq->dispatch_start;
		if (slice_used < CFQ_TICK_NS)
			slice_used = CFQ_TICK_NS;
	} else {
		slice_used = now - cfqq->slice_start;
		if (slice_used > cfqq->allocated_slice)
			slice_used = cfqq->allocated_slice;
	}
	if (unaccounted_time)
		*unaccounted_time = 0;
	return slice_used;
}

void cfq_group_served(struct cfq_data *cfqd, struct cfq_group *cfqg, struct cfq_queue *cfqq)
{
	struct cfq_rb_root *st = &cfqd->grp_service_tree;
	u64 used_sl, charge, now;
	int nr_sync;
	unsigned int vfr;

	nr_sync = cfqg->nr_cfqq - (int)cfqg->service_trees[BE_WORKLOAD][ASYNC_WORKLOAD].count -
		  (int)cfqg->service_trees[RT_WORKLOAD][ASYNC_WORKLOAD].count -
		  (int)cfqg->service_tree_idle.count;
	BUG_ON(nr_sync < 0);

	now = ktime_get_ns();
	used_sl = charge = cfq_cfqq_slice_usage(cfqq, now, nullptr);
	if (iops_mode(cfqd))
		charge = cfqq->slice_dispatch;
	else if (!cfq_cfqq_sync(cfqq) && !nr_sync)
		charge = cfqq->allocated_slice;

	/* The share may change on re-insertion; charge at the one served. */
	vfr = cfqg->vfraction;
	cfq_group_service_tree_del(st, cfqg);
	cfqg->vdisktime += cfqg_scale_charge(charge, vfr);
	cfq_group_service_tree_add(st, cfqg);

	if ((s64)(cfqd->workload_expires - now) > 0) {
		cfqg->saved_wl_slice = cfqd->workload_expires - now;
		cfqg->saved_wl_type = cfqd->serving_wl_type;
		cfqg->saved_wl_class = cfqd->serving_wl_class;
	} else {
		cfqg->saved_wl_slice = 0;
	}

	cfq_log_cfqg(cfqd, cfqg, "served: vt=%llu min_vt=%llu", (unsigned long long)cfqg->vdisktime,
		     (unsigned long long)st->min_vdisktime);
	cfq_log_cfqq(cfqq->cfqd, cfqq, "sl_used=%llu disp=%llu charge=%llu iops=%u sect=%lu",
		     (unsigned long long)used_sl, (unsigned long long)cfqq->slice_dispatch,
		     (unsigned long long)charge, iops_mode(cfqd) ? 1U : 0U, cfqq->nr_sectors);
	if (pd_to_blkg(&cfqg->pd))
		blkg_stat_add(&cfqg->stats.time, used_sl);
}

KOVRA_END_DECLS
