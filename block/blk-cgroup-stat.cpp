/* Block-group counters: per-CPU counts of a group's own I/O plus what
 * destroyed descendants left behind, subtree sums, the per-device lines
 * policies print, and the controller's "stat" and "reset_stats" files. */
#include <kovra/kernel.h>
#include <kovra/blk-cgroup.h>
#include <kovra/bio.h>
#include <kovra/cgroup.h>
#include <kovra/export.h>
#include <kovra/mutex.h>
#include <kovra/rculist.h>
#include <kovra/seq_file.h>

KOVRA_BEGIN_DECLS

static const char *const rwstr[BLKG_RWSTAT_NR] = { "Read", "Write", "Sync", "Async" };

static u64 blkg_counter_sum(struct percpu_counter *c)
{
	s64 v = percpu_counter_sum(c);

	return v > 0 ? (u64)v : 0;
}

int blkg_stat_init(struct blkg_stat *stat, gfp_t gfp)
{
	int ret = percpu_counter_init(&stat->cpu_cnt, 0, gfp);

	if (ret)
		return ret;
	stat->aux_cnt.set(0);
	return 0;
}
EXPORT_SYMBOL_GPL(blkg_stat_init);

void blkg_stat_exit(struct blkg_stat *stat)
{
	percpu_counter_destroy(&stat->cpu_cnt);
}
EXPORT_SYMBOL_GPL(blkg_stat_exit);

void blkg_stat_add(struct blkg_stat *stat, u64 val)
{
	__percpu_counter_add(&stat->cpu_cnt, (s64)val, BLKG_STAT_CPU_BATCH);
}
EXPORT_SYMBOL_GPL(blkg_stat_add);

u64 blkg_stat_read(struct blkg_stat *stat)
{
	return blkg_counter_sum(&stat->cpu_cnt);
}
EXPORT_SYMBOL_GPL(blkg_stat_read);

void blkg_stat_reset(struct blkg_stat *stat)
{
	percpu_counter_set(&stat->cpu_cnt, 0);
	stat->aux_cnt.set(0);
}
EXPORT_SYMBOL_GPL(blkg_stat_reset);

void blkg_stat_add_aux(struct blkg_stat *to, struct blkg_stat *from)
{
	to->aux_cnt.add((long)(blkg_stat_read(from) + (u64)from->aux_cnt.read()));
}
EXPORT_SYMBOL_GPL(blkg_stat_add_aux);

int blkg_rwstat_init(struct blkg_rwstat *rwstat, gfp_t gfp)
{
	for (int i = 0; i < BLKG_RWSTAT_NR; i++) {
		int ret = percpu_counter_init(&rwstat->cpu_cnt[i], 0, gfp);

		if (ret) {
			while (--i >= 0)
				percpu_counter_destroy(&rwstat->cpu_cnt[i]);
			return ret;
		}
		rwstat->aux_cnt[i].set(0);
	}
	return 0;
}
EXPORT_SYMBOL_GPL(blkg_rwstat_init);

void blkg_rwstat_exit(struct blkg_rwstat *rwstat)
{
	for (int i = 0; i < BLKG_RWSTAT_NR; i++)
		percpu_counter_destroy(&rwstat->cpu_cnt[i]);
}
EXPORT_SYMBOL_GPL(blkg_rwstat_exit);

void blkg_rwstat_add(struct blkg_rwstat *rwstat, unsigned int op, unsigned int op_flags, u64 val)
{
	struct percpu_counter *cnt;

	cnt = &rwstat->cpu_cnt[op == REQ_OP_READ ? BLKG_RWSTAT_READ : BLKG_RWSTAT_WRITE];
	__percpu_counter_add(cnt, (s64)val, BLKG_STAT_CPU_BATCH);

	cnt = &rwstat->cpu_cnt[(op_flags & REQ_SYNC) ? BLKG_RWSTAT_SYNC : BLKG_RWSTAT_ASYNC];
	__percpu_counter_add(cnt, (s64)val, BLKG_STAT_CPU_BATCH);
}
EXPORT_SYMBOL_GPL(blkg_rwstat_add);

/* The group's own counts, carried in aux_cnt of the copy. */
struct blkg_rwstat blkg_rwstat_read(struct blkg_rwstat *rwstat)
{
	struct blkg_rwstat result = {};

	for (int i = 0; i < BLKG_RWSTAT_NR; i++)
		result.aux_cnt[i].set((long)blkg_counter_sum(&rwstat->cpu_cnt[i]));
	return result;
}
EXPORT_SYMBOL_GPL(blkg_rwstat_read);

u64 blkg_rwstat_total(struct blkg_rwstat *rwstat)
{
	return blkg_counter_sum(&rwstat->cpu_cnt[BLKG_RWSTAT_READ]) +
	       blkg_counter_sum(&rwstat->cpu_cnt[BLKG_RWSTAT_WRITE]);
}
EXPORT_SYMBOL_GPL(blkg_rwstat_total);

