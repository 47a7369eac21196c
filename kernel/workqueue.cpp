/* Workqueues.  Items of every workqueue run in shared pools of kworker
 * threads: two pools per CPU (normal and high priority) and unbound pools
 * shared by equal attributes.  A pool_workqueue links one workqueue to one
 * pool and carries the workqueue's limits and flush colours there.  Per-CPU
 * pools keep just one worker running: the scheduler tells them when a
 * worker blocks, and an idle worker is woken only when none is left
 * running while items wait. */
#include <kovra/workqueue.h>
#include <kovra/kthread.h>
#include <kovra/completion.h>
#include <kovra/wait.h>
#include <kovra/mutex.h>
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/gfp.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>
#include <kovra/cpumask.h>
#include <kovra/cpu.h>
#include <kovra/percpu.h>
#include <kovra/idr.h>
#include <kovra/jhash.h>
#include <kovra/list.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/mmzone.h>
#include <kovra/nodemask.h>
#include <kovra/jiffies.h>
#include <kovra/timer.h>
#include <kovra/init.h>
#include <kovra/moduleparam.h>
#include <kovra/hardirq.h>
#include <kovra/preempt.h>
#include <kovra/irqflags.h>
#include <kovra/freezer.h>
#include <kovra/export.h>
#include <kovra/device.h>
#include <kovra/bitmap.h>
#include <asm/processor.h>
#include <asm/uaccess.h>
#include "workqueue_calc.h"

KOVRA_BEGIN_DECLS

enum {
	POOL_DISASSOCIATED = 1 << 2,

	WORKER_DIE = 1 << 1,
	WORKER_IDLE = 1 << 2,
	WORKER_PREP = 1 << 3,
	WORKER_CPU_INTENSIVE = 1 << 6,
	WORKER_UNBOUND = 1 << 7,
	WORKER_REBOUND = 1 << 8,
	WORKER_NOT_RUNNING = WORKER_PREP | WORKER_CPU_INTENSIVE | WORKER_UNBOUND | WORKER_REBOUND,

	NR_STD_WORKER_POOLS = 2,
	UNBOUND_POOL_HASH_ORDER = 6,
	BUSY_WORKER_HASH_ORDER = 6,

	IDLE_WORKER_TIMEOUT = 300 * HZ,
	MAYDAY_INITIAL_TIMEOUT = HZ / 100 >= 2 ? HZ / 100 : 2,
	MAYDAY_INTERVAL = HZ / 10,
	CREATE_COOLDOWN = HZ,

	RESCUER_NICE_LEVEL = MIN_NICE,
	HIGHPRI_NICE_LEVEL = MIN_NICE,

	WQ_NAME_LEN = 24,
};
static_assert(WORKER_NOT_RUNNING == 456);
static_assert(IDLE_WORKER_TIMEOUT == 75000 && MAYDAY_INITIAL_TIMEOUT == 2 &&
	      MAYDAY_INTERVAL == 25 && CREATE_COOLDOWN == 250);

struct worker;

struct worker_pool {
	/* Taken after wq_pool_mutex and a workqueue's mutex;
	 * wq_mayday_lock nests inside it. */
	spinlock_t lock;
	int cpu;
	int node;
	int id;
	unsigned int flags;
	unsigned long watchdog_ts;

	struct list_head worklist __guarded_by(lock);
	int nr_workers __guarded_by(lock);
	int nr_idle __guarded_by(lock);
	struct list_head idle_list __guarded_by(lock);
	struct timer_list idle_timer;
	struct timer_list mayday_timer;

	struct hlist_head busy_hash[1 << BUSY_WORKER_HASH_ORDER] __guarded_by(lock);

	struct mutex manager_arb;
	struct worker *manager;
	struct mutex attach_mutex;
	struct list_head workers;
	struct completion *detach_completion;

	struct ida worker_ida;

	struct workqueue_attrs *attrs;
	struct hlist_node hash_node;
	int refcnt;

	/* Changed by the scheduler hooks without the pool lock. */
	atomic_t nr_running __attribute__((aligned(64)));

	struct rcu_head rcu;
} __attribute__((aligned(64)));

struct pool_workqueue {
	/* Set once by init_pwq: its lock guards the counts, colours and
	 * delayed items below.  Callers often name that lock through their
	 * own pointer to the pool; pwq_pool_lock_held states the equality. */
	struct worker_pool *pool;
	struct workqueue_struct *wq;
	int work_color __guarded_by(pool->lock);
	int flush_color __guarded_by(pool->lock);
	int refcnt __guarded_by(pool->lock);
	int nr_in_flight[WORK_NR_COLORS] __guarded_by(pool->lock);
	int nr_active __guarded_by(pool->lock);
	int max_active __guarded_by(pool->lock);
	struct list_head delayed_works __guarded_by(pool->lock);
	struct list_head pwqs_node;
	struct list_head mayday_node;
	struct work_struct unbound_release_work;
	struct rcu_head rcu;
} __attribute__((aligned(1 << WORK_STRUCT_FLAG_BITS)));

struct wq_flusher {
	struct list_head list;
	int flush_color;
	struct completion done;
};

struct workqueue_struct {
	struct list_head pwqs;
	struct list_head list;
	/* Taken after wq_pool_mutex and before any pool's lock. */
	struct mutex mutex;
	int work_color __guarded_by(mutex);
	int flush_color __guarded_by(mutex);
	atomic_t nr_pwqs_to_flush;
	struct wq_flusher *first_flusher __guarded_by(mutex);
	struct list_head flusher_queue __guarded_by(mutex);
	struct list_head flusher_overflow __guarded_by(mutex);
	struct list_head maydays;
	struct worker *rescuer;
	int nr_drainers;
	int saved_max_active;
	struct workqueue_attrs *unbound_attrs;
	struct pool_workqueue *dfl_pwq;
	struct wq_device *wq_dev;	/* on the "workqueue" bus, if WQ_SYSFS */
	char name[WQ_NAME_LEN];
	struct rcu_head rcu;
	unsigned int flags;
	struct pool_workqueue *cpu_pwqs;
	struct pool_workqueue *numa_pwq_tbl[];
};

struct worker {
	union {
		struct list_head entry;
		struct hlist_node hentry;
	};
	struct work_struct *current_work;
	work_func_t current_func;
	struct pool_workqueue *current_pwq;
	bool desc_valid;
	struct list_head scheduled;
	struct task_struct *task;
	struct worker_pool *pool;
	struct list_head node;
	unsigned long last_active;
	unsigned int flags;
	int id;
	char desc[WORKER_DESC_LEN];
	struct workqueue_struct *rescue_wq;
};

/* An on-stack item that completes when the item it follows has run. */
struct wq_barrier {
	struct work_struct work;
	struct completion done;
	struct task_struct *task;
};

static struct kmem_cache *pwq_cache;

static cpumask_var_t *wq_numa_possible_cpumask;
static bool wq_disable_numa;
module_param_named(disable_numa, wq_disable_numa, bool, 0444);
static bool wq_power_efficient;
module_param_named(power_efficient, wq_power_efficient, bool, 0444);
static bool wq_debug_force_rr_cpu;
module_param_named(debug_force_rr_cpu, wq_debug_force_rr_cpu, bool, 0644);
static bool wq_numa_enabled;
static struct workqueue_attrs *wq_update_unbound_numa_attrs_buf;

/* The pools, the workqueue list and the unbound attributes.  Taken after
 * CPU hotplug is held off and before any workqueue's mutex. */
static DEFINE_MUTEX(wq_pool_mutex);
/* The mayday lists; innermost, taken inside a pool's lock. */
static DEFINE_SPINLOCK(wq_mayday_lock);

static LIST_HEAD(workqueues);
static bool workqueue_freezing;

static cpumask_var_t wq_unbound_cpumask;
static DEFINE_PER_CPU(int, wq_rr_cpu_last);

static DEFINE_PER_CPU_SHARED_ALIGNED(struct worker_pool[NR_STD_WORKER_POOLS], cpu_worker_pools);
static DEFINE_IDR(worker_pool_idr);
static struct hlist_head unbound_pool_hash[1 << UNBOUND_POOL_HASH_ORDER];
static struct workqueue_attrs *unbound_std_wq_attrs[NR_STD_WORKER_POOLS];
static struct workqueue_attrs *ordered_wq_attrs[NR_STD_WORKER_POOLS];

static DECLARE_WAIT_QUEUE_HEAD(cancel_waitq);

struct workqueue_struct *system_wq;
EXPORT_SYMBOL(system_wq);
struct workqueue_struct *system_highpri_wq;
EXPORT_SYMBOL_GPL(system_highpri_wq);
struct workqueue_struct *system_long_wq;
EXPORT_SYMBOL_GPL(system_long_wq);
struct workqueue_struct *system_unbound_wq;
EXPORT_SYMBOL_GPL(system_unbound_wq);
struct workqueue_struct *system_freezable_wq;
EXPORT_SYMBOL_GPL(system_freezable_wq);
struct workqueue_struct *system_power_efficient_wq;
EXPORT_SYMBOL_GPL(system_power_efficient_wq);
struct workqueue_struct *system_freezable_power_efficient_wq;
EXPORT_SYMBOL_GPL(system_freezable_power_efficient_wq);

static int worker_thread(void *__worker);

static void workqueue_sysfs_unregister(struct workqueue_struct *wq);
static void pwq_unbound_release_workfn(struct work_struct *work);
static int rescuer_thread(void *__rescuer);

#define for_each_cpu_worker_pool(pool, cpu)                                      \
	for ((pool) = &per_cpu(cpu_worker_pools, cpu)[0];                         \
	     (pool) < &per_cpu(cpu_worker_pools, cpu)[NR_STD_WORKER_POOLS]; (pool)++)

#define for_each_pwq(pwq, wq) list_for_each_entry((pwq), &(wq)->pwqs, pwqs_node)

static inline bool pool_busy_hash_empty(struct worker_pool *pool) __must_hold(pool->lock)
{
	for (unsigned int i = 0; i < ARRAY_SIZE(pool->busy_hash); i++)
		if (pool->busy_hash[i].first)
			return false;
	return true;
}

/* --------------------------------------------------------- the state word */

static inline void set_work_data(struct work_struct *work, unsigned long data,
				 unsigned long flags)
{
	WARN_ON_ONCE(!work_pending(work));
	__atomic_store_n(&work->data, data | flags, __ATOMIC_RELAXED);
}

static void set_work_pwq(struct work_struct *work, struct pool_workqueue *pwq,
			 unsigned long extra_flags)
{
	set_work_data(work, (unsigned long)pwq,
		      WORK_STRUCT_PENDING | WORK_STRUCT_PWQ | extra_flags);
}

static void set_work_pool_and_keep_pending(struct work_struct *work, int pool_id)
{
	set_work_data(work, (unsigned long)pool_id << WORK_OFFQ_POOL_SHIFT, WORK_STRUCT_PENDING);
}

