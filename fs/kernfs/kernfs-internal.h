/* kernfs: what the node tree, the directory and file operations, the
 * inodes and the mounts share among themselves. */
#ifndef KOVRA_FS_KERNFS_INTERNAL_H
#define KOVRA_FS_KERNFS_INTERNAL_H

#include <kovra/kernfs.h>
#include <kovra/fs.h>
#include <kovra/xattr.h>

struct kernfs_node;
struct kernfs_root;
struct kstat;
struct vfsmount;
struct delayed_call;

/* One per super block, as its private data. */
struct kernfs_super_info {
	struct super_block *sb;
	struct kernfs_root *root;
	const void *ns;
	struct list_head node;		/* kernfs_root.supers, under kernfs_mutex */
};

/* Shared by the open files of one node: the poll queue and the event
 * counter that notifications advance. */
struct kernfs_open_node {
	atomic_t refcnt;
	atomic_t event;
	wait_queue_head_t poll;
	struct list_head files;		/* kernfs_open_file.list */
};

/* The longest path the message helpers and the path walk handle. */
#define KERNFS_PATH_MAX 4096

KOVRA_BEGIN_DECLS

static inline struct kernfs_super_info *kernfs_info(struct super_block *sb)
{
	return (struct kernfs_super_info *)sb->s_fs_info;
}

/* The hierarchy of a node: a directory carries it, other nodes reach it
 * through their parent.  A node made below a file (whose linking fails)
 * reaches it through the file's own parent. */
static inline struct kernfs_root *kernfs_root(struct kernfs_node *kn)
{
	if (kn->parent)
		kn = kn->parent;
	if (kernfs_type(kn) != KERNFS_DIR && kn->parent)
		kn = kn->parent;
	return kn->dir.root;
}

static inline struct kernfs_node *kernfs_dentry_node(struct dentry *dentry)
{
	return (struct kernfs_node *)dentry->d_fsdata;
}

/* A removed node has a parent but is on no sibling tree. */
static inline bool kernfs_removed(const struct kernfs_node *kn)
{
	return kn->parent && RB_EMPTY_NODE(&kn->rb);
}

static inline bool kernfs_active(const struct kernfs_node *kn)
{
	return kn->active.read_relaxed() >= 0;
}

/* Tree helpers free of locks (names.cpp); callers hold kernfs_mutex, or
 * kernfs_rename_lock for the name and path builders. */
unsigned int kernfs_name_hash(const char *name, const void *ns);
int kernfs_name_compare(unsigned int hash, const char *name, const void *ns,
			const struct kernfs_node *kn);
int kernfs_link_sibling(struct kernfs_node *kn);
bool kernfs_unlink_sibling(struct kernfs_node *kn);
struct kernfs_node *kernfs_find_ns(struct kernfs_node *parent, const char *name,
				   const void *ns);
/* Walks path below parent, cutting components in buf (KERNFS_PATH_MAX
 * bytes); null for a missing component or an overlong path. */
struct kernfs_node *kernfs_walk_ns(struct kernfs_node *parent, const char *path,
				   const void *ns, char *buf);
struct kernfs_node *kernfs_leftmost_descendant(struct kernfs_node *pos);
struct kernfs_node *kernfs_next_descendant_post(struct kernfs_node *pos,
						struct kernfs_node *root);
int kernfs_name_locked(struct kernfs_node *kn, char *buf, size_t buflen);
int kernfs_path_from_node_locked(struct kernfs_node *kn_to, struct kernfs_node *kn_from,
				 char *buf, size_t buflen);
/* The text of a link in parent pointing at target, into a buffer of
 * KERNFS_PATH_MAX bytes; 0, -EINVAL or -ENAMETOOLONG. */
int kernfs_get_target_path(struct kernfs_node *parent, struct kernfs_node *target,
			   char *path);

/* The node tree (dir.cpp). */
extern struct mutex kernfs_mutex;
extern const struct dentry_operations kernfs_dops;
extern const struct file_operations kernfs_dir_fops;
extern const struct inode_operations kernfs_dir_iops;
struct kernfs_node *kernfs_new_node(struct kernfs_node *parent, const char *name,
				    umode_t mode, unsigned int flags);
int kernfs_add_one(struct kernfs_node *kn);

/* Open files (file.cpp). */
extern const struct file_operations kernfs_file_fops;
void kernfs_unmap_bin_file(struct kernfs_node *kn);

/* Inodes (inode.cpp). */
extern const struct xattr_handler *kernfs_xattr_handlers[];
extern const struct inode_operations kernfs_symlink_iops;
void kernfs_evict_inode(struct inode *inode);
int kernfs_iop_permission(struct inode *inode, int mask);
int kernfs_iop_setattr(struct dentry *dentry, struct iattr *iattr);
int kernfs_iop_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat);
ssize_t kernfs_iop_listxattr(struct dentry *dentry, char *buf, size_t size);
/* Called with kernfs_mutex held. */
/* The parent's stored change and modification times become now, when it
 * has stored attributes. */
void kernfs_iattrs_touch(struct kernfs_node *parent);
/* Releases a node's stored attributes. */
void kernfs_iattrs_free(struct kernfs_node *kn);

/* Mounts (mount.cpp). */
extern const struct super_operations kernfs_sops;
extern struct kmem_cache *kernfs_node_cache;

KOVRA_END_DECLS

#endif
