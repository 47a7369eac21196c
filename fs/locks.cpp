/* File locks: POSIX record locks and open-file-description locks (one
 * byte-range engine, two kinds of owner), whole-file flock locks, leases,
 * and the /proc/locks and fdinfo reports of all of them.
 *
 * Every held lock sits in its inode's lock context (one list per kind)
 * and in a per-CPU list of all locks; waiters hang off the lock that
 * blocks them, and blocked POSIX waiters are also hashed by owner so
 * that deadlock detection can follow "owner waits for lock held by
 * owner" chains.
 */
#include <kovra/filelock.h>
#include <kovra/fs.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/dcache.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/export.h>
#include <kovra/hash.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/kdev_t.h>
#include <kovra/kernel.h>
#include <kovra/percpu.h>
#include <kovra/percpu-rwsem.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/printk.h>
#include <kovra/proc_fs.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/seq_file.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/syscalls.h>
#include <kovra/uaccess.h>
#include <kovra/string.h>
#include <uapi/kovra/fs.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/mount.h>

static_assert(sizeof(struct flock) == 32);
static_assert(offsetof(struct flock, l_type) == 0);
static_assert(offsetof(struct flock, l_whence) == 2);
static_assert(offsetof(struct flock, l_start) == 8);
static_assert(offsetof(struct flock, l_len) == 16);
static_assert(offsetof(struct flock, l_pid) == 24);

/* Taking leases on files of other owners. */
#define CAP_LEASE		28
/* posix_lock_inode and flock_lock_inode: queued, the caller must wait. */
#define FILE_LOCK_DEFERRED	1
/* Deadlock detection gives up after this many further blockers. */
#define MAX_DEADLK_ITERATIONS	10
#define BLOCKED_HASH_BITS	7

#define IS_POSIX(fl)	((fl)->fl_flags & FL_POSIX)
#define IS_FLOCK(fl)	((fl)->fl_flags & FL_FLOCK)
#define IS_LEASE(fl)	((fl)->fl_flags & (FL_LEASE | FL_DELEG | FL_LAYOUT))
#define IS_OFDLCK(fl)	((fl)->fl_flags & FL_OFDLCK)

struct file_lock_list_struct {
	spinlock_t lock;
	struct hlist_head hlist;
};

/* One open /proc/locks file. */
struct locks_iterator {
	int li_cpu;
	loff_t li_pos;
};

KOVRA_BEGIN_DECLS

int leases_enable = 1;
int lease_break_time = 45;

static struct kmem_cache *flctx_cache __read_mostly;
static struct kmem_cache *filelock_cache __read_mostly;

/* Read side around every change of a context; /proc/locks takes the write
 * side to freeze them all while it prints. */
static struct percpu_rw_semaphore file_rwsem;

/* Every fl_block list, every fl_next and the blocked hash. */
static DEFINE_SPINLOCK(blocked_lock_lock);
static struct hlist_head blocked_hash[1 << BLOCKED_HASH_BITS];

static DEFINE_PER_CPU(struct file_lock_list_struct, file_lock_list);

static bool lease_breaking(const struct file_lock *fl)
{
	return fl->fl_flags & (FL_UNLOCK_PENDING | FL_DOWNGRADE_PENDING);
}

static struct pid *current_tgid_pid(void)
{
	return current->group_leader->pids[PIDTYPE_PID].pid;
}

static unsigned int current_tgid_vnr(void)
{
	return (unsigned int)task_tgid_nr_ns(current, task_active_pid_ns(current));
}

/* The context of inode, created unless the request only unlocks: null
 * when there is none (or no memory for one). */
static struct file_lock_context *locks_get_lock_context(struct inode *inode, int type)
{
	struct file_lock_context *ctx, *expected = nullptr;

	ctx = __atomic_load_n(&inode->i_flctx, __ATOMIC_ACQUIRE);
	if (ctx || type == F_UNLCK)
		return ctx;

	ctx = (struct file_lock_context *)kmem_cache_alloc(flctx_cache, GFP_KERNEL);
	if (!ctx)
		return nullptr;
	spin_lock_init(&ctx->flc_lock);
	INIT_LIST_HEAD(&ctx->flc_flock);
	INIT_LIST_HEAD(&ctx->flc_posix);
	INIT_LIST_HEAD(&ctx->flc_lease);

	if (!__atomic_compare_exchange_n(&inode->i_flctx, &expected, ctx, false, __ATOMIC_ACQ_REL,
					 __ATOMIC_ACQUIRE)) {
		kmem_cache_free(flctx_cache, ctx);
		ctx = expected;
	}
	return ctx;
}

static void locks_dump_ctx_list(struct list_head *list, const char *list_type)
{
	struct file_lock *fl;

	list_for_each_entry(fl, list, fl_list)
		pr_warn("%s: fl_owner=%p fl_flags=0x%x fl_type=0x%x fl_pid=%u\n", list_type,
			fl->fl_owner, fl->fl_flags, fl->fl_type, fl->fl_pid);
}

static void locks_check_ctx_lists(struct inode *inode)
{
	struct file_lock_context *ctx = inode->i_flctx;

	if (unlikely(!list_empty(&ctx->flc_flock) || !list_empty(&ctx->flc_posix) ||
		     !list_empty(&ctx->flc_lease))) {
		pr_warn("Leaked locks on dev=0x%x:0x%x ino=0x%lx:\n", MAJOR(inode->i_sb->s_dev),
			MINOR(inode->i_sb->s_dev), inode->i_ino);
		locks_dump_ctx_list(&ctx->flc_flock, "FLOCK");
		locks_dump_ctx_list(&ctx->flc_posix, "POSIX");
		locks_dump_ctx_list(&ctx->flc_lease, "LEASE");
	}
}

void locks_free_lock_context(struct inode *inode)
{
	struct file_lock_context *ctx = inode->i_flctx;

	if (unlikely(ctx)) {
		locks_check_ctx_lists(inode);
		kmem_cache_free(flctx_cache, ctx);
	}
}

void locks_init_lock(struct file_lock *fl)
{
	memset(fl, 0, sizeof(*fl));
	INIT_HLIST_NODE(&fl->fl_link);
	INIT_LIST_HEAD(&fl->fl_list);
	INIT_LIST_HEAD(&fl->fl_block);
	init_waitqueue_head(&fl->fl_wait);
}
EXPORT_SYMBOL(locks_init_lock);

struct file_lock *locks_alloc_lock(void)
{
	struct file_lock *fl = (struct file_lock *)kmem_cache_alloc(filelock_cache, GFP_KERNEL);

	if (fl)
		locks_init_lock(fl);
	return fl;
}
EXPORT_SYMBOL_GPL(locks_alloc_lock);

void locks_release_private(struct file_lock *fl)
{
	if (fl->fl_ops) {
		if (fl->fl_ops->fl_release_private)
			fl->fl_ops->fl_release_private(fl);
		fl->fl_ops = nullptr;
	}
	if (fl->fl_lmops) {
		if (fl->fl_lmops->lm_put_owner) {
			fl->fl_lmops->lm_put_owner(fl->fl_owner);
			fl->fl_owner = nullptr;
		}
		fl->fl_lmops = nullptr;
	}
}
EXPORT_SYMBOL_GPL(locks_release_private);

void locks_free_lock(struct file_lock *fl)
{
	BUG_ON(!list_empty(&fl->fl_list));
	BUG_ON(!list_empty(&fl->fl_block));
	BUG_ON(!hlist_unhashed(&fl->fl_link));
	locks_release_private(fl);
	kmem_cache_free(filelock_cache, fl);
}
EXPORT_SYMBOL(locks_free_lock);

static void locks_dispose_list(struct list_head *dispose)
{
	struct file_lock *fl;

	while (!list_empty(dispose)) {
		fl = list_first_entry(dispose, struct file_lock, fl_list);
		list_del_init(&fl->fl_list);
		locks_free_lock(fl);
	}
}

