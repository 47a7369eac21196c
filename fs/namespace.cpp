/* Mounts: records binding a super block's tree into the tree that walks
 * follow, their ids and hash tables, per-CPU reference and writer counts,
 * deferred release, read-only switches, attaching, cloning and tearing
 * trees down. */
#include <kovra/root_dev.h>
#include <kovra/kobject.h>
#include <kovra/mount.h>
#include <kovra/pnode.h>
#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/fs_pin.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/printk.h>
#include <kovra/panic.h>
#include <kovra/percpu.h>
#include <kovra/cpumask.h>
#include <kovra/sched.h>
#include <kovra/preempt.h>
#include <kovra/idr.h>
#include <kovra/large_hash.h>
#include <kovra/kstrtox.h>
#include <kovra/workqueue.h>
#include <kovra/task_work.h>
#include <kovra/llist.h>
#include <kovra/rculist.h>
#include <kovra/fsnotify.h>
#include <kovra/user_namespace.h>
#include <kovra/nsproxy.h>
#include <kovra/proc_ns.h>
#include <kovra/fs_struct.h>
#include <kovra/namei.h>
#include <kovra/libfs.h>
#include <kovra/security.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/mm.h>
#include <kovra/mm_util.h>
#include <kovra/uaccess.h>
#include <kovra/start.h>
#include <asm/uaccess.h>
#include <kovra/task_lock.h>
#include <kovra/kernfs.h>
#include <kovra/sysfs.h>
#include <uapi/kovra/fcntl.h>

KOVRA_BEGIN_DECLS

static unsigned int m_hash_mask;
static unsigned int m_hash_shift;
static unsigned int mp_hash_mask;
static unsigned int mp_hash_shift;

static unsigned long mhash_entries;
static unsigned long mphash_entries;

static DEFINE_IDA(mnt_id_ida);
static DEFINE_SPINLOCK(mnt_id_lock);
static int mnt_id_start;
static DEFINE_IDA(mnt_group_ida);
static int mnt_group_start = 1;

static struct hlist_head *mount_hashtable;
static struct hlist_head *mountpoint_hashtable;
static struct kmem_cache *mnt_cache;

DECLARE_RWSEM(namespace_sem);
DEFINE_SEQLOCK(mount_lock);
u64 event;

static HLIST_HEAD(unmounted);
static LLIST_HEAD(delayed_mntput_list);
static struct delayed_work delayed_mntput_work;

KOVRA_END_DECLS

static inline struct hlist_head *m_hash(struct vfsmount *mnt, struct dentry *dentry)
{
	unsigned long tmp = ((unsigned long)mnt / 64);

	tmp += ((unsigned long)dentry / 64);
	tmp = tmp + (tmp >> m_hash_shift);
	return &mount_hashtable[tmp & m_hash_mask];
}

static inline struct hlist_head *mp_hash(struct dentry *dentry)
{
	unsigned long tmp = ((unsigned long)dentry / 64);

	tmp = tmp + (tmp >> mp_hash_shift);
	return &mountpoint_hashtable[tmp & mp_hash_mask];
}

static inline void full_barrier(void)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

/* The last mount of p's subtree in walk order. */
static struct mount *skip_mnt_tree(struct mount *p)
{
	struct list_head *prev = p->mnt_mounts.prev;

	while (prev != &p->mnt_mounts) {
		p = list_entry(prev, struct mount, mnt_child);
		prev = p->mnt_mounts.prev;
	}
	return p;
}

KOVRA_BEGIN_DECLS

void lock_mount_hash(void)
	__acquires(mount_lock)
{
	write_seqlock(&mount_lock);
}

void unlock_mount_hash(void)
	__releases(mount_lock)
{
	write_sequnlock(&mount_lock);
}

/* ------------------------------------------------------------ ids */

KOVRA_END_DECLS

static int mnt_alloc_id(struct mount *mnt)
{
	int res;

retry:
	ida_pre_get(&mnt_id_ida, GFP_KERNEL);
	spin_lock(&mnt_id_lock);
	res = ida_get_new_above(&mnt_id_ida, mnt_id_start, &mnt->mnt_id);
	if (!res)
		mnt_id_start = mnt->mnt_id + 1;
	spin_unlock(&mnt_id_lock);
	if (res == -EAGAIN)
		goto retry;
	return res;
}

KOVRA_BEGIN_DECLS

void mnt_free_id(struct mount *mnt)
{
	int id = mnt->mnt_id;

	spin_lock(&mnt_id_lock);
	ida_remove(&mnt_id_ida, id);
	if (mnt_id_start > id)
		mnt_id_start = id;
	spin_unlock(&mnt_id_lock);
}

/* Under namespace_sem. */
int mnt_alloc_group_id(struct mount *mnt)
{
	int res;

	if (!ida_pre_get(&mnt_group_ida, GFP_KERNEL))
		return -ENOMEM;

	res = ida_get_new_above(&mnt_group_ida, mnt_group_start, &mnt->mnt_group_id);
	if (!res)
		mnt_group_start = mnt->mnt_group_id + 1;
	return res;
}

void mnt_release_group_id(struct mount *mnt)
{
	int id = mnt->mnt_group_id;

	ida_remove(&mnt_group_ida, id);
	if (mnt_group_start > id)
		mnt_group_start = id;
	mnt->mnt_group_id = 0;
}

/* --------------------------------------------------- counts per CPU */

KOVRA_END_DECLS

static inline void mnt_add_count(struct mount *mnt, int n)
{
	preempt_disable();
	this_cpu_ptr(mnt->mnt_pcp)->mnt_count += n;
	preempt_enable();
}

static inline void mnt_inc_writers(struct mount *mnt)
{
	this_cpu_ptr(mnt->mnt_pcp)->mnt_writers++;
}

static inline void mnt_dec_writers(struct mount *mnt)
{
	this_cpu_ptr(mnt->mnt_pcp)->mnt_writers--;
}

KOVRA_BEGIN_DECLS

int mnt_get_count(struct mount *mnt)
{
	int count = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		count += per_cpu_ptr(mnt->mnt_pcp, cpu)->mnt_count;
	return count;
}

int mnt_get_writers(struct mount *mnt)
{
	int count = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		count += per_cpu_ptr(mnt->mnt_pcp, cpu)->mnt_writers;
	return count;
}

KOVRA_END_DECLS

static void drop_mountpoint(struct fs_pin *p);

KOVRA_BEGIN_DECLS

struct mount *alloc_vfsmnt(const char *name)
{
	struct mount *mnt = (struct mount *)kmem_cache_zalloc(mnt_cache, GFP_KERNEL);

	if (mnt) {
		int err = mnt_alloc_id(mnt);

		if (err)
			goto out_free_cache;

		if (name) {
			mnt->mnt_devname = kstrdup_const(name, GFP_KERNEL);
			if (!mnt->mnt_devname)
				goto out_free_id;
		}

		mnt->mnt_pcp = alloc_percpu(struct mnt_pcp);
		if (!mnt->mnt_pcp)
			goto out_free_devname;

		this_cpu_ptr(mnt->mnt_pcp)->mnt_count = 1;

		INIT_HLIST_NODE(&mnt->mnt_hash);
		INIT_LIST_HEAD(&mnt->mnt_child);
		INIT_LIST_HEAD(&mnt->mnt_mounts);
		INIT_LIST_HEAD(&mnt->mnt_list);
		INIT_LIST_HEAD(&mnt->mnt_expire);
		INIT_LIST_HEAD(&mnt->mnt_share);
		INIT_LIST_HEAD(&mnt->mnt_slave_list);
		INIT_LIST_HEAD(&mnt->mnt_slave);
		INIT_LIST_HEAD(&mnt->mnt_instance);
		INIT_HLIST_NODE(&mnt->mnt_mp_list);
		INIT_HLIST_HEAD(&mnt->mnt_fsnotify_marks);
		INIT_HLIST_HEAD(&mnt->mnt_pins);
		init_fs_pin(&mnt->mnt_umount, drop_mountpoint);
	}
	return mnt;

out_free_devname:
	kfree_const(mnt->mnt_devname);
out_free_id:
	mnt_free_id(mnt);
out_free_cache:
	kmem_cache_free(mnt_cache, mnt);
	return nullptr;
}

void free_vfsmnt(struct mount *mnt)
{
	kfree_const(mnt->mnt_devname);
	free_percpu(mnt->mnt_pcp);
	kmem_cache_free(mnt_cache, mnt);
}

KOVRA_END_DECLS

static void delayed_free_vfsmnt(struct rcu_head *head)
{
	free_vfsmnt(container_of(head, struct mount, mnt_rcu));
}

/* ------------------------------------------------------ write access */

KOVRA_BEGIN_DECLS

bool __mnt_is_readonly(struct vfsmount *mnt)
{
	if (mnt->mnt_flags & MNTF_READONLY)
		return true;
	if (sb_rdonly(mnt->mnt_sb))
		return true;
	return false;
}

bool path_noexec(const struct path *path)
{
	return (path->mnt->mnt_flags & MNTF_NOEXEC) || (path->mnt->mnt_sb->s_iflags & SB_I_NOEXEC);
}

KOVRA_END_DECLS

static int mnt_is_readonly(struct vfsmount *mnt)
{
	if (mnt->mnt_sb->s_readonly_remount)
		return 1;
	/* Order against the remount's clearing of s_readonly_remount. */
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return __mnt_is_readonly(mnt);
}

KOVRA_BEGIN_DECLS

int __mnt_want_write(struct vfsmount *m)
{
	struct mount *mnt = real_mount(m);
	int ret = 0;

	preempt_disable();
	mnt_inc_writers(mnt);
	/* Pairs with the barrier of a read-only switch: either it sees our
	 * writer, or we see its hold. */
	full_barrier();
	while (READ_ONCE(mnt->mnt.mnt_flags) & MNTF_WRITE_HOLD)
		cpu_relax();
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	if (mnt_is_readonly(m)) {
		mnt_dec_writers(mnt);
		ret = -EROFS;
	}
	preempt_enable();
	return ret;
}

int mnt_want_write(struct vfsmount *m)
{
	int ret;

	sb_start_write(m->mnt_sb);
	ret = __mnt_want_write(m);
	if (ret)
		sb_end_write(m->mnt_sb);
	return ret;
}

int mnt_clone_write(struct vfsmount *mnt)
{
	/* The caller already holds write access through an open file. */
	if (__mnt_is_readonly(mnt))
		return -EROFS;
	preempt_disable();
	mnt_inc_writers(real_mount(mnt));
	preempt_enable();
	return 0;
}

int __mnt_want_write_file(struct file *file)
{
	if (!(file->f_mode & FILE_MODE_WRITER))
		return __mnt_want_write(file->f_path.mnt);
	return mnt_clone_write(file->f_path.mnt);
}

int mnt_want_write_file(struct file *file)
{
	int ret;

	sb_start_write(file->f_path.mnt->mnt_sb);
	ret = __mnt_want_write_file(file);
	if (ret)
		sb_end_write(file->f_path.mnt->mnt_sb);
	return ret;
}

