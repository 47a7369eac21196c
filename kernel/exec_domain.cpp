/* Personalities: the execution domain (only the native one exists, so the
 * word is stored and reported, never translated) and its behaviour flags. */
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/personality.h>
#include <kovra/proc_fs.h>
#include <kovra/sched.h>
#include <kovra/seq_file.h>

KOVRA_BEGIN_DECLS

static int execdomains_proc_show(struct seq_file *m, void *v)
{
	seq_printf(m, "0-0\tKovra           \t[kernel]\n");
	return 0;
}

static int execdomains_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, execdomains_proc_show, nullptr);
}

static const struct file_operations execdomains_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = execdomains_proc_open,
	.release = single_release,
};

static int __init proc_execdomains_init(void)
{
	proc_create("execdomains", 0444, nullptr, &execdomains_proc_fops);
	return 0;
}
module_init(proc_execdomains_init);

/* Any value is accepted, unknown domains and flags included. */
long sys_personality(unsigned int personality)
{
	unsigned int old = current->personality;

	if (personality != 0xffffffff)
		set_personality(personality);
	return old;
}

KOVRA_END_DECLS
