/* The io control-group controller ("blkio" on the legacy hierarchy): one
 * blkcg per cgroup, one block group (blkcg_gq) per cgroup and request
 * queue, and up to BLKCG_MAX_POLS I/O policies hanging their own data on
 * both.  Also the per-group byte and I/O counters that policies print. */
#ifndef _KOVRA_BLK_CGROUP_H
#define _KOVRA_BLK_CGROUP_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <kovra/blkdev.h>
#include <kovra/cgroup-defs.h>
#include <kovra/list.h>
#include <kovra/percpu_counter.h>
#include <kovra/radix-tree.h>
#include <kovra/rcupdate.h>
#include <kovra/spinlock.h>

struct seq_file;
struct gendisk;
struct bdi_writeback_congested;

/* Policy slots: throttling and CFQ. */
#define BLKCG_MAX_POLS 2

/* Counters fold a CPU's delta into the shared total only this late, so
 * counting a bio writes nothing shared. */
#define BLKG_STAT_CPU_BATCH (INT_MAX / 2)

enum blkg_rwstat_type {
	BLKG_RWSTAT_READ,
	BLKG_RWSTAT_WRITE,
	BLKG_RWSTAT_SYNC,
	BLKG_RWSTAT_ASYNC,

	BLKG_RWSTAT_NR,
	BLKG_RWSTAT_TOTAL = BLKG_RWSTAT_NR,
};

/* One counter: the group's own per-CPU count and what destroyed
 * descendants left behind. */
struct blkg_stat {
	struct percpu_counter cpu_cnt;
	atomic64_t aux_cnt;
};

/* Four counters, by direction and by synchronous flag. */
struct blkg_rwstat {
	struct percpu_counter cpu_cnt[BLKG_RWSTAT_NR];
	atomic64_t aux_cnt[BLKG_RWSTAT_NR];
};

struct blkcg_gq;
struct blkcg;

/* The first member of a policy's per-group record. */
struct blkg_policy_data {
	struct blkcg_gq *blkg;
	int plid;
};

/* The first member of a policy's per-cgroup record. */
struct blkcg_policy_data {
	struct blkcg *blkcg;
	int plid;
};

struct blkcg {
	struct cgroup_subsys_state css;
	spinlock_t lock;	/* blkg_tree, blkg_list, hint; irqs off */

	struct radix_tree_root blkg_tree;	/* by queue id */
	struct blkcg_gq *blkg_hint;
	struct hlist_head blkg_list;

	struct blkcg_policy_data *cpd[BLKCG_MAX_POLS];

	struct list_head all_blkcgs_node;
	struct list_head cgwb_list;	/* its writeback structures */
};

/* A cgroup's association with one request queue. */
struct blkcg_gq {
	struct request_queue *q;
	struct list_head q_node;
	struct hlist_node blkcg_node;
	struct blkcg *blkcg;

	struct bdi_writeback_congested *wb_congested;

	struct blkcg_gq *parent;	/* same queue, parent cgroup */

	/* Its own request list; the root group uses q->root_rl. */
	struct request_list rl;

	atomic_t refcnt;
	bool online;

	struct blkg_rwstat stat_bytes;
	struct blkg_rwstat stat_ios;

	struct blkg_policy_data *pd[BLKCG_MAX_POLS];

	struct rcu_head rcu_head;
};

typedef struct blkcg_policy_data *(blkcg_pol_alloc_cpd_fn)(gfp_t gfp);
typedef void(blkcg_pol_init_cpd_fn)(struct blkcg_policy_data *cpd);
typedef void(blkcg_pol_free_cpd_fn)(struct blkcg_policy_data *cpd);
typedef void(blkcg_pol_bind_cpd_fn)(struct blkcg_policy_data *cpd);
typedef struct blkg_policy_data *(blkcg_pol_alloc_pd_fn)(gfp_t gfp, int node);
typedef void(blkcg_pol_init_pd_fn)(struct blkg_policy_data *pd);
typedef void(blkcg_pol_online_pd_fn)(struct blkg_policy_data *pd);
typedef void(blkcg_pol_offline_pd_fn)(struct blkg_policy_data *pd);
typedef void(blkcg_pol_free_pd_fn)(struct blkg_policy_data *pd);
typedef void(blkcg_pol_reset_pd_stats_fn)(struct blkg_policy_data *pd);

struct blkcg_policy {
	int plid;
	struct cftype *dfl_cftypes;
	struct cftype *legacy_cftypes;

