/* Super blocks: the mounted instances of file systems, with their two
 * reference counts, the standard mount routines, anonymous device
 * numbers, remounting, freezing and the shrinker of their caches. */
#include <kovra/fs.h>
#include <kovra/export.h>
#include <kovra/backing-dev.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/idr.h>
#include <kovra/module.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/security.h>
#include <kovra/fsnotify.h>
#include <kovra/fs_pin.h>
#include <kovra/workqueue.h>
#include <kovra/sysctl.h>
#include <kovra/vmstat.h>
#include <kovra/swap.h>
#include <kovra/genhd.h>
#include <kovra/list_lru.h>
#include <kovra/shrinker.h>
#include <kovra/quotaops.h>

KOVRA_BEGIN_DECLS

LIST_HEAD(super_blocks);
DEFINE_SPINLOCK(sb_lock);

static DEFINE_IDA(unnamed_dev_ida);
static DEFINE_SPINLOCK(unnamed_dev_lock);
/* Many user-space tools assume 0 is never an anonymous device. */
static int unnamed_dev_start = 1;

static const char *const sb_writers_name[SB_FREEZE_LEVELS] = {
	"sb_writers",
	"sb_pagefaults",
	"sb_internal",
};

static const struct super_operations default_op = {};

KOVRA_END_DECLS

static inline bool sb_hashed(const struct super_block *s)
{
	return !hlist_unhashed(&s->s_instances);
}

/* ----------------------------------------------------------- shrinker */

KOVRA_BEGIN_DECLS

/* Takes or releases sb->s_umount on some paths only: not checked. */
bool trylock_super(struct super_block *sb)
	__no_thread_safety_analysis
{
	if (down_read_trylock(&sb->s_umount)) {
		if (sb_hashed(sb) && sb->s_root && (sb->s_flags & MSF_BORN))
			return true;
		up_read(&sb->s_umount);
	}
	return false;
}

KOVRA_END_DECLS

static unsigned long vfs_pressure_ratio(unsigned long val)
{
	unsigned long pressure = sysctl_vfs_cache_pressure;

	return val / 100 * pressure + val % 100 * pressure / 100;
}

KOVRA_BEGIN_DECLS

/* Hands sb->s_umount over to or from its caller: not checked. */
unsigned long super_cache_scan(struct shrinker *shrink, struct shrink_control *sc)
	__no_thread_safety_analysis
{
	struct super_block *sb = container_of(shrink, struct super_block, s_shrink);
	long fs_objects = 0;
	long total_objects;
	long freed = 0;
	long dentries;
	long inodes;

	/* Pruning may call into the file system; so may the lock. */
	if (!(sc->gfp_mask & __GFP_FS))
		return SHRINK_STOP;
	if (!trylock_super(sb))
		return SHRINK_STOP;

	if (sb->s_op->nr_cached_objects)
		fs_objects = sb->s_op->nr_cached_objects(sb, sc);

	inodes = list_lru_count_one(&sb->s_inode_lru, sc->nid, sc->memcg);
	dentries = list_lru_count_one(&sb->s_dentry_lru, sc->nid, sc->memcg);
	total_objects = dentries + inodes + fs_objects + 1;

	/* Shares in proportion; entries first, since they pin inodes. */
	dentries = (long)(sc->nr_to_scan * dentries / total_objects);
	inodes = (long)(sc->nr_to_scan * inodes / total_objects);
	fs_objects = (long)(sc->nr_to_scan * fs_objects / total_objects);

	sc->nr_to_scan = dentries + 1;
	freed = prune_dcache_sb(sb, sc);
	sc->nr_to_scan = inodes + 1;
	freed += prune_icache_sb(sb, sc);

	if (fs_objects) {
		sc->nr_to_scan = fs_objects + 1;
		freed += sb->s_op->free_cached_objects(sb, sc);
	}

	up_read(&sb->s_umount);
	return freed;
}

unsigned long super_cache_count(struct shrinker *shrink, struct shrink_control *sc)
{
	struct super_block *sb = container_of(shrink, struct super_block, s_shrink);
	long total_objects = 0;

	if (sb->s_op && sb->s_op->nr_cached_objects)
		total_objects = sb->s_op->nr_cached_objects(sb, sc);

	total_objects += list_lru_count_one(&sb->s_dentry_lru, sc->nid, sc->memcg);
	total_objects += list_lru_count_one(&sb->s_inode_lru, sc->nid, sc->memcg);

	return vfs_pressure_ratio(total_objects);
}