void __mnt_drop_write(struct vfsmount *mnt)
{
	preempt_disable();
	mnt_dec_writers(real_mount(mnt));
	preempt_enable();
}

void mnt_drop_write(struct vfsmount *mnt)
{
	__mnt_drop_write(mnt);
	sb_end_write(mnt->mnt_sb);
}

void __mnt_drop_write_file(struct file *file)
{
	__mnt_drop_write(file->f_path.mnt);
}

void mnt_drop_write_file(struct file *file)
{
	__mnt_drop_write_file(file);
	sb_end_write(file->f_path.mnt->mnt_sb);
}

int mnt_make_readonly(struct mount *mnt)
{
	int ret = 0;

	lock_mount_hash();
	mnt->mnt.mnt_flags |= MNTF_WRITE_HOLD;
	/* After this, new writers spin until the hold is gone. */
	full_barrier();
	if (mnt_get_writers(mnt) > 0)
		ret = -EBUSY;
	else
		mnt->mnt.mnt_flags |= MNTF_READONLY;
	/* The read-only bit is visible before the hold goes. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	mnt->mnt.mnt_flags &= ~MNTF_WRITE_HOLD;
	unlock_mount_hash();
	return ret;
}

void __mnt_unmake_readonly(struct mount *mnt)
{
	lock_mount_hash();
	mnt->mnt.mnt_flags &= ~MNTF_READONLY;
	unlock_mount_hash();
}

int sb_prepare_remount_readonly(struct super_block *sb)
{
	struct mount *mnt;
	int err = 0;

	/* Racy optimisation: the check is repeated under the lock. */
	if (sb->s_remove_count.read_relaxed())
		return -EBUSY;

	lock_mount_hash();
	list_for_each_entry(mnt, &sb->s_mounts, mnt_instance) {
		if (!(mnt->mnt.mnt_flags & MNTF_READONLY)) {
			mnt->mnt.mnt_flags |= MNTF_WRITE_HOLD;
			full_barrier();
			if (mnt_get_writers(mnt) > 0) {
				err = -EBUSY;
				break;
			}
		}
	}
	if (!err && sb->s_remove_count.read_relaxed())
		err = -EBUSY;

	if (!err) {
		sb->s_readonly_remount = 1;
		__atomic_thread_fence(__ATOMIC_RELEASE);
	}
	list_for_each_entry(mnt, &sb->s_mounts, mnt_instance) {
		if (mnt->mnt.mnt_flags & MNTF_WRITE_HOLD)
			mnt->mnt.mnt_flags &= ~MNTF_WRITE_HOLD;
	}
	unlock_mount_hash();
	return err;
}

/* ------------------------------------------------------------ lookup */

/* Checks mount_lock's sequence that the caller's walk began: not checked. */
int __legitimize_mnt(struct vfsmount *bastard, unsigned seq)
	__no_thread_safety_analysis
{
	struct mount *mnt;

	if (read_seqretry(&mount_lock, seq))
		return 1;
	if (bastard == nullptr)
		return 0;
	mnt = real_mount(bastard);
	mnt_add_count(mnt, 1);
	full_barrier();
	if (likely(!read_seqretry(&mount_lock, seq)))
		return 0;
	if (bastard->mnt_flags & MNTF_SYNC_UMOUNT) {
		mnt_add_count(mnt, -1);
		return 1;
	}
	return -1;
}

/* Takes or releases the RCU read lock on some paths only: not checked. */
bool legitimize_mnt(struct vfsmount *bastard, unsigned seq)
	__no_thread_safety_analysis
{
	int res = __legitimize_mnt(bastard, seq);

	if (likely(!res))
		return true;
	if (unlikely(res < 0)) {
		rcu_read_unlock();
		mntput(bastard);
		rcu_read_lock();
	}
	return false;
}

struct mount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry)
{
	struct hlist_head *head = m_hash(mnt, dentry);
	struct mount *p;

	hlist_for_each_entry_rcu(p, head, mnt_hash)
		if (&p->mnt_parent->mnt == mnt && p->mnt_mountpoint == dentry)
			return p;
	return nullptr;
}

struct mount *__lookup_mnt_last(struct vfsmount *mnt, struct dentry *dentry)
{
	struct mount *p, *res = nullptr;

	p = __lookup_mnt(mnt, dentry);
	if (!p)
		goto out;
	if (!(p->mnt.mnt_flags & MNTF_UMOUNT))
		res = p;
	hlist_for_each_entry_continue(p, mnt_hash) {
		if (&p->mnt_parent->mnt != mnt || p->mnt_mountpoint != dentry)
			break;
		if (!(p->mnt.mnt_flags & MNTF_UMOUNT))
			res = p;
	}
out:
	return res;
}

/* Drops and retakes mount_lock inside its loop: not checked. */
struct vfsmount *lookup_mnt(const struct path *path)
	__no_thread_safety_analysis
{
	struct mount *child_mnt;
	struct vfsmount *m;
	unsigned seq;

	rcu_read_lock();
	do {
		seq = read_seqbegin(&mount_lock);
		child_mnt = __lookup_mnt(path->mnt, path->dentry);
		m = child_mnt ? &child_mnt->mnt : nullptr;
	} while (!legitimize_mnt(m, seq));
	rcu_read_unlock();
	return m;
}

/* -------------------------------------------------------- mountpoints */

struct mountpoint *lookup_mountpoint(struct dentry *dentry)
{
	struct hlist_head *chain = mp_hash(dentry);
	struct mountpoint *mp;

	hlist_for_each_entry(mp, chain, m_hash) {
		if (mp->m_dentry == dentry) {
			/* Removed entries carry no new mounts. */
			if (d_unlinked(dentry))
				return (struct mountpoint *)ERR_PTR(-ENOENT);
			mp->m_count++;
			return mp;
		}
	}
	return nullptr;
}

/* Finds or makes the record of a dentry about to get a mount; the caller
 * holds namespace_sem. */
struct mountpoint *get_mountpoint(struct dentry *dentry)
{
	struct mountpoint *mp, *new_ = nullptr;
	int ret;

	if (d_mountpoint(dentry)) {
		if (d_unlinked(dentry))
			return (struct mountpoint *)ERR_PTR(-ENOENT);
mountpoint:
		read_seqlock_excl(&mount_lock);
		mp = lookup_mountpoint(dentry);
		read_sequnlock_excl(&mount_lock);
		if (mp)
			goto done;
	}

	if (!new_)
		new_ = (struct mountpoint *)kmalloc(sizeof(struct mountpoint), GFP_KERNEL);
	if (!new_)
		return (struct mountpoint *)ERR_PTR(-ENOMEM);

	ret = d_set_mounted(dentry);
	/* Somebody else marked it meanwhile: use their record. */
	if (ret == -EBUSY)
		goto mountpoint;

	mp = (struct mountpoint *)ERR_PTR(ret);
	if (ret)
		goto done;

	read_seqlock_excl(&mount_lock);
	new_->m_dentry = dentry;
	new_->m_count = 1;
	hlist_add_head(&new_->m_hash, mp_hash(dentry));
	INIT_HLIST_HEAD(&new_->m_list);
	read_sequnlock_excl(&mount_lock);

	mp = new_;
	new_ = nullptr;
done:
	kfree(new_);
	return mp;
}

void put_mountpoint(struct mountpoint *mp)
{
	if (!--mp->m_count) {
		struct dentry *dentry = mp->m_dentry;

		BUG_ON(!hlist_empty(&mp->m_list));
		spin_lock(&dentry->d_lock);
		dentry->d_flags &= ~DENTRY_MOUNTED;
		spin_unlock(&dentry->d_lock);
		hlist_del(&mp->m_hash);
		kfree(mp);
	}
}

/* ----------------------------------------------------------- attaching */

void touch_mnt_namespace(struct mnt_namespace *ns)
{
	if (ns) {
		ns->event = ++event;
		wake_up_interruptible(&ns->poll);
	}
}

KOVRA_END_DECLS

static void __touch_mnt_namespace(struct mnt_namespace *ns)
{
	if (ns && ns->event != event) {
		ns->event = event;
		wake_up_interruptible(&ns->poll);
	}
}

static void unhash_mnt(struct mount *mnt)
{
	mnt->mnt_parent = mnt;
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	list_del_init(&mnt->mnt_child);
	hlist_del_init_rcu(&mnt->mnt_hash);
	hlist_del_init(&mnt->mnt_mp_list);
	put_mountpoint(mnt->mnt_mp);
	mnt->mnt_mp = nullptr;
}

/* Detaching for unmount: the old mountpoint is released by the pin. */
static void umount_mnt(struct mount *mnt)
{
	mnt->mnt_ex_mountpoint = mnt->mnt_mountpoint;
	unhash_mnt(mnt);
}

KOVRA_BEGIN_DECLS

void mnt_set_mountpoint(struct mount *mnt, struct mountpoint *mp, struct mount *child_mnt)
{
	mp->m_count++;
	mnt_add_count(mnt, 1);
	child_mnt->mnt_mountpoint = dget(mp->m_dentry);
	child_mnt->mnt_parent = mnt;
	child_mnt->mnt_mp = mp;
	hlist_add_head(&child_mnt->mnt_mp_list, &mp->m_list);
}

void attach_mnt(struct mount *mnt, struct mount *parent, struct mountpoint *mp)
{
	mnt_set_mountpoint(parent, mp, mnt);
	hlist_add_head_rcu(&mnt->mnt_hash, m_hash(&parent->mnt, mp->m_dentry));
	list_add_tail(&mnt->mnt_child, &parent->mnt_mounts);
}

void attach_shadowed(struct mount *mnt, struct mount *parent, struct mount *shadows)
{
	if (shadows) {
		hlist_add_behind_rcu(&mnt->mnt_hash, &shadows->mnt_hash);
		list_add(&mnt->mnt_child, &shadows->mnt_child);
	} else {
		hlist_add_head_rcu(&mnt->mnt_hash, m_hash(&parent->mnt, mnt->mnt_mountpoint));
		list_add_tail(&mnt->mnt_child, &parent->mnt_mounts);
	}
}

void commit_tree(struct mount *mnt, struct mount *shadows)
{
	struct mount *parent = mnt->mnt_parent;
	struct mount *m;
	LIST_HEAD(head);
	struct mnt_namespace *n = parent->mnt_ns;

	BUG_ON(parent == mnt);

	list_add_tail(&head, &mnt->mnt_list);
	list_for_each_entry(m, &head, mnt_list)
		m->mnt_ns = n;

	list_splice(&head, n->list.prev);

	n->mounts += n->pending_mounts;
	n->pending_mounts = 0;

	attach_shadowed(mnt, parent, shadows);
	touch_mnt_namespace(n);
}

struct mount *next_mnt(struct mount *p, struct mount *root)
{
	struct list_head *next = p->mnt_mounts.next;

	if (next == &p->mnt_mounts) {
		for (;;) {
			if (p == root)
				return nullptr;
			next = p->mnt_child.next;
			if (next != &p->mnt_parent->mnt_mounts)
				break;
			p = p->mnt_parent;
		}
	}
	return list_entry(next, struct mount, mnt_child);
}

