/* The scheduler's reports: /proc/<pid>/sched (one task's statistics,
 * cleared by any write) and the debugfs file sched_features (the feature
 * switches by name).  The formats are read by tools: keep them exact. */
#include <kovra/debugfs.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/mm_types.h>
#include <kovra/mmzone.h>
#include <kovra/sched.h>
#include <kovra/sched_clock.h>
#include <kovra/sched_debug.h>
#include <kovra/cpumask.h>
#include <kovra/jiffies.h>
#include <kovra/cgroup-defs.h>
#include <kovra/kernfs.h>
#include <kovra/ktime.h>
#include <kovra/printk.h>
#include <kovra/proc_fs.h>
#include <kovra/rbtree.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/sysctl.h>
#include <kovra/bug.h>
#include <kovra/utsname.h>
#include <asm/tsc.h>
#include <kovra/sched_signal.h>
#include <kovra/seq_file.h>
#include <kovra/string.h>
#include <asm/uaccess.h>
#include "features.h"
#include "sched.h"
#include "fair_numa.h"

KOVRA_BEGIN_DECLS

/* Nanoseconds as milliseconds with six decimals; the low part keeps no
 * sign, the high part the value's (so -1 ns reads 0.000001). */
static long long split_ms(s64 v)
{
	return v / 1000000;
}

static long split_ns(s64 v)
{
	s64 r = v % 1000000;

	return (long)(r < 0 ? -r : r);
}

#define SPLIT_NS(x) split_ms(x), split_ns(x)

#define SP_P(F) seq_printf(m, "%-45s:%21lld\n", #F, (long long)(F))
#define P(F) seq_printf(m, "%-45s:%21lld\n", #F, (long long)p->F)
#define SP_PN(F) seq_printf(m, "%-45s:%14lld.%06ld\n", #F, SPLIT_NS((s64)(F)))
#define PN(F) seq_printf(m, "%-45s:%14lld.%06ld\n", #F, SPLIT_NS((s64)p->F))

void proc_sched_show_task(struct task_struct *p, struct seq_file *m)
{
	unsigned long nr_switches;

	seq_printf(m, "%s (%d, #threads: %d)\n", p->comm, task_pid_nr(p), get_nr_threads(p));
	seq_printf(m, "---------------------------------------------------------"
		      "----------\n");

	PN(se.exec_start);
	PN(se.vruntime);
	PN(se.sum_exec_runtime);

	nr_switches = p->nvcsw + p->nivcsw;

	P(se.nr_migrations);

	if (schedstat_enabled()) {
		u64 avg_atom, avg_per_cpu;

		PN(se.statistics.sum_sleep_runtime);
		PN(se.statistics.wait_start);
		PN(se.statistics.sleep_start);
		PN(se.statistics.block_start);
		PN(se.statistics.sleep_max);
		PN(se.statistics.block_max);
		PN(se.statistics.exec_max);
		PN(se.statistics.slice_max);
		PN(se.statistics.wait_max);
		PN(se.statistics.wait_sum);
		P(se.statistics.wait_count);
		PN(se.statistics.iowait_sum);
		P(se.statistics.iowait_count);
		P(se.statistics.nr_migrations_cold);
		P(se.statistics.nr_failed_migrations_affine);
		P(se.statistics.nr_failed_migrations_running);
		P(se.statistics.nr_failed_migrations_hot);
		P(se.statistics.nr_forced_migrations);
		P(se.statistics.nr_wakeups);
		P(se.statistics.nr_wakeups_sync);
		P(se.statistics.nr_wakeups_migrate);
		P(se.statistics.nr_wakeups_local);
		P(se.statistics.nr_wakeups_remote);
		P(se.statistics.nr_wakeups_affine);
		P(se.statistics.nr_wakeups_affine_attempts);
		P(se.statistics.nr_wakeups_passive);
		P(se.statistics.nr_wakeups_idle);

		avg_atom = p->se.sum_exec_runtime;
		if (nr_switches)
			avg_atom = avg_atom / nr_switches;
		else
			avg_atom = (u64)-1LL;

		avg_per_cpu = p->se.sum_exec_runtime;
		if (p->se.nr_migrations)
			avg_per_cpu = avg_per_cpu / p->se.nr_migrations;
		else
			avg_per_cpu = (u64)-1LL;

		SP_PN(avg_atom);
		SP_PN(avg_per_cpu);
	}

	SP_P(nr_switches);
	seq_printf(m, "%-45s:%21lld\n", "nr_voluntary_switches", (long long)p->nvcsw);
	seq_printf(m, "%-45s:%21lld\n", "nr_involuntary_switches", (long long)p->nivcsw);

	P(se.load.weight);
	P(se.avg.load_sum);
	P(se.avg.util_sum);
	P(se.avg.load_avg);
	P(se.avg.util_avg);
	P(se.avg.last_update_time);

	P(policy);
	P(prio);
	{
		unsigned int this_cpu = raw_smp_processor_id();
		u64 t0, t1;

		t0 = sched_clock_cpu((int)this_cpu);
		t1 = sched_clock_cpu((int)this_cpu);
		seq_printf(m, "%-45s:%21lld\n", "clock-delta", (long long)(t1 - t0));
	}

	if (p->mm)
		seq_printf(m, "%-45s:%21lld\n", "mm->numa_scan_seq",
			   (long long)READ_ONCE(p->mm->numa_scan_seq));
	seq_printf(m, "%-45s:%21lld\n", "numa_pages_migrated", (long long)p->numa_pages_migrated);
	P(numa_preferred_nid);
	seq_printf(m, "%-45s:%21lld\n", "total_numa_faults", (long long)p->total_numa_faults);
	seq_printf(m, "current_node=%d, numa_group_id=%d\n", cpu_to_node(task_cpu(p)),
		   task_numa_group_id(p));
	show_numa_stats(p, m);
}

