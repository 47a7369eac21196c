/* Self-tests of CPU hotplug, the per-CPU threads and stop-machine: dynamic
 * states, instance walks with their undo, the refusals and the control
 * text, and, with four CPUs online, the sleep helpers taking CPUs down
 * and back, a bound task moved off its dying CPU and functions run on
 * other CPUs' stoppers.
 * Hotplug sleeps (its lock is a mutex, held by a writer for a whole
 * operation): every test runs in a task of its own, never in the runner's
 * idle task. */
#include <kovra/kernel.h>
#include <kovra/cpu.h>
#include <kovra/cpuhotplug.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/irqflags.h>
#include <kovra/kselftest.h>
#include <kovra/list.h>
#include <kovra/percpu.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/smpboot.h>
#include <kovra/stop_machine.h>
#include <kovra/string.h>
#include <kovra/workqueue.h>
#include <asm/processor.h>
#include "kthread_wait.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

namespace {

struct kt_inst {
	struct hlist_node node;
	int id;
	int ups;
	int downs;
};

kt_inst kt_insts[5];
int kt_fail_id = -1;

int kt_inst_up(unsigned int cpu, struct hlist_node *node)
{
	kt_inst *i = container_of(node, kt_inst, node);

	if (i->id == kt_fail_id)
		return -EIO;
	i->ups++;
	return 0;
}

int kt_inst_down(unsigned int cpu, struct hlist_node *node)
{
	container_of(node, kt_inst, node)->downs++;
	return 0;
}

/* The tests that move CPUs need CPUs 1 to 3 online besides this one. */
bool kt_four_cpus(void)
{
	return num_online_cpus() >= 4 && cpu_online(1) && cpu_online(2) && cpu_online(3);
}

} // namespace

/* Dynamic states are handed out lowest first; when they run out the
 * installation fails, and a freed one is the next one handed out. */
KST_IN_TASK(cpuhp_dynamic_states_run_out_and_are_reused)
{
	int got[CPUHP_AP_ONLINE_DYN_END - CPUHP_AP_ONLINE_DYN + 1];
	int n = 0, ret;

	KT_EXPECT_WARNING("kernel/cpu");
	while ((ret = __cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "kt:dyn", false, nullptr, nullptr,
					  false)) > 0) {
		if (!KT_EXPECT(n < (int)ARRAY_SIZE(got)))
			break;
		got[n++] = ret;
	}
	KT_EXPECT_EQ(ret, -ENOSPC);
	KT_EXPECT(n > 0);
	for (int i = 1; i < n; i++)
		KT_EXPECT(got[i] > got[i - 1]);
	if (n < 2)
		return;

	__cpuhp_remove_state((enum cpuhp_state)got[1], false);
	KT_EXPECT(!cpuhp_step_name((enum cpuhp_state)got[1]));
	ret = __cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "kt:dyn", false, nullptr, nullptr, false);
	KT_EXPECT_EQ(ret, got[1]);
	KT_EXPECT_STREQ(cpuhp_step_name((enum cpuhp_state)got[1]), "kt:dyn");

	for (int i = 0; i < n; i++)
		__cpuhp_remove_state((enum cpuhp_state)got[i], false);
	KT_EXPECT(!cpuhp_step_name((enum cpuhp_state)got[0]));
}

/* A walk over five instances that fails at the third undoes the first two
 * and returns the error. */
KST_IN_TASK(cpuhp_instance_walk_failing_at_the_third_undoes_the_first_two)
{
	unsigned int cpu = (unsigned int)smp_processor_id();
	int state, ret;

	state = cpuhp_setup_state_multi(CPUHP_AP_ONLINE_DYN, "kt:multi", kt_inst_up, kt_inst_down);
	if (!KT_EXPECT(state > 0))
		return;

	memset(kt_insts, 0, sizeof(kt_insts));
	kt_fail_id = -1;
	/* Added at the head: the walk meets them in reverse order of adding. */
	for (int i = 4; i >= 0; i--) {
		kt_insts[i].id = i;
		KT_EXPECT_EQ(__cpuhp_state_add_instance((enum cpuhp_state)state, &kt_insts[i].node,
							false), 0);
	}

	kt_fail_id = 2;
	ret = cpuhp_invoke_callback(cpu, (enum cpuhp_state)state, true, nullptr);
	KT_EXPECT_EQ(ret, -EIO);
	KT_EXPECT_EQ(kt_insts[0].ups, 1);
	KT_EXPECT_EQ(kt_insts[1].ups, 1);
	KT_EXPECT_EQ(kt_insts[0].downs, 1);
	KT_EXPECT_EQ(kt_insts[1].downs, 1);
	for (int i = 2; i < 5; i++) {
		KT_EXPECT_EQ(kt_insts[i].ups, 0);
		KT_EXPECT_EQ(kt_insts[i].downs, 0);
	}

	kt_fail_id = -1;
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(__cpuhp_state_remove_instance((enum cpuhp_state)state,
							   &kt_insts[i].node, false), 0);
	__cpuhp_remove_state((enum cpuhp_state)state, false);
	KT_EXPECT(!cpuhp_step_name((enum cpuhp_state)state));
}

