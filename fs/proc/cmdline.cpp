/* /proc/cmdline: the boot command line as start-up saved it. */
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>

KOVRA_BEGIN_DECLS

static int cmdline_proc_show(struct seq_file *m, void *v)
{
	seq_printf(m, "%s\n", saved_command_line);
	return 0;
}

static int cmdline_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, cmdline_proc_show, nullptr);
}

static const struct file_operations cmdline_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = cmdline_proc_open,
	.release = single_release,
};

static int __init proc_cmdline_init(void)
{
	proc_create("cmdline", 0, nullptr, &cmdline_proc_fops);
	return 0;
}
fs_initcall(proc_cmdline_init);

KOVRA_END_DECLS