KOVRA_END_DECLS

/* ------------------------------------------------- allocation, freeing */

static void destroy_super_work(struct work_struct *work)
{
	struct super_block *s = container_of(work, struct super_block, destroy_work);
	int i;

	for (i = 0; i < SB_FREEZE_LEVELS; i++)
		percpu_free_rwsem(&s->s_writers.rw_sem[i]);
	kfree(s);
}

static void destroy_super_rcu(struct rcu_head *head)
{
	struct super_block *s = container_of(head, struct super_block, rcu);

	INIT_WORK(&s->destroy_work, destroy_super_work);
	schedule_work(&s->destroy_work);
}

static void destroy_super(struct super_block *s)
{
	list_lru_destroy(&s->s_dentry_lru);
	list_lru_destroy(&s->s_inode_lru);
	security_sb_free(s);
	WARN_ON(!list_empty(&s->s_mounts));
	put_user_ns(s->s_user_ns);
	kfree(s->s_subtype);
	kfree(s->s_options);
	kfree(s->s_dquot);
	call_rcu_sched(&s->rcu, destroy_super_rcu);
}

/* Takes or releases s->s_umount on some paths only: not checked. */
static struct super_block *alloc_super(struct file_system_type *type, int flags,
				       struct user_namespace *user_ns)
	__no_thread_safety_analysis
{
	struct super_block *s = (struct super_block *)kzalloc(sizeof(struct super_block), GFP_USER);
	int i;

	if (!s)
		return nullptr;

	INIT_LIST_HEAD(&s->s_mounts);
	s->s_user_ns = get_user_ns(user_ns);

	if (security_sb_alloc(s))
		goto fail;

	for (i = 0; i < SB_FREEZE_LEVELS; i++) {
		if (__percpu_init_rwsem(&s->s_writers.rw_sem[i], sb_writers_name[i], nullptr))
			goto fail;
	}
	init_waitqueue_head(&s->s_writers.wait_unfrozen);
	s->s_bdi = &noop_backing_dev_info;
	s->s_flags = flags;
	if (s->s_user_ns != &init_user_ns)
		s->s_iflags |= SB_I_NODEV;
	INIT_HLIST_NODE(&s->s_instances);
	INIT_HLIST_BL_HEAD(&s->s_anon);
	mutex_init(&s->s_sync_lock);
	INIT_LIST_HEAD(&s->s_inodes);
	spin_lock_init(&s->s_inode_list_lock);
	INIT_LIST_HEAD(&s->s_inodes_wb);
	spin_lock_init(&s->s_inode_wblist_lock);

	if (list_lru_init_memcg(&s->s_dentry_lru))
		goto fail;
	if (list_lru_init_memcg(&s->s_inode_lru))
		goto fail;

	init_rwsem(&s->s_umount);
	/* Born locked: nobody sees it half built. */
	down_write(&s->s_umount);
	s->s_count = 1;
	s->s_active.set_relaxed(1);
	mutex_init(&s->s_vfs_rename_mutex);
	if (alloc_quota_info(s))
		goto fail;
	s->s_maxbytes = 0x7fffffff;
	s->s_op = &default_op;
	s->s_time_gran = 1000000000;
	s->cleancache_poolid = -1;
	INIT_HLIST_HEAD(&s->s_pins);

	s->s_shrink.seeks = DEFAULT_SEEKS;
	s->s_shrink.scan_objects = super_cache_scan;
	s->s_shrink.count_objects = super_cache_count;
	s->s_shrink.batch = 1024;
	s->s_shrink.flags = SHRINKER_NUMA_AWARE | SHRINKER_MEMCG_AWARE;
	return s;

fail:
	destroy_super(s);
	return nullptr;
}

/* The instance was never published: it goes at once. */
/* s_umount was taken by alloc_super, which returned it: not checked here. */
static void destroy_unused_super(struct super_block *s)
	__releases(s->s_umount) __no_thread_safety_analysis
{
	if (!s)
		return;
	up_write(&s->s_umount);
	destroy_super(s);
}

static void __put_super(struct super_block *sb)
{
	if (!--sb->s_count) {
		list_del_init(&sb->s_list);
		destroy_super(sb);
	}
}

KOVRA_BEGIN_DECLS

void put_super(struct super_block *sb)
{
	spin_lock(&sb_lock);
	__put_super(sb);
	spin_unlock(&sb_lock);
}

