/*
 * Futexes.
 *
 * The kernel keeps nothing for a futex word while nobody waits on it: a
 * waiter queues a record on its own stack in a hash bucket chosen by the
 * word's key, and wakers find it there.  Private keys are (address, mm);
 * shared ones name the page behind the word (inode and page index for
 * files, address and mm for shared anonymous memory) so that every mapping
 * of the word meets in one bucket.
 *
 * A waiter counts itself in its bucket's waiters before taking the bucket
 * lock and reading the word, and key derivation places a full barrier
 * after that, so a waker that changed the word and then sees no waiters
 * cannot have missed one.  User words are only touched with page faults
 * disabled while a bucket lock is held; a fault is resolved after
 * unlocking and the operation starts over.
 *
 * PI futexes hold the owner's thread id in the word; the first waiter
 * creates a kernel state carrying a priority-inheriting mutex, locked on
 * the owner's behalf, on which the waiters then block.
 */
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/compat_time.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/freezer.h>
#include <kovra/fs.h>
#include <kovra/futex.h>
#include <kovra/gup.h>
#include <kovra/hrtimer.h>
#include <kovra/hugetlb.h>
#include <kovra/init.h>
#include <kovra/jhash.h>
#include <kovra/ktime.h>
#include <kovra/large_hash.h>
#include <kovra/list.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/pid.h>
#include <kovra/plist.h>
#include <kovra/printk.h>
#include <kovra/ptrace.h>
#include <kovra/rcupdate.h>
#include <kovra/rtmutex.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/time64.h>
#include <asm/futex.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

int futex_cmpxchg_enabled;

namespace {

/* do_futex's flags. */
constexpr unsigned int FLAGS_SHARED = 0x01;
constexpr unsigned int FLAGS_CLOCKRT = 0x02;
/* In a restart record: the wait has a deadline. */
constexpr unsigned int FLAGS_HAS_TIMEOUT = 0x04;

constexpr int VERIFY_READ = 0;
constexpr int VERIFY_WRITE = 1;

} // namespace

/* The kernel's side of a PI futex with waiters. */
struct futex_pi_state {
	struct list_head list;		/* in the owner's pi_state_list */
	struct rt_mutex pi_mutex;
	struct task_struct *owner;	/* null once the owner died */
	atomic_t refcount;
	union futex_key key;
};

namespace {

/* One waiter, on its own stack. */
struct futex_q {
	struct plist_node list;
	struct task_struct *task;
	/* The bucket lock it is queued under; cleared last, with release
	 * ordering, by whoever wakes it. */
	spinlock_t *lock_ptr;
	union futex_key key;
	struct futex_pi_state *pi_state;
	struct rt_mutex_waiter *rt_waiter;
	union futex_key *requeue_pi_key;
	u32 bitset;
};

struct alignas(64) futex_hash_bucket {
	atomic_t waiters;
	spinlock_t lock;
	struct plist_head chain;
};

struct {
	struct futex_hash_bucket *queues;
	unsigned long hashsize;
} __futex_data;

void futex_q_init(struct futex_q *q)
{
	q->task = nullptr;
	q->lock_ptr = nullptr;
	q->key = FUTEX_KEY_INIT;
	q->pi_state = nullptr;
	q->rt_waiter = nullptr;
	q->requeue_pi_key = nullptr;
	q->bitset = FUTEX_BITSET_MATCH_ANY;
	plist_node_init(&q->list, 0);
}

inline void hb_waiters_inc(struct futex_hash_bucket *hb)
{
	/* Ordered before the bucket lock and the read of the word. */
	hb->waiters.inc();
}

inline void hb_waiters_dec(struct futex_hash_bucket *hb)
{
	hb->waiters.dec();
}

inline bool hb_waiters_pending(struct futex_hash_bucket *hb)
{
	return hb->waiters.read() != 0;
}

struct futex_hash_bucket *hash_futex(const union futex_key *key)
{
	return &__futex_data.queues[futex_hash_index(key, __futex_data.hashsize)];
}

inline bool match_futex(const union futex_key *a, const union futex_key *b)
{
	return a && b && a->both.word == b->both.word && a->both.ptr == b->both.ptr &&
	       a->both.offset == b->both.offset;
}

void get_futex_key_refs(union futex_key *key)
{
	if (!key->both.ptr)
		return;
	switch (key->both.offset & (FUT_OFF_INODE | FUT_OFF_MMSHARED)) {
	case FUT_OFF_INODE:
		ihold(key->shared.inode);
		break;
	case FUT_OFF_MMSHARED:
		key->private_.mm->mm_count.inc();
		break;
	default:
		/* Private keys hold nothing, but the barrier that orders the
		 * waiter count against the word is still needed. */
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		break;
	}
}

void drop_futex_key_refs(union futex_key *key)
{
	if (!key->both.ptr) {
		WARN_ON_ONCE(1);
		return;
	}
	switch (key->both.offset & (FUT_OFF_INODE | FUT_OFF_MMSHARED)) {
	case FUT_OFF_INODE:
		iput(key->shared.inode);
		break;
	case FUT_OFF_MMSHARED:
		mmdrop(key->private_.mm);
		break;
	}
}

/* Makes the word's page present and writable: 0 or the fault's error. */
int fault_in_user_writeable(u32 __user *uaddr)
{
	struct mm_struct *mm = current->mm;
	int ret;

	down_read(&mm->mmap_sem);
	ret = fixup_user_fault(current, mm, (unsigned long)uaddr, FF_WRITE, nullptr);
	up_read(&mm->mmap_sem);
	return ret < 0 ? ret : 0;
}

int cmpxchg_futex_value_locked(u32 *curval, u32 __user *uaddr, u32 uval, u32 newval)
{
	int ret;

	pagefault_disable();
	ret = futex_atomic_cmpxchg_inatomic(curval, uaddr, uval, newval);
	pagefault_enable();
	return ret;
}

int get_futex_value_locked(u32 *dest, u32 __user *from)
{
	int ret;

	pagefault_disable();
	ret = get_user(*dest, from);
	pagefault_enable();
	return ret ? -EFAULT : 0;
}

/* ------------------------------------------------------------ PI state */

int refill_pi_state_cache(void)
{
	struct futex_pi_state *pi_state;

	if (likely(current->pi_state_cache))
		return 0;
	pi_state = (struct futex_pi_state *)kzalloc(sizeof(*pi_state), GFP_KERNEL);
	if (!pi_state)
		return -ENOMEM;
	INIT_LIST_HEAD(&pi_state->list);
	pi_state->owner = nullptr;
	pi_state->refcount.set_relaxed(1);
	pi_state->key = FUTEX_KEY_INIT;
	current->pi_state_cache = pi_state;
	return 0;
}

struct futex_pi_state *alloc_pi_state(void)
{
	struct futex_pi_state *pi_state = current->pi_state_cache;

	WARN_ON(!pi_state);
	current->pi_state_cache = nullptr;
	return pi_state;
}

void get_pi_state(struct futex_pi_state *pi_state)
{
	WARN_ON_ONCE(pi_state->refcount.fetch_inc() == 0);
}

/* The last reference unlinks the state from its owner, releases the
 * mutex held on the owner's behalf and keeps the record as the caller's
 * spare if it has none. */
void put_pi_state(struct futex_pi_state *pi_state)
{
	if (!pi_state)
		return;
	if (pi_state->refcount.dec_return())
		return;

	if (pi_state->owner) {
		raw_spin_lock_irq(&pi_state->owner->pi_lock);
		list_del_init(&pi_state->list);
		raw_spin_unlock_irq(&pi_state->owner->pi_lock);
		rt_mutex_proxy_unlock(&pi_state->pi_mutex, pi_state->owner);
	}
	if (current->pi_state_cache) {
		kfree(pi_state);
	} else {
		pi_state->owner = nullptr;
		pi_state->refcount.set_relaxed(1);
		current->pi_state_cache = pi_state;
	}
}

struct futex_q *futex_top_waiter(struct futex_hash_bucket *hb, union futex_key *key)
{
	struct futex_q *this_;