/* ------------------------------------------------------------ release */

KOVRA_END_DECLS

static void cleanup_mnt(struct mount *mnt)
{
	/* Writers would have kept their own reference. */
	WARN_ON(mnt_get_writers(mnt));
	if (unlikely(mnt->mnt_pins.first))
		mnt_pin_kill(mnt);
	fsnotify_vfsmount_delete(&mnt->mnt);
	dput(mnt->mnt.mnt_root);
	deactivate_super(mnt->mnt.mnt_sb);
	mnt_free_id(mnt);
	call_rcu(&mnt->mnt_rcu, delayed_free_vfsmnt);
}

static void __cleanup_mnt(struct rcu_head *head)
{
	cleanup_mnt(container_of(head, struct mount, mnt_rcu));
}

static void delayed_mntput(struct work_struct *unused)
{
	struct llist_node *node = llist_del_all(&delayed_mntput_list);
	struct llist_node *next;

	for (; node; node = next) {
		next = llist_next(node);
		cleanup_mnt(llist_entry(node, struct mount, mnt_llist));
	}
}

KOVRA_BEGIN_DECLS

void mntput_no_expire(struct mount *mnt)
{
	rcu_read_lock();
	mnt_add_count(mnt, -1);
	/* A mount in a tree is held by the tree: never the last one. */
	if (likely(READ_ONCE(mnt->mnt_ns))) {
		rcu_read_unlock();
		return;
	}
	lock_mount_hash();
	if (mnt_get_count(mnt)) {
		rcu_read_unlock();
		unlock_mount_hash();
		return;
	}
	if (unlikely(mnt->mnt.mnt_flags & MNTF_DOOMED)) {
		rcu_read_unlock();
		unlock_mount_hash();
		return;
	}
	mnt->mnt.mnt_flags |= MNTF_DOOMED;
	rcu_read_unlock();

	list_del(&mnt->mnt_instance);

	if (unlikely(!list_empty(&mnt->mnt_mounts))) {
		struct mount *p, *tmp;

		list_for_each_entry_safe(p, tmp, &mnt->mnt_mounts, mnt_child)
			umount_mnt(p);
	}
	unlock_mount_hash();

	if (likely(!(mnt->mnt.mnt_flags & MNTF_INTERNAL))) {
		struct task_struct *task = current;

		if (likely(!(task->flags & PF_KTHREAD))) {
			init_task_work(&mnt->mnt_rcu, __cleanup_mnt);
			if (!task_work_add(task, &mnt->mnt_rcu, true))
				return;
		}
		if (llist_add(&mnt->mnt_llist, &delayed_mntput_list))
			schedule_delayed_work(&delayed_mntput_work, 1);
		return;
	}
	cleanup_mnt(mnt);
}

void mntput(struct vfsmount *mnt)
{
	if (mnt) {
		struct mount *m = real_mount(mnt);

		if (unlikely(m->mnt_expiry_mark))
			m->mnt_expiry_mark = 0;
		mntput_no_expire(m);
	}
}

struct vfsmount *mntget(struct vfsmount *mnt)
{
	if (mnt)
		mnt_add_count(real_mount(mnt), 1);
	return mnt;
}

/* ------------------------------------------------------ kernel mounts */

struct vfsmount *vfs_kern_mount(struct file_system_type *type, int flags, const char *name,
				void *data)
{
	struct mount *mnt;
	struct dentry *root;

	if (!type)
		return (struct vfsmount *)ERR_PTR(-ENODEV);

	mnt = alloc_vfsmnt(name);
	if (!mnt)
		return (struct vfsmount *)ERR_PTR(-ENOMEM);

	if (flags & MSF_KERNMOUNT)
		mnt->mnt.mnt_flags = MNTF_INTERNAL;

	root = mount_fs(type, flags, name, data);
	if (IS_ERR(root)) {
		mnt_free_id(mnt);
		free_vfsmnt(mnt);
		return (struct vfsmount *)root;
	}

	mnt->mnt.mnt_root = root;
	mnt->mnt.mnt_sb = root->d_sb;
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	mnt->mnt_parent = mnt;
	lock_mount_hash();
	list_add_tail(&mnt->mnt_instance, &root->d_sb->s_mounts);
	unlock_mount_hash();
	return &mnt->mnt;
}

struct vfsmount *kern_mount_data(struct file_system_type *type, void *data)
{
	struct vfsmount *mnt = vfs_kern_mount(type, MSF_KERNMOUNT, type->name, data);

	if (!IS_ERR(mnt)) {
		/* It is never in a namespace, but its last mntput must wait
		 * for kern_unmount. */
		real_mount(mnt)->mnt_ns = MNT_NS_INTERNAL;
	}
	return mnt;
}

void kern_unmount(struct vfsmount *mnt)
{
	if (!IS_ERR_OR_NULL(mnt)) {
		real_mount(mnt)->mnt_ns = nullptr;
		synchronize_rcu();
		mntput(mnt);
	}
}

/* -------------------------------------------------- tearing trees down */

void namespace_lock(void)
	__acquires(namespace_sem)
{
	down_write(&namespace_sem);
}

void namespace_unlock(void)
	__releases(namespace_sem)
{
	struct hlist_head head;

	hlist_move_list(&unmounted, &head);
	up_write(&namespace_sem);

	if (likely(hlist_empty(&head)))
		return;

	/* Lock-free walkers may still stand on the detached mounts. */
	synchronize_rcu();
	group_pin_kill(&head);
}

KOVRA_END_DECLS

static void drop_mountpoint(struct fs_pin *p)
{
	struct mount *m = container_of(p, struct mount, mnt_umount);

	dput(m->mnt_ex_mountpoint);
	pin_remove(p);
	mntput(&m->mnt);
}

static bool disconnect_mount(struct mount *mnt, int how)
{
	if (how & UMOUNT_SYNC)
		return true;
	if (!mnt_has_parent(mnt))
		return true;
	if (!(mnt->mnt_parent->mnt.mnt_flags & MNTF_UMOUNT))
		return true;
	if (how & UMOUNT_CONNECTED)
		return false;
	if (mnt->mnt.mnt_flags & MNTF_LOCKED)
		return false;
	return true;
}

KOVRA_BEGIN_DECLS

void umount_tree(struct mount *mnt, int how)
{
	LIST_HEAD(tmp_list);
	struct mount *p;

	if (how & UMOUNT_PROPAGATE)
		propagate_mount_unlock(mnt);

	/* Gather the mounts to umount. */
	for (p = mnt; p; p = next_mnt(p, mnt)) {
		p->mnt.mnt_flags |= MNTF_UMOUNT;
		list_move(&p->mnt_list, &tmp_list);
	}

	list_for_each_entry(p, &tmp_list, mnt_list)
		list_del_init(&p->mnt_child);

	if (how & UMOUNT_PROPAGATE)
		propagate_umount(&tmp_list);

	while (!list_empty(&tmp_list)) {
		struct mnt_namespace *ns;
		bool disconnect;

		p = list_first_entry(&tmp_list, struct mount, mnt_list);
		list_del_init(&p->mnt_expire);
		list_del_init(&p->mnt_list);
		ns = p->mnt_ns;
		if (ns) {
			ns->mounts--;
			__touch_mnt_namespace(ns);
		}
		p->mnt_ns = nullptr;
		if (how & UMOUNT_SYNC)
			p->mnt.mnt_flags |= MNTF_SYNC_UMOUNT;

		disconnect = disconnect_mount(p, how);

		pin_insert_group(&p->mnt_umount, &p->mnt_parent->mnt,
				 disconnect ? &unmounted : nullptr);
		if (mnt_has_parent(p)) {
			mnt_add_count(p->mnt_parent, -1);
			if (!disconnect) {
				/* Stays attached to its unmounted parent. */
				list_add_tail(&p->mnt_child, &p->mnt_parent->mnt_mounts);
			} else {
				umount_mnt(p);
			}
		}
		change_mnt_propagation(p, MSF_PRIVATE);
	}
}

/* ------------------------------------------------------------ cloning */

struct mount *clone_mnt(struct mount *old, struct dentry *root, int flag)
{
	struct super_block *sb = old->mnt.mnt_sb;
	struct mount *mnt;
	int err;

	mnt = alloc_vfsmnt(old->mnt_devname);
	if (!mnt)
		return (struct mount *)ERR_PTR(-ENOMEM);

	if (flag & (CLM_SLAVE | CLM_PRIVATE | CLM_SHARED_TO_SLAVE))
		mnt->mnt_group_id = 0;
	else
		mnt->mnt_group_id = old->mnt_group_id;

	if ((flag & CLM_MAKE_SHARED) && !mnt->mnt_group_id) {
		err = mnt_alloc_group_id(mnt);
		if (err)
			goto out_free;
	}

	mnt->mnt.mnt_flags = old->mnt.mnt_flags;
	mnt->mnt.mnt_flags &= ~(MNTF_WRITE_HOLD | MNTF_MARKED);
	/* Copies for a less privileged namespace may not loosen anything. */
	if (flag & CLM_UNPRIVILEGED) {
		mnt->mnt.mnt_flags |= MNTF_LOCK_ATIME;

		if (mnt->mnt.mnt_flags & MNTF_READONLY)
			mnt->mnt.mnt_flags |= MNTF_LOCK_READONLY;
		if (mnt->mnt.mnt_flags & MNTF_NODEV)
			mnt->mnt.mnt_flags |= MNTF_LOCK_NODEV;
		if (mnt->mnt.mnt_flags & MNTF_NOSUID)
			mnt->mnt.mnt_flags |= MNTF_LOCK_NOSUID;
		if (mnt->mnt.mnt_flags & MNTF_NOEXEC)
			mnt->mnt.mnt_flags |= MNTF_LOCK_NOEXEC;
	}

	if ((flag & CLM_UNPRIVILEGED) &&
	    (!(flag & CLM_EXPIRE) || list_empty(&old->mnt_expire)))
		mnt->mnt.mnt_flags |= MNTF_LOCKED;

	sb->s_active.inc_relaxed();
	mnt->mnt.mnt_sb = sb;
	mnt->mnt.mnt_root = dget(root);
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	mnt->mnt_parent = mnt;
	lock_mount_hash();
	list_add_tail(&mnt->mnt_instance, &sb->s_mounts);
	unlock_mount_hash();

	if ((flag & CLM_SLAVE) || ((flag & CLM_SHARED_TO_SLAVE) && IS_MNT_SHARED(old))) {
		list_add(&mnt->mnt_slave, &old->mnt_slave_list);
		mnt->mnt_master = old;
		mnt->mnt.mnt_flags &= ~MNTF_SHARED;
	} else if (!(flag & CLM_PRIVATE)) {
		if ((flag & CLM_MAKE_SHARED) || IS_MNT_SHARED(old))
			list_add(&mnt->mnt_share, &old->mnt_share);
		if (IS_MNT_SLAVE(old))
			list_add(&mnt->mnt_slave, &old->mnt_slave);
		mnt->mnt_master = old->mnt_master;
	}
	if (flag & CLM_MAKE_SHARED)
		set_mnt_shared(mnt);

