/* Files under /proc created by the subsystems that own them. */
#ifndef KOVRA_PROC_FS_H
#define KOVRA_PROC_FS_H

#include <kovra/types.h>

struct file_operations;
struct proc_dir_entry;
struct pid_namespace;
struct task_struct;
struct inode;

struct tty_driver;

KOVRA_BEGIN_DECLS
/* A pid namespace's internal proc instance: made with its first id,
 * released (from a work item) after its last. */
int pid_ns_prepare_proc(struct pid_namespace *ns);
void pid_ns_release_proc(struct pid_namespace *ns);
/* Forgets the /proc entries of a released task. */
void proc_flush_task(struct task_struct *task);
/* A file name below parent (null: /proc itself) served by fops, with data
 * for its opener; null when it cannot be created. */
struct proc_dir_entry *proc_create_data(const char *name, umode_t mode,
					struct proc_dir_entry *parent,
					const struct file_operations *fops, void *data);

/* The data an entry was created with, for its opener. */
void *PDE_DATA(const struct inode *inode);

static inline struct proc_dir_entry *proc_create(const char *name, umode_t mode,
						 struct proc_dir_entry *parent,
						 const struct file_operations *fops)
{
	return proc_create_data(name, mode, parent, fops, nullptr);
}

/* A terminal driver's /proc/tty/driver entry, from its proc_fops. */
void proc_tty_register_driver(struct tty_driver *driver);
void proc_tty_unregister_driver(struct tty_driver *driver);
KOVRA_END_DECLS

#endif
