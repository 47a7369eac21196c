/* A small in-memory file system for the file-system self-tests: entries
 * are made by hand (hashed, with a new inode each) or by the directory
 * methods, directories look up nothing new, symlinks keep their bodies in
 * the inode, and the operations count their calls. */
#ifndef KOVRA_TESTS_VFS_FIXTURE_H
#define KOVRA_TESTS_VFS_FIXTURE_H

#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <asm/processor.h>

struct vfx {
	struct vfsmount *mnt;
	struct path root;	/* the mount's root, not referenced */
};

/* Calls of the files' operations since the last vfx_mount. */
struct vfx_calls {
	int open, release, flush, read, write;
	int lookups;		/* calls of a directory's lookup */
	int revalidates;	/* calls of d_revalidate, all modes... */
	int rcu_revalidates;	/* ...and of them in lock-free walks */
	int renames;		/* calls of the rename method */
	int open_result;	/* what open returns */
	int flush_result;	/* what flush returns */
};
extern struct vfx_calls vfx_calls;
extern const struct file_operations vfx_fops;

/* Mounts a fresh instance (kernel-internal); false if that failed. */
bool vfx_mount(struct vfx *fx);
/* An instance that keeps what is made in it, as a memory file system
 * does: every entry made by vfx_add or by a directory method stays pinned
 * by one reference (vfx_add hands that one back: not to be dropped) until
 * its name is removed, and the unmount drops the pins. */
bool vfx_mount_pinned(struct vfx *fx);
void vfx_umount(struct vfx *fx);
/* A new hashed entry name under parent with a new inode of mode; the
 * caller holds the returned reference.  A symlink gets body (kept by the
 * caller) as its i_link.  Null on failure. */
struct dentry *vfx_add(struct dentry *parent, const char *name, umode_t mode,
		       const char *body = nullptr);
/* Makes a hashed entry's revalidation ask a lock-free walk to come back
 * with references (-ECHILD), and say valid otherwise. */
void vfx_set_revalidate(struct dentry *dentry);
/* The looked-up entry name under parent, referenced, or null. */
struct dentry *vfx_find(struct dentry *parent, const char *name);

/* The running test task gets a private root and working directory (both
 * set to path) and, with its own files, a fresh descriptor table;
 * vfx_task_end gives both back. */
void vfx_task_begin(const struct path *path);
void vfx_task_end(void);

/* A pinned fixture instance as the running task's root and working
 * directory, with user-pointer checks opened to kernel buffers so that
 * the system calls take the test's names. */
struct vfx_env {
	struct vfx fx;
	struct vfsmount *m;
	struct dentry *root;
	mm_segment_t old_fs;
};
bool vfx_env_enter(struct vfx_env *e);
void vfx_env_leave(struct vfx_env *e);
/* Opens name through the open system call and hands the file back with a
 * reference of its own (the descriptor is closed again); null and *err
 * on failure. */
struct file *vfx_open_file(const char *name, int flags, long *err);


/* A fresh ramfs instance as the running task's root and working
 * directory, with a fresh descriptor table and user-pointer checks opened
 * to kernel buffers (left as vfx_task_end leaves the task). */
struct vfx_ramfs {
	struct vfsmount *mnt;
	mm_segment_t old_fs;
};
bool vfx_ramfs_enter(struct vfx_ramfs *e);
void vfx_ramfs_leave(struct vfx_ramfs *e);

/* An entry's flags and an inode's state, read or changed under their
 * locks. */
unsigned int vfx_dentry_flags(struct dentry *dentry) __must_not_hold(dentry->d_lock);
unsigned long vfx_inode_state(struct inode *inode) __must_not_hold(inode->i_lock);
void vfx_inode_set_state(struct inode *inode, unsigned long bits) __must_not_hold(inode->i_lock);

#endif