/* Releases through the file system's kill_sb on the last reference: not
 * checked; the declaration states it. */
/* Releases s_umount, which its callers got held from sget or get_super: a lock
 * returned, which the analysis cannot name. */
void deactivate_locked_super(struct super_block *s)
	__no_thread_safety_analysis
{
	struct file_system_type *fs = s->s_type;

	if (s->s_active.dec_and_test_acq_rel()) {
		unregister_shrinker(&s->s_shrink);
		fs->kill_sb(s);

		/* Nothing can be left on the lists once kill_sb is done. */
		list_lru_destroy(&s->s_dentry_lru);
		list_lru_destroy(&s->s_inode_lru);

		put_filesystem(fs);
		put_super(s);
	} else {
		up_write(&s->s_umount);
	}
}

/* Takes or releases s->s_umount on some paths only: not checked. */
void deactivate_super(struct super_block *s)
	__no_thread_safety_analysis
{
	if (s->s_active.add_unless_acq_rel(-1, 1))
		return;
	down_write(&s->s_umount);
	deactivate_locked_super(s);
}

KOVRA_END_DECLS

/* Entered with sb_lock held, which it drops.  1 with s_umount held for
 * writing and a new active reference; 0 when the instance is dying.
 * Not checked by the analysis. */
static int grab_super(struct super_block *s)
	__no_thread_safety_analysis
{
	s->s_count++;
	spin_unlock(&sb_lock);
	down_write(&s->s_umount);
	if ((s->s_flags & MSF_BORN) && s->s_active.inc_not_zero_acq_rel()) {
		put_super(s);
		return 1;
	}
	up_write(&s->s_umount);
	put_super(s);
	return 0;
}

/* One step of a walk over instances, entered and left with sb_lock held:
 * calls f if the instance is live, with s_umount held (for writing when
 * excl).  The previous instance's passive reference is dropped only once
 * sb_lock is retaken, so that the walk's place stays valid. */
/* Takes sb->s_umount, sb_lock in the mode its callee chooses, or hands it on:
 * not checked. */
static void visit_super(struct super_block *sb, void (*f)(struct super_block *, void *),
			void *arg, bool excl, struct super_block **prev)
	__no_thread_safety_analysis
{
	sb->s_count++;
	spin_unlock(&sb_lock);

	if (excl)
		down_write(&sb->s_umount);
	else
		down_read(&sb->s_umount);
	if (sb->s_root && (sb->s_flags & MSF_BORN))
		f(sb, arg);
	if (excl)
		up_write(&sb->s_umount);
	else
		up_read(&sb->s_umount);

	spin_lock(&sb_lock);
	if (*prev)
		__put_super(*prev);
	*prev = sb;
}

static void walk_supers(void (*f)(struct super_block *, void *), void *arg, bool excl)
{
	struct super_block *sb, *p = nullptr;

	spin_lock(&sb_lock);
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (sb_hashed(sb))
			visit_super(sb, f, arg, excl, &p);
	}
	if (p)
		__put_super(p);
	spin_unlock(&sb_lock);
}

KOVRA_BEGIN_DECLS

void generic_shutdown_super(struct super_block *sb)
{
	const struct super_operations *sop = sb->s_op;

	if (sb->s_root) {
		shrink_dcache_for_umount(sb);
		sync_filesystem(sb);
		sb->s_flags &= ~MSF_ACTIVE;

		fsnotify_unmount_inodes(sb);
		cgroup_writeback_umount();

		evict_inodes(sb);

		if (sb->s_dio_done_wq) {
			destroy_workqueue(sb->s_dio_done_wq);
			sb->s_dio_done_wq = nullptr;
		}

		if (sop->put_super)
			sop->put_super(sb);

		if (!list_empty(&sb->s_inodes))
			printk("VFS: Busy inodes after unmount of %s. "
			       "Self-destruct in 5 seconds.  Have a nice day...\n", sb->s_id);
	}
	spin_lock(&sb_lock);
	hlist_del_init(&sb->s_instances);
	spin_unlock(&sb_lock);
	up_write(&sb->s_umount);
}

