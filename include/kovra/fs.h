/* Inodes, super blocks, file-system types and open files: the objects
 * every file system plugs into. */
#ifndef KOVRA_FS_H
#define KOVRA_FS_H

#include <kovra/types.h>
#include <kovra/compiler.h>
#include <kovra/errno.h>
#include <kovra/uaccess.h>
#include <kovra/list.h>
#include <kovra/list_bl.h>
#include <kovra/llist.h>
#include <kovra/list_lru.h>
#include <kovra/shrinker.h>
#include <kovra/spinlock.h>
#include <kovra/rwsem.h>
#include <kovra/percpu-rwsem.h>
#include <kovra/percpu.h>
#include <kovra/cpumask.h>
#include <kovra/mutex.h>
#include <kovra/wait.h>
#include <kovra/workqueue.h>
#include <kovra/rcupdate.h>
#include <kovra/time64.h>
#include <kovra/cred.h>
#include <kovra/kdev_t.h>
#include <kovra/module.h>
#include <kovra/pid.h>
#include <kovra/dcache.h>
#include <kovra/radix-tree.h>
#include <kovra/rbtree.h>
#include <uapi/kovra/stat.h>
#include <uapi/kovra/openflags.h>
#include <stddef.h>

struct vfsmount;
struct dentry;
struct iovec;
struct compat_iovec;


typedef unsigned int fmode_t;

/* The kernel's own time record, also in host builds, where the C
 * library has one of the same name. */
#ifdef KOVRA_HOST
typedef kovra::timespec ktimespec_t;
#else
typedef struct timespec ktimespec_t;
#endif

struct module;
struct block_device;
struct backing_dev_info;
struct user_namespace;
struct mtd_info;
struct bio;
struct buffer_head;
struct block_device;
struct seq_file;
struct files_struct;
struct kstat;
struct iattr;
struct posix_acl;
struct delayed_call;
struct fiemap_extent_info;
struct file_lock_context;
struct pipe_inode_info;
struct cdev;
struct fs_pin;
struct export_operations;
struct xattr_handler;
struct quotactl_ops;
struct dquot_operations;
struct fscrypt_operations;
struct bio;
struct buffer_head;
struct kstatfs;
struct workqueue_struct;
struct page;
struct address_space_operations;
struct file;


/* The page cache of one inode: its pages by index, the memory areas that
 * map it, and its operations.  Lookups walk page_tree under RCU alone;
 * changes to it take tree_lock. */
struct address_space {
	struct inode *host;
	struct radix_tree_root page_tree __guarded_by(tree_lock);
	/* Guards page_tree's changes, its tags, nrpages and nrexceptional.
	 * Always taken with interrupts off, because writeback completion
	 * clears tags from interrupt context; taken inside the page lock and
	 * i_mmap_rwsem. */
	spinlock_t tree_lock;
	atomic_t i_mmap_writable;	/* shared writable areas; < 0: refused */
	struct rb_root i_mmap __guarded_by(i_mmap_rwsem);
	/* Guards the tree of areas that map the file (i_mmap).  Taken
	 * after mmap_sem, before the anon_vma locks, the page lock and
	 * tree_lock. */
	struct rw_semaphore i_mmap_rwsem __acquired_before(tree_lock);
	unsigned long nrpages __guarded_by(tree_lock);
	unsigned long nrexceptional __guarded_by(tree_lock);
	unsigned long writeback_index;
	const struct address_space_operations *a_ops;
	unsigned long flags;		/* AS_* bits */
	/* Guards private_list (the file system's own, e.g. buffers to write
	 * with the inode); taken inside the page lock. */
	spinlock_t private_lock;
	gfp_t gfp_mask;
	struct list_head private_list __guarded_by(private_lock);
	void *private_data;
};

/* The counts without tree_lock: a snapshot, for a decision made again
 * under the lock (or by the walk it starts, which finds nothing in an
 * empty tree) or for a report that may be stale (statistics). */
static inline unsigned long mapping_nrpages(const struct address_space *mapping)
	__no_thread_safety_analysis
{
	return mapping->nrpages;
}

static inline unsigned long mapping_nrexceptional(const struct address_space *mapping)
	__no_thread_safety_analysis
{
	return mapping->nrexceptional;
}

struct writeback_control;
struct swap_info_struct;

/* A file system's page-cache operations; every slot may be null unless a
 * caller says otherwise. */
struct address_space_operations {
	int (*writepage)(struct page *page, struct writeback_control *wbc);
	int (*readpage)(struct file *file, struct page *page);
	int (*writepages)(struct address_space *mapping, struct writeback_control *wbc);
	int (*set_page_dirty)(struct page *page);
	int (*readpages)(struct file *file, struct address_space *mapping,
			 struct list_head *pages, unsigned int nr_pages);
	int (*write_begin)(struct file *file, struct address_space *mapping, loff_t pos,
			   unsigned int len, unsigned int flags, struct page **pagep, void **fsdata);
	int (*write_end)(struct file *file, struct address_space *mapping, loff_t pos,
			 unsigned int len, unsigned int copied, struct page *page, void *fsdata);
	unsigned long (*bmap)(struct address_space *mapping, unsigned long block);
	void (*invalidatepage)(struct page *page, unsigned int offset, unsigned int length);
	int (*releasepage)(struct page *page, gfp_t gfp);
	void (*freepage)(struct page *page);
	ssize_t (*direct_IO)(struct kiocb *iocb, struct iov_iter *iter);
	int (*migratepage)(struct address_space *mapping, struct page *newpage,
			   struct page *page, int mode);
	bool (*isolate_page)(struct page *page, int mode);
	void (*putback_page)(struct page *page);
	int (*launder_page)(struct page *page);
	int (*is_partially_uptodate)(struct page *page, unsigned long from, unsigned long count);
	void (*is_dirty_writeback)(struct page *page, bool *dirty, bool *writeback);
	int (*error_remove_page)(struct address_space *mapping, struct page *page);
	int (*swap_activate)(struct swap_info_struct *sis, struct file *file, u64 *span);
	void (*swap_deactivate)(struct file *file);
};

/* One read or write request against one file.  Synchronous requests live
 * on the caller's stack and carry no completion. */
struct kiocb {
	struct file *ki_filp;
	loff_t ki_pos;
	void (*ki_complete)(struct kiocb *iocb, long ret, long ret2);
	void *private_;
	int ki_flags;
};

#define IOCB_EVENTFD	0x1
#define IOCB_APPEND	0x2
#define IOCB_DIRECT	0x4
#define IOCB_HIPRI	0x8
#define IOCB_DSYNC	0x10
#define IOCB_SYNC	0x20
#define IOCB_WRITE	0x40