	plist_for_each_entry(this_, &hb->chain, list) {
		if (match_futex(&this_->key, key))
			return this_;
	}
	return nullptr;
}

/* Joins the state of a PI futex that already has waiters, checking that
 * the word agrees with it. */
int attach_to_pi_state(u32 uval, struct futex_pi_state *pi_state, struct futex_pi_state **ps)
{
	int pid = (int)(uval & FUTEX_TID_MASK);

	/* Waiters of a plain futex. */
	if (unlikely(!pi_state))
		return -EINVAL;
	WARN_ON(!pi_state->refcount.read_relaxed());

	if (uval & FUTEX_OWNER_DIED) {
		if (!pi_state->owner) {
			/* The owner died and nobody has taken it since. */
			if (pid)
				return -EINVAL;
			goto out_state;
		}
		if (!pid)
			goto out_state;
	} else if (!pi_state->owner) {
		return -EINVAL;
	}
	if (pid != task_pid_vnr(pi_state->owner))
		return -EINVAL;
out_state:
	get_pi_state(pi_state);
	*ps = pi_state;
	return 0;
}

/* First waiter of a PI futex: a state whose mutex is locked on behalf of
 * the task the word names. */
int attach_to_pi_owner(u32 uval, union futex_key *key, struct futex_pi_state **ps)
{
	int pid = (int)(uval & FUTEX_TID_MASK);
	struct futex_pi_state *pi_state;
	struct task_struct *p;

	if (!pid)
		return -ESRCH;
	rcu_read_lock();
	p = find_task_by_vpid(pid);
	if (p)
		get_task_struct(p);
	rcu_read_unlock();
	if (!p)
		return -ESRCH;
	if (unlikely(p->flags & PF_KTHREAD)) {
		put_task_struct(p);
		return -EPERM;
	}

	/* An exiting owner either has not reached exit_pi_state_list yet
	 * (we retry until it is past it) or is done with it. */
	raw_spin_lock_irq(&p->pi_lock);
	if (unlikely(p->flags & PF_EXITING)) {
		int ret = (p->flags & PF_EXITPIDONE) ? -ESRCH : -EAGAIN;

		raw_spin_unlock_irq(&p->pi_lock);
		put_task_struct(p);
		return ret;
	}
	pi_state = alloc_pi_state();
	rt_mutex_init_proxy_locked(&pi_state->pi_mutex, p);
	pi_state->key = *key;
	WARN_ON(!list_empty(&pi_state->list));
	list_add(&pi_state->list, &p->pi_state_list);
	pi_state->owner = p;
	raw_spin_unlock_irq(&p->pi_lock);
	put_task_struct(p);
	*ps = pi_state;
	return 0;
}

int lookup_pi_state(u32 uval, struct futex_hash_bucket *hb, union futex_key *key,
		    struct futex_pi_state **ps)
{
	struct futex_q *top_waiter = futex_top_waiter(hb, key);

	if (top_waiter)
		return attach_to_pi_state(uval, top_waiter->pi_state, ps);
	return attach_to_pi_owner(uval, key, ps);
}

int lock_pi_update_atomic(u32 __user *uaddr, u32 uval, u32 newval)
{
	u32 curval;

	if (unlikely(cmpxchg_futex_value_locked(&curval, uaddr, uval, newval)))
		return -EFAULT;
	return curval != uval ? -EAGAIN : 0;
}

/*
 * Under the bucket lock: takes the PI futex for task if it is free (1),
 * or attaches to its state after marking the word as having waiters (0).
 */
int futex_lock_pi_atomic(u32 __user *uaddr, struct futex_hash_bucket *hb, union futex_key *key,
			 struct futex_pi_state **ps, struct task_struct *task, int set_waiters)
{
	u32 uval, newval, vpid = (u32)task_pid_vnr(task);
	struct futex_q *top_waiter;
	int ret;

	if (get_futex_value_locked(&uval, uaddr))
		return -EFAULT;
	if ((uval & FUTEX_TID_MASK) == vpid)
		return -EDEADLK;

	top_waiter = futex_top_waiter(hb, key);
	if (top_waiter)
		return attach_to_pi_state(uval, top_waiter->pi_state, ps);

	if (!(uval & FUTEX_TID_MASK)) {
		newval = (uval & FUTEX_OWNER_DIED) | vpid;
		if (set_waiters)
			newval |= FUTEX_WAITERS;
		ret = lock_pi_update_atomic(uaddr, uval, newval);
		return ret < 0 ? ret : 1;
	}