/* Drops and retakes sb_lock inside its loop: not checked. */
struct super_block *sget_userns(struct file_system_type *type,
				int (*test)(struct super_block *, void *),
				int (*set)(struct super_block *, void *), int flags,
				struct user_namespace *user_ns, void *data)
	__no_thread_safety_analysis
{
	struct super_block *s = nullptr;
	struct super_block *old;
	int err;

	if (!(flags & MSF_KERNMOUNT) && !(type->fs_flags & FSTYPE_USERNS_MOUNT) &&
	    !capable(CAP_SYS_ADMIN))
		return (struct super_block *)ERR_PTR(-EPERM);
retry:
	spin_lock(&sb_lock);
	if (test) {
		hlist_for_each_entry(old, &type->fs_supers, s_instances) {
			if (!test(old, data))
				continue;
			if (user_ns != old->s_user_ns) {
				spin_unlock(&sb_lock);
				destroy_unused_super(s);
				return (struct super_block *)ERR_PTR(-EBUSY);
			}
			if (!grab_super(old))
				goto retry;
			destroy_unused_super(s);
			return old;
		}
	}
	if (!s) {
		spin_unlock(&sb_lock);
		s = alloc_super(type, flags, user_ns);
		if (!s)
			return (struct super_block *)ERR_PTR(-ENOMEM);
		goto retry;
	}

	err = set(s, data);
	if (err) {
		spin_unlock(&sb_lock);
		destroy_unused_super(s);
		return (struct super_block *)ERR_PTR(err);
	}
	s->s_type = type;
	strlcpy(s->s_id, type->name, sizeof(s->s_id));
	list_add_tail(&s->s_list, &super_blocks);
	hlist_add_head(&s->s_instances, &type->fs_supers);
	spin_unlock(&sb_lock);
	get_filesystem(type);
	register_shrinker(&s->s_shrink);
	return s;
}

struct super_block *sget(struct file_system_type *type, int (*test)(struct super_block *, void *),
			 int (*set)(struct super_block *, void *), int flags, void *data)
{
	struct user_namespace *user_ns = current_user_ns();

	if (!(flags & MSF_KERNMOUNT) && !ns_capable(user_ns, CAP_SYS_ADMIN))
		return (struct super_block *)ERR_PTR(-EPERM);
	return sget_userns(type, test, set, flags, user_ns, data);
}

/* Releases what get_super returned held: see deactivate_locked_super. */
void drop_super(struct super_block *sb)
	__no_thread_safety_analysis
{
	up_read(&sb->s_umount);
	put_super(sb);
}

void iterate_supers(void (*f)(struct super_block *, void *), void *arg)
{
	walk_supers(f, arg, false);
}

void iterate_supers_type(struct file_system_type *type,
			 void (*f)(struct super_block *, void *), void *arg)
{
	struct super_block *sb, *p = nullptr;

	spin_lock(&sb_lock);
	hlist_for_each_entry(sb, &type->fs_supers, s_instances)
		visit_super(sb, f, arg, false, &p);
	if (p)
		__put_super(p);
	spin_unlock(&sb_lock);
}

KOVRA_END_DECLS

/* Finds a live instance by a key; returns it with s_umount shared and a
 * passive reference. */
/* Takes or releases sb->s_umount on some paths only: not checked. */
static struct super_block *find_live_super(bool (*match)(struct super_block *, const void *),
					   const void *key)
	__no_thread_safety_analysis
{
	struct super_block *sb;

rescan:
	spin_lock(&sb_lock);
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (!sb_hashed(sb))
			continue;
		if (match(sb, key)) {
			sb->s_count++;
			spin_unlock(&sb_lock);
			down_read(&sb->s_umount);
			if (sb->s_root && (sb->s_flags & MSF_BORN))
				return sb;
			up_read(&sb->s_umount);
			spin_lock(&sb_lock);
			__put_super(sb);
			spin_unlock(&sb_lock);
			goto rescan;
		}
	}
	spin_unlock(&sb_lock);
	return nullptr;
}

static bool match_bdev(struct super_block *sb, const void *key)
{
	return sb->s_bdev == key;
}

static bool match_dev(struct super_block *sb, const void *key)
{
	return sb->s_dev == *(const dev_t *)key;
}

KOVRA_BEGIN_DECLS

struct super_block *get_super(struct block_device *bdev)
{
	if (!bdev)
		return nullptr;
	return find_live_super(match_bdev, bdev);
}

/* Hands s->s_umount over to or from its caller: not checked. */
struct super_block *get_super_thawed(struct block_device *bdev)
	__no_thread_safety_analysis
{
	for (;;) {
		struct super_block *s = get_super(bdev);

		if (!s || s->s_writers.frozen == SB_UNFROZEN)
			return s;
		up_read(&s->s_umount);
		wait_event(s->s_writers.wait_unfrozen, s->s_writers.frozen == SB_UNFROZEN);
		put_super(s);
	}
}