/* Refusals and no-ops of the control operations. */
KST_IN_TASK(cpuhp_refusals_and_no_ops)
{
	unsigned int cpu = (unsigned int)smp_processor_id();
	char buf[64];

	KT_EXPECT_EQ(__cpuhp_setup_state((enum cpuhp_state)0, "kt", false, nullptr, nullptr, false),
		     -EINVAL);
	KT_EXPECT_EQ(__cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, nullptr, false, nullptr, nullptr,
					 false), -EINVAL);
	KT_EXPECT_EQ(__cpuhp_setup_state(CPUHP_ONLINE, "kt", false, nullptr, nullptr, false),
		     -EINVAL);
	/* An online CPU is already at its target; a CPU that is not possible
	 * cannot come up; the last online CPU cannot go. */
	KT_EXPECT_EQ(cpu_up(cpu), 0);
	KT_EXPECT_EQ(cpu_up((unsigned int)nr_cpu_ids), -EINVAL);
	if (num_online_cpus() == 1)
		KT_EXPECT_EQ(cpu_down(cpu), -EBUSY);
	KT_EXPECT_EQ(cpuhp_write_target(cpu, "50"), -EINVAL);
	KT_EXPECT_EQ(cpuhp_write_target(cpu, "x"), -EINVAL);
	/* Already there: nothing happens, even on the last CPU online. */
	KT_EXPECT_EQ(cpuhp_write_target(cpu, "151"), 0);
	KT_EXPECT(cpu_online(cpu));

	/* Disabled hotplug refuses both ways; one enable too many warns and
	 * leaves the count at zero. */
	cpu_hotplug_disable();
	KT_EXPECT_EQ(cpu_up(cpu), -EBUSY);
	KT_EXPECT_EQ(cpu_down(cpu), -EBUSY);
	KT_EXPECT_WARNING("kernel/cpu");
	cpu_hotplug_enable();
	cpu_hotplug_enable();
	KT_EXPECT_EQ(cpu_hotplug_disabled, 0);
	KT_EXPECT_EQ(cpu_up(cpu), 0);

	/* Readers nest; the writer's own task reads freely. */
	get_online_cpus();
	get_online_cpus();
	put_online_cpus();
	put_online_cpus();
	cpu_hotplug_begin();
	get_online_cpus();
	put_online_cpus();
	cpu_hotplug_done();

	KT_EXPECT(cpuhp_format_states(buf, sizeof(buf)) > 0);
	KT_EXPECT(!strncmp(buf, "  0: offline\n  1: threads:prepare\n", 34));
}

namespace {

int kt_stop_cpu_of(void *arg)
{
	*(int *)arg = smp_processor_id();
	return 7;
}

} // namespace

/* ------------------------------------------------ a test per-CPU thread */

