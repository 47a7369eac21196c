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
#include <kovra/sched_signal.h>
#include <kovra/seq_file.h>
#include <kovra/string.h>
#include <asm/uaccess.h>
#include "features.h"
#include "sched.h"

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

	/* Automatic NUMA balancing records no scans, migrations or faults
	 * here: those figures read 0. */
	if (p->mm)
		seq_printf(m, "%-45s:%21lld\n", "mm->numa_scan_seq", 0LL);
	seq_printf(m, "%-45s:%21lld\n", "numa_pages_migrated", 0LL);
	P(numa_preferred_nid);
	seq_printf(m, "%-45s:%21lld\n", "total_numa_faults", 0LL);
	seq_printf(m, "current_node=%d, numa_group_id=%d\n", cpu_to_node(task_cpu(p)),
		   task_numa_group_id(p));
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