void print_numa_stats(struct seq_file *m, int node, unsigned long tsf, unsigned long tpf,
		      unsigned long gsf, unsigned long gpf)
{
	seq_printf(m, "numa_faults node=%d ", node);
	seq_printf(m, "task_private=%lu task_shared=%lu ", tpf, tsf);
	seq_printf(m, "group_private=%lu group_shared=%lu\n", gpf, gsf);
}

void proc_sched_set_task(struct task_struct *p)
{
	memset(&p->se.statistics, 0, sizeof(p->se.statistics));
}

/* ------------------------------------------------------- sched_features */

static int sched_feat_show(struct seq_file *m, void *v)
{
	for (int i = 0; i < SCHED_FEAT_NR; i++) {
		if (!(sysctl_sched_features & (1U << i)))
			seq_puts(m, "NO_");
		seq_printf(m, "%s ", sched_feat_names[i]);
	}
	seq_puts(m, "\n");
	return 0;
}

static ssize_t sched_feat_write(struct file *filp, const char __user *ubuf, size_t cnt,
				loff_t *ppos)
{
	char buf[64];
	char *cmp;
	struct inode *inode;
	unsigned int mask;
	int i;

	if (cnt > 63)
		cnt = 63;
	if (copy_from_user(buf, ubuf, cnt))
		return -EFAULT;
	buf[cnt] = 0;
	cmp = strstrip(buf);

	/* The file's lock keeps the mask whole against a concurrent writer. */
	inode = file_inode(filp);
	inode_lock(inode);
	mask = sysctl_sched_features;
	i = sched_feat_apply(cmp, &mask);
	if (i >= 0)
		__atomic_store_n(&sysctl_sched_features, mask, __ATOMIC_RELAXED);
	inode_unlock(inode);
	if (i < 0)
		return i;

	*ppos += (loff_t)cnt;
	return (ssize_t)cnt;
}

static int sched_feat_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, sched_feat_show, nullptr);
}

static const struct file_operations sched_feat_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = sched_feat_write,
	.open = sched_feat_open,
	.release = single_release,
};

static int __init sched_init_debug(void)
{
	debugfs_create_file("sched_features", 0644, nullptr, nullptr, &sched_feat_fops);
	return 0;
}
late_initcall(sched_init_debug);

KOVRA_END_DECLS

/* ------------------------------------------------------- /proc/sched_debug */
#undef P
#undef PN