namespace {

DEFINE_PER_CPU(struct task_struct *, kt_pcpu_thread);

struct kt_pcpu_counts {
	int setups, parks, unparks, cleanups, runs, wrong_cpu;
	bool work;
} kt_pcpu[NR_CPUS];

int kt_pcpu_should_run(unsigned int cpu)
{
	return READ_ONCE(kt_pcpu[cpu].work);
}

void kt_pcpu_fn(unsigned int cpu)
{
	if (cpu != (unsigned int)smp_processor_id())
		kt_pcpu[cpu].wrong_cpu++;
	kt_pcpu[cpu].runs++;
	WRITE_ONCE(kt_pcpu[cpu].work, false);
}

void kt_pcpu_setup(unsigned int cpu)
{
	kt_pcpu[cpu].setups++;
}

void kt_pcpu_park(unsigned int cpu)
{
	kt_pcpu[cpu].parks++;
}

void kt_pcpu_unpark(unsigned int cpu)
{
	kt_pcpu[cpu].unparks++;
}

void kt_pcpu_cleanup(unsigned int cpu, bool online)
{
	kt_pcpu[cpu].cleanups++;
}

struct smp_hotplug_thread kt_pcpu_threads = {
	.store = &kt_pcpu_thread,
	.list = LIST_HEAD_INIT(kt_pcpu_threads.list),
	.thread_should_run = kt_pcpu_should_run,
	.thread_fn = kt_pcpu_fn,
	.create = nullptr,
	.setup = kt_pcpu_setup,
	.cleanup = kt_pcpu_cleanup,
	.park = kt_pcpu_park,
	.unpark = kt_pcpu_unpark,
	.cpumask = {},
	.selfparking = false,
	.thread_comm = "kt_pcpu/%u",
};

/* Kicks the CPU's test thread and waits for its run. */
bool kt_pcpu_kick(unsigned int cpu)
{
	int runs = kt_pcpu[cpu].runs;

	WRITE_ONCE(kt_pcpu[cpu].work, true);
	wake_up_process(per_cpu(kt_pcpu_thread, cpu));
	return kt_wait_until([&] { return READ_ONCE(kt_pcpu[cpu].runs) > runs; });
}

/* Registers the test thread on every CPU but CPU 2. */
bool kt_pcpu_register(struct kselftest_ctx *__kst_ctx)
{
	struct cpumask mask;

	memset(kt_pcpu, 0, sizeof(kt_pcpu));
	cpumask_copy(&mask, cpu_possible_mask);
	cpumask_clear_cpu(2, &mask);
	return KT_EXPECT_EQ(smpboot_register_percpu_thread_cpumask(&kt_pcpu_threads, &mask), 0);
}

void kt_pcpu_unregister(struct kselftest_ctx *__kst_ctx)
{
	unsigned int cpu;

	smpboot_unregister_percpu_thread(&kt_pcpu_threads);
	for_each_possible_cpu(cpu) {
		KT_EXPECT(per_cpu(kt_pcpu_thread, cpu) == nullptr);
		KT_EXPECT_EQ(kt_pcpu[cpu].wrong_cpu, 0);
		/* Cleanup runs for the threads that were set up only. */
		KT_EXPECT_EQ(kt_pcpu[cpu].cleanups, kt_pcpu[cpu].setups ? 1 : 0);
	}
}

struct kt_work_item {
	struct work_struct work;
	volatile int ran;
};

void kt_work_fn(struct work_struct *work)
{
	kt_work_item *w = container_of(work, kt_work_item, work);

	w->ran = w->ran + 1;
}

} // namespace

/* A thread per CPU runs its work on its own CPU; one outside the mask
 * stays parked until the mask takes it in, and then runs its setup once
 * and no unpark hook; stopping threads runs cleanup only where setup ran. */
KST_IN_TASK(smpboot_threads_follow_their_mask)
{
	struct cpumask mask;
	unsigned int cpu;

	if (!kt_four_cpus() || !kt_pcpu_register(__kst_ctx))
		return;
	for_each_online_cpu(cpu) {
		if (cpu == 2)
			continue;
		KT_EXPECT(kt_pcpu_kick(cpu));
		KT_EXPECT_EQ(kt_pcpu[cpu].setups, 1);
	}
	/* Outside the mask: created, parked, never set up. */
	KT_EXPECT(per_cpu(kt_pcpu_thread, 2) != nullptr);
	KT_EXPECT_EQ(kt_pcpu[2].setups, 0);
	cpumask_copy(&mask, cpu_possible_mask);
	KT_EXPECT_EQ(smpboot_update_cpumask_percpu_thread(&kt_pcpu_threads, &mask), 0);
	KT_EXPECT(kt_pcpu_kick(2));
	KT_EXPECT_EQ(kt_pcpu[2].setups, 1);
	KT_EXPECT_EQ(kt_pcpu[2].unparks, 0);
	/* Leaving the mask parks it, through its park hook. */
	cpumask_clear_cpu(1, &mask);
	KT_EXPECT_EQ(smpboot_update_cpumask_percpu_thread(&kt_pcpu_threads, &mask), 0);
	KT_EXPECT_EQ(kt_pcpu[1].parks, 1);
	kt_pcpu_unregister(__kst_ctx);
}

/* CPU 3 goes down and comes back ten times with work queued on it and a
 * test thread registered: the work runs, the thread parks and unparks
 * each time and is set up once; the stopper refuses work while the CPU is
 * down. */
