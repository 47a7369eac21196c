/* CPU hotplug: the numbered states every processor passes between offline
 * and online, the step tables with their callbacks and instances, the
 * walks up and down with their undo, the per-CPU hotplug thread's work,
 * the hotplug lock and the mutex around whole operations, the legacy CPU
 * notifier chain, the sleep helpers and the CPU masks. */
#include <kovra/cpu.h>
#include <kovra/cpuhotplug.h>
#include <kovra/bug.h>
#include <kovra/completion.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/irqdesc.h>
#include <kovra/irqflags.h>
#include <kovra/kernel.h>
#include <kovra/kthread.h>
#include <kovra/list.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/notifier.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/smpboot.h>
#include <kovra/start.h>
#include <kovra/stop_machine.h>
#include <kovra/suspend.h>
#include <kovra/tick.h>
#include <kovra/clockchips.h>
#include <kovra/hrtimer.h>
#include <kovra/timer.h>
#include <kovra/wait.h>
#include <kovra/kstrtox.h>
#include <kovra/sprintf.h>
#include <kovra/memory_hotplug.h>
#include <kovra/workqueue.h>
#include <asm/smp.h>
#include "../mm/slab.h"

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------ the masks */

struct cpumask __cpu_possible_mask;
struct cpumask __cpu_online_mask;
struct cpumask __cpu_present_mask;
struct cpumask __cpu_active_mask;
EXPORT_SYMBOL(__cpu_possible_mask);
EXPORT_SYMBOL(__cpu_online_mask);
EXPORT_SYMBOL(__cpu_present_mask);
EXPORT_SYMBOL(__cpu_active_mask);

void init_cpu_present(const struct cpumask *src)
{
	cpumask_copy(&__cpu_present_mask, src);
}

void init_cpu_possible(const struct cpumask *src)
{
	cpumask_copy(&__cpu_possible_mask, src);
}

void init_cpu_online(const struct cpumask *src)
{
	cpumask_copy(&__cpu_online_mask, src);
}

void reset_cpu_possible_mask(void)
{
	cpumask_clear(&__cpu_possible_mask);
}

void __init boot_cpu_init(void)
{
	unsigned int cpu = (unsigned int)smp_processor_id();

	set_cpu_online(cpu, true);
	set_cpu_active(cpu, true);
	set_cpu_present(cpu, true);
	set_cpu_possible(cpu, true);
	cpumask_set_cpu(cpu, node_to_cpumask_map[0]);
}

/* --------------------------------------------------- the per-CPU state */

DEFINE_PER_CPU(struct cpuhp_cpu_state, cpuhp_state);
bool cpuhp_tasks_frozen;
static DEFINE_MUTEX(cpuhp_state_mutex);

/* --------------------------------------------- locks and notifications */

static DEFINE_MUTEX(cpu_add_remove_lock);
int cpu_hotplug_disabled;
static RAW_NOTIFIER_HEAD(cpu_chain);

static struct {
	struct task_struct *active_writer;
	wait_queue_head_t wq;
	struct mutex lock;
	atomic_t refcount;
} cpu_hotplug = {
	.active_writer = nullptr,
	.wq = __WAIT_QUEUE_HEAD_INITIALIZER(cpu_hotplug.wq),
	.lock = __MUTEX_INITIALIZER(cpu_hotplug.lock),
	.refcount = { 0 },
};

void cpu_maps_update_begin(void)
	__acquires(cpu_add_remove_lock)
{
	mutex_lock(&cpu_add_remove_lock);
}

void cpu_maps_update_done(void)
	__releases(cpu_add_remove_lock)
{
	mutex_unlock(&cpu_add_remove_lock);
}

void get_online_cpus(void)
{
	if (cpu_hotplug.active_writer == current)
		return;
	mutex_lock(&cpu_hotplug.lock);
	cpu_hotplug.refcount.inc_acq_rel();
	mutex_unlock(&cpu_hotplug.lock);
}
EXPORT_SYMBOL(get_online_cpus);

void put_online_cpus(void)
{
	int refcount;

	if (cpu_hotplug.active_writer == current)
		return;
	refcount = cpu_hotplug.refcount.dec_return_acq_rel();
	if (WARN_ON(refcount < 0)) {
		cpu_hotplug.refcount.inc_acq_rel();
		refcount = 0;
	}
	if (refcount <= 0 && waitqueue_active(&cpu_hotplug.wq))
		wake_up(&cpu_hotplug.wq);
}
EXPORT_SYMBOL(put_online_cpus);

/* New readers wait on the mutex for the whole operation; the writer waits
 * here until the readers inside have left; not checked. */
void cpu_hotplug_begin(void)
	__no_thread_safety_analysis
{
	DEFINE_WAIT(wait);

	cpu_hotplug.active_writer = current;
	for (;;) {
		mutex_lock(&cpu_hotplug.lock);
		prepare_to_wait(&cpu_hotplug.wq, &wait, TASK_UNINTERRUPTIBLE);
		if (cpu_hotplug.refcount.read_acquire() <= 0)
			break;
		mutex_unlock(&cpu_hotplug.lock);
		schedule();
	}
	finish_wait(&cpu_hotplug.wq, &wait);
}

