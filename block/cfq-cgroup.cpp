/* CFQ as a block control-group policy: per-cgroup weight defaults, the
 * per-device groups' weights and statistics, and their interface files. */
#include <kovra/kernel.h>
#include <kovra/blk-cgroup.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/cgroup.h>
#include <kovra/cgroup-defs.h>
#include <kovra/errno.h>
#include <kovra/jump_label.h>
#include <kovra/kernfs.h>
#include <kovra/ktime.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/kstrtox.h>
#include <kovra/ioprio.h>
#include "cfq-iosched.h"

KOVRA_BEGIN_DECLS

/* Weight limits of the unified hierarchy, and of the legacy one. */
#define CGROUP_WEIGHT_MIN		1
#define CGROUP_WEIGHT_DFL		100
#define CGROUP_WEIGHT_MAX		10000
#define CFQ_WEIGHT_LEGACY_MIN		10
#define CFQ_WEIGHT_LEGACY_DFL		500
#define CFQ_WEIGHT_LEGACY_MAX		1000

static bool cfq_io_on_dfl(void)
{
	return static_key_enabled(&io_cgrp_subsys_on_dfl_key);
}

static struct cfq_group_data *cpd_to_cfqgd(struct blkcg_policy_data *cpd)
{
	return cpd ? container_of(cpd, struct cfq_group_data, cpd) : nullptr;
}

static struct cfq_group_data *blkcg_to_cfqgd(struct blkcg *blkcg)
{
	return cpd_to_cfqgd(blkcg_to_cpd(blkcg, &blkcg_policy_cfq));
}

static struct cfq_group *pd_to_cfqg_any(struct blkg_policy_data *pd)
{
	return pd ? container_of(pd, struct cfq_group, pd) : nullptr;
}

static struct cfq_group *blkg_to_cfqg_any(struct blkcg_gq *blkg)
{
	return pd_to_cfqg_any(blkg_to_pd(blkg, &blkcg_policy_cfq));
}

/* Statistics records: counters start at zero on every CPU. */
static int cfqg_stats_init(struct cfqg_stats *stats, gfp_t gfp)
{
	if (blkg_rwstat_init(&stats->merged, gfp))
		goto err_merged;
	if (blkg_rwstat_init(&stats->service_time, gfp))
		goto err_service;
	if (blkg_rwstat_init(&stats->wait_time, gfp))
		goto err_wait;
	if (blkg_rwstat_init(&stats->queued, gfp))
		goto err_queued;
	if (blkg_stat_init(&stats->time, gfp))
		goto err_time;
	return 0;

err_time:
	blkg_rwstat_exit(&stats->queued);
err_queued:
	blkg_rwstat_exit(&stats->wait_time);
err_wait:
	blkg_rwstat_exit(&stats->service_time);
err_service:
	blkg_rwstat_exit(&stats->merged);
err_merged:
	return -ENOMEM;
}

static void cfqg_stats_exit(struct cfqg_stats *stats)
{
	blkg_rwstat_exit(&stats->merged);
	blkg_rwstat_exit(&stats->service_time);
	blkg_rwstat_exit(&stats->wait_time);
	blkg_rwstat_exit(&stats->queued);
	blkg_stat_exit(&stats->time);
}

/* Everything but the requests now queued, which stay true. */
static void cfqg_stats_reset(struct cfqg_stats *stats)
{
	blkg_rwstat_reset(&stats->merged);
	blkg_rwstat_reset(&stats->service_time);
	blkg_rwstat_reset(&stats->wait_time);
	blkg_stat_reset(&stats->time);
}

/* A dying group's history moves into its parent's carried-over counts,
 * so that the parent's recursive sums keep it. */
static void cfqg_stats_add_aux(struct cfqg_stats *to, struct cfqg_stats *from)
{
	blkg_rwstat_add_aux(&to->merged, &from->merged);
	blkg_rwstat_add_aux(&to->service_time, &from->service_time);
	blkg_rwstat_add_aux(&to->wait_time, &from->wait_time);
	blkg_stat_add_aux(&to->time, &from->time);
}