static void set_work_pool_and_clear_pending(struct work_struct *work, int pool_id)
{
	/* Everything done to the item before must be seen by whoever
	 * queues it next; and the next queueing may not be reordered before
	 * this store. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	set_work_data(work, (unsigned long)pool_id << WORK_OFFQ_POOL_SHIFT, 0);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

static void clear_work_data(struct work_struct *work)
{
	__atomic_thread_fence(__ATOMIC_RELEASE);
	set_work_data(work, WORK_STRUCT_NO_POOL, 0);
}

static struct pool_workqueue *get_work_pwq(struct work_struct *work)
{
	unsigned long data = __atomic_load_n(&work->data, __ATOMIC_RELAXED);

	if (data & WORK_STRUCT_PWQ)
		return (struct pool_workqueue *)(data & WORK_STRUCT_WQ_DATA_MASK);
	return nullptr;
}

static struct worker_pool *get_work_pool(struct work_struct *work)
{
	unsigned long data = __atomic_load_n(&work->data, __ATOMIC_RELAXED);
	int pool_id;

	if (data & WORK_STRUCT_PWQ)
		return ((struct pool_workqueue *)(data & WORK_STRUCT_WQ_DATA_MASK))->pool;
	pool_id = (int)(data >> WORK_OFFQ_POOL_SHIFT);
	if (pool_id == WORK_OFFQ_POOL_NONE)
		return nullptr;
	return (struct worker_pool *)idr_find(&worker_pool_idr, pool_id);
}

static int get_work_pool_id(struct work_struct *work)
{
	unsigned long data = __atomic_load_n(&work->data, __ATOMIC_RELAXED);

	if (data & WORK_STRUCT_PWQ)
		return ((struct pool_workqueue *)(data & WORK_STRUCT_WQ_DATA_MASK))->pool->id;
	return (int)(data >> WORK_OFFQ_POOL_SHIFT);
}

static int get_work_color(struct work_struct *work)
{
	return (int)((__atomic_load_n(&work->data, __ATOMIC_RELAXED) >> WORK_STRUCT_COLOR_SHIFT) &
		     ((1 << WORK_STRUCT_COLOR_BITS) - 1));
}

static int work_color_to_flags(int color)
{
	return color << WORK_STRUCT_COLOR_SHIFT;
}

static void mark_work_canceling(struct work_struct *work)
{
	unsigned long pool_id = (unsigned long)get_work_pool_id(work);

	set_work_data(work, (pool_id << WORK_OFFQ_POOL_SHIFT) | WORK_OFFQ_CANCELING,
		      WORK_STRUCT_PENDING);
}

static bool work_is_canceling(struct work_struct *work)
{
	unsigned long data = __atomic_load_n(&work->data, __ATOMIC_RELAXED);

	return !(data & WORK_STRUCT_PWQ) && (data & WORK_OFFQ_CANCELING);
}

static inline bool test_and_set_work_pending(struct work_struct *work)
{
	return __atomic_fetch_or(&work->data, WORK_STRUCT_PENDING, __ATOMIC_SEQ_CST) &
	       WORK_STRUCT_PENDING;
}

/* ---------------------------------------------- concurrency management */

static bool __need_more_worker(struct worker_pool *pool)
{
	return !pool->nr_running.read_relaxed();
}

static bool need_more_worker(struct worker_pool *pool)
{
	return !list_empty(&pool->worklist) && __need_more_worker(pool);
}

static bool may_start_working(struct worker_pool *pool) __must_hold(pool->lock)
{
	return pool->nr_idle;
}

static bool keep_working(struct worker_pool *pool)
{
	return !list_empty(&pool->worklist) && pool->nr_running.read_relaxed() <= 1;
}

static bool need_to_create_worker(struct worker_pool *pool) __must_hold(pool->lock)
{
	return need_more_worker(pool) && !may_start_working(pool);
}

static bool too_many_workers(struct worker_pool *pool) __must_hold(pool->lock)
{
	return wq_too_many_workers(pool->nr_idle, pool->nr_workers,
				   mutex_is_locked(&pool->manager_arb));
}

static struct worker *first_idle_worker(struct worker_pool *pool)
{
	if (unlikely(list_empty(&pool->idle_list)))
		return nullptr;
	return list_first_entry(&pool->idle_list, struct worker, entry);
}

static void wake_up_worker(struct worker_pool *pool)
{
	struct worker *worker = first_idle_worker(pool);

	if (likely(worker))
		wake_up_process(worker->task);
}

void wq_worker_waking_up(struct task_struct *task, int cpu)
{
	struct worker *worker = (struct worker *)kthread_data(task);

	if (!(worker->flags & WORKER_NOT_RUNNING)) {
		WARN_ON_ONCE(worker->pool->cpu != cpu);
		worker->pool->nr_running.inc_relaxed();
	}
}

struct task_struct *wq_worker_sleeping(struct task_struct *task)
{
	struct worker *worker = (struct worker *)kthread_data(task), *to_wakeup = nullptr;
	struct worker_pool *pool;

	if (worker->flags & WORKER_NOT_RUNNING)
		return nullptr;
	pool = worker->pool;
	if (WARN_ON_ONCE(pool->cpu != smp_processor_id()))
		return nullptr;
	/* The run-queue lock is held and the pool's CPU is this one, so the
	 * worklist can be read without the pool lock: a queuer that races
	 * sees nr_running 0 and wakes a worker itself. */
	if (pool->nr_running.dec_and_test() && !list_empty(&pool->worklist))
		to_wakeup = first_idle_worker(pool);
	return to_wakeup ? to_wakeup->task : nullptr;
}

static void worker_set_flags(struct worker *worker, unsigned int flags)
{
	struct worker_pool *pool = worker->pool;

	WARN_ON_ONCE(worker->task != current);
	if ((flags & WORKER_NOT_RUNNING) && !(worker->flags & WORKER_NOT_RUNNING))
		pool->nr_running.dec_relaxed();
	worker->flags |= flags;
}

static void worker_clr_flags(struct worker *worker, unsigned int flags)
{
	struct worker_pool *pool = worker->pool;
	unsigned int oflags = worker->flags;

	WARN_ON_ONCE(worker->task != current);
	worker->flags &= ~flags;
	if ((flags & WORKER_NOT_RUNNING) && (oflags & WORKER_NOT_RUNNING))
		if (!(worker->flags & WORKER_NOT_RUNNING))
			pool->nr_running.inc_relaxed();
}

/* ------------------------------------------------------------- busy hash */

static struct worker *find_worker_executing_work(struct worker_pool *pool,
						 struct work_struct *work)
{
	struct worker *worker;

	hlist_for_each_entry(worker, &pool->busy_hash[wq_busy_hash(work, BUSY_WORKER_HASH_ORDER)],
			     hentry)
		if (worker->current_work == work && worker->current_func == work->func)
			return worker;
	return nullptr;
}

/* Moves work and every item linked behind it to head; *nextp is the item
 * after the last one moved. */
static void move_linked_works(struct work_struct *work, struct list_head *head,
			      struct work_struct **nextp)
{
	struct work_struct *n;

	list_for_each_entry_safe_from(work, n, nullptr, entry) {
		list_move_tail(&work->entry, head);
		if (!(__atomic_load_n(&work->data, __ATOMIC_RELAXED) & WORK_STRUCT_LINKED))
			break;
	}
	if (nextp)
		*nextp = n;
}

/* ------------------------------------------------------ pool_workqueues */

/* A pwq never changes pool, so a caller holding the lock of the pool it
 * found the pwq on (pool == pwq->pool, or a worker of that pool running
 * one of its items) holds pwq->pool->lock under another name, which the
 * analysis cannot equate.  Checks nothing at run time. */
static inline void pwq_pool_lock_held(struct pool_workqueue *pwq, struct worker_pool *pool)
	__must_hold(pool->lock) __asserts_held(pwq->pool->lock)
{
	(void)pwq;
	(void)pool;
}

static void get_pwq(struct pool_workqueue *pwq) __must_hold(pwq->pool->lock)
{
	WARN_ON_ONCE(pwq->refcnt <= 0);
	pwq->refcnt++;
}

static void put_pwq(struct pool_workqueue *pwq) __must_hold(pwq->pool->lock)
{
	if (likely(--pwq->refcnt))
		return;
	if (WARN_ON_ONCE(!(pwq->wq->flags & WQ_UNBOUND)))
		return;
	/* Its pool's lock is held: release it from a worker. */
	queue_work_on(WORK_CPU_UNBOUND, system_wq, &pwq->unbound_release_work);
}

static void put_pwq_unlocked(struct pool_workqueue *pwq)
{
	if (pwq) {
		spin_lock_irq(&pwq->pool->lock);
		put_pwq(pwq);
		spin_unlock_irq(&pwq->pool->lock);
	}
}

/* The caller holds the lock of the item's pool, which the analysis cannot
 * name from the item. */
static void pwq_activate_delayed_work(struct work_struct *work) __no_thread_safety_analysis
{
	struct pool_workqueue *pwq = get_work_pwq(work);

	if (list_empty(&pwq->pool->worklist))
		pwq->pool->watchdog_ts = jiffies;
	move_linked_works(work, &pwq->pool->worklist, nullptr);
	__atomic_fetch_and(&work->data, ~(unsigned long)WORK_STRUCT_DELAYED, __ATOMIC_RELAXED);
	pwq->nr_active++;
}

static void pwq_activate_first_delayed(struct pool_workqueue *pwq) __must_hold(pwq->pool->lock)
{
	pwq_activate_delayed_work(list_first_entry(&pwq->delayed_works, struct work_struct, entry));
}

/* Read under a pool's lock, not the workqueue's mutex: the last pwq of a
 * flush completes the first flusher, which waits on that completion and so
 * can neither leave nor change first_flusher before it. */
static struct wq_flusher *flush_waiter(struct workqueue_struct *wq) __no_thread_safety_analysis
{
	return wq->first_flusher;
}

static void pwq_dec_nr_in_flight(struct pool_workqueue *pwq, int color)
	__must_hold(pwq->pool->lock)
{
	if (color == WORK_NO_COLOR)
		goto out_put;

	pwq->nr_in_flight[color]--;
	pwq->nr_active--;
	if (!list_empty(&pwq->delayed_works) && pwq->nr_active < pwq->max_active)
		pwq_activate_first_delayed(pwq);

	if (likely(pwq->flush_color != color))
		goto out_put;
	if (pwq->nr_in_flight[color])
		goto out_put;
	pwq->flush_color = -1;
	if (pwq->wq->nr_pwqs_to_flush.dec_and_test())
		complete(&flush_waiter(pwq->wq)->done);
out_put:
	put_pwq(pwq);
}

/* ---------------------------------------------------------------- queueing */

static void insert_work(struct pool_workqueue *pwq, struct work_struct *work,
			struct list_head *head, unsigned int extra_flags)
	__must_hold(pwq->pool->lock)
{
	struct worker_pool *pool = pwq->pool;

	set_work_pwq(work, pwq, extra_flags);
	list_add_tail(&work->entry, head);
	get_pwq(pwq);
	/* The queued item must be visible before nr_running is read, or a
	 * worker going to sleep and this queuer could both see no need. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (__need_more_worker(pool))
		wake_up_worker(pool);
}

static struct worker *current_wq_worker(void)
{
	if (!in_interrupt() && (current->flags & PF_WQ_WORKER))
		return (struct worker *)kthread_data(current);
	return nullptr;
}

/* Queued from a worker running an item of the same workqueue. */
static bool is_chained_work(struct workqueue_struct *wq)
{
	struct worker *worker = current_wq_worker();

	return worker && worker->current_pwq->wq == wq;
}

static int wq_select_unbound_cpu(int cpu)
{
	static bool printed_dbg_warning;
	int new_cpu;

	if (likely(!wq_debug_force_rr_cpu)) {
		if (cpumask_test_cpu(cpu, wq_unbound_cpumask))
			return cpu;
	} else if (!printed_dbg_warning) {
		pr_warn("workqueue: round-robin CPU selection forced, expect performance impact\n");
		printed_dbg_warning = true;
	}
	if (cpumask_empty(wq_unbound_cpumask))
		return cpu;

	new_cpu = __this_cpu_read(wq_rr_cpu_last);
	new_cpu = (int)cpumask_next_and(new_cpu, wq_unbound_cpumask, cpu_online_mask);
	if (unlikely(new_cpu >= nr_cpu_ids)) {
		new_cpu = (int)cpumask_first_and(wq_unbound_cpumask, cpu_online_mask);
		if (unlikely(new_cpu >= nr_cpu_ids))
			return cpu;
	}
	__this_cpu_write(wq_rr_cpu_last, new_cpu);
	return new_cpu;
}

static struct pool_workqueue *unbound_pwq_by_node(struct workqueue_struct *wq, int node)
{
	if (unlikely(node == NUMA_NO_NODE))
		return READ_ONCE(wq->dfl_pwq);
	return READ_ONCE(wq->numa_pwq_tbl[node]);
}

/* Takes or releases last_pool->lock, pwq->pool->lock on some paths only: not
 * checked. */
static void __queue_work(int cpu, struct workqueue_struct *wq, struct work_struct *work)
	__no_thread_safety_analysis
{
	struct pool_workqueue *pwq;
	struct worker_pool *last_pool;
	struct list_head *worklist;
	unsigned int work_flags;
	unsigned int req_cpu = (unsigned int)cpu;

	WARN_ON_ONCE(!irqs_disabled());

	if (unlikely(wq->flags & __WQ_DRAINING) && WARN_ON_ONCE(!is_chained_work(wq)))
		return;
retry:
	if (req_cpu == WORK_CPU_UNBOUND)
		cpu = wq_select_unbound_cpu(smp_processor_id());

	if (!(wq->flags & WQ_UNBOUND))
		pwq = per_cpu_ptr(wq->cpu_pwqs, cpu);
	else
		pwq = unbound_pwq_by_node(wq, cpu_to_node(cpu));

	/* An item still running on another pool of this workqueue is
	 * queued behind itself there, so that it never runs twice at once. */
	last_pool = get_work_pool(work);
	if (last_pool && last_pool != pwq->pool) {
		struct worker *worker;

		spin_lock(&last_pool->lock);
		worker = find_worker_executing_work(last_pool, work);
		if (worker && worker->current_pwq->wq == wq) {
			pwq = worker->current_pwq;
		} else {
			spin_unlock(&last_pool->lock);
			spin_lock(&pwq->pool->lock);
		}
	} else {
		spin_lock(&pwq->pool->lock);
	}

	if (unlikely(!pwq->refcnt)) {
		if (wq->flags & WQ_UNBOUND) {
			/* Being replaced: the new one is installed shortly. */
			spin_unlock(&pwq->pool->lock);
			cpu_relax();
			goto retry;
		}
		WARN_ONCE(true, "workqueue: per-cpu pwq for %s on cpu%d has 0 refcnt", wq->name,
			  cpu);
	}

	if (WARN_ON(!list_empty(&work->entry))) {
		spin_unlock(&pwq->pool->lock);
		return;
	}

	pwq->nr_in_flight[pwq->work_color]++;
	work_flags = (unsigned int)work_color_to_flags(pwq->work_color);

	if (likely(pwq->nr_active < pwq->max_active)) {
		pwq->nr_active++;
		worklist = &pwq->pool->worklist;
		if (list_empty(worklist))
			pwq->pool->watchdog_ts = jiffies;
	} else {
		work_flags |= WORK_STRUCT_DELAYED;
		worklist = &pwq->delayed_works;
	}
	insert_work(pwq, work, worklist, work_flags);
	spin_unlock(&pwq->pool->lock);
}

bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	bool ret = false;
	unsigned long flags;

	local_irq_save(flags);
	if (!test_and_set_work_pending(work)) {
		__queue_work(cpu, wq, work);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}
EXPORT_SYMBOL(queue_work_on);

void delayed_work_timer_fn(unsigned long __data)
{
	struct delayed_work *dwork = (struct delayed_work *)__data;

	__queue_work(dwork->cpu, dwork->wq, &dwork->work);
}
EXPORT_SYMBOL(delayed_work_timer_fn);

static void __queue_delayed_work(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				 unsigned long delay)
{
	struct timer_list *timer = &dwork->timer;
	struct work_struct *work = &dwork->work;

	WARN_ON_ONCE(timer->function != delayed_work_timer_fn ||
		     timer->data != (unsigned long)dwork);
	WARN_ON_ONCE(timer_pending(timer));
	WARN_ON_ONCE(!list_empty(&work->entry));

	if (!delay) {
		__queue_work(cpu, wq, &dwork->work);
		return;
	}
	dwork->wq = wq;
	dwork->cpu = cpu;
	timer->expires = jiffies + delay;
	if (unlikely(cpu != WORK_CPU_UNBOUND))
		add_timer_on(timer, cpu);
	else
		add_timer(timer);
}

bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			   unsigned long delay)
{
	struct work_struct *work = &dwork->work;
	bool ret = false;
	unsigned long flags;

	local_irq_save(flags);
	if (!test_and_set_work_pending(work)) {
		__queue_delayed_work(cpu, wq, dwork, delay);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}
EXPORT_SYMBOL(queue_delayed_work_on);

/* ------------------------------------------------------------ grabbing */

/* 1: a pending item taken off its queue or timer; 0: an idle item now
 * owned; -EAGAIN: retry; -ENOENT: another task cancels it with waiting.
 * Interrupts stay disabled (saved in *flags) on 0 and 1. */
static int try_to_grab_pending(struct work_struct *work, bool is_dwork, unsigned long *flags)
{
	struct worker_pool *pool;
	struct pool_workqueue *pwq;

	local_irq_save(*flags);

	if (is_dwork) {
		struct delayed_work *dwork = to_delayed_work(work);

		if (likely(del_timer(&dwork->timer)))
			return 1;
	}
	if (!test_and_set_work_pending(work))
		return 0;

	pool = get_work_pool(work);
	if (!pool)
		goto fail;
	spin_lock(&pool->lock);
	pwq = get_work_pwq(work);
	if (pwq && pwq->pool == pool) {
		pwq_pool_lock_held(pwq, pool);
		if (__atomic_load_n(&work->data, __ATOMIC_RELAXED) & WORK_STRUCT_DELAYED)
			pwq_activate_delayed_work(work);
		list_del_init(&work->entry);
		pwq_dec_nr_in_flight(pwq, get_work_color(work));
		set_work_pool_and_keep_pending(work, pool->id);
		spin_unlock(&pool->lock);
		return 1;
	}
	spin_unlock(&pool->lock);
fail:
	local_irq_restore(*flags);
	if (work_is_canceling(work))
		return -ENOENT;
	cpu_relax();
	return -EAGAIN;
}

bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			 unsigned long delay)
{
	unsigned long flags;
	int ret;

	do {
		ret = try_to_grab_pending(&dwork->work, true, &flags);
	} while (unlikely(ret == -EAGAIN));

	if (likely(ret >= 0)) {
		__queue_delayed_work(cpu, wq, dwork, delay);
		local_irq_restore(flags);
	}
	/* -ENOENT: being cancelled, which counts as pending. */
	return ret != 0;
}
EXPORT_SYMBOL_GPL(mod_delayed_work_on);

/* -------------------------------------------------------- flushing one */

static void wq_barrier_func(struct work_struct *work)
{
	struct wq_barrier *barr = container_of(work, struct wq_barrier, work);

	complete(&barr->done);
}

static void insert_wq_barrier(struct pool_workqueue *pwq, struct wq_barrier *barr,
			      struct work_struct *target, struct worker *worker)
	__must_hold(pwq->pool->lock)
{
	struct list_head *head;
	unsigned int linked = 0;

	INIT_WORK(&barr->work, wq_barrier_func);
	__atomic_fetch_or(&barr->work.data, WORK_STRUCT_PENDING, __ATOMIC_RELAXED);
	init_completion(&barr->done);
	barr->task = current;

	if (worker) {
		head = worker->scheduled.next;
	} else {
		unsigned long *bits = &target->data;

		head = target->entry.next;
		linked = (unsigned int)(*bits & WORK_STRUCT_LINKED);
		__atomic_fetch_or(bits, WORK_STRUCT_LINKED, __ATOMIC_RELAXED);
	}
	insert_work(pwq, &barr->work, head, (unsigned int)work_color_to_flags(WORK_NO_COLOR) | linked);
}

static void check_flush_dependency(struct workqueue_struct *target_wq,
				   struct work_struct *target_work)
{
	work_func_t target_func = target_work ? target_work->func : nullptr;
	struct worker *worker;

	if (target_wq->flags & WQ_MEM_RECLAIM)
		return;
	worker = current_wq_worker();
	WARN_ONCE(current->flags & PF_MEMALLOC,
		  "workqueue: PF_MEMALLOC task %d(%s) is flushing !WQ_MEM_RECLAIM %s:%pf",
		  current->pid, current->comm, target_wq->name, (void *)target_func);
	WARN_ONCE(worker && ((worker->current_pwq->wq->flags & (WQ_MEM_RECLAIM | __WQ_LEGACY)) ==
			     WQ_MEM_RECLAIM),
		  "workqueue: WQ_MEM_RECLAIM %s:%pf is flushing !WQ_MEM_RECLAIM %s:%pf",
		  worker ? worker->current_pwq->wq->name : "",
		  worker ? (void *)worker->current_func : nullptr, target_wq->name,
		  (void *)target_func);
}

static bool start_flush_work(struct work_struct *work, struct wq_barrier *barr)
{
	struct worker *worker = nullptr;
	struct worker_pool *pool;
	struct pool_workqueue *pwq;

	_cond_resched();
	local_irq_disable();
	pool = get_work_pool(work);
	if (!pool) {
		local_irq_enable();
		return false;
	}
	spin_lock(&pool->lock);
	pwq = get_work_pwq(work);
	if (pwq) {
		if (unlikely(pwq->pool != pool))
			goto already_gone;
	} else {
		worker = find_worker_executing_work(pool, work);
		if (!worker)
			goto already_gone;
		pwq = worker->current_pwq;
	}
	pwq_pool_lock_held(pwq, pool);
	check_flush_dependency(pwq->wq, work);
	insert_wq_barrier(pwq, barr, work, worker);
	spin_unlock_irq(&pool->lock);
	return true;
already_gone:
	spin_unlock_irq(&pool->lock);
	return false;
}

bool flush_work(struct work_struct *work)
{
	struct wq_barrier barr;

	if (start_flush_work(work, &barr)) {
		wait_for_completion(&barr.done);
		return true;
	}
	return false;
}
EXPORT_SYMBOL_GPL(flush_work);

bool flush_delayed_work(struct delayed_work *dwork)
{
	local_irq_disable();
	if (del_timer_sync(&dwork->timer))
		__queue_work(dwork->cpu, dwork->wq, &dwork->work);
	local_irq_enable();
	return flush_work(&dwork->work);
}
EXPORT_SYMBOL(flush_delayed_work);

/* ---------------------------------------------------------- cancelling */

struct cwt_wait {
	wait_queue_t wait;
	struct work_struct *work;
};

static int cwt_wakefn(wait_queue_t *wait, unsigned int mode, int sync, void *key)
{
	struct cwt_wait *cwait = container_of(wait, struct cwt_wait, wait);

	if (cwait->work != key)
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

static bool __cancel_work_timer(struct work_struct *work, bool is_dwork)
{
	unsigned long flags;
	int ret;

	do {
		ret = try_to_grab_pending(work, is_dwork, &flags);
		if (unlikely(ret == -ENOENT)) {
			/* Another task cancels it with waiting: sleep until it
			 * is idle, then try again. */
			struct cwt_wait cwait;

			cwait.wait.flags = 0;
			cwait.wait.private_ = current;
			cwait.wait.func = cwt_wakefn;
			INIT_LIST_HEAD(&cwait.wait.task_list);
			cwait.work = work;
			prepare_to_wait_exclusive(&cancel_waitq, &cwait.wait, TASK_UNINTERRUPTIBLE);
			if (work_is_canceling(work))
				schedule();
			finish_wait(&cancel_waitq, &cwait.wait);
		}
	} while (unlikely(ret < 0));

	mark_work_canceling(work);
	local_irq_restore(flags);

	flush_work(work);
	clear_work_data(work);

	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (waitqueue_active(&cancel_waitq))
		__wake_up(&cancel_waitq, TASK_NORMAL, 1, work);
	return ret;
}

bool cancel_work_sync(struct work_struct *work)
{
	return __cancel_work_timer(work, false);
}
EXPORT_SYMBOL_GPL(cancel_work_sync);

bool cancel_delayed_work_sync(struct delayed_work *dwork)
{
	return __cancel_work_timer(&dwork->work, true);
}
EXPORT_SYMBOL(cancel_delayed_work_sync);

static bool __cancel_work(struct work_struct *work, bool is_dwork)
{
	unsigned long flags;
	int ret;

	do {
		ret = try_to_grab_pending(work, is_dwork, &flags);
	} while (unlikely(ret == -EAGAIN));

	if (unlikely(ret < 0))
		return false;
	set_work_pool_and_clear_pending(work, get_work_pool_id(work));
	local_irq_restore(flags);
	return ret;
}

bool cancel_work(struct work_struct *work)
{
	return __cancel_work(work, false);
}

bool cancel_delayed_work(struct delayed_work *dwork)
{
	return __cancel_work(&dwork->work, true);
}
EXPORT_SYMBOL(cancel_delayed_work);

unsigned int work_busy(struct work_struct *work)
{
	struct worker_pool *pool;
	unsigned long flags;
	unsigned int ret = 0;

	if (work_pending(work))
		ret |= WORK_BUSY_PENDING;
	local_irq_save(flags);
	pool = get_work_pool(work);
	if (pool) {
		spin_lock(&pool->lock);
		if (find_worker_executing_work(pool, work))
			ret |= WORK_BUSY_RUNNING;
		spin_unlock(&pool->lock);
	}
	local_irq_restore(flags);
	return ret;
}
EXPORT_SYMBOL_GPL(work_busy);

bool workqueue_congested(int cpu, struct workqueue_struct *wq)
{
	struct pool_workqueue *pwq;
	bool ret;

	rcu_read_lock_sched();
	if (cpu == WORK_CPU_UNBOUND)
		cpu = smp_processor_id();
	if (!(wq->flags & WQ_UNBOUND))
		pwq = per_cpu_ptr(wq->cpu_pwqs, cpu);
	else
		pwq = unbound_pwq_by_node(wq, cpu_to_node(cpu));
	ret = !list_empty(&pwq->delayed_works);
	rcu_read_unlock_sched();
	return ret;
}
EXPORT_SYMBOL_GPL(workqueue_congested);

int execute_in_process_context(work_func_t fn, struct execute_work *ew)
{
	if (!in_interrupt()) {
		fn(&ew->work);
		return 0;
	}
	INIT_WORK(&ew->work, fn);
	schedule_work(&ew->work);
	return 1;
}
EXPORT_SYMBOL_GPL(execute_in_process_context);

struct work_for_cpu {
	struct work_struct work;
	long (*fn)(void *);
	void *arg;
	long ret;
};

static void work_for_cpu_fn(struct work_struct *work)
{
	struct work_for_cpu *wfc = container_of(work, struct work_for_cpu, work);

	wfc->ret = wfc->fn(wfc->arg);
}

long work_on_cpu(int cpu, long (*fn)(void *), void *arg)
{
	struct work_for_cpu wfc = { {}, fn, arg, 0 };

	INIT_WORK(&wfc.work, work_for_cpu_fn);
	schedule_work_on(cpu, &wfc.work);
	flush_work(&wfc.work);
	return wfc.ret;
}
EXPORT_SYMBOL_GPL(work_on_cpu);

int schedule_on_each_cpu(work_func_t func)
{
	struct work_struct *works;
	int cpu;

	works = alloc_percpu(struct work_struct);
	if (!works)
		return -ENOMEM;
	get_online_cpus();
	for_each_online_cpu(cpu) {
		struct work_struct *work = per_cpu_ptr(works, cpu);

		INIT_WORK(work, func);
		schedule_work_on(cpu, work);
	}
	for_each_online_cpu(cpu)
		flush_work(per_cpu_ptr(works, cpu));
	put_online_cpus();
	free_percpu(works);
	return 0;
}

/* --------------------------------------------------------------- workers */

static struct worker *alloc_worker(int node)
{
	struct worker *worker = (struct worker *)kzalloc_node(sizeof(*worker), GFP_KERNEL, node);

	if (worker) {
		INIT_LIST_HEAD(&worker->entry);
		INIT_LIST_HEAD(&worker->scheduled);
		INIT_LIST_HEAD(&worker->node);
		worker->flags = WORKER_PREP;
	}
	return worker;
}

static void worker_attach_to_pool(struct worker *worker, struct worker_pool *pool)
{
	mutex_lock(&pool->attach_mutex);
	set_cpus_allowed_ptr(worker->task, pool->attrs->cpumask);
	if (pool->flags & POOL_DISASSOCIATED)
		worker->flags |= WORKER_UNBOUND;
	list_add_tail(&worker->node, &pool->workers);
	mutex_unlock(&pool->attach_mutex);
}

static void worker_detach_from_pool(struct worker *worker, struct worker_pool *pool)
{
	struct completion *detach_completion = nullptr;

	mutex_lock(&pool->attach_mutex);
	list_del(&worker->node);
	if (list_empty(&pool->workers))
		detach_completion = pool->detach_completion;
	mutex_unlock(&pool->attach_mutex);

	worker->flags &= ~(WORKER_UNBOUND | WORKER_REBOUND);
	if (detach_completion)
		complete(detach_completion);
}

/* The caller holds the worker's pool lock, named through its own pointer
 * to the pool, which the analysis does not equate with worker->pool. */
static void worker_enter_idle(struct worker *worker) __no_thread_safety_analysis
{
	struct worker_pool *pool = worker->pool;

	if (WARN_ON_ONCE(worker->flags & WORKER_IDLE) ||
	    WARN_ON_ONCE(!list_empty(&worker->entry) &&
			 (worker->hentry.next || worker->hentry.pprev)))
		return;
	worker->flags |= WORKER_IDLE;
	pool->nr_idle++;
	worker->last_active = jiffies;
	list_add(&worker->entry, &pool->idle_list);

	if (too_many_workers(pool) && !timer_pending(&pool->idle_timer))
		mod_timer(&pool->idle_timer, jiffies + IDLE_WORKER_TIMEOUT);

	WARN_ON_ONCE(!(pool->flags & POOL_DISASSOCIATED) && pool->nr_workers == pool->nr_idle &&
		     pool->nr_running.read_relaxed());
}

/* The caller holds the worker's pool lock (see worker_enter_idle). */
static void worker_leave_idle(struct worker *worker) __no_thread_safety_analysis
{
	struct worker_pool *pool = worker->pool;

	if (WARN_ON_ONCE(!(worker->flags & WORKER_IDLE)))
		return;
	worker->flags &= ~WORKER_IDLE;
	pool->nr_idle--;
	list_del_init(&worker->entry);
}

static struct worker *create_worker(struct worker_pool *pool)
{
	struct worker *worker = nullptr;
	int id;
	char id_buf[16];

	id = ida_simple_get(&pool->worker_ida, 0, 0, GFP_KERNEL);
	if (id < 0)
		goto fail;
	worker = alloc_worker(pool->node);
	if (!worker)
		goto fail;
	worker->pool = pool;
	worker->id = id;

	wq_worker_name(id_buf, sizeof(id_buf), pool->cpu, pool->id, id, pool->attrs->nice < 0);
	worker->task = kthread_create_on_node(worker_thread, worker, pool->node, "kworker/%s",
					      id_buf);
	if (IS_ERR(worker->task))
		goto fail;

	set_user_nice(worker->task, pool->attrs->nice);
	kthread_bind_mask(worker->task, pool->attrs->cpumask);
	worker_attach_to_pool(worker, pool);

	spin_lock_irq(&pool->lock);
	pool->nr_workers++;
	worker_enter_idle(worker);
	wake_up_process(worker->task);
	spin_unlock_irq(&pool->lock);
	return worker;
fail:
	if (id >= 0)
		ida_simple_remove(&pool->worker_ida, (unsigned int)id);
	kfree(worker);
	return nullptr;
}

/* The caller holds the worker's pool lock (see worker_enter_idle). */
static void destroy_worker(struct worker *worker) __no_thread_safety_analysis
{
	struct worker_pool *pool = worker->pool;

	if (WARN_ON(worker->current_work) || WARN_ON(!list_empty(&worker->scheduled)) ||
	    WARN_ON(!(worker->flags & WORKER_IDLE)))
		return;
	pool->nr_workers--;
	pool->nr_idle--;
	list_del_init(&worker->entry);
	worker->flags |= WORKER_DIE;
	wake_up_process(worker->task);
}

static void idle_worker_timeout(unsigned long __pool)
{
	struct worker_pool *pool = (struct worker_pool *)__pool;

	spin_lock_irq(&pool->lock);
	while (too_many_workers(pool)) {
		struct worker *worker = list_entry(pool->idle_list.prev, struct worker, entry);
		unsigned long expires = worker->last_active + IDLE_WORKER_TIMEOUT;

		if (time_before(jiffies, expires)) {
			mod_timer(&pool->idle_timer, expires);
			break;
		}
		destroy_worker(worker);
	}
	spin_unlock_irq(&pool->lock);
}

/* The item is on pool's worklist, so its pwq belongs to pool. */
static void send_mayday(struct worker_pool *pool, struct work_struct *work)
	__must_hold(pool->lock, wq_mayday_lock)
{
	struct pool_workqueue *pwq = get_work_pwq(work);
	struct workqueue_struct *wq = pwq->wq;

	pwq_pool_lock_held(pwq, pool);

	if (!wq->rescuer)
		return;
	if (list_empty(&pwq->mayday_node)) {
		get_pwq(pwq);
		list_add_tail(&pwq->mayday_node, &wq->maydays);
		wake_up_process(wq->rescuer->task);
	}
}

static void pool_mayday_timeout(unsigned long __pool)
{
	struct worker_pool *pool = (struct worker_pool *)__pool;
	struct work_struct *work;

	spin_lock_irq(&pool->lock);
	spin_lock(&wq_mayday_lock);
	if (need_to_create_worker(pool)) {
		list_for_each_entry(work, &pool->worklist, entry)
			send_mayday(pool, work);
	}
	spin_unlock(&wq_mayday_lock);
	spin_unlock_irq(&pool->lock);

	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INTERVAL);
}

/* Drops and retakes pool->lock inside its loop: not checked. */
static void maybe_create_worker(struct worker_pool *pool)
	__no_thread_safety_analysis
{
restart:
	spin_unlock_irq(&pool->lock);
	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INITIAL_TIMEOUT);
	for (;;) {
		if (create_worker(pool) || !need_to_create_worker(pool))
			break;
		schedule_timeout_interruptible(CREATE_COOLDOWN);
		if (!need_to_create_worker(pool))
			break;
	}
	del_timer_sync(&pool->mayday_timer);
	spin_lock_irq(&pool->lock);
	if (need_to_create_worker(pool))
		goto restart;
}