/* Hands cpu_hotplug.lock over to or from its caller: not checked. */
void cpu_hotplug_done(void)
	__no_thread_safety_analysis
{
	cpu_hotplug.active_writer = nullptr;
	mutex_unlock(&cpu_hotplug.lock);
}

void cpu_hotplug_disable(void)
{
	cpu_maps_update_begin();
	cpu_hotplug_disabled++;
	cpu_maps_update_done();
}
EXPORT_SYMBOL_GPL(cpu_hotplug_disable);

static void __cpu_hotplug_enable(void)
{
	if (WARN_ONCE(!cpu_hotplug_disabled, "Unbalanced cpu hotplug enable\n"))
		return;
	cpu_hotplug_disabled--;
}

void cpu_hotplug_enable(void)
{
	cpu_maps_update_begin();
	__cpu_hotplug_enable();
	cpu_maps_update_done();
}
EXPORT_SYMBOL_GPL(cpu_hotplug_enable);

int register_cpu_notifier(struct notifier_block *nb)
{
	int ret;

	cpu_maps_update_begin();
	ret = raw_notifier_chain_register(&cpu_chain, nb);
	cpu_maps_update_done();
	return ret;
}

int __register_cpu_notifier(struct notifier_block *nb)
{
	return raw_notifier_chain_register(&cpu_chain, nb);
}

void unregister_cpu_notifier(struct notifier_block *nb)
{
	cpu_maps_update_begin();
	raw_notifier_chain_unregister(&cpu_chain, nb);
	cpu_maps_update_done();
}

void __unregister_cpu_notifier(struct notifier_block *nb)
{
	raw_notifier_chain_unregister(&cpu_chain, nb);
}

static int __cpu_notify(unsigned long val, unsigned int cpu, int nr_to_call, int *nr_calls)
{
	unsigned long mod = cpuhp_tasks_frozen ? CPU_TASKS_FROZEN : 0;
	void *hcpu = (void *)(unsigned long)cpu;
	int ret;

	ret = __raw_notifier_call_chain(&cpu_chain, val | mod, hcpu, nr_to_call, nr_calls);
	return notifier_to_errno(ret);
}

static int cpu_notify(unsigned long val, unsigned int cpu)
{
	return __cpu_notify(val, cpu, -1, nullptr);
}

static void cpu_notify_nofail(unsigned long val, unsigned int cpu)
{
	BUG_ON(cpu_notify(val, cpu));
}

static int notify_prepare(unsigned int cpu)
{
	int nr_calls = 0;
	int ret;

	ret = __cpu_notify(CPU_UP_PREPARE, cpu, -1, &nr_calls);
	if (ret) {
		nr_calls--;
		printk(KERN_WARNING "%s: attempt to bring up CPU %u failed\n", __func__, cpu);
		__cpu_notify(CPU_UP_CANCELED, cpu, nr_calls, nullptr);
	}
	return ret;
}

static int notify_online(unsigned int cpu)
{
	cpu_notify(CPU_ONLINE, cpu);
	return 0;
}

static int notify_down_prepare(unsigned int cpu)
{
	int err, nr_calls = 0;

	err = __cpu_notify(CPU_DOWN_PREPARE, cpu, -1, &nr_calls);
	if (err) {
		nr_calls--;
		__cpu_notify(CPU_DOWN_FAILED, cpu, nr_calls, nullptr);
		pr_warn("%s: attempt to take down CPU %u failed\n", __func__, cpu);
	}
	return err;
}

static int notify_dead(unsigned int cpu)
{
	cpu_notify_nofail(CPU_DEAD, cpu);
	return 0;
}

/* ---------------------------------------------------------- the tables */

static int bringup_cpu(unsigned int cpu);
static int takedown_cpu(unsigned int cpu);

static struct cpuhp_step cpuhp_bp_states[CPUHP_TEARDOWN_CPU + 1];
static struct cpuhp_step cpuhp_ap_states[CPUHP_ONLINE + 1];

/* The rows filled in at build time; the tables are static so that the
 * other rows start empty, and these are entered before any CPU moves. */
struct cpuhp_fixed_step {
	int state;
	const char *name;
	int (*startup)(unsigned int cpu);
	int (*teardown)(unsigned int cpu);
	bool skip_onerr;
	bool cant_stop;
};

