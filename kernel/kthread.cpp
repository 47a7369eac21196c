/* Kernel threads.  Every one is forked by kthreadd on request, so that new
 * threads inherit a clean context (kthreadd's, not the requester's); the
 * control record lives on the thread's own stack and is found through the
 * task's vfork_done pointer.  Kthread workers are built on top. */
#include <kovra/kthread.h>
#include <kovra/completion.h>
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/gfp.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/spinlock.h>
#include <kovra/cpumask.h>
#include <kovra/mmzone.h>
#include <kovra/freezer.h>
#include <kovra/start.h>
#include <kovra/timer.h>
#include <kovra/jiffies.h>
#include <kovra/export.h>
#include <asm/processor.h>
#include <asm/uaccess.h>
#include <asm/stacktrace.h>

KOVRA_BEGIN_DECLS

struct kthread_create_info {
	int (*threadfn)(void *data);
	void *data;
	int node;
	struct task_struct *result;
	struct completion *done;
	struct list_head list;
};

struct kthread {
	unsigned long flags;
	unsigned int cpu;
	void *data;
	struct completion parked;
	struct completion exited;
};

struct task_struct *kthreadd_task;

static DEFINE_SPINLOCK(kthread_create_lock);
static LIST_HEAD(kthread_create_list);

/* The thread's own record, or one known to be alive. */
static inline struct kthread *to_kthread(struct task_struct *k)
{
	return container_of(k->vfork_done, struct kthread, exited);
}

/* The record of any task, with its stack pinned; null for a task that is
 * no kernel thread or has exited.  put_task_stack releases the pin. */
static struct kthread *to_live_kthread(struct task_struct *k)
{
	struct completion *vfork = READ_ONCE(k->vfork_done);

	if (likely(vfork) && try_get_task_stack(k))
		return container_of(vfork, struct kthread, exited);
	return nullptr;
}

static inline bool kthread_test_bit(struct kthread *kt, int bit)
{
	return (__atomic_load_n(&kt->flags, __ATOMIC_ACQUIRE) >> bit) & 1;
}

static inline void kthread_set_bit(struct kthread *kt, int bit)
{
	__atomic_fetch_or(&kt->flags, 1UL << bit, __ATOMIC_SEQ_CST);
}

static inline void kthread_clear_bit(struct kthread *kt, int bit)
{
	__atomic_fetch_and(&kt->flags, ~(1UL << bit), __ATOMIC_SEQ_CST);
}

static inline bool kthread_test_and_set_bit(struct kthread *kt, int bit)
{
	return (__atomic_fetch_or(&kt->flags, 1UL << bit, __ATOMIC_SEQ_CST) >> bit) & 1;
}

static inline bool kthread_test_and_clear_bit(struct kthread *kt, int bit)
{
	return (__atomic_fetch_and(&kt->flags, ~(1UL << bit), __ATOMIC_SEQ_CST) >> bit) & 1;
}

bool kthread_should_stop(void)
{
	return kthread_test_bit(to_kthread(current), KTHREAD_SHOULD_STOP);
}
EXPORT_SYMBOL(kthread_should_stop);

bool kthread_should_park(void)
{
	return kthread_test_bit(to_kthread(current), KTHREAD_SHOULD_PARK);
}
EXPORT_SYMBOL_GPL(kthread_should_park);

bool kthread_freezable_should_stop(bool *was_frozen)
{
	bool frozen = false;

	if (unlikely(freezing(current)))
		frozen = __refrigerator(true);
	if (was_frozen)
		*was_frozen = frozen;
	return kthread_should_stop();
}
EXPORT_SYMBOL_GPL(kthread_freezable_should_stop);

void *kthread_data(struct task_struct *task)
{
	return to_kthread(task)->data;
}

void *kthread_probe_data(struct task_struct *task)
{
	struct kthread *kthread = to_kthread(task);
	void *data = nullptr;

	if (probe_kernel_read(&data, &kthread->data, sizeof(data)))
		return nullptr;
	return data;
}