void locks_copy_conflock(struct file_lock *new_, struct file_lock *fl)
{
	new_->fl_owner = fl->fl_owner;
	new_->fl_pid = fl->fl_pid;
	new_->fl_file = nullptr;
	new_->fl_flags = fl->fl_flags;
	new_->fl_type = fl->fl_type;
	new_->fl_start = fl->fl_start;
	new_->fl_end = fl->fl_end;
	new_->fl_lmops = fl->fl_lmops;
	new_->fl_ops = nullptr;
	if (fl->fl_lmops && fl->fl_lmops->lm_get_owner)
		fl->fl_lmops->lm_get_owner(fl->fl_owner);
}
EXPORT_SYMBOL(locks_copy_conflock);

void locks_copy_lock(struct file_lock *new_, struct file_lock *fl)
{
	/* The copy's own operations would be overwritten without release. */
	WARN_ON_ONCE(new_->fl_ops);
	locks_copy_conflock(new_, fl);
	new_->fl_file = fl->fl_file;
	new_->fl_ops = fl->fl_ops;
	if (fl->fl_ops && fl->fl_ops->fl_copy_lock)
		fl->fl_ops->fl_copy_lock(new_, fl);
}
EXPORT_SYMBOL(locks_copy_lock);

/* Owners and conflicts. */

static bool posix_same_owner(struct file_lock *fl1, struct file_lock *fl2)
{
	if (fl1->fl_lmops && fl1->fl_lmops->lm_compare_owner)
		return fl2->fl_lmops == fl1->fl_lmops && fl1->fl_lmops->lm_compare_owner(fl1, fl2);
	return fl1->fl_owner == fl2->fl_owner;
}

static unsigned long posix_owner_key(struct file_lock *fl)
{
	if (fl->fl_lmops && fl->fl_lmops->lm_owner_key)
		return fl->fl_lmops->lm_owner_key(fl);
	return (unsigned long)fl->fl_owner;
}

static bool locks_overlap(struct file_lock *fl1, struct file_lock *fl2)
{
	return fl1->fl_end >= fl2->fl_start && fl2->fl_end >= fl1->fl_start;
}

/* Two locks the owners do not share conflict when one of them writes. */
static bool locks_conflict(struct file_lock *caller_fl, struct file_lock *sys_fl)
{
	return sys_fl->fl_type == F_WRLCK || caller_fl->fl_type == F_WRLCK;
}

static bool posix_locks_conflict(struct file_lock *caller_fl, struct file_lock *sys_fl)
{
	if (!IS_POSIX(sys_fl) || posix_same_owner(caller_fl, sys_fl))
		return false;
	if (!locks_overlap(caller_fl, sys_fl))
		return false;
	return locks_conflict(caller_fl, sys_fl);
}

static bool flock_locks_conflict(struct file_lock *caller_fl, struct file_lock *sys_fl)
{
	if (!IS_FLOCK(sys_fl) || caller_fl->fl_file == sys_fl->fl_file)
		return false;
	if ((caller_fl->fl_type & LOCK_MAND) || (sys_fl->fl_type & LOCK_MAND))
		return false;
	return locks_conflict(caller_fl, sys_fl);
}

/* Held locks: the context list and the per-CPU list of all locks. */

static void locks_insert_global_locks(struct file_lock *fl)
{
	struct file_lock_list_struct *fll = this_cpu_ptr(&file_lock_list);

	fl->fl_link_cpu = smp_processor_id();
	spin_lock(&fll->lock);
	hlist_add_head(&fl->fl_link, &fll->hlist);
	spin_unlock(&fll->lock);
}

static void locks_delete_global_locks(struct file_lock *fl)
{
	struct file_lock_list_struct *fll;

	if (hlist_unhashed(&fl->fl_link))
		return;
	fll = per_cpu_ptr(&file_lock_list, fl->fl_link_cpu);
	spin_lock(&fll->lock);
	hlist_del_init(&fl->fl_link);
	spin_unlock(&fll->lock);
}

/* Waiters. */

static void __locks_delete_block(struct file_lock *waiter) __must_hold(blocked_lock_lock)
{
	hlist_del_init(&waiter->fl_link);
	list_del_init(&waiter->fl_block);
	waiter->fl_next = nullptr;
}

static void locks_delete_block(struct file_lock *waiter)
{
	spin_lock(&blocked_lock_lock);
	__locks_delete_block(waiter);
	spin_unlock(&blocked_lock_lock);
}

static void __locks_insert_block(struct file_lock *blocker, struct file_lock *waiter)
	__must_hold(blocked_lock_lock)
{
	BUG_ON(!list_empty(&waiter->fl_block));
	waiter->fl_next = blocker;
	list_add_tail(&waiter->fl_block, &blocker->fl_block);
	if (IS_POSIX(blocker) && !IS_OFDLCK(blocker))
		hlist_add_head(&waiter->fl_link,
			       &blocked_hash[hash_64(posix_owner_key(waiter), BLOCKED_HASH_BITS)]);
}

static void locks_insert_block(struct file_lock *blocker, struct file_lock *waiter)
{
	spin_lock(&blocked_lock_lock);
	__locks_insert_block(blocker, waiter);
	spin_unlock(&blocked_lock_lock);
}

/* The waker holds blocked_lock_lock across the wake-up; a waiter that was
 * ever queued takes it once more before its record may be freed, so the
 * wake-up never touches a freed record. */
static void locks_wake_up_blocks(struct file_lock *blocker)
{
	if (list_empty(&blocker->fl_block))
		return;

	spin_lock(&blocked_lock_lock);
	while (!list_empty(&blocker->fl_block)) {
		struct file_lock *waiter =
			list_first_entry(&blocker->fl_block, struct file_lock, fl_block);

		__locks_delete_block(waiter);
		if (waiter->fl_lmops && waiter->fl_lmops->lm_notify)
			waiter->fl_lmops->lm_notify(waiter);
		else
			wake_up(&waiter->fl_wait);
	}
	spin_unlock(&blocked_lock_lock);
}

static void locks_insert_lock_ctx(struct file_lock *fl, struct list_head *before)
{
	fl->fl_nspid = get_pid(current_tgid_pid());
	list_add_tail(&fl->fl_list, before);
	locks_insert_global_locks(fl);
}

static void locks_unlink_lock_ctx(struct file_lock *fl)
{
	locks_delete_global_locks(fl);
	list_del_init(&fl->fl_list);
	if (fl->fl_nspid) {
		put_pid(fl->fl_nspid);
		fl->fl_nspid = nullptr;
	}
	locks_wake_up_blocks(fl);
}

static void locks_delete_lock_ctx(struct file_lock *fl, struct list_head *dispose)
{
	locks_unlink_lock_ctx(fl);
	if (dispose)
		list_add(&fl->fl_list, dispose);
	else
		locks_free_lock(fl);
}

/* Sleeps until fl is no longer queued: 0, or -ERESTARTSYS on a signal
 * (then dequeued). */
static int locks_wait_unblocked(struct file_lock *fl)
{
	int error = wait_event_interruptible(fl->fl_wait, !READ_ONCE(fl->fl_next));

	if (error)
		locks_delete_block(fl);
	return error;
}

/* Deadlock detection. */

static struct file_lock *what_owner_is_waiting_for(struct file_lock *block_fl)
	__must_hold(blocked_lock_lock)
{
	struct file_lock *fl;
	unsigned long key = posix_owner_key(block_fl);

	hlist_for_each_entry(fl, &blocked_hash[hash_64(key, BLOCKED_HASH_BITS)], fl_link) {
		if (posix_same_owner(fl, block_fl))
			return fl->fl_next;
	}
	return nullptr;
}