KOVRA_BEGIN_DECLS

static DEFINE_SPINLOCK(sched_debug_lock);

static const char *const sched_tunable_scaling_names[] = { "none", "logaritmic", "linear" };

/* One line to the file, or to the kernel log when there is none. */
#define SEQ_printf(m, x...)			\
	do {					\
		if (m)				\
			seq_printf(m, x);	\
		else				\
			pr_cont(x);		\
	} while (0)

/* The group's name in the reports: its autogroup's, else its control
 * group's path.  The buffer is shared: callers hold sched_debug_lock. */
static char group_path[4096];

static const char *task_group_path(struct task_group *tg)
{
	if (autogroup_path(tg, group_path, sizeof(group_path)))
		return group_path;
	if (!tg->css.cgroup || !tg->css.cgroup->kn)
		return "/";
	if (kernfs_path_from_node(tg->css.cgroup->kn, nullptr, group_path, sizeof(group_path)) < 0)
		return "/";
	return group_path;
}

static void print_task(struct seq_file *m, struct rq *rq, struct task_struct *p)
	__no_thread_safety_analysis
{
	if (rq->curr == p)
		SEQ_printf(m, "R");
	else
		SEQ_printf(m, " ");

	SEQ_printf(m, "%15s %5d %9lld.%06ld %9lld %5d ", p->comm, task_pid_nr(p),
		   SPLIT_NS((s64)p->se.vruntime), (long long)(p->nvcsw + p->nivcsw), p->prio);
	SEQ_printf(m, "%9lld.%06ld %9lld.%06ld %9lld.%06ld",
		   SPLIT_NS(schedstat_enabled() ? (s64)p->se.statistics.wait_sum : 0),
		   SPLIT_NS((s64)p->se.sum_exec_runtime),
		   SPLIT_NS(schedstat_enabled() ? p->se.statistics.sum_sleep_runtime : 0));
	SEQ_printf(m, " %d %d", cpu_to_node(task_cpu(p)), task_numa_group_id(p));
	SEQ_printf(m, " %s", task_group_path(task_group(p)));
	SEQ_printf(m, "\n");
}

static void print_rq(struct seq_file *m, struct rq *rq, int rq_cpu)
{
	struct task_struct *g, *p;

	SEQ_printf(m, "\nrunnable tasks:\n"
		      "            task   PID         tree-key  switches  prio"
		      "     wait-time             sum-exec        sum-sleep\n"
		      "------------------------------------------------------"
		      "----------------------------------------------------\n");
	rcu_read_lock();
	for_each_process(g) {
		for_each_thread(g, p) {
			if (task_cpu(p) != rq_cpu)
				continue;
			print_task(m, rq, p);
		}
	}
	rcu_read_unlock();
}

/* A group's entity on the CPU, as its parent queue sees it. */
static void print_cfs_group_stats(struct seq_file *m, int cpu, struct task_group *tg)
{
	struct sched_entity *se = tg->se[cpu];

#define P(F) SEQ_printf(m, "  .%-30s: %lld\n", #F, (long long)(F))
#define PN(F) SEQ_printf(m, "  .%-30s: %lld.%06ld\n", #F, SPLIT_NS((s64)(F)))
	if (!se)
		return;
	PN(se->exec_start);
	PN(se->vruntime);
	PN(se->sum_exec_runtime);
	if (schedstat_enabled()) {
		PN(se->statistics.wait_start);
		PN(se->statistics.sleep_start);
		PN(se->statistics.block_start);
		PN(se->statistics.sleep_max);
		PN(se->statistics.block_max);
		PN(se->statistics.exec_max);
		PN(se->statistics.slice_max);
		PN(se->statistics.wait_max);
		PN(se->statistics.wait_sum);
		P(se->statistics.wait_count);
	}
	P(se->load.weight);
	P(se->avg.load_avg);
	P(se->avg.util_avg);
#undef PN
#undef P
}

