/* Work items: a function run later in process context by a worker of a
 * shared pool, queued on a workqueue that decides the pool and limits how
 * many of its items run at once; optionally after a delay (a timer queues
 * the item). */
#ifndef KOVRA_WORKQUEUE_H
#define KOVRA_WORKQUEUE_H

#include <stdarg.h>
#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/timer.h>
#include <kovra/cpumask.h>

struct work_struct;
struct task_struct;
struct workqueue_struct;
typedef void (*work_func_t)(struct work_struct *work);

/* The state word of an item. */
enum {
	WORK_STRUCT_PENDING_BIT = 0,
	WORK_STRUCT_DELAYED_BIT = 1,
	WORK_STRUCT_PWQ_BIT = 2,
	WORK_STRUCT_LINKED_BIT = 3,
	WORK_STRUCT_COLOR_SHIFT = 4,
	WORK_STRUCT_COLOR_BITS = 4,

	WORK_STRUCT_PENDING = 1 << WORK_STRUCT_PENDING_BIT,
	WORK_STRUCT_DELAYED = 1 << WORK_STRUCT_DELAYED_BIT,
	WORK_STRUCT_PWQ = 1 << WORK_STRUCT_PWQ_BIT,
	WORK_STRUCT_LINKED = 1 << WORK_STRUCT_LINKED_BIT,

	WORK_NR_COLORS = (1 << WORK_STRUCT_COLOR_BITS) - 1,
	WORK_NO_COLOR = WORK_NR_COLORS,

	/* No CPU requested: the number of CPU slots. */
	WORK_CPU_UNBOUND = 512,

	WORK_STRUCT_FLAG_BITS = WORK_STRUCT_COLOR_SHIFT + WORK_STRUCT_COLOR_BITS,

	WORK_OFFQ_FLAG_BASE = WORK_STRUCT_COLOR_SHIFT,
	__WORK_OFFQ_CANCELING = WORK_OFFQ_FLAG_BASE,
	WORK_OFFQ_CANCELING = 1 << __WORK_OFFQ_CANCELING,
	WORK_OFFQ_FLAG_BITS = 1,
	WORK_OFFQ_POOL_SHIFT = WORK_OFFQ_FLAG_BASE + WORK_OFFQ_FLAG_BITS,
	WORK_OFFQ_POOL_BITS = 31,
	WORK_OFFQ_POOL_NONE = 0x7FFFFFFF,

	WORK_BUSY_PENDING = 1 << 0,
	WORK_BUSY_RUNNING = 1 << 1,

	WORKER_DESC_LEN = 24,
};

#define WORK_STRUCT_WQ_DATA_MASK (~((1UL << WORK_STRUCT_FLAG_BITS) - 1))
#define WORK_STRUCT_NO_POOL ((unsigned long)WORK_OFFQ_POOL_NONE << WORK_OFFQ_POOL_SHIFT)
static_assert(WORK_STRUCT_NO_POOL == 0xFFFFFFFE0UL);
static_assert(WORK_OFFQ_CANCELING == 16 && WORK_OFFQ_POOL_SHIFT == 5);

struct work_struct {
	unsigned long data;
	struct list_head entry;
	work_func_t func;
};

struct delayed_work {
	struct work_struct work;
	struct timer_list timer;
	/* Target of the timer's queueing. */
	struct workqueue_struct *wq;
	int cpu;
};

/* A work item that may run at once in process context (see
 * execute_in_process_context). */
struct execute_work {
	struct work_struct work;
};

/* Attributes of an unbound workqueue and of the pools that serve it. */
struct workqueue_attrs {
	int nice;
	cpumask_var_t cpumask;
	bool no_numa;
};

/* Workqueue flags. */
enum {
	WQ_UNBOUND = 1 << 1,
	WQ_FREEZABLE = 1 << 2,
	WQ_MEM_RECLAIM = 1 << 3,
	WQ_HIGHPRI = 1 << 4,
	WQ_CPU_INTENSIVE = 1 << 5,
	WQ_SYSFS = 1 << 6,
	WQ_POWER_EFFICIENT = 1 << 7,

	__WQ_DRAINING = 1 << 16,
	__WQ_ORDERED = 1 << 17,
	__WQ_LEGACY = 1 << 18,

	WQ_MAX_ACTIVE = 512,
	WQ_MAX_UNBOUND_PER_CPU = 4,
	WQ_DFL_ACTIVE = WQ_MAX_ACTIVE / 2,
};

KOVRA_BEGIN_DECLS

void delayed_work_timer_fn(unsigned long data);

static inline void __init_work(struct work_struct *work, work_func_t func)
{
	work->data = WORK_STRUCT_NO_POOL;
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

static inline void __init_delayed_work(struct delayed_work *dwork, work_func_t func, u32 tflags)
{
	__init_work(&dwork->work, func);
	setup_timer(&dwork->timer, delayed_work_timer_fn, (unsigned long)dwork);
	/* Its callback queues the item with interrupts still off. */
	dwork->timer.flags |= tflags | TIMER_FLAG_IRQSAFE;
	dwork->wq = nullptr;
	dwork->cpu = 0;
}

/* A static item, idle and with no last pool. */
#define __WORK_INITIALIZER(n, f) { WORK_STRUCT_NO_POOL, { &(n).entry, &(n).entry }, (f) }
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)
/* A static delayed item: its timer queues it, as __init_delayed_work sets
 * up (timer on CPU 0, where it is first armed). */
#define __DELAYED_WORK_INITIALIZER(n, f, tflags)                                        \
	{ __WORK_INITIALIZER((n).work, (f)),                                            \
	  { { nullptr, nullptr }, 0, delayed_work_timer_fn, (unsigned long)&(n),       \
	    (tflags) | TIMER_FLAG_IRQSAFE },                                           \
	  nullptr, 0 }