static bool posix_locks_deadlock(struct file_lock *caller_fl, struct file_lock *block_fl)
	__must_hold(blocked_lock_lock)
{
	int i = 0;

	/* An open file's locks are not tied to one task: no cycle to find. */
	if (IS_OFDLCK(caller_fl))
		return false;

	while ((block_fl = what_owner_is_waiting_for(block_fl))) {
		if (i++ > MAX_DEADLK_ITERATIONS)
			return false;
		if (posix_same_owner(caller_fl, block_fl))
			return true;
	}
	return false;
}

/* POSIX and open-file-description locks. */

static int posix_lock_inode(struct inode *inode, struct file_lock *request,
			    struct file_lock *conflock)
{
	struct file_lock *fl, *tmp;
	struct file_lock *new_fl = nullptr, *new_fl2 = nullptr;
	struct file_lock *left = nullptr, *right = nullptr;
	struct file_lock_context *ctx;
	bool added = false;
	int error;
	LIST_HEAD(dispose);

	ctx = locks_get_lock_context(inode, request->fl_type);
	if (!ctx)
		return request->fl_type == F_UNLCK ? 0 : -ENOMEM;

	/* Spares first: the list work below never allocates. */
	if (!(request->fl_flags & FL_ACCESS) &&
	    (request->fl_type != F_UNLCK || request->fl_start != 0 ||
	     request->fl_end != OFFSET_MAX)) {
		new_fl = locks_alloc_lock();
		new_fl2 = locks_alloc_lock();
	}

	percpu_down_read(&file_rwsem);
	spin_lock(&ctx->flc_lock);
	if (request->fl_type != F_UNLCK) {
		list_for_each_entry(fl, &ctx->flc_posix, fl_list) {
			if (!posix_locks_conflict(request, fl))
				continue;
			if (conflock)
				locks_copy_conflock(conflock, fl);
			error = -EAGAIN;
			if (!(request->fl_flags & FL_SLEEP))
				goto out;
			error = -EDEADLK;
			spin_lock(&blocked_lock_lock);
			if (!posix_locks_deadlock(request, fl)) {
				error = FILE_LOCK_DEFERRED;
				__locks_insert_block(fl, request);
			}
			spin_unlock(&blocked_lock_lock);
			goto out;
		}
	}

	error = 0;
	if (request->fl_flags & FL_ACCESS)
		goto out;

	list_for_each_entry(fl, &ctx->flc_posix, fl_list) {
		if (posix_same_owner(request, fl))
			break;
	}

	list_for_each_entry_safe_from(fl, tmp, &ctx->flc_posix, fl_list) {
		if (!posix_same_owner(request, fl))
			break;

		if (request->fl_type == fl->fl_type) {
			/* Touching ranges merge too; start - 1 cannot overflow
			 * where end + 1 could. */
			if (fl->fl_end < request->fl_start - 1)
				continue;
			if (fl->fl_start - 1 > request->fl_end)
				break;
			if (fl->fl_start > request->fl_start)
				fl->fl_start = request->fl_start;
			else
				request->fl_start = fl->fl_start;
			if (fl->fl_end < request->fl_end)
				fl->fl_end = request->fl_end;
			else
				request->fl_end = fl->fl_end;
			if (added) {
				locks_delete_lock_ctx(fl, &dispose);
				continue;
			}
			request = fl;
			added = true;
		} else {
			if (fl->fl_end < request->fl_start)
				continue;
			if (fl->fl_start > request->fl_end)
				break;
			if (request->fl_type == F_UNLCK)
				added = true;
			if (fl->fl_start < request->fl_start)
				left = fl;
			if (fl->fl_end > request->fl_end) {
				right = fl;
				break;
			}
			if (fl->fl_start >= request->fl_start) {
				/* fl lies inside the request: replaced. */
				if (added) {
					locks_delete_lock_ctx(fl, &dispose);
					continue;
				}
				error = -ENOLCK;
				if (!new_fl)
					goto out;
				locks_copy_lock(new_fl, request);
				request = new_fl;
				new_fl = nullptr;
				locks_insert_lock_ctx(request, &fl->fl_list);
				locks_delete_lock_ctx(fl, &dispose);
				added = true;
			}
		}
	}

	/* A split needs the second spare: checked before anything is
	 * inserted that could not stay. */
	error = -ENOLCK;
	if (right && left == right && !new_fl2)
		goto out;

	error = 0;
	if (!added) {
		if (request->fl_type == F_UNLCK) {
			if (request->fl_flags & FL_EXISTS)
				error = -ENOENT;
			goto out;
		}
		if (!new_fl) {
			error = -ENOLCK;
			goto out;
		}
		locks_copy_lock(new_fl, request);
		locks_insert_lock_ctx(new_fl, &fl->fl_list);
		fl = new_fl;
		new_fl = nullptr;
	}
	if (right) {
		if (left == right) {
			left = new_fl2;
			new_fl2 = nullptr;
			locks_copy_lock(left, right);
			locks_insert_lock_ctx(left, &fl->fl_list);
		}
		right->fl_start = request->fl_end + 1;
		locks_wake_up_blocks(right);
	}
	if (left) {
		left->fl_end = request->fl_start - 1;
		locks_wake_up_blocks(left);
	}
out:
	spin_unlock(&ctx->flc_lock);
	percpu_up_read(&file_rwsem);
	if (new_fl)
		locks_free_lock(new_fl);
	if (new_fl2)
		locks_free_lock(new_fl2);
	locks_dispose_list(&dispose);
	return error;
}

int posix_lock_file(struct file *filp, struct file_lock *fl, struct file_lock *conflock)
{
	return posix_lock_inode(file_inode(filp), fl, conflock);
}
EXPORT_SYMBOL(posix_lock_file);

static bool remote_locking_allowed(struct file *filp)
{
	return !(file_inode(filp)->i_sb->s_flags & MSF_NOREMOTELOCK);
}

int vfs_lock_file(struct file *filp, unsigned int cmd, struct file_lock *fl,
		  struct file_lock *conf)
{
	if (filp->f_op->lock && remote_locking_allowed(filp))
		return filp->f_op->lock(filp, (int)cmd, fl);
	return posix_lock_file(filp, fl, conf);
}
EXPORT_SYMBOL_GPL(vfs_lock_file);

void posix_test_lock(struct file *filp, struct file_lock *fl)
{
	struct file_lock *cfl;
	struct file_lock_context *ctx;

	ctx = __atomic_load_n(&file_inode(filp)->i_flctx, __ATOMIC_ACQUIRE);
	if (!ctx || list_empty_careful(&ctx->flc_posix)) {
		fl->fl_type = F_UNLCK;
		return;
	}

	spin_lock(&ctx->flc_lock);
	list_for_each_entry(cfl, &ctx->flc_posix, fl_list) {
		if (posix_locks_conflict(fl, cfl)) {
			locks_copy_conflock(fl, cfl);
			if (cfl->fl_nspid)
				fl->fl_pid = (unsigned int)pid_vnr(cfl->fl_nspid);
			goto out;
		}
	}
	fl->fl_type = F_UNLCK;
out:
	spin_unlock(&ctx->flc_lock);
}
EXPORT_SYMBOL(posix_test_lock);

int vfs_test_lock(struct file *filp, struct file_lock *fl)
{
	if (filp->f_op->lock)
		return filp->f_op->lock(filp, F_GETLK, fl);
	posix_test_lock(filp, fl);
	return 0;
}
EXPORT_SYMBOL_GPL(vfs_test_lock);

int vfs_cancel_lock(struct file *filp, struct file_lock *fl)
{
	if (filp->f_op->lock && remote_locking_allowed(filp))
		return filp->f_op->lock(filp, F_CANCELLK, fl);
	return 0;
}
EXPORT_SYMBOL_GPL(vfs_cancel_lock);

int posix_unblock_lock(struct file_lock *waiter)
{
	int status = 0;

	spin_lock(&blocked_lock_lock);
	if (waiter->fl_next)
		__locks_delete_block(waiter);
	else
		status = -ENOENT;
	spin_unlock(&blocked_lock_lock);
	return status;
}
EXPORT_SYMBOL(posix_unblock_lock);

