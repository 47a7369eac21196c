/* epoll: a set of watched (file, descriptor) items that registers a wake
 * function on each watched file's queues once, when the item is added.
 * Wake-ups move items to the ready list, and a wait hands the ready items
 * to user memory after polling each one again, so a wait costs what is
 * ready, not what is watched.
 *
 * Sets are pollable files themselves and may watch each other: the
 * nesting is bounded, loops are refused, and the number of wake-up paths
 * one file may feed through nested sets is limited by depth. */
#include <limits.h>
#include <kovra/eventpoll.h>
#include <kovra/poll.h>
#include <kovra/anon_inodes.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/dcache.h>
#include <kovra/rbtree.h>
#include <kovra/list.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/mutex.h>
#include <kovra/spinlock.h>
#include <kovra/wait.h>
#include <kovra/sched.h>
#include <kovra/sched_user.h>
#include <kovra/signal.h>
#include <kovra/cred.h>
#include <kovra/capability.h>
#include <kovra/pm_wakeup.h>
#include <kovra/hrtimer.h>
#include <kovra/ktime.h>
#include <kovra/time64.h>
#include <kovra/meminfo.h>
#include <kovra/seq_file.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>
#include <uapi/kovra/eventpoll.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/sysinfo.h>

static_assert(sizeof(struct epoll_event) == 12 && __builtin_offsetof(struct epoll_event, data) == 4);
static_assert(EPOLL_EXCLUSIVE == 0x10000000 && EPOLL_WAKEUP == 0x20000000 &&
	      EPOLL_ONESHOT == 0x40000000 && EPOLL_EDGE == 0x80000000 &&
	      EPOLL_CONTROL_BITS == 0xF0000000);
static_assert(EPOLL_OP_ADD == 1 && EPOLL_OP_DEL == 2 && EPOLL_OP_MOD == 3);
static_assert(O_CLOEXEC == 0x80000);

/* How deep sets may watch sets, and how deep wake-ups may nest. */
#define EP_MAX_NESTS	4
/* The most records whose bytes fit in a signed int. */
#define EP_MAX_EVENTS	(INT_MAX / sizeof(struct epoll_event))
static_assert(EP_MAX_EVENTS == 178956970);

/* ovflist and an item's next when no transfer is in progress. */
#define EP_UNACTIVE_PTR	((struct epitem *)-1L)

#define EPOLLINOUT_BITS	(POLLIN | POLLOUT)
#define EPOLLEXCLUSIVE_OK_BITS \
	(EPOLLINOUT_BITS | POLLERR | POLLHUP | EPOLL_WAKEUP | EPOLL_EDGE | EPOLL_EXCLUSIVE)
static_assert((~EPOLLEXCLUSIVE_OK_BITS & 0xffffffffu) == 0x4FFFFFE2);

struct epoll_filefd {
	struct file *file;
	int fd;
};

/* One active call of a guarded recursion. */
struct nested_call_node {
	struct list_head llink;
	void *cookie;
	void *ctx;
};

/* The calls in progress of one kind of recursion, over all tasks. */
struct nested_calls {
	struct list_head tasks_call_list __guarded_by(lock);
	/* Innermost: nothing is taken under it. */
	spinlock_t lock;
};

/* Serialises changes that can make loops or paths, and file release.
 * Taken before any set's mtx; guards the loop and path checks' state. */
static DEFINE_MUTEX(epmutex);

struct epitem;

struct eventpoll {
	/* Guards the ready list, the overflow list and the sleepers' queue;
	 * interrupts off, because wake functions take it from the watched
	 * queues' wake-ups.  Taken inside mtx, and inside a watched queue's
	 * own lock (ep_poll_callback runs under it). */
	spinlock_t lock __acquired_after(mtx);
	/* Guards the item tree and changes to the items.  Taken after
	 * epmutex; when sets nest, an outer set's before an inner set's. */
	struct mutex mtx;
	wait_queue_head_t wq __guarded_by(lock);	/* sleepers in epoll_wait */
	wait_queue_head_t poll_wait;	/* pollers of the set's own file */
	struct list_head rdllist __guarded_by(lock);
	struct rb_root rbr __guarded_by(mtx);
	/* Items that became ready while a transfer runs without the lock;
	 * EP_UNACTIVE_PTR when none runs. */
	struct epitem *ovflist __guarded_by(lock);
	struct wakeup_source *ws;
	struct user_struct *user;
	struct file *file;
	int visited __guarded_by(epmutex);
	struct list_head visited_list_link __guarded_by(epmutex);
};

/* One watched (file, descriptor) pair. */
struct epitem {
	union {
		struct rb_node rbn;	/* in the set's tree */
		struct rcu_head rcu;	/* the delayed free after removal */
	};
	/* On the set's ready list, under ep->lock (and moved aside, under
	 * ep->mtx, while a transfer runs). */
	struct list_head rdllink;
	struct epitem *next;		/* on ovflist, under ep->lock once linked */
	struct epoll_filefd ffd;
	int nwait;			/* queues registered on; -1: a registration failed */
	struct list_head pwqlist;
	struct eventpoll *ep;
	struct list_head fllink;	/* on the watched file's f_ep_links */
	struct wakeup_source *ws;	/* RCU */
	/* The events asked for and the user's cookie: written under ep->mtx
	 * (ep_insert, ep_modify, a one-shot's disarming in
	 * ep_send_events_proc) and read under it, except by the wake-up
	 * callback, which reads them under ep->lock and the watched queue's
	 * lock only (epi_events_in_callback). */
	struct epoll_event event __guarded_by(ep->mtx);
};


/* One wait queue that an item registered on. */
struct eppoll_entry {
	struct list_head llink;
	struct epitem *base;
	wait_queue_t wait;
	wait_queue_head_t *whead;
};

struct ep_pqueue {
	poll_table pt;
	struct epitem *epi;
};

struct ep_send_events_data {
	int maxevents;
	struct epoll_event __user *events;
};

/* What a readiness scan of a polled set needs: the set, and whether the
 * caller already holds its mutex. */