	/* Stick the duplicate mount on the same expiry list as the original
	 * if that was on one. */
	if (flag & CLM_EXPIRE) {
		if (!list_empty(&old->mnt_expire))
			list_add(&mnt->mnt_expire, &old->mnt_expire);
	}
	return mnt;

out_free:
	mnt_free_id(mnt);
	free_vfsmnt(mnt);
	return (struct mount *)ERR_PTR(err);
}

struct mount *copy_tree(struct mount *mnt, struct dentry *dentry, int flag)
{
	struct mount *res, *p, *q, *r, *parent;

	if (!(flag & CLM_COPY_UNBINDABLE) && IS_MNT_UNBINDABLE(mnt))
		return (struct mount *)ERR_PTR(-EINVAL);

	if (!(flag & CLM_COPY_MNT_NS_FILE) && is_mnt_ns_file(dentry))
		return (struct mount *)ERR_PTR(-EINVAL);

	res = q = clone_mnt(mnt, dentry, flag);
	if (IS_ERR(q))
		return q;

	q->mnt_mountpoint = mnt->mnt_mountpoint;

	p = mnt;
	list_for_each_entry(r, &mnt->mnt_mounts, mnt_child) {
		struct mount *s;

		if (!is_subdir(r->mnt_mountpoint, dentry))
			continue;

		for (s = r; s; s = next_mnt(s, r)) {
			struct mount *t = nullptr;

			if (!(flag & CLM_COPY_UNBINDABLE) && IS_MNT_UNBINDABLE(s)) {
				s = skip_mnt_tree(s);
				continue;
			}
			if (!(flag & CLM_COPY_MNT_NS_FILE) && is_mnt_ns_file(s->mnt.mnt_root)) {
				s = skip_mnt_tree(s);
				continue;
			}
			while (p != s->mnt_parent) {
				p = p->mnt_parent;
				q = q->mnt_parent;
			}
			p = s;
			parent = q;
			q = clone_mnt(p, p->mnt.mnt_root, flag);
			if (IS_ERR(q))
				goto out;
			lock_mount_hash();
			list_add_tail(&q->mnt_list, &res->mnt_list);
			mnt_set_mountpoint(parent, p->mnt_mp, q);
			if (!list_empty(&parent->mnt_mounts)) {
				t = list_last_entry(&parent->mnt_mounts, struct mount, mnt_child);
				if (t->mnt_mp != p->mnt_mp)
					t = nullptr;
			}
			attach_shadowed(q, parent, t);
			unlock_mount_hash();
		}
	}
	return res;
out:
	if (res) {
		lock_mount_hash();
		umount_tree(res, UMOUNT_SYNC);
		unlock_mount_hash();
	}
	return q;
}

struct vfsmount *mnt_clone_internal(const struct path *path)
{
	struct mount *p;

	p = clone_mnt(real_mount(path->mnt), path->dentry, CLM_PRIVATE);
	if (IS_ERR(p))
		return (struct vfsmount *)p;
	p->mnt.mnt_flags |= MNTF_INTERNAL;
	return &p->mnt;
}

struct vfsmount *clone_private_mount(const struct path *path)
{
	struct mount *old_mnt = real_mount(path->mnt);
	struct mount *new_mnt;

	if (IS_MNT_UNBINDABLE(old_mnt))
		return (struct vfsmount *)ERR_PTR(-EINVAL);

	down_read(&namespace_sem);
	new_mnt = clone_mnt(old_mnt, path->dentry, CLM_PRIVATE);
	up_read(&namespace_sem);
	if (IS_ERR(new_mnt))
		return (struct vfsmount *)new_mnt;

	return &new_mnt->mnt;
}

void __detach_mounts(struct dentry *dentry)
{
	struct mountpoint *mp;
	struct mount *mnt;

	namespace_lock();
	lock_mount_hash();
	mp = lookup_mountpoint(dentry);
	if (IS_ERR_OR_NULL(mp))
		goto out_unlock;

	event++;
	while (!hlist_empty(&mp->m_list)) {
		mnt = hlist_entry(mp->m_list.first, struct mount, mnt_mp_list);
		if (mnt->mnt.mnt_flags & MNTF_UMOUNT) {
			hlist_add_head(&mnt->mnt_umount.s_list, &unmounted);
			umount_mnt(mnt);
		} else {
			umount_tree(mnt, UMOUNT_CONNECTED);
		}
	}
	put_mountpoint(mp);
out_unlock:
	unlock_mount_hash();
	namespace_unlock();
}

/* ------------------------------------------------------------ queries */

bool is_path_reachable(struct mount *mnt, struct dentry *dentry, const struct path *root)
{
	while (&mnt->mnt != root->mnt && mnt_has_parent(mnt)) {
		dentry = mnt->mnt_mountpoint;
		mnt = mnt->mnt_parent;
	}
	return &mnt->mnt == root->mnt && is_subdir(dentry, root->dentry);
}

bool path_is_under(const struct path *path1, const struct path *path2)
{
	bool res;

	read_seqlock_excl(&mount_lock);
	res = is_path_reachable(real_mount(path1->mnt), path1->dentry, path2);
	read_sequnlock_excl(&mount_lock);
	return res;
}

bool our_mnt(struct vfsmount *mnt)
{
	return real_mount(mnt)->mnt_ns == current_mnt_ns();
}

bool __is_local_mountpoint(struct dentry *dentry)
{
	struct mnt_namespace *ns = current_mnt_ns();
	struct mount *mnt;
	bool is_covered = false;

	if (!d_mountpoint(dentry) || !ns)
		goto out;

	down_read(&namespace_sem);
	list_for_each_entry(mnt, &ns->list, mnt_list) {
		is_covered = (mnt->mnt_mountpoint == dentry);
		if (is_covered)
			break;
	}
	up_read(&namespace_sem);
out:
	return is_covered;
}

bool mnt_may_suid(struct vfsmount *mnt)
{
	struct user_namespace *ns;

	if ((mnt->mnt_flags & MNTF_NOSUID) || !our_mnt(mnt))
		return false;
	/* The caller is in the owner's namespace or below it. */
	for (ns = current_user_ns(); ns; ns = ns->parent)
		if (ns == mnt->mnt_sb->s_user_ns)
			return true;
	return false;
}

/* ---------------------------------------------------- mount namespaces */

struct mnt_namespace *current_mnt_ns(void)
{
	struct nsproxy *nsp = current->nsproxy;

	return nsp ? nsp->mnt_ns : nullptr;
}

KOVRA_END_DECLS

static inline bool check_mnt(struct mount *mnt)
{
	return mnt->mnt_ns == current_mnt_ns();
}

/* The caller administers the user namespace that owns its mounts. */
static bool may_mount(void)
{
	struct mnt_namespace *ns = current_mnt_ns();

	return ns && ns_capable(ns->user_ns, CAP_SYS_ADMIN);
}

static void detach_mnt(struct mount *mnt, struct path *old_path)
{
	old_path->dentry = mnt->mnt_mountpoint;
	old_path->mnt = &mnt->mnt_parent->mnt;
	unhash_mnt(mnt);
}

static u64 mnt_ns_seq;

KOVRA_BEGIN_DECLS

unsigned int sysctl_mount_max = 100000;

void free_mnt_ns(struct mnt_namespace *ns)
{
	proc_free_inum(ns->ns.inum);
	dec_ucount(ns->ucounts, UCOUNT_MNT_NAMESPACES);
	put_user_ns(ns->user_ns);
	kfree(ns);
}

struct mnt_namespace *alloc_mnt_ns(struct user_namespace *user_ns)
{
	struct mnt_namespace *new_ns;
	struct ucounts *ucounts;
	int ret;

	ucounts = inc_ucount(user_ns, current_cred()->euid, UCOUNT_MNT_NAMESPACES);
	if (!ucounts)
		return (struct mnt_namespace *)ERR_PTR(-ENOSPC);

	new_ns = (struct mnt_namespace *)kmalloc(sizeof(*new_ns), GFP_KERNEL);
	if (!new_ns) {
		dec_ucount(ucounts, UCOUNT_MNT_NAMESPACES);
		return (struct mnt_namespace *)ERR_PTR(-ENOMEM);
	}
	new_ns->ns.stashed.set_relaxed(0);
	ret = proc_alloc_inum(&new_ns->ns.inum);
	if (ret) {
		kfree(new_ns);
		dec_ucount(ucounts, UCOUNT_MNT_NAMESPACES);
		return (struct mnt_namespace *)ERR_PTR(ret);
	}
	new_ns->ns.ops = &mntns_operations;
	new_ns->seq = __atomic_add_fetch(&mnt_ns_seq, 1, __ATOMIC_RELAXED);
	new_ns->count.set_relaxed(1);
	new_ns->root = nullptr;
	INIT_LIST_HEAD(&new_ns->list);
	init_waitqueue_head(&new_ns->poll);
	new_ns->event = 0;
	new_ns->user_ns = get_user_ns(user_ns);
	new_ns->ucounts = ucounts;
	new_ns->mounts = 0;
	new_ns->pending_mounts = 0;
	return new_ns;
}

struct mnt_namespace *copy_mnt_ns(unsigned long flags, struct mnt_namespace *ns,
				  struct user_namespace *user_ns, struct fs_struct *new_fs)
{
	struct mnt_namespace *new_ns;
	struct vfsmount *rootmnt = nullptr, *pwdmnt = nullptr;
	struct mount *p, *q, *old, *new_;
	int copy_flags;

	BUG_ON(!ns);

	if (likely(!(flags & CLONE_NEWNS))) {
		get_mnt_ns(ns);
		return ns;
	}

	old = ns->root;

	new_ns = alloc_mnt_ns(user_ns);
	if (IS_ERR(new_ns))
		return new_ns;

	namespace_lock();
	copy_flags = CLM_COPY_UNBINDABLE | CLM_EXPIRE;
	/* A less privileged owner only receives what the old tree shares. */
	if (user_ns != ns->user_ns)
		copy_flags |= CLM_SHARED_TO_SLAVE | CLM_UNPRIVILEGED;
	new_ = copy_tree(old, old->mnt.mnt_root, copy_flags);
	if (IS_ERR(new_)) {
		namespace_unlock();
		free_mnt_ns(new_ns);
		return (struct mnt_namespace *)new_;
	}
	new_ns->root = new_;
	list_add_tail(&new_ns->list, &new_->mnt_list);

	/* Unbindable mounts and namespace files were not copied: skip their
	 * originals so that the walks stay in step. */
	p = old;
	q = new_;
	while (p) {
		q->mnt_ns = new_ns;
		new_ns->mounts++;
		if (new_fs) {
			if (&p->mnt == new_fs->root.mnt) {
				new_fs->root.mnt = mntget(&q->mnt);
				rootmnt = &p->mnt;
			}
			if (&p->mnt == new_fs->pwd.mnt) {
				new_fs->pwd.mnt = mntget(&q->mnt);
				pwdmnt = &p->mnt;
			}
		}
		p = next_mnt(p, old);
		q = next_mnt(q, new_);
		if (!q)
			break;
		while (p->mnt.mnt_root != q->mnt.mnt_root)
			p = next_mnt(p, old);
	}
	namespace_unlock();