static int flock_lock_inode(struct inode *inode, struct file_lock *request);

KOVRA_END_DECLS

/* Applies a request with apply() until it is no longer deferred, sleeping
 * while it is queued; a request that ever waited is dequeued under the
 * waker's lock before its record may go. */
template <typename Apply>
static int locks_apply_wait(struct file_lock *fl, Apply apply)
{
	bool waited = false;
	int error;

	for (;;) {
		error = apply();
		if (error != FILE_LOCK_DEFERRED)
			break;
		waited = true;
		error = locks_wait_unblocked(fl);
		if (error)
			break;
	}
	if (waited)
		locks_delete_block(fl);
	return error;
}

KOVRA_BEGIN_DECLS

/* Applies a POSIX or flock request, sleeping while it is deferred. */
int locks_lock_inode_wait(struct inode *inode, struct file_lock *fl)
{
	return locks_apply_wait(fl, [inode, fl]() {
		if (fl->fl_flags & FL_POSIX)
			return posix_lock_inode(inode, fl, nullptr);
		if (!(fl->fl_flags & FL_FLOCK))
			BUG();
		return flock_lock_inode(inode, fl);
	});
}
EXPORT_SYMBOL(locks_lock_inode_wait);

static int do_lock_file_wait(struct file *filp, unsigned int cmd, struct file_lock *fl)
{
	int error = security_file_lock(filp, fl->fl_type);

	if (error)
		return error;
	return locks_apply_wait(fl, [filp, cmd, fl]() { return vfs_lock_file(filp, cmd, fl, nullptr); });
}

/* The user's record as a lock on filp: 0 or the error. */
static int flock_to_posix_lock(struct file *filp, struct file_lock *fl, struct flock *l)
{
	loff_t base;

	switch (l->l_whence) {
	case SEEK_SET:
		base = 0;
		break;
	case SEEK_CUR:
		base = filp->f_pos;
		break;
	case SEEK_END:
		base = i_size_read(file_inode(filp));
		break;
	default:
		return -EINVAL;
	}

	if (l->l_start > OFFSET_MAX - base)
		return -EOVERFLOW;
	fl->fl_start = base + l->l_start;
	if (fl->fl_start < 0)
		return -EINVAL;

	if (l->l_len > 0) {
		if (l->l_len - 1 > OFFSET_MAX - fl->fl_start)
			return -EOVERFLOW;
		fl->fl_end = fl->fl_start + l->l_len - 1;
	} else if (l->l_len < 0) {
		if (fl->fl_start + l->l_len < 0)
			return -EINVAL;
		fl->fl_end = fl->fl_start - 1;
		fl->fl_start += l->l_len;
	} else {
		fl->fl_end = OFFSET_MAX;
	}

	fl->fl_owner = current->files;
	fl->fl_pid = current_tgid_vnr();
	fl->fl_file = filp;
	fl->fl_flags = FL_POSIX;
	fl->fl_ops = nullptr;
	fl->fl_lmops = nullptr;

	switch (l->l_type) {
	case F_RDLCK:
	case F_WRLCK:
	case F_UNLCK:
		fl->fl_type = (unsigned char)l->l_type;
		return 0;
	default:
		return -EINVAL;
	}
}

static void posix_lock_to_flock(struct flock *flock, struct file_lock *fl)
{
	flock->l_pid = IS_OFDLCK(fl) ? -1 : (int)fl->fl_pid;
	flock->l_start = fl->fl_start;
	flock->l_len = fl->fl_end == OFFSET_MAX ? 0 : fl->fl_end - fl->fl_start + 1;
	flock->l_whence = SEEK_SET;
	flock->l_type = fl->fl_type;
}

int fcntl_getlk(struct file *filp, unsigned int cmd, struct flock __user *flock)
{
	struct file_lock file_lock;
	struct flock l;
	int error;

	locks_init_lock(&file_lock);
	if (copy_from_user(&l, flock, sizeof(l)))
		return -EFAULT;
	if (l.l_type != F_RDLCK && l.l_type != F_WRLCK)
		return -EINVAL;

	error = flock_to_posix_lock(filp, &file_lock, &l);
	if (error)
		goto out;

	if (cmd == F_OFD_GETLK) {
		error = -EINVAL;
		if (l.l_pid != 0)
			goto out;
		file_lock.fl_flags |= FL_OFDLCK;
		file_lock.fl_owner = filp;
	}

	error = vfs_test_lock(filp, &file_lock);
	if (error)
		goto out;

	if (file_lock.fl_type != F_UNLCK)
		posix_lock_to_flock(&l, &file_lock);
	else
		l.l_type = F_UNLCK;

	error = 0;
	if (copy_to_user(flock, &l, sizeof(l)))
		error = -EFAULT;
out:
	locks_release_private(&file_lock);
	return error;
}

static int check_fmode_for_setlk(struct file_lock *fl)
{
	switch (fl->fl_type) {
	case F_RDLCK:
		if (!(fl->fl_file->f_mode & FMODE_READ))
			return -EBADF;
		break;
	case F_WRLCK:
		if (!(fl->fl_file->f_mode & FMODE_WRITE))
			return -EBADF;
	}
	return 0;
}

int fcntl_setlk(unsigned int fd, struct file *filp, unsigned int cmd, struct flock __user *flock)
{
	struct file_lock *file_lock = locks_alloc_lock();
	struct inode *inode = file_inode(filp);
	struct files_struct *files = current->files;
	struct flock l;
	struct file *f;
	int error;

	if (!file_lock)
		return -ENOLCK;

	error = -EFAULT;
	if (copy_from_user(&l, flock, sizeof(l)))
		goto out;

	/* A shared writable mapping could change the bytes behind the lock's
	 * back. */
	if (mandatory_lock(inode) && filp->f_mapping->i_mmap_writable.read() > 0) {
		error = -EAGAIN;
		goto out;
	}

	error = flock_to_posix_lock(filp, file_lock, &l);
	if (error)
		goto out;
	error = check_fmode_for_setlk(file_lock);
	if (error)
		goto out;

	switch (cmd) {
	case F_OFD_SETLK:
	case F_OFD_SETLKW:
		error = -EINVAL;
		if (l.l_pid != 0)
			goto out;
		file_lock->fl_flags |= FL_OFDLCK;
		file_lock->fl_owner = filp;
		cmd = cmd == F_OFD_SETLK ? F_SETLK : F_SETLKW;
		break;
	}
	if (cmd == F_SETLKW)
		file_lock->fl_flags |= FL_SLEEP;

	error = do_lock_file_wait(filp, cmd, file_lock);

	/* A close of fd while we waited may have run its unlock before this
	 * lock was set: then take it back off. */
	if (!error && file_lock->fl_type != F_UNLCK && !(file_lock->fl_flags & FL_OFDLCK)) {
		spin_lock(&files->file_lock);
		f = __fcheck_files(files, fd);
		spin_unlock(&files->file_lock);
		if (f != filp) {
			file_lock->fl_type = F_UNLCK;
			error = do_lock_file_wait(filp, cmd, file_lock);
			WARN_ON_ONCE(error);
			error = -EBADF;
		}
	}
out:
	locks_free_lock(file_lock);
	return error;
}

/* Mandatory locking. */

int locks_mandatory_locked(struct file *file)
{
	struct file_lock_context *ctx;
	struct file_lock *fl;
	fl_owner_t owner = current->files;
	int ret = 0;

	ctx = __atomic_load_n(&file_inode(file)->i_flctx, __ATOMIC_ACQUIRE);
	if (!ctx || list_empty_careful(&ctx->flc_posix))
		return 0;

	spin_lock(&ctx->flc_lock);
	list_for_each_entry(fl, &ctx->flc_posix, fl_list) {
		if (fl->fl_owner != owner && fl->fl_owner != file) {
			ret = -EAGAIN;
			break;
		}
	}
	spin_unlock(&ctx->flc_lock);
	return ret;
}