	newval = uval | FUTEX_WAITERS;
	ret = lock_pi_update_atomic(uaddr, uval, newval);
	if (ret)
		return ret;
	return attach_to_pi_owner(uval, key, ps);
}

/* ---------------------------------------------------------- the queues */

void __unqueue_futex(struct futex_q *q)
{
	struct futex_hash_bucket *hb;

	if (WARN_ON_ONCE(!q->lock_ptr) || WARN_ON_ONCE(plist_node_empty(&q->list)))
		return;
	hb = container_of(q->lock_ptr, struct futex_hash_bucket, lock);
	plist_del(&q->list, &hb->chain);
	hb_waiters_dec(hb);
}

/* Takes the waiter off its chain and queues it for waking once the
 * bucket lock is gone; the cleared lock_ptr tells it it was woken. */
void mark_wake_futex(struct wake_q_head *wake_q, struct futex_q *q)
{
	struct task_struct *p = q->task;

	if (WARN(q->pi_state || q->rt_waiter, "refusing to wake PI futex\n"))
		return;
	wake_q_add(wake_q, p);
	__unqueue_futex(q);
	__atomic_store_n(&q->lock_ptr, (spinlock_t *)nullptr, __ATOMIC_RELEASE);
}

/* Returns the key's bucket locked: a lock chosen at run time and returned, which
 * the analysis cannot name; queue_unlock is its pair. */
struct futex_hash_bucket *queue_lock(struct futex_q *q)
	__no_thread_safety_analysis
{
	struct futex_hash_bucket *hb = hash_futex(&q->key);

	hb_waiters_inc(hb);
	q->lock_ptr = &hb->lock;
	spin_lock(&hb->lock);
	return hb;
}

/* Releases the bucket queue_lock returned. */
void queue_unlock(struct futex_hash_bucket *hb)
	__no_thread_safety_analysis
{
	spin_unlock(&hb->lock);
	hb_waiters_dec(hb);
}

void __queue_me(struct futex_q *q, struct futex_hash_bucket *hb)
{
	/* Real-time waiters first by priority, everyone else in arrival
	 * order. */
	int prio = min(current->normal_prio, MAX_RT_PRIO);

	plist_node_init(&q->list, prio);
	plist_add(&q->list, &hb->chain);
	q->task = current;
}

void queue_me(struct futex_q *q, struct futex_hash_bucket *hb)
	__releases(hb->lock)
{
	__queue_me(q, hb);
	spin_unlock(&hb->lock);
}

/* 1 when the waiter was still queued (not woken), 0 when someone woke
 * it; drops the key either way. */
int unqueue_me(struct futex_q *q)
{
	spinlock_t *lock_ptr;
	int ret = 0;

retry:
	lock_ptr = __atomic_load_n(&q->lock_ptr, __ATOMIC_ACQUIRE);
	if (lock_ptr) {
		spin_lock(lock_ptr);
		/* A requeue may have moved us to another bucket meanwhile. */
		if (unlikely(lock_ptr != q->lock_ptr)) {
			spin_unlock(lock_ptr);
			goto retry;
		}
		__unqueue_futex(q);
		BUG_ON(q->pi_state);
		spin_unlock(lock_ptr);
		ret = 1;
	}
	drop_futex_key_refs(&q->key);
	return ret;
}

/* Under the bucket lock, which it releases. */
void unqueue_me_pi(struct futex_q *q)
	__releases(q->lock_ptr)
{
	__unqueue_futex(q);
	BUG_ON(!q->pi_state);
	put_pi_state(q->pi_state);
	q->pi_state = nullptr;
	spin_unlock(q->lock_ptr);
}

/* Holds both afterwards (one lock when hb1 == hb2), taken in address order. */
void double_lock_hb(struct futex_hash_bucket *hb1, struct futex_hash_bucket *hb2)
	__acquires(hb1->lock) __acquires(hb2->lock) __no_thread_safety_analysis
{
	if (hb1 > hb2) {
		struct futex_hash_bucket *t = hb1;

		hb1 = hb2;
		hb2 = t;
	}
	spin_lock(&hb1->lock);
	if (hb1 != hb2)
		spin_lock(&hb2->lock);
}

/* One unlock when hb1 == hb2. */
void double_unlock_hb(struct futex_hash_bucket *hb1, struct futex_hash_bucket *hb2)
	__releases(hb1->lock) __releases(hb2->lock) __no_thread_safety_analysis
{
	spin_unlock(&hb1->lock);
	if (hb1 != hb2)
		spin_unlock(&hb2->lock);
}

void futex_init_timeout(struct hrtimer_sleeper *to, unsigned int flags, ktime_t abs_time,
			u64 slack)
{
	hrtimer_init(&to->timer, (flags & FLAGS_CLOCKRT) ? CLOCK_REALTIME : CLOCK_MONOTONIC,
		     HRTIMER_MODE_ABS);
	hrtimer_init_sleeper(to, current);
	hrtimer_set_expires_range_ns(&to->timer, abs_time, slack);
}

/* ------------------------------------------------------- wait and wake */

int futex_wake(u32 __user *uaddr, unsigned int flags, int nr_wake, u32 bitset)
{
	union futex_key key = FUTEX_KEY_INIT;
	struct futex_hash_bucket *hb;
	struct futex_q *this_, *next;
	WAKE_Q(wake_q);
	int ret;

	if (!bitset)
		return -EINVAL;
	ret = get_futex_key(uaddr, flags & FLAGS_SHARED, &key, VERIFY_READ);
	if (unlikely(ret != 0))
		return ret;

	hb = hash_futex(&key);
	if (!hb_waiters_pending(hb))
		goto out_put_key;

	spin_lock(&hb->lock);
	plist_for_each_entry_safe(this_, next, &hb->chain, list) {
		if (!match_futex(&this_->key, &key))
			continue;
		if (this_->pi_state || this_->rt_waiter) {
			ret = -EINVAL;
			break;
		}
		if (!(this_->bitset & bitset))
			continue;
		mark_wake_futex(&wake_q, this_);
		if (++ret >= nr_wake)
			break;
	}
	spin_unlock(&hb->lock);
	wake_up_q(&wake_q);
out_put_key:
	put_futex_key(&key);
	return ret;
}

/* The comparison's result (0 or 1) or an error; the word is changed
 * before an unknown comparison is found. */
int futex_atomic_op_inuser(u32 encoded_op, u32 __user *uaddr)
{
	struct futex_op_fields f = futex_op_decode(encoded_op);
	int oldval, ret;

	pagefault_disable();
	ret = arch_futex_atomic_op_inuser(f.op, f.oparg, &oldval, uaddr);
	pagefault_enable();
	if (ret)
		return ret;
	return futex_op_compare(f.cmp, oldval, f.cmparg);
}

int futex_wake_op(u32 __user *uaddr1, unsigned int flags, u32 __user *uaddr2, int nr_wake,
		  int nr_wake2, u32 op)
{
	union futex_key key1 = FUTEX_KEY_INIT, key2 = FUTEX_KEY_INIT;
	struct futex_hash_bucket *hb1, *hb2;
	struct futex_q *this_, *next;
	WAKE_Q(wake_q);
	int ret, op_ret;

retry:
	ret = get_futex_key(uaddr1, flags & FLAGS_SHARED, &key1, VERIFY_READ);
	if (unlikely(ret != 0))
		return ret;
	ret = get_futex_key(uaddr2, flags & FLAGS_SHARED, &key2, VERIFY_WRITE);
	if (unlikely(ret != 0))
		goto out_put_key1;

	hb1 = hash_futex(&key1);
	hb2 = hash_futex(&key2);
retry_private:
	double_lock_hb(hb1, hb2);
	op_ret = futex_atomic_op_inuser(op, uaddr2);
	if (unlikely(op_ret < 0)) {
		double_unlock_hb(hb1, hb2);
		if (op_ret != -EFAULT) {
			ret = op_ret;
			goto out_put_keys;
		}
		ret = fault_in_user_writeable(uaddr2);
		if (ret)
			goto out_put_keys;
		if (!(flags & FLAGS_SHARED))
			goto retry_private;
		put_futex_key(&key2);
		put_futex_key(&key1);
		goto retry;
	}

	plist_for_each_entry_safe(this_, next, &hb1->chain, list) {
		if (!match_futex(&this_->key, &key1))
			continue;
		if (this_->pi_state || this_->rt_waiter) {
			ret = -EINVAL;
			goto out_unlock;
		}
		mark_wake_futex(&wake_q, this_);
		if (++ret >= nr_wake)
			break;
	}
	if (op_ret > 0) {
		op_ret = 0;
		plist_for_each_entry_safe(this_, next, &hb2->chain, list) {
			if (!match_futex(&this_->key, &key2))
				continue;
			if (this_->pi_state || this_->rt_waiter) {
				ret = -EINVAL;
				goto out_unlock;
			}
			mark_wake_futex(&wake_q, this_);
			if (++op_ret >= nr_wake2)
				break;
		}
		ret += op_ret;
	}
out_unlock:
	double_unlock_hb(hb1, hb2);
	wake_up_q(&wake_q);
out_put_keys:
	put_futex_key(&key2);
out_put_key1:
	put_futex_key(&key1);
	return ret;
}

/* Moves a waiter to the second futex's bucket and key. */
void requeue_futex(struct futex_q *q, struct futex_hash_bucket *hb1,
		   struct futex_hash_bucket *hb2, union futex_key *key2)
{
	if (likely(&hb1->chain != &hb2->chain)) {
		plist_del(&q->list, &hb1->chain);
		hb_waiters_dec(hb1);
		hb_waiters_inc(hb2);
		plist_add(&q->list, &hb2->chain);
		q->lock_ptr = &hb2->lock;
	}
	get_futex_key_refs(key2);
	q->key = *key2;
}

/* A requeue-PI waiter that got the PI futex at once: it leaves the queue
 * as owner, its lock_ptr naming the bucket it now belongs to. */
void requeue_pi_wake_futex(struct futex_q *q, union futex_key *key, struct futex_hash_bucket *hb)
{
	get_futex_key_refs(key);
	q->key = *key;
	__unqueue_futex(q);
	WARN_ON(!q->rt_waiter);
	q->rt_waiter = nullptr;
	q->lock_ptr = &hb->lock;
	wake_up_state(q->task, TASK_NORMAL);
}

/* Tries to take the PI futex for the top waiter of the first futex: its
 * thread id when it got it, 0 when not, or an error. */
int futex_proxy_trylock_atomic(u32 __user *pifutex, struct futex_hash_bucket *hb1,
			       struct futex_hash_bucket *hb2, union futex_key *key1,
			       union futex_key *key2, struct futex_pi_state **ps, int set_waiters)
{
	struct futex_q *top_waiter;
	u32 curval;
	int ret, vpid;

	if (get_futex_value_locked(&curval, pifutex))
		return -EFAULT;
	top_waiter = futex_top_waiter(hb1, key1);
	if (!top_waiter)
		return 0;
	if (!match_futex(top_waiter->requeue_pi_key, key2))
		return -EINVAL;