static void cfqg_stats_xfer_dead(struct cfq_group *cfqg)
{
	struct blkcg_gq *blkg = cfqg->pd.blkg;
	struct cfq_group *parent;

	if (!blkg || !blkg->parent)
		return;
	parent = blkg_to_cfqg_any(blkg->parent);
	if (!parent)
		return;
	cfqg_stats_add_aux(&parent->stats, &cfqg->stats);
	cfqg_stats_reset(&cfqg->stats);
}

static struct blkcg_policy_data *cfq_cpd_alloc(gfp_t gfp)
{
	struct cfq_group_data *cgd = (struct cfq_group_data *)kzalloc(sizeof(*cgd), gfp);

	return cgd ? &cgd->cpd : nullptr;
}

static void cfq_cpd_init(struct blkcg_policy_data *cpd)
{
	struct cfq_group_data *cgd = cpd_to_cfqgd(cpd);
	unsigned int weight = cfq_io_on_dfl() ? CGROUP_WEIGHT_DFL : CFQ_WEIGHT_LEGACY_DFL;

	/* The root cgroup weighs double.  This runs while the cgroup is being
	 * made, before its parent is linked, so the root is known by address. */
	if (cpd_to_blkcg(cpd) == &blkcg_root)
		weight *= 2;

	cgd->weight = weight;
	cgd->leaf_weight = weight;
}

static void cfq_cpd_free(struct blkcg_policy_data *cpd)
{
	kfree(cpd_to_cfqgd(cpd));
}

static int __cfq_set_weight(struct cgroup_subsys_state *css, u64 val, bool on_dfl,
			    bool reset_dev, bool is_leaf_weight)
{
	unsigned int min = on_dfl ? CGROUP_WEIGHT_MIN : CFQ_WEIGHT_LEGACY_MIN;
	unsigned int max = on_dfl ? CGROUP_WEIGHT_MAX : CFQ_WEIGHT_LEGACY_MAX;
	struct blkcg *blkcg = css_to_blkcg(css);
	struct blkcg_gq *blkg;
	struct cfq_group_data *cfqgd;
	int ret = 0;

	if (val < min || val > max)
		return -ERANGE;

	spin_lock_irq(&blkcg->lock);
	cfqgd = blkcg_to_cfqgd(blkcg);
	if (!cfqgd) {
		ret = -EINVAL;
		goto out;
	}

	if (!is_leaf_weight)
		cfqgd->weight = (unsigned int)val;
	else
		cfqgd->leaf_weight = (unsigned int)val;

	/* Groups without a device override follow the cgroup; the
	 * scheduler takes the pending value at their next activation. */
	hlist_for_each_entry(blkg, &blkcg->blkg_list, blkcg_node) {
		struct cfq_group *cfqg = blkg_to_cfqg_any(blkg);

		if (!cfqg)
			continue;

		if (!is_leaf_weight) {
			if (reset_dev)
				cfqg->dev_weight = 0;
			if (!cfqg->dev_weight)
				cfqg->new_weight = cfqgd->weight;
		} else {
			if (reset_dev)
				cfqg->dev_leaf_weight = 0;
			if (!cfqg->dev_leaf_weight)
				cfqg->new_leaf_weight = cfqgd->leaf_weight;
		}
	}

out:
	spin_unlock_irq(&blkcg->lock);
	return ret;
}

static void cfq_cpd_bind(struct blkcg_policy_data *cpd)
{
	struct blkcg *blkcg = cpd_to_blkcg(cpd);
	bool on_dfl = cfq_io_on_dfl();
	unsigned int weight = on_dfl ? CGROUP_WEIGHT_DFL : CFQ_WEIGHT_LEGACY_DFL;

	if (blkcg == &blkcg_root)
		weight *= 2;

	cfq_warn_on_once(__cfq_set_weight(&blkcg->css, weight, on_dfl, true, false));
	cfq_warn_on_once(__cfq_set_weight(&blkcg->css, weight, on_dfl, true, true));
}

static struct blkg_policy_data *cfq_pd_alloc(gfp_t gfp, int node)
{
	struct cfq_group *cfqg = (struct cfq_group *)kzalloc_node(sizeof(*cfqg), gfp, node);

