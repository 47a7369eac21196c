/* In-memory file systems: the parts that are not built yet.
 *
 * Debug file system: not built yet. No file can be created, which callers
 * take as "no debugging file".
 *
 * The /proc file system: not built yet. A file cannot be created, which its
 * owner sees as the documented failure (no entry); nothing could open it
 * anyway. Ranges for /proc/kcore are kept on its list for when it exists.
 * Namespace files have inode numbers all the same: handed out once each,
 * from the top of the range, and never reused, so that no two namespaces
 * share one.
 *
 * /proc/tty: not built yet.  A terminal driver's entry is not shown, so
 * there is nothing to remove either.
 *
 * Per-namespace proc instances: not built yet.  A pid namespace needs no
 * proc mount, and no task has /proc entries to flush. */
#include <kovra/proc_ns.h>
#include <kovra/proc_fs.h>
#include <kovra/file.h>
#include <kovra/err.h>
#include <kovra/errno.h>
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
#include <kovra/kobject.h>
#include <kovra/kernfs.h>
#include <kovra/proc_ns.h>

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

/* No entry is ever created, so no opener asks for its data. */
void *PDE_DATA(const struct inode *inode)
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

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

static unsigned int next_ns_inum = 0xF0000000U;

int proc_alloc_inum(unsigned int *inum)
{
	unsigned int n = __atomic_fetch_add(&next_ns_inum, 1, __ATOMIC_RELAXED);

	if (n < 0xF0000000U)
		return -ENOSPC;
	*inum = n;
	return 0;
}

void proc_free_inum(unsigned int inum) {}

KOVRA_END_DECLS


KOVRA_BEGIN_DECLS

/* Namespace files: not built yet.  No descriptor refers to one. */
struct file *proc_ns_fget(int fd)
{
	struct file *file = fget((unsigned int)fd);

	if (!file)
		return (struct file *)ERR_PTR(-EBADF);
	fput(file);
	return (struct file *)ERR_PTR(-EINVAL);
}

int pid_ns_prepare_proc(struct pid_namespace *ns)
{
	return 0;
}

void pid_ns_release_proc(struct pid_namespace *ns) {}

void proc_flush_task(struct task_struct *task) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void proc_tty_register_driver(struct tty_driver *driver) {}

void proc_tty_unregister_driver(struct tty_driver *driver) {}

KOVRA_END_DECLS