	if (rootmnt)
		mntput(rootmnt);
	if (pwdmnt)
		mntput(pwdmnt);
	return new_ns;
}

struct mnt_namespace *create_mnt_ns(struct vfsmount *m)
{
	struct mnt_namespace *new_ns = alloc_mnt_ns(&init_user_ns);

	if (!IS_ERR(new_ns)) {
		struct mount *mnt = real_mount(m);

		mnt->mnt_ns = new_ns;
		new_ns->root = mnt;
		new_ns->mounts++;
		list_add(&mnt->mnt_list, &new_ns->list);
	} else {
		mntput(m);
	}
	return new_ns;
}

void drop_collected_mounts(struct vfsmount *mnt)
{
	namespace_lock();
	lock_mount_hash();
	umount_tree(real_mount(mnt), UMOUNT_SYNC);
	unlock_mount_hash();
	namespace_unlock();
}

void put_mnt_ns(struct mnt_namespace *ns)
{
	if (ns->count.dec_return_acq_rel())
		return;
	drop_collected_mounts(&ns->root->mnt);
	free_mnt_ns(ns);
}

struct vfsmount *collect_mounts(const struct path *path)
{
	struct mount *tree;

	namespace_lock();
	if (!check_mnt(real_mount(path->mnt)))
		tree = (struct mount *)ERR_PTR(-EINVAL);
	else
		tree = copy_tree(real_mount(path->mnt), path->dentry,
				 CLM_COPY_UNBINDABLE | CLM_COPY_MNT_NS_FILE | CLM_PRIVATE);
	namespace_unlock();
	if (IS_ERR(tree))
		return (struct vfsmount *)tree;
	return &tree->mnt;
}

int iterate_mounts(int (*f)(struct vfsmount *, void *), void *arg, struct vfsmount *root)
{
	struct mount *mnt;
	int res = f(root, arg);

	if (res)
		return res;
	list_for_each_entry(mnt, &real_mount(root)->mnt_list, mnt_list) {
		res = f(&mnt->mnt, arg);
		if (res)
			return res;
	}
	return 0;
}

/* Takes or releases s->s_umount on some paths only: not checked. */
struct dentry *mount_subtree(struct vfsmount *mnt, const char *name)
	__no_thread_safety_analysis
{
	struct mnt_namespace *ns;
	struct super_block *s;
	struct path path;
	int err;

	ns = create_mnt_ns(mnt);
	if (IS_ERR(ns))
		return (struct dentry *)ns;

	err = vfs_path_lookup(mnt->mnt_root, mnt, name, LK_FOLLOW | LK_AUTOMOUNT, &path);

	put_mnt_ns(ns);

	if (err)
		return (struct dentry *)ERR_PTR(err);

	/* The super block outlives the mount the caller gives up. */
	s = path.mnt->mnt_sb;
	s->s_active.inc_relaxed();
	mntput(path.mnt);
	down_write(&s->s_umount);
	return path.dentry;
}

/* The topmost mount stacked on the namespace's root. */
static void ns_top_root(struct mnt_namespace *ns, struct path *root)
{
	root->mnt = &ns->root->mnt;
	root->dentry = ns->root->mnt.mnt_root;
	path_get(root);
	while (d_mountpoint(root->dentry) && follow_down_one(root))
		;
}

bool current_chrooted(void)
{
	struct path ns_root, fs_root;
	bool chrooted;

	ns_top_root(current_mnt_ns(), &ns_root);
	get_fs_root(current->fs, &fs_root);
	chrooted = !path_equal(&fs_root, &ns_root);
	path_put(&fs_root);
	path_put(&ns_root);
	return chrooted;
}

struct ns_common *mntns_get(struct task_struct *task)
{
	struct ns_common *ns = nullptr;
	struct nsproxy *nsproxy;

	task_lock(task);
	nsproxy = task->nsproxy;
	if (nsproxy && nsproxy->mnt_ns) {
		ns = &nsproxy->mnt_ns->ns;
		get_mnt_ns(to_mnt_ns(ns));
	}
	task_unlock(task);
	return ns;
}

void mntns_put(struct ns_common *ns)
{
	put_mnt_ns(to_mnt_ns(ns));
}

int mntns_install(struct nsproxy *nsproxy, struct ns_common *ns)
{
	struct fs_struct *fs = current->fs;
	struct mnt_namespace *mnt_ns = to_mnt_ns(ns), *old_mnt_ns;
	struct path root;

	if (!ns_capable(mnt_ns->user_ns, CAP_SYS_ADMIN) ||
	    !ns_capable(current_user_ns(), CAP_SYS_CHROOT) ||
	    !ns_capable(current_user_ns(), CAP_SYS_ADMIN))
		return -EPERM;

	/* Others sharing our root would be moved along. */
	if (fs->users != 1)
		return -EINVAL;

	get_mnt_ns(mnt_ns);
	old_mnt_ns = nsproxy->mnt_ns;
	nsproxy->mnt_ns = mnt_ns;

	ns_top_root(mnt_ns, &root);
	set_fs_pwd(fs, &root);
	set_fs_root(fs, &root);
	path_put(&root);
	if (old_mnt_ns)
		put_mnt_ns(old_mnt_ns);
	return 0;
}

struct user_namespace *mntns_owner(struct ns_common *ns)
{
	return to_mnt_ns(ns)->user_ns;
}

const struct proc_ns_operations mntns_operations = {
	.name = "mnt",
	.type = CLONE_NEWNS,
	.get = mntns_get,
	.put = mntns_put,
	.install = mntns_install,
	.owner = mntns_owner,
	.get_parent = nullptr,
};

/* -------------------------------------------------- attaching safely */

/* Drops and retakes dentry->d_inode->i_rwsem, path->dentry->d_inode->i_rwsem
 * inside its loop: not checked. */
struct mountpoint *lock_mount(struct path *path)
	__no_thread_safety_analysis
{
	struct vfsmount *mnt;
	struct dentry *dentry = path->dentry;

retry:
	inode_lock(dentry->d_inode);
	if (unlikely(dentry->d_flags & DENTRY_CANT_MOUNT)) {
		inode_unlock(dentry->d_inode);
		return (struct mountpoint *)ERR_PTR(-ENOENT);
	}
	namespace_lock();
	mnt = lookup_mnt(path);
	if (likely(!mnt)) {
		struct mountpoint *mp = get_mountpoint(dentry);

		if (IS_ERR(mp)) {
			namespace_unlock();
			inode_unlock(dentry->d_inode);
		}
		return mp;
	}
	/* Something is mounted here already: go on top of it. */
	namespace_unlock();
	inode_unlock(path->dentry->d_inode);
	path_put(path);
	path->mnt = mnt;
	dentry = path->dentry = dget(mnt->mnt_root);
	goto retry;
}

/* Hands dentry->d_inode->i_rwsem over to or from its caller: not checked. */
void unlock_mount(struct mountpoint *where)
	__no_thread_safety_analysis
{
	struct dentry *dentry = where->m_dentry;

	read_seqlock_excl(&mount_lock);
	put_mountpoint(where);
	read_sequnlock_excl(&mount_lock);
	namespace_unlock();
	inode_unlock(dentry->d_inode);
}

int count_mounts(struct mnt_namespace *ns, struct mount *mnt)
{
	unsigned int max = READ_ONCE(sysctl_mount_max);
	unsigned int mounts = 0, old, pending, sum;
	struct mount *p;

	for (p = mnt; p; p = next_mnt(p, mnt))
		mounts++;

	old = ns->mounts;
	pending = ns->pending_mounts;
	sum = old + pending;
	if (old > sum || pending > sum || max < sum || mounts > max - sum)
		return -ENOSPC;

	ns->pending_mounts = pending + mounts;
	return 0;
}

void cleanup_group_ids(struct mount *mnt, struct mount *end)
{
	struct mount *p;

	for (p = mnt; p != end; p = next_mnt(p, mnt)) {
		if (p->mnt_group_id && !IS_MNT_SHARED(p))
			mnt_release_group_id(p);
	}
}

int invent_group_ids(struct mount *mnt, bool recurse)
{
	struct mount *p;

	for (p = mnt; p; p = recurse ? next_mnt(p, mnt) : nullptr) {
		if (!p->mnt_group_id && !IS_MNT_SHARED(p)) {
			int err = mnt_alloc_group_id(p);

			if (err) {
				cleanup_group_ids(mnt, p);
				return err;
			}
		}
	}
	return 0;
}

int attach_recursive_mnt(struct mount *source_mnt, struct mount *dest_mnt,
			 struct mountpoint *dest_mp, struct path *parent_path)
{
	HLIST_HEAD(tree_list);
	struct mnt_namespace *ns = dest_mnt->mnt_ns;
	struct mount *child, *p;
	struct hlist_node *n;
	int err;

	/* A move keeps the count: the tree is in the namespace already. */
	if (!parent_path) {
		err = count_mounts(ns, source_mnt);
		if (err)
			goto out;
	}

	if (IS_MNT_SHARED(dest_mnt)) {
		err = invent_group_ids(source_mnt, true);
		if (err)
			goto out;
		err = propagate_mnt(dest_mnt, dest_mp, source_mnt, &tree_list);
		lock_mount_hash();
		if (err)
			goto out_cleanup_ids;
		for (p = source_mnt; p; p = next_mnt(p, source_mnt))
			set_mnt_shared(p);
	} else {
		lock_mount_hash();
	}
	if (parent_path) {
		detach_mnt(source_mnt, parent_path);
		attach_mnt(source_mnt, dest_mnt, dest_mp);
		touch_mnt_namespace(source_mnt->mnt_ns);
	} else {
		mnt_set_mountpoint(dest_mnt, dest_mp, source_mnt);
		commit_tree(source_mnt, nullptr);
	}

	hlist_for_each_entry_safe(child, n, &tree_list, mnt_hash) {
		struct mount *q;

		hlist_del_init(&child->mnt_hash);
		q = __lookup_mnt_last(&child->mnt_parent->mnt, child->mnt_mountpoint);
		commit_tree(child, q);
	}
	unlock_mount_hash();
	return 0;

out_cleanup_ids:
	while (!hlist_empty(&tree_list)) {
		child = hlist_entry(tree_list.first, struct mount, mnt_hash);
		child->mnt_parent->mnt_ns->pending_mounts = 0;
		umount_tree(child, UMOUNT_SYNC);
	}
	unlock_mount_hash();
	cleanup_group_ids(source_mnt, nullptr);
out:
	ns->pending_mounts = 0;
	return err;
}

int graft_tree(struct mount *mnt, struct mount *p, struct mountpoint *mp)
{
	if (mnt->mnt.mnt_sb->s_flags & MSF_NOUSER)
		return -EINVAL;

	if (d_is_dir(mp->m_dentry) != d_is_dir(mnt->mnt.mnt_root))
		return -ENOTDIR;

	return attach_recursive_mnt(mnt, p, mp, nullptr);
}

