/* Kernel file-system node trees: directories, attribute files and links
 * that exist independently of any mount, and the VFS side that shows them
 * (sysfs, control groups).
 *
 * Two counts keep a node alive and usable.  count is a plain reference:
 * the node stays in memory while it is held.  active guards calls into
 * the node's owner: removal first deactivates (no new active reference can
 * be taken) and then waits until every running call has dropped its own,
 * so an owner may free what its callbacks use once removal returns. */
#ifndef KOVRA_KERNFS_H
#define KOVRA_KERNFS_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/rbtree.h>
#include <kovra/idr.h>
#include <kovra/wait.h>
#include <kovra/mutex.h>
#include <kovra/bug.h>

struct kernfs_node;
struct kernfs_root;
struct kernfs_ops;
struct kernfs_open_file;
struct kernfs_open_node;
struct kernfs_iattrs;
struct kernfs_syscall_ops;
struct seq_file;
struct file;
struct inode;
struct dentry;
struct super_block;
struct file_system_type;
struct vm_area_struct;
struct vm_operations_struct;
struct lock_class_key;

/* Node type: the low four bits of flags. */
enum kernfs_node_type {
	KERNFS_DIR = 0x0001,
	KERNFS_FILE = 0x0002,
	KERNFS_LINK = 0x0004,
};

#define KERNFS_TYPE_MASK 0x000f
#define KERNFS_FLAG_MASK (~KERNFS_TYPE_MASK)

enum kernfs_node_flag {
	KERNFS_ACTIVATED = 0x0010,
	KERNFS_NS = 0x0020,
	KERNFS_HAS_SEQ_SHOW = 0x0040,
	KERNFS_HAS_MMAP = 0x0080,
	KERNFS_LOCKDEP = 0x0100,
	KERNFS_SUICIDAL = 0x0400,
	KERNFS_SUICIDED = 0x0800,
	KERNFS_EMPTY_DIR = 0x1000,
};

/* kernfs_root.flags */
enum kernfs_root_flag {
	/* New nodes stay invisible until the owner calls kernfs_activate. */
	KERNFS_ROOT_CREATE_DEACTIVATED = 0x0001,
	/* Opening a file also checks its mode against the ops it has. */
	KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK = 0x0002,
};

/* active starts here; activation brings it to 0, removal adds it again. */
#define KN_DEACTIVATED_BIAS (-0x7fffffff)

struct kernfs_elem_dir {
	unsigned long subdirs;		/* child directories */
	struct rb_root children;	/* ordered by hash, ns, name */
	struct kernfs_root *root;	/* set on every directory */
};

struct kernfs_elem_symlink {
	struct kernfs_node *target_kn;	/* holds a count reference */
};

struct kernfs_elem_attr {
	const struct kernfs_ops *ops;
	struct kernfs_open_node *open;
	loff_t size;
	struct kernfs_node *notify_next;	/* non-null while queued */
};

struct kernfs_node {
	atomic_t count;
	atomic_t active;
	struct kernfs_node *parent;	/* null only for a root node */
	const char *name;
	struct rb_node rb;		/* cleared while not linked */
	const void *ns;			/* namespace tag, compared by value */
	unsigned int hash;		/* of (name, ns) */
	union {
		struct kernfs_elem_dir dir;
		struct kernfs_elem_symlink symlink;
		struct kernfs_elem_attr attr;
	};
	void *priv;
	unsigned short flags;
	umode_t mode;
	unsigned int ino;
	struct kernfs_iattrs *iattr;
};

/* A hierarchy owner's answers to system calls on its mounts; every slot
 * may be null. */
struct kernfs_syscall_ops {
	int (*remount_fs)(struct kernfs_root *root, int *flags, char *data);
	int (*show_options)(struct seq_file *sf, struct kernfs_root *root);
	int (*mkdir)(struct kernfs_node *parent, const char *name, umode_t mode);
	int (*rmdir)(struct kernfs_node *kn);
	int (*rename)(struct kernfs_node *kn, struct kernfs_node *new_parent,
		      const char *new_name);
	int (*show_path)(struct seq_file *sf, struct kernfs_node *kn, struct kernfs_root *root);
};

struct kernfs_root {
	struct kernfs_node *kn;
	unsigned int flags;
	struct ida ino_ida;
	struct kernfs_syscall_ops *syscall_ops;
	struct list_head supers;	/* kernfs_super_info.node */
	wait_queue_head_t deactivate_waitq;
};

/* One open file of a kernfs file node. */
struct kernfs_open_file {
	struct kernfs_node *kn;
	struct file *file;
	void *priv;			/* the owner's */
	struct mutex mutex;		/* one owner call at a time */
	struct mutex prealloc_mutex;	/* guards prealloc_buf */
	int event;			/* the node's event at the last read */
	struct list_head list;		/* kernfs_open_node.files */
	char *prealloc_buf;
	size_t atomic_write_len;
	bool mmapped;
	const struct vm_operations_struct *vm_ops;
};

/* The owner's operations of a file node.  Reads go through seq_show when
 * it is set, else through read. */
