/*
 * The cpuacct controller: CPU time per control group and CPU, in
 * nanoseconds split into user and system, and the tick-sampled statistics
 * of the group's tasks.  A charge goes to the task's group and every
 * ancestor; the root's statistics are the system-wide ones.
 */
#include "sched.h"
#include <kovra/cgroup.h>
#include <kovra/slab.h>
#include <kovra/err.h>
#include <kovra/seq_file.h>
#include <kovra/kernel_stat.h>
#include <kovra/jiffies.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <asm/ptrace.h>
#include <asm/processor.h>

KOVRA_BEGIN_DECLS

enum cpuacct_stat_index {
	CPUACCT_STAT_USER,
	CPUACCT_STAT_SYSTEM,
	CPUACCT_STAT_NSTATS,
};

struct cpuacct_usage {
	u64 usages[CPUACCT_STAT_NSTATS];
};

struct cpuacct {
	struct cgroup_subsys_state css;
	struct cpuacct_usage *cpuusage;		/* per CPU */
	struct kernel_cpustat *cpustat;		/* per CPU */
};

static inline struct cpuacct *css_ca(struct cgroup_subsys_state *css)
{
	return css ? container_of(css, struct cpuacct, css) : nullptr;
}

static inline struct cpuacct *task_ca(struct task_struct *tsk)
{
	return css_ca(task_css(tsk, cpuacct_cgrp_id));
}

static inline struct cpuacct *parent_ca(struct cpuacct *ca)
{
	return css_ca(ca->css.parent);
}

static DEFINE_PER_CPU(struct cpuacct_usage, root_cpuacct_cpuusage);
static struct cpuacct root_cpuacct;

/* The root's counters are static: it exists before the allocators. */
static struct cpuacct *root_ca(void)
{
	root_cpuacct.cpustat = &kernel_cpustat;
	root_cpuacct.cpuusage = &root_cpuacct_cpuusage;
	return &root_cpuacct;
}

static struct cgroup_subsys_state *cpuacct_css_alloc(struct cgroup_subsys_state *parent_css)
{
	struct cpuacct *ca;

	if (!parent_css)
		return &root_ca()->css;
	ca = (struct cpuacct *)kzalloc(sizeof(*ca), GFP_KERNEL);
	if (!ca)
		goto out;
	ca->cpuusage = alloc_percpu(struct cpuacct_usage);
	if (!ca->cpuusage)
		goto out_free_ca;
	ca->cpustat = alloc_percpu(struct kernel_cpustat);
	if (!ca->cpustat)
		goto out_free_cpuusage;
	return &ca->css;

out_free_cpuusage:
	free_percpu(ca->cpuusage);
out_free_ca:
	kfree(ca);
out:
	return (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);
}

static void cpuacct_css_free(struct cgroup_subsys_state *css)
{
	struct cpuacct *ca = css_ca(css);

	if (ca == &root_cpuacct)
		return;
	free_percpu(ca->cpustat);
	free_percpu(ca->cpuusage);
	kfree(ca);
}

/* index CPUACCT_STAT_NSTATS stands for the sum of both. */
static u64 cpuacct_cpuusage_read(struct cpuacct *ca, int cpu, enum cpuacct_stat_index index)
{
	struct cpuacct_usage *cpuusage = per_cpu_ptr(ca->cpuusage, cpu);
	u64 data = 0;
	int i;

	BUG_ON(index > CPUACCT_STAT_NSTATS);
	if (index == CPUACCT_STAT_NSTATS) {
		for (i = 0; i < CPUACCT_STAT_NSTATS; i++)
			data += READ_ONCE(cpuusage->usages[i]);
	} else {
		data = READ_ONCE(cpuusage->usages[index]);
	}
	return data;
}

static u64 __cpuusage_read(struct cgroup_subsys_state *css, enum cpuacct_stat_index index)
{
	struct cpuacct *ca = css_ca(css);
	u64 totalcpuusage = 0;
	int i;

	for_each_possible_cpu(i)
		totalcpuusage += cpuacct_cpuusage_read(ca, i, index);
	return totalcpuusage;
}

static u64 cpuusage_user_read(struct cgroup_subsys_state *css, struct cftype *cft)
{
	return __cpuusage_read(css, CPUACCT_STAT_USER);
}

static u64 cpuusage_sys_read(struct cgroup_subsys_state *css, struct cftype *cft)
{
	return __cpuusage_read(css, CPUACCT_STAT_SYSTEM);
}

static u64 cpuusage_read(struct cgroup_subsys_state *css, struct cftype *cft)
{
	return __cpuusage_read(css, CPUACCT_STAT_NSTATS);
}

/* Only a reset to zero is allowed. */
static int cpuusage_write(struct cgroup_subsys_state *css, struct cftype *cft, u64 val)
{
	struct cpuacct *ca = css_ca(css);
	int cpu, i;

	if (val)
		return -EINVAL;
	for_each_possible_cpu(cpu) {
		struct cpuacct_usage *cpuusage = per_cpu_ptr(ca->cpuusage, cpu);

		for (i = 0; i < CPUACCT_STAT_NSTATS; i++)
			WRITE_ONCE(cpuusage->usages[i], 0);
	}
	return 0;
}