int do_add_mount(struct mount *newmnt, struct path *path, int mnt_flags)
{
	struct mountpoint *mp;
	struct mount *parent;
	int err;

	mnt_flags &= ~MNTF_INTERNAL_FLAGS;

	mp = lock_mount(path);
	if (IS_ERR(mp))
		return (int)PTR_ERR(mp);

	parent = real_mount(path->mnt);
	err = -EINVAL;
	if (unlikely(!check_mnt(parent))) {
		/* Automounts may land in another namespace, never outside
		 * every namespace. */
		if (!(mnt_flags & MNTF_SHRINKABLE))
			goto unlock;
		if (IS_ERR_OR_NULL(parent->mnt_ns))
			goto unlock;
	}

	/* The same file system mounted on itself would hide nothing. */
	err = -EBUSY;
	if (path->mnt->mnt_sb == newmnt->mnt.mnt_sb && path->mnt->mnt_root == path->dentry)
		goto unlock;

	err = -EINVAL;
	if (d_is_symlink(newmnt->mnt.mnt_root))
		goto unlock;

	newmnt->mnt.mnt_flags = mnt_flags;
	err = graft_tree(newmnt, parent, mp);

unlock:
	unlock_mount(mp);
	return err;
}

/* ----------------------------------------------------- mount(2) forms */

KOVRA_END_DECLS

static int change_mount_flags(struct vfsmount *mnt, unsigned long ms_flags)
{
	bool readonly_request = ms_flags & MSF_RDONLY;

	if (readonly_request == __mnt_is_readonly(mnt))
		return 0;
	if (readonly_request)
		return mnt_make_readonly(real_mount(mnt));
	__mnt_unmake_readonly(real_mount(mnt));
	return 0;
}

static int do_remount(struct path *path, unsigned long flags, int mnt_flags, void *data)
{
	struct super_block *sb = path->mnt->mnt_sb;
	struct mount *mnt = real_mount(path->mnt);
	int err;

	if (!check_mnt(mnt))
		return -EINVAL;
	if (path->dentry != path->mnt->mnt_root)
		return -EINVAL;

	/* A copy for a less privileged namespace cannot loosen its locks. */
	if ((mnt->mnt.mnt_flags & MNTF_LOCK_READONLY) && !(mnt_flags & MNTF_READONLY))
		return -EPERM;
	if ((mnt->mnt.mnt_flags & MNTF_LOCK_NODEV) && !(mnt_flags & MNTF_NODEV))
		return -EPERM;
	if ((mnt->mnt.mnt_flags & MNTF_LOCK_NOSUID) && !(mnt_flags & MNTF_NOSUID))
		return -EPERM;
	if ((mnt->mnt.mnt_flags & MNTF_LOCK_NOEXEC) && !(mnt_flags & MNTF_NOEXEC))
		return -EPERM;
	if ((mnt->mnt.mnt_flags & MNTF_LOCK_ATIME) &&
	    (mnt->mnt.mnt_flags & MNTF_ATIME_MASK) != (mnt_flags & MNTF_ATIME_MASK))
		return -EPERM;

	err = security_sb_remount(sb, data);
	if (err)
		return err;

	down_write(&sb->s_umount);
	if (flags & MSF_BIND)
		err = change_mount_flags(path->mnt, flags);
	else if (!capable(CAP_SYS_ADMIN))
		err = -EPERM;
	else
		err = do_remount_sb(sb, (int)flags, data, 0);
	if (!err) {
		lock_mount_hash();
		mnt_flags |= mnt->mnt.mnt_flags & ~MNTF_USER_SETTABLE_MASK;
		mnt->mnt.mnt_flags = mnt_flags;
		touch_mnt_namespace(mnt->mnt_ns);
		unlock_mount_hash();
	}
	up_write(&sb->s_umount);
	return err;
}

/* A namespace file of a namespace no newer than ours would let the
 * namespace hold itself. */
bool is_mnt_ns_file(struct dentry *dentry)
{
	return dentry->d_op == &ns_dentry_operations && dentry->d_fsdata == &mntns_operations;
}

static bool mnt_ns_loop(struct dentry *dentry)
{
	struct mnt_namespace *mnt_ns;

	if (!is_mnt_ns_file(dentry))
		return false;
	mnt_ns = to_mnt_ns((struct ns_common *)dentry->d_inode->i_private);
	return current_mnt_ns()->seq >= mnt_ns->seq;
}

static bool has_locked_children(struct mount *mnt, struct dentry *dentry)
{
	struct mount *child;

	list_for_each_entry(child, &mnt->mnt_mounts, mnt_child) {
		if (!is_subdir(child->mnt_mountpoint, dentry))
			continue;
		if (child->mnt.mnt_flags & MNTF_LOCKED)
			return true;
	}
	return false;
}

static int do_loopback(struct path *path, const char *old_name, bool recurse)
{
	struct path old_path;
	struct mount *mnt = nullptr, *old, *parent;
	struct mountpoint *mp;
	int err;

	if (!old_name || !*old_name)
		return -EINVAL;
	err = kern_path(old_name, LK_FOLLOW | LK_AUTOMOUNT, &old_path);
	if (err)
		return err;

	err = -EINVAL;
	if (mnt_ns_loop(old_path.dentry))
		goto out;

	mp = lock_mount(path);
	err = (int)PTR_ERR(mp);
	if (IS_ERR(mp))
		goto out;

	old = real_mount(old_path.mnt);
	parent = real_mount(path->mnt);

	err = -EINVAL;
	if (IS_MNT_UNBINDABLE(old))
		goto out2;
	if (!check_mnt(parent))
		goto out2;
	/* A namespace file may be bound from the internal nsfs mount. */
	if (!check_mnt(old) && old_path.dentry->d_op != &ns_dentry_operations)
		goto out2;
	/* A single bind would uncover what a locked child hides. */
	if (!recurse && has_locked_children(old, old_path.dentry))
		goto out2;

	if (recurse)
		mnt = copy_tree(old, old_path.dentry, CLM_COPY_MNT_NS_FILE);
	else
		mnt = clone_mnt(old, old_path.dentry, 0);

	if (IS_ERR(mnt)) {
		err = (int)PTR_ERR(mnt);
		goto out2;
	}

	mnt->mnt.mnt_flags &= ~MNTF_LOCKED;

	err = graft_tree(mnt, parent, mp);
	if (err) {
		lock_mount_hash();
		umount_tree(mnt, UMOUNT_SYNC);
		unlock_mount_hash();
	}
out2:
	unlock_mount(mp);
out:
	path_put(&old_path);
	return err;
}

/* The one propagation type a flag word names, or 0. */
static int flags_to_propagation_type(unsigned long flags)
{
	unsigned long type = flags & ~(MSF_REC | MSF_SILENT);

	if (type & ~(unsigned long)(MSF_SHARED | MSF_PRIVATE | MSF_SLAVE | MSF_UNBINDABLE))
		return 0;
	if (!type || (type & (type - 1)))
		return 0;
	return (int)type;
}

static int do_change_type(struct path *path, unsigned long flag)
{
	struct mount *m;
	struct mount *mnt = real_mount(path->mnt);
	bool recurse = flag & MSF_REC;
	int type;
	int err = 0;

	if (path->dentry != path->mnt->mnt_root)
		return -EINVAL;

	type = flags_to_propagation_type(flag);
	if (!type)
		return -EINVAL;

	namespace_lock();
	if (type == MSF_SHARED) {
		err = invent_group_ids(mnt, recurse);
		if (err)
			goto out_unlock;
	}

	lock_mount_hash();
	for (m = mnt; m; m = recurse ? next_mnt(m, mnt) : nullptr)
		change_mnt_propagation(m, type);
	unlock_mount_hash();

out_unlock:
	namespace_unlock();
	return err;
}

static bool tree_contains_unbindable(struct mount *mnt)
{
	struct mount *p;

	for (p = mnt; p; p = next_mnt(p, mnt)) {
		if (IS_MNT_UNBINDABLE(p))
			return true;
	}
	return false;
}

static int do_move_mount(struct path *path, const char *old_name)
{
	struct path old_path, parent_path;
	struct mount *p, *old;
	struct mountpoint *mp;
	int err;

	if (!old_name || !*old_name)
		return -EINVAL;
	err = kern_path(old_name, LK_FOLLOW, &old_path);
	if (err)
		return err;

	mp = lock_mount(path);
	err = (int)PTR_ERR(mp);
	if (IS_ERR(mp))
		goto out;

	old = real_mount(old_path.mnt);
	p = real_mount(path->mnt);

	err = -EINVAL;
	if (!check_mnt(p) || !check_mnt(old))
		goto out1;
	if (old->mnt.mnt_flags & MNTF_LOCKED)
		goto out1;
	if (old_path.dentry != old_path.mnt->mnt_root)
		goto out1;
	if (!mnt_has_parent(old))
		goto out1;
	if (d_is_dir(path->dentry) != d_is_dir(old_path.dentry))
		goto out1;
	/* Its peers would see it vanish without being told. */
	if (IS_MNT_SHARED(old->mnt_parent))
		goto out1;
	if (IS_MNT_SHARED(p) && tree_contains_unbindable(old))
		goto out1;

	err = -ELOOP;
	for (; mnt_has_parent(p); p = p->mnt_parent) {
		if (p == old)
			goto out1;
	}

	err = attach_recursive_mnt(old, real_mount(path->mnt), mp, &parent_path);
	if (err)
		goto out1;

	/* A moved mount is no longer what an expiry list expected. */
	list_del_init(&old->mnt_expire);
out1:
	unlock_mount(mp);
out:
	if (!err)
		path_put(&parent_path);
	path_put(&old_path);
	return err;
}

static struct vfsmount *fs_set_subtype(struct vfsmount *mnt, const char *fstype)
{
	const char *subtype = strchr(fstype, '.');
	int err;

	if (subtype) {
		subtype++;
		err = -EINVAL;
		if (!subtype[0])
			goto err;
	} else {
		subtype = "";
	}

	mnt->mnt_sb->s_subtype = kstrdup(subtype, GFP_KERNEL);
	err = -ENOMEM;
	if (!mnt->mnt_sb->s_subtype)
		goto err;
	return mnt;

err:
	mntput(mnt);
	return (struct vfsmount *)ERR_PTR(err);
}

static bool mnt_already_visible(struct mnt_namespace *ns, struct vfsmount *new_,
				int *new_mnt_flags)
{
	int new_flags = *new_mnt_flags;
	struct mount *mnt;
	bool visible = false;

	down_read(&namespace_sem);
	list_for_each_entry(mnt, &ns->list, mnt_list) {
		struct mount *child;
		int mnt_flags;
		bool hidden = false;

		if (mnt->mnt.mnt_sb->s_type != new_->mnt_sb->s_type)
			continue;
		/* Only a mount of the whole file system shows all of it. */
		if (mnt->mnt.mnt_root != mnt->mnt.mnt_sb->s_root)
			continue;

		mnt_flags = mnt->mnt.mnt_flags;
		if (sb_rdonly(mnt->mnt.mnt_sb))
			mnt_flags |= MNTF_LOCK_READONLY;
		if ((mnt_flags & MNTF_LOCK_READONLY) && !(new_flags & MNTF_READONLY))
			continue;
		if ((mnt_flags & MNTF_LOCK_ATIME) &&
		    (mnt_flags & MNTF_ATIME_MASK) != (new_flags & MNTF_ATIME_MASK))
			continue;

		list_for_each_entry(child, &mnt->mnt_mounts, mnt_child) {
			if (!(child->mnt.mnt_flags & MNTF_LOCKED))
				continue;
			if (!is_empty_dir_inode(child->mnt_mountpoint->d_inode)) {
				hidden = true;
				break;
			}
		}
		if (hidden)
			continue;
		*new_mnt_flags |= mnt_flags & (MNTF_LOCK_READONLY | MNTF_LOCK_ATIME);
		visible = true;
		break;
	}
	up_read(&namespace_sem);
	return visible;
}