/* i_state */
#define INODE_DIRTY_SYNC	0x1
#define INODE_DIRTY_DATASYNC	0x2
#define INODE_DIRTY_PAGES	0x4
#define INODE_NEW		0x8
#define INODE_WILL_FREE		0x10
#define INODE_FREEING		0x20
#define INODE_CLEAR		0x40
#define INODE_SYNC		0x80
#define INODE_REFERENCED	0x100
#define INODE_DIO_WAKEUP	0x200
#define INODE_LINKABLE		0x400
#define INODE_DIRTY_TIME	0x800
#define INODE_DIRTY_TIME_EXPIRED 0x1000	/* time-stamp dirt old enough to write */
#define INODE_NEW_BIT		3
#define INODE_SYNC_BIT		7
#define INODE_DIO_WAKEUP_BIT	9
#define INODE_DIRTY_INODE	(INODE_DIRTY_SYNC | INODE_DIRTY_DATASYNC)
#define INODE_DIRTY		(INODE_DIRTY_INODE | INODE_DIRTY_PAGES)
#define INODE_DIRTY_ALL		(INODE_DIRTY | INODE_DIRTY_TIME)
static_assert(INODE_DIRTY_ALL == 0x807);

/* i_opflags */
#define IOP_FASTPERM	0x0001
#define IOP_LOOKUP	0x0002
#define IOP_NOFOLLOW	0x0004
#define IOP_XATTR	0x0008

/* i_flags */
#define S_SYNC		0x1
#define S_NOATIME	0x2
#define S_APPEND	0x4
#define S_IMMUTABLE	0x8
#define S_DEAD		0x10
#define S_DIRSYNC	0x40
#define S_NOCMTIME	0x80
#define S_SWAPFILE	0x100
#define S_AUTOMOUNT	0x800
#define S_NOSEC		0x1000
#define S_DAX		0x2000

/* What an ACL slot holds when nothing is cached. */
#define ACL_NOT_CACHED ((struct posix_acl *)-1)

struct inode_operations {
	struct dentry *(*lookup)(struct inode *dir, struct dentry *dentry, unsigned int flags);
	const char *(*get_link)(struct dentry *dentry, struct inode *inode,
				struct delayed_call *done);
	int (*permission)(struct inode *inode, int mask);
	struct posix_acl *(*get_acl)(struct inode *inode, int type);
	int (*readlink)(struct dentry *dentry, char __user *buf, int buflen);
	int (*create)(struct inode *dir, struct dentry *dentry, umode_t mode, bool excl);
	int (*link)(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry);
	int (*unlink)(struct inode *dir, struct dentry *dentry);
	int (*symlink)(struct inode *dir, struct dentry *dentry, const char *symname);
	int (*mkdir)(struct inode *dir, struct dentry *dentry, umode_t mode);
	int (*rmdir)(struct inode *dir, struct dentry *dentry);
	int (*mknod)(struct inode *dir, struct dentry *dentry, umode_t mode, u32 dev);
	int (*rename)(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
		      struct dentry *new_dentry, unsigned int flags);
	int (*setattr)(struct dentry *dentry, struct iattr *attr);
	int (*getattr)(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat);
	ssize_t (*listxattr)(struct dentry *dentry, char *buf, size_t size);
	int (*fiemap)(struct inode *inode, struct fiemap_extent_info *fieinfo, u64 start,
		      u64 len);
	int (*update_time)(struct inode *inode, ktimespec_t *time, int flags);
	int (*atomic_open)(struct inode *dir, struct dentry *dentry, struct file *file,
			   unsigned open_flag, umode_t create_mode, int *opened);
	int (*tmpfile)(struct inode *dir, struct dentry *dentry, umode_t mode);
	int (*set_acl)(struct inode *inode, struct posix_acl *acl, int type);
};

struct inode {
	umode_t i_mode;
	unsigned short i_opflags;
	kuid_t i_uid;
	kgid_t i_gid;
	unsigned int i_flags;
	struct posix_acl *i_acl;
	struct posix_acl *i_default_acl;
	const struct inode_operations *i_op;
	struct super_block *i_sb;
	struct address_space *i_mapping;
	void *i_security;
	unsigned long i_ino;
	union {
		const unsigned int i_nlink;
		unsigned int __i_nlink;
	};
	u32 i_rdev;		/* dev_t */
	loff_t i_size;
	ktimespec_t i_atime;
	ktimespec_t i_mtime;
	ktimespec_t i_ctime;
	/* Guards the state and the list of aliases.  Taken after
	 * inode_hash_lock and before the d_lock of an alias. */
	spinlock_t i_lock;
	unsigned short i_bytes;
	unsigned int i_blkbits;
	u64 i_blocks;
	unsigned long i_state __guarded_by(i_lock);
	struct rw_semaphore i_rwsem;
	unsigned long dirtied_when;
	unsigned long dirtied_time_when;
	struct hlist_node i_hash;
	struct list_head i_io_list;
	void *i_wb;
	int i_wb_frn_winner;
	u16 i_wb_frn_avg_time;
	u16 i_wb_frn_history;
	struct list_head i_lru;
	struct list_head i_sb_list;
	struct list_head i_wb_list;
	union {
		struct hlist_head i_dentry;	/* the aliases, under i_lock */
		struct rcu_head i_rcu;
	};
	u64 i_version;
	atomic_t i_count;
	atomic_t i_dio_count;
	atomic_t i_writecount;
	const struct file_operations *i_fop;
	struct file_lock_context *i_flctx;
	struct address_space i_data;
	struct list_head i_devices;
	union {
		struct pipe_inode_info *i_pipe;
		struct block_device *i_bdev;
		struct cdev *i_cdev;
		char *i_link;
		unsigned i_dir_seq;
	};
	u32 i_generation;
	u32 i_fsnotify_mask;
	struct hlist_head i_fsnotify_marks;
	void *i_crypt_info;
	void *i_private;
};

/* The "inode-nr" and "inode-state" table. */
struct inodes_stat_t {
	long nr_inodes;
	long nr_unused;
	long dummy[5];
};

struct ctl_table;
struct ctl_table;

KOVRA_BEGIN_DECLS
/* The sum of a per-CPU count over the possible CPUs, never below 0: a
 * CPU's part may be negative, and a sum racing with changes may dip. */
static inline long sum_percpu_count(long *var)
{
	long sum = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		sum += *per_cpu_ptr(var, cpu);
	return sum < 0 ? 0 : sum;
}

static inline bool IS_DEADDIR(const struct inode *inode) { return inode->i_flags & S_DEAD; }
static inline bool IS_APPEND(const struct inode *inode) { return inode->i_flags & S_APPEND; }
static inline bool IS_IMMUTABLE(const struct inode *inode) { return inode->i_flags & S_IMMUTABLE; }
static inline bool IS_SWAPFILE(const struct inode *inode) { return inode->i_flags & S_SWAPFILE; }

/* The inode lock: exclusive for changes of a directory's names, shared
 * for lookups in it. */
static inline void inode_lock(struct inode *inode) __acquires(inode->i_rwsem) { down_write(&inode->i_rwsem); }
static inline void inode_unlock(struct inode *inode) __releases(inode->i_rwsem) { up_write(&inode->i_rwsem); }
static inline void inode_lock_shared(struct inode *inode) __acquires_shared(inode->i_rwsem) { down_read(&inode->i_rwsem); }
static inline void inode_unlock_shared(struct inode *inode) __releases_shared(inode->i_rwsem) { up_read(&inode->i_rwsem); }
static inline bool inode_is_locked(struct inode *inode) { return rwsem_is_locked(&inode->i_rwsem); }

static inline bool inode_unhashed(const struct inode *inode)
{
	return hlist_unhashed(&inode->i_hash);
}