void print_cfs_rq(struct seq_file *m, int cpu, struct cfs_rq *cfs_rq)
	__no_thread_safety_analysis
{
	s64 MIN_vruntime = -1, min_vruntime, max_vruntime = -1, spread, rq0_min_vruntime, spread0;
	struct rq *rq = cpu_rq(cpu);
	struct sched_entity *last;
	unsigned long flags;

	SEQ_printf(m, "\ncfs_rq[%d]:%s\n", cpu, task_group_path(cfs_rq->tg));
	SEQ_printf(m, "  .%-30s: %lld.%06ld\n", "exec_clock", SPLIT_NS((s64)cfs_rq->exec_clock));

	raw_spin_lock_irqsave(&rq->lock, flags);
	if (cfs_rq->rb_leftmost)
		MIN_vruntime = (s64)rb_entry(cfs_rq->rb_leftmost, struct sched_entity, run_node)->vruntime;
	{
		struct rb_node *last_node = rb_last(&cfs_rq->tasks_timeline);

		last = last_node ? rb_entry(last_node, struct sched_entity, run_node) : nullptr;
	}
	if (last)
		max_vruntime = (s64)last->vruntime;
	min_vruntime = (s64)cfs_rq->min_vruntime;
	rq0_min_vruntime = (s64)cpu_rq(0)->cfs.min_vruntime;
	raw_spin_unlock_irqrestore(&rq->lock, flags);
	SEQ_printf(m, "  .%-30s: %lld.%06ld\n", "MIN_vruntime", SPLIT_NS(MIN_vruntime));
	SEQ_printf(m, "  .%-30s: %lld.%06ld\n", "min_vruntime", SPLIT_NS(min_vruntime));
	SEQ_printf(m, "  .%-30s: %lld.%06ld\n", "max_vruntime", SPLIT_NS(max_vruntime));
	spread = max_vruntime - MIN_vruntime;
	SEQ_printf(m, "  .%-30s: %lld.%06ld\n", "spread", SPLIT_NS(spread));
	spread0 = min_vruntime - rq0_min_vruntime;
	SEQ_printf(m, "  .%-30s: %lld.%06ld\n", "spread0", SPLIT_NS(spread0));
	SEQ_printf(m, "  .%-30s: %d\n", "nr_spread_over", cfs_rq->nr_spread_over);
	SEQ_printf(m, "  .%-30s: %d\n", "nr_running", cfs_rq->nr_running);
	SEQ_printf(m, "  .%-30s: %ld\n", "load", (long)cfs_rq->load.weight);
	SEQ_printf(m, "  .%-30s: %lu\n", "load_avg", cfs_rq->avg.load_avg);
	SEQ_printf(m, "  .%-30s: %lu\n", "runnable_load_avg", cfs_rq->runnable_load_avg);
	SEQ_printf(m, "  .%-30s: %lu\n", "util_avg", cfs_rq->avg.util_avg);
	SEQ_printf(m, "  .%-30s: %ld\n", "removed_load_avg", cfs_rq->removed_load_avg.read());
	SEQ_printf(m, "  .%-30s: %ld\n", "removed_util_avg", cfs_rq->removed_util_avg.read());
	SEQ_printf(m, "  .%-30s: %lu\n", "tg_load_avg_contrib", cfs_rq->tg_load_avg_contrib);
	SEQ_printf(m, "  .%-30s: %ld\n", "tg_load_avg", cfs_rq->tg->load_avg.read());
	SEQ_printf(m, "  .%-30s: %d\n", "throttled", cfs_rq->throttled);
	SEQ_printf(m, "  .%-30s: %d\n", "throttle_count", cfs_rq->throttle_count);
	if (cfs_rq->tg != &root_task_group)
		print_cfs_group_stats(m, cpu, cfs_rq->tg);
}

static void print_rt_rq(struct seq_file *m, int cpu, struct rt_rq *rt_rq)
{
	SEQ_printf(m, "\nrt_rq[%d]:\n", cpu);
	SEQ_printf(m, "  .%-30s: %lld\n", "rt_nr_running", (long long)rt_rq->rt_nr_running);
	SEQ_printf(m, "  .%-30s: %lld\n", "rt_throttled", (long long)rt_rq->rt_throttled);
	SEQ_printf(m, "  .%-30s: %lld.%06ld\n", "rt_time", SPLIT_NS((s64)rt_rq->rt_time));
	SEQ_printf(m, "  .%-30s: %lld.%06ld\n", "rt_runtime", SPLIT_NS((s64)rt_rq->rt_runtime));
}