void blkg_rwstat_reset(struct blkg_rwstat *rwstat)
{
	for (int i = 0; i < BLKG_RWSTAT_NR; i++) {
		percpu_counter_set(&rwstat->cpu_cnt[i], 0);
		rwstat->aux_cnt[i].set(0);
	}
}
EXPORT_SYMBOL_GPL(blkg_rwstat_reset);

void blkg_rwstat_add_aux(struct blkg_rwstat *to, struct blkg_rwstat *from)
{
	for (int i = 0; i < BLKG_RWSTAT_NR; i++)
		to->aux_cnt[i].add((long)(blkg_counter_sum(&from->cpu_cnt[i]) +
					  (u64)from->aux_cnt[i].read()));
}
EXPORT_SYMBOL_GPL(blkg_rwstat_add_aux);

/* The block group of pos_css on blkg's queue, when it is online. */
static struct blkcg_gq *blkg_subtree_member(struct blkcg_gq *blkg,
					    struct cgroup_subsys_state *pos_css)
{
	struct blkcg_gq *pos_blkg;

	if (pos_css == &blkcg_root.css)
		pos_blkg = blkg->q->root_blkg;
	else
		pos_blkg = __blkg_lookup(css_to_blkcg(pos_css), blkg->q, false);
	if (!pos_blkg || !pos_blkg->online)
		return nullptr;
	return pos_blkg;
}

u64 blkg_stat_recursive_sum(struct blkcg_gq *blkg, struct blkcg_policy *pol, int off)
{
	struct cgroup_subsys_state *pos_css;
	u64 sum = 0;


	rcu_read_lock();
	for (pos_css = &blkg->blkcg->css; pos_css;
	     pos_css = css_next_descendant_pre(pos_css, &blkg->blkcg->css)) {
		struct blkcg_gq *pos_blkg = blkg_subtree_member(blkg, pos_css);
		struct blkg_stat *stat;

		if (!pos_blkg)
			continue;
		if (pol)
			stat = (struct blkg_stat *)((char *)blkg_to_pd(pos_blkg, pol) + off);
		else
			stat = (struct blkg_stat *)((char *)pos_blkg + off);
		sum += blkg_stat_read(stat) + (u64)stat->aux_cnt.read();
	}
	rcu_read_unlock();
	return sum;
}
EXPORT_SYMBOL_GPL(blkg_stat_recursive_sum);

struct blkg_rwstat blkg_rwstat_recursive_sum(struct blkcg_gq *blkg, struct blkcg_policy *pol,
					     int off)
{
	struct cgroup_subsys_state *pos_css;
	struct blkg_rwstat sum = {};


	rcu_read_lock();
	for (pos_css = &blkg->blkcg->css; pos_css;
	     pos_css = css_next_descendant_pre(pos_css, &blkg->blkcg->css)) {
		struct blkcg_gq *pos_blkg = blkg_subtree_member(blkg, pos_css);
		struct blkg_rwstat *rwstat;

		if (!pos_blkg)
			continue;
		if (pol)
			rwstat = (struct blkg_rwstat *)((char *)blkg_to_pd(pos_blkg, pol) + off);
		else
			rwstat = (struct blkg_rwstat *)((char *)pos_blkg + off);
		for (int i = 0; i < BLKG_RWSTAT_NR; i++)
			sum.aux_cnt[i].add((long)(blkg_counter_sum(&rwstat->cpu_cnt[i]) +
						  (u64)rwstat->aux_cnt[i].read()));
	}
	rcu_read_unlock();
	return sum;
}
EXPORT_SYMBOL_GPL(blkg_rwstat_recursive_sum);

u64 __blkg_prfill_u64(struct seq_file *sf, struct blkg_policy_data *pd, u64 v)
{
	const char *dname = blkg_dev_name(pd->blkg);

	if (!dname)
		return 0;
	seq_printf(sf, "%s %llu\n", dname, (unsigned long long)v);
	return v;
}
EXPORT_SYMBOL_GPL(__blkg_prfill_u64);

u64 __blkg_prfill_rwstat(struct seq_file *sf, struct blkg_policy_data *pd,
			 const struct blkg_rwstat *rwstat)
{
	const char *dname = blkg_dev_name(pd->blkg);
	u64 v;

	if (!dname)
		return 0;
	for (int i = 0; i < BLKG_RWSTAT_NR; i++)
		seq_printf(sf, "%s %s %llu\n", dname, rwstr[i],
			   (unsigned long long)rwstat->aux_cnt[i].read());
	v = (u64)rwstat->aux_cnt[BLKG_RWSTAT_READ].read() +
	    (u64)rwstat->aux_cnt[BLKG_RWSTAT_WRITE].read();
	seq_printf(sf, "%s Total %llu\n", dname, (unsigned long long)v);
	return v;
}
EXPORT_SYMBOL_GPL(__blkg_prfill_rwstat);

u64 blkg_prfill_stat(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	return __blkg_prfill_u64(sf, pd, blkg_stat_read((struct blkg_stat *)((char *)pd + off)));
}
EXPORT_SYMBOL_GPL(blkg_prfill_stat);