/* The i_state reads and writes that need no i_lock, each with its reason. */

/* INODE_LINKABLE is set on a new tmpfile before any name or descriptor
 * reaches it, and cleared by the link that names it with the inode's
 * i_rwsem held, as its readers hold it. */
static inline bool inode_is_linkable(const struct inode *inode) __no_thread_safety_analysis
{
	return inode->i_state & INODE_LINKABLE;
}

/* After iget_locked: INODE_NEW is cleared only by unlock_new_inode from
 * the caller that got the new inode, and an inode never gets it back. */
static inline bool inode_is_new(const struct inode *inode) __no_thread_safety_analysis
{
	return inode->i_state & INODE_NEW;
}

/* For fsync deciding what to write: a bit set after this read belongs to
 * a change made after the fsync began, and a bit cleared meanwhile was
 * written back.  Statistics read it too: a momentary count is all they
 * report. */
static inline unsigned long inode_dirty_bits(const struct inode *inode)
	__no_thread_safety_analysis
{
	return inode->i_state & INODE_DIRTY_ALL;
}

/* A new inode that nothing else can reach yet (new_inode_pseudo, on no
 * list): its state is set without the lock. */
static inline void inode_init_state(struct inode *inode, unsigned long state)
	__no_thread_safety_analysis
{
	inode->i_state = state;
}

static inline void inode_fake_hash(struct inode *inode)
{
	hlist_add_fake(&inode->i_hash);
}
KOVRA_END_DECLS

/* Super-block and mount-call flags (s_flags). */
#define MSF_RDONLY	0x1
#define MSF_NOSUID	0x2
#define MSF_NODEV	0x4
#define MSF_NOEXEC	0x8
#define MSF_SYNCHRONOUS	0x10
#define MSF_MANDLOCK	0x40
#define MSF_DIRSYNC	0x80
#define MSF_NOATIME	0x400
#define MSF_NODIRATIME	0x800
#define MSF_SILENT	0x8000
#define MSF_POSIXACL	0x10000
#define MSF_KERNMOUNT	0x400000
#define MSF_I_VERSION	0x800000
#define MSF_LAZYTIME	0x2000000
#define MSF_NOSEC	0x10000000
#define MSF_BORN	0x20000000
#define MSF_ACTIVE	0x40000000
#define MSF_NOUSER	0x80000000	/* internal: user space may not mount it */

/* The largest file size a 64-bit offset allows. */
#define MAX_LFS_FILESIZE ((loff_t)0x7fffffffffffffffLL)

/* i_flags: an inode kept for the kernel's own use. */
#define S_PRIVATE	0x200
/* What a remount may change. */
#define MSF_RMT_MASK (MSF_RDONLY | MSF_SYNCHRONOUS | MSF_MANDLOCK | MSF_I_VERSION | MSF_LAZYTIME)
static_assert(MSF_RMT_MASK == 0x2800051);

/* s_iflags */
#define SB_I_NOEXEC 0x2
#define SB_I_NODEV 0x4
#define SB_I_USERNS_VISIBLE 0x10	/* user namespaces may mount it where it shows */

/* Freeze levels. */
enum {
	SB_UNFROZEN = 0,
	SB_FREEZE_WRITE = 1,
	SB_FREEZE_PAGEFAULT = 2,
	SB_FREEZE_FS = 3,
	SB_FREEZE_COMPLETE = 4,
};
#define SB_FREEZE_LEVELS (SB_FREEZE_COMPLETE - 1)

struct sb_writers {
	int frozen;
	wait_queue_head_t wait_unfrozen;
	struct percpu_rw_semaphore rw_sem[SB_FREEZE_LEVELS];
};

struct super_operations {
	struct inode *(*alloc_inode)(struct super_block *sb);
	void (*destroy_inode)(struct inode *inode);
	void (*dirty_inode)(struct inode *inode, int flags);
	int (*write_inode)(struct inode *inode, struct writeback_control *wbc);
	int (*drop_inode)(struct inode *inode);
	void (*evict_inode)(struct inode *inode);
	void (*put_super)(struct super_block *sb);
	int (*sync_fs)(struct super_block *sb, int wait);
	int (*freeze_super)(struct super_block *sb);
	int (*freeze_fs)(struct super_block *sb);
	int (*thaw_super)(struct super_block *sb);
	int (*unfreeze_fs)(struct super_block *sb);
	int (*statfs)(struct dentry *dentry, struct kstatfs *buf);
	int (*remount_fs)(struct super_block *sb, int *flags, char *data);
	void (*umount_begin)(struct super_block *sb);
	int (*show_options)(struct seq_file *m, struct dentry *root);
	int (*show_devname)(struct seq_file *m, struct dentry *root);
	int (*show_path)(struct seq_file *m, struct dentry *root);
	int (*show_stats)(struct seq_file *m, struct dentry *root);
	ssize_t (*quota_read)(struct super_block *sb, int type, char *data, size_t len, loff_t off);
	ssize_t (*quota_write)(struct super_block *sb, int type, const char *data, size_t len,
			       loff_t off);
	void **(*get_dquots)(struct inode *inode);
	int (*bdev_try_to_free_page)(struct super_block *sb, struct page *page, gfp_t wait);
	long (*nr_cached_objects)(struct super_block *sb, struct shrink_control *sc);
	long (*free_cached_objects)(struct super_block *sb, struct shrink_control *sc);
};

struct super_block {
	struct list_head s_list;
	u32 s_dev;		/* dev_t */
	unsigned char s_blocksize_bits;
	unsigned long s_blocksize;
	loff_t s_maxbytes;
	struct file_system_type *s_type;
	const struct super_operations *s_op;
	const struct dquot_operations *dq_op;
	const struct quotactl_ops *s_qcop;
	const struct export_operations *s_export_op;
	unsigned long s_flags;
	unsigned long s_iflags;
	unsigned long s_magic;
	struct dentry *s_root;
	struct rw_semaphore s_umount;
	int s_count;
	atomic_t s_active;
	void *s_security;
	const struct xattr_handler **s_xattr;
	const struct fscrypt_operations *s_cop;
	struct hlist_bl_head s_anon;
	struct list_head s_mounts;
	struct block_device *s_bdev;
	struct backing_dev_info *s_bdi;
	struct mtd_info *s_mtd;
	struct hlist_node s_instances;
	unsigned int s_quota_types;
	void *s_dquot;
	struct sb_writers s_writers;
	char s_id[32];
	u8 s_uuid[16];
	void *s_fs_info;
	unsigned int s_max_links;
	fmode_t s_mode;
	u32 s_time_gran;
	struct mutex s_vfs_rename_mutex;
	char *s_subtype;
	char *s_options;
	const struct dentry_operations *s_d_op;
	int cleancache_poolid;
	struct shrinker s_shrink;
	atomic_long_t s_remove_count;
	int s_readonly_remount;
	struct workqueue_struct *s_dio_done_wq;
	struct hlist_head s_pins;
	struct user_namespace *s_user_ns;
	struct list_lru s_dentry_lru;
	struct list_lru s_inode_lru;
	struct rcu_head rcu;
	struct work_struct destroy_work;
	struct mutex s_sync_lock;
	int s_stack_depth;
	spinlock_t s_inode_list_lock;
	struct list_head s_inodes;
	spinlock_t s_inode_wblist_lock;
	struct list_head s_inodes_wb;
};

