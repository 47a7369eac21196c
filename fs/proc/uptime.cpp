/* /proc/uptime: time since boot (suspend included) and the idle time of
 * all CPUs together, in seconds with hundredths. */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/kernel_stat.h>
#include <kovra/ktime.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>

KOVRA_BEGIN_DECLS

static int uptime_proc_show(struct seq_file *m, void *v)
{
	u64 idle_ticks = 0, up = ktime_get_boot_ns(), idle;
	int i;

	for_each_possible_cpu(i)
		idle_ticks += kcpustat_cpu(i).cpustat[CPUTIME_IDLE];
	idle = idle_ticks * (NSEC_PER_SEC / HZ);
	seq_printf(m, "%lu.%02lu %lu.%02lu\n",
		   (unsigned long)(up / NSEC_PER_SEC), (unsigned long)(up % NSEC_PER_SEC / 10000000),
		   (unsigned long)(idle / NSEC_PER_SEC),
		   (unsigned long)(idle % NSEC_PER_SEC / 10000000));
	return 0;
}

static int uptime_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, uptime_proc_show, nullptr);
}

static const struct file_operations uptime_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = uptime_proc_open,
	.release = single_release,
};

static int __init proc_uptime_init(void)
{
	proc_create("uptime", 0, nullptr, &uptime_proc_fops);
	return 0;
}
fs_initcall(proc_uptime_init);

KOVRA_END_DECLS