struct kernfs_ops {
	int (*seq_show)(struct seq_file *sf, void *v);
	void *(*seq_start)(struct seq_file *sf, loff_t *ppos);
	void *(*seq_next)(struct seq_file *sf, void *v, loff_t *ppos);
	void (*seq_stop)(struct seq_file *sf, void *v);
	/* At most 4096 bytes into buf; the count or an error. */
	ssize_t (*read)(struct kernfs_open_file *of, char *buf, size_t bytes, loff_t off);
	/* 0: writes are handed over 4096 bytes at a time; else the largest
	 * write accepted, handed over whole. */
	size_t atomic_write_len;
	/* Allocate the read/write buffer once at open. */
	bool prealloc;
	/* buf[bytes] is always 0; the count consumed or an error. */
	ssize_t (*write)(struct kernfs_open_file *of, char *buf, size_t bytes, loff_t off);
	int (*mmap)(struct kernfs_open_file *of, struct vm_area_struct *vma);
};

KOVRA_BEGIN_DECLS

static inline enum kernfs_node_type kernfs_type(const struct kernfs_node *kn)
{
	return (enum kernfs_node_type)(kn->flags & KERNFS_TYPE_MASK);
}

/* Children of kn are told apart by namespace tag from now on; only for
 * an empty directory (anything else is warned about and left alone). */
static inline void kernfs_enable_ns(struct kernfs_node *kn)
{
	if (WARN_ON_ONCE(kernfs_type(kn) != KERNFS_DIR))
		return;
	if (WARN_ON_ONCE(!RB_EMPTY_ROOT(&kn->dir.children)))
		return;
	kn->flags |= KERNFS_NS;
}

static inline bool kernfs_ns_enabled(const struct kernfs_node *kn)
{
	return kn->flags & KERNFS_NS;
}

/* Names and paths, under the rename lock (any context).  Both return the
 * length of the full text, which may exceed buflen (then it is cut and
 * terminated); the path is relative to kn_from (the root when null), "/"
 * for a node to itself, -EINVAL across hierarchies. */
int kernfs_name(struct kernfs_node *kn, char *buf, size_t buflen);
int kernfs_path_from_node(struct kernfs_node *kn_to, struct kernfs_node *kn_from, char *buf,
			  size_t buflen);
void pr_cont_kernfs_name(struct kernfs_node *kn);
void pr_cont_kernfs_path(struct kernfs_node *kn);
struct kernfs_node *kernfs_get_parent(struct kernfs_node *kn);
/* Lookups: the node with a count reference, or null. */
struct kernfs_node *kernfs_find_and_get_ns(struct kernfs_node *parent, const char *name,
					   const void *ns);
struct kernfs_node *kernfs_walk_and_get_ns(struct kernfs_node *parent, const char *path,
					   const void *ns);
void kernfs_get(struct kernfs_node *kn);
void kernfs_put(struct kernfs_node *kn);
/* kn, or null when it is being removed. */
struct kernfs_node *kernfs_get_active(struct kernfs_node *kn);
void kernfs_put_active(struct kernfs_node *kn);

struct kernfs_node *kernfs_node_from_dentry(struct dentry *dentry);
struct kernfs_root *kernfs_root_from_sb(struct super_block *sb);
struct dentry *kernfs_node_dentry(struct kernfs_node *kn, struct super_block *sb);
/* The inode of kn in sb, with a reference, or null. */
struct inode *kernfs_get_inode(struct super_block *sb, struct kernfs_node *kn);

/* Hierarchies and nodes; creators return the node or an error pointer. */
struct kernfs_root *kernfs_create_root(struct kernfs_syscall_ops *scops, unsigned int flags,
				       void *priv);
void kernfs_destroy_root(struct kernfs_root *root);
struct kernfs_node *kernfs_create_dir_ns(struct kernfs_node *parent, const char *name,
					 umode_t mode, void *priv, const void *ns);
struct kernfs_node *kernfs_create_empty_dir(struct kernfs_node *parent, const char *name);
struct kernfs_node *__kernfs_create_file(struct kernfs_node *parent, const char *name,
					 umode_t mode, loff_t size, const struct kernfs_ops *ops,
					 void *priv, const void *ns, struct lock_class_key *key);
struct kernfs_node *kernfs_create_link(struct kernfs_node *parent, const char *name,
				       struct kernfs_node *target);
void kernfs_activate(struct kernfs_node *kn);
/* Removes kn and everything below it, waiting for running calls. */
void kernfs_remove(struct kernfs_node *kn);
void kernfs_break_active_protection(struct kernfs_node *kn);
void kernfs_unbreak_active_protection(struct kernfs_node *kn);
/* Removal from within one of kn's own file operations: true for the one
 * caller that removed it. */
bool kernfs_remove_self(struct kernfs_node *kn);
int kernfs_remove_by_name_ns(struct kernfs_node *parent, const char *name, const void *ns);
int kernfs_rename_ns(struct kernfs_node *kn, struct kernfs_node *new_parent,
		     const char *new_name, const void *new_ns);
/* Stores a mode, owner or time change in the node; 0 or -ENOMEM. */
int kernfs_setattr(struct kernfs_node *kn, const struct iattr *iattr);
/* Wakes pollers and file-change watchers of a file node; any context. */
void kernfs_notify(struct kernfs_node *kn);

/* Mounts. */
const void *kernfs_super_ns(struct super_block *sb);
struct dentry *kernfs_mount_ns(struct file_system_type *fs_type, int flags,
			       struct kernfs_root *root, unsigned long magic,
			       bool *new_sb_created, const void *ns);
void kernfs_kill_sb(struct super_block *sb);
struct super_block *kernfs_pin_sb(struct kernfs_root *root, const void *ns);

/* Boot: the node cache. */
void kernfs_init(void);

KOVRA_END_DECLS

#endif
