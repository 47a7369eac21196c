/* Host stand-ins for what the resource trees use around the trees
 * themselves: /proc registration, the listing's sequential file, the
 * opener's capability (settable), and sleeping, which never happens with
 * one thread. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/capability.h>
#include <kovra/fs.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/user_namespace.h>
#include <kovra/wait.h>
#include <kovra/device.h>
#include <kovra/ioport.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>
#include <stdlib.h>

namespace kovra {

bool resource_env_sys_admin = true;

struct proc_dir_entry *proc_create_data(const char *name, umode_t mode,
					struct proc_dir_entry *parent,
					const struct file_operations *fops, void *data)
{
	return nullptr;
}

bool file_ns_capable(const struct file *file, struct user_namespace *ns, int cap)
{
	return resource_env_sys_admin;
}

/* Nothing holds the lock on the host: contention is a bug. */
void queued_read_lock_slowpath(struct qrwlock *lock, u32 cnts) { abort(); }
void queued_write_lock_slowpath(struct qrwlock *lock) { abort(); }
void schedule(void) { abort(); }
int default_wake_function(struct __wait_queue *curr, unsigned mode, int wake_flags, void *key)
{
	return 0;
}

void dump_stack(void) {}

/* No device on the host has managed resources. */
void *devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid) { return nullptr; }
void devres_free(void *res) {}
void devres_add(struct device *dev, void *res) {}
int devres_release(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	return -ENOENT;
}
int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	return -ENOENT;
}
void dev_err(const struct device *dev, const char *fmt, ...) {}

void add_wait_queue(wait_queue_head_t *q, wait_queue_t *wait) {}
void remove_wait_queue(wait_queue_head_t *q, wait_queue_t *wait) {}
void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key) {}

} // namespace kovra
