/* Path names: copying them in, walking them to a (mount, entry) pair,
 * looking up single names, and the name operations on directories. */
#ifndef KOVRA_NAMEI_H
#define KOVRA_NAMEI_H

#include <kovra/types.h>
#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/delayed_call.h>
#include <uapi/kovra/fcntl.h>
#include <stddef.h>

#define PATH_MAX 4096
/* Links and automounts one lookup may cross, nested lookups included. */
#define MAXSYMLINKS 40

struct audit_names;
struct vfsmount;

/* A path name copied into the kernel.  The record and a short name share
 * one names-cache object; a long name gets the whole object. */
struct filename {
	const char *name;		/* the kernel copy */
	const char __user *uptr;	/* where it came from; null for kernel names */
	struct audit_names *aname;
	int refcnt;			/* one task's references: not atomic */
	char iname[];
};

#define EMBEDDED_NAME_MAX (PATH_MAX - offsetof(struct filename, iname))
static_assert(EMBEDDED_NAME_MAX == 4068);

/* Lookup flags. */
#define LK_FOLLOW		0x0001
#define LK_DIRECTORY		0x0002
#define LK_AUTOMOUNT		0x0004
#define LK_PARENT		0x0010
#define LK_REVAL		0x0020
#define LK_RCU			0x0040
#define LK_NO_REVAL		0x0080
#define LK_OPEN			0x0100
#define LK_CREATE		0x0200
#define LK_EXCL			0x0400
#define LK_RENAME_TARGET	0x0800
#define LK_JUMPED		0x1000
#define LK_ROOT			0x2000
#define LK_EMPTY		0x4000

/* What the last component was. */
enum { LAST_NORM, LAST_ROOT, LAST_DOT, LAST_DOTDOT, LAST_BIND };

/* Modes of walk_component. */
#define WALK_GET 1
#define WALK_PUT 2

/* One symlink being expanded. */
struct saved {
	struct path link;
	struct delayed_call done;
	const char *name;	/* where the walk resumes; null for a last component */
	unsigned seq;
};

/* The state of one walk, on the stack of the lookup that runs it. */
struct nameidata {
	struct path path;
	struct qstr last;
	struct path root;
	struct inode *inode;	/* path.dentry's, sampled with seq */
	unsigned int flags;
	unsigned seq, m_seq;
	int last_type;
	unsigned depth;
	int total_link_count;
	struct saved *stack, internal[2];
	struct filename *name;
	struct nameidata *saved;	/* the walk this one nests in */
	struct inode *link_inode;
	unsigned root_seq;
	int dfd;
};

/* What an open asks of the walk and of the last component: the flags the
 * file will carry, the creation mode, the access to check on an existing
 * file (PERM_*), the intent for the last component and the walk's flags
 * (LK_*). */
struct open_flags {
	int open_flag;
	umode_t mode;
	int acc_mode;
	int intent;
	int lookup_flags;
};

/* Rename flags. */
#define RN_NOREPLACE	0x1
#define RN_EXCHANGE	0x2
#define RN_WHITEOUT	0x4

KOVRA_BEGIN_DECLS
/* Whether a link owned by someone else in a sticky, world-writable
 * directory may be followed (0) or not (1), and the same for hard links to
 * files the linker could not use. */
extern int sysctl_protected_symlinks;
extern int sysctl_protected_hardlinks;

/* Names in (fs/filename.cpp). */
struct filename *getname_flags(const char __user *filename, int flags, int *empty);
struct filename *getname(const char __user *filename);
struct filename *getname_kernel(const char *filename);
void putname(struct filename *name);

/* The salted component hash (fs/name_hash.cpp): hash in the low half,
 * length in the high half, stopping at NUL or '/'. */
u64 hash_name(const void *salt, const char *name);

