/* /proc/cpuinfo: only the file; the processor code lists the CPUs. */
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <asm/processor.h>

KOVRA_BEGIN_DECLS

static int cpuinfo_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &cpuinfo_op);
}

static const struct file_operations proc_cpuinfo_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = cpuinfo_open,
	.release = seq_release,
};

static int __init proc_cpuinfo_init(void)
{
	proc_create("cpuinfo", 0, nullptr, &proc_cpuinfo_operations);
	return 0;
}
fs_initcall(proc_cpuinfo_init);

KOVRA_END_DECLS