static inline bool sb_rdonly(const struct super_block *sb)
{
	return sb->s_flags & MSF_RDONLY;
}

/* File-system type flags. */
#define FSTYPE_REQUIRES_DEV		1
#define FSTYPE_BINARY_MOUNTDATA		2
#define FSTYPE_HAS_SUBTYPE		4
#define FSTYPE_USERNS_MOUNT		8
#define FSTYPE_RENAME_DOES_D_MOVE	0x8000

struct file_system_type {
	const char *name;
	int fs_flags;
	struct dentry *(*mount)(struct file_system_type *type, int flags, const char *dev_name,
				void *data);
	void (*kill_sb)(struct super_block *sb);
	struct module *owner;
	struct file_system_type *next;
	struct hlist_head fs_supers;
};

struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};

/* f_mode: what an open file may do and holds. */
#define FILE_MODE_READ		0x1
#define FILE_MODE_WRITE		0x2
#define FILE_MODE_LSEEK		0x4
#define FILE_MODE_PREAD		0x8
#define FILE_MODE_PWRITE	0x10
#define FILE_MODE_RANDOM	0x1000		/* random access advised: no read-ahead windows */
#define FILE_MODE_UNSIGNED_OFFSET	0x2000
#define FILE_MODE_PATH		0x4000		/* a path-only handle: no I/O */
#define FILE_MODE_ATOMIC_POS	0x8000		/* shared position under f_pos_lock */
#define FILE_MODE_WRITER	0x10000		/* holds write access to inode and mount */
#define FILE_MODE_CAN_READ	0x20000
#define FILE_MODE_CAN_WRITE	0x40000
#define FILE_MODE_NO_NOTIFY	0x4000000

struct pid;

/* Who receives the asynchronous-I/O signals of a file. */
struct fown_struct {
	rwlock_t lock;
	struct pid *pid;	/* referenced */
	int pid_type;
	kuid_t uid, euid;
	int signum;
};

/* One subscription of a file to an event source's asynchronous-I/O
 * signals.  Lists are read under RCU; a record is freed after a grace
 * period. */
struct flock;

struct fasync_struct {
	spinlock_t fa_lock;	/* fa_fd and fa_file */
	int magic;		/* FASYNC_MAGIC while valid */
	int fa_fd;
	struct fasync_struct *fa_next;
	struct file *fa_file;	/* null once being removed */
	struct rcu_head fa_rcu;
};
#define FASYNC_MAGIC	0x4601

/* Read-ahead state of an open file. */
struct file_ra_state {
	unsigned long start;
	unsigned int size;
	unsigned int async_size;
	unsigned int ra_pages;
	unsigned int mmap_miss;
	loff_t prev_pos;
};

struct file {
	union {
		struct llist_node fu_llist;	/* on the delayed-release list */
		struct rcu_head fu_rcuhead;	/* task work or RCU free */
	} f_u;
	struct path f_path;
	struct inode *f_inode;
	const struct file_operations *f_op;
	spinlock_t f_lock;	/* f_flags changes and f_ep_links */
	atomic_long_t f_count;
	unsigned int f_flags;	/* open flags (O_*) */
	fmode_t f_mode;		/* FILE_MODE_* */
	struct mutex f_pos_lock;
	loff_t f_pos;
	struct fown_struct f_owner;
	const struct cred *f_cred;
	struct file_ra_state f_ra;
	u64 f_version;
	void *f_security;
	void *private_data;
	struct list_head f_ep_links;
	struct list_head f_tfile_llink;
	struct address_space *f_mapping;
};

struct inode;
struct kiocb;
struct iov_iter;
struct dir_context;
struct poll_table_struct;
struct vm_area_struct;
struct file_lock;
struct page;

/* The operations reached through an open file.  owner is the module that
 * provides them, referenced while a file uses the table. */
struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *file, loff_t offset, int whence);
	ssize_t (*read)(struct file *file, char __user *buf, size_t size, loff_t *ppos);
	ssize_t (*write)(struct file *file, const char __user *buf, size_t size, loff_t *ppos);
	ssize_t (*read_iter)(struct kiocb *iocb, struct iov_iter *iter);
	ssize_t (*write_iter)(struct kiocb *iocb, struct iov_iter *iter);
	int (*iterate)(struct file *file, struct dir_context *ctx);
	int (*iterate_shared)(struct file *file, struct dir_context *ctx);
	unsigned int (*poll)(struct file *file, struct poll_table_struct *wait);
	long (*unlocked_ioctl)(struct file *file, unsigned int cmd, unsigned long arg);
	long (*compat_ioctl)(struct file *file, unsigned int cmd, unsigned long arg);
	int (*mmap)(struct file *file, struct vm_area_struct *vma);
	int (*open)(struct inode *inode, struct file *file);
	int (*flush)(struct file *file, void *id);
	int (*release)(struct inode *inode, struct file *file);
	int (*fsync)(struct file *file, loff_t start, loff_t end, int datasync);
	int (*fasync)(int fd, struct file *file, int on);
	int (*lock)(struct file *file, int cmd, struct file_lock *fl);
	ssize_t (*sendpage)(struct file *file, struct page *page, int offset, size_t size,
			    loff_t *ppos, int more);
	unsigned long (*get_unmapped_area)(struct file *file, unsigned long addr,
					   unsigned long len, unsigned long pgoff,
					   unsigned long flags);
	int (*check_flags)(int flags);
	int (*setfl)(struct file *file, unsigned long flags);
	int (*flock)(struct file *file, int cmd, struct file_lock *fl);
	ssize_t (*splice_write)(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos,
				size_t len, unsigned int flags);
	ssize_t (*splice_read)(struct file *in, loff_t *ppos, struct pipe_inode_info *pipe,
			       size_t len, unsigned int flags);
	int (*setlease)(struct file *file, long type, struct file_lock **lease, void **priv);
	long (*fallocate)(struct file *file, int mode, loff_t offset, loff_t len);
	void (*show_fdinfo)(struct seq_file *m, struct file *file);
	ssize_t (*copy_file_range)(struct file *in, loff_t pos_in, struct file *out,
				   loff_t pos_out, size_t len, unsigned int flags);
	int (*clone_file_range)(struct file *in, loff_t pos_in, struct file *out,
				loff_t pos_out, u64 len);
	ssize_t (*dedupe_file_range)(struct file *src, u64 loff, u64 len, struct file *dst,
				     u64 dst_loff);
};

KOVRA_BEGIN_DECLS
/* A file that changes its operations at open (a device picking a minor's
 * table) takes a reference on the new table's module before dropping the
 * old one's. */
static inline const struct file_operations *fops_get(const struct file_operations *fops)
{
	return fops && try_module_get(fops->owner) ? fops : nullptr;
}

static inline void replace_fops(struct file *f, const struct file_operations *fops)
{
	module_put(f->f_op->owner);
	f->f_op = fops;
}