int locks_mandatory_area(struct inode *inode, struct file *filp, loff_t start, loff_t end,
			 unsigned char type)
{
	struct file_lock fl;
	bool sleep = false;
	bool waited = false;
	int error;

	locks_init_lock(&fl);
	fl.fl_pid = current_tgid_vnr();
	fl.fl_file = filp;
	fl.fl_flags = FL_POSIX | FL_ACCESS;
	if (filp && !(filp->f_flags & O_NONBLOCK))
		sleep = true;
	fl.fl_type = type;
	fl.fl_start = start;
	fl.fl_end = end;

	for (;;) {
		if (filp) {
			fl.fl_owner = filp;
			fl.fl_flags &= ~FL_SLEEP;
			error = posix_lock_inode(inode, &fl, nullptr);
			if (!error)
				break;
		}

		if (sleep)
			fl.fl_flags |= FL_SLEEP;
		fl.fl_owner = current->files;
		error = posix_lock_inode(inode, &fl, nullptr);
		if (error != FILE_LOCK_DEFERRED)
			break;
		waited = true;
		error = locks_wait_unblocked(&fl);
		if (!error && mandatory_lock(inode))
			continue;
		break;
	}
	if (waited)
		locks_delete_block(&fl);
	return error;
}
EXPORT_SYMBOL(locks_mandatory_area);

/* flock locks. */

static int flock_lock_inode(struct inode *inode, struct file_lock *request)
{
	struct file_lock *new_fl = nullptr;
	struct file_lock *fl;
	struct file_lock_context *ctx;
	bool found = false;
	int error = 0;
	LIST_HEAD(dispose);

	ctx = locks_get_lock_context(inode, request->fl_type);
	if (!ctx) {
		if (request->fl_type != F_UNLCK)
			return -ENOMEM;
		return (request->fl_flags & FL_EXISTS) ? -ENOENT : 0;
	}

	if (!(request->fl_flags & FL_ACCESS) && request->fl_type != F_UNLCK) {
		new_fl = locks_alloc_lock();
		if (!new_fl)
			return -ENOMEM;
	}

	percpu_down_read(&file_rwsem);
	spin_lock(&ctx->flc_lock);
	if (request->fl_flags & FL_ACCESS)
		goto find_conflict;

	list_for_each_entry(fl, &ctx->flc_flock, fl_list) {
		if (request->fl_file != fl->fl_file)
			continue;
		if (request->fl_type == fl->fl_type)
			goto out;
		found = true;
		locks_delete_lock_ctx(fl, &dispose);
		break;
	}

	if (request->fl_type == F_UNLCK) {
		if ((request->fl_flags & FL_EXISTS) && !found)
			error = -ENOENT;
		goto out;
	}

find_conflict:
	list_for_each_entry(fl, &ctx->flc_flock, fl_list) {
		if (!flock_locks_conflict(request, fl))
			continue;
		error = -EAGAIN;
		if (!(request->fl_flags & FL_SLEEP))
			goto out;
		error = FILE_LOCK_DEFERRED;
		locks_insert_block(fl, request);
		goto out;
	}
	if (request->fl_flags & FL_ACCESS)
		goto out;
	locks_copy_lock(new_fl, request);
	locks_insert_lock_ctx(new_fl, &ctx->flc_flock);
	new_fl = nullptr;
	error = 0;

out:
	spin_unlock(&ctx->flc_lock);
	percpu_up_read(&file_rwsem);
	if (new_fl)
		locks_free_lock(new_fl);
	locks_dispose_list(&dispose);
	return error;
}

/* The lock type of a flock command, or -EINVAL. */
static int flock_translate_cmd(unsigned int cmd)
{
	if (cmd & LOCK_MAND)
		return (int)(cmd & (LOCK_MAND | LOCK_RW));
	switch (cmd) {
	case LOCK_SH:
		return F_RDLCK;
	case LOCK_EX:
		return F_WRLCK;
	case LOCK_UN:
		return F_UNLCK;
	}
	return -EINVAL;
}

static void flock_init_request(struct file_lock *fl, struct file *filp, int type)
{
	fl->fl_file = filp;
	fl->fl_owner = filp;
	fl->fl_pid = current_tgid_vnr();
	fl->fl_flags = FL_FLOCK;
	fl->fl_type = (unsigned char)type;
	fl->fl_end = OFFSET_MAX;
}

long sys_flock(unsigned int fd, unsigned int cmd)
{
	struct fd f = fdget(fd);
	struct file_lock *lock;
	bool can_sleep, unlock;
	int type;
	long error;

	error = -EBADF;
	if (!f.file)
		goto out;

	can_sleep = !(cmd & LOCK_NB);
	cmd &= ~LOCK_NB;
	unlock = cmd == LOCK_UN;

	if (!unlock && !(cmd & LOCK_MAND) && !(f.file->f_mode & (FMODE_READ | FMODE_WRITE)))
		goto out_putf;

	type = flock_translate_cmd(cmd);
	error = type;
	if (type < 0)
		goto out_putf;

	error = -ENOMEM;
	lock = locks_alloc_lock();
	if (!lock)
		goto out_putf;
	flock_init_request(lock, f.file, type);
	if (can_sleep)
		lock->fl_flags |= FL_SLEEP;

	error = security_file_lock(f.file, lock->fl_type);
	if (error)
		goto out_free;

	if (f.file->f_op->flock && remote_locking_allowed(f.file))
		error = f.file->f_op->flock(f.file, can_sleep ? F_SETLKW : F_SETLK, lock);
	else
		error = locks_lock_inode_wait(file_inode(f.file), lock);

out_free:
	locks_free_lock(lock);
out_putf:
	fdput(f);
out:
	return error;
}

static void locks_remove_flock(struct file *filp, struct file_lock_context *flctx)
{
	struct file_lock fl;
	struct inode *inode = file_inode(filp);

	if (list_empty(&flctx->flc_flock))
		return;

	locks_init_lock(&fl);
	flock_init_request(&fl, filp, F_UNLCK);
	if (filp->f_op->flock && remote_locking_allowed(filp))
		filp->f_op->flock(filp, F_SETLKW, &fl);
	else
		flock_lock_inode(inode, &fl);

	if (fl.fl_ops && fl.fl_ops->fl_release_private)
		fl.fl_ops->fl_release_private(&fl);
}

/* Leases. */

static bool lease_break_callback(struct file_lock *fl)
{
	kill_fasync(&fl->fl_fasync, SIGIO, POLL_MSG);
	return false;
}

static void lease_setup(struct file_lock *fl, void **priv)
{
	struct file *filp = fl->fl_file;
	struct fasync_struct *fa = (struct fasync_struct *)*priv;

	/* A subscription of this file already there only gets the new
	 * descriptor; the prepared one stays the caller's to free. */
	if (!fasync_insert_entry(fa->fa_fd, filp, &fl->fl_fasync, fa))
		*priv = nullptr;

	__f_setown(filp, current->pids[PIDTYPE_PID].pid, PIDTYPE_PID, 0);
}

static const struct lock_manager_operations lease_manager_ops = {
	.lm_break = lease_break_callback,
	.lm_change = lease_modify,
	.lm_setup = lease_setup,
};

static int lease_init(struct file *filp, long type, struct file_lock *fl)
{
	if (type != F_RDLCK && type != F_WRLCK && type != F_UNLCK)
		return -EINVAL;
	fl->fl_owner = filp;
	fl->fl_pid = current_tgid_vnr();
	fl->fl_file = filp;
	fl->fl_flags = FL_LEASE;
	fl->fl_type = (unsigned char)type;
	fl->fl_start = 0;
	fl->fl_end = OFFSET_MAX;
	fl->fl_ops = nullptr;
	fl->fl_lmops = &lease_manager_ops;
	return 0;
}