	vpid = task_pid_vnr(top_waiter->task);
	ret = futex_lock_pi_atomic(pifutex, hb2, key2, ps, top_waiter->task, set_waiters);
	if (ret == 1) {
		requeue_pi_wake_futex(top_waiter, key2, hb2);
		return vpid;
	}
	return ret;
}

int futex_requeue(u32 __user *uaddr1, unsigned int flags, u32 __user *uaddr2, int nr_wake,
		  int nr_requeue, u32 *cmpval, int requeue_pi)
{
	union futex_key key1 = FUTEX_KEY_INIT, key2 = FUTEX_KEY_INIT;
	int drop_count = 0, task_count = 0, ret;
	struct futex_pi_state *pi_state = nullptr;
	struct futex_hash_bucket *hb1, *hb2;
	struct futex_q *this_, *next;
	WAKE_Q(wake_q);

	if (requeue_pi) {
		if (uaddr1 == uaddr2)
			return -EINVAL;
		if (refill_pi_state_cache())
			return -ENOMEM;
		/* Only one waiter can be given the PI futex. */
		if (nr_wake != 1)
			return -EINVAL;
	}

retry:
	ret = get_futex_key(uaddr1, flags & FLAGS_SHARED, &key1, VERIFY_READ);
	if (unlikely(ret != 0))
		return ret;
	ret = get_futex_key(uaddr2, flags & FLAGS_SHARED, &key2,
			    requeue_pi ? VERIFY_WRITE : VERIFY_READ);
	if (unlikely(ret != 0))
		goto out_put_key1;
	if (requeue_pi && match_futex(&key1, &key2)) {
		ret = -EINVAL;
		goto out_put_keys;
	}

	hb1 = hash_futex(&key1);
	hb2 = hash_futex(&key2);
retry_private:
	hb_waiters_inc(hb2);
	double_lock_hb(hb1, hb2);

	if (likely(cmpval)) {
		u32 curval;

		ret = get_futex_value_locked(&curval, uaddr1);
		if (unlikely(ret)) {
			double_unlock_hb(hb1, hb2);
			hb_waiters_dec(hb2);
			ret = get_user(curval, uaddr1) ? -EFAULT : 0;
			if (ret)
				goto out_put_keys;
			if (!(flags & FLAGS_SHARED))
				goto retry_private;
			put_futex_key(&key2);
			put_futex_key(&key1);
			goto retry;
		}
		if (curval != *cmpval) {
			ret = -EAGAIN;
			goto out_unlock;
		}
	}

	if (requeue_pi && (task_count - nr_wake < nr_requeue)) {
		ret = futex_proxy_trylock_atomic(uaddr2, hb1, hb2, &key1, &key2, &pi_state,
						 nr_requeue);
		if (ret > 0) {
			/* The top waiter owns it now; the others queue on
			 * the state of the new owner. */
			WARN_ON(pi_state);
			drop_count++;
			task_count++;
			ret = lookup_pi_state((u32)ret, hb2, &key2, &pi_state);
		}
		switch (ret) {
		case 0:
			break;
		case -EFAULT:
			double_unlock_hb(hb1, hb2);
			hb_waiters_dec(hb2);
			put_futex_key(&key2);
			put_futex_key(&key1);
			ret = fault_in_user_writeable(uaddr2);
			if (!ret)
				goto retry;
			return ret;
		case -EAGAIN:
			/* The owner is exiting or the word changed. */
			double_unlock_hb(hb1, hb2);
			hb_waiters_dec(hb2);
			put_futex_key(&key2);
			put_futex_key(&key1);
			yield();
			goto retry;
		default:
			goto out_unlock;
		}
	}

	plist_for_each_entry_safe(this_, next, &hb1->chain, list) {
		if (task_count - nr_wake >= nr_requeue)
			break;
		if (!match_futex(&this_->key, &key1))
			continue;
		if ((requeue_pi && !this_->rt_waiter) || (!requeue_pi && this_->rt_waiter) ||
		    this_->pi_state) {
			ret = -EINVAL;
			break;
		}
		if (++task_count <= nr_wake && !requeue_pi) {
			mark_wake_futex(&wake_q, this_);
			continue;
		}
		if (requeue_pi && !match_futex(this_->requeue_pi_key, &key2)) {
			ret = -EINVAL;
			break;
		}
		if (requeue_pi) {
			get_pi_state(pi_state);
			this_->pi_state = pi_state;
			ret = rt_mutex_start_proxy_lock(&pi_state->pi_mutex, this_->rt_waiter,
							this_->task);
			if (ret == 1) {
				requeue_pi_wake_futex(this_, &key2, hb2);
				drop_count++;
				continue;
			} else if (ret) {
				this_->pi_state = nullptr;
				put_pi_state(pi_state);
				break;
			}
		}
		requeue_futex(this_, hb1, hb2, &key2);
		drop_count++;
	}

out_unlock:
	double_unlock_hb(hb1, hb2);
	wake_up_q(&wake_q);
	put_pi_state(pi_state);
	hb_waiters_dec(hb2);
	/* The moved waiters hold references on the second key now. */
	while (--drop_count >= 0)
		drop_futex_key_refs(&key1);
out_put_keys:
	put_futex_key(&key2);
out_put_key1:
	put_futex_key(&key1);
	return ret ? ret : task_count;
}

/* Queues the waiter and sleeps until it is woken, the timer fires or a
 * signal comes. */
void futex_wait_queue_me(struct futex_hash_bucket *hb, struct futex_q *q,
			 struct hrtimer_sleeper *timeout)
	__releases(hb->lock)
{
	set_current_state(TASK_INTERRUPTIBLE);
	queue_me(q, hb);
	if (timeout) {
		struct hrtimer *t = &timeout->timer;
		ktime_t soft = hrtimer_get_softexpires(t);

		hrtimer_start_range_ns(t, soft, (u64)(hrtimer_get_expires(t) - soft),
				       HRTIMER_MODE_ABS);
	}
	/* Woken between queueing and here: do not sleep. */
	if (likely(!plist_node_empty(&q->list))) {
		if (!timeout || timeout->task)
			freezable_schedule();
	}
	__set_current_state(TASK_RUNNING);
}

/* Derives the key, locks the bucket and checks the word: 0 with the
 * bucket locked, or an error with everything released. */
int futex_wait_setup(u32 __user *uaddr, u32 val, unsigned int flags, struct futex_q *q,
		     struct futex_hash_bucket **hb)
{
	u32 uval;
	int ret;

retry:
	ret = get_futex_key(uaddr, flags & FLAGS_SHARED, &q->key, VERIFY_READ);
	if (unlikely(ret != 0))
		return ret;
retry_private:
	*hb = queue_lock(q);
	ret = get_futex_value_locked(&uval, uaddr);
	if (ret) {
		queue_unlock(*hb);
		ret = get_user(uval, uaddr) ? -EFAULT : 0;
		if (ret)
			goto out;
		if (!(flags & FLAGS_SHARED))
			goto retry_private;
		put_futex_key(&q->key);
		goto retry;
	}
	if (uval != val) {
		queue_unlock(*hb);
		ret = -EAGAIN;
	}
out:
	if (ret)
		put_futex_key(&q->key);
	return ret;
}

/* Waits until woken, timed out or interrupted: -ERESTARTSYS when a signal
 * ended the wait, for the caller to decide how the call restarts. */
/* The bucket comes locked from futex_wait_setup: a lock returned, which the
 * analysis cannot name. */
int __futex_wait(u32 __user *uaddr, unsigned int flags, u32 val, ktime_t *abs_time, u32 bitset)
	__no_thread_safety_analysis
{
	struct hrtimer_sleeper timeout, *to = nullptr;
	struct futex_hash_bucket *hb;
	struct futex_q q;
	int ret;

	if (!bitset)
		return -EINVAL;
	futex_q_init(&q);
	q.bitset = bitset;
	if (abs_time) {
		to = &timeout;
		futex_init_timeout(to, flags, *abs_time, current->timer_slack_ns);
	}

retry:
	ret = futex_wait_setup(uaddr, val, flags, &q, &hb);
	if (ret)
		goto out;
	futex_wait_queue_me(hb, &q, to);

	ret = 0;
	if (!unqueue_me(&q))
		goto out;
	ret = -ETIMEDOUT;
	if (to && !to->task)
		goto out;
	/* A wake-up that was neither ours, the timer's nor a signal's. */
	if (!signal_pending(current))
		goto retry;

	ret = -ERESTARTSYS;
out:
	if (to)
		hrtimer_cancel(&to->timer);
	return ret;
}

/* A restarted timed wait keeps the first deadline, and restarts the same
 * way again when interrupted again. */
long futex_wait_restart(struct restart_block *restart)
{
	u32 __user *uaddr = restart->futex.uaddr;
	ktime_t t, *tp = nullptr;
	int ret;

	if (restart->futex.flags & FLAGS_HAS_TIMEOUT) {
		t = (ktime_t)restart->futex.time;
		tp = &t;
	}
	restart->fn = do_no_restart_syscall;
	ret = __futex_wait(uaddr, restart->futex.flags, restart->futex.val, tp,
			   restart->futex.bitset);
	if (ret == -ERESTARTSYS && tp) {
		restart->fn = futex_wait_restart;
		ret = -ERESTART_RESTARTBLOCK;
	}
	return ret;
}

int futex_wait(u32 __user *uaddr, unsigned int flags, u32 val, ktime_t *abs_time, u32 bitset)
{
	struct restart_block *restart;
	int ret = __futex_wait(uaddr, flags, val, abs_time, bitset);

	if (ret != -ERESTARTSYS || !abs_time)
		return ret;
	restart = &current->restart_block;
	restart->fn = futex_wait_restart;
	restart->futex.uaddr = uaddr;
	restart->futex.val = val;
	restart->futex.time = (u64)*abs_time;
	restart->futex.bitset = bitset;
	restart->futex.flags = flags | FLAGS_HAS_TIMEOUT;
	return -ERESTART_RESTARTBLOCK;
}

/* -------------------------------------------------------- PI futexes */

/* Rewrites the word and the state for a new owner, under the bucket
 * lock (dropped and retaken to resolve a fault); not checked. */
int fixup_pi_state_owner(u32 __user *uaddr, struct futex_q *q, struct task_struct *newowner)
	__no_thread_safety_analysis
{
	u32 newtid = (u32)task_pid_vnr(newowner) | FUTEX_WAITERS;
	struct futex_pi_state *pi_state = q->pi_state;
	struct task_struct *oldowner = pi_state->owner;
	u32 uval, curval, newval;
	int ret;

	if (!pi_state->owner)
		newtid |= FUTEX_OWNER_DIED;
retry:
	if (get_futex_value_locked(&uval, uaddr))
		goto handle_fault;
	for (;;) {
		newval = (uval & FUTEX_OWNER_DIED) | newtid;
		if (cmpxchg_futex_value_locked(&curval, uaddr, uval, newval))
			goto handle_fault;
		if (curval == uval)
			break;
		uval = curval;
	}

	if (pi_state->owner) {
		raw_spin_lock_irq(&pi_state->owner->pi_lock);
		WARN_ON(list_empty(&pi_state->list));
		list_del_init(&pi_state->list);
		raw_spin_unlock_irq(&pi_state->owner->pi_lock);
	}
	pi_state->owner = newowner;
	raw_spin_lock_irq(&newowner->pi_lock);
	WARN_ON(!list_empty(&pi_state->list));
	list_add(&pi_state->list, &newowner->pi_state_list);
	raw_spin_unlock_irq(&newowner->pi_lock);
	return 0;

handle_fault:
	spin_unlock(q->lock_ptr);
	ret = fault_in_user_writeable(uaddr);
	spin_lock(q->lock_ptr);
	/* Someone else fixed the owner while the lock was dropped. */
	if (pi_state->owner != oldowner)
		return 0;
	if (ret)
		return ret;
	goto retry;
}

/* After blocking on the PI mutex: makes the state agree with who really
 * holds it.  An error, 1 when the caller holds the lock, else 0. */
int fixup_owner(u32 __user *uaddr, struct futex_q *q, int locked)
{
	struct task_struct *owner;
	int ret = 0;

	if (locked) {
		/* Got it, but the state names another task: a steal. */
		if (q->pi_state->owner != current)
			ret = fixup_pi_state_owner(uaddr, q, current);
		goto out;
	}

	if (q->pi_state->owner == current) {
		/* Released to us on the way back: try once more. */
		if (rt_mutex_trylock(&q->pi_state->pi_mutex)) {
			locked = 1;
			goto out;
		}
		raw_spin_lock_irq(&q->pi_state->pi_mutex.wait_lock);
		owner = rt_mutex_owner(&q->pi_state->pi_mutex);
		if (!owner)
			owner = rt_mutex_next_owner(&q->pi_state->pi_mutex);
		raw_spin_unlock_irq(&q->pi_state->pi_mutex.wait_lock);
		ret = fixup_pi_state_owner(uaddr, q, owner);
		goto out;
	}

	if (rt_mutex_owner(&q->pi_state->pi_mutex) == current)
		printk(KERN_ERR "fixup_owner: ret = %d pi-mutex: %p pi-state %p\n", ret,
		       (void *)q->pi_state->pi_mutex.owner, (void *)q->pi_state->owner);
out:
	return ret ? ret : locked;
}

/* Takes or releases q.lock_ptr on some paths only: not checked. */
int futex_lock_pi(u32 __user *uaddr, unsigned int flags, ktime_t *time, int trylock)
	__no_thread_safety_analysis
{
	struct hrtimer_sleeper timeout, *to = nullptr;
	struct futex_hash_bucket *hb;
	struct futex_q q;
	int res, ret;

	if (refill_pi_state_cache())
		return -ENOMEM;
	futex_q_init(&q);
	if (time) {
		to = &timeout;
		futex_init_timeout(to, FLAGS_CLOCKRT, *time, 0);
	}

retry:
	ret = get_futex_key(uaddr, flags & FLAGS_SHARED, &q.key, VERIFY_WRITE);
	if (unlikely(ret != 0))
		goto out;
retry_private:
	hb = queue_lock(&q);
	ret = futex_lock_pi_atomic(uaddr, hb, &q.key, &q.pi_state, current, 0);
	if (unlikely(ret)) {
		switch (ret) {
		case 1:
			ret = 0;
			goto out_unlock_put_key;
		case -EFAULT:
			goto uaddr_faulted;
		case -EAGAIN:
			/* The owner is exiting or the word changed. */
			queue_unlock(hb);
			put_futex_key(&q.key);
			yield();
			goto retry;
		default:
			goto out_unlock_put_key;
		}
	}

	queue_me(&q, hb);

	if (!trylock) {
		ret = rt_mutex_timed_futex_lock(&q.pi_state->pi_mutex, to);
	} else {
		ret = rt_mutex_trylock(&q.pi_state->pi_mutex);
		ret = ret ? 0 : -EAGAIN;
	}

	spin_lock(q.lock_ptr);
	res = fixup_owner(uaddr, &q, !ret);
	if (res)
		ret = (res < 0) ? res : 0;
	if (ret && rt_mutex_owner(&q.pi_state->pi_mutex) == current)
		rt_mutex_unlock(&q.pi_state->pi_mutex);
	unqueue_me_pi(&q);
	goto out_put_key;

out_unlock_put_key:
	queue_unlock(hb);
out_put_key:
	put_futex_key(&q.key);
out:
	if (to)
		hrtimer_cancel(&to->timer);
	return ret != -EINTR ? ret : -ERESTARTNOINTR;

uaddr_faulted:
	queue_unlock(hb);
	ret = fault_in_user_writeable(uaddr);
	if (ret)
		goto out_put_key;
	if (!(flags & FLAGS_SHARED))
		goto retry_private;
	put_futex_key(&q.key);
	goto retry;
}

/* Hands the PI futex to the mutex's top waiter (or to this waiter if it
 * left the mutex meanwhile).  Releases the bucket lock on success. */
/* Takes or releases hb->lock on some paths only: not checked. */
int wake_futex_pi(u32 __user *uaddr, u32 uval, struct futex_q *this_,
		  struct futex_hash_bucket *hb)
	__releases(hb->lock)
	__no_thread_safety_analysis
{
	struct futex_pi_state *pi_state = this_->pi_state;
	struct task_struct *new_owner;
	u32 curval, newval;
	WAKE_Q(wake_q);
	bool deboost;
	int ret = 0;

	if (!pi_state)
		return -EINVAL;
	if (pi_state->owner != current)
		return -EINVAL;

	raw_spin_lock_irq(&pi_state->pi_mutex.wait_lock);
	new_owner = rt_mutex_next_owner(&pi_state->pi_mutex);
	if (!new_owner)
		new_owner = this_->task;

	newval = FUTEX_WAITERS | (u32)task_pid_vnr(new_owner);
	if (cmpxchg_futex_value_locked(&curval, uaddr, uval, newval)) {
		ret = -EFAULT;
	} else if (curval != uval) {
		/* Only the waiters bit added meanwhile: try again. */
		ret = (curval == (uval | FUTEX_WAITERS)) ? -EAGAIN : -EINVAL;
	}
	if (ret) {
		raw_spin_unlock_irq(&pi_state->pi_mutex.wait_lock);
		return ret;
	}

	raw_spin_lock(&pi_state->owner->pi_lock);
	WARN_ON(list_empty(&pi_state->list));
	list_del_init(&pi_state->list);
	raw_spin_unlock(&pi_state->owner->pi_lock);

	raw_spin_lock(&new_owner->pi_lock);
	WARN_ON(!list_empty(&pi_state->list));
	list_add(&pi_state->list, &new_owner->pi_state_list);
	pi_state->owner = new_owner;
	raw_spin_unlock(&new_owner->pi_lock);
	raw_spin_unlock_irq(&pi_state->pi_mutex.wait_lock);

	deboost = rt_mutex_futex_unlock(&pi_state->pi_mutex, &wake_q);
	spin_unlock(&hb->lock);
	wake_up_q(&wake_q);
	if (deboost)
		rt_mutex_adjust_prio(current);
	return 0;
}

/* Takes or releases hb->lock on some paths only: not checked. */
int futex_unlock_pi(u32 __user *uaddr, unsigned int flags)
	__no_thread_safety_analysis
{
	u32 curval, uval, vpid = (u32)task_pid_vnr(current);
	union futex_key key = FUTEX_KEY_INIT;
	struct futex_hash_bucket *hb;
	struct futex_q *top_waiter;
	int ret;

retry:
	if (get_user(uval, uaddr))
		return -EFAULT;
	if ((uval & FUTEX_TID_MASK) != vpid)
		return -EPERM;

	ret = get_futex_key(uaddr, flags & FLAGS_SHARED, &key, VERIFY_WRITE);
	if (ret)
		return ret;
	hb = hash_futex(&key);
	spin_lock(&hb->lock);

	top_waiter = futex_top_waiter(hb, &key);
	if (top_waiter) {
		ret = wake_futex_pi(uaddr, uval, top_waiter, hb);
		if (!ret)
			goto out_putkey;
		if (ret == -EFAULT)
			goto pi_faulted;
		if (ret == -EAGAIN) {
			spin_unlock(&hb->lock);
			put_futex_key(&key);
			goto retry;
		}
		goto out_unlock;
	}

	if (cmpxchg_futex_value_locked(&curval, uaddr, uval, 0))
		goto pi_faulted;
	ret = (curval == uval) ? 0 : -EAGAIN;

out_unlock:
	spin_unlock(&hb->lock);
out_putkey:
	put_futex_key(&key);
	return ret;

pi_faulted:
	spin_unlock(&hb->lock);
	put_futex_key(&key);
	ret = fault_in_user_writeable(uaddr);
	if (!ret)
		goto retry;
	return ret;
}

/* Under the bucket lock: a requeue-PI waiter still on its first futex
 * was woken by the timer, a signal or nothing at all. */
int handle_early_requeue_pi_wakeup(struct futex_hash_bucket *hb, struct futex_q *q,
				   union futex_key *key2, struct hrtimer_sleeper *timeout)
{
	int ret = 0;