struct super_block *user_get_super(dev_t dev)
{
	return find_live_super(match_dev, &dev);
}

/* Drops and retakes sb->s_umount, sb_lock inside its loop: not checked. */
struct super_block *get_active_super(struct block_device *bdev)
	__no_thread_safety_analysis
{
	struct super_block *sb;

	if (!bdev)
		return nullptr;
restart:
	spin_lock(&sb_lock);
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (!sb_hashed(sb))
			continue;
		if (sb->s_bdev == bdev) {
			if (!grab_super(sb))
				goto restart;
			up_write(&sb->s_umount);
			return sb;
		}
	}
	spin_unlock(&sb_lock);
	return nullptr;
}

/* ----------------------------------------------------------- remount */

/* Takes or releases sb->s_umount on some paths only: not checked. */
int do_remount_sb(struct super_block *sb, int sb_flags, void *data, int force)
	__no_thread_safety_analysis
{
	int retval;
	int remount_ro;

	if (sb->s_writers.frozen != SB_UNFROZEN)
		return -EBUSY;

	if (!(sb_flags & MSF_RDONLY) && bdev_read_only(sb->s_bdev))
		return -EACCES;

	remount_ro = (sb_flags & MSF_RDONLY) && !sb_rdonly(sb);

	if (remount_ro) {
		if (!hlist_empty(&sb->s_pins)) {
			up_write(&sb->s_umount);
			group_pin_kill(&sb->s_pins);
			down_write(&sb->s_umount);
			if (!sb->s_root)
				return 0;
			if (sb->s_writers.frozen != SB_UNFROZEN)
				return -EBUSY;
			remount_ro = (sb_flags & MSF_RDONLY) && !sb_rdonly(sb);
		}
	}
	shrink_dcache_sb(sb);

	/* Going read-only: no writer may be left on any mount of it. */
	if (remount_ro) {
		if (force) {
			sb->s_readonly_remount = 1;
			__atomic_thread_fence(__ATOMIC_RELEASE);
		} else {
			retval = sb_prepare_remount_readonly(sb);
			if (retval)
				return retval;
		}
	}

	if (sb->s_op->remount_fs) {
		retval = sb->s_op->remount_fs(sb, &sb_flags, (char *)data);
		if (retval) {
			if (!force)
				goto cancel_readonly;
			WARN(1, "forced remount of a %s fs returned %i\n", sb->s_type->name,
			     retval);
		}
	}
	sb->s_flags = (sb->s_flags & ~MSF_RMT_MASK) | (sb_flags & MSF_RMT_MASK);
	__atomic_thread_fence(__ATOMIC_RELEASE);
	sb->s_readonly_remount = 0;

	if (remount_ro && sb->s_bdev)
		invalidate_bdev(sb->s_bdev);
	return 0;

cancel_readonly:
	sb->s_readonly_remount = 0;
	return retval;
}

KOVRA_END_DECLS

static void emergency_remount_one(struct super_block *sb, void *unused)
{
	if (sb->s_bdev && !sb_rdonly(sb))
		do_remount_sb(sb, MSF_RDONLY, nullptr, 1);
}

static void do_emergency_remount(struct work_struct *work)
{
	walk_supers(emergency_remount_one, nullptr, true);
	kfree(work);
	printk("Emergency Remount complete\n");
}

KOVRA_BEGIN_DECLS

void emergency_remount(void)
{
	struct work_struct *work = (struct work_struct *)kmalloc(sizeof(*work), GFP_ATOMIC);

	if (work) {
		INIT_WORK(work, do_emergency_remount);
		schedule_work(work);
	}
}

/* ------------------------------------------ anonymous device numbers */

int get_anon_bdev(dev_t *p)
{
	int dev;
	int error;

retry:
	if (ida_pre_get(&unnamed_dev_ida, GFP_ATOMIC) == 0)
		return -ENOMEM;
	spin_lock(&unnamed_dev_lock);
	error = ida_get_new_above(&unnamed_dev_ida, unnamed_dev_start, &dev);
	if (!error)
		unnamed_dev_start = dev + 1;
	spin_unlock(&unnamed_dev_lock);
	if (error == -EAGAIN)
		goto retry;
	else if (error)
		return -EAGAIN;

	if (dev > (int)MINORMASK) {
		spin_lock(&unnamed_dev_lock);
		ida_remove(&unnamed_dev_ida, dev);
		if (unnamed_dev_start > dev)
			unnamed_dev_start = dev;
		spin_unlock(&unnamed_dev_lock);
		return -EMFILE;
	}
	*p = MKDEV(0, dev & MINORMASK);
	return 0;
}