/* The inode cache. */
extern struct inodes_stat_t inodes_stat;
extern const struct file_operations no_open_fops;
struct inode *alloc_inode(struct super_block *sb);
[[nodiscard]] int inode_init_always(struct super_block *sb, struct inode *inode);
void inode_init_once(struct inode *inode);
/* Sets up a mapping's tree, locks and lists once, when its memory is made. */
void address_space_init_once(struct address_space *mapping);
struct inode *new_inode_pseudo(struct super_block *sb);
struct inode *new_inode(struct super_block *sb);
void inode_sb_list_add(struct inode *inode);
void __insert_inode_hash(struct inode *inode, unsigned long hashval);
void __remove_inode_hash(struct inode *inode);
struct inode *iget_locked(struct super_block *sb, unsigned long ino);
struct inode *iget5_locked(struct super_block *sb, unsigned long hashval,
			   int (*test)(struct inode *, void *), int (*set)(struct inode *, void *),
			   void *data);
struct inode *ilookup(struct super_block *sb, unsigned long ino);
struct inode *ilookup5(struct super_block *sb, unsigned long hashval,
		       int (*test)(struct inode *, void *), void *data);
struct inode *ilookup5_nowait(struct super_block *sb, unsigned long hashval,
			      int (*test)(struct inode *, void *), void *data);
struct inode *find_inode_nowait(struct super_block *sb, unsigned long hashval,
				int (*match)(struct inode *, unsigned long, void *), void *data);
int insert_inode_locked(struct inode *inode);
int insert_inode_locked4(struct inode *inode, unsigned long hashval,
			 int (*test)(struct inode *, void *), void *data);
void unlock_new_inode(struct inode *inode);
struct inode *igrab(struct inode *inode);
void ihold(struct inode *inode);
void __iget(struct inode *inode);
unsigned int get_next_ino(void);
unsigned long iunique(struct super_block *sb, unsigned long max_reserved);
void iput(struct inode *inode);
void clear_inode(struct inode *inode);
void free_inode_nonrcu(struct inode *inode);
int generic_delete_inode(struct inode *inode);
void inode_add_lru(struct inode *inode) __must_hold(inode->i_lock);
long prune_icache_sb(struct super_block *sb, struct shrink_control *sc);
void evict_inodes(struct super_block *sb);
int invalidate_inodes(struct super_block *sb, bool kill_dirty);
long get_nr_inodes(void);
long get_nr_inodes_unused(void);
long get_nr_dirty_inodes(void);
/* Refreshes inodes_stat from the per-CPU counts (never negative). */
void inodes_stat_refresh(void);
/* "inode-nr" and "inode-state": the refreshed table. */
int proc_nr_inodes(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		   loff_t *ppos);
void inode_dio_wait(struct inode *inode);
void inode_dio_begin(struct inode *inode);
void inode_dio_end(struct inode *inode);

/* Direct I/O of block-mapped files.  Options: reads take the inode lock
 * while blocks are looked up (DIO_LOCKING); writes never fill holes inside
 * the file (DIO_SKIP_HOLES); asynchronous writes past the end stay
 * asynchronous (DIO_ASYNC_EXTEND); the I/O is not counted in i_dio_count
 * (DIO_SKIP_DIO_COUNT). */
#define DIO_LOCKING		0x01
#define DIO_SKIP_HOLES		0x02
#define DIO_ASYNC_EXTEND	0x04
#define DIO_SKIP_DIO_COUNT	0x08
/* The file system's view of the end of a request: a non-zero return
 * replaces the result. */
typedef int(dio_iodone_t)(struct kiocb *iocb, loff_t offset, ssize_t bytes, void *private_);
/* Submits one bio for the file system, which completes it through
 * dio_end_io. */
typedef void(dio_submit_t)(struct bio *bio, struct inode *inode, loff_t file_offset);
/* Bytes moved (possibly short: the caller does the rest through the page
 * cache), a negative error, or -EIOCBQUEUED for an asynchronous request
 * that completes through the control block. */
ssize_t __blockdev_direct_IO(struct kiocb *iocb, struct inode *inode, struct block_device *bdev,
			     struct iov_iter *iter,
			     int (*get_block)(struct inode *, u64, struct buffer_head *, int),
			     dio_iodone_t end_io, dio_submit_t submit_io, int flags);
void dio_end_io(struct bio *bio, int error);
int inode_needs_sync(struct inode *inode);
void inode_nohighmem(struct inode *inode);
unsigned long bmap(struct inode *inode, unsigned long block);
void wait_on_inode(struct inode *inode);
void inode_init_early(void);
void inode_init(void);

static inline void insert_inode_hash(struct inode *inode)
{
	__insert_inode_hash(inode, inode->i_ino);
}

static inline void remove_inode_hash(struct inode *inode)
{
	if (!inode_unhashed(inode) && !hlist_fake(&inode->i_hash))
		__remove_inode_hash(inode);
}

/* Bad inodes. */
extern const struct inode_operations bad_inode_ops;
extern const struct file_operations bad_file_ops;
void make_bad_inode(struct inode *inode);
bool is_bad_inode(struct inode *inode);
void iget_failed(struct inode *inode);

/* Super blocks. */
extern struct list_head super_blocks;
extern spinlock_t sb_lock;
struct super_block *sget_userns(struct file_system_type *type,
				int (*test)(struct super_block *, void *),
				int (*set)(struct super_block *, void *), int flags,
				struct user_namespace *user_ns, void *data);
struct super_block *sget(struct file_system_type *type, int (*test)(struct super_block *, void *),
			 int (*set)(struct super_block *, void *), int flags, void *data);
int set_anon_super(struct super_block *s, void *data);
int set_bdev_super(struct super_block *s, void *data);
int test_bdev_super(struct super_block *s, void *data);
int ns_set_super(struct super_block *sb, void *data);
int ns_test_super(struct super_block *sb, void *data);
int compare_single(struct super_block *s, void *p);
int get_anon_bdev(dev_t *p);
void free_anon_bdev(dev_t dev);
struct dentry *mount_bdev(struct file_system_type *fs_type, int flags, const char *dev_name,
			  void *data, int (*fill_super)(struct super_block *, void *, int));
struct dentry *mount_nodev(struct file_system_type *fs_type, int flags, void *data,
			   int (*fill_super)(struct super_block *, void *, int));
struct dentry *mount_single(struct file_system_type *fs_type, int flags, void *data,
			    int (*fill_super)(struct super_block *, void *, int));
struct dentry *mount_ns(struct file_system_type *fs_type, int flags, void *data, void *ns,
			struct user_namespace *user_ns,
			int (*fill_super)(struct super_block *, void *, int));
void deactivate_super(struct super_block *s);
void deactivate_locked_super(struct super_block *s);
void put_super(struct super_block *sb);
void drop_super(struct super_block *sb);
void generic_shutdown_super(struct super_block *sb) __releases(sb->s_umount);
void kill_anon_super(struct super_block *sb) __releases(sb->s_umount);
void kill_litter_super(struct super_block *sb) __releases(sb->s_umount);
void kill_block_super(struct super_block *sb) __releases(sb->s_umount);
struct super_block *get_super(struct block_device *bdev);
struct super_block *get_super_thawed(struct block_device *bdev);
struct super_block *user_get_super(dev_t dev);
struct super_block *get_active_super(struct block_device *bdev);
void iterate_supers(void (*f)(struct super_block *, void *), void *arg);
/* Takes s_umount for reading without waiting and keeps it only for a
 * fully set-up, live instance: whether it is held. */