static void __kthread_parkme(struct kthread *self)
{
	__set_current_state(TASK_PARKED);
	while (kthread_test_bit(self, KTHREAD_SHOULD_PARK)) {
		if (!kthread_test_and_set_bit(self, KTHREAD_IS_PARKED))
			complete(&self->parked);
		schedule();
		__set_current_state(TASK_PARKED);
	}
	kthread_clear_bit(self, KTHREAD_IS_PARKED);
	__set_current_state(TASK_RUNNING);
}

void kthread_parkme(void)
{
	__kthread_parkme(to_kthread(current));
}
EXPORT_SYMBOL_GPL(kthread_parkme);

/* The start routine of every kernel thread. */
static int kthread(void *_create)
{
	struct kthread_create_info *create = (struct kthread_create_info *)_create;
	int (*threadfn)(void *data) = create->threadfn;
	void *data = create->data;
	struct completion *done;
	struct kthread self;
	int ret;

	self.flags = 0;
	self.cpu = 0;
	self.data = data;
	init_completion(&self.exited);
	init_completion(&self.parked);
	current->vfork_done = &self.exited;

	/* A requester killed while waiting gave the request up. */
	done = __atomic_exchange_n(&create->done, nullptr, __ATOMIC_SEQ_CST);
	if (!done) {
		kfree(create);
		do_exit(-EINTR);
	}
	/* The creator names, binds or parks the thread before its first run. */
	__set_current_state(TASK_UNINTERRUPTIBLE);
	create->result = current;
	complete(done);
	schedule();

	ret = -EINTR;
	if (!kthread_test_bit(&self, KTHREAD_SHOULD_STOP)) {
		__kthread_parkme(&self);
		ret = threadfn(data);
	}
	do_exit(ret);
}

int tsk_fork_get_node(struct task_struct *tsk)
{
	if (tsk == kthreadd_task)
		return tsk->pref_node_fork;
	return NUMA_NO_NODE;
}

/* Clone flags of a kernel thread: shared file-system context and
 * descriptor table, exit signal SIGCHLD. */
#define KTHREAD_CLONE_FLAGS (CLONE_FS | CLONE_FILES | 17)
static_assert(KTHREAD_CLONE_FLAGS == 0x611);

static void create_kthread(struct kthread_create_info *create)
{
	int pid;

	current->pref_node_fork = create->node;
	pid = kernel_thread(kthread, create, KTHREAD_CLONE_FLAGS);
	if (pid < 0) {
		struct completion *done = __atomic_exchange_n(&create->done, nullptr,
							      __ATOMIC_SEQ_CST);

		if (!done) {
			kfree(create);
			return;
		}
		create->result = (struct task_struct *)ERR_PTR(pid);
		complete(done);
	}
}

struct task_struct *__kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
					     const char namefmt[], va_list args)
{
	struct completion done;
	struct task_struct *task;
	struct kthread_create_info *create =
		(struct kthread_create_info *)kmalloc(sizeof(*create), GFP_KERNEL);

	if (!create)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	init_completion(&done);
	create->threadfn = threadfn;
	create->data = data;
	create->node = node;
	create->result = nullptr;
	create->done = &done;

	spin_lock(&kthread_create_lock);
	list_add_tail(&create->list, &kthread_create_list);
	spin_unlock(&kthread_create_lock);

	wake_up_process(kthreadd_task);
	if (unlikely(wait_for_completion_killable(&done))) {
		/* Killed: whoever finishes the request frees it.  If the other
		 * side took it first, it is about to complete: wait for that. */
		if (__atomic_exchange_n(&create->done, nullptr, __ATOMIC_SEQ_CST))
			return (struct task_struct *)ERR_PTR(-EINTR);
		wait_for_completion(&done);
	}
	task = create->result;
	if (!IS_ERR(task)) {
		static const struct sched_param param = { 0 };

		vsnprintf(task->comm, sizeof(task->comm), namefmt, args);
		sched_setscheduler_nocheck(task, SCHED_NORMAL, &param);
		set_cpus_allowed_ptr(task, cpu_possible_mask);
	}
	kfree(create);
	return task;
}

struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
					   const char namefmt[], ...)
{
	struct task_struct *task;
	va_list args;

	va_start(args, namefmt);
	task = __kthread_create_on_node(threadfn, data, node, namefmt, args);
	va_end(args);
	return task;
}
EXPORT_SYMBOL(kthread_create_on_node);

static void __kthread_bind_mask(struct task_struct *p, const struct cpumask *mask, long state)
{
	unsigned long flags;

	if (!wait_task_inactive(p, state)) {
		WARN_ON(1);
		return;
	}
	/* Not running, so the mask can be set without migrating the task. */
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	do_set_cpus_allowed(p, mask);
	p->flags |= PF_NO_SETAFFINITY;
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

static void __kthread_bind(struct task_struct *p, unsigned int cpu, long state)
{
	struct cpumask mask;

	cpumask_clear(&mask);
	cpumask_set_cpu(cpu, &mask);
	__kthread_bind_mask(p, &mask, state);
}

void kthread_bind_mask(struct task_struct *p, const struct cpumask *mask)
{
	__kthread_bind_mask(p, mask, TASK_UNINTERRUPTIBLE);
}

void kthread_bind(struct task_struct *p, unsigned int cpu)
{
	__kthread_bind(p, cpu, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(kthread_bind);

struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data,
					  unsigned int cpu, const char *namefmt)
{
	struct task_struct *p;

	p = kthread_create_on_node(threadfn, data, cpu_to_node((int)cpu), namefmt, cpu);
	if (IS_ERR(p))
		return p;
	kthread_bind(p, cpu);
	/* Unparking rebinds it to this CPU. */
	kthread_set_bit(to_kthread(p), KTHREAD_IS_PER_CPU);
	to_kthread(p)->cpu = cpu;
	return p;
}

static void __kthread_unpark(struct task_struct *k, struct kthread *kthread)
{
	kthread_clear_bit(kthread, KTHREAD_SHOULD_PARK);
	/* Released only if it really parked: a thread still on its way to
	 * the park point sees the cleared request by itself. */
	if (kthread_test_and_clear_bit(kthread, KTHREAD_IS_PARKED)) {
		if (kthread_test_bit(kthread, KTHREAD_IS_PER_CPU))
			__kthread_bind(k, kthread->cpu, TASK_PARKED);
		wake_up_state(k, TASK_PARKED);
	}
}

void kthread_unpark(struct task_struct *k)
{
	struct kthread *kthread = to_live_kthread(k);

	if (kthread) {
		__kthread_unpark(k, kthread);
		put_task_stack(k);
	}
}
EXPORT_SYMBOL_GPL(kthread_unpark);

int kthread_park(struct task_struct *k)
{
	struct kthread *kthread = to_live_kthread(k);

	if (!kthread)
		return -ENOSYS;
	if (!kthread_test_bit(kthread, KTHREAD_IS_PARKED)) {
		kthread_set_bit(kthread, KTHREAD_SHOULD_PARK);
		if (k != current) {
			wake_up_process(k);
			wait_for_completion(&kthread->parked);
		}
	}
	put_task_stack(k);
	return 0;
}
EXPORT_SYMBOL_GPL(kthread_park);

int kthread_stop(struct task_struct *k)
{
	struct kthread *kthread;
	int ret;

	get_task_struct(k);
	kthread = to_live_kthread(k);
	if (kthread) {
		kthread_set_bit(kthread, KTHREAD_SHOULD_STOP);
		__kthread_unpark(k, kthread);
		wake_up_process(k);
		wait_for_completion(&kthread->exited);
		put_task_stack(k);
	}
	ret = k->exit_code;
	put_task_struct(k);
	return ret;
}
EXPORT_SYMBOL(kthread_stop);

int kthreadd(void *unused)
{
	struct task_struct *tsk = current;

	strscpy(tsk->comm, "kthreadd", sizeof(tsk->comm));
	ignore_signals(tsk);
	set_cpus_allowed_ptr(tsk, cpu_possible_mask);
	/* Its threads spread their memory over nodes that have some. */
	tsk->mems_allowed = node_states[N_MEMORY];
	current->flags |= PF_NOFREEZE;

	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (list_empty(&kthread_create_list))
			schedule();
		__set_current_state(TASK_RUNNING);

		spin_lock(&kthread_create_lock);
		while (!list_empty(&kthread_create_list)) {
			struct kthread_create_info *create =
				list_entry(kthread_create_list.next, struct kthread_create_info, list);

			list_del_init(&create->list);
			spin_unlock(&kthread_create_lock);
			create_kthread(create);
			spin_lock(&kthread_create_lock);
		}
		spin_unlock(&kthread_create_lock);
	}
	return 0;
}

/* ------------------------------------------------------ kthread workers */

void __kthread_init_worker(struct kthread_worker *worker, const char *name, void *key)
{
	memset(worker, 0, sizeof(*worker));
	spin_lock_init(&worker->lock);
	INIT_LIST_HEAD(&worker->work_list);
	INIT_LIST_HEAD(&worker->delayed_work_list);
}
EXPORT_SYMBOL_GPL(__kthread_init_worker);

int kthread_worker_fn(void *worker_ptr)
{
	struct kthread_worker *worker = (struct kthread_worker *)worker_ptr;
	struct kthread_work *work;

	WARN_ON(worker->task && worker->task != current);
	worker->task = current;
	if (worker->flags & KTW_FREEZABLE)
		set_freezable();

	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			spin_lock_irq(&worker->lock);
			worker->task = nullptr;
			spin_unlock_irq(&worker->lock);
			return 0;
		}

		work = nullptr;
		spin_lock_irq(&worker->lock);
		if (!list_empty(&worker->work_list)) {
			work = list_first_entry(&worker->work_list, struct kthread_work, node);
			list_del_init(&work->node);
		}
		worker->current_work = work;
		spin_unlock_irq(&worker->lock);

		if (work) {
			__set_current_state(TASK_RUNNING);
			work->func(work);
		} else if (!freezing(current)) {
			schedule();
		}
		try_to_freeze();
	}
}
EXPORT_SYMBOL_GPL(kthread_worker_fn);

