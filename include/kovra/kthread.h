/* Kernel threads: tasks forked by kthreadd that run one kernel function,
 * can be bound to CPUs, parked and stopped; and kthread workers, one
 * dedicated thread running queued items one after another. */
#ifndef KOVRA_KTHREAD_H
#define KOVRA_KTHREAD_H

#include <stdarg.h>
#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/spinlock_types.h>
#include <kovra/timer.h>

struct task_struct;
struct cpumask;

/* Control bits of a kernel thread. */
enum KTHREAD_BITS {
	KTHREAD_IS_PER_CPU = 0,
	KTHREAD_SHOULD_STOP = 1,
	KTHREAD_SHOULD_PARK = 2,
	KTHREAD_IS_PARKED = 3,
};

/* ----------------------------------------------------- kthread workers */

#define KTW_FREEZABLE 1

struct kthread_work;
typedef void (*kthread_work_func_t)(struct kthread_work *work);

struct kthread_worker {
	unsigned int flags;
	spinlock_t lock;
	struct list_head work_list;
	struct list_head delayed_work_list;
	struct task_struct *task;
	struct kthread_work *current_work;
};

struct kthread_work {
	struct list_head node;
	kthread_work_func_t func;
	struct kthread_worker *worker;
	int canceling;
};

struct kthread_delayed_work {
	struct kthread_work work;
	struct timer_list timer;
};

KOVRA_BEGIN_DECLS
extern struct task_struct *kthreadd_task;

/* A new thread running threadfn(data), named by the format and asleep
 * until first woken; an error pointer (-ENOMEM, -EINTR, the fork's error)
 * on failure. */
__printf(4, 5) struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data,
							  int node, const char namefmt[], ...);
__printf(4, 0) struct task_struct *__kthread_create_on_node(int (*threadfn)(void *data),
							    void *data, int node,
							    const char namefmt[], va_list args);
/* The same, bound to cpu and named by namefmt with the CPU number;
 * unparking rebinds it. */
struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data,
					  unsigned int cpu, const char *namefmt);
bool kthread_should_stop(void);
bool kthread_should_park(void);
bool kthread_freezable_should_stop(bool *was_frozen);
void *kthread_data(struct task_struct *task);
/* kthread_data for a task that may be no kernel thread: null if the
 * read faults. */
void *kthread_probe_data(struct task_struct *task);
void kthread_parkme(void);
/* 0, or -ENOSYS for a task that is no live kernel thread. */
int kthread_park(struct task_struct *k);
void kthread_unpark(struct task_struct *k);
/* Asks the thread to stop, wakes it and waits for its exit; its result. */
int kthread_stop(struct task_struct *k);
/* Bind a newly created thread, still asleep, to one CPU or a CPU set. */
void kthread_bind(struct task_struct *p, unsigned int cpu);
void kthread_bind_mask(struct task_struct *p, const struct cpumask *mask);
int tsk_fork_get_node(struct task_struct *tsk);
int kthreadd(void *unused);

void __kthread_init_worker(struct kthread_worker *worker, const char *name, void *key);
int kthread_worker_fn(void *worker_ptr);
__printf(2, 3) struct kthread_worker *kthread_create_worker(unsigned int flags,
							    const char namefmt[], ...);
__printf(3, 4) struct kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags,
								   const char namefmt[], ...);
bool kthread_queue_work(struct kthread_worker *worker, struct kthread_work *work);
bool kthread_queue_delayed_work(struct kthread_worker *worker, struct kthread_delayed_work *dwork,
				unsigned long delay);
bool kthread_mod_delayed_work(struct kthread_worker *worker, struct kthread_delayed_work *dwork,
			      unsigned long delay);
void kthread_flush_work(struct kthread_work *work);
void kthread_flush_worker(struct kthread_worker *worker);
bool kthread_cancel_work_sync(struct kthread_work *work);
bool kthread_cancel_delayed_work_sync(struct kthread_delayed_work *dwork);
void kthread_destroy_worker(struct kthread_worker *worker);
void kthread_delayed_work_timer_fn(unsigned long data);

#define kthread_create(threadfn, data, namefmt, ...) \
	kthread_create_on_node(threadfn, data, -1, namefmt, ##__VA_ARGS__)

/* A created thread, woken at once (unless creation failed). */
#define kthread_run(threadfn, data, namefmt, ...)                                   \
	({                                                                          \
		struct task_struct *__k = kthread_create(threadfn, data, namefmt,   \
							 ##__VA_ARGS__);            \
		if (!IS_ERR(__k))                                                   \
			wake_up_process(__k);                                       \
		__k;                                                                \
	})

#define kthread_init_worker(worker) __kthread_init_worker((worker), #worker, nullptr)

static inline void kthread_init_work(struct kthread_work *work, kthread_work_func_t fn)
{
	work->node.next = work->node.prev = &work->node;
	work->func = fn;
	work->worker = nullptr;
	work->canceling = 0;
}

static inline void kthread_init_delayed_work(struct kthread_delayed_work *dwork,
					     kthread_work_func_t fn)
{
	kthread_init_work(&dwork->work, fn);
	setup_timer(&dwork->timer, kthread_delayed_work_timer_fn, (unsigned long)dwork);
	/* Its callback takes the worker's lock with interrupts still off. */
	dwork->timer.flags |= TIMER_FLAG_IRQSAFE;
}
KOVRA_END_DECLS

#endif