static const struct cpuhp_fixed_step cpuhp_fixed_steps[] = {
	{ CPUHP_OFFLINE, "offline", nullptr, nullptr, false, false },
	{ CPUHP_CREATE_THREADS, "threads:prepare", smpboot_create_threads, nullptr, false, true },
	{ CPUHP_WORKQUEUE_PREP, "workqueue:prepare", workqueue_prepare_cpu, nullptr, false,
	  false },
	{ CPUHP_HRTIMERS_PREPARE, "hrtimers:prepare", hrtimers_prepare_cpu, hrtimers_dead_cpu,
	  false, false },
	{ CPUHP_SMPCFD_PREPARE, "smpcfd:prepare", smpcfd_prepare_cpu, smpcfd_dead_cpu, false,
	  false },
	{ CPUHP_SLAB_PREPARE, "slab:prepare", slab_prepare_cpu, slab_dead_cpu, false, false },
	{ CPUHP_RCUTREE_PREP, "RCU/tree:prepare", rcutree_prepare_cpu, rcutree_dead_cpu, false,
	  false },
	{ CPUHP_NOTIFY_PREPARE, "notify:prepare", notify_prepare, notify_dead, true, true },
	{ CPUHP_TIMERS_DEAD, "timers:dead", nullptr, timers_dead_cpu, false, false },
	{ CPUHP_BRINGUP_CPU, "cpu:bringup", bringup_cpu, nullptr, false, true },
	{ CPUHP_TEARDOWN_CPU, "cpu:teardown", nullptr, takedown_cpu, false, true },
	{ CPUHP_AP_IDLE_DEAD, "idle:dead", nullptr, nullptr, false, false },
	{ CPUHP_AP_OFFLINE, "ap:offline", nullptr, nullptr, false, true },
	{ CPUHP_AP_SCHED_STARTING, "sched:starting", sched_cpu_starting, sched_cpu_dying, false,
	  false },
	{ CPUHP_AP_RCUTREE_DYING, "RCU/tree:dying", nullptr, rcutree_dying_cpu, false, false },
	{ CPUHP_AP_SMPCFD_DYING, "smpcfd:dying", nullptr, smpcfd_dying_cpu, false, false },
	{ CPUHP_AP_ONLINE, "ap:online", nullptr, nullptr, false, false },
	{ CPUHP_AP_SMPBOOT_THREADS, "smpboot/threads:online", smpboot_unpark_threads, nullptr,
	  false, false },
	{ CPUHP_AP_WORKQUEUE_ONLINE, "workqueue:online", workqueue_online_cpu,
	  workqueue_offline_cpu, false, false },
	{ CPUHP_AP_RCUTREE_ONLINE, "RCU/tree:online", rcutree_online_cpu, rcutree_offline_cpu,
	  false, false },
	{ CPUHP_AP_NOTIFY_ONLINE, "notify:online", notify_online, notify_down_prepare, true,
	  false },
	{ CPUHP_AP_ACTIVE, "sched:active", sched_cpu_activate, sched_cpu_deactivate, false,
	  false },
	{ CPUHP_ONLINE, "online", nullptr, nullptr, false, false },
};

/* A state number picks the control CPU's table up to the bring-up and for
 * the teardown, the processor's table otherwise. */
static bool cpuhp_is_ap_state(enum cpuhp_state state)
{
	return state > CPUHP_BRINGUP_CPU && state != CPUHP_TEARDOWN_CPU;
}

static struct cpuhp_step *cpuhp_get_step(enum cpuhp_state state)
{
	return cpuhp_is_ap_state(state) ? &cpuhp_ap_states[state] : &cpuhp_bp_states[state];
}

static void __init cpuhp_fill_fixed_steps(void)
{
	for (const struct cpuhp_fixed_step &f : cpuhp_fixed_steps) {
		struct cpuhp_step *sp = cpuhp_get_step((enum cpuhp_state)f.state);

		sp->name = f.name;
		sp->startup.single = f.startup;
		sp->teardown.single = f.teardown;
		sp->skip_onerr = f.skip_onerr;
		sp->cant_stop = f.cant_stop;
		INIT_HLIST_HEAD(&sp->list);
	}
}

const char *cpuhp_step_name(enum cpuhp_state state)
{
	return cpuhp_get_step(state)->name;
}

/* --------------------------------------------------------- callbacks */

int cpuhp_invoke_callback(unsigned int cpu, enum cpuhp_state state, bool bringup,
			  struct hlist_node *node)
{
	struct cpuhp_step *step = cpuhp_get_step(state);
	int (*cbm)(unsigned int cpu, struct hlist_node *node);
	int (*cb)(unsigned int cpu);
	struct hlist_node *n, *first_failed;
	int ret, cnt;

	if (!step->multi_instance) {
		cb = bringup ? step->startup.single : step->teardown.single;
		if (!cb)
			return 0;
		return cb(cpu);
	}

	cbm = bringup ? step->startup.multi : step->teardown.multi;
	if (!cbm)
		return 0;

	if (node)
		return cbm(cpu, node);

	cnt = 0;
	hlist_for_each(n, &step->list) {
		ret = cbm(cpu, n);
		if (ret)
			goto err;
		cnt++;
	}
	return 0;
err:
	/* Undo the instances that succeeded, from the head of the list. */
	first_failed = n;
	cbm = !bringup ? step->startup.multi : step->teardown.multi;
	if (!cbm)
		return ret;
	hlist_for_each(n, &step->list) {
		if (n == first_failed || !cnt--)
			break;
		cbm(cpu, n);
	}
	return ret;
}

static inline void st_inc(struct cpuhp_cpu_state *st)
{
	st->state = (enum cpuhp_state)(st->state + 1);
}