static struct file_lock *lease_alloc(struct file *filp, long type)
{
	struct file_lock *fl = locks_alloc_lock();
	int error;

	if (!fl)
		return (struct file_lock *)ERR_PTR(-ENOMEM);
	error = lease_init(filp, type, fl);
	if (error) {
		locks_free_lock(fl);
		return (struct file_lock *)ERR_PTR(error);
	}
	return fl;
}

static void lease_clear_pending(struct file_lock *fl, int arg)
{
	switch (arg) {
	case F_UNLCK:
		fl->fl_flags &= ~FL_UNLOCK_PENDING;
		[[fallthrough]];
	case F_RDLCK:
		fl->fl_flags &= ~FL_DOWNGRADE_PENDING;
	}
}

int lease_modify(struct file_lock *fl, int arg, struct list_head *dispose)
{
	if (arg != F_RDLCK && arg != F_WRLCK && arg != F_UNLCK)
		return -EINVAL;
	fl->fl_type = (unsigned char)arg;
	lease_clear_pending(fl, arg);
	locks_wake_up_blocks(fl);
	if (arg == F_UNLCK) {
		struct file *filp = fl->fl_file;

		f_delown(filp);
		filp->f_owner.signum = 0;
		fasync_helper(0, fl->fl_file, 0, &fl->fl_fasync);
		if (fl->fl_fasync) {
			printk(KERN_ERR "locks_delete_lock: fasync == %p\n", fl->fl_fasync);
			fl->fl_fasync = nullptr;
		}
		locks_delete_lock_ctx(fl, dispose);
	}
	return 0;
}
EXPORT_SYMBOL(lease_modify);

static bool past_time(unsigned long then)
{
	if (!then)
		return false;
	return time_after(jiffies, then);
}

static void time_out_leases(struct inode *inode, struct list_head *dispose)
{
	struct file_lock_context *ctx = inode->i_flctx;
	struct file_lock *fl, *tmp;

	list_for_each_entry_safe(fl, tmp, &ctx->flc_lease, fl_list) {
		if (past_time(fl->fl_downgrade_time))
			lease_modify(fl, F_RDLCK, dispose);
		if (past_time(fl->fl_break_time))
			lease_modify(fl, F_UNLCK, dispose);
	}
}

static bool leases_conflict(struct file_lock *lease, struct file_lock *breaker)
{
	if ((breaker->fl_flags & FL_LAYOUT) != (lease->fl_flags & FL_LAYOUT))
		return false;
	if ((breaker->fl_flags & FL_DELEG) && (lease->fl_flags & FL_LEASE))
		return false;
	return locks_conflict(breaker, lease);
}

static bool any_leases_conflict(struct inode *inode, struct file_lock *breaker)
{
	struct file_lock_context *ctx = inode->i_flctx;
	struct file_lock *fl;

	list_for_each_entry(fl, &ctx->flc_lease, fl_list) {
		if (leases_conflict(fl, breaker))
			return true;
	}
	return false;
}

int __break_lease(struct inode *inode, unsigned int mode, unsigned int type)
{
	struct file_lock_context *ctx;
	struct file_lock *new_fl, *fl, *tmp;
	unsigned long break_time;
	bool want_write = (mode & O_ACCMODE) != O_RDONLY;
	long error = 0;
	LIST_HEAD(dispose);

	new_fl = lease_alloc(nullptr, want_write ? F_WRLCK : F_RDLCK);
	if (IS_ERR(new_fl))
		return (int)PTR_ERR(new_fl);
	new_fl->fl_flags = type;

	ctx = __atomic_load_n(&inode->i_flctx, __ATOMIC_ACQUIRE);
	if (!ctx) {
		WARN_ON_ONCE(1);
		goto free_lock;
	}

	percpu_down_read(&file_rwsem);
	spin_lock(&ctx->flc_lock);
	time_out_leases(inode, &dispose);
	if (!any_leases_conflict(inode, new_fl))
		goto out;

	break_time = 0;
	if (lease_break_time > 0) {
		break_time = jiffies + (unsigned long)lease_break_time * HZ;
		if (break_time == 0)
			break_time++;
	}

	list_for_each_entry_safe(fl, tmp, &ctx->flc_lease, fl_list) {
		if (!leases_conflict(fl, new_fl))
			continue;
		if (want_write) {
			if (fl->fl_flags & FL_UNLOCK_PENDING)
				continue;
			fl->fl_flags |= FL_UNLOCK_PENDING;
			fl->fl_break_time = break_time;
		} else {
			if (lease_breaking(fl))
				continue;
			fl->fl_flags |= FL_DOWNGRADE_PENDING;
			fl->fl_downgrade_time = break_time;
		}
		if (fl->fl_lmops->lm_break(fl))
			locks_delete_lock_ctx(fl, &dispose);
	}

	if (list_empty(&ctx->flc_lease))
		goto out;

	if (mode & O_NONBLOCK) {
		error = -EWOULDBLOCK;
		goto out;
	}

restart:
	fl = list_first_entry(&ctx->flc_lease, struct file_lock, fl_list);
	break_time = fl->fl_break_time;
	if (break_time && time_after(break_time, jiffies))
		break_time -= jiffies;
	else
		break_time = 1;
	locks_insert_block(fl, new_fl);
	spin_unlock(&ctx->flc_lock);
	percpu_up_read(&file_rwsem);
	locks_dispose_list(&dispose);
	error = wait_event_interruptible_timeout(new_fl->fl_wait, !READ_ONCE(new_fl->fl_next),
						 (long)break_time);
	percpu_down_read(&file_rwsem);
	spin_lock(&ctx->flc_lock);
	locks_delete_block(new_fl);
	if (error >= 0) {
		if (error == 0)
			time_out_leases(inode, &dispose);
		if (any_leases_conflict(inode, new_fl))
			goto restart;
		error = 0;
	}
out:
	spin_unlock(&ctx->flc_lock);
	percpu_up_read(&file_rwsem);
	locks_dispose_list(&dispose);
free_lock:
	locks_free_lock(new_fl);
	return (int)error;
}
EXPORT_SYMBOL(__break_lease);

void lease_get_mtime(struct inode *inode, ktimespec_t *time)
{
	bool has_lease = false;
	struct file_lock_context *ctx;
	struct file_lock *fl;

	ctx = __atomic_load_n(&inode->i_flctx, __ATOMIC_ACQUIRE);
	if (ctx && !list_empty_careful(&ctx->flc_lease)) {
		spin_lock(&ctx->flc_lock);
		fl = list_first_entry(&ctx->flc_lease, struct file_lock, fl_list);
		if (!list_empty(&ctx->flc_lease) && fl->fl_type == F_WRLCK)
			has_lease = true;
		spin_unlock(&ctx->flc_lock);
	}

	if (has_lease)
		*time = current_time(inode);
	else
		*time = inode->i_mtime;
}
EXPORT_SYMBOL(lease_get_mtime);

int fcntl_getlease(struct file *filp)
{
	struct file_lock *fl;
	struct inode *inode = file_inode(filp);
	struct file_lock_context *ctx;
	int type = F_UNLCK;
	LIST_HEAD(dispose);

	ctx = __atomic_load_n(&inode->i_flctx, __ATOMIC_ACQUIRE);
	if (ctx && !list_empty_careful(&ctx->flc_lease)) {
		percpu_down_read(&file_rwsem);
		spin_lock(&ctx->flc_lock);
		time_out_leases(inode, &dispose);
		list_for_each_entry(fl, &ctx->flc_lease, fl_list) {
			if (fl->fl_file != filp)
				continue;
			if (fl->fl_flags & FL_UNLOCK_PENDING)
				type = F_UNLCK;
			else if (fl->fl_flags & FL_DOWNGRADE_PENDING)
				type = F_RDLCK;
			else
				type = fl->fl_type;
			break;
		}
		spin_unlock(&ctx->flc_lock);
		percpu_up_read(&file_rwsem);
		locks_dispose_list(&dispose);
	}
	return type;
}