	blkcg_pol_alloc_cpd_fn *cpd_alloc_fn;
	blkcg_pol_init_cpd_fn *cpd_init_fn;
	blkcg_pol_free_cpd_fn *cpd_free_fn;
	blkcg_pol_bind_cpd_fn *cpd_bind_fn;

	blkcg_pol_alloc_pd_fn *pd_alloc_fn;
	blkcg_pol_init_pd_fn *pd_init_fn;
	blkcg_pol_online_pd_fn *pd_online_fn;
	blkcg_pol_offline_pd_fn *pd_offline_fn;
	blkcg_pol_free_pd_fn *pd_free_fn;
	blkcg_pol_reset_pd_stats_fn *pd_reset_stats_fn;
};

/* A configuration write, between blkg_conf_prep and blkg_conf_finish. */
struct blkg_conf_ctx {
	struct gendisk *disk;
	struct blkcg_gq *blkg;
	char *body;
};

KOVRA_BEGIN_DECLS

extern struct blkcg blkcg_root;
extern struct cgroup_subsys_state *const blkcg_root_css;
extern struct cgroup_subsys io_cgrp_subsys;

static inline struct blkcg *css_to_blkcg(struct cgroup_subsys_state *css)
{
	return css ? container_of(css, struct blkcg, css) : nullptr;
}

static inline struct blkcg *blkcg_parent(struct blkcg *blkcg)
{
	return css_to_blkcg(blkcg->css.parent);
}

/* The cgroup of a bio: the one it was charged to, else the task's. */
struct blkcg *bio_blkcg(struct bio *bio);
struct blkcg *task_blkcg(struct task_struct *tsk);

static inline struct blkcg_gq *pd_to_blkg(struct blkg_policy_data *pd)
{
	return pd ? pd->blkg : nullptr;
}

static inline struct blkcg *cpd_to_blkcg(struct blkcg_policy_data *cpd)
{
	return cpd ? cpd->blkcg : nullptr;
}

static inline struct blkg_policy_data *blkg_to_pd(struct blkcg_gq *blkg,
						  const struct blkcg_policy *pol)
{
	return blkg ? blkg->pd[pol->plid] : nullptr;
}

static inline struct blkcg_policy_data *blkcg_to_cpd(struct blkcg *blkcg,
						     const struct blkcg_policy *pol)
{
	return blkcg ? blkcg->cpd[pol->plid] : nullptr;
}

/* Lookup. */
struct blkcg_gq *blkg_lookup_slowpath(struct blkcg *blkcg, struct request_queue *q,
				      bool update_hint);

static inline struct blkcg_gq *__blkg_lookup(struct blkcg *blkcg, struct request_queue *q,
					     bool update_hint)
{
	struct blkcg_gq *blkg;

	if (blkcg == &blkcg_root)
		return q->root_blkg;
	blkg = rcu_dereference(blkcg->blkg_hint);
	if (blkg && blkg->q == q)
		return blkg;
	return blkg_lookup_slowpath(blkcg, q, update_hint);
}

/* Null while the queue bypasses. */
static inline struct blkcg_gq *blkg_lookup(struct blkcg *blkcg, struct request_queue *q)
{
	if (unlikely(test_bit(QF_BYPASS, &q->queue_flags)))
		return nullptr;
	return __blkg_lookup(blkcg, q, false);
}

struct blkcg_gq *blkg_lookup_create(struct blkcg *blkcg, struct request_queue *q);

/* Queue lifetime. */
[[nodiscard]] int blkcg_init_queue(struct request_queue *q);
void blkcg_exit_queue(struct request_queue *q);
void blkcg_drain_queue(struct request_queue *q);

/* Policies. */
[[nodiscard]] int blkcg_policy_register(struct blkcg_policy *pol);
void blkcg_policy_unregister(struct blkcg_policy *pol);
[[nodiscard]] int blkcg_activate_policy(struct request_queue *q, const struct blkcg_policy *pol);
void blkcg_deactivate_policy(struct request_queue *q, const struct blkcg_policy *pol);
bool blkcg_policy_enabled(struct request_queue *q, const struct blkcg_policy *pol);

/* Configuration writes of the form "MAJ:MIN BODY". */
[[nodiscard]] int blkg_conf_prep(struct blkcg *blkcg, const struct blkcg_policy *pol,
				 char *input, struct blkg_conf_ctx *ctx);