static int __cpuacct_percpu_seq_show(struct seq_file *m, enum cpuacct_stat_index index)
{
	struct cpuacct *ca = css_ca(seq_css(m));
	int i;

	for_each_possible_cpu(i)
		seq_printf(m, "%llu ", (unsigned long long)cpuacct_cpuusage_read(ca, i, index));
	seq_printf(m, "\n");
	return 0;
}

static int cpuacct_percpu_user_seq_show(struct seq_file *m, void *v)
{
	return __cpuacct_percpu_seq_show(m, CPUACCT_STAT_USER);
}

static int cpuacct_percpu_sys_seq_show(struct seq_file *m, void *v)
{
	return __cpuacct_percpu_seq_show(m, CPUACCT_STAT_SYSTEM);
}

static int cpuacct_percpu_seq_show(struct seq_file *m, void *v)
{
	return __cpuacct_percpu_seq_show(m, CPUACCT_STAT_NSTATS);
}

static const char *const cpuacct_stat_desc[] = {
	"user",
	"system",
};

static int cpuacct_all_seq_show(struct seq_file *m, void *v)
{
	struct cpuacct *ca = css_ca(seq_css(m));
	int index, cpu;

	seq_puts(m, "cpu");
	for (index = 0; index < CPUACCT_STAT_NSTATS; index++)
		seq_printf(m, " %s", cpuacct_stat_desc[index]);
	seq_puts(m, "\n");

	for_each_possible_cpu(cpu) {
		struct cpuacct_usage *cpuusage = per_cpu_ptr(ca->cpuusage, cpu);

		seq_printf(m, "%d", cpu);
		for (index = 0; index < CPUACCT_STAT_NSTATS; index++)
			seq_printf(m, " %llu", (unsigned long long)READ_ONCE(cpuusage->usages[index]));
		seq_puts(m, "\n");
	}
	return 0;
}

static int cpuacct_stats_show(struct seq_file *sf, void *v)
{
	struct cpuacct *ca = css_ca(seq_css(sf));
	s64 val[CPUACCT_STAT_NSTATS];
	int cpu, stat;

	memset(val, 0, sizeof(val));
	for_each_possible_cpu(cpu) {
		u64 *cpustat = per_cpu_ptr(ca->cpustat, cpu)->cpustat;

		val[CPUACCT_STAT_USER] += (s64)(cpustat[CPUTIME_USER] + cpustat[CPUTIME_NICE]);
		val[CPUACCT_STAT_SYSTEM] += (s64)(cpustat[CPUTIME_SYSTEM] + cpustat[CPUTIME_IRQ] +
						   cpustat[CPUTIME_SOFTIRQ]);
	}
	for (stat = 0; stat < CPUACCT_STAT_NSTATS; stat++)
		seq_printf(sf, "%s %lld\n", cpuacct_stat_desc[stat],
			   (long long)jiffies_64_to_clock_t((u64)val[stat]));
	return 0;
}

static struct cftype files[] = {
	{ .name = "usage", .read_u64 = cpuusage_read, .write_u64 = cpuusage_write },
	{ .name = "usage_user", .read_u64 = cpuusage_user_read },
	{ .name = "usage_sys", .read_u64 = cpuusage_sys_read },
	{ .name = "usage_percpu", .seq_show = cpuacct_percpu_seq_show },
	{ .name = "usage_percpu_user", .seq_show = cpuacct_percpu_user_seq_show },
	{ .name = "usage_percpu_sys", .seq_show = cpuacct_percpu_sys_seq_show },
	{ .name = "usage_all", .seq_show = cpuacct_all_seq_show },
	{ .name = "stat", .seq_show = cpuacct_stats_show },
	{},
};

/* Under the charging CPU's run-queue lock; the chain of groups is read
 * under RCU. */
void cpuacct_charge(struct task_struct *tsk, u64 cputime)
{
	struct cpuacct *ca;
	int index = CPUACCT_STAT_SYSTEM;
	struct pt_regs *regs = task_pt_regs(tsk);

	if (regs && user_mode(regs))
		index = CPUACCT_STAT_USER;

	rcu_read_lock();
	for (ca = task_ca(tsk); ca; ca = parent_ca(ca))
		this_cpu_ptr(ca->cpuusage)->usages[index] += cputime;
	rcu_read_unlock();
}

/* The root is left out: its statistics are kernel_cpustat, which the
 * caller has updated already. */
void cpuacct_account_field(struct task_struct *tsk, int index, u64 val)
{
	struct cpuacct *ca;

	rcu_read_lock();
	for (ca = task_ca(tsk); ca && ca != &root_cpuacct; ca = parent_ca(ca))
		this_cpu_ptr(ca->cpustat)->cpustat[index] += val;
	rcu_read_unlock();
}

struct cgroup_subsys cpuacct_cgrp_subsys = {
	.css_alloc = cpuacct_css_alloc,
	.css_free = cpuacct_css_free,
	.early_init = true,
	.legacy_cftypes = files,
};

KOVRA_END_DECLS