static __printf(3, 0) struct kthread_worker *
__kthread_create_worker(int cpu, unsigned int flags, const char namefmt[], va_list args)
{
	struct kthread_worker *worker;
	struct task_struct *task;

	worker = (struct kthread_worker *)kzalloc(sizeof(*worker), GFP_KERNEL);
	if (!worker)
		return (struct kthread_worker *)ERR_PTR(-ENOMEM);
	kthread_init_worker(worker);

	if (cpu >= 0) {
		char name[TASK_COMM_LEN];

		/* The formatted name is the per-CPU format of the next call. */
		vsnprintf(name, sizeof(name), namefmt, args);
		task = kthread_create_on_cpu(kthread_worker_fn, worker, (unsigned int)cpu, name);
	} else {
		task = __kthread_create_on_node(kthread_worker_fn, worker, NUMA_NO_NODE, namefmt,
						args);
	}
	if (IS_ERR(task)) {
		kfree(worker);
		return (struct kthread_worker *)task;
	}
	worker->flags = flags;
	worker->task = task;
	wake_up_process(task);
	return worker;
}

struct kthread_worker *kthread_create_worker(unsigned int flags, const char namefmt[], ...)
{
	struct kthread_worker *worker;
	va_list args;

	va_start(args, namefmt);
	worker = __kthread_create_worker(-1, flags, namefmt, args);
	va_end(args);
	return worker;
}
EXPORT_SYMBOL(kthread_create_worker);