	if (!match_futex(&q->key, key2)) {
		WARN_ON(q->lock_ptr && (&hb->lock != q->lock_ptr));
		plist_del(&q->list, &hb->chain);
		hb_waiters_dec(hb);
		ret = -EAGAIN;
		if (timeout && !timeout->task)
			ret = -ETIMEDOUT;
		else if (signal_pending(current))
			ret = -ERESTARTNOINTR;
	}
	return ret;
}

/* Takes or releases q.lock_ptr on some paths only: not checked. */
int futex_wait_requeue_pi(u32 __user *uaddr, unsigned int flags, u32 val, ktime_t *abs_time,
			  u32 bitset, u32 __user *uaddr2)
	__no_thread_safety_analysis
{
	struct hrtimer_sleeper timeout, *to = nullptr;
	union futex_key key2 = FUTEX_KEY_INIT;
	struct rt_mutex_waiter rt_waiter;
	struct futex_hash_bucket *hb;
	struct futex_q q;
	int res, ret;

	if (uaddr == uaddr2)
		return -EINVAL;
	if (!bitset)
		return -EINVAL;
	if (abs_time) {
		to = &timeout;
		futex_init_timeout(to, flags, *abs_time, current->timer_slack_ns);
	}

	rt_mutex_init_waiter(&rt_waiter);
	ret = get_futex_key(uaddr2, flags & FLAGS_SHARED, &key2, VERIFY_WRITE);
	if (unlikely(ret != 0))
		goto out;

	futex_q_init(&q);
	q.bitset = bitset;
	q.rt_waiter = &rt_waiter;
	q.requeue_pi_key = &key2;

	ret = futex_wait_setup(uaddr, val, flags, &q, &hb);
	if (ret)
		goto out_key2;
	if (match_futex(&q.key, &key2)) {
		queue_unlock(hb);
		ret = -EINVAL;
		goto out_put_keys;
	}

	futex_wait_queue_me(hb, &q, to);

	spin_lock(&hb->lock);
	ret = handle_early_requeue_pi_wakeup(hb, &q, &key2, to);
	spin_unlock(&hb->lock);
	if (ret)
		goto out_put_keys;

	if (!q.rt_waiter) {
		/* The requeue made us the owner already. */
		if (q.pi_state) {
			spin_lock(q.lock_ptr);
			if (q.pi_state->owner != current) {
				ret = fixup_pi_state_owner(uaddr2, &q, current);
				if (ret == -EFAULT &&
				    rt_mutex_owner(&q.pi_state->pi_mutex) == current)
					rt_mutex_unlock(&q.pi_state->pi_mutex);
			}
			put_pi_state(q.pi_state);
			q.pi_state = nullptr;
			spin_unlock(q.lock_ptr);
		}
	} else {
		struct rt_mutex *pi_mutex = &q.pi_state->pi_mutex;

		ret = rt_mutex_finish_proxy_lock(pi_mutex, to, &rt_waiter);
		spin_lock(q.lock_ptr);
		res = fixup_owner(uaddr2, &q, !ret);
		if (res)
			ret = (res < 0) ? res : 0;
		if (ret == -EFAULT && rt_mutex_owner(pi_mutex) == current)
			rt_mutex_unlock(pi_mutex);
		unqueue_me_pi(&q);
	}
	/* Already requeued: the wait cannot simply be restarted. */
	if (ret == -EINTR)
		ret = -EAGAIN;

out_put_keys:
	put_futex_key(&q.key);
out_key2:
	put_futex_key(&key2);
out:
	if (to)
		hrtimer_cancel(&to->timer);
	return ret;
}

/* ------------------------------------------------------- robust lists */

/* One entry pointer with its PI bit.  The list's words are user addresses,
 * though the layout shared with user space spells them as plain pointers. */
int fetch_robust_entry(struct robust_list __user **entry, struct robust_list *const __user *head,
		       unsigned int *pi)
{
	u64 uentry;

	if (get_user(uentry, head))
		return -EFAULT;
	*entry = (struct robust_list __user *)(uentry & ~1UL);
	*pi = uentry & 1;
	return 0;
}

int compat_fetch_robust_entry(u32 *uentry, u32 __user *entry, const u32 __user *head,
			      unsigned int *pi)
{
	(void)entry;
	if (get_user(*uentry, head))
		return -EFAULT;
	*pi = *uentry & 1;
	*uentry &= ~1u;
	return 0;
}

} // namespace