struct ep_readywalk_data {
	struct eventpoll *ep;
	bool locked;
};

#define NESTED_CALLS_INIT(name) \
	{ { &(name).tasks_call_list, &(name).tasks_call_list }, __SPIN_LOCK_UNLOCKED((name).lock) }

static struct nested_calls poll_loop_ncalls = NESTED_CALLS_INIT(poll_loop_ncalls);
static struct nested_calls poll_safewake_ncalls = NESTED_CALLS_INIT(poll_safewake_ncalls);
static struct nested_calls poll_readywalk_ncalls = NESTED_CALLS_INIT(poll_readywalk_ncalls);

static struct list_head visited_list __guarded_by(epmutex) = LIST_HEAD_INIT(visited_list);
static struct list_head tfile_check_list __guarded_by(epmutex) = LIST_HEAD_INIT(tfile_check_list);

#define PATH_ARR_SIZE	5
/* Wake-up paths one file may feed, by depth; depth 0 is unlimited. */
static const int path_limits[PATH_ARR_SIZE] = { 0, 500, 100, 50, 10 };
static int path_count[PATH_ARR_SIZE] __guarded_by(epmutex);

long max_user_watches;

static struct kmem_cache *epi_cache;
static struct kmem_cache *pwq_cache;

static inline bool ep_is_linked(struct list_head *p)
{
	return !list_empty(p);
}

static inline struct eppoll_entry *ep_pwq_from_wait(wait_queue_t *p)
{
	return container_of(p, struct eppoll_entry, wait);
}

static inline struct epitem *ep_item_from_wait(wait_queue_t *p)
{
	return ep_pwq_from_wait(p)->base;
}

static inline struct epitem *ep_item_from_epqueue(poll_table *p)
{
	return container_of(p, struct ep_pqueue, pt)->epi;
}

/* Events to hand over: ready items, or items that became ready during a
 * transfer that is still running. */
static inline bool ep_events_available(struct eventpoll *ep)
	__must_hold(ep->lock)
{
	return !list_empty(&ep->rdllist) || ep->ovflist != EP_UNACTIVE_PTR;
}

/* The item's wake-up source, for callers holding the set's mutex. */
static inline struct wakeup_source *ep_wakeup_source(struct epitem *epi)
{
	return __atomic_load_n(&epi->ws, __ATOMIC_CONSUME);
}

static inline void ep_pm_stay_awake(struct epitem *epi)
{
	struct wakeup_source *ws = ep_wakeup_source(epi);

	if (ws)
		__pm_stay_awake(ws);
}

/* From a wake function: the source may be going away meanwhile. */
static inline void ep_pm_stay_awake_rcu(struct epitem *epi)
{
	rcu_read_lock();
	ep_pm_stay_awake(epi);
	rcu_read_unlock();
}

static inline bool ep_has_wakeup_source(struct epitem *epi)
{
	return __atomic_load_n(&epi->ws, __ATOMIC_RELAXED) != nullptr;
}

/* Runs nproc unless the same cookie is already active in this context (a
 * loop) or more than EP_MAX_NESTS calls of this context are (too deep):
 * then -1. */
static int ep_call_nested(struct nested_calls *ncalls, int (*nproc)(void *, void *, int),
			  void *priv, void *cookie, void *ctx)
{
	int error, call_nests = 0;
	unsigned long flags;
	struct nested_call_node *tncur;
	struct nested_call_node tnode;

	spin_lock_irqsave(&ncalls->lock, flags);
	list_for_each_entry(tncur, &ncalls->tasks_call_list, llink) {
		if (tncur->ctx == ctx && (tncur->cookie == cookie || ++call_nests > EP_MAX_NESTS)) {
			spin_unlock_irqrestore(&ncalls->lock, flags);
			return -1;
		}
	}
	tnode.ctx = ctx;
	tnode.cookie = cookie;
	list_add(&tnode.llink, &ncalls->tasks_call_list);
	spin_unlock_irqrestore(&ncalls->lock, flags);

	error = nproc(priv, cookie, call_nests);

	spin_lock_irqsave(&ncalls->lock, flags);
	list_del(&tnode.llink);
	spin_unlock_irqrestore(&ncalls->lock, flags);
	return error;
}

static int ep_poll_wakeup_proc(void *priv, void *cookie, int call_nests)
{
	__wake_up((wait_queue_head_t *)cookie, TASK_NORMAL, 1, (void *)(unsigned long)POLLIN);
	return 0;
}

/* Wakes the pollers of a set's file.  A wake-up chain through nested sets
 * would re-enter here: the guard, keyed by CPU, stops it on a queue it is
 * already waking and past the nesting bound. */
static void ep_poll_safewake(wait_queue_head_t *wq)
{
	int this_cpu = get_cpu();

	ep_call_nested(&poll_safewake_ncalls, ep_poll_wakeup_proc, nullptr, wq,
		       (void *)(long)this_cpu);
	put_cpu();
}

static void ep_remove_wait_queue(struct eppoll_entry *pwq)
{
	wait_queue_head_t *whead;

	rcu_read_lock();
	/* A queue that announced its own release has unlinked us already. */
	whead = __atomic_load_n(&pwq->whead, __ATOMIC_ACQUIRE);
	if (whead)
		remove_wait_queue(whead, &pwq->wait);
	rcu_read_unlock();
}

/* Takes the item off every queue it registered on; no wake function of it
 * runs afterwards. */
static void ep_unregister_pollwait(struct eventpoll *ep, struct epitem *epi)
{
	while (!list_empty(&epi->pwqlist)) {
		struct eppoll_entry *pwq = list_first_entry(&epi->pwqlist, struct eppoll_entry, llink);

		list_del(&pwq->llink);
		ep_remove_wait_queue(pwq);
		kmem_cache_free(pwq_cache, pwq);
	}
}

static int ep_create_wakeup_source(struct epitem *epi)
{
	struct wakeup_source *ws;

	if (!epi->ep->ws) {
		epi->ep->ws = wakeup_source_register("eventpoll");
		if (!epi->ep->ws)
			return -ENOMEM;
	}
	ws = wakeup_source_register((const char *)epi->ffd.file->f_path.dentry->d_name.name);
	if (!ws)
		return -ENOMEM;
	__atomic_store_n(&epi->ws, ws, __ATOMIC_RELEASE);
	return 0;
}