static bool manage_workers(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;

	if (!mutex_trylock(&pool->manager_arb))
		return false;
	pool->manager = worker;
	maybe_create_worker(pool);
	pool->manager = nullptr;
	mutex_unlock(&pool->manager_arb);
	return true;
}

/* Takes or releases pool->lock on some paths only: not checked. */
static void process_one_work(struct worker *worker, struct work_struct *work)
	__no_thread_safety_analysis
{
	struct pool_workqueue *pwq = get_work_pwq(work);
	struct worker_pool *pool = worker->pool;
	bool cpu_intensive = pwq->wq->flags & WQ_CPU_INTENSIVE;
	struct worker *collision;
	int work_color;

	WARN_ON_ONCE(!(pool->flags & POOL_DISASSOCIATED) && pool->cpu != smp_processor_id());

	collision = find_worker_executing_work(pool, work);
	if (unlikely(collision)) {
		move_linked_works(work, &collision->scheduled, nullptr);
		return;
	}

	hlist_add_head(&worker->hentry,
		       &pool->busy_hash[wq_busy_hash(work, BUSY_WORKER_HASH_ORDER)]);
	worker->current_work = work;
	worker->current_func = work->func;
	worker->current_pwq = pwq;
	work_color = get_work_color(work);
	list_del_init(&work->entry);

	if (unlikely(cpu_intensive))
		worker_set_flags(worker, WORKER_CPU_INTENSIVE);
	/* Chain execution for workers that are not counted. */
	if (need_more_worker(pool))
		wake_up_worker(pool);

	set_work_pool_and_clear_pending(work, pool->id);
	spin_unlock_irq(&pool->lock);

	worker->current_func(work);
	/* The item may be freed by now: only its address is used below. */

	if (unlikely(preempt_count())) {
		pr_err("BUG: workqueue leaked lock or atomic: %s/0x%08x/%d\n"
		       "     last function: %pf\n",
		       current->comm, preempt_count(), current->pid, (void *)worker->current_func);
		dump_stack();
	}
	if (!_cond_resched())
		rcu_all_qs();

	spin_lock_irq(&pool->lock);
	if (unlikely(cpu_intensive))
		worker_clr_flags(worker, WORKER_CPU_INTENSIVE);
	hlist_del_init(&worker->hentry);
	worker->current_work = nullptr;
	worker->current_func = nullptr;
	worker->current_pwq = nullptr;
	worker->desc_valid = false;
	pwq_dec_nr_in_flight(pwq, work_color);
}

