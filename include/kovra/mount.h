/* Mounts: a super block's tree, rooted at one of its entries, bound into
 * the tree that path walks follow. */
#ifndef KOVRA_MOUNT_H
#define KOVRA_MOUNT_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/llist.h>
#include <kovra/seqlock.h>
#include <kovra/rwsem.h>
#include <kovra/wait.h>
#include <kovra/rcupdate.h>
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/dcache.h>
#include <kovra/fs_pin.h>
#include <kovra/proc_ns.h>
#include <uapi/kovra/mount.h>

struct super_block;
struct kobject;
struct dentry;
struct file_system_type;
struct user_namespace;
struct path;
struct file;
struct fs_struct;
struct task_struct;
struct nsproxy;
struct ucounts;

/* Per-mount flags. */
#define MNTF_NOSUID		0x1
#define MNTF_NODEV		0x2
#define MNTF_NOEXEC		0x4
#define MNTF_NOATIME		0x8
#define MNTF_NODIRATIME		0x10
#define MNTF_RELATIME		0x20
#define MNTF_READONLY		0x40
#define MNTF_SHRINKABLE		0x100
#define MNTF_WRITE_HOLD		0x200
#define MNTF_SHARED		0x1000
#define MNTF_UNBINDABLE		0x2000
#define MNTF_INTERNAL		0x4000
#define MNTF_LOCK_ATIME		0x40000
#define MNTF_LOCK_NOEXEC	0x80000
#define MNTF_LOCK_NOSUID	0x100000
#define MNTF_LOCK_NODEV		0x200000
#define MNTF_LOCK_READONLY	0x400000
#define MNTF_LOCKED		0x800000
#define MNTF_DOOMED		0x1000000
#define MNTF_SYNC_UMOUNT	0x2000000
#define MNTF_MARKED		0x4000000
#define MNTF_UMOUNT		0x8000000

#define MNTF_USER_SETTABLE_MASK	0x7f
#define MNTF_ATIME_MASK		(MNTF_NOATIME | MNTF_NODIRATIME | MNTF_RELATIME)
#define MNTF_SHARED_MASK	(MNTF_SHARED | MNTF_UNBINDABLE)
#define MNTF_INTERNAL_FLAGS	(MNTF_SHARED | MNTF_WRITE_HOLD | MNTF_INTERNAL | MNTF_DOOMED | \
				 MNTF_SYNC_UMOUNT | MNTF_MARKED)
static_assert(MNTF_ATIME_MASK == 0x38);
static_assert(MNTF_SHARED_MASK == 0x3000);
static_assert(MNTF_INTERNAL_FLAGS == 0x07005200);

/* Clone flags. */
#define CLM_EXPIRE		0x1
#define CLM_SLAVE		0x2
#define CLM_COPY_UNBINDABLE	0x4
#define CLM_MAKE_SHARED		0x8
#define CLM_PRIVATE		0x10
#define CLM_SHARED_TO_SLAVE	0x20
#define CLM_UNPRIVILEGED	0x40
#define CLM_COPY_MNT_NS_FILE	0x80

/* How a tree is torn down. */
#define UMOUNT_SYNC		1
#define UMOUNT_PROPAGATE	2
#define UMOUNT_CONNECTED	4

struct vfsmount {
	struct dentry *mnt_root;
	struct super_block *mnt_sb;
	int mnt_flags;
};

struct mnt_pcp {
	int mnt_count;
	int mnt_writers;
};

struct mnt_namespace {
	atomic_t count;
	struct ns_common ns;
	struct mount *root;
	struct list_head list;
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	u64 seq;
	wait_queue_head_t poll;
	u64 event;
	unsigned int mounts;
	unsigned int pending_mounts;
};

struct mountpoint {
	struct hlist_node m_hash;
	struct dentry *m_dentry;
	struct hlist_head m_list;
	int m_count;
};