/* Wake functions may still use the source: it goes after a grace period. */
static void ep_destroy_wakeup_source(struct epitem *epi)
{
	struct wakeup_source *ws = ep_wakeup_source(epi);

	__atomic_store_n(&epi->ws, nullptr, __ATOMIC_RELEASE);
	synchronize_rcu();
	wakeup_source_unregister(ws);
}

/* epi is an item of ep (an item's set is fixed at its insert), so the
 * holder of ep->mtx holds epi->ep->mtx, which the analysis cannot equate.
 * Checks nothing at run time. */
static inline void ep_item_mtx_held(struct eventpoll *ep, struct epitem *epi)
	__must_hold(ep->mtx) __asserts_held(epi->ep->mtx)
{
	(void)ep;
	(void)epi;
}

/* The item's mask where ep->mtx is not held: the wake-up callback, under
 * ep->lock and the watched queue's lock, and the queueing done from
 * inside ep_insert's poll of the file (which holds ep->mtx, but reaches
 * here through the file's poll).  A modify racing with the callback
 * stores the new mask, then polls the file itself after a full barrier,
 * so an event the old mask filtered out is still reported. */
static inline unsigned int epi_events_in_callback(struct epitem *epi) __no_thread_safety_analysis
{
	return epi->event.events;
}

/* The item's current events: the file's poll result within its mask (the
 * control bits never match a result). */
static inline unsigned int ep_item_poll(struct epitem *epi, poll_table *pt)
	__must_hold(epi->ep->mtx)
{
	pt->_key = epi->event.events;
	return epi->ffd.file->f_op->poll(epi->ffd.file, pt) & epi->event.events;
}

/* Moves the ready list aside and runs sproc on it with the set's mutex
 * held but not its lock; wake-ups meanwhile gather on ovflist and join the
 * ready list afterwards, as does what sproc left on the moved list.
 * Not checked by the analysis. */
static int ep_scan_ready_list(struct eventpoll *ep,
			      int (*sproc)(struct eventpoll *, struct list_head *, void *),
			      void *priv, int depth, bool ep_locked)
	__no_thread_safety_analysis
{
	int error, pwake = 0;
	unsigned long flags;
	struct epitem *epi, *nepi;
	LIST_HEAD(txlist);

	(void)depth;
	if (!ep_locked)
		mutex_lock(&ep->mtx);

	spin_lock_irqsave(&ep->lock, flags);
	list_splice_init(&ep->rdllist, &txlist);
	ep->ovflist = nullptr;
	spin_unlock_irqrestore(&ep->lock, flags);

	error = sproc(ep, &txlist, priv);

	spin_lock_irqsave(&ep->lock, flags);
	for (nepi = ep->ovflist; (epi = nepi) != nullptr; nepi = epi->next, epi->next = EP_UNACTIVE_PTR) {
		if (!ep_is_linked(&epi->rdllink)) {
			list_add_tail(&epi->rdllink, &ep->rdllist);
			ep_pm_stay_awake(epi);
		}
	}
	ep->ovflist = EP_UNACTIVE_PTR;
	list_splice(&txlist, &ep->rdllist);
	__pm_relax(ep->ws);

	if (!list_empty(&ep->rdllist)) {
		if (waitqueue_active(&ep->wq))
			wake_up_locked(&ep->wq);
		if (waitqueue_active(&ep->poll_wait))
			pwake++;
	}
	spin_unlock_irqrestore(&ep->lock, flags);

	if (!ep_locked)
		mutex_unlock(&ep->mtx);
	if (pwake)
		ep_poll_safewake(&ep->poll_wait);
	return error;
}

static void epi_rcu_free(struct rcu_head *head)
{
	kmem_cache_free(epi_cache, container_of(head, struct epitem, rcu));
}

/* Removes an item; the caller holds the set's mutex. */
static int ep_remove(struct eventpoll *ep, struct epitem *epi)
	__must_hold(ep->mtx)
{
	unsigned long flags;
	struct file *file = epi->ffd.file;

	ep_unregister_pollwait(ep, epi);

	spin_lock(&file->f_lock);
	list_del_rcu(&epi->fllink);
	spin_unlock(&file->f_lock);

	rb_erase(&epi->rbn, &ep->rbr);

	spin_lock_irqsave(&ep->lock, flags);
	if (ep_is_linked(&epi->rdllink))
		list_del_init(&epi->rdllink);
	spin_unlock_irqrestore(&ep->lock, flags);

	wakeup_source_unregister(ep_wakeup_source(epi));
	/* Path checks walk f_ep_links under RCU. */
	call_rcu(&epi->rcu, epi_rcu_free);
	ep->user->epoll_watches.dec_relaxed();
	return 0;
}

static void ep_free(struct eventpoll *ep)
{
	struct rb_node *rbp;

	if (waitqueue_active(&ep->poll_wait))
		ep_poll_safewake(&ep->poll_wait);

	mutex_lock(&epmutex);
	/* No wake function may run into the set while it is taken apart. */
	for (rbp = rb_first(&ep->rbr); rbp; rbp = rb_next(rbp)) {
		ep_unregister_pollwait(ep, rb_entry(rbp, struct epitem, rbn));
		cond_resched();
	}
	mutex_lock(&ep->mtx);
	while ((rbp = rb_first(&ep->rbr)) != nullptr) {
		ep_remove(ep, rb_entry(rbp, struct epitem, rbn));
		cond_resched();
	}
	mutex_unlock(&ep->mtx);
	mutex_unlock(&epmutex);

	free_uid(ep->user);
	wakeup_source_unregister(ep->ws);
	kfree(ep);
}

static int ep_eventpoll_release(struct inode *inode, struct file *file)
{
	struct eventpoll *ep = (struct eventpoll *)file->private_data;

	if (ep)
		ep_free(ep);
	return 0;
}

