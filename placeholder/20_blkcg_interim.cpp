/* Block control groups' configuration, counters and printing: interim
 * until blkcg lands.  Counters count nothing and configuration finds no
 * device, which is what a queue without block groups gives.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/blk-cgroup.h>

KOVRA_BEGIN_DECLS

/* interim until blkcg lands */
int blkg_stat_init(struct blkg_stat *stat, gfp_t gfp)
{
	return 0;
}

void blkg_stat_exit(struct blkg_stat *stat) {}
void blkg_stat_reset(struct blkg_stat *stat) {}
void blkg_stat_add_aux(struct blkg_stat *to, struct blkg_stat *from) {}

/* interim until blkcg lands */
int blkg_rwstat_init(struct blkg_rwstat *rwstat, gfp_t gfp)
{
	return 0;
}

void blkg_rwstat_exit(struct blkg_rwstat *rwstat) {}
void blkg_rwstat_reset(struct blkg_rwstat *rwstat) {}
void blkg_rwstat_add_aux(struct blkg_rwstat *to, struct blkg_rwstat *from) {}

u64 blkg_rwstat_total(struct blkg_rwstat *rwstat)
{
	return 0;
}

/* interim until blkcg lands */
u64 blkg_stat_recursive_sum(struct blkcg_gq *blkg, struct blkcg_policy *pol, int off)
{
	return 0;
}

struct blkg_rwstat blkg_rwstat_recursive_sum(struct blkcg_gq *blkg, struct blkcg_policy *pol,
					     int off)
{
	struct blkg_rwstat sum = {};

	return sum;
}

/* interim until blkcg lands: nothing to print without block groups. */
u64 __blkg_prfill_u64(struct seq_file *sf, struct blkg_policy_data *pd, u64 v)
{
	return 0;
}

u64 __blkg_prfill_rwstat(struct seq_file *sf, struct blkg_policy_data *pd,
			 const struct blkg_rwstat *rwstat)
{
	return 0;
}

u64 blkg_prfill_stat(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	return 0;
}

u64 blkg_prfill_rwstat(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	return 0;
}

void blkcg_print_blkgs(struct seq_file *sf, struct blkcg *blkcg, blkg_prfill_fn *prfill,
		       const struct blkcg_policy *pol, int data, bool show_total)
{
}

int blkg_print_stat_bytes(struct seq_file *sf, void *v)
{
	return 0;
}

int blkg_print_stat_ios(struct seq_file *sf, void *v)
{
	return 0;
}

int blkg_print_stat_bytes_recursive(struct seq_file *sf, void *v)
{
	return 0;
}

int blkg_print_stat_ios_recursive(struct seq_file *sf, void *v)
{
	return 0;
}

/* interim until blkcg lands: no device has block groups yet. */
int blkg_conf_prep(struct blkcg *blkcg, const struct blkcg_policy *pol, char *input,
		   struct blkg_conf_ctx *ctx)
{
	return -ENODEV;
}

void blkg_conf_finish(struct blkg_conf_ctx *ctx) {}

KOVRA_END_DECLS