static bool mount_too_revealing(struct vfsmount *mnt, int *new_mnt_flags)
{
	const unsigned long required_iflags = SB_I_NOEXEC | SB_I_NODEV;
	struct mnt_namespace *ns = current_mnt_ns();
	unsigned long s_iflags;

	if (ns->user_ns == &init_user_ns)
		return false;

	s_iflags = mnt->mnt_sb->s_iflags;
	if (!(s_iflags & SB_I_USERNS_VISIBLE))
		return false;

	if ((s_iflags & required_iflags) != required_iflags) {
		WARN_ONCE(1, "Expected s_iflags to contain 0x%lx\n", required_iflags);
		return true;
	}

	return !mnt_already_visible(ns, mnt, new_mnt_flags);
}

static int do_new_mount(struct path *path, const char *fstype, unsigned long flags, int mnt_flags,
			const char *name, void *data)
{
	struct file_system_type *type;
	struct vfsmount *mnt;
	int err;

	if (!fstype)
		return -EINVAL;

	type = get_fs_type(fstype);
	if (!type)
		return -ENODEV;

	mnt = vfs_kern_mount(type, (int)flags, name, data);
	if (!IS_ERR(mnt) && (type->fs_flags & FSTYPE_HAS_SUBTYPE) && !mnt->mnt_sb->s_subtype)
		mnt = fs_set_subtype(mnt, fstype);

	put_filesystem(type);
	if (IS_ERR(mnt))
		return (int)PTR_ERR(mnt);

	if (mount_too_revealing(mnt, &mnt_flags)) {
		mntput(mnt);
		return -EPERM;
	}

	err = do_add_mount(real_mount(mnt), path, mnt_flags);
	if (err)
		mntput(mnt);
	return err;
}

/* Kept on their way to the file system; the rest are the mount's own. */
#define MSF_STRIPPED (MSF_NOSUID | MSF_NOEXEC | MSF_NODEV | MSF_ACTIVE | MSF_BORN | MSF_NOATIME | \
		      MSF_NODIRATIME | MSF_RELATIME | MSF_KERNMOUNT | MSF_STRICTATIME | \
		      MSF_NOREMOTELOCK)
static_assert((~(unsigned int)MSF_STRIPPED) == 0x969ff3f1u);

KOVRA_BEGIN_DECLS

long do_mount(const char *dev_name, const char __user *dir_name, const char *type_page,
	      unsigned long flags, void *data_page)
{
	struct path path;
	int retval;
	int mnt_flags = 0;

	if ((flags & MSF_MGC_MSK) == MSF_MGC_VAL)
		flags &= ~MSF_MGC_MSK;

	if (data_page)
		((char *)data_page)[PAGE_SIZE - 1] = 0;

	retval = user_path_at(AT_FDCWD, dir_name, LK_FOLLOW, &path);
	if (retval)
		return retval;

	retval = security_sb_mount(dev_name, &path, type_page, flags, data_page);
	if (!retval && !may_mount())
		retval = -EPERM;
	if (!retval && (flags & MSF_MANDLOCK) && !capable(CAP_SYS_ADMIN))
		retval = -EPERM;
	if (retval)
		goto dput_out;

	if (!(flags & MSF_NOATIME))
		mnt_flags |= MNTF_RELATIME;
	if (flags & MSF_NOSUID)
		mnt_flags |= MNTF_NOSUID;
	if (flags & MSF_NODEV)
		mnt_flags |= MNTF_NODEV;
	if (flags & MSF_NOEXEC)
		mnt_flags |= MNTF_NOEXEC;
	if (flags & MSF_NOATIME)
		mnt_flags |= MNTF_NOATIME;
	if (flags & MSF_NODIRATIME)
		mnt_flags |= MNTF_NODIRATIME;
	if (flags & MSF_STRICTATIME)
		mnt_flags &= ~(MNTF_RELATIME | MNTF_NOATIME);
	if (flags & MSF_RDONLY)
		mnt_flags |= MNTF_READONLY;

	/* A remount that names no atime option keeps the current one. */
	if ((flags & MSF_REMOUNT) &&
	    !(flags & (MSF_NOATIME | MSF_NODIRATIME | MSF_RELATIME | MSF_STRICTATIME))) {
		mnt_flags &= ~MNTF_ATIME_MASK;
		mnt_flags |= path.mnt->mnt_flags & MNTF_ATIME_MASK;
	}

	flags &= ~(unsigned long)MSF_STRIPPED;

	if (flags & MSF_REMOUNT)
		retval = do_remount(&path, flags & ~(unsigned long)MSF_REMOUNT, mnt_flags, data_page);
	else if (flags & MSF_BIND)
		retval = do_loopback(&path, dev_name, flags & MSF_REC);
	else if (flags & (MSF_SHARED | MSF_PRIVATE | MSF_SLAVE | MSF_UNBINDABLE))
		retval = do_change_type(&path, flags);
	else if (flags & MSF_MOVE)
		retval = do_move_mount(&path, dev_name);
	else
		retval = do_new_mount(&path, type_page, flags, mnt_flags, dev_name, data_page);
dput_out:
	path_put(&path);
	return retval;
}

KOVRA_END_DECLS

/* Bytes not copied: the copy stops at the first fault and zeroes the
 * rest, so options that end before an unmapped page still arrive. */
static unsigned long exact_copy_from_user(void *to, const void __user *from, unsigned long n)
{
	char *t = (char *)to;
	const char __user *f = (const char __user *)from;

	if (!access_ok(from, n))
		return n;

	while (n) {
		u8 c;

		if (get_user(c, f)) {
			memset(t, 0, n);
			break;
		}
		*t++ = (char)c;
		f++;
		n--;
	}
	return n;
}

KOVRA_BEGIN_DECLS

void *copy_mount_options(const void __user *data)
{
	unsigned long size, i;
	char *copy;

	if (!data)
		return nullptr;

	copy = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!copy)
		return ERR_PTR(-ENOMEM);

	/* Never read past the end of the caller's address space. */
	size = TASK_SIZE - (unsigned long)data;
	if (size > PAGE_SIZE)
		size = PAGE_SIZE;

	i = size - exact_copy_from_user(copy, data, size);
	if (!i) {
		kfree(copy);
		return ERR_PTR(-EFAULT);
	}
	if (i != PAGE_SIZE)
		memset(copy + i, 0, PAGE_SIZE - i);
	return copy;
}

char *copy_mount_string(const void __user *data)
{
	return data ? strndup_user((const char __user *)data, PAGE_SIZE) : nullptr;
}

long sys_mount(char __user *dev_name, char __user *dir_name, char __user *type,
	       unsigned long flags, void __user *data)
{
	char *kernel_type, *kernel_dev;
	void *options;
	long ret;

	kernel_type = copy_mount_string(type);
	ret = PTR_ERR(kernel_type);
	if (IS_ERR(kernel_type))
		goto out_type;

	kernel_dev = copy_mount_string(dev_name);
	ret = PTR_ERR(kernel_dev);
	if (IS_ERR(kernel_dev))
		goto out_dev;

	options = copy_mount_options(data);
	ret = PTR_ERR(options);
	if (IS_ERR(options))
		goto out_data;

	ret = do_mount(kernel_dev, dir_name, kernel_type, flags, options);

	kfree(options);
out_data:
	kfree(kernel_dev);
out_dev:
	kfree(kernel_type);
out_type:
	return ret;
}

/* ------------------------------------------------------------ unmount */

KOVRA_END_DECLS

/* Shrinkable leaves below parent that nobody uses, onto graveyard. */
static int select_submounts(struct mount *parent, struct list_head *graveyard)
{
	struct mount *this_parent = parent;
	struct list_head *next;
	int found = 0;

repeat:
	next = this_parent->mnt_mounts.next;
resume:
	while (next != &this_parent->mnt_mounts) {
		struct list_head *tmp = next;
		struct mount *mnt = list_entry(tmp, struct mount, mnt_child);

		next = tmp->next;
		if (!(mnt->mnt.mnt_flags & MNTF_SHRINKABLE))
			continue;
		if (!list_empty(&mnt->mnt_mounts)) {
			this_parent = mnt;
			goto repeat;
		}
		if (!propagate_mount_busy(mnt, 1)) {
			list_move_tail(&mnt->mnt_expire, graveyard);
			found++;
		}
	}
	if (this_parent != parent) {
		next = this_parent->mnt_child.next;
		this_parent = this_parent->mnt_parent;
		goto resume;
	}
	return found;
}

static void shrink_submounts(struct mount *mnt)
{
	LIST_HEAD(graveyard);
	struct mount *m;

	while (select_submounts(mnt, &graveyard)) {
		while (!list_empty(&graveyard)) {
			m = list_first_entry(&graveyard, struct mount, mnt_expire);
			touch_mnt_namespace(m->mnt_ns);
			umount_tree(m, UMOUNT_PROPAGATE | UMOUNT_SYNC);
		}
	}
}

KOVRA_BEGIN_DECLS

int do_umount(struct mount *mnt, int flags)
{
	struct super_block *sb = mnt->mnt.mnt_sb;
	int retval;

	retval = security_sb_umount(&mnt->mnt, flags);
	if (retval)
		return retval;

	/* Expiry asks twice: the first call only marks the mount, and any
	 * use in between (every mntput) clears the mark again. */
	if (flags & UMNT_EXPIRE) {
		if (&mnt->mnt == current->fs->root.mnt || (flags & (UMNT_FORCE | UMNT_DETACH)))
			return -EINVAL;

		lock_mount_hash();
		if (mnt_get_count(mnt) != 2) {
			unlock_mount_hash();
			return -EBUSY;
		}
		unlock_mount_hash();

		if (!__atomic_exchange_n(&mnt->mnt_expiry_mark, 1, __ATOMIC_ACQ_REL))
			return -EAGAIN;
	}

	if ((flags & UMNT_FORCE) && sb->s_op->umount_begin)
		sb->s_op->umount_begin(sb);

	/* Our own root cannot go away under us: make it read-only instead. */
	if (&mnt->mnt == current->fs->root.mnt && !(flags & UMNT_DETACH)) {
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		down_write(&sb->s_umount);
		if (!sb_rdonly(sb))
			retval = do_remount_sb(sb, MSF_RDONLY, nullptr, 0);
		up_write(&sb->s_umount);
		return retval;
	}

	namespace_lock();
	lock_mount_hash();
	event++;

	if (flags & UMNT_DETACH) {
		if (!list_empty(&mnt->mnt_list))
			umount_tree(mnt, UMOUNT_PROPAGATE);
		retval = 0;
	} else {
		shrink_submounts(mnt);
		retval = -EBUSY;
		if (!propagate_mount_busy(mnt, 2)) {
			if (!list_empty(&mnt->mnt_list))
				umount_tree(mnt, UMOUNT_PROPAGATE | UMOUNT_SYNC);
			retval = 0;
		}
	}
	unlock_mount_hash();
	namespace_unlock();
	return retval;
}