/* The walk (fs/namei.cpp). */
void set_nameidata(struct nameidata *nd, int dfd, struct filename *name);
void restore_nameidata(void);
const char *path_init(struct nameidata *nd, unsigned flags);
int link_path_walk(const char *name, struct nameidata *nd);
int walk_component(struct nameidata *nd, int flags);
int lookup_fast(struct nameidata *nd, struct path *path, struct inode **inode, unsigned *seqp);
struct dentry *lookup_slow(const struct qstr *name, struct dentry *dir, unsigned int flags);
int may_lookup(struct nameidata *nd);
int unlazy_walk(struct nameidata *nd, struct dentry *dentry, unsigned seq);
bool legitimize_path(struct nameidata *nd, struct path *path, unsigned seq);
int complete_walk(struct nameidata *nd);
void terminate_walk(struct nameidata *nd);
void set_root(struct nameidata *nd);
int nd_jump_root(struct nameidata *nd);
void path_to_nameidata(const struct path *path, struct nameidata *nd);
int lookup_last(struct nameidata *nd);
int path_lookupat(struct nameidata *nd, unsigned flags, struct path *path);
int path_parentat(struct nameidata *nd, unsigned flags, struct path *parent);
int path_mountpoint(struct nameidata *nd, unsigned flags, struct path *path);
int filename_lookup(int dfd, struct filename *name, unsigned flags, struct path *path,
		    struct path *root);
struct filename *filename_parentat(int dfd, struct filename *name, unsigned int flags,
				   struct path *parent, struct qstr *last, int *type);
int filename_mountpoint(int dfd, struct filename *name, struct path *path, unsigned int flags);

/* Mounts and dot-dot in a walk. */
bool __follow_mount_rcu(struct nameidata *nd, struct path *path, struct inode **inode,
			unsigned *seqp);
int follow_managed(struct path *path, struct nameidata *nd);
int follow_automount(struct path *path, struct nameidata *nd, bool *need_mntput);
int handle_dots(struct nameidata *nd, int type);
int path_parent_directory(struct path *path);
bool path_connected(const struct path *path);

/* Symlinks in a walk. */
int pick_link(struct nameidata *nd, struct path *link, struct inode *inode, unsigned seq);
int nd_alloc_stack(struct nameidata *nd);
int __nd_alloc_stack(struct nameidata *nd);
void put_link(struct nameidata *nd);
const char *get_link(struct nameidata *nd);
const char *trailing_symlink(struct nameidata *nd);
int may_follow_link(struct nameidata *nd);

/* Opening by name (fs/namei_open.cpp, fs/open_flags.cpp). */
/* The user's open flags and mode as an open_flags record; -EINVAL for a
 * temporary-file open without O_DIRECTORY, with O_CREAT or without write
 * access. */
int build_open_flags(int flags, umode_t mode, struct open_flags *op);
struct file *do_filp_open(int dfd, struct filename *pathname, const struct open_flags *op);
struct file *do_file_open_root(struct dentry *dentry, struct vfsmount *mnt, const char *name,
			       const struct open_flags *op);
/* The checks on an existing object at open: file type, permission,
 * append-only and no-access-time rules. */
int may_open(const struct path *path, int acc_mode, int flag);
bool may_open_dev(const struct path *path);

/* Lookup entry points (fs/namei_lookup.cpp). */
int kern_path(const char *name, unsigned int flags, struct path *path);
int user_path_at_empty(int dfd, const char __user *name, unsigned flags, struct path *path,
		       int *empty);
/* Looks name up and runs op on the path; an -ESTALE from op repeats both
 * once with LK_REVAL.  op's result, or the lookup's error. */
int user_path_retry(int dfd, const char __user *name, unsigned int flags,
		    int (*op)(const struct path *path, void *arg), void *arg);
int vfs_path_lookup(struct dentry *dentry, struct vfsmount *mnt, const char *name,
		    unsigned int flags, struct path *path);
int kern_path_mountpoint(int dfd, const char *name, struct path *path, unsigned int flags);
int user_path_mountpoint_at(int dfd, const char __user *name, unsigned int flags,
			    struct path *path);
