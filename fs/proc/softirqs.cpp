/* /proc/softirqs: how often each kind of softirq ran on each CPU. */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/interrupt.h>
#include <kovra/kernel_stat.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>

KOVRA_BEGIN_DECLS

static int show_softirqs(struct seq_file *p, void *v)
{
	int i, j;

	seq_puts(p, "                    ");
	for_each_possible_cpu(i)
		seq_printf(p, "CPU%-8d", i);
	seq_putc(p, '\n');

	for (i = 0; i < NR_SOFTIRQS; i++) {
		seq_printf(p, "%12s:", softirq_to_name[i]);
		for_each_possible_cpu(j)
			seq_printf(p, " %10u", per_cpu(kstat, j).softirqs[i]);
		seq_putc(p, '\n');
	}
	return 0;
}

static int softirqs_open(struct inode *inode, struct file *file)
{
	return single_open(file, show_softirqs, nullptr);
}

static const struct file_operations proc_softirqs_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = softirqs_open,
	.release = single_release,
};

static int __init proc_softirqs_init(void)
{
	proc_create("softirqs", 0, nullptr, &proc_softirqs_operations);
	return 0;
}
fs_initcall(proc_softirqs_init);

KOVRA_END_DECLS