static int ep_read_events_proc(struct eventpoll *ep, struct list_head *head, void *priv)
	__must_hold(ep->mtx)
{
	struct epitem *epi, *tmp;
	poll_table pt;

	init_poll_funcptr(&pt, nullptr);
	list_for_each_entry_safe(epi, tmp, head, rdllink) {
		ep_item_mtx_held(ep, epi);
		if (ep_item_poll(epi, &pt))
			return POLLIN | POLLRDNORM;
		__pm_relax(ep_wakeup_source(epi));
		list_del_init(&epi->rdllink);
	}
	return 0;
}

static int ep_poll_readyevents_proc(void *priv, void *cookie, int call_nests)
{
	struct ep_readywalk_data *rw = (struct ep_readywalk_data *)priv;

	return ep_scan_ready_list(rw->ep, ep_read_events_proc, nullptr, call_nests + 1, rw->locked);
}

/* The wake function of every item registration.  It runs under the
 * watched queue's lock, possibly in interrupt context. */
static int ep_poll_callback(wait_queue_t *wait, unsigned int mode, int sync, void *key)
{
	int pwake = 0, ewake = 0;
	unsigned long flags;
	unsigned long mask = (unsigned long)key;
	struct epitem *epi = ep_item_from_wait(wait);
	struct eventpoll *ep = epi->ep;

	if (mask & POLL_FREE_HINT) {
		/* The queue is going away.  Unlink first, then publish that no
		 * removal is needed: once ep_remove_wait_queue sees the null
		 * head it may free the entry. */
		list_del_init(&wait->task_list);
		__atomic_store_n(&ep_pwq_from_wait(wait)->whead, nullptr, __ATOMIC_RELEASE);
	}

	spin_lock_irqsave(&ep->lock, flags);

	/* A one-shot item that fired: disabled until modified. */
	if (!(epi_events_in_callback(epi) & ~EPOLL_CONTROL_BITS))
		goto out_unlock;
	if (mask && !(mask & epi_events_in_callback(epi)))
		goto out_unlock;

	/* A transfer runs without the lock: gather on ovflist meanwhile. */
	if (unlikely(ep->ovflist != EP_UNACTIVE_PTR)) {
		if (epi->next == EP_UNACTIVE_PTR) {
			epi->next = ep->ovflist;
			ep->ovflist = epi;
			if (ep_has_wakeup_source(epi))
				__pm_stay_awake(ep->ws);
		}
		goto out_unlock;
	}

	if (!ep_is_linked(&epi->rdllink)) {
		list_add_tail(&epi->rdllink, &ep->rdllist);
		ep_pm_stay_awake_rcu(epi);
	}

	if (waitqueue_active(&ep->wq)) {
		if ((epi_events_in_callback(epi) & EPOLL_EXCLUSIVE) && !(mask & POLL_FREE_HINT)) {
			switch (mask & EPOLLINOUT_BITS) {
			case POLLIN:
				ewake = !!(epi_events_in_callback(epi) & POLLIN);
				break;
			case POLLOUT:
				ewake = !!(epi_events_in_callback(epi) & POLLOUT);
				break;
			case 0:
				ewake = 1;
				break;
			}
		}
		wake_up_locked(&ep->wq);
	}
	if (waitqueue_active(&ep->poll_wait))
		pwake++;

out_unlock:
	spin_unlock_irqrestore(&ep->lock, flags);

	if (pwake)
		ep_poll_safewake(&ep->poll_wait);

	/* An exclusive item counts as woken only when it wanted the event,
	 * so that the queue's exclusive wake-up goes on to another set. */
	if (epi_events_in_callback(epi) & EPOLL_EXCLUSIVE)
		return ewake;
	return 1;
}

static void ep_ptable_queue_proc(struct file *file, wait_queue_head_t *whead, poll_table *pt)
{
	struct epitem *epi = ep_item_from_epqueue(pt);
	struct eppoll_entry *pwq;

	if (epi->nwait >= 0 &&
	    (pwq = (struct eppoll_entry *)kmem_cache_alloc(pwq_cache, GFP_KERNEL)) != nullptr) {
		init_waitqueue_func_entry(&pwq->wait, ep_poll_callback);
		pwq->whead = whead;
		pwq->base = epi;
		if (epi_events_in_callback(epi) & EPOLL_EXCLUSIVE)
			add_wait_queue_exclusive(whead, &pwq->wait);
		else
			add_wait_queue(whead, &pwq->wait);
		list_add_tail(&pwq->llink, &epi->pwqlist);
		epi->nwait++;
	} else {
		/* The insertion unwinds. */
		epi->nwait = -1;
	}
}

static unsigned int ep_eventpoll_poll(struct file *file, poll_table *wait)
{
	struct ep_readywalk_data rw;
	int pollflags;

	rw.ep = (struct eventpoll *)file->private_data;
	/* Being inserted into an outer set: the inserter holds our mutex. */
	rw.locked = wait && wait->_qproc == ep_ptable_queue_proc;

	poll_wait(file, &rw.ep->poll_wait, wait);
	pollflags = ep_call_nested(&poll_readywalk_ncalls, ep_poll_readyevents_proc, &rw, rw.ep,
				   current);
	return pollflags != -1 ? (unsigned int)pollflags : 0;
}

static void ep_show_fdinfo(struct seq_file *m, struct file *f)
{
	struct eventpoll *ep = (struct eventpoll *)f->private_data;
	struct rb_node *rbp;

	mutex_lock(&ep->mtx);
	for (rbp = rb_first(&ep->rbr); rbp; rbp = rb_next(rbp)) {
		struct epitem *epi = rb_entry(rbp, struct epitem, rbn);

		ep_item_mtx_held(ep, epi);
		seq_printf(m, "tfd: %8d events: %8x data: %16llx\n", epi->ffd.fd,
			   epi->event.events, (unsigned long long)epi->event.data);
		if (seq_has_overflowed(m))
			break;
	}
	mutex_unlock(&ep->mtx);
}