KST_IN_TASK(cpuhp_cpu_3_down_and_up_ten_times_with_work_and_a_thread)
{
	if (!kt_four_cpus() || !kt_pcpu_register(__kst_ctx))
		return;
	KT_EXPECT(kt_pcpu_kick(3));

	for (int round = 0; round < 10; round++) {
		struct kt_work_item w;
		int where = -1;

		INIT_WORK(&w.work, kt_work_fn);
		w.ran = 0;
		KT_EXPECT(queue_work_on(3, system_wq, &w.work));
		if (!KT_EXPECT_EQ(cpu_down(3), 0))
			break;
		KT_EXPECT(!cpu_online(3));
		KT_EXPECT(!cpu_active(3));
		/* The work ran, on CPU 3 before it went or elsewhere after. */
		flush_work(&w.work);
		KT_EXPECT_EQ(w.ran, 1);
		KT_EXPECT_EQ(kt_pcpu[3].parks, round + 1);
		KT_EXPECT_EQ(stop_one_cpu(3, kt_stop_cpu_of, &where), -ENOENT);
		KT_EXPECT_EQ(where, -1);

		if (!KT_EXPECT_EQ(cpu_up(3), 0))
			break;
		KT_EXPECT(cpu_online(3) && cpu_active(3));
		KT_EXPECT(kt_pcpu_kick(3));
		KT_EXPECT_EQ(kt_pcpu[3].unparks, round + 1);
		KT_EXPECT_EQ(stop_one_cpu(3, kt_stop_cpu_of, &where), 7);
		KT_EXPECT_EQ(where, 3);
	}
	KT_EXPECT_EQ(kt_pcpu[3].setups, 1);
	kt_pcpu_unregister(__kst_ctx);
}

/* Sleep's helpers take every other CPU down and bring exactly those back;
 * meanwhile hotplug is refused, and the last CPU online cannot go. */
KST_IN_TASK(cpuhp_freeze_secondary_cpus_and_back)
{
	unsigned int me = (unsigned int)smp_processor_id();
	struct cpumask before;

	if (!kt_four_cpus())
		return;
	cpumask_copy(&before, cpu_online_mask);
	KT_EXPECT_EQ(freeze_secondary_cpus((int)me), 0);
	KT_EXPECT_EQ(num_online_cpus(), 1u);
	KT_EXPECT(cpu_online(me));
	KT_EXPECT_EQ(cpu_up(1), -EBUSY);

	cpu_maps_update_begin();
	KT_EXPECT_EQ(_cpu_down(me, 0, CPUHP_OFFLINE), -EBUSY);
	cpu_maps_update_done();

	enable_nonboot_cpus();
	KT_EXPECT(cpumask_equal(cpu_online_mask, &before));
	KT_EXPECT_EQ(cpu_hotplug_disabled, 0);
}

/* ------------------------------------------------------ a bound task */

namespace {

struct kt_bound {
	volatile bool stop;
	volatile int done;
	volatile unsigned long seen; /* bit per CPU the task ran on */
} kt_bound;

void kt_bound_fn(void *arg)
{
	while (!kt_bound.stop) {
		kt_bound.seen = kt_bound.seen | (1UL << smp_processor_id());
		cpu_relax();
		schedule();
	}
	kt_bound.done = 1;
}

} // namespace

/* A task bound to CPU 2 runs only there, and moves to another CPU when
 * CPU 2 goes down. */
KST_IN_TASK(cpuhp_task_bound_to_cpu_2_moves_when_it_goes_down)
{
	struct task_struct *p;

	if (!kt_four_cpus())
		return;
	memset((void *)&kt_bound, 0, sizeof(kt_bound));
	p = kst_start_task(kt_bound_fn, nullptr, "kt_bound");
	if (!KT_EXPECT(p))
		return;
	get_task_struct(p);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(p, cpumask_of(2)), 0);
	KT_EXPECT_EQ(task_cpu(p), 2u);
	kt_bound.seen = 0;
	KT_EXPECT(kt_wait_until([] { return kt_bound.seen != 0; }));
	KT_EXPECT_EQ(kt_bound.seen, 1UL << 2);

	KT_EXPECT_EQ(cpu_down(2), 0);
	KT_EXPECT(task_cpu(p) != 2);
	kt_bound.seen = 0;
	KT_EXPECT(kt_wait_until([] { return kt_bound.seen != 0; }));
	KT_EXPECT(!(kt_bound.seen & (1UL << 2)));

	kt_bound.stop = true;
	KT_EXPECT(kt_wait_until([] { return kt_bound.done != 0; }));
	put_task_struct(p);
	KT_EXPECT_EQ(cpu_up(2), 0);
}

