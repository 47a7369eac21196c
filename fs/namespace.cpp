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
{
	write_seqlock(&mount_lock);
}

void unlock_mount_hash(void)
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
	if (__atomic_load_n(&sb->s_remove_count.counter, __ATOMIC_RELAXED))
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
	if (!err && __atomic_load_n(&sb->s_remove_count.counter, __ATOMIC_RELAXED))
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

int __legitimize_mnt(struct vfsmount *bastard, unsigned seq)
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

bool legitimize_mnt(struct vfsmount *bastard, unsigned seq)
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

struct vfsmount *lookup_mnt(const struct path *path)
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
{
	down_write(&namespace_sem);
}

void namespace_unlock(void)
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
		change_mnt_propagation(p, MS_PRIVATE);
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

	__atomic_fetch_add(&sb->s_active.counter, 1, __ATOMIC_RELAXED);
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

void __init mnt_init(void)
{
	unsigned u;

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

	fs_kobj = kobject_create_and_add("fs", nullptr);
	if (!fs_kobj)
		printk(KERN_WARNING "%s: kobj create error\n", __func__);
	init_rootfs();
}

KOVRA_END_DECLS