struct mount {
	struct hlist_node mnt_hash;
	struct mount *mnt_parent;
	struct dentry *mnt_mountpoint;
	struct vfsmount mnt;
	union {
		struct rcu_head mnt_rcu;
		struct llist_node mnt_llist;
	};
	struct mnt_pcp *mnt_pcp;
	struct list_head mnt_mounts;
	struct list_head mnt_child;
	struct list_head mnt_instance;
	const char *mnt_devname;
	struct list_head mnt_list;
	struct list_head mnt_expire;
	struct list_head mnt_share;
	struct list_head mnt_slave_list;
	struct list_head mnt_slave;
	struct mount *mnt_master;
	struct mnt_namespace *mnt_ns;
	struct mountpoint *mnt_mp;
	struct hlist_node mnt_mp_list;
	struct hlist_head mnt_fsnotify_marks;
	u32 mnt_fsnotify_mask;
	int mnt_id;
	int mnt_group_id;
	int mnt_expiry_mark;
	struct hlist_head mnt_pins;
	struct fs_pin mnt_umount;
	struct dentry *mnt_ex_mountpoint;
};

/* What mnt_ns of a kernel-internal mount holds: never null. */
#define MNT_NS_INTERNAL ((struct mnt_namespace *)ERR_PTR(-EINVAL))

static inline struct mount *real_mount(struct vfsmount *mnt)
{
	return container_of(mnt, struct mount, mnt);
}

static inline bool mnt_has_parent(const struct mount *mnt)
{
	return mnt != mnt->mnt_parent;
}

static inline bool is_mounted(struct vfsmount *mnt)
{
	/* neither detached nor internal */
	return !IS_ERR_OR_NULL(real_mount(mnt)->mnt_ns);
}

struct file_operations;
KOVRA_BEGIN_DECLS
extern seqlock_t mount_lock;
extern struct rw_semaphore namespace_sem;
extern u64 event;

struct vfsmount *mntget(struct vfsmount *mnt);
void mntput(struct vfsmount *mnt);
void mntput_no_expire(struct mount *mnt);
int mnt_get_count(struct mount *mnt);
int mnt_get_writers(struct mount *mnt);
struct mount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry);
struct mount *__lookup_mnt_last(struct vfsmount *mnt, struct dentry *dentry);
struct vfsmount *lookup_mnt(const struct path *path);
int __legitimize_mnt(struct vfsmount *bastard, unsigned seq);
bool legitimize_mnt(struct vfsmount *bastard, unsigned seq);
struct mountpoint *lookup_mountpoint(struct dentry *dentry);
struct mountpoint *get_mountpoint(struct dentry *dentry);
void put_mountpoint(struct mountpoint *mp);

int __mnt_want_write(struct vfsmount *m);
void __mnt_drop_write(struct vfsmount *mnt);
int mnt_want_write(struct vfsmount *m);
void mnt_drop_write(struct vfsmount *mnt);
int mnt_clone_write(struct vfsmount *mnt);
int __mnt_want_write_file(struct file *file);
int mnt_want_write_file(struct file *file);
void __mnt_drop_write_file(struct file *file);
void mnt_drop_write_file(struct file *file);
bool __mnt_is_readonly(struct vfsmount *mnt);
/* Whether the mount or its file system forbids running programs. */
bool path_noexec(const struct path *path);
int mnt_make_readonly(struct mount *mnt);
void __mnt_unmake_readonly(struct mount *mnt);
int sb_prepare_remount_readonly(struct super_block *sb);

struct mount *alloc_vfsmnt(const char *name);
void free_vfsmnt(struct mount *mnt);
void mnt_free_id(struct mount *mnt);
int mnt_alloc_group_id(struct mount *mnt);
void mnt_release_group_id(struct mount *mnt);
struct vfsmount *vfs_kern_mount(struct file_system_type *type, int flags, const char *name,
				void *data);
struct vfsmount *kern_mount_data(struct file_system_type *type, void *data);
void kern_unmount(struct vfsmount *mnt);
void mnt_set_mountpoint(struct mount *mnt, struct mountpoint *mp, struct mount *child_mnt);
void attach_mnt(struct mount *mnt, struct mount *parent, struct mountpoint *mp);
void attach_shadowed(struct mount *mnt, struct mount *parent, struct mount *shadows);
void commit_tree(struct mount *mnt, struct mount *shadows);
void touch_mnt_namespace(struct mnt_namespace *ns);
void umount_tree(struct mount *mnt, int how);
void namespace_lock(void);
void namespace_unlock(void);
void lock_mount_hash(void);
void unlock_mount_hash(void);
struct mount *clone_mnt(struct mount *old, struct dentry *root, int flag);
struct mount *copy_tree(struct mount *mnt, struct dentry *dentry, int flag);
struct mount *next_mnt(struct mount *p, struct mount *root);
struct vfsmount *mnt_clone_internal(const struct path *path);
struct vfsmount *clone_private_mount(const struct path *path);
void __detach_mounts(struct dentry *dentry);
bool is_path_reachable(struct mount *mnt, struct dentry *dentry, const struct path *root);
bool path_is_under(const struct path *path1, const struct path *path2);
bool __is_local_mountpoint(struct dentry *dentry);
bool mnt_may_suid(struct vfsmount *mnt);
/* Adds an automounted tree (holding two references) on path; -EBUSY when
 * another one won the race. */