unsigned long futex_hash_index(const union futex_key *key, unsigned long hashsize)
{
	u32 words[(sizeof(key->both.word) + sizeof(key->both.ptr)) / 4];

	memcpy(&words[0], &key->both.word, sizeof(key->both.word));
	memcpy(&words[sizeof(key->both.word) / 4], &key->both.ptr, sizeof(key->both.ptr));
	return jhash2(words, (u32)ARRAY_SIZE(words), (u32)key->both.offset) & (hashsize - 1);
}

int get_futex_key(u32 __user *uaddr, int fshared, union futex_key *key, int rw)
{
	unsigned long address = (unsigned long)uaddr;
	struct mm_struct *mm = current->mm;
	struct page *page, *page_head;
	struct address_space *mapping;
	struct inode *inode;
	int err, ro = 0;

	key->both.offset = (int)(address % PAGE_SIZE);
	if (unlikely((address % sizeof(u32)) != 0))
		return -EINVAL;
	address -= (unsigned long)key->both.offset;
	if (unlikely(!access_ok(uaddr, sizeof(u32))))
		return -EFAULT;

	/* Private: the address space and the address say it all. */
	if (!fshared) {
		key->private_.mm = mm;
		key->private_.address = address;
		get_futex_key_refs(key);
		return 0;
	}

again:
	err = get_user_pages_fast(address, 1, 1, &page);
	/* A read-only mapping will do for a word that is only read. */
	if (err == -EFAULT && rw == VERIFY_READ) {
		err = get_user_pages_fast(address, 1, 0, &page);
		ro = 1;
	}
	if (err < 0)
		return err;
	if (err == 0)
		return -EFAULT;
	err = 0;

	page_head = compound_head(page);
	mapping = READ_ONCE(page_head->mapping);
	if (unlikely(!mapping)) {
		/* A page on its way into or out of the swap cache, or one
		 * that has no identity (the zero page, special mappings). */
		bool swizzled;

		lock_page(page_head);
		swizzled = PageSwapCache(page_head) || page_head->mapping;
		unlock_page(page_head);
		put_page(page);
		if (swizzled)
			goto again;
		return -EFAULT;
	}

	if (PageAnon(page_head)) {
		if (ro) {
			err = -EFAULT;
			goto out;
		}
		key->both.offset |= FUT_OFF_MMSHARED;
		key->private_.mm = mm;
		key->private_.address = address;
		get_futex_key_refs(key);
	} else {
		rcu_read_lock();
		if (READ_ONCE(page_head->mapping) != mapping) {
			rcu_read_unlock();
			put_page(page);
			goto again;
		}
		inode = READ_ONCE(mapping->host);
		if (!inode) {
			rcu_read_unlock();
			put_page(page);
			goto again;
		}
		if (WARN_ON_ONCE(!inode->i_count.inc_not_zero())) {
			rcu_read_unlock();
			put_page(page);
			goto again;
		}
		if (WARN_ON_ONCE(inode->i_mapping != mapping)) {
			err = -EFAULT;
			rcu_read_unlock();
			iput(inode);
			goto out;
		}
		key->both.offset |= FUT_OFF_INODE;
		key->shared.inode = inode;
		key->shared.pgoff = __basepage_index(page);
		rcu_read_unlock();
	}
out:
	put_page(page);
	return err;
}