static void print_dl_rq(struct seq_file *m, int cpu, struct dl_rq *dl_rq)
{
	struct dl_bw *dl_bw = &cpu_rq(cpu)->rd->dl_bw;

	SEQ_printf(m, "\ndl_rq[%d]:\n", cpu);
	SEQ_printf(m, "  .%-30s: %ld\n", "dl_nr_running", (long)dl_rq->dl_nr_running);
	SEQ_printf(m, "  .%-30s: %lld\n", "dl_bw->bw", (long long)dl_bw->bw);
	SEQ_printf(m, "  .%-30s: %lld\n", "dl_bw->total_bw", (long long)dl_bw->total_bw);
}

static void print_cpu(struct seq_file *m, int cpu)
	__no_thread_safety_analysis
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;
	unsigned int freq = cpu_khz ? cpu_khz : 1;

	SEQ_printf(m, "cpu#%d, %u.%03u MHz\n", cpu, freq / 1000, freq % 1000);

#define P(x) SEQ_printf(m, "  .%-30s: %lld\n", #x, (long long)(rq->x))
#define PN(x) SEQ_printf(m, "  .%-30s: %lld.%06ld\n", #x, SPLIT_NS((s64)rq->x))
	SEQ_printf(m, "  .%-30s: %ld\n", "nr_running", (long)rq->nr_running);
	SEQ_printf(m, "  .%-30s: %lu\n", "load", (unsigned long)rq->load.weight);
	P(nr_switches);
	P(nr_load_updates);
	P(nr_uninterruptible);
	PN(next_balance);
	SEQ_printf(m, "  .%-30s: %ld\n", "curr->pid", (long)task_pid_nr(rq->curr));
	PN(clock);
	PN(clock_task);
	P(cpu_load[0]);
	P(cpu_load[1]);
	P(cpu_load[2]);
	P(cpu_load[3]);
	P(cpu_load[4]);
	P(avg_idle);
	P(max_idle_balance_cost);
#undef P
#undef PN
	if (schedstat_enabled()) {
#define P(n) SEQ_printf(m, "  .%-30s: %d\n", #n, (int)rq->n)
		P(yld_count);
		P(sched_count);
		P(sched_goidle);
		P(ttwu_count);
		P(ttwu_local);
#undef P
	}

	spin_lock_irqsave(&sched_debug_lock, flags);
	print_cfs_stats(m, cpu);
	print_rt_rq(m, cpu, &rq->rt);
	print_dl_rq(m, cpu, &rq->dl);
	print_rq(m, rq, cpu);
	spin_unlock_irqrestore(&sched_debug_lock, flags);
	SEQ_printf(m, "\n");
}

static void sched_debug_header(struct seq_file *m)
{
	u64 ktime, sched_clk, cpu_clk;
	unsigned long flags;
	const char *version = init_uts_ns.name.version;

	local_irq_save(flags);
	ktime = ktime_get_ns();
	sched_clk = sched_clock();
	cpu_clk = sched_clock_cpu((int)raw_smp_processor_id());
	local_irq_restore(flags);

	SEQ_printf(m, "Sched Debug Version: v0.11, %s %.*s\n", init_uts_ns.name.release,
		   (int)strcspn(version, " "), version);

#define P(x) SEQ_printf(m, "%-40s: %lld\n", #x, (long long)(x))
#define PN(x) SEQ_printf(m, "%-40s: %lld.%06ld\n", #x, SPLIT_NS((s64)(x)))
	PN(ktime);
	PN(sched_clk);
	PN(cpu_clk);
	P(jiffies);
	SEQ_printf(m, "%-40s: %lld\n", "sched_clock_stable()", (long long)sched_clock_stable());
#undef PN
#undef P

	SEQ_printf(m, "\n");
	SEQ_printf(m, "sysctl_sched\n");
#define P(x) SEQ_printf(m, "  .%-40s: %lld\n", #x, (long long)(x))
#define PN(x) SEQ_printf(m, "  .%-40s: %lld.%06ld\n", #x, SPLIT_NS((s64)(x)))
	PN(sysctl_sched_latency);
	PN(sysctl_sched_min_granularity);
	PN(sysctl_sched_wakeup_granularity);
	P(sysctl_sched_child_runs_first);
	P(sysctl_sched_features);
#undef PN
#undef P
	SEQ_printf(m, "  .%-40s: %d (%s)\n", "sysctl_sched_tunable_scaling",
		   (int)sysctl_sched_tunable_scaling,
		   sched_tunable_scaling_names[sysctl_sched_tunable_scaling < 3 ?
						       sysctl_sched_tunable_scaling : 0]);
	SEQ_printf(m, "\n");
}