static inline void st_dec(struct cpuhp_cpu_state *st)
{
	st->state = (enum cpuhp_state)(st->state - 1);
}

static void undo_cpu_down(unsigned int cpu, struct cpuhp_cpu_state *st)
{
	for (st_inc(st); st->state < st->target; st_inc(st)) {
		struct cpuhp_step *step = cpuhp_get_step(st->state);

		if (!step->skip_onerr)
			cpuhp_invoke_callback(cpu, st->state, true, nullptr);
	}
}

static void undo_cpu_up(unsigned int cpu, struct cpuhp_cpu_state *st)
{
	for (st_dec(st); st->state > st->target; st_dec(st)) {
		struct cpuhp_step *step = cpuhp_get_step(st->state);

		if (!step->skip_onerr)
			cpuhp_invoke_callback(cpu, st->state, false, nullptr);
	}
}

static int cpuhp_down_callbacks(unsigned int cpu, struct cpuhp_cpu_state *st,
				enum cpuhp_state target)
{
	enum cpuhp_state prev_state = st->state;
	int ret = 0;

	for (; st->state > target; st_dec(st)) {
		ret = cpuhp_invoke_callback(cpu, st->state, false, nullptr);
		if (ret) {
			st->target = prev_state;
			undo_cpu_down(cpu, st);
			break;
		}
	}
	return ret;
}

static int cpuhp_up_callbacks(unsigned int cpu, struct cpuhp_cpu_state *st,
			      enum cpuhp_state target)
{
	enum cpuhp_state prev_state = st->state;
	int ret = 0;

	while (st->state < target) {
		st_inc(st);
		ret = cpuhp_invoke_callback(cpu, st->state, true, nullptr);
		if (ret) {
			st->target = prev_state;
			undo_cpu_up(cpu, st);
			break;
		}
	}
	return ret;
}

/* ------------------------------------------------ the hotplug thread */

static int cpuhp_should_run(unsigned int cpu)
{
	return this_cpu_ptr(&cpuhp_state)->should_run;
}

/* The processor-side walk: up to the target, or down to the control CPU's
 * teardown state. */
static int cpuhp_ap_walk(unsigned int cpu, struct cpuhp_cpu_state *st)
{
	enum cpuhp_state target = max_t(enum cpuhp_state, st->target, CPUHP_TEARDOWN_CPU);

	if (st->state < st->target)
		return cpuhp_up_callbacks(cpu, st, st->target);
	if (st->state > target)
		return cpuhp_down_callbacks(cpu, st, target);
	return 0;
}

/* One work item; run by the hotplug thread, or by the control CPU for a
 * CPU whose thread does not exist. */
static void cpuhp_do_work(unsigned int cpu, struct cpuhp_cpu_state *st)
{
	int ret = 0;

	if (st->single) {
		if (st->cb_state < CPUHP_AP_ONLINE) {
			local_irq_disable();
			ret = cpuhp_invoke_callback(cpu, st->cb_state, st->bringup, st->node);
			local_irq_enable();
		} else {
			ret = cpuhp_invoke_callback(cpu, st->cb_state, st->bringup, st->node);
		}
	} else if (st->rollback) {
		BUG_ON(st->state < CPUHP_AP_ONLINE_IDLE);
		undo_cpu_down(cpu, st);
		cpu_notify_nofail(CPU_DOWN_FAILED, cpu);
		st->rollback = false;
	} else {
		BUG_ON(st->state < CPUHP_AP_ONLINE_IDLE);
		ret = cpuhp_ap_walk(cpu, st);
	}
	st->result = ret;
}

static void cpuhp_thread_fun(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = this_cpu_ptr(&cpuhp_state);

	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (!st->should_run)
		return;
	st->should_run = false;
	cpuhp_do_work(cpu, st);
	complete(&st->done);
}

static void __cpuhp_kick_ap_work(unsigned int cpu, struct cpuhp_cpu_state *st)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	st->should_run = true;
	wake_up_process(st->thread);
}

/* Waits for the other side's signal.  Start-up may still run in the boot
 * CPU's idle task, which must never sleep: it polls instead. */
static void cpuhp_wait_done(struct cpuhp_cpu_state *st)
{
	if (!is_idle_task(current)) {
		wait_for_completion(&st->done);
		return;
	}
	while (!try_wait_for_completion(&st->done))
		cpu_relax();
}

/* Hands the work to the CPU's hotplug thread and waits for it. */
static int cpuhp_run_ap_work(unsigned int cpu, struct cpuhp_cpu_state *st)
{
	if (!st->thread) {
		st->should_run = false;
		cpuhp_do_work(cpu, st);
		return st->result;
	}
	__cpuhp_kick_ap_work(cpu, st);
	cpuhp_wait_done(st);
	return st->result;
}

static int cpuhp_kick_ap_work(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);

	st->result = 0;
	st->single = false;
	return cpuhp_run_ap_work(cpu, st);
}

static void cpuhp_create(unsigned int cpu)
{
	init_completion(&per_cpu(cpuhp_state, cpu).done);
}