void put_futex_key(union futex_key *key)
{
	drop_futex_key_refs(key);
}

long do_futex(u32 __user *uaddr, int op, u32 val, ktime_t *timeout, u32 __user *uaddr2, u32 val2,
	      u32 val3)
{
	int cmd = op & FUTEX_CMD_MASK;
	unsigned int flags = 0;

	if (!(op & FUTEX_PRIVATE_FLAG))
		flags |= FLAGS_SHARED;
	if (op & FUTEX_CLOCK_REALTIME) {
		flags |= FLAGS_CLOCKRT;
		if (cmd != FUTEX_WAIT && cmd != FUTEX_WAIT_BITSET && cmd != FUTEX_WAIT_REQUEUE_PI)
			return -ENOSYS;
	}

	switch (cmd) {
	case FUTEX_LOCK_PI:
	case FUTEX_UNLOCK_PI:
	case FUTEX_TRYLOCK_PI:
	case FUTEX_WAIT_REQUEUE_PI:
	case FUTEX_CMP_REQUEUE_PI:
		if (!futex_cmpxchg_enabled)
			return -ENOSYS;
	}

	switch (cmd) {
	case FUTEX_WAIT:
		return futex_wait(uaddr, flags, val, timeout, FUTEX_BITSET_MATCH_ANY);
	case FUTEX_WAIT_BITSET:
		return futex_wait(uaddr, flags, val, timeout, val3);
	case FUTEX_WAKE:
		return futex_wake(uaddr, flags, (int)val, FUTEX_BITSET_MATCH_ANY);
	case FUTEX_WAKE_BITSET:
		return futex_wake(uaddr, flags, (int)val, val3);
	case FUTEX_REQUEUE:
		return futex_requeue(uaddr, flags, uaddr2, (int)val, (int)val2, nullptr, 0);
	case FUTEX_CMP_REQUEUE:
		return futex_requeue(uaddr, flags, uaddr2, (int)val, (int)val2, &val3, 0);
	case FUTEX_WAKE_OP:
		return futex_wake_op(uaddr, flags, uaddr2, (int)val, (int)val2, val3);
	case FUTEX_LOCK_PI:
		return futex_lock_pi(uaddr, flags, timeout, 0);
	case FUTEX_UNLOCK_PI:
		return futex_unlock_pi(uaddr, flags);
	case FUTEX_TRYLOCK_PI:
		return futex_lock_pi(uaddr, flags, nullptr, 1);
	case FUTEX_WAIT_REQUEUE_PI:
		return futex_wait_requeue_pi(uaddr, flags, val, timeout, FUTEX_BITSET_MATCH_ANY,
					     uaddr2);
	case FUTEX_CMP_REQUEUE_PI:
		return futex_requeue(uaddr, flags, uaddr2, (int)val, (int)val2, &val3, 1);
	}
	return -ENOSYS;
}

namespace {

/* The commands whose fourth argument is a timeout. */
bool futex_cmd_has_timeout(int cmd)
{
	return cmd == FUTEX_WAIT || cmd == FUTEX_LOCK_PI || cmd == FUTEX_WAIT_BITSET ||
	       cmd == FUTEX_WAIT_REQUEUE_PI;
}

/* The commands whose fourth argument is a count (val2). */
bool futex_cmd_has_val2(int cmd)
{
	return cmd == FUTEX_REQUEUE || cmd == FUTEX_CMP_REQUEUE || cmd == FUTEX_CMP_REQUEUE_PI ||
	       cmd == FUTEX_WAKE_OP;
}

long futex_call(u32 __user *uaddr, int op, u32 val, const struct timespec *ts,
		unsigned long utime, u32 __user *uaddr2, u32 val3)
{
	int cmd = op & FUTEX_CMD_MASK;
	ktime_t t, *tp = nullptr;
	u32 val2 = 0;

	if (ts) {
		if (ts->tv_sec < 0 || ts->tv_nsec < 0 || ts->tv_nsec >= (long)NSEC_PER_SEC)
			return -EINVAL;
		t = ktime_set(ts->tv_sec, (unsigned long)ts->tv_nsec);
		/* FUTEX_WAIT's timeout is relative; the others' absolute. */
		if (cmd == FUTEX_WAIT)
			t = ktime_add_safe(ktime_get(), t);
		tp = &t;
	}
	if (futex_cmd_has_val2(cmd))
		val2 = (u32)utime;
	return do_futex(uaddr, op, val, tp, uaddr2, val2, val3);
}

} // namespace

long sys_futex(u32 __user *uaddr, int op, u32 val, struct timespec __user *utime,
	       u32 __user *uaddr2, u32 val3)
{
	int cmd = op & FUTEX_CMD_MASK;
	struct timespec ts;

	if (utime && futex_cmd_has_timeout(cmd)) {
		if (copy_from_user(&ts, utime, sizeof(ts)))
			return -EFAULT;
		return futex_call(uaddr, op, val, &ts, 0, uaddr2, val3);
	}
	return futex_call(uaddr, op, val, nullptr, (unsigned long)utime, uaddr2, val3);
}

long compat_sys_futex(u32 __user *uaddr, int op, u32 val, struct compat_timespec __user *utime,
		      u32 __user *uaddr2, u32 val3)
{
	int cmd = op & FUTEX_CMD_MASK;
	struct timespec ts;

	if (utime && futex_cmd_has_timeout(cmd)) {
		if (__compat_get_timespec(&ts, utime))
			return -EFAULT;
		return futex_call(uaddr, op, val, &ts, 0, uaddr2, val3);
	}
	return futex_call(uaddr, op, val, nullptr, (unsigned long)utime, uaddr2, val3);
}

long sys_set_robust_list(struct robust_list_head __user *head, size_t len)
{
	if (!futex_cmpxchg_enabled)
		return -ENOSYS;
	if (unlikely(len != sizeof(*head)))
		return -EINVAL;
	current->robust_list = head;
	return 0;
}

long compat_sys_set_robust_list(struct compat_robust_list_head __user *head, u32 len)
{
	if (!futex_cmpxchg_enabled)
		return -ENOSYS;
	if (unlikely(len != sizeof(*head)))
		return -EINVAL;
	current->compat_robust_list = head;
	return 0;
}

