/* /proc/version: the build banner with the reader's UTS namespace names. */
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/utsname.h>
#include <kovra/start.h>

KOVRA_BEGIN_DECLS

static int version_proc_show(struct seq_file *m, void *v)
{
	const struct new_utsname *u = utsname();

	seq_printf(m, kovra_proc_banner, u->sysname, u->release, u->version);
	return 0;
}

static int version_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, version_proc_show, nullptr);
}

static const struct file_operations version_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = version_proc_open,
	.release = single_release,
};

static int __init proc_version_init(void)
{
	proc_create("version", 0, nullptr, &version_proc_fops);
	return 0;
}
fs_initcall(proc_version_init);

KOVRA_END_DECLS
