/* interim until blkcg lands: the block control-group calls CFQ makes,
 * standing in until the io controller's own code is merged (the
 * integrator deletes this file whole).  Every bio and task belongs to the
 * root cgroup, no queue has block groups, policies register and activate
 * without per-group data, and the counters count nothing. */
#include <kovra/kernel.h>
#include <kovra/blk-cgroup.h>
#include <kovra/bio.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

struct blkcg blkcg_root;

struct blkcg *bio_blkcg(struct bio *bio)
{
	return &blkcg_root;
}

struct blkcg *task_blkcg(struct task_struct *tsk)
{
	return &blkcg_root;
}

struct blkcg_gq *blkg_lookup_slowpath(struct blkcg *blkcg, struct request_queue *q,
				      bool update_hint)
{
	return nullptr;
}

void __blkg_release_rcu(struct rcu_head *rcu) {}

static struct blkcg_policy *interim_pols[BLKCG_MAX_POLS];

int blkcg_policy_register(struct blkcg_policy *pol)
{
	for (int i = 0; i < BLKCG_MAX_POLS; i++) {
		if (!interim_pols[i]) {
			interim_pols[i] = pol;
			pol->plid = i;
			return 0;
		}
	}
	return -ENOSPC;
}

void blkcg_policy_unregister(struct blkcg_policy *pol)
{
	if (pol->plid >= 0 && pol->plid < BLKCG_MAX_POLS && interim_pols[pol->plid] == pol)
		interim_pols[pol->plid] = nullptr;
}

int blkcg_activate_policy(struct request_queue *q, const struct blkcg_policy *pol)
{
	return 0;
}

void blkcg_deactivate_policy(struct request_queue *q, const struct blkcg_policy *pol) {}

int blkg_stat_init(struct blkg_stat *stat, gfp_t gfp)
{
	return 0;
}

void blkg_stat_exit(struct blkg_stat *stat) {}
void blkg_stat_add(struct blkg_stat *stat, u64 val) {}

int blkg_rwstat_init(struct blkg_rwstat *rwstat, gfp_t gfp)
{
	return 0;
}

void blkg_rwstat_exit(struct blkg_rwstat *rwstat) {}
void blkg_rwstat_add(struct blkg_rwstat *rwstat, unsigned int op, unsigned int op_flags, u64 val)
{
}

KOVRA_END_DECLS