static int sched_debug_show(struct seq_file *m, void *v)
{
	int cpu = (int)(unsigned long)v;

	if (cpu != 1)
		print_cpu(m, cpu - 2);
	else
		sched_debug_header(m);
	return 0;
}

void sysrq_sched_debug_show(void)
{
	int cpu;

	sched_debug_header(nullptr);
	for_each_online_cpu(cpu)
		print_cpu(nullptr, cpu);
}

/* Same iteration as /proc/schedstat: the header, then the online CPUs. */
static void *sched_debug_start(struct seq_file *file, loff_t *offset)
{
	return sched_cpu_seq_start(offset);
}

static void *sched_debug_next(struct seq_file *file, void *data, loff_t *offset)
{
	(*offset)++;
	return sched_debug_start(file, offset);
}

static void sched_debug_stop(struct seq_file *file, void *data) {}

static const struct seq_operations sched_debug_sops = {
	.start = sched_debug_start,
	.stop = sched_debug_stop,
	.next = sched_debug_next,
	.show = sched_debug_show,
};

static int sched_debug_release(struct inode *inode, struct file *file)
{
	return seq_release(inode, file);
}

static int sched_debug_open(struct inode *inode, struct file *filp)
{
	return seq_open(filp, &sched_debug_sops);
}

static const struct file_operations sched_debug_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = sched_debug_open,
	.release = sched_debug_release,
};

static int __init init_sched_debug_procfs(void)
{
	if (!proc_create("sched_debug", 0444, nullptr, &sched_debug_fops))
		return -ENOMEM;
	return 0;
}
__initcall(init_sched_debug_procfs);

KOVRA_END_DECLS

/* ------------------------------------------- kernel/sched_domain/ sysctls */

KOVRA_BEGIN_DECLS

static struct ctl_table sd_ctl_dir[] = {
	{ .procname = "sched_domain", .mode = 0555 },
	{},
};

static struct ctl_table sd_ctl_root[] = {
	{ .procname = "kernel", .mode = 0555, .child = sd_ctl_dir },
	{},
};

static struct ctl_table_header *sd_sysctl_header;

/* Bounds of the load-index files. */
static int min_load_idx = 0;
static int max_load_idx = 4;

static struct ctl_table *sd_alloc_ctl_entry(int n)
{
	return (struct ctl_table *)kcalloc((size_t)n, sizeof(struct ctl_table), GFP_KERNEL);
}

/* Directories own their allocated names; files have static ones. */
static void sd_free_ctl_entry(struct ctl_table **tablep)
{
	struct ctl_table *entry;

	for (entry = *tablep; entry->mode; entry++) {
		if (entry->child)
			sd_free_ctl_entry(&entry->child);
		if (!entry->proc_handler)
			kfree(entry->procname);
	}
	kfree(*tablep);
	*tablep = nullptr;
}

static void set_table_entry(struct ctl_table *entry, const char *procname, void *data, int maxlen,
			    umode_t mode, proc_handler_t *proc_handler, bool load_idx)
{
	entry->procname = procname;
	entry->data = data;
	entry->maxlen = maxlen;
	entry->mode = mode;
	entry->proc_handler = proc_handler;
	if (load_idx) {
		entry->extra1 = &min_load_idx;
		entry->extra2 = &max_load_idx;
	}
}

