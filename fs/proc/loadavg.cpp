/* /proc/loadavg: the three load averages, runnable/all threads and the
 * last pid handed out in the reader's pid namespace. */
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/loadavg.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/proc_fs.h>
#include <kovra/sched.h>
#include <kovra/seq_file.h>

KOVRA_BEGIN_DECLS

static int loadavg_proc_show(struct seq_file *m, void *v)
{
	unsigned long avnrun[3];

	get_avenrun(avnrun, FIXED_1 / 200, 0);
	seq_printf(m, "%lu.%02lu %lu.%02lu %lu.%02lu %ld/%d %d\n",
		   LOAD_INT(avnrun[0]), LOAD_FRAC(avnrun[0]),
		   LOAD_INT(avnrun[1]), LOAD_FRAC(avnrun[1]),
		   LOAD_INT(avnrun[2]), LOAD_FRAC(avnrun[2]),
		   (long)nr_running(), nr_threads,
		   READ_ONCE(task_active_pid_ns(current)->last_pid));
	return 0;
}

static int loadavg_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, loadavg_proc_show, nullptr);
}

static const struct file_operations loadavg_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = loadavg_proc_open,
	.release = single_release,
};

static int __init proc_loadavg_init(void)
{
	proc_create("loadavg", 0, nullptr, &loadavg_proc_fops);
	return 0;
}
fs_initcall(proc_loadavg_init);

KOVRA_END_DECLS
