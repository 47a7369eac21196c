/* Stop-machine: every CPU has a stopper thread ("migration/%u") that runs
 * short functions ahead of every other task on that CPU.  On top of the
 * per-CPU queues: run a function on one CPU (and wait or not), on two CPUs
 * in lock step, on a set of CPUs, or stop the whole machine with every
 * online CPU spinning with interrupts off while the function runs. */
#include <kovra/stop_machine.h>
#include <kovra/bug.h>
#include <kovra/completion.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/kernel.h>
#include <kovra/kthread.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/nmi.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/smpboot.h>
#include <kovra/spinlock.h>
#include <asm/processor.h>

KOVRA_BEGIN_DECLS

struct cpu_stop_done {
	atomic_t nr_todo;
	int ret;
	struct completion completion;
};

struct cpu_stopper {
	struct task_struct *thread;
	spinlock_t lock;
	bool enabled;
	struct list_head works;
	struct cpu_stop_work stop_work;
};

static DEFINE_PER_CPU(struct cpu_stopper, cpu_stopper);
static bool stop_machine_initialized;

enum multi_stop_state {
	MULTI_STOP_NONE,
	MULTI_STOP_PREPARE,
	MULTI_STOP_DISABLE_IRQ,
	MULTI_STOP_RUN,
	MULTI_STOP_EXIT,
};

struct multi_stop_data {
	cpu_stop_fn_t fn;
	void *data;
	unsigned int num_threads;
	const struct cpumask *active_cpus;
	enum multi_stop_state state;
	atomic_t thread_ack;
};

/* One multi-CPU stop at a time; while its items are being queued,
 * stop_two_cpus holds back so that no two queues see their items in
 * opposite orders. */
static DEFINE_MUTEX(stop_cpus_mutex);
static bool stop_cpus_in_progress;

static void cpu_stop_init_done(struct cpu_stop_done *done, unsigned int nr_todo)
{
	done->nr_todo.set_relaxed((int)nr_todo);
	done->ret = 0;
	init_completion(&done->completion);
}

static void cpu_stop_signal_done(struct cpu_stop_done *done)
{
	if (done->nr_todo.dec_and_test_acq_rel())
		complete(&done->completion);
}

/* The waiter may be the boot CPU's idle task, which must not sleep: it
 * lets the other tasks of its CPU (its own stopper among them) run. */
static void cpu_stop_wait_done(struct cpu_stop_done *done)
{
	if (!is_idle_task(current)) {
		wait_for_completion(&done->completion);
		return;
	}
	while (!try_wait_for_completion(&done->completion)) {
		schedule();
		cpu_relax();
	}
}

static void __cpu_stop_queue_work(struct cpu_stopper *stopper, struct cpu_stop_work *work)
{
	list_add_tail(&work->list, &stopper->works);
	wake_up_process(stopper->thread);
}

static bool cpu_stop_queue_work(unsigned int cpu, struct cpu_stop_work *work)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);
	unsigned long flags;
	bool enabled;

	spin_lock_irqsave(&stopper->lock, flags);
	enabled = stopper->enabled;
	if (enabled)
		__cpu_stop_queue_work(stopper, work);
	else if (work->done)
		cpu_stop_signal_done(work->done);
	spin_unlock_irqrestore(&stopper->lock, flags);
	return enabled;
}

int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg)
{
	struct cpu_stop_done done;
	struct cpu_stop_work work = { LIST_HEAD_INIT(work.list), fn, arg, &done };

	cpu_stop_init_done(&done, 1);
	if (!cpu_stop_queue_work(cpu, &work))
		return -ENOENT;
	/* A stopper on this CPU preempts the caller here. */
	cond_resched();
	cpu_stop_wait_done(&done);
	return done.ret;
}
EXPORT_SYMBOL(stop_one_cpu);

bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg,
			 struct cpu_stop_work *work_buf)
{
	work_buf->fn = fn;
	work_buf->arg = arg;
	work_buf->done = nullptr;
	INIT_LIST_HEAD(&work_buf->list);
	return cpu_stop_queue_work(cpu, work_buf);
}

/* ------------------------------------------------------------- lock step */

static void set_state(struct multi_stop_data *msdata, enum multi_stop_state newstate)
{
	/* The count is reset before the state moves on. */
	msdata->thread_ack.set_relaxed((int)msdata->num_threads);
	__atomic_thread_fence(__ATOMIC_RELEASE);
	__atomic_store_n(&msdata->state, newstate, __ATOMIC_RELAXED);
}

/* The last CPU to acknowledge a state moves everyone to the next one. */
static void ack_state(struct multi_stop_data *msdata)
{
	if (msdata->thread_ack.dec_and_test_acq_rel())
		set_state(msdata, (enum multi_stop_state)(msdata->state + 1));
}