struct kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags,
						    const char namefmt[], ...)
{
	struct kthread_worker *worker;
	va_list args;

	va_start(args, namefmt);
	worker = __kthread_create_worker(cpu, flags, namefmt, args);
	va_end(args);
	return worker;
}
EXPORT_SYMBOL(kthread_create_worker_on_cpu);

/* Queued already (on a list or a timer) or being cancelled. */
static inline bool queuing_blocked(struct kthread_worker *worker, struct kthread_work *work)
{
	return !list_empty(&work->node) || work->canceling;
}

static void kthread_insert_work_sanity_check(struct kthread_worker *worker,
					     struct kthread_work *work)
{
	WARN_ON_ONCE(!list_empty(&work->node));
	/* An item stays with one worker. */
	WARN_ON_ONCE(work->worker && work->worker != worker);
}

static void kthread_insert_work(struct kthread_worker *worker, struct kthread_work *work,
				struct list_head *pos)
{
	kthread_insert_work_sanity_check(worker, work);
	list_add_tail(&work->node, pos);
	work->worker = worker;
	if (!worker->current_work && likely(worker->task))
		wake_up_process(worker->task);
}

bool kthread_queue_work(struct kthread_worker *worker, struct kthread_work *work)
{
	bool ret = false;
	unsigned long flags;

	spin_lock_irqsave(&worker->lock, flags);
	if (!queuing_blocked(worker, work)) {
		kthread_insert_work(worker, work, &worker->work_list);
		ret = true;
	}
	spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}
EXPORT_SYMBOL_GPL(kthread_queue_work);

void kthread_delayed_work_timer_fn(unsigned long data)
{
	struct kthread_delayed_work *dwork = (struct kthread_delayed_work *)data;
	struct kthread_work *work = &dwork->work;
	struct kthread_worker *worker = work->worker;

	if (WARN_ON_ONCE(!worker))
		return;
	spin_lock(&worker->lock);
	WARN_ON_ONCE(work->worker != worker);
	WARN_ON_ONCE(list_empty(&work->node));
	list_del_init(&work->node);
	kthread_insert_work(worker, work, &worker->work_list);
	spin_unlock(&worker->lock);
}
EXPORT_SYMBOL(kthread_delayed_work_timer_fn);

static void __kthread_queue_delayed_work(struct kthread_worker *worker,
					 struct kthread_delayed_work *dwork, unsigned long delay)
{
	struct timer_list *timer = &dwork->timer;
	struct kthread_work *work = &dwork->work;

	WARN_ON_ONCE(timer->function != kthread_delayed_work_timer_fn ||
		     timer->data != (unsigned long)dwork);
	if (!delay) {
		kthread_insert_work(worker, work, &worker->work_list);
		return;
	}
	kthread_insert_work_sanity_check(worker, work);
	list_add(&work->node, &worker->delayed_work_list);
	work->worker = worker;
	timer->expires = jiffies + delay;
	add_timer(timer);
}

bool kthread_queue_delayed_work(struct kthread_worker *worker, struct kthread_delayed_work *dwork,
				unsigned long delay)
{
	struct kthread_work *work = &dwork->work;
	unsigned long flags;
	bool ret = false;

	spin_lock_irqsave(&worker->lock, flags);
	if (!queuing_blocked(worker, work)) {
		__kthread_queue_delayed_work(worker, dwork, delay);
		ret = true;
	}
	spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}
EXPORT_SYMBOL_GPL(kthread_queue_delayed_work);

struct kthread_flush_work {
	struct kthread_work work;
	struct completion done;
};

static void kthread_flush_work_fn(struct kthread_work *work)
{
	struct kthread_flush_work *fwork = container_of(work, struct kthread_flush_work, work);

	complete(&fwork->done);
}