static void process_scheduled_works(struct worker *worker)
{
	while (!list_empty(&worker->scheduled)) {
		struct work_struct *work =
			list_first_entry(&worker->scheduled, struct work_struct, entry);

		process_one_work(worker, work);
	}
}

static int worker_thread(void *__worker)
{
	struct worker *worker = (struct worker *)__worker;
	struct worker_pool *pool = worker->pool;

	worker->task->flags |= PF_WQ_WORKER;
woke_up:
	spin_lock_irq(&pool->lock);
	if (unlikely(worker->flags & WORKER_DIE)) {
		spin_unlock_irq(&pool->lock);
		WARN_ON_ONCE(!list_empty(&worker->entry));
		worker->task->flags &= ~PF_WQ_WORKER;
		strscpy(worker->task->comm, "kworker/dying", sizeof(worker->task->comm));
		ida_simple_remove(&pool->worker_ida, (unsigned int)worker->id);
		worker_detach_from_pool(worker, pool);
		kfree(worker);
		return 0;
	}
	worker_leave_idle(worker);
recheck:
	if (!need_more_worker(pool))
		goto sleep;
	if (unlikely(!may_start_working(pool)) && manage_workers(worker))
		goto recheck;

	WARN_ON_ONCE(!list_empty(&worker->scheduled));
	worker_clr_flags(worker, WORKER_PREP | WORKER_REBOUND);

	do {
		struct work_struct *work =
			list_first_entry(&pool->worklist, struct work_struct, entry);

		pool->watchdog_ts = jiffies;
		if (likely(!(__atomic_load_n(&work->data, __ATOMIC_RELAXED) & WORK_STRUCT_LINKED))) {
			process_one_work(worker, work);
			if (unlikely(!list_empty(&worker->scheduled)))
				process_scheduled_works(worker);
		} else {
			move_linked_works(work, &worker->scheduled, nullptr);
			process_scheduled_works(worker);
		}
	} while (keep_working(pool));

	worker_set_flags(worker, WORKER_PREP);
sleep:
	worker_enter_idle(worker);
	__set_current_state(TASK_INTERRUPTIBLE);
	spin_unlock_irq(&pool->lock);
	schedule();
	goto woke_up;
}

void set_worker_desc(const char *fmt, ...)
{
	struct worker *worker = current_wq_worker();
	va_list args;

	if (worker) {
		va_start(args, fmt);
		vsnprintf(worker->desc, sizeof(worker->desc), fmt, args);
		va_end(args);
		worker->desc_valid = true;
	}
}

void print_worker_info(const char *log_lvl, struct task_struct *task)
{
	char name[WQ_NAME_LEN] = {};
	char desc[WORKER_DESC_LEN] = {};
	struct pool_workqueue *pwq = nullptr;
	struct workqueue_struct *wq = nullptr;
	bool desc_valid = false;
	struct worker *worker;
	work_func_t func = nullptr;

	if (!(task->flags & PF_WQ_WORKER))
		return;
	/* The worker may be on its way out: read with fault-tolerant reads. */
	worker = (struct worker *)kthread_probe_data(task);
	if (!worker)
		return;
	/* A failed read leaves the field empty. */
	if (probe_kernel_read(&func, &worker->current_func, sizeof(func)))
		func = nullptr;
	if (probe_kernel_read(&pwq, &worker->current_pwq, sizeof(pwq)))
		pwq = nullptr;
	if (pwq && probe_kernel_read(&wq, &pwq->wq, sizeof(wq)))
		wq = nullptr;
	if (wq && probe_kernel_read(name, wq->name, sizeof(name) - 1))
		name[0] = '\0';
	if (probe_kernel_read(&desc_valid, &worker->desc_valid, sizeof(desc_valid)))
		desc_valid = false;
	if (desc_valid && probe_kernel_read(desc, worker->desc, sizeof(desc) - 1))
		desc[0] = '\0';

	if (func || name[0] || desc[0]) {
		printk("%sWorkqueue: %s %pf", log_lvl, name, (void *)func);
		if (desc[0])
			pr_cont(" (%s)", desc);
		pr_cont("\n");
	}
}

/* ------------------------------------------- flushing whole workqueues */

static bool flush_workqueue_prep_pwqs(struct workqueue_struct *wq, int flush_color,
				      int work_color) __must_hold(wq->mutex)
{
	bool wait = false;
	struct pool_workqueue *pwq;

	if (flush_color >= 0) {
		WARN_ON_ONCE(wq->nr_pwqs_to_flush.read_relaxed());
		wq->nr_pwqs_to_flush.set_relaxed(1);
	}
	for_each_pwq(pwq, wq) {
		struct worker_pool *pool = pwq->pool;

		spin_lock_irq(&pool->lock);
		pwq_pool_lock_held(pwq, pool);
		if (flush_color >= 0) {
			WARN_ON_ONCE(pwq->flush_color != -1);
			if (pwq->nr_in_flight[flush_color]) {
				pwq->flush_color = flush_color;
				wq->nr_pwqs_to_flush.inc_relaxed();
				wait = true;
			}
		}
		if (work_color >= 0) {
			WARN_ON_ONCE(work_color != work_next_color(pwq->work_color));
			pwq->work_color = work_color;
		}
		spin_unlock_irq(&pool->lock);
	}
	if (flush_color >= 0 && wq->nr_pwqs_to_flush.dec_and_test())
		complete(&wq->first_flusher->done);
	return wait;
}

/* Without the mutex: a flusher that was first when its flush completed
 * stays first until it clears first_flusher itself, so a flusher that is
 * not first may leave; a first one checks again under the mutex. */
static bool may_be_first_flusher(struct workqueue_struct *wq, struct wq_flusher *f)
	__no_thread_safety_analysis
{
	return wq->first_flusher == f;
}

void flush_workqueue(struct workqueue_struct *wq)
{
	struct wq_flusher this_flusher;
	int next_color;

	INIT_LIST_HEAD(&this_flusher.list);
	this_flusher.flush_color = -1;
	init_completion(&this_flusher.done);

	mutex_lock(&wq->mutex);
	next_color = work_next_color(wq->work_color);
	if (!wq_colors_full(wq->work_color, wq->flush_color)) {
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow));
		this_flusher.flush_color = wq->work_color;
		wq->work_color = next_color;

		if (!wq->first_flusher) {
			WARN_ON_ONCE(wq->flush_color != this_flusher.flush_color);
			wq->first_flusher = &this_flusher;
			if (!flush_workqueue_prep_pwqs(wq, wq->flush_color, wq->work_color)) {
				/* Nothing to flush: done. */
				wq->flush_color = next_color;
				wq->first_flusher = nullptr;
				goto out_unlock;
			}
		} else {
			WARN_ON_ONCE(wq->flush_color == this_flusher.flush_color);
			list_add_tail(&this_flusher.list, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
	} else {
		/* No colour left: wait for one in the overflow queue. */
		list_add_tail(&this_flusher.list, &wq->flusher_overflow);
	}
	check_flush_dependency(wq, nullptr);
	mutex_unlock(&wq->mutex);

	wait_for_completion(&this_flusher.done);

	/* Only the first flusher hands the flush on. */
	if (!may_be_first_flusher(wq, &this_flusher))
		return;
	mutex_lock(&wq->mutex);
	if (wq->first_flusher != &this_flusher)
		goto out_unlock;
	wq->first_flusher = nullptr;
	WARN_ON_ONCE(!list_empty(&this_flusher.list));
	WARN_ON_ONCE(wq->flush_color != this_flusher.flush_color);

	for (;;) {
		struct wq_flusher *next, *tmp;

		list_for_each_entry_safe(next, tmp, &wq->flusher_queue, list) {
			if (next->flush_color != wq->flush_color)
				break;
			list_del_init(&next->list);
			complete(&next->done);
		}
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow) &&
			     wq->flush_color != work_next_color(wq->work_color));
		wq->flush_color = work_next_color(wq->flush_color);

		if (!list_empty(&wq->flusher_overflow)) {
			list_for_each_entry(tmp, &wq->flusher_overflow, list)
				tmp->flush_color = wq->work_color;
			wq->work_color = work_next_color(wq->work_color);
			list_splice_tail_init(&wq->flusher_overflow, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
		if (list_empty(&wq->flusher_queue)) {
			WARN_ON_ONCE(wq->flush_color != wq->work_color);
			break;
		}
		WARN_ON_ONCE(wq->flush_color == wq->work_color);
		WARN_ON_ONCE(wq->flush_color != next->flush_color);

		next = list_first_entry(&wq->flusher_queue, struct wq_flusher, list);
		list_del_init(&next->list);
		wq->first_flusher = next;
		if (flush_workqueue_prep_pwqs(wq, wq->flush_color, -1))
			break;
		wq->first_flusher = nullptr;
	}
out_unlock:
	mutex_unlock(&wq->mutex);
}
EXPORT_SYMBOL(flush_workqueue);