static int multi_cpu_stop(void *data)
{
	struct multi_stop_data *msdata = (struct multi_stop_data *)data;
	enum multi_stop_state curstate = MULTI_STOP_NONE;
	unsigned int cpu = (unsigned int)smp_processor_id();
	unsigned long flags;
	bool is_active;
	int err = 0;

	/* Called from a CPU that is coming up, interrupts are off already;
	 * otherwise they stay on until every CPU has come here, so that a CPU
	 * whose stopper cannot run yet, because it waits for a cross-CPU call
	 * with preemption off, gets its answer. */
	local_save_flags(flags);
	if (!msdata->active_cpus)
		is_active = cpu == cpumask_first(cpu_online_mask);
	else
		is_active = cpumask_test_cpu(cpu, msdata->active_cpus);

	do {
		enum multi_stop_state newstate;

		cpu_relax();
		newstate = __atomic_load_n(&msdata->state, __ATOMIC_ACQUIRE);
		if (newstate != curstate) {
			curstate = newstate;
			switch (curstate) {
			case MULTI_STOP_DISABLE_IRQ:
				local_irq_disable();
				break;
			case MULTI_STOP_RUN:
				if (is_active)
					err = msdata->fn(msdata->data);
				break;
			default:
				break;
			}
			ack_state(msdata);
		} else if (curstate > MULTI_STOP_PREPARE) {
			/* The spin is intended: no lockup to report. */
			touch_nmi_watchdog();
		}
	} while (curstate != MULTI_STOP_EXIT);

	local_irq_restore(flags);
	return err;
}

int stop_two_cpus(unsigned int cpu1, unsigned int cpu2, cpu_stop_fn_t fn, void *arg)
{
	struct cpu_stop_done done;
	struct cpu_stop_work work1, work2;
	struct cpumask active;
	struct multi_stop_data msdata;
	struct cpu_stopper *stopper1, *stopper2;
	unsigned int lo = min(cpu1, cpu2), hi = max(cpu1, cpu2);
	int err;

	cpumask_clear(&active);
	cpumask_set_cpu(cpu1, &active);
	msdata.fn = fn;
	msdata.data = arg;
	msdata.num_threads = 2;
	msdata.active_cpus = &active;

	work1.fn = work2.fn = multi_cpu_stop;
	work1.arg = work2.arg = &msdata;
	work1.done = work2.done = &done;
	INIT_LIST_HEAD(&work1.list);
	INIT_LIST_HEAD(&work2.list);

	cpu_stop_init_done(&done, 2);
	set_state(&msdata, MULTI_STOP_PREPARE);

	stopper1 = &per_cpu(cpu_stopper, lo);
	stopper2 = &per_cpu(cpu_stopper, hi);
retry:
	spin_lock_irq(&stopper1->lock);
	spin_lock(&stopper2->lock);
	err = -ENOENT;
	if (!stopper1->enabled || !stopper2->enabled)
		goto unlock;
	/* A concurrent stop_cpus is queueing: let it finish first. */
	if (unlikely(__atomic_load_n(&stop_cpus_in_progress, __ATOMIC_ACQUIRE))) {
		spin_unlock(&stopper2->lock);
		spin_unlock_irq(&stopper1->lock);
		while (__atomic_load_n(&stop_cpus_in_progress, __ATOMIC_ACQUIRE))
			cpu_relax();
		goto retry;
	}
	err = 0;
	__cpu_stop_queue_work(&per_cpu(cpu_stopper, cpu1), &work1);
	__cpu_stop_queue_work(&per_cpu(cpu_stopper, cpu2), &work2);
unlock:
	spin_unlock(&stopper2->lock);
	spin_unlock_irq(&stopper1->lock);
	if (err)
		return err;

	cpu_stop_wait_done(&done);
	return done.ret;
}

/* ----------------------------------------------------- sets of CPUs */

static bool queue_stop_cpus_work(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg,
				 struct cpu_stop_done *done)
{
	struct cpu_stop_work *work;
	unsigned int cpu;
	bool queued = false;

	preempt_disable();
	__atomic_store_n(&stop_cpus_in_progress, true, __ATOMIC_RELEASE);
	for_each_cpu(cpu, cpumask) {
		work = &per_cpu(cpu_stopper, cpu).stop_work;
		work->fn = fn;
		work->arg = arg;
		work->done = done;
		if (cpu_stop_queue_work(cpu, work))
			queued = true;
	}
	__atomic_store_n(&stop_cpus_in_progress, false, __ATOMIC_RELEASE);
	preempt_enable();
	return queued;
}

static int __stop_cpus(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg)
{
	struct cpu_stop_done done;

	cpu_stop_init_done(&done, cpumask_weight(cpumask));
	if (!queue_stop_cpus_work(cpumask, fn, arg, &done))
		return -ENOENT;
	cpu_stop_wait_done(&done);
	return done.ret;
}

int stop_cpus(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg)
{
	int ret;

	mutex_lock(&stop_cpus_mutex);
	ret = __stop_cpus(cpumask, fn, arg);
	mutex_unlock(&stop_cpus_mutex);
	return ret;
}

