/* The /proc file system: not built yet.  A file cannot be created, which
 * its owner sees as the documented failure (no entry); nothing could open
 * it anyway. */
#include <kovra/kernel.h>
#include <kovra/proc_fs.h>

KOVRA_BEGIN_DECLS

struct proc_dir_entry *proc_create_data(const char *name, umode_t mode,
					struct proc_dir_entry *parent,
					const struct file_operations *fops, void *data)
{
	return nullptr;
}

KOVRA_END_DECLS