void kthread_flush_work(struct kthread_work *work)
{
	struct kthread_flush_work fwork;
	struct kthread_worker *worker;
	bool noop = false;

	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);

	worker = work->worker;
	if (!worker)
		return;

	spin_lock_irq(&worker->lock);
	WARN_ON_ONCE(work->worker != worker);
	if (!list_empty(&work->node))
		kthread_insert_work(worker, &fwork.work, work->node.next);
	else if (worker->current_work == work)
		kthread_insert_work(worker, &fwork.work, worker->work_list.next);
	else
		noop = true;
	spin_unlock_irq(&worker->lock);

	if (!noop)
		wait_for_completion(&fwork.done);
}
EXPORT_SYMBOL_GPL(kthread_flush_work);

/* Worker lock held, interrupts saved in *flags.  A delayed item's timer is
 * disarmed first, with canceling raised so that nobody queues it while the
 * lock is dropped; not checked. */
static bool __kthread_cancel_work(struct kthread_work *work, bool is_dwork, unsigned long *flags)
	__no_thread_safety_analysis
{
	if (is_dwork) {
		struct kthread_delayed_work *dwork =
			container_of(work, struct kthread_delayed_work, work);
		struct kthread_worker *worker = work->worker;

		work->canceling++;
		spin_unlock_irqrestore(&worker->lock, *flags);
		del_timer_sync(&dwork->timer);
		spin_lock_irqsave(&worker->lock, *flags);
		work->canceling--;
	}
	if (!list_empty(&work->node)) {
		list_del_init(&work->node);
		return true;
	}
	return false;
}

bool kthread_mod_delayed_work(struct kthread_worker *worker, struct kthread_delayed_work *dwork,
			      unsigned long delay)
{
	struct kthread_work *work = &dwork->work;
	unsigned long flags;
	bool ret = false;

	spin_lock_irqsave(&worker->lock, flags);
	if (!work->worker)
		goto fast_queue;
	WARN_ON_ONCE(work->worker != worker);
	if (work->canceling)
		goto out;
	ret = __kthread_cancel_work(work, true, &flags);
fast_queue:
	__kthread_queue_delayed_work(worker, dwork, delay);
out:
	spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}
EXPORT_SYMBOL_GPL(kthread_mod_delayed_work);

static bool __kthread_cancel_work_sync(struct kthread_work *work, bool is_dwork)
{
	struct kthread_worker *worker = work->worker;
	unsigned long flags;
	bool ret;

	if (!worker)
		return false;

	spin_lock_irqsave(&worker->lock, flags);
	WARN_ON_ONCE(work->worker != worker);
	ret = __kthread_cancel_work(work, is_dwork, &flags);
	if (worker->current_work == work) {
		/* The running instance must not requeue it meanwhile. */
		work->canceling++;
		spin_unlock_irqrestore(&worker->lock, flags);
		kthread_flush_work(work);
		spin_lock_irqsave(&worker->lock, flags);
		work->canceling--;
	}
	spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

bool kthread_cancel_work_sync(struct kthread_work *work)
{
	return __kthread_cancel_work_sync(work, false);
}
EXPORT_SYMBOL_GPL(kthread_cancel_work_sync);

bool kthread_cancel_delayed_work_sync(struct kthread_delayed_work *dwork)
{
	return __kthread_cancel_work_sync(&dwork->work, true);
}
EXPORT_SYMBOL_GPL(kthread_cancel_delayed_work_sync);

void kthread_flush_worker(struct kthread_worker *worker)
{
	struct kthread_flush_work fwork;

	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	kthread_queue_work(worker, &fwork.work);
	wait_for_completion(&fwork.done);
}
EXPORT_SYMBOL_GPL(kthread_flush_worker);

void kthread_destroy_worker(struct kthread_worker *worker)
{
	struct task_struct *task = worker->task;

	if (WARN_ON(!task))
		return;
	kthread_flush_worker(worker);
	kthread_stop(task);
	WARN_ON(!list_empty(&worker->work_list));
	kfree(worker);
}
EXPORT_SYMBOL(kthread_destroy_worker);

KOVRA_END_DECLS