namespace {

/* The head of the list a task registered (compat: its 32-bit list), for
 * a caller that may inspect the task with its real ids: 0 or an error. */
long robust_list_of(int pid, bool compat, unsigned long *head)
{
	struct task_struct *p;

	if (!futex_cmpxchg_enabled)
		return -ENOSYS;
	rcu_read_lock();
	p = pid ? find_task_by_vpid(pid) : current;
	if (p)
		get_task_struct(p);
	rcu_read_unlock();
	if (!p)
		return -ESRCH;
	if (!ptrace_may_access(p, PTRACE_MODE_READ_REALCREDS)) {
		put_task_struct(p);
		return -EPERM;
	}
	*head = compat ? (unsigned long)p->compat_robust_list : (unsigned long)p->robust_list;
	put_task_struct(p);
	return 0;
}

} // namespace

long sys_get_robust_list(int pid, struct robust_list_head __user *__user *head_ptr,
			 size_t __user *len_ptr)
{
	unsigned long head;
	long ret = robust_list_of(pid, false, &head);

	if (ret)
		return ret;
	if (put_user(sizeof(struct robust_list_head), len_ptr))
		return -EFAULT;
	return put_user(head, head_ptr) ? -EFAULT : 0;
}

long compat_sys_get_robust_list(int pid, u32 __user *head_ptr, u32 __user *len_ptr)
{
	unsigned long head;
	long ret = robust_list_of(pid, true, &head);

	if (ret)
		return ret;
	if (put_user((u32)sizeof(struct compat_robust_list_head), len_ptr))
		return -EFAULT;
	return put_user((u32)head, head_ptr) ? -EFAULT : 0;
}

int handle_futex_death(u32 __user *uaddr, struct task_struct *curr, int pi)
{
	u32 uval, nval, mval;

retry:
	if (get_user(uval, uaddr))
		return -1;
	if ((uval & FUTEX_TID_MASK) == (u32)task_pid_vnr(curr)) {
		/* Keep the waiters bit, so that the next owner goes through
		 * the kernel when it unlocks. */
		mval = (uval & FUTEX_WAITERS) | FUTEX_OWNER_DIED;
		if (cmpxchg_futex_value_locked(&nval, uaddr, uval, mval)) {
			if (fault_in_user_writeable(uaddr))
				return -1;
			goto retry;
		}
		if (nval != uval)
			goto retry;
		/* PI waiters are handed the lock by exit_pi_state_list. */
		if (!pi && (uval & FUTEX_WAITERS))
			futex_wake(uaddr, FLAGS_SHARED, 1, FUTEX_BITSET_MATCH_ANY);
	}
	return 0;
}

void exit_robust_list(struct task_struct *curr)
{
	struct robust_list_head __user *head = curr->robust_list;
	struct robust_list __user *entry, *next_entry, *pending;
	unsigned int limit = ROBUST_LIST_LIMIT, pi, pip, next_pi = 0;
	u64 futex_offset;
	int rc;

	if (!futex_cmpxchg_enabled)
		return;
	if (fetch_robust_entry(&entry, &head->list.next, &pi))
		return;
	if (get_user(futex_offset, &head->futex_offset))
		return;
	if (fetch_robust_entry(&pending, &head->list_op_pending, &pip))
		return;

	next_entry = nullptr;
	while (entry != &head->list) {
		/* The next entry first: the word may be unlinked and reused
		 * once it is marked. */
		rc = fetch_robust_entry(&next_entry, &entry->next, &next_pi);
		if (entry != pending) {
			u32 __user *uaddr = (u32 __user *)((unsigned long)entry + futex_offset);

			if (handle_futex_death(uaddr, curr, (int)pi))
				return;
		}
		if (rc)
			return;
		entry = next_entry;
		pi = next_pi;
		/* Long or circular lists end here. */
		if (!--limit)
			break;
		_cond_resched();
	}
	if (pending)
		handle_futex_death((u32 __user *)((unsigned long)pending + futex_offset), curr,
				   (int)pip);
}

void compat_exit_robust_list(struct task_struct *curr)
{
	struct compat_robust_list_head __user *head = curr->compat_robust_list;
	unsigned int limit = ROBUST_LIST_LIMIT, pi, pip, next_pi = 0;
	u32 entry, next_entry, pending;
	u32 head_addr = (u32)(unsigned long)head;
	s32 futex_offset;
	int rc;

	if (!futex_cmpxchg_enabled)
		return;
	if (compat_fetch_robust_entry(&entry, nullptr, &head->next, &pi))
		return;
	if (get_user(*((u32 *)&futex_offset), &head->futex_offset))
		return;
	if (compat_fetch_robust_entry(&pending, nullptr, &head->list_op_pending, &pip))
		return;

	next_entry = 0;
	while (entry != head_addr) {
		rc = compat_fetch_robust_entry(&next_entry, nullptr,
					       (const u32 __user *)(unsigned long)entry, &next_pi);
		if (entry != pending) {
			/* A 32-bit program's address wraps at 4 GiB. */
			u32 uaddr = entry + (u32)futex_offset;

			if (handle_futex_death((u32 __user *)(unsigned long)uaddr, curr, (int)pi))
				return;
		}
		if (rc)
			return;
		entry = next_entry;
		pi = next_pi;
		if (!--limit)
			break;
		_cond_resched();
	}
	if (pending) {
		u32 uaddr = pending + (u32)futex_offset;

		handle_futex_death((u32 __user *)(unsigned long)uaddr, curr, (int)pip);
	}
}

void exit_pi_state_list(struct task_struct *curr)
{
	struct list_head *next, *head = &curr->pi_state_list;
	struct futex_pi_state *pi_state;
	struct futex_hash_bucket *hb;
	union futex_key key = FUTEX_KEY_INIT;

	if (!futex_cmpxchg_enabled)
		return;
	/* The bucket lock comes before pi_lock, so each state is taken by
	 * dropping pi_lock and checking the list again afterwards. */
	raw_spin_lock_irq(&curr->pi_lock);
	while (!list_empty(head)) {
		next = head->next;
		pi_state = list_entry(next, struct futex_pi_state, list);
		key = pi_state->key;
		hb = hash_futex(&key);
		raw_spin_unlock_irq(&curr->pi_lock);

		spin_lock(&hb->lock);
		raw_spin_lock_irq(&curr->pi_lock);
		if (head->next != next) {
			spin_unlock(&hb->lock);
			continue;
		}
		WARN_ON(pi_state->owner != curr);
		WARN_ON(list_empty(&pi_state->list));
		list_del_init(&pi_state->list);
		pi_state->owner = nullptr;
		raw_spin_unlock_irq(&curr->pi_lock);

		/* The top waiter takes the mutex and fixes the word. */
		rt_mutex_unlock(&pi_state->pi_mutex);
		spin_unlock(&hb->lock);
		raw_spin_lock_irq(&curr->pi_lock);
	}
	raw_spin_unlock_irq(&curr->pi_lock);
}

namespace {

int futex_init(void)
{
	unsigned long hashsize = 256UL * num_possible_cpus();
	unsigned int futex_shift;
	u32 curval;

	hashsize = 1UL << fls_long(hashsize - 1);
	__futex_data.queues = (struct futex_hash_bucket *)alloc_large_system_hash(
		"futex", sizeof(struct futex_hash_bucket), hashsize, 0,
		hashsize < 256 ? HASH_SMALL : 0, &futex_shift, nullptr, hashsize, hashsize);
	__futex_data.hashsize = 1UL << futex_shift;

	/* Address 0 is never mapped: a working compare-and-exchange faults
	 * there, one that is not implemented reports something else. */
	pagefault_disable();
	if (futex_atomic_cmpxchg_inatomic(&curval, nullptr, 0, 0) == -EFAULT)
		futex_cmpxchg_enabled = 1;
	pagefault_enable();

	for (unsigned long i = 0; i < __futex_data.hashsize; i++) {
		struct futex_hash_bucket *hb = &__futex_data.queues[i];

		hb->waiters.set_relaxed(0);
		plist_head_init(&hb->chain);
		spin_lock_init(&hb->lock);
	}
	return 0;
}

} // namespace

core_initcall(futex_init);

KOVRA_END_DECLS
