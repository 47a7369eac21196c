/* /proc/modules: one line per loaded module, newest first, read under
 * module_mutex so that the list and each module's users hold still. */
#include "internal.h"

#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/mutex.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>

KOVRA_BEGIN_DECLS

static void *m_start(struct seq_file *m, loff_t *pos)
	__acquires(module_mutex)
{
	mutex_lock(&module_mutex);
	return seq_list_start(&modules, *pos);
}

static void *m_next(struct seq_file *m, void *p, loff_t *pos)
{
	return seq_list_next(p, &modules, pos);
}

static void m_stop(struct seq_file *m, void *p)
	__releases(module_mutex)
{
	mutex_unlock(&module_mutex);
}

/* The users, each followed by a comma; "-" when none was printed. */
static void print_unload_info(struct seq_file *m, struct module *mod)
{
	struct module_use *use;
	bool printed = false;

	seq_printf(m, " %i ", module_refcount(mod));
	list_for_each_entry(use, &mod->source_list, source_list) {
		printed = true;
		seq_printf(m, "%s,", use->source->name);
	}
	if (mod->init && !mod->exit) {
		printed = true;
		seq_puts(m, "[permanent],");
	}
	if (!printed)
		seq_puts(m, "-");
}

int modules_show(struct seq_file *m, void *p)
{
	struct module *mod = list_entry((struct list_head *)p, struct module, list);
	char buf[MODULE_FLAGS_BUF_SIZE];

	if (mod->state == MODULE_STATE_UNFORMED)
		return 0;
	seq_printf(m, "%s %u", mod->name, mod->init_layout.size + mod->core_layout.size);
	print_unload_info(m, mod);
	seq_printf(m, " %s", mod->state == MODULE_STATE_GOING    ? "Unloading"
			     : mod->state == MODULE_STATE_COMING ? "Loading"
								 : "Live");
	seq_printf(m, " 0x%pK", mod->core_layout.base);
	if (mod->taints)
		seq_printf(m, " %s", module_flags(mod, buf));
	seq_puts(m, "\n");
	return 0;
}

static const struct seq_operations modules_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = modules_show,
};

static int modules_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &modules_op);
}

static const struct file_operations proc_modules_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = modules_open,
	.release = seq_release,
};

static int __init proc_modules_init(void)
{
	proc_create("modules", 0, nullptr, &proc_modules_operations);
	return 0;
}
module_init(proc_modules_init);

KOVRA_END_DECLS