void drain_workqueue(struct workqueue_struct *wq)
{
	unsigned int flush_cnt = 0;
	struct pool_workqueue *pwq;

	mutex_lock(&wq->mutex);
	if (!wq->nr_drainers++)
		wq->flags |= __WQ_DRAINING;
	mutex_unlock(&wq->mutex);
reflush:
	flush_workqueue(wq);

	mutex_lock(&wq->mutex);
	for_each_pwq(pwq, wq) {
		bool drained;

		spin_lock_irq(&pwq->pool->lock);
		drained = !pwq->nr_active && list_empty(&pwq->delayed_works);
		spin_unlock_irq(&pwq->pool->lock);
		if (drained)
			continue;
		if (++flush_cnt == 10 || (flush_cnt % 100 == 0 && flush_cnt <= 1000))
			pr_warn("workqueue %s: drain_workqueue() isn't complete after %u tries\n",
				wq->name, flush_cnt);
		mutex_unlock(&wq->mutex);
		goto reflush;
	}
	if (!--wq->nr_drainers)
		wq->flags &= ~__WQ_DRAINING;
	mutex_unlock(&wq->mutex);
}
EXPORT_SYMBOL_GPL(drain_workqueue);

/* ------------------------------------------------------------ rescuers */

static bool pool_needs_help(struct worker_pool *pool) __must_hold(pool->lock)
{
	return need_to_create_worker(pool);
}

static int rescuer_thread(void *__rescuer)
{
	struct worker *rescuer = (struct worker *)__rescuer;
	struct workqueue_struct *wq = rescuer->rescue_wq;
	struct list_head *scheduled = &rescuer->scheduled;
	bool should_stop;

	set_user_nice(current, RESCUER_NICE_LEVEL);
	rescuer->task->flags |= PF_WQ_WORKER;
repeat:
	set_current_state(TASK_INTERRUPTIBLE);
	/* The mayday list is emptied before a stop takes effect. */
	should_stop = kthread_should_stop();

	spin_lock_irq(&wq_mayday_lock);
	while (!list_empty(&wq->maydays)) {
		struct pool_workqueue *pwq =
			list_first_entry(&wq->maydays, struct pool_workqueue, mayday_node);
		struct worker_pool *pool = pwq->pool;
		struct work_struct *work, *n;
		bool first = true;

		__set_current_state(TASK_RUNNING);
		list_del_init(&pwq->mayday_node);
		spin_unlock_irq(&wq_mayday_lock);

		worker_attach_to_pool(rescuer, pool);

		spin_lock_irq(&pool->lock);
		pwq_pool_lock_held(pwq, pool);
		rescuer->pool = pool;
		WARN_ON_ONCE(!list_empty(scheduled));
		list_for_each_entry_safe(work, n, &pool->worklist, entry) {
			if (get_work_pwq(work) == pwq) {
				if (first)
					pool->watchdog_ts = jiffies;
				move_linked_works(work, scheduled, &n);
			}
			first = false;
		}
		if (!list_empty(scheduled)) {
			process_scheduled_works(rescuer);
			/* Still starving: come back to it after the others. */
			if (pool_needs_help(pool)) {
				get_pwq(pwq);
				spin_lock(&wq_mayday_lock);
				if (list_empty(&pwq->mayday_node)) {
					list_add_tail(&pwq->mayday_node, &wq->maydays);
				} else {
					put_pwq(pwq);
				}
				spin_unlock(&wq_mayday_lock);
			}
		}
		put_pwq(pwq);
		if (need_more_worker(pool))
			wake_up_worker(pool);
		rescuer->pool = nullptr;
		spin_unlock_irq(&pool->lock);

		worker_detach_from_pool(rescuer, pool);
		spin_lock_irq(&wq_mayday_lock);
	}
	spin_unlock_irq(&wq_mayday_lock);

	if (should_stop) {
		__set_current_state(TASK_RUNNING);
		rescuer->task->flags &= ~PF_WQ_WORKER;
		return 0;
	}
	WARN_ON_ONCE(!(rescuer->flags & WORKER_NOT_RUNNING));
	schedule();
	goto repeat;
}

work_func_t current_work_func(void)
{
	struct worker *worker = current_wq_worker();

	return worker ? worker->current_func : nullptr;
}

bool current_is_workqueue_rescuer(void)
{
	struct worker *worker = current_wq_worker();

	return worker && worker->rescue_wq;
}

/* ----------------------------------------- pools, attributes, creation */

void free_workqueue_attrs(struct workqueue_attrs *attrs)
{
	kfree(attrs);
}

struct workqueue_attrs *alloc_workqueue_attrs(gfp_t gfp_mask)
{
	struct workqueue_attrs *attrs =
		(struct workqueue_attrs *)kzalloc(sizeof(*attrs), gfp_mask);

	if (attrs)
		cpumask_copy(attrs->cpumask, cpu_possible_mask);
	return attrs;
}

static void copy_workqueue_attrs(struct workqueue_attrs *to, const struct workqueue_attrs *from)
{
	to->nice = from->nice;
	cpumask_copy(to->cpumask, from->cpumask);
	to->no_numa = from->no_numa;
}

static u32 wqattrs_hash(const struct workqueue_attrs *attrs)
{
	u32 hash = jhash_1word((u32)attrs->nice, 0);

	return jhash(cpumask_bits(attrs->cpumask), BITS_TO_LONGS(nr_cpumask_bits) * sizeof(long),
		     hash);
}

static bool wqattrs_equal(const struct workqueue_attrs *a, const struct workqueue_attrs *b)
{
	return a->nice == b->nice && cpumask_equal(a->cpumask, b->cpumask);
}

/* The pool is not yet visible to anyone: nothing to lock against. */
static void pool_init_busy_hash(struct worker_pool *pool) __no_thread_safety_analysis
{
	for (unsigned int i = 0; i < ARRAY_SIZE(pool->busy_hash); i++)
		pool->busy_hash[i].first = nullptr;
}

static int init_worker_pool(struct worker_pool *pool)
{
	spin_lock_init(&pool->lock);
	pool->id = -1;
	pool->cpu = -1;
	pool->node = NUMA_NO_NODE;
	pool->flags |= POOL_DISASSOCIATED;
	pool->watchdog_ts = jiffies;
	INIT_LIST_HEAD(&pool->worklist);
	INIT_LIST_HEAD(&pool->idle_list);
	pool_init_busy_hash(pool);

	setup_timer(&pool->idle_timer, idle_worker_timeout, (unsigned long)pool);
	pool->idle_timer.flags |= TIMER_FLAG_DEFERRABLE;
	setup_timer(&pool->mayday_timer, pool_mayday_timeout, (unsigned long)pool);

	mutex_init(&pool->manager_arb);
	mutex_init(&pool->attach_mutex);
	INIT_LIST_HEAD(&pool->workers);
	ida_init(&pool->worker_ida);
	INIT_HLIST_NODE(&pool->hash_node);
	pool->refcnt = 1;

	pool->attrs = alloc_workqueue_attrs(GFP_KERNEL);
	if (!pool->attrs)
		return -ENOMEM;
	return 0;
}

static int worker_pool_assign_id(struct worker_pool *pool)
{
	int ret = idr_alloc(&worker_pool_idr, pool, 0, WORK_OFFQ_POOL_NONE, GFP_KERNEL);

	if (ret >= 0) {
		pool->id = ret;
		return 0;
	}
	return ret;
}

static void rcu_free_pool(struct rcu_head *rcu)
{
	struct worker_pool *pool = container_of(rcu, struct worker_pool, rcu);

	ida_destroy(&pool->worker_ida);
	free_workqueue_attrs(pool->attrs);
	kfree(pool);
}

static void put_unbound_pool(struct worker_pool *pool)
{
	struct completion detach_completion;
	struct worker *worker;

	init_completion(&detach_completion);

	if (--pool->refcnt)
		return;
	if (WARN_ON(!(pool->cpu < 0)) || WARN_ON(!list_empty(&pool->worklist)))
		return;

	if (pool->id >= 0)
		idr_remove(&worker_pool_idr, pool->id);
	hlist_del_init(&pool->hash_node);

	/* No worker may manage while the pool goes. */
	mutex_lock(&pool->manager_arb);
	spin_lock_irq(&pool->lock);
	while ((worker = first_idle_worker(pool)))
		destroy_worker(worker);
	WARN_ON(pool->nr_workers || pool->nr_idle);
	spin_unlock_irq(&pool->lock);

	mutex_lock(&pool->attach_mutex);
	if (!list_empty(&pool->workers))
		pool->detach_completion = &detach_completion;
	mutex_unlock(&pool->attach_mutex);
	if (pool->detach_completion)
		wait_for_completion(pool->detach_completion);
	mutex_unlock(&pool->manager_arb);

	del_timer_sync(&pool->idle_timer);
	del_timer_sync(&pool->mayday_timer);
	call_rcu_sched(&pool->rcu, rcu_free_pool);
}

static struct worker_pool *get_unbound_pool(const struct workqueue_attrs *attrs)
{
	u32 hash = wqattrs_hash(attrs);
	struct hlist_head *bucket = &unbound_pool_hash[wq_attrs_bucket(hash, UNBOUND_POOL_HASH_ORDER)];
	struct worker_pool *pool;
	int node;
	int target_node = NUMA_NO_NODE;

	hlist_for_each_entry(pool, bucket, hash_node) {
		if (wqattrs_equal(pool->attrs, attrs)) {
			pool->refcnt++;
			return pool;
		}
	}
	if (wq_numa_enabled) {
		for_each_node(node) {
			if (cpumask_subset(attrs->cpumask, wq_numa_possible_cpumask[node])) {
				target_node = node;
				break;
			}
		}
	}
	pool = (struct worker_pool *)kzalloc_node(sizeof(*pool), GFP_KERNEL, target_node);
	if (!pool || init_worker_pool(pool) < 0)
		goto fail;
	copy_workqueue_attrs(pool->attrs, attrs);
	pool->node = target_node;
	pool->attrs->no_numa = false;
	if (worker_pool_assign_id(pool) < 0)
		goto fail;
	if (!create_worker(pool))
		goto fail;
	hlist_add_head(&pool->hash_node, bucket);
	return pool;
fail:
	if (pool)
		put_unbound_pool(pool);
	return nullptr;
}

static void rcu_free_pwq(struct rcu_head *rcu)
{
	kmem_cache_free(pwq_cache, container_of(rcu, struct pool_workqueue, rcu));
}

static void rcu_free_wq(struct rcu_head *rcu)
{
	struct workqueue_struct *wq = container_of(rcu, struct workqueue_struct, rcu);

	if (!(wq->flags & WQ_UNBOUND))
		free_percpu(wq->cpu_pwqs);
	else
		free_workqueue_attrs(wq->unbound_attrs);
	kfree(wq->rescuer);
	kfree(wq);
}

static void pwq_unbound_release_workfn(struct work_struct *work)
{
	struct pool_workqueue *pwq =
		container_of(work, struct pool_workqueue, unbound_release_work);
	struct workqueue_struct *wq = pwq->wq;
	struct worker_pool *pool = pwq->pool;
	bool is_last;

	if (WARN_ON_ONCE(!(wq->flags & WQ_UNBOUND)))
		return;
	mutex_lock(&wq->mutex);
	list_del_rcu(&pwq->pwqs_node);
	is_last = list_empty(&wq->pwqs);
	mutex_unlock(&wq->mutex);

	mutex_lock(&wq_pool_mutex);
	put_unbound_pool(pool);
	mutex_unlock(&wq_pool_mutex);

	call_rcu_sched(&pwq->rcu, rcu_free_pwq);
	if (is_last)
		call_rcu_sched(&wq->rcu, rcu_free_wq);
}

/* Without the pool lock: max_active changes only in pwq_adjust_max_active,
 * whose callers all hold the workqueue's mutex, as this one's do. */
static bool pwq_max_active_is(struct pool_workqueue *pwq, int max_active)
	__no_thread_safety_analysis
{
	return pwq->max_active == max_active;
}

static void pwq_adjust_max_active(struct pool_workqueue *pwq)
{
	struct workqueue_struct *wq = pwq->wq;
	bool freezable = wq->flags & WQ_FREEZABLE;

	if (!freezable && pwq_max_active_is(pwq, wq->saved_max_active))
		return;
	spin_lock_irq(&pwq->pool->lock);
	if (!freezable || !workqueue_freezing) {
		pwq->max_active = wq->saved_max_active;
		while (!list_empty(&pwq->delayed_works) && pwq->nr_active < pwq->max_active)
			pwq_activate_first_delayed(pwq);
		wake_up_worker(pwq->pool);
	} else {
		pwq->max_active = 0;
	}
	spin_unlock_irq(&pwq->pool->lock);
}

/* The pwq is not yet linked anywhere: nothing to lock against. */
static void init_pwq(struct pool_workqueue *pwq, struct workqueue_struct *wq,
		     struct worker_pool *pool) __no_thread_safety_analysis
{
	BUG_ON((unsigned long)pwq & ((1UL << WORK_STRUCT_FLAG_BITS) - 1));
	memset(pwq, 0, sizeof(*pwq));
	pwq->pool = pool;
	pwq->wq = wq;
	pwq->flush_color = -1;
	pwq->refcnt = 1;
	INIT_LIST_HEAD(&pwq->delayed_works);
	INIT_LIST_HEAD(&pwq->pwqs_node);
	INIT_LIST_HEAD(&pwq->mayday_node);
	INIT_WORK(&pwq->unbound_release_work, pwq_unbound_release_workfn);
}

/* The caller holds pwq->wq's mutex, named through its own pointer to the
 * workqueue. */
static void link_pwq(struct pool_workqueue *pwq) __no_thread_safety_analysis
{
	struct workqueue_struct *wq = pwq->wq;

	if (!list_empty(&pwq->pwqs_node))
		return;
	pwq->work_color = wq->work_color;
	pwq_adjust_max_active(pwq);
	list_add_rcu(&pwq->pwqs_node, &wq->pwqs);
}

/* A pwq not yet linked into its workqueue is seen only by its creator. */
static void get_unlinked_pwq(struct pool_workqueue *pwq) __no_thread_safety_analysis
{
	pwq->refcnt++;
}

static struct pool_workqueue *alloc_unbound_pwq(struct workqueue_struct *wq,
						const struct workqueue_attrs *attrs)
{
	struct worker_pool *pool = get_unbound_pool(attrs);
	struct pool_workqueue *pwq;

	if (!pool)
		return nullptr;
	pwq = (struct pool_workqueue *)kmem_cache_alloc_node(pwq_cache, GFP_KERNEL, pool->node);
	if (!pwq) {
		put_unbound_pool(pool);
		return nullptr;
	}
	init_pwq(pwq, wq, pool);
	return pwq;
}