#define DECLARE_DELAYED_WORK(n, f) struct delayed_work n = __DELAYED_WORK_INITIALIZER(n, f, 0)

#define INIT_WORK(w, f) __init_work((w), (f))
#define INIT_DELAYED_WORK(w, f) __init_delayed_work((w), (f), 0)
#define INIT_DEFERRABLE_WORK(w, f) __init_delayed_work((w), (f), TIMER_FLAG_DEFERRABLE)

static inline bool work_pending(const struct work_struct *work)
{
	return __atomic_load_n(&work->data, __ATOMIC_RELAXED) & WORK_STRUCT_PENDING;
}
#define delayed_work_pending(w) work_pending(&(w)->work)

static inline struct delayed_work *to_delayed_work(struct work_struct *work)
{
	return (struct delayed_work *)((char *)work - __builtin_offsetof(struct delayed_work, work));
}

extern struct workqueue_struct *system_wq;
extern struct workqueue_struct *system_highpri_wq;
extern struct workqueue_struct *system_long_wq;
extern struct workqueue_struct *system_unbound_wq;
extern struct workqueue_struct *system_freezable_wq;
extern struct workqueue_struct *system_power_efficient_wq;
extern struct workqueue_struct *system_freezable_power_efficient_wq;

__printf(1, 6) struct workqueue_struct *__alloc_workqueue_key(const char *fmt, unsigned int flags,
							       int max_active, void *key,
							       const char *lock_name, ...);
void destroy_workqueue(struct workqueue_struct *wq);
void workqueue_set_max_active(struct workqueue_struct *wq, int max_active);
struct workqueue_attrs *alloc_workqueue_attrs(gfp_t gfp_mask);
void free_workqueue_attrs(struct workqueue_attrs *attrs);
/* 0, -EINVAL (bound, or ordered and set up) or -ENOMEM. */
int apply_workqueue_attrs(struct workqueue_struct *wq, const struct workqueue_attrs *attrs);
int workqueue_set_unbound_cpumask(cpumask_var_t cpumask);
/* Puts the workqueue on the "workqueue" bus (what WQ_SYSFS asks for):
 * 0, -EINVAL for an ordered one, or the device model's error. */
int workqueue_sysfs_register(struct workqueue_struct *wq);

/* False when the item was already pending. */
bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work);
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			   unsigned long delay);
/* True when the item was pending or being cancelled. */
bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			 unsigned long delay);
void flush_workqueue(struct workqueue_struct *wq);
void drain_workqueue(struct workqueue_struct *wq);
/* True when it waited. */
bool flush_work(struct work_struct *work);
bool flush_delayed_work(struct delayed_work *dwork);
/* True when a pending instance was removed. */
bool cancel_work(struct work_struct *work);
bool cancel_work_sync(struct work_struct *work);
bool cancel_delayed_work(struct delayed_work *dwork);
bool cancel_delayed_work_sync(struct delayed_work *dwork);
unsigned int work_busy(struct work_struct *work);
bool workqueue_congested(int cpu, struct workqueue_struct *wq);
int execute_in_process_context(work_func_t fn, struct execute_work *ew);
long work_on_cpu(int cpu, long (*fn)(void *), void *arg);
/* Runs func on every online CPU and waits: 0 or -ENOMEM. */
int schedule_on_each_cpu(work_func_t func);
bool current_is_workqueue_rescuer(void);
/* The function of the item the current worker runs; null outside one. */
work_func_t current_work_func(void);
__printf(1, 2) void set_worker_desc(const char *fmt, ...);

/* A worker is going to sleep: the worker to wake in its place, or null.
 * Called by the scheduler with the run-queue lock held. */
struct task_struct *wq_worker_sleeping(struct task_struct *task);
void wq_worker_waking_up(struct task_struct *task, int cpu);
/* Prints which work item a worker task runs, at the given level. */
void print_worker_info(const char *log_lvl, struct task_struct *task);
void show_workqueue_state(void);

int workqueue_prepare_cpu(unsigned int cpu);
int workqueue_online_cpu(unsigned int cpu);
int workqueue_offline_cpu(unsigned int cpu);
void freeze_workqueues_begin(void);
bool freeze_workqueues_busy(void);
void thaw_workqueues(void);

#define alloc_workqueue(fmt, flags, max_active, ...) \
	__alloc_workqueue_key((fmt), (flags), (max_active), nullptr, nullptr, ##__VA_ARGS__)
#define alloc_ordered_workqueue(fmt, flags, ...) \
	alloc_workqueue(fmt, WQ_UNBOUND | __WQ_ORDERED | (flags), 1, ##__VA_ARGS__)
#define create_workqueue(name) alloc_workqueue("%s", __WQ_LEGACY | WQ_MEM_RECLAIM, 1, (name))
#define create_singlethread_workqueue(name) \
	alloc_ordered_workqueue("%s", __WQ_LEGACY | WQ_MEM_RECLAIM, name)

static inline bool queue_work(struct workqueue_struct *wq, struct work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}
static inline bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork,
				      unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
static inline bool mod_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork,
				    unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
static inline bool schedule_work_on(int cpu, struct work_struct *work)
{
	return queue_work_on(cpu, system_wq, work);
}
static inline bool schedule_work(struct work_struct *work)
{
	return queue_work(system_wq, work);
}
static inline bool schedule_delayed_work_on(int cpu, struct delayed_work *dwork,
					    unsigned long delay)
{
	return queue_delayed_work_on(cpu, system_wq, dwork, delay);
}
static inline bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}
KOVRA_END_DECLS

#endif