static struct smp_hotplug_thread cpuhp_threads = {
	.store = &cpuhp_state.thread,
	.list = LIST_HEAD_INIT(cpuhp_threads.list),
	.thread_should_run = cpuhp_should_run,
	.thread_fn = cpuhp_thread_fun,
	.create = cpuhp_create,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.cpumask = {},
	.selfparking = true,
	.thread_comm = "cpuhp/%u",
};

void __init cpuhp_threads_init(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		init_completion(&per_cpu(cpuhp_state, cpu).done);
	BUG_ON(smpboot_register_percpu_thread(&cpuhp_threads));
	if (this_cpu_read(cpuhp_state.thread))
		kthread_unpark(this_cpu_read(cpuhp_state.thread));
}

void __init boot_cpu_state_init(void)
{
	cpuhp_fill_fixed_steps();
	per_cpu_ptr(&cpuhp_state, smp_processor_id())->state = CPUHP_ONLINE;
}

/* ------------------------------------------------------------ bring-up */

static int bringup_wait_for_ap(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);

	cpuhp_wait_done(st);
	BUG_ON(!cpu_online(cpu));
	/* Without a hotplug thread the online steps run here. */
	if (!st->thread && st->state < st->target) {
		st->result = 0;
		st->single = false;
		st->should_run = false;
		cpuhp_do_work(cpu, st);
	}
	return st->result;
}

static int bringup_cpu(unsigned int cpu)
{
	struct task_struct *idle = idle_thread_get(cpu);
	int ret;

	if (IS_ERR(idle))
		return (int)PTR_ERR(idle);

	irq_lock_sparse();
	ret = smp_ops.cpu_up(cpu, idle);
	irq_unlock_sparse();
	if (ret) {
		cpu_notify(CPU_UP_CANCELED, cpu);
		return ret;
	}
	return bringup_wait_for_ap(cpu);
}

/* On the new processor, interrupts off: the starting steps. */
void notify_cpu_starting(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	enum cpuhp_state target = min_t(enum cpuhp_state, st->target, CPUHP_AP_ONLINE);

	rcu_cpu_starting(cpu);
	while (st->state < target) {
		st->state = (enum cpuhp_state)(st->state + 1);
		cpuhp_invoke_callback(cpu, st->state, true, nullptr);
	}
}

/* The new processor's idle task has started its loop. */
void cpuhp_online_idle(int state)
{
	struct cpuhp_cpu_state *st = this_cpu_ptr(&cpuhp_state);
	unsigned int cpu = (unsigned int)smp_processor_id();

	if (state != CPUHP_AP_ONLINE_IDLE)
		return;

	st->state = CPUHP_AP_ONLINE_IDLE;
	stop_machine_unpark(cpu);
	if (st->thread)
		kthread_unpark(st->thread);

	if (st->target > CPUHP_AP_ONLINE_IDLE && st->thread)
		__cpuhp_kick_ap_work(cpu, st);
	else
		complete(&st->done);
}

int _cpu_up(unsigned int cpu, int tasks_frozen, enum cpuhp_state target)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	struct task_struct *idle;
	int ret = 0;

	cpu_hotplug_begin();

	if (!cpu_present(cpu)) {
		ret = -EINVAL;
		goto out;
	}
	if (st->state >= target)
		goto out;

	if (st->state == CPUHP_OFFLINE) {
		idle = idle_thread_get(cpu);
		if (IS_ERR(idle)) {
			ret = (int)PTR_ERR(idle);
			goto out;
		}
	}

	cpuhp_tasks_frozen = tasks_frozen;
	st->target = target;

	if (st->state > CPUHP_BRINGUP_CPU) {
		ret = cpuhp_kick_ap_work(cpu);
		if (ret)
			goto out;
	}

	target = min_t(enum cpuhp_state, target, CPUHP_BRINGUP_CPU);
	ret = cpuhp_up_callbacks(cpu, st, target);
out:
	cpu_hotplug_done();
	return ret;
}

int do_cpu_up(unsigned int cpu, enum cpuhp_state target)
{
	int err = 0;

	if (!cpu_possible(cpu)) {
		pr_err("can't online cpu %d because it is not configured as may-hotadd at boot time\n",
		       cpu);
		return -EINVAL;
	}

	err = try_online_node(cpu_to_node((int)cpu));
	if (err)
		return err;

	cpu_maps_update_begin();
	if (cpu_hotplug_disabled) {
		err = -EBUSY;
		goto out;
	}
	err = _cpu_up(cpu, 0, target);
out:
	cpu_maps_update_done();
	return err;
}

int cpu_up(unsigned int cpu)
{
	return do_cpu_up(cpu, CPUHP_ONLINE);
}
EXPORT_SYMBOL_GPL(cpu_up);

/* ----------------------------------------------------------- take-down */