bool trylock_super(struct super_block *sb);
void iterate_supers_type(struct file_system_type *type,
			 void (*f)(struct super_block *, void *), void *arg);
int do_remount_sb(struct super_block *sb, int flags, void *data, int force);
void emergency_remount(void);
int freeze_super(struct super_block *sb);
int thaw_super(struct super_block *sb);
int __sb_start_write(struct super_block *sb, int level, bool wait);
void __sb_end_write(struct super_block *sb, int level);
unsigned long super_cache_count(struct shrinker *shrink, struct shrink_control *sc);
unsigned long super_cache_scan(struct shrinker *shrink, struct shrink_control *sc);
void drop_pagecache_sb(struct super_block *sb, void *unused);
extern int sysctl_drop_caches;
/* vm.drop_caches: 1 page cache, 2 slab objects, 4 silences the message. */
int drop_caches_sysctl_handler(struct ctl_table *table, int write, void __user *buffer,
			       size_t *length, loff_t *ppos);

static inline void sb_start_write(struct super_block *sb)
{
	__sb_start_write(sb, SB_FREEZE_WRITE, true);
}

static inline void sb_end_write(struct super_block *sb)
{
	__sb_end_write(sb, SB_FREEZE_WRITE);
}

/* File-system types. */
int register_filesystem(struct file_system_type *fs);
int unregister_filesystem(struct file_system_type *fs);
struct file_system_type *get_fs_type(const char *name);
void get_filesystem(struct file_system_type *fs);
void put_filesystem(struct file_system_type *fs);
int get_filesystem_list(char *buf);
struct dentry *mount_fs(struct file_system_type *type, int flags, const char *name, void *data);
/* The sysfs(2) call: type index by name, name by index, or the count. */
long sys_sysfs(int option, unsigned long arg1, unsigned long arg2);

/* Neighbours of the file-system core: syncing, page cache, writeback,
 * block devices, character devices and file locks. */
int sync_filesystem(struct super_block *sb);
/* Writes a file's range [start, end] and its metadata (all of it, or what
 * reading the data needs when datasync is set) to stable storage. */
int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync);
/* The same over the whole file. */
int vfs_fsync(struct file *file, int datasync);
void truncate_inode_pages_final(struct address_space *mapping);
unsigned long invalidate_mapping_pages(struct address_space *mapping, unsigned long start,
				       unsigned long end);
void inode_io_list_del(struct inode *inode);
void inode_wait_for_writeback(struct inode *inode);
int write_inode_now(struct inode *inode, int sync);
void __mark_inode_dirty(struct inode *inode, int flags);
bool inode_has_buffers(struct inode *inode);
int remove_inode_buffers(struct inode *inode);
void bd_forget(struct inode *inode);
void cd_forget(struct inode *inode);
/* Drops the reference an open file held on its character device. */
void cdev_put(struct cdev *p);
/* ioctl dispatch (fs/ioctl.cpp): the commands every file understands,
 * those of regular files, then the file's own unlocked_ioctl (-ENOTTY
 * without one, or for its -ENOIOCTLCMD). */
long SyS_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg);
int do_vfs_ioctl(struct file *filp, unsigned int fd, unsigned int cmd, unsigned long arg);
long vfs_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);
int ioctl_preallocate(struct file *filp, void __user *argp);

KOVRA_END_DECLS

/* What a file system's fiemap operation fills: fiemap_check_flags refuses
 * (-EBADR, leaving the refused flags in fi_flags) what it does not do;
 * fiemap_fill_next_extent is 0 to go on, 1 to stop, or -EFAULT. */
struct fiemap_extent;
struct fiemap_extent_info {
	unsigned int fi_flags;
	unsigned int fi_extents_mapped;
	unsigned int fi_extents_max;
	struct fiemap_extent __user *fi_extents_start;
};

KOVRA_BEGIN_DECLS
int fiemap_check_flags(struct fiemap_extent_info *fieinfo, u32 fs_flags);
int fiemap_fill_next_extent(struct fiemap_extent_info *info, u64 logical, u64 phys, u64 len,
			    u32 flags);

/* fcntl and signal-driven I/O (fs/fcntl.cpp).  fasync_helper: 1 when a
 * subscription was added or removed, 0 when one was updated or there was
 * none to remove, or -ENOMEM.  kill_fasync takes a POLL_* reason. */
int fasync_helper(int fd, struct file *filp, int on, struct fasync_struct **fapp);
/* A subscription record prepared before a caller takes its locks (for
 * fasync_insert_entry), and its release when it was not linked in. */
struct fasync_struct *fasync_alloc(void);
void fasync_free(struct fasync_struct *new_);
struct fasync_struct *fasync_insert_entry(int fd, struct file *filp, struct fasync_struct **fapp,
					  struct fasync_struct *new_);
int fasync_remove_entry(struct file *filp, struct fasync_struct **fapp);
void kill_fasync(struct fasync_struct **fp, int sig, int band);
/* Owners: a negative arg names a process group.  f_setown fails with
 * -ESRCH for a number that names nothing and keeps the old owner. */
int f_setown(struct file *filp, long arg, int force);
void __f_setown(struct file *filp, struct pid *pid, enum pid_type type, int force);
void f_delown(struct file *filp);
int f_getown(struct file *filp);
void send_sigio(struct fown_struct *fown, int fd, int band);
int send_sigurg(struct fown_struct *fown);
int setfl(int fd, struct file *filp, unsigned long arg);
long SyS_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg);
/* The commands fcntl forwards: record locks, leases, directory
 * notification and pipe sizes (memory-file seals: shmem_fs.h). */
int fcntl_getlk(struct file *filp, unsigned int cmd, struct flock __user *flock);
int fcntl_setlk(unsigned int fd, struct file *filp, unsigned int cmd, struct flock __user *flock);
int fcntl_setlease(unsigned int fd, struct file *filp, long arg);
int fcntl_getlease(struct file *filp);
/* Zero refuses new leases; a lease holder has lease_break_time seconds to
 * give way before its lease is broken by force. */
extern int leases_enable;
extern int lease_break_time;
int fcntl_dirnotify(int fd, struct file *filp, unsigned long arg);
long pipe_fcntl(struct file *file, unsigned int cmd, unsigned long arg);

/* Record locks and leases a closing file or owner held go with it. */
void locks_remove_file(struct file *file);
void locks_remove_posix(struct file *file, void *owner);
/* The fdinfo lines of the record locks held on file through files. */
void show_fd_locks(struct seq_file *f, struct file *filp, struct files_struct *files);
/* -EAGAIN when a mandatory lock is held on the file's inode. */
int locks_mandatory_locked(struct file *file);
/* Checks [start, end] of inode against mandatory locks for a lock of type
 * (F_RDLCK 0, F_WRLCK 1) owned by filp (or nobody): 0 or the conflict's
 * error. */
int locks_mandatory_area(struct inode *inode, struct file *filp, loff_t start, loff_t end,
			 unsigned char type);

/* Mandatory locking applies: the super block allows it and the mode has
 * set-group-id without group execute. */