void free_anon_bdev(dev_t dev)
{
	int slot = MINOR(dev);

	spin_lock(&unnamed_dev_lock);
	ida_remove(&unnamed_dev_ida, slot);
	if (slot < unnamed_dev_start)
		unnamed_dev_start = slot;
	spin_unlock(&unnamed_dev_lock);
}

int set_anon_super(struct super_block *s, void *data)
{
	return get_anon_bdev(&s->s_dev);
}

void kill_anon_super(struct super_block *sb)
{
	dev_t dev = sb->s_dev;

	generic_shutdown_super(sb);
	free_anon_bdev(dev);
}

void kill_litter_super(struct super_block *sb)
{
	if (sb->s_root)
		d_genocide(sb->s_root);
	kill_anon_super(sb);
}
EXPORT_SYMBOL(kill_litter_super);

int ns_set_super(struct super_block *sb, void *data)
{
	sb->s_fs_info = data;
	return set_anon_super(sb, nullptr);
}

int ns_test_super(struct super_block *sb, void *data)
{
	return sb->s_fs_info == data;
}

int compare_single(struct super_block *s, void *p)
{
	return 1;
}

int set_bdev_super(struct super_block *s, void *data)
{
	s->s_bdev = (struct block_device *)data;
	s->s_dev = s->s_bdev->bd_dev;
	s->s_bdi = s->s_bdev->bd_bdi;
	return 0;
}

int test_bdev_super(struct super_block *s, void *data)
{
	return (void *)s->s_bdev == data;
}

/* ------------------------------------------------------ mount routines */

/* The super block comes from sget locked: a lock returned, which the analysis
 * cannot name. */
struct dentry *mount_ns(struct file_system_type *fs_type, int flags, void *data, void *ns,
			struct user_namespace *user_ns,
			int (*fill_super)(struct super_block *, void *, int))
	__no_thread_safety_analysis
{
	struct super_block *sb;

	if (!(flags & MSF_KERNMOUNT) && !ns_capable(user_ns, CAP_SYS_ADMIN))
		return (struct dentry *)ERR_PTR(-EPERM);

	sb = sget_userns(fs_type, ns_test_super, ns_set_super, flags, user_ns, ns);
	if (IS_ERR(sb))
		return (struct dentry *)sb;

	if (!sb->s_root) {
		int err = fill_super(sb, data, flags & MSF_SILENT ? 1 : 0);

		if (err) {
			deactivate_locked_super(sb);
			return (struct dentry *)ERR_PTR(err);
		}
		sb->s_flags |= MSF_ACTIVE;
	}
	return dget(sb->s_root);
}

/* Takes or releases s->s_umount on some paths only: not checked. */
struct dentry *mount_bdev(struct file_system_type *fs_type, int flags, const char *dev_name,
			  void *data, int (*fill_super)(struct super_block *, void *, int))
	__no_thread_safety_analysis
{
	struct block_device *bdev;
	struct super_block *s;
	fmode_t mode = FMODE_READ | FMODE_EXCL;
	int error = 0;

	if (!(flags & MSF_RDONLY))
		mode |= FMODE_WRITE;

	bdev = blkdev_get_by_path(dev_name, mode, fs_type);
	if (IS_ERR(bdev))
		return (struct dentry *)bdev;

	/* A frozen device must not get a new instance on it. */
	mutex_lock(&bdev->bd_fsfreeze_mutex);
	if (bdev->bd_fsfreeze_count > 0) {
		mutex_unlock(&bdev->bd_fsfreeze_mutex);
		error = -EBUSY;
		goto error_bdev;
	}
	s = sget(fs_type, test_bdev_super, set_bdev_super, flags | MSF_NOSEC, bdev);
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	if (IS_ERR(s))
		goto error_s;

	if (s->s_root) {
		if ((flags ^ s->s_flags) & MSF_RDONLY) {
			deactivate_locked_super(s);
			error = -EBUSY;
			goto error_bdev;
		}
		/* The instance already holds the device open: close ours
		 * without s_umount, since closing may wait on the device. */
		up_write(&s->s_umount);
		blkdev_put(bdev, mode);
		down_write(&s->s_umount);
	} else {
		s->s_mode = mode;
		snprintf(s->s_id, sizeof(s->s_id), "%s", bdev->bd_disk ? bdev->bd_disk->disk_name : "");
		sb_set_blocksize(s, bdev->bd_block_size);
		error = fill_super(s, data, flags & MSF_SILENT ? 1 : 0);
		if (error) {
			deactivate_locked_super(s);
			goto error;
		}
		s->s_flags |= MSF_ACTIVE;
		bdev->bd_super = s;
	}
	return dget(s->s_root);

error_s:
	error = PTR_ERR(s);
error_bdev:
	blkdev_put(bdev, mode);
error:
	return (struct dentry *)ERR_PTR(error);
}
EXPORT_SYMBOL(mount_bdev);