static const struct file_operations eventpoll_fops = {
	.llseek = noop_llseek,
	.poll = ep_eventpoll_poll,
	.release = ep_eventpoll_release,
	.show_fdinfo = ep_show_fdinfo,
};

static inline bool is_file_epoll(struct file *f)
{
	return f->f_op == &eventpoll_fops;
}

void eventpoll_release_file(struct file *file)
{
	struct epitem *epi, *next;

	mutex_lock(&epmutex);
	list_for_each_entry_safe(epi, next, &file->f_ep_links, fllink) {
		struct eventpoll *ep = epi->ep;

		mutex_lock(&ep->mtx);
		ep_remove(ep, epi);
		mutex_unlock(&ep->mtx);
	}
	mutex_unlock(&epmutex);
}

void eventpoll_release(struct file *file)
{
	/* Nobody can add the file to a set any more: its last reference is
	 * gone, so an unwatched file needs no lock. */
	if (likely(list_empty_careful(&file->f_ep_links)))
		return;
	eventpoll_release_file(file);
}

/* Not checked: the new set is nobody else's until it is returned. */
static int ep_alloc(struct eventpoll **pep)
	__no_thread_safety_analysis
{
	struct user_struct *user = get_uid(current_cred()->user);
	struct eventpoll *ep = (struct eventpoll *)kzalloc(sizeof(*ep), GFP_KERNEL);

	if (unlikely(!ep)) {
		free_uid(user);
		return -ENOMEM;
	}
	spin_lock_init(&ep->lock);
	mutex_init(&ep->mtx);
	init_waitqueue_head(&ep->wq);
	init_waitqueue_head(&ep->poll_wait);
	INIT_LIST_HEAD(&ep->rdllist);
	INIT_LIST_HEAD(&ep->visited_list_link);
	ep->rbr = RB_ROOT;
	ep->ovflist = EP_UNACTIVE_PTR;
	ep->user = user;
	*pep = ep;
	return 0;
}

/* Items are ordered by file address, then by descriptor number. */
static inline int ep_cmp_ffd(const struct epoll_filefd *p1, const struct epoll_filefd *p2)
{
	if (p1->file != p2->file)
		return (unsigned long)p1->file > (unsigned long)p2->file ? 1 : -1;
	return p1->fd - p2->fd;
}

static struct epitem *ep_find(struct eventpoll *ep, struct file *file, int fd)
	__must_hold(ep->mtx)
{
	struct rb_node *rbp = ep->rbr.rb_node;
	struct epoll_filefd ffd = { file, fd };

	while (rbp) {
		struct epitem *epi = rb_entry(rbp, struct epitem, rbn);
		int kcmp = ep_cmp_ffd(&ffd, &epi->ffd);

		if (kcmp > 0)
			rbp = rbp->rb_right;
		else if (kcmp < 0)
			rbp = rbp->rb_left;
		else
			return epi;
	}
	return nullptr;
}

static void ep_rbtree_insert(struct eventpoll *ep, struct epitem *epi)
	__must_hold(ep->mtx)
{
	struct rb_node **p = &ep->rbr.rb_node, *parent = nullptr;

	while (*p) {
		struct epitem *epic;

		parent = *p;
		epic = rb_entry(parent, struct epitem, rbn);
		if (ep_cmp_ffd(&epi->ffd, &epic->ffd) > 0)
			p = &parent->rb_right;
		else
			p = &parent->rb_left;
	}
	rb_link_node(&epi->rbn, parent, p);
	rb_insert_color(&epi->rbn, &ep->rbr);
}

static void clear_tfile_check_list(void)
	__must_hold(epmutex)
{
	while (!list_empty(&tfile_check_list)) {
		struct file *file = list_first_entry(&tfile_check_list, struct file, f_tfile_llink);

		list_del_init(&file->f_tfile_llink);
	}
}

static int ep_loop_check_proc(void *priv, void *cookie, int call_nests)
	__must_hold(epmutex)
{
	int error = 0;
	struct file *file = (struct file *)priv;
	struct eventpoll *ep = (struct eventpoll *)file->private_data;
	struct rb_node *rbp;

	mutex_lock(&ep->mtx);
	ep->visited = 1;
	list_add(&ep->visited_list_link, &visited_list);
	for (rbp = rb_first(&ep->rbr); rbp; rbp = rb_next(rbp)) {
		struct epitem *epi = rb_entry(rbp, struct epitem, rbn);
		struct file *tfile = epi->ffd.file;

		if (unlikely(is_file_epoll(tfile))) {
			struct eventpoll *ep_tovisit = (struct eventpoll *)tfile->private_data;

			if (ep_tovisit->visited)
				continue;
			error = ep_call_nested(&poll_loop_ncalls, ep_loop_check_proc, tfile, ep_tovisit,
					       current);
			if (error != 0)
				break;
		} else if (list_empty(&tfile->f_tfile_llink)) {
			/* Its paths grow through this set: check them after the
			 * insertion. */
			list_add(&tfile->f_tfile_llink, &tfile_check_list);
		}
	}
	mutex_unlock(&ep->mtx);
	return error;
}

/* Whether adding the set file to ep closes a loop or nests too deep. */
static int ep_loop_check(struct eventpoll *ep, struct file *file)
	__must_hold(epmutex)
{
	int ret = ep_call_nested(&poll_loop_ncalls, ep_loop_check_proc, file, ep, current);

	while (!list_empty(&visited_list)) {
		struct eventpoll *ep_cur = list_first_entry(&visited_list, struct eventpoll,
							    visited_list_link);

		ep_cur->visited = 0;
		list_del_init(&ep_cur->visited_list_link);
	}
	return ret;
}

static int path_count_inc(int nests)
	__must_hold(epmutex)
{
	if (nests == 0)
		return 0;
	if (++path_count[nests] > path_limits[nests])
		return -1;
	return 0;
}