static bool wq_calc_node_cpumask(const struct workqueue_attrs *attrs, int node,
				 int cpu_going_down, struct cpumask *cpumask)
{
	if (!wq_numa_enabled || attrs->no_numa)
		goto use_dfl;
	cpumask_and(cpumask, cpumask_of_node(node), attrs->cpumask);
	if (cpu_going_down >= 0)
		cpumask_clear_cpu((unsigned int)cpu_going_down, cpumask);
	if (cpumask_empty(cpumask))
		goto use_dfl;
	cpumask_and(cpumask, attrs->cpumask, wq_numa_possible_cpumask[node]);
	return !cpumask_equal(cpumask, attrs->cpumask);
use_dfl:
	cpumask_copy(cpumask, attrs->cpumask);
	return false;
}

static struct pool_workqueue *numa_pwq_tbl_install(struct workqueue_struct *wq, int node,
						   struct pool_workqueue *pwq)
{
	struct pool_workqueue *old_pwq;

	link_pwq(pwq);
	old_pwq = wq->numa_pwq_tbl[node];
	__atomic_store_n(&wq->numa_pwq_tbl[node], pwq, __ATOMIC_RELEASE);
	return old_pwq;
}

struct apply_wqattrs_ctx {
	struct workqueue_struct *wq;
	struct workqueue_attrs *attrs;
	struct list_head list;
	struct pool_workqueue *dfl_pwq;
	struct pool_workqueue *pwq_tbl[];
};

static void apply_wqattrs_cleanup(struct apply_wqattrs_ctx *ctx)
{
	if (ctx) {
		int node;

		for_each_node(node)
			put_pwq_unlocked(ctx->pwq_tbl[node]);
		put_pwq_unlocked(ctx->dfl_pwq);
		free_workqueue_attrs(ctx->attrs);
		kfree(ctx);
	}
}

static struct apply_wqattrs_ctx *apply_wqattrs_prepare(struct workqueue_struct *wq,
						       const struct workqueue_attrs *attrs)
{
	struct apply_wqattrs_ctx *ctx;
	struct workqueue_attrs *new_attrs, *tmp_attrs;
	int node;

	ctx = (struct apply_wqattrs_ctx *)kzalloc(sizeof(*ctx) + nr_node_ids * sizeof(ctx->pwq_tbl[0]),
						  GFP_KERNEL);
	new_attrs = alloc_workqueue_attrs(GFP_KERNEL);
	tmp_attrs = alloc_workqueue_attrs(GFP_KERNEL);
	if (!ctx || !new_attrs || !tmp_attrs)
		goto out_free;

	copy_workqueue_attrs(new_attrs, attrs);
	cpumask_and(new_attrs->cpumask, new_attrs->cpumask, wq_unbound_cpumask);
	if (unlikely(cpumask_empty(new_attrs->cpumask)))
		cpumask_copy(new_attrs->cpumask, wq_unbound_cpumask);
	copy_workqueue_attrs(tmp_attrs, new_attrs);

	ctx->dfl_pwq = alloc_unbound_pwq(wq, new_attrs);
	if (!ctx->dfl_pwq)
		goto out_free;
	for_each_node(node) {
		if (wq_calc_node_cpumask(new_attrs, node, -1, tmp_attrs->cpumask)) {
			ctx->pwq_tbl[node] = alloc_unbound_pwq(wq, tmp_attrs);
			if (!ctx->pwq_tbl[node])
				goto out_free;
		} else {
			get_unlinked_pwq(ctx->dfl_pwq);
			ctx->pwq_tbl[node] = ctx->dfl_pwq;
		}
	}
	/* The user's setting, not restricted by the global unbound mask. */
	copy_workqueue_attrs(new_attrs, attrs);
	cpumask_and(new_attrs->cpumask, new_attrs->cpumask, cpu_possible_mask);
	ctx->attrs = new_attrs;
	ctx->wq = wq;
	free_workqueue_attrs(tmp_attrs);
	return ctx;
out_free:
	free_workqueue_attrs(tmp_attrs);
	free_workqueue_attrs(new_attrs);
	apply_wqattrs_cleanup(ctx);
	return nullptr;
}

static void apply_wqattrs_commit(struct apply_wqattrs_ctx *ctx)
{
	int node;

	mutex_lock(&ctx->wq->mutex);
	copy_workqueue_attrs(ctx->wq->unbound_attrs, ctx->attrs);
	for_each_node(node)
		ctx->pwq_tbl[node] = numa_pwq_tbl_install(ctx->wq, node, ctx->pwq_tbl[node]);
	link_pwq(ctx->dfl_pwq);
	{
		struct pool_workqueue *old = ctx->wq->dfl_pwq;

		ctx->wq->dfl_pwq = ctx->dfl_pwq;
		ctx->dfl_pwq = old;
	}
	mutex_unlock(&ctx->wq->mutex);
}

static int apply_workqueue_attrs_locked(struct workqueue_struct *wq,
					const struct workqueue_attrs *attrs)
	__must_hold(wq_pool_mutex)
{
	struct apply_wqattrs_ctx *ctx;

	if (WARN_ON(!(wq->flags & WQ_UNBOUND)))
		return -EINVAL;
	if (WARN_ON((wq->flags & __WQ_ORDERED) && !list_empty(&wq->pwqs)))
		return -EINVAL;
	ctx = apply_wqattrs_prepare(wq, attrs);
	if (!ctx)
		return -ENOMEM;
	apply_wqattrs_commit(ctx);
	apply_wqattrs_cleanup(ctx);
	return 0;
}

/* CPU hotplug held off, then the pool mutex: the order every attribute
 * change takes them in. */
static void apply_wqattrs_lock(void)
	__acquires(wq_pool_mutex)
{
	get_online_cpus();
	mutex_lock(&wq_pool_mutex);
}

static void apply_wqattrs_unlock(void)
	__releases(wq_pool_mutex)
{
	mutex_unlock(&wq_pool_mutex);
	put_online_cpus();
}

int apply_workqueue_attrs(struct workqueue_struct *wq, const struct workqueue_attrs *attrs)
{
	int ret;

	apply_wqattrs_lock();
	ret = apply_workqueue_attrs_locked(wq, attrs);
	apply_wqattrs_unlock();
	return ret;
}

static void wq_update_unbound_numa(struct workqueue_struct *wq, int cpu, bool online)
	__must_hold(wq_pool_mutex)
{
	int node = cpu_to_node(cpu);
	int cpu_off = online ? -1 : cpu;
	struct pool_workqueue *old_pwq = nullptr, *pwq;
	struct workqueue_attrs *target_attrs;
	struct cpumask *cpumask;

	if (!wq_numa_enabled || !(wq->flags & WQ_UNBOUND) || wq->unbound_attrs->no_numa)
		return;
	target_attrs = wq_update_unbound_numa_attrs_buf;
	cpumask = target_attrs->cpumask;
	copy_workqueue_attrs(target_attrs, wq->unbound_attrs);
	pwq = wq->numa_pwq_tbl[node];

	if (wq_calc_node_cpumask(wq->dfl_pwq->pool->attrs, node, cpu_off, cpumask)) {
		if (cpumask_equal(cpumask, pwq->pool->attrs->cpumask))
			return;
		pwq = alloc_unbound_pwq(wq, target_attrs);
		if (!pwq) {
			pr_warn("workqueue: allocation failed while updating NUMA affinity of \"%s\"\n",
				wq->name);
			goto use_dfl_pwq;
		}
	} else {
		goto use_dfl_pwq;
	}
	mutex_lock(&wq->mutex);
	old_pwq = numa_pwq_tbl_install(wq, node, pwq);
	goto out_unlock;
use_dfl_pwq:
	mutex_lock(&wq->mutex);
	spin_lock_irq(&wq->dfl_pwq->pool->lock);
	get_pwq(wq->dfl_pwq);
	spin_unlock_irq(&wq->dfl_pwq->pool->lock);
	old_pwq = numa_pwq_tbl_install(wq, node, wq->dfl_pwq);
out_unlock:
	mutex_unlock(&wq->mutex);
	put_pwq_unlocked(old_pwq);
}

static int alloc_and_link_pwqs(struct workqueue_struct *wq)
{
	bool highpri = wq->flags & WQ_HIGHPRI;
	int cpu, ret;

	if (!(wq->flags & WQ_UNBOUND)) {
		wq->cpu_pwqs = (struct pool_workqueue *)__alloc_percpu(
			sizeof(struct pool_workqueue), __alignof__(struct pool_workqueue));
		if (!wq->cpu_pwqs)
			return -ENOMEM;
		for_each_possible_cpu(cpu) {
			struct pool_workqueue *pwq = per_cpu_ptr(wq->cpu_pwqs, cpu);
			struct worker_pool *cpu_pools = per_cpu(cpu_worker_pools, cpu);

			init_pwq(pwq, wq, &cpu_pools[highpri]);
			mutex_lock(&wq->mutex);
			link_pwq(pwq);
			mutex_unlock(&wq->mutex);
		}
		return 0;
	}
	get_online_cpus();
	if (wq->flags & __WQ_ORDERED) {
		ret = apply_workqueue_attrs(wq, ordered_wq_attrs[highpri]);
		/* An ordered workqueue must have exactly one pool_workqueue. */
		WARN(!ret && (wq->pwqs.next != &wq->dfl_pwq->pwqs_node ||
			      wq->pwqs.prev != &wq->dfl_pwq->pwqs_node),
		     "ordering guarantee broken for workqueue %s\n", wq->name);
	} else {
		ret = apply_workqueue_attrs(wq, unbound_std_wq_attrs[highpri]);
	}
	put_online_cpus();
	return ret;
}

static int wq_clamp_max_active(int max_active, unsigned int flags, const char *name)
{
	int lim = wq_max_active_limit(flags, num_possible_cpus());

	if (max_active < 1 || max_active > lim)
		pr_warn("workqueue: max_active %d requested for %s is out of range, clamping between %d and %d\n",
			max_active, name, 1, lim);
	return wq_clamp_active(max_active, lim);
}

static int init_rescuer(struct workqueue_struct *wq)
{
	struct worker *rescuer;

	if (!(wq->flags & WQ_MEM_RECLAIM))
		return 0;
	rescuer = alloc_worker(NUMA_NO_NODE);
	if (!rescuer)
		return -ENOMEM;
	rescuer->rescue_wq = wq;
	rescuer->task = kthread_create(rescuer_thread, rescuer, "%s", wq->name);
	if (IS_ERR(rescuer->task)) {
		int ret = (int)PTR_ERR(rescuer->task);

		kfree(rescuer);
		return ret;
	}
	wq->rescuer = rescuer;
	kthread_bind_mask(rescuer->task, cpu_possible_mask);
	wake_up_process(rescuer->task);
	return 0;
}

struct workqueue_struct *__alloc_workqueue_key(const char *fmt, unsigned int flags,
					       int max_active, void *key, const char *lock_name,
					       ...)
{
	size_t tbl_size = 0;
	va_list args;
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;

	if ((flags & WQ_POWER_EFFICIENT) && wq_power_efficient)
		flags |= WQ_UNBOUND;
	if (flags & WQ_UNBOUND)
		tbl_size = nr_node_ids * sizeof(wq->numa_pwq_tbl[0]);

	wq = (struct workqueue_struct *)kzalloc(sizeof(*wq) + tbl_size, GFP_KERNEL);
	if (!wq)
		return nullptr;
	if (flags & WQ_UNBOUND) {
		wq->unbound_attrs = alloc_workqueue_attrs(GFP_KERNEL);
		if (!wq->unbound_attrs)
			goto err_free_wq;
	}

	va_start(args, lock_name);
	vsnprintf(wq->name, sizeof(wq->name), fmt, args);
	va_end(args);

	max_active = max_active ?: WQ_DFL_ACTIVE;
	max_active = wq_clamp_max_active(max_active, flags, wq->name);

	wq->flags = flags;
	wq->saved_max_active = max_active;
	mutex_init(&wq->mutex);
	wq->nr_pwqs_to_flush.set_relaxed(0);
	INIT_LIST_HEAD(&wq->pwqs);
	INIT_LIST_HEAD(&wq->flusher_queue);
	INIT_LIST_HEAD(&wq->flusher_overflow);
	INIT_LIST_HEAD(&wq->maydays);
	INIT_LIST_HEAD(&wq->list);

	if (alloc_and_link_pwqs(wq) < 0)
		goto err_free_wq;
	if (init_rescuer(wq) < 0)
		goto err_destroy;
	if ((wq->flags & WQ_SYSFS) && workqueue_sysfs_register(wq))
		goto err_destroy;

	mutex_lock(&wq_pool_mutex);
	mutex_lock(&wq->mutex);
	for_each_pwq(pwq, wq)
		pwq_adjust_max_active(pwq);
	mutex_unlock(&wq->mutex);
	list_add_tail_rcu(&wq->list, &workqueues);
	mutex_unlock(&wq_pool_mutex);
	return wq;

err_free_wq:
	free_workqueue_attrs(wq->unbound_attrs);
	kfree(wq);
	return nullptr;
err_destroy:
	destroy_workqueue(wq);
	return nullptr;
}
EXPORT_SYMBOL_GPL(__alloc_workqueue_key);

/* A worker of the pool still runs, or has just run, an item of pwq. */
static bool pwq_finishing_an_item(struct pool_workqueue *pwq) __must_hold(pwq->pool->lock)
{
	struct worker_pool *pool = pwq->pool;
	struct worker *worker;

	for (unsigned int bkt = 0; bkt < ARRAY_SIZE(pool->busy_hash); bkt++)
		hlist_for_each_entry(worker, &pool->busy_hash[bkt], hentry)
			if (worker->current_pwq == pwq)
				return true;
	return false;
}

