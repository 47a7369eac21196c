/* In-memory file systems: the parts that are not built yet.
 *
 * Debug file system: not built yet. No file can be created, which callers
 * take as "no debugging file".
 *
 * The /proc file system: not built yet. A file cannot be created, which its
 * owner sees as the documented failure (no entry); nothing could open it
 * anyway. Ranges for /proc/kcore are kept on its list for when it exists. */
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/kcore.h>
#include <kovra/list.h>
#include <kovra/proc_fs.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>
#include <kovra/debugfs.h>

struct dentry;
KOVRA_BEGIN_DECLS

/* The architecture's directory ("x86"): none yet. */
struct dentry *arch_debugfs_dir;

struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *parent,
				   void *data, const struct file_operations *fops)
{
	return nullptr;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

struct proc_dir_entry *proc_create_data(const char *name, umode_t mode,
					struct proc_dir_entry *parent,
					const struct file_operations *fops, void *data)
{
	return nullptr;
}

static LIST_HEAD(kclist_head);

void kclist_add(struct kcore_list *new_, void *addr, size_t size, int type)
{
	new_->addr = (unsigned long)addr;
	new_->size = size;
	new_->type = type;
	list_add_tail(&new_->list, &kclist_head);
}

KOVRA_END_DECLS

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

void proc_root_init(void) {}

void nsfs_init(void) {}

struct file;

KOVRA_END_DECLS