void kill_block_super(struct super_block *sb)
{
	struct block_device *bdev = sb->s_bdev;
	fmode_t mode = sb->s_mode;

	bdev->bd_super = nullptr;
	generic_shutdown_super(sb);
	sync_blockdev(bdev);
	WARN_ON_ONCE(!(mode & FMODE_EXCL));
	blkdev_put(bdev, mode | FMODE_EXCL);
}
EXPORT_SYMBOL(kill_block_super);

/* The super block comes from sget locked: see mount_ns. */
struct dentry *mount_nodev(struct file_system_type *fs_type, int flags, void *data,
			   int (*fill_super)(struct super_block *, void *, int))
	__no_thread_safety_analysis
{
	int error;
	struct super_block *s = sget(fs_type, nullptr, set_anon_super, flags, nullptr);

	if (IS_ERR(s))
		return (struct dentry *)s;

	error = fill_super(s, data, flags & MSF_SILENT ? 1 : 0);
	if (error) {
		deactivate_locked_super(s);
		return (struct dentry *)ERR_PTR(error);
	}
	s->s_flags |= MSF_ACTIVE;
	return dget(s->s_root);
}
EXPORT_SYMBOL(mount_nodev);

/* The super block comes from sget locked: see mount_ns. */
struct dentry *mount_single(struct file_system_type *fs_type, int flags, void *data,
			    int (*fill_super)(struct super_block *, void *, int))
	__no_thread_safety_analysis
{
	struct super_block *s;
	int error;

	s = sget(fs_type, compare_single, set_anon_super, flags, nullptr);
	if (IS_ERR(s))
		return (struct dentry *)s;
	if (!s->s_root) {
		error = fill_super(s, data, flags & MSF_SILENT ? 1 : 0);
		if (error) {
			deactivate_locked_super(s);
			return (struct dentry *)ERR_PTR(error);
		}
		s->s_flags |= MSF_ACTIVE;
	} else {
		do_remount_sb(s, flags, data, 0);
	}
	return dget(s->s_root);
}

/* ---------------------------------------------------- freeze and thaw */

int __sb_start_write(struct super_block *sb, int level, bool wait)
{
	if (wait) {
		percpu_down_read(&sb->s_writers.rw_sem[level - 1]);
		return 1;
	}
	return percpu_down_read_trylock(&sb->s_writers.rw_sem[level - 1]);
}

void __sb_end_write(struct super_block *sb, int level)
{
	percpu_up_read(&sb->s_writers.rw_sem[level - 1]);
}

KOVRA_END_DECLS

/* The freeze levels stay held from freeze_super until thaw_super: not checked. */
static void sb_wait_write(struct super_block *sb, int level)
	__no_thread_safety_analysis
{
	percpu_down_write(&sb->s_writers.rw_sem[level - 1]);
}

/* Releases every freeze level freeze_super took: not checked. */
static void sb_freeze_unlock(struct super_block *sb)
	__no_thread_safety_analysis
{
	int level;

	for (level = SB_FREEZE_LEVELS - 1; level >= 0; level--)
		percpu_up_write(&sb->s_writers.rw_sem[level]);
}

KOVRA_BEGIN_DECLS