	if (!cfqg)
		return nullptr;

	cfq_init_cfqg_base(cfqg, ktime_get_ns());
	if (cfqg_stats_init(&cfqg->stats, gfp)) {
		kfree(cfqg);
		return nullptr;
	}

	return &cfqg->pd;
}

static void cfq_pd_init(struct blkg_policy_data *pd)
{
	struct cfq_group *cfqg = pd_to_cfqg_any(pd);
	struct cfq_group_data *cgd = blkcg_to_cfqgd(pd->blkg->blkcg);

	cfqg->weight = cgd->weight;
	cfqg->leaf_weight = cgd->leaf_weight;
}

static void cfq_pd_offline(struct blkg_policy_data *pd)
{
	struct cfq_group *cfqg = pd_to_cfqg_any(pd);
	int i;

	for (i = 0; i < IOPRIO_BE_NR; i++) {
		if (cfqg->async_cfqq[0][i]) {
			cfq_put_queue(cfqg->async_cfqq[0][i]);
			cfqg->async_cfqq[0][i] = nullptr;
		}
		if (cfqg->async_cfqq[1][i]) {
			cfq_put_queue(cfqg->async_cfqq[1][i]);
			cfqg->async_cfqq[1][i] = nullptr;
		}
	}

	if (cfqg->async_idle_cfqq) {
		cfq_put_queue(cfqg->async_idle_cfqq);
		cfqg->async_idle_cfqq = nullptr;
	}

	cfqg_stats_xfer_dead(cfqg);
}

static void cfq_pd_free(struct blkg_policy_data *pd)
{
	struct cfq_group *cfqg = pd_to_cfqg_any(pd);

	cfqg_stats_exit(&cfqg->stats);
	kfree(cfqg);
}

static void cfq_pd_reset_stats(struct blkg_policy_data *pd)
{
	cfqg_stats_reset(&pd_to_cfqg_any(pd)->stats);
}

/* Interface files. */

static u64 cfqg_prfill_weight_device(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	struct cfq_group *cfqg = pd_to_cfqg_any(pd);

	(void)off;
	if (!cfqg->dev_weight)
		return 0;
	return __blkg_prfill_u64(sf, pd, cfqg->dev_weight);
}

static u64 cfqg_prfill_leaf_weight_device(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	struct cfq_group *cfqg = pd_to_cfqg_any(pd);

	(void)off;
	if (!cfqg->dev_leaf_weight)
		return 0;
	return __blkg_prfill_u64(sf, pd, cfqg->dev_leaf_weight);
}

static int cfqg_print_weight_device(struct seq_file *sf, void *v)
{
	(void)v;
	blkcg_print_blkgs(sf, css_to_blkcg(seq_css(sf)), cfqg_prfill_weight_device, &blkcg_policy_cfq,
			  0, false);
	return 0;
}

static int cfqg_print_leaf_weight_device(struct seq_file *sf, void *v)
{
	(void)v;
	blkcg_print_blkgs(sf, css_to_blkcg(seq_css(sf)), cfqg_prfill_leaf_weight_device,
			  &blkcg_policy_cfq, 0, false);
	return 0;
}

static int cfq_print_weight(struct seq_file *sf, void *v)
{
	struct cfq_group_data *cgd = blkcg_to_cfqgd(css_to_blkcg(seq_css(sf)));

	(void)v;
	seq_printf(sf, "%u\n", cgd ? cgd->weight : 0);
	return 0;
}

static int cfq_print_leaf_weight(struct seq_file *sf, void *v)
{
	struct cfq_group_data *cgd = blkcg_to_cfqgd(css_to_blkcg(seq_css(sf)));

	(void)v;
	seq_printf(sf, "%u\n", cgd ? cgd->leaf_weight : 0);
	return 0;
}