static int take_cpu_down(void *_param)
{
	struct cpuhp_cpu_state *st = this_cpu_ptr(&cpuhp_state);
	enum cpuhp_state target = max_t(enum cpuhp_state, st->target, CPUHP_AP_OFFLINE);
	unsigned int cpu = (unsigned int)smp_processor_id();
	int err;

	err = smp_ops.cpu_disable();
	if (err < 0)
		return err;

	WARN_ON(st->state != CPUHP_TEARDOWN_CPU);
	st->state = (enum cpuhp_state)(st->state - 1);
	for (; st->state > target; st->state = (enum cpuhp_state)(st->state - 1))
		cpuhp_invoke_callback(cpu, st->state, false, nullptr);

	tick_handover_do_timer();
	stop_machine_park(cpu);
	return 0;
}

static int takedown_cpu(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	int err;

	if (st->thread)
		kthread_park(st->thread);
	smpboot_park_threads(cpu);

	irq_lock_sparse();
	err = stop_machine(take_cpu_down, nullptr, cpumask_of(cpu));
	if (err) {
		irq_unlock_sparse();
		if (st->thread)
			kthread_unpark(st->thread);
		return err;
	}
	BUG_ON(cpu_online(cpu));

	cpuhp_wait_done(st);
	BUG_ON(st->state != CPUHP_AP_IDLE_DEAD);

	irq_unlock_sparse();
	hotplug_cpu__broadcast_tick_pull(cpu);
	smp_ops.cpu_die(cpu);
	tick_cleanup_dead_cpu((int)cpu);
	return 0;
}

static void cpuhp_complete_idle_dead(void *arg)
{
	struct cpuhp_cpu_state *st = (struct cpuhp_cpu_state *)arg;

	complete(&st->done);
}

/* The dead processor's idle loop, just before it parks for good. */
void cpuhp_report_idle_dead(void)
{
	struct cpuhp_cpu_state *st = this_cpu_ptr(&cpuhp_state);

	BUG_ON(st->state != CPUHP_AP_OFFLINE);
	rcu_report_dead((unsigned int)smp_processor_id());
	st->state = CPUHP_AP_IDLE_DEAD;
	/* This CPU can no longer wake tasks: an online one signals for it. */
	smp_call_function_single((int)cpumask_first(cpu_online_mask), cpuhp_complete_idle_dead, st,
				 0);
}

int _cpu_down(unsigned int cpu, int tasks_frozen, enum cpuhp_state target)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	enum cpuhp_state prev_state;
	int ret = 0;

	if (num_online_cpus() == 1)
		return -EBUSY;
	if (!cpu_present(cpu))
		return -EINVAL;

	cpu_hotplug_begin();
	cpuhp_tasks_frozen = tasks_frozen;
	prev_state = st->state;
	st->target = target;

	if (st->state > CPUHP_TEARDOWN_CPU) {
		ret = cpuhp_kick_ap_work(cpu);
		if (ret)
			goto out;
		if (st->state > CPUHP_TEARDOWN_CPU)
			goto out;
	}

	ret = cpuhp_down_callbacks(cpu, st, target);
	if (ret && st->state > CPUHP_TEARDOWN_CPU && st->state < prev_state) {
		st->target = prev_state;
		st->rollback = true;
		cpuhp_kick_ap_work(cpu);
		/* The kick cleared single; the undo ran and reported. */
	}
out:
	cpu_hotplug_done();
	if (!ret && st->state != prev_state && st->state == CPUHP_OFFLINE)
		cpu_notify_nofail(CPU_POST_DEAD, cpu);
	return ret;
}

int do_cpu_down(unsigned int cpu, enum cpuhp_state target)
{
	int err;

	cpu_maps_update_begin();
	if (cpu_hotplug_disabled) {
		err = -EBUSY;
		goto out;
	}
	err = _cpu_down(cpu, 0, target);
out:
	cpu_maps_update_done();
	return err;
}

int cpu_down(unsigned int cpu)
{
	return do_cpu_down(cpu, CPUHP_OFFLINE);
}
EXPORT_SYMBOL(cpu_down);

/* --------------------------------------------- installing the steps */

static void cpuhp_store_callbacks(enum cpuhp_state state, const char *name,
				  int (*startup)(unsigned int cpu),
				  int (*teardown)(unsigned int cpu), bool multi_instance)
{
	struct cpuhp_step *sp;

	mutex_lock(&cpuhp_state_mutex);
	sp = cpuhp_get_step(state);
	sp->startup.single = startup;
	sp->teardown.single = teardown;
	sp->name = name;
	sp->multi_instance = multi_instance;
	INIT_HLIST_HEAD(&sp->list);
	mutex_unlock(&cpuhp_state_mutex);
}

static void *cpuhp_get_teardown_cb(enum cpuhp_state state)
{
	return (void *)cpuhp_get_step(state)->teardown.single;
}

/* One callback on one CPU: in the caller for a control-CPU step, else on
 * the CPU through its hotplug thread (or here, when it has none yet). */
static int cpuhp_issue_call(int cpu, enum cpuhp_state state, bool bringup,
			    struct hlist_node *node)
{
	struct cpuhp_step *sp = cpuhp_get_step(state);
	struct cpuhp_cpu_state *st;

	if ((bringup && !sp->startup.single) || (!bringup && !sp->teardown.single))
		return 0;