struct dentry *kern_path_locked(const char *name, struct path *path);
struct dentry *lookup_one_len(const char *name, struct dentry *base, int len);
struct dentry *lookup_one_len_unlocked(const char *name, struct dentry *base, int len);
struct dentry *__lookup_hash(const struct qstr *name, struct dentry *base, unsigned int flags);
struct dentry *lookup_dcache(const struct qstr *name, struct dentry *dir, unsigned int flags);
int follow_up(struct path *path);
int follow_down_one(struct path *path);
int follow_down(struct path *path);
int follow_mount(struct path *path);
void nd_jump_link(struct path *path);
const char *vfs_get_link(struct dentry *dentry, struct delayed_call *done);
const char *page_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done);
void page_put_link(void *arg);
extern const struct inode_operations page_symlink_inode_operations;
int generic_readlink(struct dentry *dentry, char __user *buffer, int buflen);
int page_readlink(struct dentry *dentry, char __user *buffer, int buflen);
int readlink_copy(char __user *buffer, int buflen, const char *link);
int path_pts(struct path *path);

static inline int user_path_at(int dfd, const char __user *name, unsigned flags,
			       struct path *path)
{
	return user_path_at_empty(dfd, name, flags, path, nullptr);
}

/* Name operations on directories (fs/namei_dir.cpp); the caller holds the
 * parent directories' locks. */
int may_create(struct inode *dir, struct dentry *child);
int may_delete(struct inode *dir, struct dentry *victim, bool isdir);
bool __check_sticky(struct inode *dir, struct inode *inode);
int vfs_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool want_excl);
int vfs_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev);
int vfs_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode);
int vfs_symlink(struct inode *dir, struct dentry *dentry, const char *oldname);
int vfs_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry,
	     struct inode **delegated_inode);
int vfs_unlink(struct inode *dir, struct dentry *dentry, struct inode **delegated_inode);
int vfs_rmdir(struct inode *dir, struct dentry *dentry);
int vfs_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
	       struct dentry *new_dentry, struct inode **delegated_inode, unsigned int flags);
int vfs_whiteout(struct inode *dir, struct dentry *dentry);
struct dentry *lock_rename(struct dentry *p1, struct dentry *p2);
void unlock_rename(struct dentry *p1, struct dentry *p2);
int __page_symlink(struct inode *inode, const char *symname, int len, int nofs);
int page_symlink(struct inode *inode, const char *symname, int len);

/* Creation helpers and the name-changing calls (fs/namei_dir.cpp). */
struct dentry *filename_create(int dfd, struct filename *name, struct path *path,
			       unsigned int lookup_flags);
struct dentry *kern_path_create(int dfd, const char *pathname, struct path *path,
				unsigned int lookup_flags);
struct dentry *user_path_create(int dfd, const char __user *pathname, struct path *path,
				unsigned int lookup_flags);
void done_path_create(struct path *path, struct dentry *dentry);
long do_rmdir(int dfd, const char __user *pathname);
long do_unlinkat(int dfd, const char __user *pathname);
long sys_mknodat(int dfd, const char __user *filename, umode_t mode, unsigned int dev);
long sys_mknod(const char __user *filename, umode_t mode, unsigned int dev);
long sys_mkdirat(int dfd, const char __user *pathname, umode_t mode);
long sys_mkdir(const char __user *pathname, umode_t mode);
long sys_rmdir(const char __user *pathname);
long sys_unlinkat(int dfd, const char __user *pathname, int flag);
long sys_unlink(const char __user *pathname);
long sys_symlinkat(const char __user *oldname, int newdfd, const char __user *newname);
long sys_symlink(const char __user *oldname, const char __user *newname);
long sys_linkat(int olddfd, const char __user *oldname, int newdfd,
		const char __user *newname, int flags);
long sys_link(const char __user *oldname, const char __user *newname);
long sys_renameat2(int olddfd, const char __user *oldname, int newdfd,
		   const char __user *newname, unsigned int flags);
long sys_renameat(int olddfd, const char __user *oldname, int newdfd,
		  const char __user *newname);
long sys_rename(const char __user *oldname, const char __user *newname);
KOVRA_END_DECLS

#endif