/* --------------------------------------------------- swapping and waiting */

namespace {

struct kt_swapper {
	volatile bool stop;
	volatile int done;
	volatile int cpu; /* where it last ran */
	volatile bool asleep;
} kt_sw[2];

void kt_swapper_fn(void *arg)
{
	struct kt_swapper *me = (struct kt_swapper *)arg;

	while (!me->stop) {
		me->cpu = smp_processor_id();
		schedule();
	}
	me->done = 1;
}

void kt_sleeper_fn(void *arg)
{
	struct kt_swapper *me = (struct kt_swapper *)arg;

	set_current_state(TASK_UNINTERRUPTIBLE);
	me->asleep = true;
	schedule();
	me->done = 1;
}

} // namespace

/* Two tasks on CPUs 1 and 2 trade places through both stoppers; a swap on
 * one CPU, or to a CPU a task may not use, is refused. */
KST_IN_TASK(sched_migrate_swap_trades_cpus)
{
	struct task_struct *a, *b;
	struct cpumask both;

	if (!kt_four_cpus())
		return;
	memset((void *)kt_sw, 0, sizeof(kt_sw));
	kt_sw[0].cpu = -1;
	kt_sw[1].cpu = -1;
	a = kst_start_task(kt_swapper_fn, &kt_sw[0], "kt_swap_a");
	b = kst_start_task(kt_swapper_fn, &kt_sw[1], "kt_swap_b");
	if (!KT_EXPECT(a && b))
		return;
	get_task_struct(a);
	get_task_struct(b);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(a, cpumask_of(1)), 0);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(b, cpumask_of(2)), 0);
	KT_EXPECT_EQ(migrate_swap(a, a), -EINVAL);
	/* Each is bound to its own CPU: the other's is not allowed. */
	KT_EXPECT_EQ(migrate_swap(a, b), -EINVAL);

	cpumask_clear(&both);
	cpumask_set_cpu(1, &both);
	cpumask_set_cpu(2, &both);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(a, &both), 0);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(b, &both), 0);
	/* Free to use both CPUs, either may be balanced over to the other's
	 * while the CPUs run other work too: the swap trades the places
	 * they hold when it starts. */
	static unsigned int ca, cb;

	ca = task_cpu(a);
	cb = task_cpu(b);
	KT_EXPECT(ca != cb);
	KT_EXPECT_EQ(migrate_swap(a, b), 0);
	KT_EXPECT_EQ(task_cpu(a), cb);
	KT_EXPECT_EQ(task_cpu(b), ca);
	kt_sw[0].cpu = -1;
	kt_sw[1].cpu = -1;
	KT_EXPECT(kt_wait_until([] { return kt_sw[0].cpu == (int)cb && kt_sw[1].cpu == (int)ca; }));

	/* One task moved to a chosen CPU through its stopper.  The other
	 * ends first: beside it on CPU 1, balancing would pull the moved one
	 * back to the idle CPU 2. */
	kt_sw[1].stop = true;
	KT_EXPECT(kt_wait_until([] { return kt_sw[1].done; }));
	KT_EXPECT_EQ(migrate_task_to(a, 3), -EINVAL);
	KT_EXPECT_EQ(migrate_task_to(a, 1), 0);
	KT_EXPECT_EQ(task_cpu(a), 1u);

	kt_sw[0].stop = true;
	KT_EXPECT(kt_wait_until([] { return kt_sw[0].done && kt_sw[1].done; }));
	put_task_struct(a);
	put_task_struct(b);
}

/* Waiting for a task to be off its CPU: a sleeper in the state asked for
 * gives its switch count with the top bit set, another state gives 0. */
KST_IN_TASK(sched_wait_task_inactive_matches_the_state)
{
	struct task_struct *p;
	unsigned long ncsw;

	memset((void *)kt_sw, 0, sizeof(kt_sw));
	p = kst_start_task(kt_sleeper_fn, &kt_sw[0], "kt_sleeper");
	if (!KT_EXPECT(p))
		return;
	get_task_struct(p);
	KT_EXPECT(kt_wait_until([] { return kt_sw[0].asleep; }));
	ncsw = wait_task_inactive(p, TASK_UNINTERRUPTIBLE);
	KT_EXPECT(ncsw & (1UL << 63));
	KT_EXPECT_EQ(ncsw & ~(1UL << 63), p->nvcsw);
	KT_EXPECT_EQ(wait_task_inactive(p, TASK_INTERRUPTIBLE), 0UL);
	wake_up_process(p);
	KT_EXPECT(kt_wait_until([] { return kt_sw[0].done != 0; }));
	put_task_struct(p);
}