/* Takes or releases sb->s_umount on some paths only: not checked. */
int freeze_super(struct super_block *sb)
	__no_thread_safety_analysis
{
	int ret;

	sb->s_active.inc_relaxed();
	down_write(&sb->s_umount);
	if (sb->s_writers.frozen != SB_UNFROZEN) {
		deactivate_locked_super(sb);
		return -EBUSY;
	}

	if (!(sb->s_flags & MSF_BORN)) {
		up_write(&sb->s_umount);
		/* Nothing to freeze; the reference goes again. */
		deactivate_super(sb);
		return 0;
	}

	if (sb_rdonly(sb)) {
		/* Nothing writes to it: frozen at once, the reference stays
		 * until the thaw. */
		sb->s_writers.frozen = SB_FREEZE_COMPLETE;
		up_write(&sb->s_umount);
		return 0;
	}

	sb->s_writers.frozen = SB_FREEZE_WRITE;
	/* Writers enter their level before s_umount: let them drain. */
	up_write(&sb->s_umount);
	sb_wait_write(sb, SB_FREEZE_WRITE);
	down_write(&sb->s_umount);

	sb->s_writers.frozen = SB_FREEZE_PAGEFAULT;
	sb_wait_write(sb, SB_FREEZE_PAGEFAULT);

	sync_filesystem(sb);

	sb->s_writers.frozen = SB_FREEZE_FS;
	sb_wait_write(sb, SB_FREEZE_FS);

	if (sb->s_op->freeze_fs) {
		ret = sb->s_op->freeze_fs(sb);
		if (ret) {
			printk(KERN_ERR "VFS:Filesystem freeze failed\n");
			sb->s_writers.frozen = SB_UNFROZEN;
			sb_freeze_unlock(sb);
			wake_up(&sb->s_writers.wait_unfrozen);
			deactivate_locked_super(sb);
			return ret;
		}
	}
	/* The three levels stay held, by no task, until the thaw. */
	sb->s_writers.frozen = SB_FREEZE_COMPLETE;
	up_write(&sb->s_umount);
	return 0;
}

/* Takes or releases sb->s_umount on some paths only: not checked. */
int thaw_super(struct super_block *sb)
	__no_thread_safety_analysis
{
	int error;

	down_write(&sb->s_umount);
	if (sb->s_writers.frozen != SB_FREEZE_COMPLETE) {
		up_write(&sb->s_umount);
		return -EINVAL;
	}

	if (sb_rdonly(sb)) {
		sb->s_writers.frozen = SB_UNFROZEN;
		goto out;
	}

	if (sb->s_op->unfreeze_fs) {
		error = sb->s_op->unfreeze_fs(sb);
		if (error) {
			printk(KERN_ERR "VFS:Filesystem thaw failed\n");
			up_write(&sb->s_umount);
			return error;
		}
	}

	sb->s_writers.frozen = SB_UNFROZEN;
	sb_freeze_unlock(sb);
out:
	wake_up(&sb->s_writers.wait_unfrozen);
	deactivate_locked_super(sb);
	return 0;
}

/* --------------------------------------------------- vm.drop_caches */

void drop_pagecache_sb(struct super_block *sb, void *unused)
{
	struct inode *inode, *toput_inode = nullptr;

	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry(inode, &sb->s_inodes, i_sb_list) {
		spin_lock(&inode->i_lock);
		if ((inode->i_state & (INODE_FREEING | INODE_WILL_FREE | INODE_NEW)) ||
		    mapping_nrpages(inode->i_mapping) == 0) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		spin_unlock(&sb->s_inode_list_lock);

		invalidate_mapping_pages(inode->i_mapping, 0, -1UL);
		/* Holding this inode keeps our place while the lock is off. */
		iput(toput_inode);
		toput_inode = inode;

		spin_lock(&sb->s_inode_list_lock);
	}
	spin_unlock(&sb->s_inode_list_lock);
	iput(toput_inode);
}

int sysctl_drop_caches;

int drop_caches_sysctl_handler(struct ctl_table *table, int write, void __user *buffer,
			       size_t *length, loff_t *ppos)
{
	static int stfu;
	int ret;

	ret = proc_dointvec_minmax(table, write, buffer, length, ppos);
	if (ret)
		return ret;
	if (write) {
		if (sysctl_drop_caches & 1) {
			iterate_supers(drop_pagecache_sb, nullptr);
			count_vm_event(DROP_PAGECACHE);
		}
		if (sysctl_drop_caches & 2) {
			drop_slab();
			count_vm_event(DROP_SLAB);
		}
		if (!stfu)
			pr_info("%s (%d): drop_caches: %d\n", current->comm, task_pid_nr(current),
				sysctl_drop_caches);
		stfu |= sysctl_drop_caches & 4;
	}
	return 0;
}

KOVRA_END_DECLS