static ssize_t __cfqg_set_weight_device(struct kernfs_open_file *of, char *buf, size_t nbytes,
					loff_t off, bool on_dfl, bool is_leaf_weight)
{
	unsigned int min = on_dfl ? CGROUP_WEIGHT_MIN : CFQ_WEIGHT_LEGACY_MIN;
	unsigned int max = on_dfl ? CGROUP_WEIGHT_MAX : CFQ_WEIGHT_LEGACY_MAX;
	struct blkcg *blkcg = css_to_blkcg(of_css(of));
	struct blkg_conf_ctx ctx;
	struct cfq_group *cfqg;
	struct cfq_group_data *cfqgd;
	int ret;
	unsigned long long v;

	(void)off;
	ret = blkg_conf_prep(blkcg, &blkcg_policy_cfq, buf, &ctx);
	if (ret)
		return ret;

	if (sscanf(ctx.body, "%llu", &v) == 1) {
		/* On the unified hierarchy an override is removed by name. */
		ret = -ERANGE;
		if (!v && on_dfl)
			goto out_finish;
	} else if (!strcmp(strim(ctx.body), "default")) {
		v = 0;
	} else {
		ret = -EINVAL;
		goto out_finish;
	}

	cfqg = blkg_to_cfqg_any(ctx.blkg);
	cfqgd = blkcg_to_cfqgd(blkcg);

	ret = -ERANGE;
	if (cfqg && cfqgd && (!v || (v >= min && v <= max))) {
		if (!is_leaf_weight) {
			cfqg->dev_weight = (unsigned int)v;
			cfqg->new_weight = v ? (unsigned int)v : cfqgd->weight;
		} else {
			cfqg->dev_leaf_weight = (unsigned int)v;
			cfqg->new_leaf_weight = v ? (unsigned int)v : cfqgd->leaf_weight;
		}
		ret = 0;
	}
out_finish:
	blkg_conf_finish(&ctx);
	return ret ? ret : (ssize_t)nbytes;
}

static ssize_t cfqg_set_weight_device(struct kernfs_open_file *of, char *buf, size_t nbytes,
				      loff_t off)
{
	return __cfqg_set_weight_device(of, buf, nbytes, off, false, false);
}

static ssize_t cfqg_set_leaf_weight_device(struct kernfs_open_file *of, char *buf, size_t nbytes,
					   loff_t off)
{
	return __cfqg_set_weight_device(of, buf, nbytes, off, false, true);
}

static int cfq_set_weight(struct cgroup_subsys_state *css, struct cftype *cft, u64 val)
{
	(void)cft;
	return __cfq_set_weight(css, val, false, false, false);
}

static int cfq_set_leaf_weight(struct cgroup_subsys_state *css, struct cftype *cft, u64 val)
{
	(void)cft;
	return __cfq_set_weight(css, val, false, false, true);
}

static int cfqg_print_stat(struct seq_file *sf, void *v)
{
	(void)v;
	blkcg_print_blkgs(sf, css_to_blkcg(seq_css(sf)), blkg_prfill_stat, &blkcg_policy_cfq,
			  (int)seq_cft(sf)->private_, false);
	return 0;
}

static int cfqg_print_rwstat(struct seq_file *sf, void *v)
{
	(void)v;
	blkcg_print_blkgs(sf, css_to_blkcg(seq_css(sf)), blkg_prfill_rwstat, &blkcg_policy_cfq,
			  (int)seq_cft(sf)->private_, true);
	return 0;
}

static u64 cfqg_prfill_stat_recursive(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	u64 sum = blkg_stat_recursive_sum(pd_to_blkg(pd), &blkcg_policy_cfq, off);

	return __blkg_prfill_u64(sf, pd, sum);
}

static u64 cfqg_prfill_rwstat_recursive(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	struct blkg_rwstat sum = blkg_rwstat_recursive_sum(pd_to_blkg(pd), &blkcg_policy_cfq, off);

	return __blkg_prfill_rwstat(sf, pd, &sum);
}

static int cfqg_print_stat_recursive(struct seq_file *sf, void *v)
{
	(void)v;
	blkcg_print_blkgs(sf, css_to_blkcg(seq_css(sf)), cfqg_prfill_stat_recursive,
			  &blkcg_policy_cfq, (int)seq_cft(sf)->private_, false);
	return 0;
}

