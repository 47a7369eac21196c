/* Work items: a function run later in process context by a worker of a
 * workqueue, optionally after a delay (a timer queues the item). */
#ifndef KOVRA_WORKQUEUE_H
#define KOVRA_WORKQUEUE_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/timer.h>

struct work_struct;
struct task_struct;
typedef void (*work_func_t)(struct work_struct *work);

struct work_struct {
	unsigned long data;	/* bit 0: pending */
	struct list_head entry;
	work_func_t func;
};

struct workqueue_struct;

struct delayed_work {
	struct work_struct work;
	struct timer_list timer;
	struct workqueue_struct *wq;
	int cpu;
};

#define WORK_STRUCT_PENDING_BIT 0
#define WORK_CPU_UNBOUND 512

/* Timer flag: the timer does not wake an idle CPU. */
#define TIMER_DEFERRABLE 0x00080000

/* Workqueue flags. */
#define WQ_UNBOUND	(1 << 1)
#define WQ_FREEZABLE	(1 << 2)
#define WQ_MEM_RECLAIM	(1 << 3)

KOVRA_BEGIN_DECLS

static inline void __init_work(struct work_struct *work, work_func_t func)
{
	work->data = 0;
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

static inline void __init_delayed_work(struct delayed_work *dwork, work_func_t func, u32 tflags)
{
	__init_work(&dwork->work, func);
	dwork->timer.expires = 0;
	dwork->timer.function = nullptr;
	dwork->timer.data = 0;
	dwork->timer.flags = tflags;
	dwork->wq = nullptr;
	dwork->cpu = 0;
}

#define INIT_WORK(w, f) __init_work((w), (f))
#define INIT_DELAYED_WORK(w, f) __init_delayed_work((w), (f), 0)
#define INIT_DEFERRABLE_WORK(w, f) __init_delayed_work((w), (f), TIMER_DEFERRABLE)

static inline bool work_pending(const struct work_struct *work)
{
	return __atomic_load_n(&work->data, __ATOMIC_RELAXED) & (1UL << WORK_STRUCT_PENDING_BIT);
}
#define delayed_work_pending(w) work_pending(&(w)->work)

static inline struct delayed_work *to_delayed_work(struct work_struct *work)
{
	return (struct delayed_work *)((char *)work - __builtin_offsetof(struct delayed_work, work));
}

extern struct workqueue_struct *system_wq;
/* Work that may run on any CPU, so that an idle one need not wake. */
extern struct workqueue_struct *system_power_efficient_wq;

struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...);
void destroy_workqueue(struct workqueue_struct *wq);
/* False when the item was already pending. */
bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work);
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			   unsigned long delay);
/* Cancels the item and waits for a running instance; true when it was
 * pending. */
bool cancel_delayed_work_sync(struct delayed_work *dwork);
/* True when a pending instance was removed. */
bool cancel_work_sync(struct work_struct *work);
/* Runs func on every online CPU and waits: 0 or -ENOMEM. */
int schedule_on_each_cpu(work_func_t func);

static inline bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork,
				      unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
static inline bool schedule_work(struct work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, system_wq, work);
}
static inline bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}

/* A worker is going to sleep: the worker to wake in its place, or null. */
struct task_struct *wq_worker_sleeping(struct task_struct *task);
void wq_worker_waking_up(struct task_struct *task, int cpu);
/* Prints which work item a worker task runs, at the given level. */
void print_worker_info(const char *log_lvl, struct task_struct *task);
KOVRA_END_DECLS

#endif