u64 blkg_prfill_rwstat(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	struct blkg_rwstat rwstat = blkg_rwstat_read((struct blkg_rwstat *)((char *)pd + off));

	return __blkg_prfill_rwstat(sf, pd, &rwstat);
}
EXPORT_SYMBOL_GPL(blkg_prfill_rwstat);

u64 blkg_prfill_rwstat_field(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	struct blkg_rwstat rwstat = blkg_rwstat_read((struct blkg_rwstat *)((char *)pd->blkg + off));

	return __blkg_prfill_rwstat(sf, pd, &rwstat);
}
EXPORT_SYMBOL_GPL(blkg_prfill_rwstat_field);

u64 blkg_prfill_rwstat_field_recursive(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	struct blkg_rwstat rwstat = blkg_rwstat_recursive_sum(pd->blkg, nullptr, off);

	return __blkg_prfill_rwstat(sf, pd, &rwstat);
}
EXPORT_SYMBOL_GPL(blkg_prfill_rwstat_field_recursive);

void blkcg_print_blkgs(struct seq_file *sf, struct blkcg *blkcg, blkg_prfill_fn *prfill,
		       const struct blkcg_policy *pol, int data, bool show_total)
{
	struct blkcg_gq *blkg;
	u64 total = 0;

	rcu_read_lock();
	hlist_for_each_entry_rcu(blkg, &blkcg->blkg_list, blkcg_node) {
		spin_lock_irq(blkg->q->queue_lock);
		if (blkcg_policy_enabled(blkg->q, pol))
			total += prfill(sf, blkg->pd[pol->plid], data);
		spin_unlock_irq(blkg->q->queue_lock);
	}
	rcu_read_unlock();

	if (show_total)
		seq_printf(sf, "Total %llu\n", (unsigned long long)total);
}
EXPORT_SYMBOL_GPL(blkcg_print_blkgs);

static int blkg_print_stat_field(struct seq_file *sf, blkg_prfill_fn *prfill, int off)
{
	blkcg_print_blkgs(sf, css_to_blkcg(seq_css(sf)), prfill,
			  (const struct blkcg_policy *)seq_cft(sf)->private_, off, true);
	return 0;
}

int blkg_print_stat_bytes(struct seq_file *sf, void *v)
{
	return blkg_print_stat_field(sf, blkg_prfill_rwstat_field,
				     offsetof(struct blkcg_gq, stat_bytes));
}
EXPORT_SYMBOL_GPL(blkg_print_stat_bytes);

int blkg_print_stat_ios(struct seq_file *sf, void *v)
{
	return blkg_print_stat_field(sf, blkg_prfill_rwstat_field,
				     offsetof(struct blkcg_gq, stat_ios));
}
EXPORT_SYMBOL_GPL(blkg_print_stat_ios);

int blkg_print_stat_bytes_recursive(struct seq_file *sf, void *v)
{
	return blkg_print_stat_field(sf, blkg_prfill_rwstat_field_recursive,
				     offsetof(struct blkcg_gq, stat_bytes));
}
EXPORT_SYMBOL_GPL(blkg_print_stat_bytes_recursive);

int blkg_print_stat_ios_recursive(struct seq_file *sf, void *v)
{
	return blkg_print_stat_field(sf, blkg_prfill_rwstat_field_recursive,
				     offsetof(struct blkcg_gq, stat_ios));
}
EXPORT_SYMBOL_GPL(blkg_print_stat_ios_recursive);

int blkcg_print_stat(struct seq_file *sf, void *v)
{
	struct blkcg *blkcg = css_to_blkcg(seq_css(sf));
	struct blkcg_gq *blkg;

	rcu_read_lock();
	hlist_for_each_entry_rcu(blkg, &blkcg->blkg_list, blkcg_node) {
		const char *dname = blkg_dev_name(blkg);
		struct blkg_rwstat rwstat;
		u64 rbytes, wbytes, rios, wios;

		if (!dname)
			continue;

		spin_lock_irq(blkg->q->queue_lock);
		rwstat = blkg_rwstat_recursive_sum(blkg, nullptr, offsetof(struct blkcg_gq, stat_bytes));
		rbytes = (u64)rwstat.aux_cnt[BLKG_RWSTAT_READ].read();
		wbytes = (u64)rwstat.aux_cnt[BLKG_RWSTAT_WRITE].read();
		rwstat = blkg_rwstat_recursive_sum(blkg, nullptr, offsetof(struct blkcg_gq, stat_ios));
		rios = (u64)rwstat.aux_cnt[BLKG_RWSTAT_READ].read();
		wios = (u64)rwstat.aux_cnt[BLKG_RWSTAT_WRITE].read();
		spin_unlock_irq(blkg->q->queue_lock);

		if (rbytes || wbytes || rios || wios)
			seq_printf(sf, "%s rbytes=%llu wbytes=%llu rios=%llu wios=%llu\n", dname,
				   (unsigned long long)rbytes, (unsigned long long)wbytes,
				   (unsigned long long)rios, (unsigned long long)wios);
	}
	rcu_read_unlock();
	return 0;
}

KOVRA_END_DECLS