static int cfqg_print_rwstat_recursive(struct seq_file *sf, void *v)
{
	(void)v;
	blkcg_print_blkgs(sf, css_to_blkcg(seq_css(sf)), cfqg_prfill_rwstat_recursive,
			  &blkcg_policy_cfq, (int)seq_cft(sf)->private_, true);
	return 0;
}

/* Sectors moved: the block group's byte counts in 512-byte units. */
static u64 cfqg_sectors_of(struct blkg_rwstat *rwstat)
{
	return (blkg_rwstat_total(rwstat)) >> 9;
}

static u64 cfqg_prfill_sectors(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	(void)off;
	return __blkg_prfill_u64(sf, pd, cfqg_sectors_of(&pd->blkg->stat_bytes));
}

static u64 cfqg_prfill_sectors_recursive(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	struct blkg_rwstat tmp =
		blkg_rwstat_recursive_sum(pd->blkg, nullptr, offsetof(struct blkcg_gq, stat_bytes));
	u64 sum = 0;

	(void)off;
	sum = (u64)tmp.aux_cnt[BLKG_RWSTAT_READ].read() + (u64)tmp.aux_cnt[BLKG_RWSTAT_WRITE].read();
	return __blkg_prfill_u64(sf, pd, sum >> 9);
}

static int cfqg_print_stat_sectors(struct seq_file *sf, void *v)
{
	(void)v;
	blkcg_print_blkgs(sf, css_to_blkcg(seq_css(sf)), cfqg_prfill_sectors, &blkcg_policy_cfq, 0,
			  false);
	return 0;
}

static int cfqg_print_stat_sectors_recursive(struct seq_file *sf, void *v)
{
	(void)v;
	blkcg_print_blkgs(sf, css_to_blkcg(seq_css(sf)), cfqg_prfill_sectors_recursive,
			  &blkcg_policy_cfq, 0, false);
	return 0;
}

#define CFQG_STAT_OFF(f) (offsetof(struct cfq_group, stats) + offsetof(struct cfqg_stats, f))

static struct cftype cfq_blkcg_legacy_files[] = {
	/* On the root cgroup the weights are those of its own queues. */
	{
		.name = "weight_device",
		.flags = CFTYPE_ONLY_ON_ROOT,
		.seq_show = cfqg_print_leaf_weight_device,
		.write = cfqg_set_leaf_weight_device,
	},
	{
		.name = "weight",
		.flags = CFTYPE_ONLY_ON_ROOT,
		.seq_show = cfq_print_leaf_weight,
		.write_u64 = cfq_set_leaf_weight,
	},
	{
		.name = "weight_device",
		.flags = CFTYPE_NOT_ON_ROOT,
		.seq_show = cfqg_print_weight_device,
		.write = cfqg_set_weight_device,
	},
	{
		.name = "weight",
		.flags = CFTYPE_NOT_ON_ROOT,
		.seq_show = cfq_print_weight,
		.write_u64 = cfq_set_weight,
	},
	{
		.name = "leaf_weight_device",
		.seq_show = cfqg_print_leaf_weight_device,
		.write = cfqg_set_leaf_weight_device,
	},
	{
		.name = "leaf_weight",
		.seq_show = cfq_print_leaf_weight,
		.write_u64 = cfq_set_leaf_weight,
	},
	{
		.name = "time",
		.private_ = CFQG_STAT_OFF(time),
		.seq_show = cfqg_print_stat,
	},
	{
		.name = "sectors",
		.seq_show = cfqg_print_stat_sectors,
	},
	{
		.name = "io_service_bytes",
		.private_ = offsetof(struct blkcg_gq, stat_bytes),
		.seq_show = blkg_print_stat_bytes,
	},
	{
		.name = "io_serviced",
		.private_ = offsetof(struct blkcg_gq, stat_ios),
		.seq_show = blkg_print_stat_ios,
	},
	{
		.name = "io_service_time",
		.private_ = CFQG_STAT_OFF(service_time),
		.seq_show = cfqg_print_rwstat,
	},
	{
		.name = "io_wait_time",
		.private_ = CFQG_STAT_OFF(wait_time),
		.seq_show = cfqg_print_rwstat,
	},
	{
		.name = "io_merged",
		.private_ = CFQG_STAT_OFF(merged),
		.seq_show = cfqg_print_rwstat,
	},
	{
		.name = "io_queued",
		.private_ = CFQG_STAT_OFF(queued),
		.seq_show = cfqg_print_rwstat,
	},
	{
		.name = "time_recursive",
		.private_ = CFQG_STAT_OFF(time),
		.seq_show = cfqg_print_stat_recursive,
	},
	{
		.name = "sectors_recursive",
		.seq_show = cfqg_print_stat_sectors_recursive,
	},
	{
		.name = "io_service_bytes_recursive",
		.private_ = offsetof(struct blkcg_gq, stat_bytes),
		.seq_show = blkg_print_stat_bytes_recursive,
	},
	{
		.name = "io_serviced_recursive",
		.private_ = offsetof(struct blkcg_gq, stat_ios),
		.seq_show = blkg_print_stat_ios_recursive,
	},
	{
		.name = "io_service_time_recursive",
		.private_ = CFQG_STAT_OFF(service_time),
		.seq_show = cfqg_print_rwstat_recursive,
	},
	{
		.name = "io_wait_time_recursive",
		.private_ = CFQG_STAT_OFF(wait_time),
		.seq_show = cfqg_print_rwstat_recursive,
	},
	{
		.name = "io_merged_recursive",
		.private_ = CFQG_STAT_OFF(merged),
		.seq_show = cfqg_print_rwstat_recursive,
	},
	{
		.name = "io_queued_recursive",
		.private_ = CFQG_STAT_OFF(queued),
		.seq_show = cfqg_print_rwstat_recursive,
	},
	{} /* terminate */
};