static inline bool mandatory_lock(const struct inode *inode)
{
	return (inode->i_sb->s_flags & MSF_MANDLOCK) &&
	       (inode->i_mode & (S_ISGID | S_IXGRP)) == S_ISGID;
}
/* Sets a file's size through notify_change (time_attrs: IA_* to add;
 * filp: the file the change goes through, or null). */
int do_truncate(struct dentry *dentry, loff_t length, unsigned int time_attrs, struct file *filp);

/* Write access to an inode's contents: counted in i_writecount, which is
 * negative while writers are denied (a program running from the file):
 * then -ETXTBSY. */
static inline int get_write_access(struct inode *inode)
{
	int c = inode->i_writecount.read_relaxed();

	do {
		if (c < 0)
			return -ETXTBSY;
	} while (!inode->i_writecount.try_cmpxchg_acquire(&c, c + 1));
	return 0;
}

static inline void put_write_access(struct inode *inode)
{
	inode->i_writecount.dec_release();
}

/* The other side: a running program (a mapping with VM_DENYWRITE) keeps
 * writers out; -ETXTBSY while the file is open for writing. */
static inline int deny_write_access(struct file *file)
{
	atomic_t *wc = &file->f_inode->i_writecount;
	int c = wc->read_relaxed();

	do {
		if (c > 0)
			return -ETXTBSY;
	} while (!wc->try_cmpxchg_acquire(&c, c - 1));
	return 0;
}

static inline void allow_write_access(struct file *file)
{
	if (file)
		file->f_inode->i_writecount.inc_release();
}

/* Shared writable mappings of a file are counted in i_mmap_writable; a
 * negative count refuses new ones (-EPERM). */
static inline int mapping_map_writable(struct address_space *mapping)
{
	int c = mapping->i_mmap_writable.read_relaxed();

	do {
		if (c < 0)
			return -EPERM;
	} while (!mapping->i_mmap_writable.try_cmpxchg_acquire(&c, c + 1));
	return 0;
}

static inline void mapping_unmap_writable(struct address_space *mapping)
{
	mapping->i_mmap_writable.dec_release();
}

static inline loff_t i_size_read(const struct inode *inode)
{
	return READ_ONCE(inode->i_size);
}

static inline void i_size_write(struct inode *inode, loff_t i_size)
{
	WRITE_ONCE(inode->i_size, i_size);
}

/* Writes to the inode reach the disk before the call returns. */
static inline bool IS_SYNC(const struct inode *inode)
{
	return (inode->i_sb->s_flags & MSF_SYNCHRONOUS) || (inode->i_flags & S_SYNC);
}

static inline bool IS_DAX(const struct inode *inode)
{
	return inode->i_flags & S_DAX;
}

/* The IOCB bits that follow from how the file was opened. */
static inline int iocb_flags(struct file *file)
{
	struct inode *host = file->f_mapping->host;
	int res = 0;

	if (file->f_flags & O_APPEND)
		res |= IOCB_APPEND;
	if ((file->f_flags & O_DIRECT) || IS_DAX(host))
		res |= IOCB_DIRECT;
	if ((file->f_flags & O_DSYNC) || IS_SYNC(host))
		res |= IOCB_DSYNC;
	if (file->f_flags & __O_SYNC)
		res |= IOCB_SYNC;
	return res;
}

static inline void init_sync_kiocb(struct kiocb *kiocb, struct file *file)
{
	*kiocb = (struct kiocb){
		.ki_filp = file,
		.ki_pos = 0,
		.ki_complete = nullptr,
		.private_ = nullptr,
		.ki_flags = iocb_flags(file),
	};
}

static inline bool is_sync_kiocb(const struct kiocb *kiocb)
{
	return !kiocb->ki_complete;
}

/* Page faults that dirty pages count as writers of the super block. */
static inline void sb_start_pagefault(struct super_block *sb)
{
	__sb_start_write(sb, SB_FREEZE_PAGEFAULT, true);
}

static inline void sb_end_pagefault(struct super_block *sb)
{
	__sb_end_write(sb, SB_FREEZE_PAGEFAULT);
}
void cgroup_writeback_umount(void);
void locks_free_lock_context(struct inode *inode);
/* Breaks the leases and delegations on inode that conflict with an access
 * of mode (an open mode; with the non-blocking bit, -EWOULDBLOCK instead
 * of waiting); type FL_DELEG selects delegations, FL_LEASE ordinary leases. */
int __break_lease(struct inode *inode, unsigned int mode, unsigned int type);
struct block_device *blkdev_get_by_path(const char *path, fmode_t mode, void *holder);
void blkdev_put(struct block_device *bdev, fmode_t mode);
/* The block device of a number, referenced (bdput); null without memory. */
struct block_device *bdget(dev_t dev);
void bdput(struct block_device *bdev);
/* Opens bdev: 0, or the error with the caller's reference consumed. */
int blkdev_get(struct block_device *bdev, fmode_t mode, void *holder);
/* Writes out what the device's file system and cache hold dirty. */
int fsync_bdev(struct block_device *bdev);
/* Drops the device's cached state: 0 or -EBUSY when a mount holds it. */
int __invalidate_device(struct block_device *bdev, bool kill_dirty);
int sync_blockdev(struct block_device *bdev);
/* Writes a block device's cached pages, waiting for them when wait is
 * set: 0 or the error; 0 for no device. */
int __sync_blockdev(struct block_device *bdev, int wait);
/* Calls f on every open block device. */
void iterate_bdevs(void (*f)(struct block_device *, void *), void *arg);
void invalidate_bdev(struct block_device *bdev);
int sb_set_blocksize(struct super_block *sb, int size);
int bdev_read_only(struct block_device *bdev);
void files_init(void);
void files_maxfiles_init(void);
void bdev_cache_init(void);
void chrdev_init(void);
/* The coarse wall-clock time truncated to the inode's granularity. */
struct timespec current_time(struct inode *inode);

/* Delegations: a name change that would invalidate one on an inode breaks
 * it first.  try_break_deleg starts the break without waiting and hands
 * the inode (with a reference) to the caller, who drops its locks, waits
 * in break_deleg_wait and retries. */
#define FL_DELEG		0x4
#define FL_LEASE		0x20

static inline int break_deleg(struct inode *inode, unsigned int mode)
{
	/* Nobody holds a delegation without a lock context. */
	if (READ_ONCE(inode->i_flctx))
		return __break_lease(inode, mode, FL_DELEG);
	return 0;
}

static inline int try_break_deleg(struct inode *inode, struct inode **delegated_inode)
{
	int ret = break_deleg(inode, O_WRONLY | O_NONBLOCK);

	if (ret == -EWOULDBLOCK && delegated_inode) {
		*delegated_inode = inode;
		ihold(inode);
	}
	return ret;
}

static inline int break_deleg_wait(struct inode **delegated_inode)
{
	int ret = break_deleg(*delegated_inode, O_WRONLY);

	iput(*delegated_inode);
	*delegated_inode = nullptr;
	return ret;
}

/* The mount option text of an instance, kept for /proc/mounts. */
void save_mount_options(struct super_block *sb, char *options);
/* Installs options (the super block owns them from now on). */
void replace_mount_options(struct super_block *sb, char *options);
int generic_show_options(struct seq_file *m, struct dentry *root);