void destroy_workqueue(struct workqueue_struct *wq)
{
	struct pool_workqueue *pwq;
	int node;

	drain_workqueue(wq);

	/* A mayday request holds a pool_workqueue reference until the rescuer
	 * serves it, even when a worker ran the items meanwhile, so the
	 * rescuer is stopped (it empties its list first) before references
	 * are counted.  Nothing of a drained workqueue can ask for it again;
	 * one that fails the checks below stays without it. */
	if (wq->rescuer) {
		struct worker *rescuer = wq->rescuer;

		spin_lock_irq(&wq_mayday_lock);
		wq->rescuer = nullptr;
		spin_unlock_irq(&wq_mayday_lock);
		kthread_stop(rescuer->task);
		kfree(rescuer);
	}

	/* The counts are the pool's: a worker that just completed the drain's
	 * flush still holds its item's reference until it leaves the pool
	 * lock, so they are read under that lock.  A worker that ran a flush
	 * barrier of this workqueue (flush_work, cancel_work_sync) has woken
	 * its flusher before it takes the pool lock again to drop the
	 * barrier's reference: it is waited for, so the counts are final. */
	mutex_lock(&wq->mutex);
	for_each_pwq(pwq, wq) {
		bool busy = false;

		spin_lock_irq(&pwq->pool->lock);
		while (pwq_finishing_an_item(pwq)) {
			spin_unlock_irq(&pwq->pool->lock);
			schedule_timeout_uninterruptible(1);
			spin_lock_irq(&pwq->pool->lock);
		}
		for (int i = 0; i < WORK_NR_COLORS && !busy; i++)
			busy = WARN_ON(pwq->nr_in_flight[i]);
		busy = busy || WARN_ON((pwq != wq->dfl_pwq) && (pwq->refcnt > 1)) ||
		       WARN_ON(pwq->nr_active) || WARN_ON(!list_empty(&pwq->delayed_works));
		spin_unlock_irq(&pwq->pool->lock);
		if (busy) {
			mutex_unlock(&wq->mutex);
			return;
		}
	}
	mutex_unlock(&wq->mutex);

	mutex_lock(&wq_pool_mutex);
	list_del_rcu(&wq->list);
	mutex_unlock(&wq_pool_mutex);

	workqueue_sysfs_unregister(wq);

	if (!(wq->flags & WQ_UNBOUND)) {
		call_rcu_sched(&wq->rcu, rcu_free_wq);
	} else {
		for_each_node(node) {
			pwq = wq->numa_pwq_tbl[node];
			__atomic_store_n(&wq->numa_pwq_tbl[node], nullptr, __ATOMIC_RELEASE);
			put_pwq_unlocked(pwq);
		}
		pwq = wq->dfl_pwq;
		wq->dfl_pwq = nullptr;
		put_pwq_unlocked(pwq);
	}
}
EXPORT_SYMBOL_GPL(destroy_workqueue);

void workqueue_set_max_active(struct workqueue_struct *wq, int max_active)
{
	struct pool_workqueue *pwq;

	if (WARN_ON(wq->flags & __WQ_ORDERED))
		return;
	max_active = wq_clamp_max_active(max_active, wq->flags, wq->name);
	mutex_lock(&wq->mutex);
	wq->saved_max_active = max_active;
	for_each_pwq(pwq, wq)
		pwq_adjust_max_active(pwq);
	mutex_unlock(&wq->mutex);
}
EXPORT_SYMBOL_GPL(workqueue_set_max_active);

int workqueue_set_unbound_cpumask(cpumask_var_t cpumask)
{
	LIST_HEAD(ctxs);
	struct workqueue_struct *wq;
	struct apply_wqattrs_ctx *ctx, *n;
	cpumask_var_t saved_cpumask;
	int ret = 0;

	cpumask_and(cpumask, cpumask, cpu_possible_mask);
	if (cpumask_empty(cpumask))
		return -EINVAL;

	apply_wqattrs_lock();
	cpumask_copy(saved_cpumask, wq_unbound_cpumask);
	cpumask_copy(wq_unbound_cpumask, cpumask);

	list_for_each_entry(wq, &workqueues, list) {
		if (!(wq->flags & WQ_UNBOUND) || (wq->flags & __WQ_ORDERED))
			continue;
		ctx = apply_wqattrs_prepare(wq, wq->unbound_attrs);
		if (!ctx) {
			ret = -ENOMEM;
			break;
		}
		list_add_tail(&ctx->list, &ctxs);
	}
	list_for_each_entry_safe(ctx, n, &ctxs, list) {
		if (!ret)
			apply_wqattrs_commit(ctx);
		apply_wqattrs_cleanup(ctx);
	}
	if (ret < 0)
		cpumask_copy(wq_unbound_cpumask, saved_cpumask);
	apply_wqattrs_unlock();
	return ret;
}

/* ------------------------------------------- the "workqueue" bus in sysfs */

struct wq_device {
	struct workqueue_struct *wq;
	struct device dev;
};

static struct workqueue_struct *dev_to_wq(struct device *dev)
{
	return container_of(dev, struct wq_device, dev)->wq;
}

/* A mask written as hexadecimal words, up to an optional line end. */
static int wq_parse_cpumask(const char *buf, struct cpumask *mask)
{
	const char *nl = strchr(buf, '\n');
	unsigned int len = nl ? (unsigned int)(nl - buf) : (unsigned int)strlen(buf);

	return bitmap_parse(buf, len, cpumask_bits(mask), nr_cpumask_bits);
}

static ssize_t per_cpu_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%d\n", !(dev_to_wq(dev)->flags & WQ_UNBOUND));
}
static DEVICE_ATTR_RO(per_cpu);

static ssize_t max_active_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%d\n", dev_to_wq(dev)->saved_max_active);
}

static ssize_t max_active_store(struct device *dev, struct device_attribute *attr,
				const char *buf, size_t count)
{
	int val;

	if (sscanf(buf, "%d", &val) != 1 || val <= 0)
		return -EINVAL;
	workqueue_set_max_active(dev_to_wq(dev), val);
	return (ssize_t)count;
}
static DEVICE_ATTR_RW(max_active);

static struct attribute *wq_sysfs_attrs[] = {
	&dev_attr_per_cpu.attr,
	&dev_attr_max_active.attr,
	nullptr,
};

static const struct attribute_group wq_sysfs_group = {
	.attrs = wq_sysfs_attrs,
};

static const struct attribute_group *wq_sysfs_groups[] = {
	&wq_sysfs_group,
	nullptr,
};

static ssize_t wq_pool_ids_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct workqueue_struct *wq = dev_to_wq(dev);
	const char *delim = "";
	int node, written = 0;

	rcu_read_lock_sched();
	for_each_node(node) {
		written += scnprintf(buf + written, PAGE_SIZE - (size_t)written, "%s%d:%d", delim,
				     node, unbound_pwq_by_node(wq, node)->pool->id);
		delim = " ";
	}
	written += scnprintf(buf + written, PAGE_SIZE - (size_t)written, "\n");
	rcu_read_unlock_sched();
	return written;
}

static ssize_t wq_nice_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct workqueue_struct *wq = dev_to_wq(dev);
	int written;

	mutex_lock(&wq->mutex);
	written = scnprintf(buf, PAGE_SIZE, "%d\n", wq->unbound_attrs->nice);
	mutex_unlock(&wq->mutex);
	return written;
}

/* A copy of the current attributes to change one field of; the caller
 * holds apply_wqattrs_lock. */
static struct workqueue_attrs *wq_sysfs_prep_attrs(struct workqueue_struct *wq)
{
	struct workqueue_attrs *attrs = alloc_workqueue_attrs(GFP_KERNEL);

	if (attrs)
		copy_workqueue_attrs(attrs, wq->unbound_attrs);
	return attrs;
}

enum wq_attr_field { WQ_ATTR_NICE, WQ_ATTR_CPUMASK, WQ_ATTR_NUMA };

/* Changes one field from what was written and applies the result: the
 * byte count or the error. */
static ssize_t wq_store_attr(struct device *dev, const char *buf, size_t count,
			     enum wq_attr_field field)
{
	struct workqueue_struct *wq = dev_to_wq(dev);
	struct workqueue_attrs *attrs;
	int ret = -ENOMEM, v;

	apply_wqattrs_lock();
	attrs = wq_sysfs_prep_attrs(wq);
	if (!attrs)
		goto out_unlock;

	switch (field) {
	case WQ_ATTR_NICE:
		ret = sscanf(buf, "%d", &attrs->nice) == 1 && attrs->nice >= MIN_NICE &&
		      attrs->nice <= MAX_NICE ? 0 : -EINVAL;
		break;
	case WQ_ATTR_CPUMASK:
		ret = wq_parse_cpumask(buf, attrs->cpumask);
		break;
	case WQ_ATTR_NUMA:
		ret = -EINVAL;
		if (sscanf(buf, "%d", &v) == 1) {
			attrs->no_numa = !v;
			ret = 0;
		}
		break;
	}
	if (!ret)
		ret = apply_workqueue_attrs_locked(wq, attrs);
out_unlock:
	apply_wqattrs_unlock();
	free_workqueue_attrs(attrs);
	return ret ?: (ssize_t)count;
}

static ssize_t wq_nice_store(struct device *dev, struct device_attribute *attr, const char *buf,
			     size_t count)
{
	return wq_store_attr(dev, buf, count, WQ_ATTR_NICE);
}

static ssize_t wq_cpumask_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct workqueue_struct *wq = dev_to_wq(dev);
	int written;

	mutex_lock(&wq->mutex);
	written = scnprintf(buf, PAGE_SIZE, "%*pb\n", nr_cpu_ids,
			    cpumask_bits(wq->unbound_attrs->cpumask));
	mutex_unlock(&wq->mutex);
	return written;
}

static ssize_t wq_cpumask_store(struct device *dev, struct device_attribute *attr,
				const char *buf, size_t count)
{
	return wq_store_attr(dev, buf, count, WQ_ATTR_CPUMASK);
}

static ssize_t wq_numa_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct workqueue_struct *wq = dev_to_wq(dev);
	int written;

	mutex_lock(&wq->mutex);
	written = scnprintf(buf, PAGE_SIZE, "%d\n", !wq->unbound_attrs->no_numa);
	mutex_unlock(&wq->mutex);
	return written;
}

static ssize_t wq_numa_store(struct device *dev, struct device_attribute *attr, const char *buf,
			     size_t count)
{
	return wq_store_attr(dev, buf, count, WQ_ATTR_NUMA);
}

static const struct device_attribute wq_sysfs_unbound_attrs[] = {
	{ { "pool_ids", 0444 }, wq_pool_ids_show, nullptr },
	{ { "nice", 0644 }, wq_nice_show, wq_nice_store },
	{ { "cpumask", 0644 }, wq_cpumask_show, wq_cpumask_store },
	{ { "numa", 0644 }, wq_numa_show, wq_numa_store },
};

static struct bus_type wq_subsys = {
	.name = "workqueue",
	.dev_groups = wq_sysfs_groups,
};

static ssize_t wq_unbound_cpumask_show(struct device *dev, struct device_attribute *attr,
				       char *buf)
{
	int written;

	mutex_lock(&wq_pool_mutex);
	written = scnprintf(buf, PAGE_SIZE, "%*pb\n", nr_cpu_ids, cpumask_bits(wq_unbound_cpumask));
	mutex_unlock(&wq_pool_mutex);
	return written;
}

static ssize_t wq_unbound_cpumask_store(struct device *dev, struct device_attribute *attr,
					const char *buf, size_t count)
{
	cpumask_var_t cpumask;
	int ret;

	ret = wq_parse_cpumask(buf, cpumask);
	if (!ret)
		ret = workqueue_set_unbound_cpumask(cpumask);
	return ret ?: (ssize_t)count;
}

static const struct device_attribute wq_sysfs_cpumask_attr = {
	{ "cpumask", 0644 }, wq_unbound_cpumask_show, wq_unbound_cpumask_store
};

static int __init wq_sysfs_init(void)
{
	int err;

	err = subsys_virtual_register(&wq_subsys, nullptr);
	if (err)
		return err;
	return device_create_file(wq_subsys.dev_root, &wq_sysfs_cpumask_attr);
}
core_initcall(wq_sysfs_init);

static void wq_device_release(struct device *dev)
{
	kfree(container_of(dev, struct wq_device, dev));
}

int workqueue_sysfs_register(struct workqueue_struct *wq)
{
	struct wq_device *wq_dev;
	int ret;

	/* Changing max_active or the attributes of an ordered workqueue
	 * would break its ordering. */
	if (WARN_ON(wq->flags & __WQ_ORDERED))
		return -EINVAL;

	wq_dev = (struct wq_device *)kzalloc(sizeof(*wq_dev), GFP_KERNEL);
	if (!wq_dev)
		return -ENOMEM;
	wq_dev->wq = wq;
	wq_dev->dev.bus = &wq_subsys;
	wq_dev->dev.release = wq_device_release;
	ret = dev_set_name(&wq_dev->dev, "%s", wq->name);
	if (ret) {
		kfree(wq_dev);
		return ret;
	}
	/* No "add" event before the unbound files are there. */
	dev_set_uevent_suppress(&wq_dev->dev, true);
	ret = device_register(&wq_dev->dev);
	if (ret) {
		put_device(&wq_dev->dev);	/* the release frees the record */
		return ret;
	}
	if (wq->flags & WQ_UNBOUND) {
		for (const struct device_attribute &attr : wq_sysfs_unbound_attrs) {
			ret = device_create_file(&wq_dev->dev, &attr);
			if (ret) {
				device_unregister(&wq_dev->dev);
				return ret;
			}
		}
	}
	wq->wq_dev = wq_dev;
	dev_set_uevent_suppress(&wq_dev->dev, false);
	kobject_uevent(&wq_dev->dev.kobj, KOBJ_ADD);
	return 0;
}

static void workqueue_sysfs_unregister(struct workqueue_struct *wq)
{
	struct wq_device *wq_dev = wq->wq_dev;

	if (!wq_dev)
		return;
	wq->wq_dev = nullptr;
	device_unregister(&wq_dev->dev);
}

/* ------------------------------------------- freezing and the state dump */

void freeze_workqueues_begin(void)
{
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;

	mutex_lock(&wq_pool_mutex);
	WARN_ON_ONCE(workqueue_freezing);
	workqueue_freezing = true;
	list_for_each_entry(wq, &workqueues, list) {
		mutex_lock(&wq->mutex);
		for_each_pwq(pwq, wq)
			pwq_adjust_max_active(pwq);
		mutex_unlock(&wq->mutex);
	}
	mutex_unlock(&wq_pool_mutex);
}

/* Without the pool lock: once freeze_workqueues_begin has set max_active
 * to 0 under the pool lock nothing more is activated, so the count only
 * falls and a stale value only makes the freezer poll once more. */
static int pwq_nr_active_frozen(struct pool_workqueue *pwq) __no_thread_safety_analysis
{
	return pwq->nr_active;
}

bool freeze_workqueues_busy(void)
{
	bool busy = false;
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;

	mutex_lock(&wq_pool_mutex);
	WARN_ON_ONCE(!workqueue_freezing);
	list_for_each_entry(wq, &workqueues, list) {
		if (!(wq->flags & WQ_FREEZABLE))
			continue;
		rcu_read_lock_sched();
		for_each_pwq(pwq, wq) {
			int nr_active = pwq_nr_active_frozen(pwq);

			WARN_ON_ONCE(nr_active < 0);
			if (nr_active) {
				busy = true;
				break;
			}
		}
		rcu_read_unlock_sched();
		if (busy)
			break;
	}
	mutex_unlock(&wq_pool_mutex);
	return busy;
}

