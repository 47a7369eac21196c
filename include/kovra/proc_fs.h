/* Files under /proc created by the subsystems that own them: registered
 * entries (the tree that is not per process), the per-namespace mounts of
 * /proc and the flush of an exiting task's directories. */
#ifndef KOVRA_PROC_FS_H
#define KOVRA_PROC_FS_H

#include <kovra/types.h>
#include <kovra/cred.h>

struct file_operations;
struct proc_dir_entry;
struct pid_namespace;
struct task_struct;
struct inode;

struct tty_driver;

/* Inode number of the /proc root; registered entries take numbers from
 * PROC_DYNAMIC_FIRST upward. */
#define PROC_ROOT_INO		1
#define PROC_DYNAMIC_FIRST	0xF0000000U

KOVRA_BEGIN_DECLS
/* A pid namespace's internal proc instance: made with its first id,
 * released (from a work item) after its last. */
int pid_ns_prepare_proc(struct pid_namespace *ns);
void pid_ns_release_proc(struct pid_namespace *ns);
/* Forgets the /proc dentries of an exiting task in every namespace that
 * numbers it. */
void proc_flush_task(struct task_struct *task);

/* Registered entries.  A name is a path relative to parent (null: /proc
 * itself) whose components but the last exist already.  The creators
 * return the new entry or null (with a warning that says why). */

/* A regular file served by fops, with data for its opener; a mode without
 * permission bits reads 0444. */
struct proc_dir_entry *proc_create_data(const char *name, umode_t mode,
					struct proc_dir_entry *parent,
					const struct file_operations *fops, void *data);

static inline struct proc_dir_entry *proc_create(const char *name, umode_t mode,
						 struct proc_dir_entry *parent,
						 const struct file_operations *fops)
{
	return proc_create_data(name, mode, parent, fops, nullptr);
}

/* Directories: mode 0 means 0555. */
struct proc_dir_entry *proc_mkdir_data(const char *name, umode_t mode,
				       struct proc_dir_entry *parent, void *data);
struct proc_dir_entry *proc_mkdir_mode(const char *name, umode_t mode,
				       struct proc_dir_entry *parent);
struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent);
/* An always-empty directory under /proc that only serves to mount on. */
struct proc_dir_entry *proc_create_mount_point(const char *name);
/* A symbolic link to dest (copied). */
struct proc_dir_entry *proc_symlink(const char *name, struct proc_dir_entry *parent,
				    const char *dest);

/* Size and owner shown by inodes made from now on. */
void proc_set_size(struct proc_dir_entry *de, loff_t size);
void proc_set_user(struct proc_dir_entry *de, kuid_t uid, kgid_t gid);

/* The data an entry was created with, for its opener; that of the
 * entry's parent directory. */
void *PDE_DATA(const struct inode *inode);
void *proc_get_parent_data(const struct inode *inode);

/* Removal waits until no file operation of the entry runs, and releases
 * the files still open on it; those fail from then on. */
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);
/* With every descendant, deepest first: 0 or -ENOENT. */
int remove_proc_subtree(const char *name, struct proc_dir_entry *parent);
/* null does nothing. */
void proc_remove(struct proc_dir_entry *de);

/* A terminal driver's /proc/tty/driver entry, from its proc_fops. */
void proc_tty_register_driver(struct tty_driver *driver);
void proc_tty_unregister_driver(struct tty_driver *driver);
KOVRA_END_DECLS

#endif