static int cfq_print_weight_on_dfl(struct seq_file *sf, void *v)
{
	struct blkcg *blkcg = css_to_blkcg(seq_css(sf));
	struct cfq_group_data *cgd = blkcg_to_cfqgd(blkcg);

	(void)v;
	seq_printf(sf, "default %u\n", cgd ? cgd->weight : 0);
	blkcg_print_blkgs(sf, blkcg, cfqg_prfill_weight_device, &blkcg_policy_cfq, 0, false);
	return 0;
}

static ssize_t cfq_set_weight_on_dfl(struct kernfs_open_file *of, char *buf, size_t nbytes,
				     loff_t off)
{
	char *endp;
	int ret;
	unsigned long long v;

	buf = strim(buf);

	/* A bare number, or "default" and a number, is the cgroup's weight. */
	v = simple_strtoull(buf, &endp, 0);
	if (*endp == '\0' || sscanf(buf, "default %llu", &v) == 1) {
		ret = __cfq_set_weight(of_css(of), v, true, false, false);
		return ret ? ret : (ssize_t)nbytes;
	}

	/* Otherwise a device line. */
	return __cfqg_set_weight_device(of, buf, nbytes, off, true, false);
}

static struct cftype cfq_blkcg_files[] = {
	{
		.name = "weight",
		.flags = CFTYPE_NOT_ON_ROOT,
		.seq_show = cfq_print_weight_on_dfl,
		.write = cfq_set_weight_on_dfl,
	},
	{} /* terminate */
};

struct blkcg_policy blkcg_policy_cfq = {
	.plid = 0,
	.dfl_cftypes = cfq_blkcg_files,
	.legacy_cftypes = cfq_blkcg_legacy_files,

	.cpd_alloc_fn = cfq_cpd_alloc,
	.cpd_init_fn = cfq_cpd_init,
	.cpd_free_fn = cfq_cpd_free,
	.cpd_bind_fn = cfq_cpd_bind,

	.pd_alloc_fn = cfq_pd_alloc,
	.pd_init_fn = cfq_pd_init,
	.pd_online_fn = nullptr,
	.pd_offline_fn = cfq_pd_offline,
	.pd_free_fn = cfq_pd_free,
	.pd_reset_stats_fn = cfq_pd_reset_stats,
};

KOVRA_END_DECLS