long SyS_umount(char __user *name, int flags)
{
	struct path path;
	struct mount *mnt;
	unsigned int lookup_flags = 0;
	int retval;

	if (flags & ~(UMNT_FORCE | UMNT_DETACH | UMNT_EXPIRE | UMNT_NOFOLLOW))
		return -EINVAL;

	if (!may_mount())
		return -EPERM;

	if (!(flags & UMNT_NOFOLLOW))
		lookup_flags |= LK_FOLLOW;

	retval = user_path_mountpoint_at(AT_FDCWD, name, lookup_flags, &path);
	if (retval)
		return retval;
	mnt = real_mount(path.mnt);
	retval = -EINVAL;
	if (path.dentry != path.mnt->mnt_root)
		goto dput_and_out;
	if (!check_mnt(mnt))
		goto dput_and_out;
	if (mnt->mnt.mnt_flags & MNTF_LOCKED)
		goto dput_and_out;
	retval = -EPERM;
	if ((flags & UMNT_FORCE) && !capable(CAP_SYS_ADMIN))
		goto dput_and_out;

	retval = do_umount(mnt, flags);
dput_and_out:
	/* path_put would clear the expiry mark just set. */
	dput(path.dentry);
	mntput_no_expire(mnt);
	return retval;
}

long sys_oldumount(char __user *name)
{
	return SyS_umount(name, 0);
}

/* ---------------------------------------------------------- pivot_root */

long SyS_pivot_root(const char __user *new_root, const char __user *put_old)
{
	struct path new_, old, parent_path, root_parent, root;
	struct mount *new_mnt, *root_mnt, *old_mnt;
	struct mountpoint *old_mp, *root_mp;
	int error;

	if (!may_mount())
		return -EPERM;

	error = user_path_at(AT_FDCWD, new_root, LK_FOLLOW | LK_DIRECTORY, &new_);
	if (error)
		goto out0;

	error = user_path_at(AT_FDCWD, put_old, LK_FOLLOW | LK_DIRECTORY, &old);
	if (error)
		goto out1;

	error = security_sb_pivotroot(&old, &new_);
	if (error)
		goto out2;

	get_fs_root(current->fs, &root);
	old_mp = lock_mount(&old);
	error = (int)PTR_ERR(old_mp);
	if (IS_ERR(old_mp))
		goto out3;

	error = -EINVAL;
	new_mnt = real_mount(new_.mnt);
	root_mnt = real_mount(root.mnt);
	old_mnt = real_mount(old.mnt);
	if (IS_MNT_SHARED(old_mnt) || IS_MNT_SHARED(new_mnt->mnt_parent) ||
	    IS_MNT_SHARED(root_mnt->mnt_parent))
		goto out4;
	if (!check_mnt(root_mnt) || !check_mnt(new_mnt))
		goto out4;
	if (new_mnt->mnt.mnt_flags & MNTF_LOCKED)
		goto out4;
	error = -ENOENT;
	if (d_unlinked(new_.dentry))
		goto out4;
	error = -EBUSY;
	if (new_mnt == root_mnt || old_mnt == root_mnt)
		goto out4;
	error = -EINVAL;
	if (root.mnt->mnt_root != root.dentry)
		goto out4;
	if (!mnt_has_parent(root_mnt))
		goto out4;
	if (new_.mnt->mnt_root != new_.dentry)
		goto out4;
	if (!mnt_has_parent(new_mnt))
		goto out4;
	/* put_old must be below the new root, and that below the old one. */
	if (!is_path_reachable(old_mnt, old.dentry, &new_))
		goto out4;
	if (!is_path_reachable(new_mnt, new_.dentry, &root))
		goto out4;

	root_mp = root_mnt->mnt_mp;
	root_mp->m_count++;
	lock_mount_hash();
	detach_mnt(new_mnt, &parent_path);
	detach_mnt(root_mnt, &root_parent);
	if (root_mnt->mnt.mnt_flags & MNTF_LOCKED) {
		new_mnt->mnt.mnt_flags |= MNTF_LOCKED;
		root_mnt->mnt.mnt_flags &= ~MNTF_LOCKED;
	}
	attach_mnt(root_mnt, old_mnt, old_mp);
	attach_mnt(new_mnt, real_mount(root_parent.mnt), root_mp);
	touch_mnt_namespace(current_mnt_ns());
	list_del_init(&new_mnt->mnt_expire);
	put_mountpoint(root_mp);
	unlock_mount_hash();
	chroot_fs_refs(&root, &new_);
	error = 0;
out4:
	unlock_mount(old_mp);
	if (!error) {
		path_put(&root_parent);
		path_put(&parent_path);
	}
out3:
	path_put(&root);
out2:
	path_put(&old);
out1:
	path_put(&new_);
out0:
	return error;
}

/* ---------------------------------------------- automounts and expiry */

int finish_automount(struct vfsmount *m, struct path *path)
{
	struct mount *mnt = real_mount(m);
	int err;

	/* One reference for the tree, one for the caller's walk. */
	BUG_ON(mnt_get_count(mnt) < 2);

	if (m->mnt_sb == path->mnt->mnt_sb && m->mnt_root == path->dentry) {
		err = -ELOOP;
		goto fail;
	}

	err = do_add_mount(mnt, path, path->mnt->mnt_flags | MNTF_SHRINKABLE);
	if (!err)
		return 0;
fail:
	if (!list_empty(&mnt->mnt_expire)) {
		namespace_lock();
		list_del_init(&mnt->mnt_expire);
		namespace_unlock();
	}
	mntput(m);
	mntput(m);
	return err;
}

void mnt_set_expiry(struct vfsmount *mnt, struct list_head *expiry_list)
{
	namespace_lock();
	list_add_tail(&real_mount(mnt)->mnt_expire, expiry_list);
	namespace_unlock();
}

void mark_mounts_for_expiry(struct list_head *mounts)
{
	struct mount *mnt, *next;
	LIST_HEAD(graveyard);

	if (list_empty(mounts))
		return;

	namespace_lock();
	lock_mount_hash();

	/* Unused since the last scan: the mark survived. */
	list_for_each_entry_safe(mnt, next, mounts, mnt_expire) {
		if (!__atomic_exchange_n(&mnt->mnt_expiry_mark, 1, __ATOMIC_ACQ_REL) ||
		    propagate_mount_busy(mnt, 1))
			continue;
		list_move(&mnt->mnt_expire, &graveyard);
	}
	while (!list_empty(&graveyard)) {
		mnt = list_first_entry(&graveyard, struct mount, mnt_expire);
		touch_mnt_namespace(mnt->mnt_ns);
		umount_tree(mnt, UMOUNT_PROPAGATE | UMOUNT_SYNC);
	}
	unlock_mount_hash();
	namespace_unlock();
}

int may_umount_tree(struct vfsmount *m)
{
	struct mount *mnt = real_mount(m);
	int actual_refs = 0, minimum_refs = 0;
	struct mount *p;

	lock_mount_hash();
	for (p = mnt; p; p = next_mnt(p, mnt)) {
		actual_refs += mnt_get_count(p);
		minimum_refs += 2;
	}
	unlock_mount_hash();

	return actual_refs <= minimum_refs;
}

int may_umount(struct vfsmount *mnt)
{
	int ret = 1;

	down_read(&namespace_sem);
	lock_mount_hash();
	if (propagate_mount_busy(real_mount(mnt), 2))
		ret = 0;
	unlock_mount_hash();
	up_read(&namespace_sem);
	return ret;
}

/* ------------------------------------------------------------ start-up */

static int __init set_mhash_entries(char *str)
{
	if (!str)
		return 0;
	mhash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("mhash_entries=", set_mhash_entries);

static int __init set_mphash_entries(char *str)
{
	if (!str)
		return 0;
	mphash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("mphash_entries=", set_mphash_entries);

/* /sys/fs */
struct kobject *fs_kobj;

KOVRA_END_DECLS

/* The boot task's root and working directory: the one rootfs instance,
 * the root of the first namespace, locked in place. */
static void __init init_mount_tree(void)
{
	struct file_system_type *type;
	struct mnt_namespace *ns;
	struct vfsmount *mnt;
	struct path root;

	type = get_fs_type("rootfs");
	if (!type)
		panic("Can't find rootfs type");
	mnt = vfs_kern_mount(type, 0, "rootfs", nullptr);
	put_filesystem(type);
	if (IS_ERR(mnt))
		panic("Can't create rootfs");

	ns = create_mnt_ns(mnt);
	if (IS_ERR(ns))
		panic("Can't allocate initial namespace");

	init_task.nsproxy->mnt_ns = ns;
	get_mnt_ns(ns);

	root.mnt = mnt;
	root.dentry = mnt->mnt_root;
	mnt->mnt_flags |= MNTF_LOCKED;

	set_fs_pwd(current->fs, &root);
	set_fs_root(current->fs, &root);
}

KOVRA_BEGIN_DECLS

void __init mnt_init(void)
{
	unsigned u;
	int err;

	mnt_cache = kmem_cache_create("mnt_cache", sizeof(struct mount), 0,
				      SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL, nullptr);

	mount_hashtable = (struct hlist_head *)
		alloc_large_system_hash("Mount-cache", sizeof(struct hlist_head), mhash_entries,
					19, 0, &m_hash_shift, &m_hash_mask, 0, 0);
	mountpoint_hashtable = (struct hlist_head *)
		alloc_large_system_hash("Mountpoint-cache", sizeof(struct hlist_head),
					mphash_entries, 19, 0, &mp_hash_shift, &mp_hash_mask, 0, 0);

	if (!mount_hashtable || !mountpoint_hashtable)
		panic("Failed to allocate mount hash table\n");

	for (u = 0; u <= m_hash_mask; u++)
		INIT_HLIST_HEAD(&mount_hashtable[u]);
	for (u = 0; u <= mp_hash_mask; u++)
		INIT_HLIST_HEAD(&mountpoint_hashtable[u]);

	INIT_DELAYED_WORK(&delayed_mntput_work, delayed_mntput);

	kernfs_init();
	err = sysfs_init();
	if (err)
		printk(KERN_WARNING "%s: sysfs_init error: %d\n", __func__, err);
	fs_kobj = kobject_create_and_add("fs", nullptr);
	if (!fs_kobj)
		printk(KERN_WARNING "%s: kobj create error\n", __func__);
	init_rootfs();
	init_mount_tree();
}

KOVRA_END_DECLS