/* ---------------------------------------------------------- stoppers */

namespace {

struct kt_machine {
	int in_fn, max_in_fn, runs;
	int irqs_on;
	unsigned long cpus;
} kt_machine;

int kt_machine_fn(void *arg)
{
	int in = __atomic_add_fetch(&kt_machine.in_fn, 1, __ATOMIC_SEQ_CST);
	int expect = *(int *)arg;

	__atomic_fetch_or(&kt_machine.cpus, 1UL << smp_processor_id(), __ATOMIC_SEQ_CST);
	if (!irqs_disabled())
		__atomic_fetch_add(&kt_machine.irqs_on, 1, __ATOMIC_SEQ_CST);
	/* Wait (bounded) for the others: they run the function at the same
	 * time or not at all. */
	for (long i = 0; i < 100000000L && __atomic_load_n(&kt_machine.in_fn, __ATOMIC_SEQ_CST) <
					     expect; i++)
		cpu_relax();
	in = __atomic_load_n(&kt_machine.in_fn, __ATOMIC_SEQ_CST);
	for (int m = __atomic_load_n(&kt_machine.max_in_fn, __ATOMIC_SEQ_CST); m < in;
	     m = __atomic_load_n(&kt_machine.max_in_fn, __ATOMIC_SEQ_CST))
		__atomic_compare_exchange_n(&kt_machine.max_in_fn, &m, in, false, __ATOMIC_SEQ_CST,
					    __ATOMIC_SEQ_CST);
	__atomic_fetch_add(&kt_machine.runs, 1, __ATOMIC_SEQ_CST);
	return 0;
}

} // namespace

/* stop_machine over CPUs 1 to 3 runs the function three times at once,
 * with interrupts off; without a mask it runs once, on the first online
 * CPU; a stopper function aimed at this CPU or another runs there. */
KST_IN_TASK(stop_machine_runs_on_the_chosen_cpus_at_once)
{
	struct cpumask three;
	int expect, where = -1;

	KT_EXPECT_EQ(stop_one_cpu((unsigned int)smp_processor_id(), kt_stop_cpu_of, &where), 7);
	KT_EXPECT_EQ(where, smp_processor_id());

	memset(&kt_machine, 0, sizeof(kt_machine));
	expect = 1;
	KT_EXPECT_EQ(stop_machine(kt_machine_fn, &expect, nullptr), 0);
	KT_EXPECT_EQ(kt_machine.runs, 1);
	KT_EXPECT_EQ(kt_machine.cpus, 1UL << cpumask_first(cpu_online_mask));
	KT_EXPECT_EQ(kt_machine.irqs_on, 0);

	if (!kt_four_cpus())
		return;
	KT_EXPECT_EQ(stop_one_cpu(2, kt_stop_cpu_of, &where), 7);
	KT_EXPECT_EQ(where, 2);

	cpumask_clear(&three);
	cpumask_set_cpu(1, &three);
	cpumask_set_cpu(2, &three);
	cpumask_set_cpu(3, &three);
	memset(&kt_machine, 0, sizeof(kt_machine));
	expect = 3;
	KT_EXPECT_EQ(stop_machine(kt_machine_fn, &expect, &three), 0);
	KT_EXPECT_EQ(kt_machine.runs, 3);
	KT_EXPECT_EQ(kt_machine.max_in_fn, 3);
	KT_EXPECT_EQ(kt_machine.cpus, 0xeUL);
	KT_EXPECT_EQ(kt_machine.irqs_on, 0);

	/* Two CPUs in lock step: the function runs on the first only. */
	memset(&kt_machine, 0, sizeof(kt_machine));
	expect = 1;
	KT_EXPECT_EQ(stop_two_cpus(3, 1, kt_machine_fn, &expect), 0);
	KT_EXPECT_EQ(kt_machine.runs, 1);
	KT_EXPECT_EQ(kt_machine.cpus, 1UL << 3);
	KT_EXPECT_EQ(kt_machine.irqs_on, 0);
}

KOVRA_END_DECLS