void thaw_workqueues(void)
{
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;

	mutex_lock(&wq_pool_mutex);
	if (!workqueue_freezing)
		goto out_unlock;
	workqueue_freezing = false;
	list_for_each_entry(wq, &workqueues, list) {
		mutex_lock(&wq->mutex);
		for_each_pwq(pwq, wq)
			pwq_adjust_max_active(pwq);
		mutex_unlock(&wq->mutex);
	}
out_unlock:
	mutex_unlock(&wq_pool_mutex);
}

static void pr_cont_pool_info(struct worker_pool *pool)
{
	pr_cont(" cpus=%*pbl", nr_cpumask_bits, cpumask_bits(pool->attrs->cpumask));
	if (pool->node != NUMA_NO_NODE)
		pr_cont(" node=%d", pool->node);
	pr_cont(" flags=0x%x nice=%d", pool->flags, pool->attrs->nice);
}

static void pr_cont_work(bool comma, struct work_struct *work)
{
	if (work->func == wq_barrier_func) {
		struct wq_barrier *barr = container_of(work, struct wq_barrier, work);

		pr_cont("%s BAR(%d)", comma ? "," : "", barr->task->pid);
	} else {
		pr_cont("%s %pf", comma ? "," : "", (void *)work->func);
	}
}

static void show_pwq(struct pool_workqueue *pwq) __must_hold(pwq->pool->lock)
{
	struct worker_pool *pool = pwq->pool;
	struct work_struct *work;
	struct worker *worker;
	bool has_in_flight = false, has_pending = false;
	unsigned int bkt;

	pr_info("  pwq %d:", pool->id);
	pr_cont_pool_info(pool);
	pr_cont(" active=%d/%d%s\n", pwq->nr_active, pwq->max_active,
		!list_empty(&pwq->mayday_node) ? " MAYDAY" : "");

	for (bkt = 0; bkt < ARRAY_SIZE(pool->busy_hash); bkt++)
		hlist_for_each_entry(worker, &pool->busy_hash[bkt], hentry)
			if (worker->current_pwq == pwq)
				has_in_flight = true;
	if (has_in_flight) {
		bool comma = false;

		pr_info("    in-flight:");
		for (bkt = 0; bkt < ARRAY_SIZE(pool->busy_hash); bkt++) {
			hlist_for_each_entry(worker, &pool->busy_hash[bkt], hentry) {
				if (worker->current_pwq != pwq)
					continue;
				pr_cont("%s %d%s:%pf", comma ? "," : "", worker->task->pid,
					worker == pwq->wq->rescuer ? "(RESCUER)" : "",
					(void *)worker->current_func);
				list_for_each_entry(work, &worker->scheduled, entry)
					pr_cont_work(false, work);
				comma = true;
			}
		}
		pr_cont("\n");
	}

	list_for_each_entry(work, &pool->worklist, entry) {
		if (get_work_pwq(work) == pwq) {
			has_pending = true;
			break;
		}
	}
	if (has_pending) {
		bool comma = false;

		pr_info("    pending:");
		list_for_each_entry(work, &pool->worklist, entry) {
			if (get_work_pwq(work) != pwq)
				continue;
			pr_cont_work(comma, work);
			comma = !(work->data & WORK_STRUCT_LINKED);
		}
		pr_cont("\n");
	}
	if (!list_empty(&pwq->delayed_works)) {
		bool comma = false;

		pr_info("    delayed:");
		list_for_each_entry(work, &pwq->delayed_works, entry) {
			pr_cont_work(comma, work);
			comma = !(work->data & WORK_STRUCT_LINKED);
		}
		pr_cont("\n");
	}
}

static int show_pool_cb(int id, void *p, void *data)
{
	struct worker_pool *pool = (struct worker_pool *)p;
	struct worker *worker;
	bool first = true;
	unsigned long flags;

	spin_lock_irqsave(&pool->lock, flags);
	if (pool->nr_workers == pool->nr_idle)
		goto next_pool;
	pr_info("pool %d:", pool->id);
	pr_cont_pool_info(pool);
	pr_cont(" hung=%us workers=%d", (unsigned int)((jiffies - pool->watchdog_ts) / HZ),
		pool->nr_workers);
	if (pool->manager)
		pr_cont(" manager: %d", pool->manager->task->pid);
	list_for_each_entry(worker, &pool->idle_list, entry) {
		pr_cont(" %s%d", first ? "idle: " : "", worker->task->pid);
		first = false;
	}
	pr_cont("\n");
next_pool:
	spin_unlock_irqrestore(&pool->lock, flags);
	return 0;
}

/* Without the pool lock: only picks the workqueues worth printing; the
 * printing checks again under the lock. */
static bool pwq_may_be_busy(struct pool_workqueue *pwq) __no_thread_safety_analysis
{
	return pwq->nr_active || !list_empty(&pwq->delayed_works);
}

void show_workqueue_state(void)
{
	struct workqueue_struct *wq;

	rcu_read_lock_sched();
	pr_info("Showing busy workqueues and worker pools:\n");
	list_for_each_entry_rcu(wq, &workqueues, list) {
		struct pool_workqueue *pwq;
		bool idle = true;

		for_each_pwq(pwq, wq) {
			if (pwq_may_be_busy(pwq)) {
				idle = false;
				break;
			}
		}
		if (idle)
			continue;
		pr_info("workqueue %s: flags=0x%x\n", wq->name, wq->flags);
		for_each_pwq(pwq, wq) {
			unsigned long flags;

			spin_lock_irqsave(&pwq->pool->lock, flags);
			if (pwq->nr_active || !list_empty(&pwq->delayed_works))
				show_pwq(pwq);
			spin_unlock_irqrestore(&pwq->pool->lock, flags);
		}
	}
	/* Pools in id order. */
	idr_for_each(&worker_pool_idr, show_pool_cb, nullptr);
	rcu_read_unlock_sched();
}

/* ------------------------------------------------------------ CPU hotplug */

static void wq_unbind_fn(struct work_struct *work)
{
	int cpu = smp_processor_id();
	struct worker_pool *pool;
	struct worker *worker;

	for_each_cpu_worker_pool(pool, cpu) {
		mutex_lock(&pool->attach_mutex);
		spin_lock_irq(&pool->lock);
		list_for_each_entry(worker, &pool->workers, node)
			worker->flags |= WORKER_UNBOUND;
		pool->flags |= POOL_DISASSOCIATED;
		spin_unlock_irq(&pool->lock);
		mutex_unlock(&pool->attach_mutex);

		/* Let the workers that were running see they are unbound
		 * before the count is reset. */
		schedule();
		pool->nr_running.set_relaxed(0);

		spin_lock_irq(&pool->lock);
		wake_up_worker(pool);
		spin_unlock_irq(&pool->lock);
	}
}

static void rebind_workers(struct worker_pool *pool)
{
	struct worker *worker;

	list_for_each_entry(worker, &pool->workers, node)
		WARN_ON_ONCE(set_cpus_allowed_ptr(worker->task, pool->attrs->cpumask) < 0);

	spin_lock_irq(&pool->lock);
	if (!(pool->flags & POOL_DISASSOCIATED)) {
		spin_unlock_irq(&pool->lock);
		return;
	}
	pool->flags &= ~POOL_DISASSOCIATED;
	list_for_each_entry(worker, &pool->workers, node) {
		unsigned int worker_flags = worker->flags;

		if (worker_flags & WORKER_IDLE)
			wake_up_process(worker->task);
		WARN_ON_ONCE(!(worker_flags & WORKER_UNBOUND));
		worker_flags |= WORKER_REBOUND;
		worker_flags &= ~WORKER_UNBOUND;
		WRITE_ONCE(worker->flags, worker_flags);
	}
	spin_unlock_irq(&pool->lock);
}

static void restore_unbound_workers_cpumask(struct worker_pool *pool, int cpu)
{
	static cpumask_t cpumask;
	struct worker *worker;

	if (!cpumask_test_cpu((unsigned int)cpu, pool->attrs->cpumask))
		return;
	cpumask_and(&cpumask, pool->attrs->cpumask, cpu_online_mask);
	list_for_each_entry(worker, &pool->workers, node)
		WARN_ON_ONCE(set_cpus_allowed_ptr(worker->task, &cpumask) < 0);
}

/* Without the pool lock: CPU bring-up is serialised, and a CPU's own pools
 * gain their first worker only here, so the count cannot go from zero to
 * non-zero under us. */
static bool pool_has_workers(struct worker_pool *pool) __no_thread_safety_analysis
{
	return pool->nr_workers;
}

int workqueue_prepare_cpu(unsigned int cpu)
{
	struct worker_pool *pool;

	for_each_cpu_worker_pool(pool, cpu) {
		if (pool_has_workers(pool))
			continue;
		if (!create_worker(pool))
			return -ENOMEM;
	}
	return 0;
}

static int online_pool_cb(int id, void *p, void *data)
{
	struct worker_pool *pool = (struct worker_pool *)p;
	int cpu = (int)(long)data;

	mutex_lock(&pool->attach_mutex);
	if (pool->cpu == cpu)
		rebind_workers(pool);
	else if (pool->cpu < 0)
		restore_unbound_workers_cpumask(pool, cpu);
	mutex_unlock(&pool->attach_mutex);
	return 0;
}

int workqueue_online_cpu(unsigned int cpu)
{
	struct workqueue_struct *wq;

	mutex_lock(&wq_pool_mutex);
	idr_for_each(&worker_pool_idr, online_pool_cb, (void *)(long)cpu);
	list_for_each_entry(wq, &workqueues, list)
		wq_update_unbound_numa(wq, (int)cpu, true);
	mutex_unlock(&wq_pool_mutex);
	return 0;
}

int workqueue_offline_cpu(unsigned int cpu)
{
	struct work_struct unbind_work;
	struct workqueue_struct *wq;

	INIT_WORK(&unbind_work, wq_unbind_fn);
	queue_work_on((int)cpu, system_highpri_wq, &unbind_work);

	mutex_lock(&wq_pool_mutex);
	list_for_each_entry(wq, &workqueues, list)
		wq_update_unbound_numa(wq, (int)cpu, false);
	mutex_unlock(&wq_pool_mutex);

	flush_work(&unbind_work);
	return 0;
}

/* --------------------------------------------------------------- start-up */

static void __init wq_numa_init(void)
{
	int node, cpu;

	if (num_node_state(N_POSSIBLE) <= 1)
		return;
	if (wq_disable_numa) {
		pr_info("workqueue: NUMA affinity support disabled\n");
		return;
	}
	wq_update_unbound_numa_attrs_buf = alloc_workqueue_attrs(GFP_KERNEL);
	BUG_ON(!wq_update_unbound_numa_attrs_buf);

	wq_numa_possible_cpumask =
		(cpumask_var_t *)kcalloc(nr_node_ids, sizeof(wq_numa_possible_cpumask[0]),
					 GFP_KERNEL);
	BUG_ON(!wq_numa_possible_cpumask);
	for_each_possible_cpu(cpu) {
		node = cpu_to_node(cpu);
		if (WARN_ON(node == NUMA_NO_NODE)) {
			pr_warn("workqueue: NUMA node mapping not available for cpu%d, disabling NUMA support\n",
				cpu);
			return;
		}
		cpumask_set_cpu((unsigned int)cpu, wq_numa_possible_cpumask[node]);
	}
	wq_numa_enabled = true;
}

static int __init init_workqueues(void)
{
	int std_nice[NR_STD_WORKER_POOLS] = { 0, HIGHPRI_NICE_LEVEL };
	int i, cpu;

	cpumask_copy(wq_unbound_cpumask, cpu_possible_mask);
	pwq_cache = kmem_cache_create("pool_workqueue", sizeof(struct pool_workqueue),
				      1 << WORK_STRUCT_FLAG_BITS, 0, nullptr);
	BUG_ON(!pwq_cache);

	wq_numa_init();

	for_each_possible_cpu(cpu) {
		struct worker_pool *pool;

		i = 0;
		for_each_cpu_worker_pool(pool, cpu) {
			BUG_ON(init_worker_pool(pool));
			pool->cpu = cpu;
			cpumask_clear(pool->attrs->cpumask);
			cpumask_set_cpu((unsigned int)cpu, pool->attrs->cpumask);
			pool->attrs->nice = std_nice[i++];
			pool->node = cpu_to_node(cpu);
			mutex_lock(&wq_pool_mutex);
			BUG_ON(worker_pool_assign_id(pool));
			mutex_unlock(&wq_pool_mutex);
		}
	}
	for_each_online_cpu(cpu) {
		struct worker_pool *pool;

		for_each_cpu_worker_pool(pool, cpu) {
			pool->flags &= ~POOL_DISASSOCIATED;
			BUG_ON(!create_worker(pool));
		}
	}
	for (i = 0; i < NR_STD_WORKER_POOLS; i++) {
		struct workqueue_attrs *attrs;

		BUG_ON(!(attrs = alloc_workqueue_attrs(GFP_KERNEL)));
		attrs->nice = std_nice[i];
		unbound_std_wq_attrs[i] = attrs;

		BUG_ON(!(attrs = alloc_workqueue_attrs(GFP_KERNEL)));
		attrs->nice = std_nice[i];
		attrs->no_numa = true;
		ordered_wq_attrs[i] = attrs;
	}

	system_wq = alloc_workqueue("events", 0, 0);
	system_highpri_wq = alloc_workqueue("events_highpri", WQ_HIGHPRI, 0);
	system_long_wq = alloc_workqueue("events_long", 0, 0);
	system_unbound_wq = alloc_workqueue("events_unbound", WQ_UNBOUND,
					    wq_max_active_limit(WQ_UNBOUND, num_possible_cpus()));
	system_freezable_wq = alloc_workqueue("events_freezable", WQ_FREEZABLE, 0);
	system_power_efficient_wq = alloc_workqueue("events_power_efficient", WQ_POWER_EFFICIENT, 0);
	system_freezable_power_efficient_wq =
		alloc_workqueue("events_freezable_power_efficient",
				WQ_FREEZABLE | WQ_POWER_EFFICIENT, 0);
	BUG_ON(!system_wq || !system_highpri_wq || !system_long_wq || !system_unbound_wq ||
	       !system_freezable_wq || !system_power_efficient_wq ||
	       !system_freezable_power_efficient_wq);
	return 0;
}
early_initcall(init_workqueues);

KOVRA_END_DECLS