static int reverse_path_check_proc(void *priv, void *cookie, int call_nests)
	__must_hold(epmutex)
{
	int error = 0;
	struct file *file = (struct file *)priv;
	struct epitem *epi;

	rcu_read_lock();
	list_for_each_entry_rcu(epi, &file->f_ep_links, fllink) {
		struct file *child_file = epi->ep->file;

		if (!is_file_epoll(child_file)) {
			pr_err("reverse_path_check_proc: file is not an ep!\n");
			continue;
		}
		if (list_empty(&child_file->f_ep_links))
			error = path_count_inc(call_nests);
		else
			error = ep_call_nested(&poll_loop_ncalls, reverse_path_check_proc, child_file,
					       child_file, current);
		if (error != 0)
			break;
	}
	rcu_read_unlock();
	return error;
}

/* Counts, for each file whose paths grew, the wake-up paths it feeds
 * through unwatched top sets, by depth. */
static int reverse_path_check(void)
	__must_hold(epmutex)
{
	int error = 0;
	struct file *current_file;

	list_for_each_entry(current_file, &tfile_check_list, f_tfile_llink) {
		memset(path_count, 0, sizeof(path_count));
		error = ep_call_nested(&poll_loop_ncalls, reverse_path_check_proc, current_file,
				       current_file, current);
		if (error)
			break;
	}
	return error;
}

/* The path check of an insertion that closed no loop.  full_check is set
 * exactly when epoll_ctl took epmutex for the insertion, which the
 * analysis cannot tie to the flag. */
static int ep_insert_check_paths(void)
	__no_thread_safety_analysis
{
	return reverse_path_check();
}

/* Links a ready item and wakes the set's sleepers; the caller wakes the
 * set's pollers when this says so. */
static bool ep_make_ready(struct eventpoll *ep, struct epitem *epi)
{
	unsigned long flags;
	bool pwake = false;

	spin_lock_irqsave(&ep->lock, flags);
	if (!ep_is_linked(&epi->rdllink)) {
		list_add_tail(&epi->rdllink, &ep->rdllist);
		ep_pm_stay_awake(epi);
		if (waitqueue_active(&ep->wq))
			wake_up_locked(&ep->wq);
		pwake = waitqueue_active(&ep->poll_wait);
	}
	spin_unlock_irqrestore(&ep->lock, flags);
	return pwake;
}

static int ep_insert(struct eventpoll *ep, struct epoll_event *event, struct file *tfile, int fd,
		     bool full_check)
	__must_hold(ep->mtx)
{
	int error;
	bool pwake;
	unsigned int revents;
	unsigned long flags;
	struct epitem *epi;
	struct ep_pqueue epq;

	if (unlikely(ep->user->epoll_watches.read_relaxed() >= max_user_watches))
		return -ENOSPC;
	epi = (struct epitem *)kmem_cache_alloc(epi_cache, GFP_KERNEL);
	if (!epi)
		return -ENOMEM;

	INIT_LIST_HEAD(&epi->rdllink);
	INIT_LIST_HEAD(&epi->fllink);
	INIT_LIST_HEAD(&epi->pwqlist);
	epi->ep = ep;
	epi->ffd.file = tfile;
	epi->ffd.fd = fd;
	ep_item_mtx_held(ep, epi);
	epi->event = *event;
	epi->nwait = 0;
	epi->next = EP_UNACTIVE_PTR;
	epi->ws = nullptr;
	if (epi->event.events & EPOLL_WAKEUP) {
		error = ep_create_wakeup_source(epi);
		if (error)
			goto error_create_wakeup_source;
	}

	/* Registers on the target's queues and reads its current events. */
	epq.epi = epi;
	init_poll_funcptr(&epq.pt, ep_ptable_queue_proc);
	revents = ep_item_poll(epi, &epq.pt);

	error = -ENOMEM;
	if (epi->nwait < 0)
		goto error_unregister;

	spin_lock(&tfile->f_lock);
	list_add_tail_rcu(&epi->fllink, &tfile->f_ep_links);
	spin_unlock(&tfile->f_lock);

	ep_rbtree_insert(ep, epi);

	error = -EINVAL;
	if (full_check && ep_insert_check_paths())
		goto error_remove_epi;

	pwake = (revents & event->events) && ep_make_ready(ep, epi);

	ep->user->epoll_watches.inc_relaxed();
	if (pwake)
		ep_poll_safewake(&ep->poll_wait);
	return 0;

error_remove_epi:
	spin_lock(&tfile->f_lock);
	list_del_rcu(&epi->fllink);
	spin_unlock(&tfile->f_lock);
	rb_erase(&epi->rbn, &ep->rbr);

error_unregister:
	ep_unregister_pollwait(ep, epi);
	spin_lock_irqsave(&ep->lock, flags);
	if (ep_is_linked(&epi->rdllink))
		list_del_init(&epi->rdllink);
	spin_unlock_irqrestore(&ep->lock, flags);
	wakeup_source_unregister(ep_wakeup_source(epi));

error_create_wakeup_source:
	/* Only path checks, serialised by epmutex with us, walked the links:
	 * no reader is left. */
	kmem_cache_free(epi_cache, epi);
	return error;
}