/* Whether an open elsewhere rules the lease out: -EAGAIN or 0. */
static int check_conflicting_open(const struct dentry *dentry, long arg, unsigned int flags)
{
	struct inode *inode = dentry->d_inode;

	if (flags & FL_LAYOUT)
		return 0;
	if (arg == F_RDLCK && inode->i_writecount.read() > 0)
		return -EAGAIN;
	if (arg == F_WRLCK && (READ_ONCE(dentry->d_lockref.count) > 1 || inode->i_count.read() > 1))
		return -EAGAIN;
	return 0;
}

/* The inode lock is taken, without waiting, for delegations only. */
static int generic_add_lease(struct file *filp, long arg, struct file_lock **flp, void **priv)
	__no_thread_safety_analysis
{
	struct file_lock *fl, *my_fl = nullptr, *lease;
	struct dentry *dentry = filp->f_path.dentry;
	struct inode *inode = file_inode(filp);
	struct file_lock_context *ctx;
	bool is_deleg = (*flp)->fl_flags & FL_DELEG;
	int error;
	LIST_HEAD(dispose);

	lease = *flp;
	ctx = locks_get_lock_context(inode, (int)arg);
	if (!ctx)
		return -ENOMEM;

	/* Name changes break delegations: none may run while one is set. */
	if (is_deleg) {
		if (!down_write_trylock(&inode->i_rwsem))
			return -EAGAIN;
		if (arg == F_WRLCK) {
			WARN_ON_ONCE(1);
			inode_unlock(inode);
			return -EINVAL;
		}
	}

	percpu_down_read(&file_rwsem);
	spin_lock(&ctx->flc_lock);
	time_out_leases(inode, &dispose);
	error = check_conflicting_open(dentry, arg, lease->fl_flags);
	if (error)
		goto out;

	error = -EAGAIN;
	list_for_each_entry(fl, &ctx->flc_lease, fl_list) {
		if (fl->fl_file == filp && fl->fl_owner == lease->fl_owner) {
			my_fl = fl;
			continue;
		}
		if (arg == F_WRLCK)
			goto out;
		if (fl->fl_flags & FL_UNLOCK_PENDING)
			goto out;
	}

	if (my_fl) {
		lease = my_fl;
		error = lease->fl_lmops->lm_change(lease, (int)arg, &dispose);
		if (error)
			goto out;
		goto out_setup;
	}

	error = -EINVAL;
	if (!leases_enable)
		goto out;

	locks_insert_lock_ctx(lease, &ctx->flc_lease);
	/* Pairs with the lock-free lease test of the open path: either the
	 * opener sees this lease, or this test sees the opener. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	error = check_conflicting_open(dentry, arg, lease->fl_flags);
	if (error) {
		locks_unlink_lock_ctx(lease);
		goto out;
	}

out_setup:
	if (lease->fl_lmops->lm_setup)
		lease->fl_lmops->lm_setup(lease, priv);
out:
	spin_unlock(&ctx->flc_lock);
	percpu_up_read(&file_rwsem);
	locks_dispose_list(&dispose);
	if (is_deleg)
		inode_unlock(inode);
	if (!error && !my_fl)
		*flp = nullptr;
	return error;
}

static int generic_delete_lease(struct file *filp, void *owner)
{
	int error = -EAGAIN;
	struct file_lock *fl, *victim = nullptr;
	struct inode *inode = file_inode(filp);
	struct file_lock_context *ctx;
	LIST_HEAD(dispose);

	ctx = __atomic_load_n(&inode->i_flctx, __ATOMIC_ACQUIRE);
	if (!ctx)
		return error;

	percpu_down_read(&file_rwsem);
	spin_lock(&ctx->flc_lock);
	list_for_each_entry(fl, &ctx->flc_lease, fl_list) {
		if (fl->fl_file == filp && fl->fl_owner == owner) {
			victim = fl;
			break;
		}
	}
	if (victim)
		error = victim->fl_lmops->lm_change(victim, F_UNLCK, &dispose);
	spin_unlock(&ctx->flc_lock);
	percpu_up_read(&file_rwsem);
	locks_dispose_list(&dispose);
	return error;
}

int generic_setlease(struct file *filp, long arg, struct file_lock **flp, void **priv)
{
	struct inode *inode = file_inode(filp);
	int error;

	if (!uid_eq(current_fsuid(), inode->i_uid) && !capable(CAP_LEASE))
		return -EACCES;
	if (!S_ISREG(inode->i_mode))
		return -EINVAL;
	error = security_file_lock(filp, (unsigned int)arg);
	if (error)
		return error;

	switch (arg) {
	case F_UNLCK:
		return generic_delete_lease(filp, *priv);
	case F_RDLCK:
	case F_WRLCK:
		if (!(*flp)->fl_lmops->lm_break) {
			WARN_ON_ONCE(1);
			return -ENOLCK;
		}
		return generic_add_lease(filp, arg, flp, priv);
	default:
		return -EINVAL;
	}
}
EXPORT_SYMBOL(generic_setlease);

int vfs_setlease(struct file *filp, long arg, struct file_lock **lease, void **priv)
{
	if (filp->f_op->setlease && remote_locking_allowed(filp))
		return filp->f_op->setlease(filp, arg, lease, priv);
	return generic_setlease(filp, arg, lease, priv);
}
EXPORT_SYMBOL_GPL(vfs_setlease);

int fcntl_setlease(unsigned int fd, struct file *filp, long arg)
{
	struct file_lock *fl;
	struct fasync_struct *new_;
	int error;

	if (arg == F_UNLCK)
		return vfs_setlease(filp, F_UNLCK, nullptr, (void **)&filp);

	fl = lease_alloc(filp, arg);
	if (IS_ERR(fl))
		return (int)PTR_ERR(fl);

	new_ = fasync_alloc();
	if (!new_) {
		locks_free_lock(fl);
		return -ENOMEM;
	}
	new_->fa_fd = (int)fd;

	error = vfs_setlease(filp, arg, &fl, (void **)&new_);
	if (fl)
		locks_free_lock(fl);
	if (new_)
		fasync_free(new_);
	return error;
}

static void locks_remove_lease(struct file *filp, struct file_lock_context *ctx)
{
	struct file_lock *fl, *tmp;
	LIST_HEAD(dispose);

	if (list_empty(&ctx->flc_lease))
		return;

	percpu_down_read(&file_rwsem);
	spin_lock(&ctx->flc_lock);
	list_for_each_entry_safe(fl, tmp, &ctx->flc_lease, fl_list)
		if (filp == fl->fl_file)
			lease_modify(fl, F_UNLCK, &dispose);
	spin_unlock(&ctx->flc_lock);
	percpu_up_read(&file_rwsem);
	locks_dispose_list(&dispose);
}

/* Close and release. */

void locks_remove_posix(struct file *filp, void *owner)
{
	struct file_lock lock;
	struct file_lock_context *ctx;

	ctx = __atomic_load_n(&file_inode(filp)->i_flctx, __ATOMIC_ACQUIRE);
	if (!ctx || list_empty(&ctx->flc_posix))
		return;

	locks_init_lock(&lock);
	lock.fl_type = F_UNLCK;
	lock.fl_flags = FL_POSIX | FL_CLOSE;
	lock.fl_start = 0;
	lock.fl_end = OFFSET_MAX;
	lock.fl_owner = owner;
	lock.fl_pid = current_tgid_vnr();
	lock.fl_file = filp;
	vfs_lock_file(filp, F_SETLK, &lock, nullptr);
	locks_release_private(&lock);
}
EXPORT_SYMBOL(locks_remove_posix);

void locks_remove_file(struct file *filp)
{
	struct file_lock_context *ctx;

	ctx = __atomic_load_n(&file_inode(filp)->i_flctx, __ATOMIC_ACQUIRE);
	if (!ctx)
		return;

	/* The open file's own POSIX-family locks: its OFD locks. */
	locks_remove_posix(filp, filp);
	locks_remove_flock(filp, ctx);
	locks_remove_lease(filp, ctx);
}

/* Reports: /proc/locks and the fdinfo lines. */

static void lock_get_status(struct seq_file *f, struct file_lock *fl, loff_t id, const char *pfx)
{
	struct inode *inode = nullptr;
	unsigned int fl_pid;
	struct pid_namespace *proc_pidns =
		(struct pid_namespace *)file_inode(f->file)->i_sb->s_fs_info;

	if (fl->fl_nspid) {
		fl_pid = (unsigned int)pid_nr_ns(fl->fl_nspid, proc_pidns);
		/* Created where this /proc cannot see. */
		if (fl_pid == 0)
			return;
	} else {
		fl_pid = fl->fl_pid;
	}

	if (fl->fl_file)
		inode = fl->fl_file->f_path.dentry->d_inode;

	seq_printf(f, "%lld:%s ", (long long)id, pfx);
	if (IS_POSIX(fl)) {
		if (fl->fl_flags & FL_ACCESS)
			seq_puts(f, "ACCESS");
		else if (IS_OFDLCK(fl))
			seq_puts(f, "OFDLCK");
		else
			seq_puts(f, "POSIX ");
		seq_printf(f, " %s ", !inode ? "*NOINODE*" :
				      mandatory_lock(inode) ? "MANDATORY" : "ADVISORY ");
	} else if (IS_FLOCK(fl)) {
		if (fl->fl_type & LOCK_MAND)
			seq_puts(f, "FLOCK  MSNFS     ");
		else
			seq_puts(f, "FLOCK  ADVISORY  ");
	} else if (IS_LEASE(fl)) {
		seq_puts(f, (fl->fl_flags & FL_DELEG) ? "DELEG  " : "LEASE  ");
		if (lease_breaking(fl))
			seq_puts(f, "BREAKING  ");
		else if (fl->fl_file)
			seq_puts(f, "ACTIVE    ");
		else
			seq_puts(f, "BREAKER   ");
	} else {
		seq_puts(f, "UNKNOWN UNKNOWN  ");
	}

	if (fl->fl_type & LOCK_MAND) {
		seq_printf(f, "%s ", (fl->fl_type & LOCK_READ) ?
				     ((fl->fl_type & LOCK_WRITE) ? "RW   " : "READ ") :
				     ((fl->fl_type & LOCK_WRITE) ? "WRITE" : "NONE "));
	} else if (lease_breaking(fl)) {
		seq_printf(f, "%s ", fl->fl_type == F_UNLCK ? "UNLCK" : "READ ");
	} else {
		seq_printf(f, "%s ", fl->fl_type == F_WRLCK ? "WRITE" : "READ ");
	}

	if (inode)
		seq_printf(f, "%d %02x:%02x:%ld ", fl_pid, MAJOR(inode->i_sb->s_dev),
			   MINOR(inode->i_sb->s_dev), inode->i_ino);
	else
		seq_printf(f, "%d <none>:0 ", fl_pid);

	if (IS_POSIX(fl)) {
		if (fl->fl_end == OFFSET_MAX)
			seq_printf(f, "%lld EOF\n", (long long)fl->fl_start);
		else
			seq_printf(f, "%lld %lld\n", (long long)fl->fl_start, (long long)fl->fl_end);
	} else {
		seq_puts(f, "0 EOF\n");
	}
}

static int locks_show(struct seq_file *f, void *v)
{
	struct locks_iterator *iter = (struct locks_iterator *)f->private_;
	struct file_lock *fl, *bfl;
	struct pid_namespace *proc_pidns =
		(struct pid_namespace *)file_inode(f->file)->i_sb->s_fs_info;

	fl = hlist_entry((struct hlist_node *)v, struct file_lock, fl_link);
	if (fl->fl_nspid && !pid_nr_ns(fl->fl_nspid, proc_pidns))
		return 0;

	lock_get_status(f, fl, iter->li_pos, "");
	list_for_each_entry(bfl, &fl->fl_block, fl_block)
		lock_get_status(f, bfl, iter->li_pos, " ->");
	return 0;
}

static void __show_fd_locks(struct seq_file *f, struct list_head *head, int *id,
			    struct file *filp, struct files_struct *files)
{
	struct file_lock *fl;

	list_for_each_entry(fl, head, fl_list) {
		if (filp != fl->fl_file)
			continue;
		if (fl->fl_owner != files && fl->fl_owner != filp)
			continue;
		(*id)++;
		seq_puts(f, "lock:\t");
		lock_get_status(f, fl, *id, "");
	}
}

void show_fd_locks(struct seq_file *f, struct file *filp, struct files_struct *files)
{
	struct inode *inode = file_inode(filp);
	struct file_lock_context *ctx;
	int id = 0;

	ctx = __atomic_load_n(&inode->i_flctx, __ATOMIC_ACQUIRE);
	if (!ctx)
		return;

	spin_lock(&ctx->flc_lock);
	__show_fd_locks(f, &ctx->flc_flock, &id, filp, files);
	__show_fd_locks(f, &ctx->flc_posix, &id, filp, files);
	__show_fd_locks(f, &ctx->flc_lease, &id, filp, files);
	spin_unlock(&ctx->flc_lock);
}

static void *locks_start(struct seq_file *f, loff_t *pos)
	__acquires(file_rwsem.rw_sem) __acquires(blocked_lock_lock)
{
	struct locks_iterator *iter = (struct locks_iterator *)f->private_;

	iter->li_pos = *pos + 1;
	percpu_down_write(&file_rwsem);
	spin_lock(&blocked_lock_lock);
	return seq_hlist_start_percpu(&file_lock_list.hlist, &iter->li_cpu, *pos);
}

static void *locks_next(struct seq_file *f, void *v, loff_t *pos)
{
	struct locks_iterator *iter = (struct locks_iterator *)f->private_;

	++iter->li_pos;
	return seq_hlist_next_percpu(v, &file_lock_list.hlist, &iter->li_cpu, pos);
}

static void locks_stop(struct seq_file *f, void *v)
	__releases(blocked_lock_lock) __releases(file_rwsem.rw_sem)
{
	spin_unlock(&blocked_lock_lock);
	percpu_up_write(&file_rwsem);
}

static const struct seq_operations locks_seq_operations = {
	.start = locks_start,
	.stop = locks_stop,
	.next = locks_next,
	.show = locks_show,
};

static int locks_open(struct inode *inode, struct file *filp)
{
	return seq_open_private(filp, &locks_seq_operations, sizeof(struct locks_iterator));
}

static const struct file_operations proc_locks_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = locks_open,
	.release = seq_release_private,
};

static int __init proc_locks_init(void)
{
	proc_create("locks", 0, nullptr, &proc_locks_operations);
	return 0;
}
fs_initcall(proc_locks_init);

static int __init filelock_init(void)
{
	int i;

	flctx_cache = kmem_cache_create("file_lock_ctx", sizeof(struct file_lock_context), 0,
					SLAB_PANIC_ON_FAIL, nullptr);
	filelock_cache = kmem_cache_create("file_lock_cache", sizeof(struct file_lock), 0,
					   SLAB_PANIC_ON_FAIL, nullptr);
	if (percpu_init_rwsem(&file_rwsem))
		panic("filelock_init: no memory for file_rwsem\n");

	for_each_possible_cpu(i) {
		struct file_lock_list_struct *fll = per_cpu_ptr(&file_lock_list, i);

		spin_lock_init(&fll->lock);
		INIT_HLIST_HEAD(&fll->hlist);
	}
	return 0;
}
core_initcall(filelock_init);

KOVRA_END_DECLS