void blkg_conf_finish(struct blkg_conf_ctx *ctx);

const char *blkg_dev_name(struct blkcg_gq *blkg);

/* References. */
void __blkg_release_rcu(struct rcu_head *rcu);

static inline void blkg_get(struct blkcg_gq *blkg)
{
	WARN_ON_ONCE(blkg->refcnt.read() <= 0);
	blkg->refcnt.inc();
}

static inline void blkg_put(struct blkcg_gq *blkg)
{
	WARN_ON_ONCE(blkg->refcnt.read() <= 0);
	if (blkg->refcnt.dec_and_test())
		call_rcu_sched(&blkg->rcu_head, __blkg_release_rcu);
}

/* Request lists of a queue: root_rl first, then those of its groups. */
struct request_list *__blk_queue_next_rl(struct request_list *rl, struct request_queue *q);

#define blk_queue_for_each_rl(rl, q) \
	for ((rl) = &(q)->root_rl; (rl); (rl) = __blk_queue_next_rl((rl), (q)))

/* The bio submission check: find (or make) the bio's block group, offer
 * the bio to throttling, and count it.  False when throttling took it. */
bool blkcg_bio_issue_check(struct request_queue *q, struct bio *bio);

/* Counters. */
[[nodiscard]] int blkg_stat_init(struct blkg_stat *stat, gfp_t gfp);
void blkg_stat_exit(struct blkg_stat *stat);
void blkg_stat_add(struct blkg_stat *stat, u64 val);
u64 blkg_stat_read(struct blkg_stat *stat);
void blkg_stat_reset(struct blkg_stat *stat);
void blkg_stat_add_aux(struct blkg_stat *to, struct blkg_stat *from);

[[nodiscard]] int blkg_rwstat_init(struct blkg_rwstat *rwstat, gfp_t gfp);
void blkg_rwstat_exit(struct blkg_rwstat *rwstat);
/* Adds val under the direction of op and the synchronous flag of op_flags. */
void blkg_rwstat_add(struct blkg_rwstat *rwstat, unsigned int op, unsigned int op_flags,
		     u64 val);
struct blkg_rwstat blkg_rwstat_read(struct blkg_rwstat *rwstat);
u64 blkg_rwstat_total(struct blkg_rwstat *rwstat);
void blkg_rwstat_reset(struct blkg_rwstat *rwstat);
void blkg_rwstat_add_aux(struct blkg_rwstat *to, struct blkg_rwstat *from);

u64 blkg_stat_recursive_sum(struct blkcg_gq *blkg, struct blkcg_policy *pol, int off);
struct blkg_rwstat blkg_rwstat_recursive_sum(struct blkcg_gq *blkg, struct blkcg_policy *pol,
					     int off);

/* Printing per-device lines into interface files. */
typedef u64(blkg_prfill_fn)(struct seq_file *sf, struct blkg_policy_data *pd, int off);

u64 __blkg_prfill_u64(struct seq_file *sf, struct blkg_policy_data *pd, u64 v);
u64 __blkg_prfill_rwstat(struct seq_file *sf, struct blkg_policy_data *pd,
			 const struct blkg_rwstat *rwstat);
u64 blkg_prfill_stat(struct seq_file *sf, struct blkg_policy_data *pd, int off);
u64 blkg_prfill_rwstat(struct seq_file *sf, struct blkg_policy_data *pd, int off);
u64 blkg_prfill_rwstat_field(struct seq_file *sf, struct blkg_policy_data *pd, int off);
u64 blkg_prfill_rwstat_field_recursive(struct seq_file *sf, struct blkg_policy_data *pd, int off);
void blkcg_print_blkgs(struct seq_file *sf, struct blkcg *blkcg, blkg_prfill_fn *prfill,
		       const struct blkcg_policy *pol, int data, bool show_total);
int blkg_print_stat_bytes(struct seq_file *sf, void *v);
int blkg_print_stat_ios(struct seq_file *sf, void *v);
int blkg_print_stat_bytes_recursive(struct seq_file *sf, void *v);
int blkg_print_stat_ios_recursive(struct seq_file *sf, void *v);

/* Throttling's meeting points with the queue. */
[[nodiscard]] int blk_throtl_init(struct request_queue *q);
void blk_throtl_exit(struct request_queue *q);
void blk_throtl_drain(struct request_queue *q) __must_hold(q->queue_lock);

KOVRA_END_DECLS

#endif /* _KOVRA_BLK_CGROUP_H */