static int ep_modify(struct eventpoll *ep, struct epitem *epi, struct epoll_event *event)
	__must_hold(ep->mtx)
{
	unsigned int revents;
	poll_table pt;

	init_poll_funcptr(&pt, nullptr);

	ep_item_mtx_held(ep, epi);
	epi->event.events = event->events;
	epi->event.data = event->data;
	if (epi->event.events & EPOLL_WAKEUP) {
		if (!ep_has_wakeup_source(epi))
			(void)ep_create_wakeup_source(epi);
	} else if (ep_has_wakeup_source(epi)) {
		ep_destroy_wakeup_source(epi);
	}

	/* The new mask must be visible to wake functions before the poll
	 * below reads the file's state, or a wake-up in between is lost. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	revents = ep_item_poll(epi, &pt);
	if ((revents & event->events) && ep_make_ready(ep, epi))
		ep_poll_safewake(&ep->poll_wait);
	return 0;
}

/* Puts a handed-over item back on the ready list without the set's lock:
 * while a transfer runs (the caller holds mtx, ovflist is active), wake
 * functions queue on ovflist and never touch the ready list, every other
 * writer of it holds mtx, and a waiter checking under the lock alone sees
 * ovflist active and counts the set ready whatever the list holds. */
static void ep_requeue_during_transfer(struct eventpoll *ep, struct epitem *epi)
	__must_hold(ep->mtx) __no_thread_safety_analysis
{
	list_add_tail(&epi->rdllink, &ep->rdllist);
	ep_pm_stay_awake(epi);
}

static int ep_send_events_proc(struct eventpoll *ep, struct list_head *head, void *priv)
	__must_hold(ep->mtx)
{
	struct ep_send_events_data *esed = (struct ep_send_events_data *)priv;
	struct epoll_event __user *uevent = esed->events;
	int eventcnt = 0;
	poll_table pt;

	init_poll_funcptr(&pt, nullptr);
	while (!list_empty(head) && eventcnt < esed->maxevents) {
		struct epitem *epi = list_first_entry(head, struct epitem, rdllink);
		struct wakeup_source *ws = ep_wakeup_source(epi);
		unsigned int revents;

		ep_item_mtx_held(ep, epi);
		/* The set's source covers the hand-over of an active item. */
		if (ws) {
			if (ws->active)
				__pm_stay_awake(ep->ws);
			__pm_relax(ws);
		}

		list_del_init(&epi->rdllink);
		revents = ep_item_poll(epi, &pt);
		if (!revents)
			continue;

		if (put_user(revents, &uevent->events) ||
		    put_user(epi->event.data, &uevent->data)) {
			list_add(&epi->rdllink, head);
			ep_pm_stay_awake(epi);
			return eventcnt ? eventcnt : -EFAULT;
		}
		eventcnt++;
		uevent++;
		if (epi->event.events & EPOLL_ONESHOT) {
			epi->event.events &= EPOLL_CONTROL_BITS;
		} else if (!(epi->event.events & EPOLL_EDGE)) {
			/* Level-triggered: polled again by the next wait. */
			ep_requeue_during_transfer(ep, epi);
		}
	}
	return eventcnt;
}

static int ep_send_events(struct eventpoll *ep, struct epoll_event __user *events, int maxevents)
{
	struct ep_send_events_data esed;

	esed.maxevents = maxevents;
	esed.events = events;
	return ep_scan_ready_list(ep, ep_send_events_proc, &esed, 0, false);
}

static struct timespec ep_set_mstimeout(long ms)
{
	struct timespec now, ts = { ms / MSEC_PER_SEC, NSEC_PER_MSEC * (ms % MSEC_PER_SEC) };

	ktime_get_ts64(&now);
	return timespec64_add_safe(now, ts);
}

static int ep_poll(struct eventpoll *ep, struct epoll_event __user *events, int maxevents,
		   long timeout)
{
	int res = 0, eavail, timed_out = 0;
	unsigned long flags;
	u64 slack = 0;
	wait_queue_t wait;
	ktime_t expires, *to = nullptr;

	if (timeout > 0) {
		struct timespec end_time = ep_set_mstimeout(timeout);

		slack = select_estimate_accuracy(&end_time);
		to = &expires;
		*to = timespec64_to_ktime(end_time);
	} else if (timeout == 0) {
		/* Never sleeps: only what is ready now. */
		timed_out = 1;
		spin_lock_irqsave(&ep->lock, flags);
		goto check_events;
	}

fetch_events:
	spin_lock_irqsave(&ep->lock, flags);
	if (!ep_events_available(ep)) {
		/* Exclusive at the head: one event wakes one waiter, the one
		 * that came last. */
		init_waitqueue_func_entry(&wait, default_wake_function);
		wait.private_ = current;
		wait.flags |= WQ_FLAG_EXCLUSIVE;
		__add_wait_queue(&ep->wq, &wait);

		for (;;) {
			set_current_state(TASK_INTERRUPTIBLE);
			if (ep_events_available(ep) || timed_out)
				break;
			if (signal_pending(current)) {
				res = -EINTR;
				break;
			}
			spin_unlock_irqrestore(&ep->lock, flags);
			if (!schedule_hrtimeout_range(to, slack, HRTIMER_MODE_ABS))
				timed_out = 1;
			spin_lock_irqsave(&ep->lock, flags);
		}
		__remove_wait_queue(&ep->wq, &wait);
		__set_current_state(TASK_RUNNING);
	}
check_events:
	eavail = ep_events_available(ep);
	spin_unlock_irqrestore(&ep->lock, flags);

	/* Every ready item may turn out not ready: then wait on. */
	if (!res && eavail && !(res = ep_send_events(ep, events, maxevents)) && !timed_out)
		goto fetch_events;
	return res;
}

long SyS_epoll_create1(int flags)
{
	int error, fd;
	struct eventpoll *ep = nullptr;
	struct file *file;

	if (flags & ~O_CLOEXEC)
		return -EINVAL;
	error = ep_alloc(&ep);
	if (error < 0)
		return error;
	fd = get_unused_fd_flags((unsigned)(O_RDWR | (flags & O_CLOEXEC)));
	if (fd < 0) {
		error = fd;
		goto out_free_ep;
	}
	file = anon_inode_getfile("[eventpoll]", &eventpoll_fops, ep, O_RDWR | (flags & O_CLOEXEC));
	if (IS_ERR(file)) {
		error = (int)PTR_ERR(file);
		goto out_free_fd;
	}
	ep->file = file;
	fd_install((unsigned)fd, file);
	return fd;

out_free_fd:
	put_unused_fd((unsigned)fd);
out_free_ep:
	ep_free(ep);
	return error;
}

long SyS_epoll_create(int size)
{
	if (size <= 0)
		return -EINVAL;
	return SyS_epoll_create1(0);
}

static inline bool ep_op_has_event(int op)
{
	return op != EPOLL_OP_DEL;
}

/* Takes or releases epmutex, tep->mtx on some paths only: not checked. */
long SyS_epoll_ctl(int epfd, int op, int fd, struct epoll_event __user *event)
	__no_thread_safety_analysis
{
	int error;
	bool full_check = false;
	struct fd f, tf;
	struct eventpoll *ep;
	struct epitem *epi;
	struct epoll_event epds;
	struct eventpoll *tep = nullptr;

	if (ep_op_has_event(op) && copy_from_user(&epds, event, sizeof(epds)))
		return -EFAULT;

	f = fdget((unsigned)epfd);
	if (!f.file)
		return -EBADF;
	error = -EBADF;
	tf = fdget((unsigned)fd);
	if (!tf.file)
		goto error_fput;

	error = -EPERM;
	if (!tf.file->f_op->poll)
		goto error_tgt_fput;

	/* Holding the system awake is a privilege: without it the bit goes,
	 * the rest of the request stands. */
	if (ep_op_has_event(op) && (epds.events & EPOLL_WAKEUP) && !capable(CAP_BLOCK_SUSPEND))
		epds.events &= ~EPOLL_WAKEUP;

	error = -EINVAL;
	if (f.file == tf.file || !is_file_epoll(f.file))
		goto error_tgt_fput;

	if (ep_op_has_event(op) && (epds.events & EPOLL_EXCLUSIVE)) {
		if (op == EPOLL_OP_MOD)
			goto error_tgt_fput;
		if (op == EPOLL_OP_ADD &&
		    (is_file_epoll(tf.file) || (epds.events & ~EPOLLEXCLUSIVE_OK_BITS)))
			goto error_tgt_fput;
	}

	ep = (struct eventpoll *)f.file->private_data;

	mutex_lock(&ep->mtx);
	if (op == EPOLL_OP_ADD &&
	    (!list_empty(&tf.file->f_ep_links) || is_file_epoll(tf.file))) {
		/* Loops and path counts span sets: check them under epmutex,
		 * which must come before any set's mutex. */
		full_check = true;
		mutex_unlock(&ep->mtx);
		mutex_lock(&epmutex);
		if (is_file_epoll(tf.file)) {
			error = -ELOOP;
			if (ep_loop_check(ep, tf.file) != 0) {
				clear_tfile_check_list();
				goto error_tgt_fput;
			}
		} else {
			list_add(&tf.file->f_tfile_llink, &tfile_check_list);
		}
		mutex_lock(&ep->mtx);
		if (is_file_epoll(tf.file)) {
			tep = (struct eventpoll *)tf.file->private_data;
			mutex_lock(&tep->mtx);
		}
	}

	epi = ep_find(ep, tf.file, fd);
	error = -EINVAL;
	switch (op) {
	case EPOLL_OP_ADD:
		if (!epi) {
			epds.events |= POLLERR | POLLHUP;
			error = ep_insert(ep, &epds, tf.file, fd, full_check);
		} else {
			error = -EEXIST;
		}
		if (full_check)
			clear_tfile_check_list();
		break;
	case EPOLL_OP_DEL:
		error = epi ? ep_remove(ep, epi) : -ENOENT;
		break;
	case EPOLL_OP_MOD:
		if (!epi) {
			error = -ENOENT;
		} else if (!(epi->event.events & EPOLL_EXCLUSIVE)) {
			epds.events |= POLLERR | POLLHUP;
			error = ep_modify(ep, epi, &epds);
		}
		break;
	}
	if (tep)
		mutex_unlock(&tep->mtx);
	mutex_unlock(&ep->mtx);

error_tgt_fput:
	if (full_check)
		mutex_unlock(&epmutex);
	fdput(tf);
error_fput:
	fdput(f);
	return error;
}

long SyS_epoll_wait(int epfd, struct epoll_event __user *events, int maxevents, int timeout)
{
	int error;
	struct fd f;

	if (maxevents <= 0 || (unsigned long)maxevents > EP_MAX_EVENTS)
		return -EINVAL;
	if (!access_ok(events, (unsigned long)maxevents * sizeof(struct epoll_event)))
		return -EFAULT;

	f = fdget((unsigned)epfd);
	if (!f.file)
		return -EBADF;
	error = -EINVAL;
	if (is_file_epoll(f.file))
		error = ep_poll((struct eventpoll *)f.file->private_data, events, maxevents, timeout);
	fdput(f);
	return error;
}

/* The wait of both epoll_pwait entries once their mask is installed. */
static long ep_pwait_masked(int epfd, struct epoll_event __user *events, int maxevents,
			    int timeout, int masked, sigset_t *sigsaved, bool installed)
{
	long error = masked ? masked : SyS_epoll_wait(epfd, events, maxevents, timeout);

	restore_user_sigmask(sigsaved, installed, error == -EINTR);
	return error;
}

long SyS_epoll_pwait(int epfd, struct epoll_event __user *events, int maxevents, int timeout,
		     const sigset_t __user *sigmask, size_t sigsetsize)
{
	sigset_t sigsaved;
	bool installed;
	int masked = set_user_sigmask(sigmask, sigsetsize, &sigsaved, &installed);

	return ep_pwait_masked(epfd, events, maxevents, timeout, masked, &sigsaved, installed);
}

long compat_SyS_epoll_pwait(int epfd, struct epoll_event __user *events, int maxevents,
			    int timeout, const struct compat_sigset __user *sigmask,
			    size_t sigsetsize)
{
	sigset_t sigsaved;
	bool installed;
	int masked = set_compat_user_sigmask(sigmask, sigsetsize, &sigsaved, &installed);

	return ep_pwait_masked(epfd, events, maxevents, timeout, masked, &sigsaved, installed);
}

static int __init eventpoll_init(void)
{
	struct sysinfo si;

	si_meminfo(&si);
	/* 4 % of low memory, at 200 bytes a watch (an item and its wait
	 * entry). */
	max_user_watches = (long)((si.totalram - si.totalhigh) / 25 * PAGE_SIZE / 200);

	epi_cache = kmem_cache_create("eventpoll_epi", sizeof(struct epitem), 0,
				      SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL, nullptr);
	pwq_cache = kmem_cache_create("eventpoll_pwq", sizeof(struct eppoll_entry), 0,
				      SLAB_PANIC_ON_FAIL, nullptr);
	return 0;
}
fs_initcall(eventpoll_init);