	if (!cpuhp_is_ap_state(state))
		return cpuhp_invoke_callback((unsigned int)cpu, state, bringup, node);

	if (!cpu_online((unsigned int)cpu))
		return 0;

	st = per_cpu_ptr(&cpuhp_state, cpu);
	if (!st->thread)
		return cpuhp_invoke_callback((unsigned int)cpu, state, bringup, node);

	st->cb_state = state;
	st->single = true;
	st->bringup = bringup;
	st->node = node;
	st->result = 0;
	return cpuhp_run_ap_work((unsigned int)cpu, st);
}

static void cpuhp_rollback_install(int failedcpu, enum cpuhp_state state,
				   struct hlist_node *node)
{
	unsigned int cpu;

	for_each_present_cpu(cpu) {
		struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);

		if ((int)cpu >= failedcpu)
			break;
		if (st->state >= state)
			cpuhp_issue_call((int)cpu, state, false, node);
	}
}

static int cpuhp_reserve_state(void)
{
	int i;

	mutex_lock(&cpuhp_state_mutex);
	for (i = CPUHP_AP_ONLINE_DYN; i <= CPUHP_AP_ONLINE_DYN_END; i++) {
		if (cpuhp_ap_states[i].name)
			continue;
		cpuhp_ap_states[i].name = "Reserved";
		mutex_unlock(&cpuhp_state_mutex);
		return i;
	}
	mutex_unlock(&cpuhp_state_mutex);
	WARN(1, "No more dynamic states available for CPU hotplug\n");
	return -ENOSPC;
}

int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
			int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
			bool multi_instance)
{
	unsigned int cpu;
	int ret = 0;
	bool dyn = false;

	if (state < CPUHP_OFFLINE + 1 || state > CPUHP_AP_ACTIVE || !name)
		return -EINVAL;

	get_online_cpus();

	if (state == CPUHP_AP_ONLINE_DYN) {
		int dyn_state = cpuhp_reserve_state();

		if (dyn_state < 0) {
			ret = dyn_state;
			goto out;
		}
		dyn = true;
		state = (enum cpuhp_state)dyn_state;
	}

	cpuhp_store_callbacks(state, name, startup, teardown, multi_instance);

	if (!invoke || !startup)
		goto out;

	for_each_present_cpu(cpu) {
		struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);

		if (st->state < state)
			continue;
		ret = cpuhp_issue_call((int)cpu, state, true, nullptr);
		if (ret) {
			if (teardown)
				cpuhp_rollback_install((int)cpu, state, nullptr);
			cpuhp_store_callbacks(state, nullptr, nullptr, nullptr, false);
			goto out;
		}
	}
out:
	put_online_cpus();
	if (!ret && dyn)
		return state;
	return ret;
}
EXPORT_SYMBOL(__cpuhp_setup_state);

void __cpuhp_remove_state(enum cpuhp_state state, bool invoke)
{
	struct cpuhp_step *sp;
	unsigned int cpu;

	BUG_ON(state < CPUHP_OFFLINE + 1 || state > CPUHP_AP_ACTIVE);

	get_online_cpus();
	sp = cpuhp_get_step(state);
	if (sp->multi_instance && !hlist_empty(&sp->list)) {
		WARN(1, "Error: Removing state %d which has instances left.\n", state);
		goto remove;
	}
	if (!invoke || !cpuhp_get_teardown_cb(state))
		goto remove;

	for_each_present_cpu(cpu) {
		struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);

		if (st->state >= state)
			BUG_ON(cpuhp_issue_call((int)cpu, state, false, nullptr));
	}
remove:
	cpuhp_store_callbacks(state, nullptr, nullptr, nullptr, false);
	put_online_cpus();
}
EXPORT_SYMBOL(__cpuhp_remove_state);

int __cpuhp_state_add_instance(enum cpuhp_state state, struct hlist_node *node, bool invoke)
{
	struct cpuhp_step *sp = cpuhp_get_step(state);
	unsigned int cpu;
	int ret = 0;

	if (!sp->multi_instance)
		return -EINVAL;

	get_online_cpus();
	if (!invoke || !sp->startup.multi)
		goto add_node;

	for_each_present_cpu(cpu) {
		struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);

		if (st->state < state)
			continue;
		ret = cpuhp_issue_call((int)cpu, state, true, node);
		if (ret) {
			if (sp->teardown.multi)
				cpuhp_rollback_install((int)cpu, state, node);
			goto err;
		}
	}
add_node:
	mutex_lock(&cpuhp_state_mutex);
	hlist_add_head(node, &sp->list);
	mutex_unlock(&cpuhp_state_mutex);
err:
	put_online_cpus();
	return ret;
}
EXPORT_SYMBOL_GPL(__cpuhp_state_add_instance);