static struct ctl_table *sd_alloc_ctl_domain_table(struct sched_domain *sd)
{
	struct ctl_table *table = sd_alloc_ctl_entry(14);

	if (!table)
		return nullptr;
	static_assert(sizeof(sd->busy_idx) == sizeof(int) && sizeof(sd->max_newidle_lb_cost) ==
							     sizeof(unsigned long));
	set_table_entry(&table[0], "min_interval", &sd->min_interval, sizeof(long), 0644,
			proc_doulongvec_minmax, false);
	set_table_entry(&table[1], "max_interval", &sd->max_interval, sizeof(long), 0644,
			proc_doulongvec_minmax, false);
	set_table_entry(&table[2], "busy_idx", &sd->busy_idx, sizeof(int), 0644,
			proc_dointvec_minmax, true);
	set_table_entry(&table[3], "idle_idx", &sd->idle_idx, sizeof(int), 0644,
			proc_dointvec_minmax, true);
	set_table_entry(&table[4], "newidle_idx", &sd->newidle_idx, sizeof(int), 0644,
			proc_dointvec_minmax, true);
	set_table_entry(&table[5], "wake_idx", &sd->wake_idx, sizeof(int), 0644,
			proc_dointvec_minmax, true);
	set_table_entry(&table[6], "forkexec_idx", &sd->forkexec_idx, sizeof(int), 0644,
			proc_dointvec_minmax, true);
	set_table_entry(&table[7], "busy_factor", &sd->busy_factor, sizeof(int), 0644,
			proc_dointvec_minmax, false);
	set_table_entry(&table[8], "imbalance_pct", &sd->imbalance_pct, sizeof(int), 0644,
			proc_dointvec_minmax, false);
	set_table_entry(&table[9], "cache_nice_tries", &sd->cache_nice_tries, sizeof(int), 0644,
			proc_dointvec_minmax, false);
	set_table_entry(&table[10], "flags", &sd->flags, sizeof(int), 0644,
			proc_dointvec_minmax, false);
	set_table_entry(&table[11], "max_newidle_lb_cost", &sd->max_newidle_lb_cost,
			sizeof(long), 0644, proc_doulongvec_minmax, false);
	set_table_entry(&table[12], "name", (void *)sd->name, 128, 0444, proc_dostring, false);
	/* &table[13] is the terminator. */
	return table;
}

static struct ctl_table *sd_alloc_ctl_cpu_table(int cpu)
{
	struct ctl_table *entry, *table;
	struct sched_domain *sd;
	int domain_num = 0, i;
	char buf[32];

	for_each_domain(cpu, sd)
		domain_num++;
	entry = table = sd_alloc_ctl_entry(domain_num + 1);
	if (!table)
		return nullptr;

	i = 0;
	for_each_domain(cpu, sd) {
		snprintf(buf, 32, "domain%d", i);
		entry->procname = kstrdup(buf, GFP_KERNEL);
		entry->mode = 0555;
		entry->child = sd_alloc_ctl_domain_table(sd);
		entry++;
		i++;
	}
	return table;
}

void register_sched_domain_sysctl(void)
{
	int cpu_num = (int)num_possible_cpus();
	struct ctl_table *entry = sd_alloc_ctl_entry(cpu_num + 1);
	unsigned int i;
	char buf[32];

	WARN_ON(sd_ctl_dir[0].child);
	sd_ctl_dir[0].child = entry;
	if (!entry)
		return;

	for_each_possible_cpu(i) {
		snprintf(buf, 32, "cpu%u", i);
		entry->procname = kstrdup(buf, GFP_KERNEL);
		entry->mode = 0555;
		entry->child = sd_alloc_ctl_cpu_table((int)i);
		entry++;
	}

	WARN_ON(sd_sysctl_header);
	sd_sysctl_header = register_sysctl_table(sd_ctl_root);
}

void unregister_sched_domain_sysctl(void)
{
	unregister_sysctl_table(sd_sysctl_header);
	sd_sysctl_header = nullptr;
	if (sd_ctl_dir[0].child)
		sd_free_ctl_entry(&sd_ctl_dir[0].child);
}

KOVRA_END_DECLS