int try_stop_cpus(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg)
{
	int ret;

	if (!mutex_trylock(&stop_cpus_mutex))
		return -EAGAIN;
	ret = __stop_cpus(cpumask, fn, arg);
	mutex_unlock(&stop_cpus_mutex);
	return ret;
}

/* ------------------------------------------------------ the stoppers */

static int cpu_stop_should_run(unsigned int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);
	unsigned long flags;
	int run;

	spin_lock_irqsave(&stopper->lock, flags);
	run = !list_empty(&stopper->works);
	spin_unlock_irqrestore(&stopper->lock, flags);
	return run;
}

static void cpu_stopper_thread(unsigned int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);
	struct cpu_stop_work *work;

repeat:
	work = nullptr;
	spin_lock_irq(&stopper->lock);
	if (!list_empty(&stopper->works)) {
		work = list_first_entry(&stopper->works, struct cpu_stop_work, list);
		list_del_init(&work->list);
	}
	spin_unlock_irq(&stopper->lock);

	if (work) {
		cpu_stop_fn_t fn = work->fn;
		void *arg = work->arg;
		struct cpu_stop_done *done = work->done;
		int ret;

		/* The function must not sleep. */
		preempt_count_add(1);
		ret = fn(arg);
		if (done) {
			if (ret)
				done->ret = ret;
			cpu_stop_signal_done(done);
		}
		preempt_count_sub(1);
		WARN_ONCE(preempt_count(), "cpu_stop: %pf(%p) leaked preempt count\n", (void *)fn,
			  arg);
		goto repeat;
	}
}

static void cpu_stop_create(unsigned int cpu)
{
	sched_set_stop_task((int)cpu, per_cpu(cpu_stopper, cpu).thread);
}

static void cpu_stop_park(unsigned int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);

	WARN_ON(!list_empty(&stopper->works));
}

void stop_machine_park(unsigned int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);

	/* The thread still drains what was queued before it parks. */
	stopper->enabled = false;
	kthread_park(stopper->thread);
}

void stop_machine_unpark(unsigned int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);

	stopper->enabled = true;
	kthread_unpark(stopper->thread);
}

static struct smp_hotplug_thread cpu_stop_threads = {
	.store = &cpu_stopper.thread,
	.list = LIST_HEAD_INIT(cpu_stop_threads.list),
	.thread_should_run = cpu_stop_should_run,
	.thread_fn = cpu_stopper_thread,
	.create = cpu_stop_create,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = cpu_stop_park,
	.unpark = nullptr,
	.cpumask = {},
	.selfparking = true,
	.thread_comm = "migration/%u",
};

static int __init cpu_stop_init(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);

		spin_lock_init(&stopper->lock);
		INIT_LIST_HEAD(&stopper->works);
	}
	BUG_ON(smpboot_register_percpu_thread(&cpu_stop_threads));
	stop_machine_unpark((unsigned int)smp_processor_id());
	stop_machine_initialized = true;
	return 0;
}
early_initcall(cpu_stop_init);

/* ---------------------------------------------------- the whole machine */

static int __stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	struct multi_stop_data msdata;

	msdata.fn = fn;
	msdata.data = data;
	msdata.num_threads = num_online_cpus();
	msdata.active_cpus = cpus;

	if (!stop_machine_initialized) {
		unsigned long flags;
		int ret;

		/* Before the stoppers exist only the boot CPU should run. */
		WARN_ON_ONCE(msdata.num_threads != 1);
		local_irq_save(flags);
		ret = fn(data);
		local_irq_restore(flags);
		return ret;
	}

	set_state(&msdata, MULTI_STOP_PREPARE);
	return stop_cpus(cpu_online_mask, multi_cpu_stop, &msdata);
}

int stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	int ret;

	get_online_cpus();
	ret = __stop_machine(fn, data, cpus);
	put_online_cpus();
	return ret;
}
EXPORT_SYMBOL_GPL(stop_machine);

int stop_machine_from_inactive_cpu(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	struct multi_stop_data msdata;
	struct cpu_stop_done done;
	int ret;

	BUG_ON(cpu_active((unsigned int)smp_processor_id()));

	msdata.fn = fn;
	msdata.data = data;
	msdata.active_cpus = cpus;
	msdata.num_threads = num_active_cpus() + 1;

	/* This CPU cannot sleep: spin for the mutex. */
	while (!mutex_trylock(&stop_cpus_mutex))
		cpu_relax();

	set_state(&msdata, MULTI_STOP_PREPARE);
	cpu_stop_init_done(&done, num_active_cpus());
	queue_stop_cpus_work(cpu_active_mask, multi_cpu_stop, &msdata, &done);
	ret = multi_cpu_stop(&msdata);

	while (!completion_done(&done.completion))
		cpu_relax();

	mutex_unlock(&stop_cpus_mutex);
	return ret ?: done.ret;
}

KOVRA_END_DECLS