int __cpuhp_state_remove_instance(enum cpuhp_state state, struct hlist_node *node, bool invoke)
{
	struct cpuhp_step *sp = cpuhp_get_step(state);
	unsigned int cpu;

	BUG_ON(state < CPUHP_OFFLINE + 1 || state > CPUHP_AP_ACTIVE);
	if (!sp->multi_instance)
		return -EINVAL;

	get_online_cpus();
	if (invoke && cpuhp_get_teardown_cb(state)) {
		for_each_present_cpu(cpu) {
			struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);

			if (st->state >= state)
				cpuhp_issue_call((int)cpu, state, false, node);
		}
	}
	mutex_lock(&cpuhp_state_mutex);
	hlist_del(node);
	mutex_unlock(&cpuhp_state_mutex);
	put_online_cpus();
	return 0;
}
EXPORT_SYMBOL_GPL(__cpuhp_state_remove_instance);

/* ------------------------------------------------------ sleep support */

static struct cpumask frozen_cpus;

int freeze_secondary_cpus(int primary)
{
	unsigned int cpu;
	int error = 0;

	cpu_maps_update_begin();
	if (!cpu_online((unsigned int)primary))
		primary = (int)cpumask_first(cpu_online_mask);
	cpumask_clear(&frozen_cpus);

	pr_info("Disabling non-boot CPUs ...\n");
	for_each_online_cpu(cpu) {
		if ((int)cpu == primary)
			continue;
		error = _cpu_down(cpu, 1, CPUHP_OFFLINE);
		if (!error) {
			cpumask_set_cpu(cpu, &frozen_cpus);
		} else {
			pr_err("Error taking CPU%d down: %d\n", cpu, error);
			break;
		}
	}
	if (!error)
		BUG_ON(num_online_cpus() > 1);
	else
		pr_err("Non-boot CPUs are not disabled\n");

	cpu_hotplug_disabled++;
	cpu_maps_update_done();
	return error;
}

void enable_nonboot_cpus(void)
{
	unsigned int cpu;
	int error;

	cpu_maps_update_begin();
	__cpu_hotplug_enable();
	if (cpumask_empty(&frozen_cpus))
		goto out;

	pr_info("Enabling non-boot CPUs ...\n");
	arch_enable_nonboot_cpus_begin();
	for_each_cpu(cpu, &frozen_cpus) {
		error = _cpu_up(cpu, 1, CPUHP_ONLINE);
		if (!error) {
			pr_info("CPU%d is up\n", cpu);
			continue;
		}
		pr_warn("Error taking CPU%d up: %d\n", cpu, error);
	}
	arch_enable_nonboot_cpus_end();
	cpumask_clear(&frozen_cpus);
out:
	cpu_maps_update_done();
}

static int cpu_hotplug_pm_callback(struct notifier_block *nb, unsigned long action, void *ptr)
{
	switch (action) {
	case PM_SUSPEND_PREPARE:
	case PM_HIBERNATION_PREPARE:
		cpu_hotplug_disable();
		break;
	case PM_POST_SUSPEND:
	case PM_POST_HIBERNATION:
		cpu_hotplug_enable();
		break;
	default:
		return NOTIFY_DONE;
	}
	return NOTIFY_OK;
}

static struct notifier_block cpu_hotplug_pm_nb = {
	.notifier_call = cpu_hotplug_pm_callback,
	.next = nullptr,
	.priority = 0,
};

static int __init cpu_hotplug_pm_sync_init(void)
{
	register_pm_notifier(&cpu_hotplug_pm_nb);
	return 0;
}
core_initcall(cpu_hotplug_pm_sync_init);

/* --------------------------------------------- the control files' text */

int cpuhp_format_states(char *buf, size_t size)
{
	size_t cur = 0;

	mutex_lock(&cpuhp_state_mutex);
	for (int i = CPUHP_OFFLINE; i <= CPUHP_ONLINE && cur < size; i++) {
		const char *name = cpuhp_get_step((enum cpuhp_state)i)->name;

		if (name)
			cur += (size_t)scnprintf(buf + cur, size - cur, "%3d: %s\n", i, name);
	}
	mutex_unlock(&cpuhp_state_mutex);
	return (int)cur;
}

int cpuhp_write_target(unsigned int cpu, const char *buf)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	struct cpuhp_step *sp;
	int target, ret;

	ret = kstrtoint(buf, 10, &target);
	if (ret)
		return ret;
	if (target != CPUHP_OFFLINE && target != CPUHP_ONLINE)
		return -EINVAL;

	mutex_lock(&cpuhp_state_mutex);
	sp = cpuhp_get_step((enum cpuhp_state)target);
	ret = !sp->name || sp->cant_stop ? -EINVAL : 0;
	mutex_unlock(&cpuhp_state_mutex);
	if (ret)
		return ret;

	/* Already there: nothing to do, even for the last online CPU. */
	if (st->state == target)
		return 0;
	if (st->state < target)
		return do_cpu_up(cpu, (enum cpuhp_state)target);
	return do_cpu_down(cpu, (enum cpuhp_state)target);
}

/* ------------------------------------------------------------ clean-up */

void clear_tasks_mm_cpumask(int cpu)
{
	WARN_ON(cpu_online((unsigned int)cpu));
	/* Kernel threads borrow the kernel's address space only; user
	 * address spaces keep their own masks with their owners. */
}

KOVRA_END_DECLS
