/* /proc/stat: CPU times summed and per online CPU, interrupt and softirq
 * counts, context switches, boot time and task counts. */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/irq.h>
#include <kovra/jiffies.h>
#include <kovra/kernel_stat.h>
#include <kovra/ktime.h>
#include <kovra/proc_fs.h>
#include <kovra/sched.h>
#include <kovra/sched_task.h>
#include <kovra/seq_file.h>
#include <kovra/tick.h>
#include <asm/hw_irq.h>

KOVRA_BEGIN_DECLS

/* Idle or iowait ticks of a CPU: the tickless accounting's figure while it
 * answers (all ones: no answer), else the tick counter. */
static u64 idle_ticks_of(int cpu, enum cpu_usage_stat which,
			 u64 (*tickless_us)(int cpu, u64 *last_update_time))
{
	u64 us = cpu_online(cpu) ? tickless_us(cpu, nullptr) : ~0ULL;

	if (us == ~0ULL)
		return kcpustat_cpu(cpu).cpustat[which];
	return us / (USEC_PER_SEC / HZ);
}

/* The ten times of a CPU in /proc/stat order. */
static void cpu_times(int cpu, u64 t[NR_STATS])
{
	const u64 *c = kcpustat_cpu(cpu).cpustat;

	t[0] = c[CPUTIME_USER];
	t[1] = c[CPUTIME_NICE];
	t[2] = c[CPUTIME_SYSTEM];
	t[3] = idle_ticks_of(cpu, CPUTIME_IDLE, get_cpu_idle_time_us);
	t[4] = idle_ticks_of(cpu, CPUTIME_IOWAIT, get_cpu_iowait_time_us);
	t[5] = c[CPUTIME_IRQ];
	t[6] = c[CPUTIME_SOFTIRQ];
	t[7] = c[CPUTIME_STEAL];
	t[8] = c[CPUTIME_GUEST];
	t[9] = c[CPUTIME_GUEST_NICE];
}

static void put_times(struct seq_file *p, const u64 t[NR_STATS])
{
	for (int k = 0; k < NR_STATS; k++)
		seq_put_decimal_ull(p, " ", jiffies_64_to_clock_t(t[k]));
	seq_putc(p, '\n');
}

static int show_stat(struct seq_file *p, void *v)
{
	u64 sum_t[NR_STATS] = {}, t[NR_STATS], sum = 0, sum_softirq = 0;
	unsigned int per_softirq_sums[NR_SOFTIRQS] = {};
	struct timespec boottime;
	int i, j;

	getboottime64(&boottime);
	for_each_possible_cpu(i) {
		cpu_times(i, t);
		for (j = 0; j < NR_STATS; j++)
			sum_t[j] += t[j];
		sum += per_cpu(kstat, i).irqs_sum + arch_irq_stat_cpu((unsigned int)i);
		for (j = 0; j < NR_SOFTIRQS; j++) {
			unsigned int n = per_cpu(kstat, i).softirqs[j];

			per_softirq_sums[j] += n;
			sum_softirq += n;
		}
	}
	sum += arch_irq_stat();

	seq_puts(p, "cpu ");
	put_times(p, sum_t);
	for_each_online_cpu(i) {
		cpu_times(i, t);
		seq_printf(p, "cpu%d", i);
		put_times(p, t);
	}

	seq_put_decimal_ull(p, "intr ", sum);
	for (j = 0; j < nr_irqs; j++)
		seq_put_decimal_ull(p, " ", kstat_irqs_usr((unsigned int)j));

	seq_printf(p, "\nctxt %llu\nbtime %llu\nprocesses %lu\nprocs_running %lu\nprocs_blocked %lu\n",
		   nr_context_switches(), (unsigned long long)boottime.tv_sec, total_forks,
		   nr_running(), nr_iowait());

	seq_put_decimal_ull(p, "softirq ", sum_softirq);
	for (j = 0; j < NR_SOFTIRQS; j++)
		seq_put_decimal_ull(p, " ", per_softirq_sums[j]);
	seq_putc(p, '\n');
	return 0;
}

static int stat_open(struct inode *inode, struct file *file)
{
	size_t size = 1024 + 128 * (size_t)num_online_cpus() + 2 * (size_t)nr_irqs;

	return single_open_size(file, show_stat, nullptr, size);
}

static const struct file_operations proc_stat_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = stat_open,
	.release = single_release,
};

static int __init proc_stat_init(void)
{
	proc_create("stat", 0, nullptr, &proc_stat_operations);
	return 0;
}
fs_initcall(proc_stat_init);

KOVRA_END_DECLS