int finish_automount(struct vfsmount *m, struct path *path);
bool our_mnt(struct vfsmount *mnt);
void mnt_init(void);
/* /sys/fs */
extern struct kobject *fs_kobj;
/* The current task's mount namespace, or null. */
struct mnt_namespace *current_mnt_ns(void);
/* Whether the entry is a namespace file of the mount kind. */
bool is_mnt_ns_file(struct dentry *dentry);

/* Mount calls. */
extern unsigned int sysctl_mount_max;
long sys_mount(char __user *dev_name, char __user *dir_name, char __user *type,
	       unsigned long flags, void __user *data);
long SyS_umount(char __user *name, int flags);
long sys_oldumount(char __user *name);
long SyS_pivot_root(const char __user *new_root, const char __user *put_old);
void *copy_mount_options(const void __user *data);
char *copy_mount_string(const void __user *data);
long do_mount(const char *dev_name, const char __user *dir_name, const char *type_page,
	      unsigned long flags, void *data_page);
int do_umount(struct mount *mnt, int flags);
struct mountpoint *lock_mount(struct path *path);
void unlock_mount(struct mountpoint *where);
int graft_tree(struct mount *mnt, struct mount *p, struct mountpoint *mp);
int do_add_mount(struct mount *newmnt, struct path *path, int mnt_flags);
int attach_recursive_mnt(struct mount *source_mnt, struct mount *dest_mnt,
			 struct mountpoint *dest_mp, struct path *parent_path);
int invent_group_ids(struct mount *mnt, bool recurse);
void cleanup_group_ids(struct mount *mnt, struct mount *end);
int count_mounts(struct mnt_namespace *ns, struct mount *mnt);
void mnt_set_expiry(struct vfsmount *mnt, struct list_head *expiry_list);
void mark_mounts_for_expiry(struct list_head *mounts);
int may_umount(struct vfsmount *mnt);
int may_umount_tree(struct vfsmount *m);
struct dentry *mount_subtree(struct vfsmount *mnt, const char *name);
struct vfsmount *collect_mounts(const struct path *path);
void drop_collected_mounts(struct vfsmount *mnt);
int iterate_mounts(int (*f)(struct vfsmount *, void *), void *arg, struct vfsmount *root);
bool current_chrooted(void);

/* Mount namespaces. */
extern const struct proc_ns_operations mntns_operations;
struct mnt_namespace *copy_mnt_ns(unsigned long flags, struct mnt_namespace *ns,
				  struct user_namespace *user_ns, struct fs_struct *new_fs);
struct mnt_namespace *alloc_mnt_ns(struct user_namespace *user_ns);
void free_mnt_ns(struct mnt_namespace *ns);
struct mnt_namespace *create_mnt_ns(struct vfsmount *m);
void put_mnt_ns(struct mnt_namespace *ns);
struct ns_common *mntns_get(struct task_struct *task);
void mntns_put(struct ns_common *ns);
int mntns_install(struct nsproxy *nsproxy, struct ns_common *ns);
struct user_namespace *mntns_owner(struct ns_common *ns);

static inline struct mnt_namespace *to_mnt_ns(struct ns_common *ns)
{
	return container_of(ns, struct mnt_namespace, ns);
}

static inline void get_mnt_ns(struct mnt_namespace *ns)
{
	ns->count.inc_relaxed();
}

static inline void detach_mounts(struct dentry *dentry)
{
	if (!d_mountpoint(dentry))
		return;
	__detach_mounts(dentry);
}
/* /proc/N/mounts, mountinfo and mountstats. */
extern const struct file_operations proc_mounts_operations;
extern const struct file_operations proc_mountinfo_operations;
extern const struct file_operations proc_mountstats_operations;
KOVRA_END_DECLS

#define kern_mount(type) kern_mount_data(type, nullptr)

#endif