/* The generic file operations of page-cache files. */
loff_t generic_file_llseek(struct file *file, loff_t offset, int whence);
/* A seek that leaves the position where it is and reports it. */
loff_t noop_llseek(struct file *file, loff_t offset, int whence);
ssize_t generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter);
ssize_t generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from);
int generic_file_mmap(struct file *file, struct vm_area_struct *vma);
/* Writes dirty data back from a context that cannot wait for it (queued). */
void emergency_sync(void);
ssize_t iter_file_splice_write(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos,
			       size_t len, unsigned int flags);
ssize_t generic_file_splice_read(struct file *in, loff_t *ppos, struct pipe_inode_info *pipe,
				 size_t len, unsigned int flags);
/* Moves len bytes from in at *ppos to out at *opos through the task's
 * internal pipe; the bytes moved or an error. */
long do_splice_direct(struct file *in, loff_t *ppos, struct file *out, loff_t *opos, size_t len,
		      unsigned int flags);

/* Opens a file whose position means nothing: no seeking, no positioned
 * reads or writes. */
int nonseekable_open(struct inode *inode, struct file *filp);

/* Writing back a mapping's pages, buffers and inode. */
int filemap_write_and_wait_range(struct address_space *mapping, loff_t lstart, loff_t lend);
int sync_mapping_buffers(struct address_space *mapping);
int sync_inode_metadata(struct inode *inode, int wait);
/* Flushes a block device's volatile write cache. */
int blkdev_issue_flush(struct block_device *bdev, gfp_t gfp_mask, u64 *error_sector);

/* Access masks of permission checks; only the low three bits are
 * compared with mode bits, the rest tell file systems why. */
#define PERM_EXEC	0x1
#define PERM_WRITE	0x2
#define PERM_READ	0x4
#define PERM_APPEND	0x8
#define PERM_ACCESS	0x10
#define PERM_OPEN	0x20
#define PERM_CHDIR	0x40
#define PERM_NOT_BLOCK	0x80

/* A caller's path holds a mount and an entry reference. */
void path_get(const struct path *path);
void path_put(const struct path *path);
static inline bool path_equal(const struct path *a, const struct path *b)
{
	return a->mnt == b->mnt && a->dentry == b->dentry;
}

/* Permission checks (fs/namei.cpp): 0 or a negative error. */
int generic_permission(struct inode *inode, int mask);
int __inode_permission(struct inode *inode, int mask);
int inode_permission(struct inode *inode, int mask);

/* Which times update_time sets. */
enum file_time_flags {
	S_ATIME = 1,
	S_MTIME = 2,
	S_CTIME = 4,
	S_VERSION = 8,
};

/* A change of an inode's attributes: ia_valid says which fields count. */
#define IA_MODE		0x1
#define IA_UID		0x2
#define IA_GID		0x4
#define IA_SIZE		0x8
#define IA_ATIME	0x10
#define IA_MTIME	0x20
#define IA_CTIME	0x40
#define IA_ATIME_SET	0x80
#define IA_MTIME_SET	0x100
#define IA_FORCE	0x200
#define IA_KILL_SUID	0x800
#define IA_KILL_SGID	0x1000
#define IA_FILE		0x2000
#define IA_KILL_PRIV	0x4000
#define IA_OPEN		0x8000
#define IA_TIMES_SET	0x10000
#define IA_TOUCH	0x20000

KOVRA_END_DECLS

/* Outside the declaration block: inode_operations names the same record. */
struct iattr {
	unsigned int ia_valid;
	umode_t ia_mode;
	kuid_t ia_uid;
	kgid_t ia_gid;
	loff_t ia_size;
	ktimespec_t ia_atime;
	ktimespec_t ia_mtime;
	ktimespec_t ia_ctime;
	struct file *ia_file;
};

KOVRA_BEGIN_DECLS

/* Applies an attribute change to the entry's inode (locked by the
 * caller); a broken delegation's inode goes to *delegated_inode. */
int notify_change(struct dentry *dentry, struct iattr *attr, struct inode **delegated_inode);
/* The checks a file system's setattr makes on a request (0, -EPERM,
 * -EFBIG, -ETXTBSY or a security module's error), storing what it asks
 * (all but the size), and whether an inode may take a new size. */
int setattr_prepare(struct dentry *dentry, struct iattr *attr);
void setattr_copy(struct inode *inode, const struct iattr *attr);
int inode_newsize_ok(const struct inode *inode, loff_t offset);

/* The default operations of device and FIFO inodes. */
extern const struct file_operations def_chr_fops;
extern const struct file_operations def_blk_fops;
extern const struct file_operations pipefifo_fops;

/* Times, set-id stripping, link counts and owners (fs/attr.cpp). */
bool __atime_needs_update(const struct path *path, struct inode *inode, bool rcu);
void touch_atime(const struct path *path);
/* Access time of a read, unless the file was opened not to record it. */
static inline void file_accessed(struct file *file)
{
	if (!(file->f_flags & O_NOATIME))
		touch_atime(&file->f_path);
}
int update_time(struct inode *inode, ktimespec_t *time, int flags);
int generic_update_time(struct inode *inode, ktimespec_t *time, int flags);
int file_update_time(struct file *file);
int should_remove_suid(struct dentry *dentry);
int dentry_needs_remove_privs(struct dentry *dentry);
int file_remove_privs(struct file *file);
void inode_init_owner(struct inode *inode, const struct inode *dir, umode_t mode);
bool inode_owner_or_capable(const struct inode *inode);
void inode_set_flags(struct inode *inode, unsigned int flags, unsigned int mask);
void clear_nlink(struct inode *inode);
void drop_nlink(struct inode *inode);
void set_nlink(struct inode *inode, unsigned int nlink);
void inc_nlink(struct inode *inode);
void init_special_inode(struct inode *inode, umode_t mode, u32 rdev);
void lock_two_nondirectories(struct inode *inode1, struct inode *inode2);
void unlock_two_nondirectories(struct inode *inode1, struct inode *inode2);

/* Open modes of a block device. */
#define FMODE_READ	0x1
#define FMODE_WRITE	0x2
#define FMODE_EXCL	0x80

/* Pages in the block devices' page cache. */
unsigned long nr_blockdev_pages(void);
/* The path name of an open file (d_path of its path). */
char *file_path(struct file *file, char *buf, int buflen);

/* rw_copy_check_uvector type: lengths only, the addresses are another
 * process's. */
#define CHECK_IOVEC_ONLY	-1

/* Copies and checks a user segment vector (at most UIO_MAXIOV segments):
 * into `fast_pointer` when it holds `fast_segs`, else into a new array;
 * the array used goes to *ret_pointer.  Returns the total length, capped
 * at MAX_RW_COUNT, or a negative error. */
ssize_t rw_copy_check_uvector(int type, const struct iovec __user *uvector,
			      unsigned long nr_segs, unsigned long fast_segs,
			      struct iovec *fast_pointer, struct iovec **ret_pointer);
ssize_t compat_rw_copy_check_uvector(int type, const struct compat_iovec __user *uvector,
				     unsigned long nr_segs, unsigned long fast_segs,
				     struct iovec *fast_pointer, struct iovec **ret_pointer);
KOVRA_END_DECLS

#endif
