/* Self-tests of real-time and deadline balancing between CPUs (with more
 * than one CPU online): a second FIFO task woken on a CPU that already
 * runs one is pushed to another CPU, and a deadline task waiting on a
 * busy CPU is pulled by a CPU whose deadline task just ended. */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/kselftest.h>
#include <kovra/string.h>
#include <kovra/cpumask.h>
#include <kovra/sched_clock.h>
#include <kovra/time64.h>
#include <uapi/kovra/sched.h>
#include <asm/special_insns.h>
#include "../../kernel/sched/sched.h"
#include "sched_tasks.h"

namespace {

/* Guest time a failing run may spin before it gives up. */
constexpr u64 KST_BAL_LIMIT = 5 * NSEC_PER_SEC;

/* Spins until done() holds, for what another CPU does; false when the
 * limit of guest time passed first. */
template <typename F>
bool kst_spin_until(F done)
{
	u64 start = sched_clock();

	while (!done()) {
		if (sched_clock() - start >= KST_BAL_LIMIT)
			return false;
		cpu_relax();
	}
	return true;
}

} // namespace

KOVRA_BEGIN_DECLS

namespace {

struct kst_gate {
	volatile int go;
	volatile int asleep;
};

/* Sleeps until the gate opens; the tests change the sleeper's policy and
 * CPUs meanwhile, so that its next wake-up is the one that counts. */
void kst_gate_wait(struct kst_gate *g)
{
	g->asleep = g->asleep + 1;
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (g->go)
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

/* Waits until n tasks sleep at the gate. */
bool kst_gate_settle(struct kst_gate *g, int n)
{
	if (!kst_wait_tasks(&g->asleep, n))
		return false;
	kst_run_until_all_sleep();
	return true;
}

void kst_gate_open(struct kst_gate *g, struct task_struct **t, int n)
{
	preempt_disable();
	g->go = 1;
	for (int i = 0; i < n; i++)
		wake_up_process(t[i]);
	preempt_enable();
}

/* ---------------------------------------------------------- FIFO push */

struct kst_fifo_pair {
	struct kst_gate gate;
	volatile int cpu[2];		/* 1 + the CPU each one spins on */
	volatile int met[2];		/* each saw the other on another CPU */
	volatile int done;
} kst_fp;

/* Spins until both tasks saw each other running on two CPUs at once,
 * or the limit of guest time passed. */
void kst_fifo_spinner(void *arg)
{
	int me = (int)(long)arg, other = 1 - me;
	u64 start;

	kst_gate_wait(&kst_fp.gate);
	start = sched_clock();
	while (sched_clock() - start < KST_BAL_LIMIT) {
		int here = (int)raw_smp_processor_id() + 1;
		int there = kst_fp.cpu[other];

		kst_fp.cpu[me] = here;
		if (there && there != here)
			kst_fp.met[me] = 1;
		if (kst_fp.met[0] && kst_fp.met[1])
			break;
		cpu_relax();
	}
	__atomic_fetch_add(&kst_fp.done, 1, __ATOMIC_RELEASE);
}

} // namespace

/* Both wake on this CPU while it runs a task of no real-time class: the
 * first to run leaves the other waiting, and the push after the switch
 * sends it to a CPU running less important work. */
KSELFTEST(sched_rt_second_fifo_task_is_pushed_to_another_cpu)
{
	struct sched_param sp = { 50 };
	struct task_struct *t[2];
	int cpu = (int)smp_processor_id();

	if (num_online_cpus() < 2) {
		kselftest_skip(__kst_ctx, "needs a second CPU");
		return;
	}
	memset(&kst_fp, 0, sizeof(kst_fp));
	/* Bound from the start: a task placed elsewhere by its first wake-up
	 * and pinned only afterwards would still sleep there at the gate,
	 * and wake there once allowed everywhere again. */
	for (long i = 0; i < 2; i++) {
		t[i] = kst_start_task_on(kst_fifo_spinner, (void *)i, "kst_rt_push", cpu);
		if (!KT_EXPECT(t[i]))
			return;
	}
	if (!KT_EXPECT(kst_gate_settle(&kst_fp.gate, 2)))
		return;
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_EQ(task_cpu(t[i]), cpu);
		KT_EXPECT_EQ(set_cpus_allowed_ptr(t[i], cpu_online_mask), 0);
		KT_EXPECT_EQ(sched_setscheduler_nocheck(t[i], SCHED_FIFO, &sp), 0);
	}
	kst_gate_open(&kst_fp.gate, t, 2);
	KT_EXPECT(kst_wait_tasks(&kst_fp.done, 2));
	KT_EXPECT(kst_fp.met[0]);
	KT_EXPECT(kst_fp.met[1]);
	KT_EXPECT(kst_fp.cpu[0] != kst_fp.cpu[1]);
}

namespace {

/* ------------------------------------------------------- deadline pull */

struct kst_dl_trio {
	struct kst_gate gate;
	volatile int busy_running;	/* the busy CPU's first task spins */
	volatile int stop;
	volatile int waiter_cpu;	/* 1 + where the waiting task ran */
	volatile int done;
} kst_dt;

/* The busy CPU's task: spins until told to stop (or the limit). */
void kst_dl_busy(void *arg)
{
	u64 start;

	kst_gate_wait(&kst_dt.gate);
	start = sched_clock();
	kst_dt.busy_running = 1;
	while (!kst_dt.stop && sched_clock() - start < KST_BAL_LIMIT)
		cpu_relax();
	__atomic_fetch_add(&kst_dt.done, 1, __ATOMIC_RELEASE);
}

/* The task that waits behind it: notes where it got to run. */
void kst_dl_waiter(void *arg)
{
	kst_gate_wait(&kst_dt.gate);
	kst_dt.waiter_cpu = (int)raw_smp_processor_id() + 1;
	__atomic_fetch_add(&kst_dt.done, 1, __ATOMIC_RELEASE);
}

/* The puller's own deadline task: ends at once, so that its CPU picks
 * the next task right after a deadline task. */
void kst_dl_leaver(void *arg)
{
	kst_gate_wait(&kst_dt.gate);
	__atomic_fetch_add(&kst_dt.done, 1, __ATOMIC_RELEASE);
}

int kst_set_dl(struct task_struct *p, u64 runtime, u64 period)
{
	struct sched_attr attr;

	memset(&attr, 0, sizeof(attr));
	attr.size = sizeof(attr);
	attr.sched_policy = SCHED_DEADLINE;
	attr.sched_runtime = runtime;
	attr.sched_deadline = period;
	attr.sched_period = period;
	return sched_setattr(p, &attr);
}

/* Whether the busy CPU shows the waiting task queued and pushable. */
bool kst_dl_overloaded(struct rq *rq)
	__no_thread_safety_analysis
{
	return READ_ONCE(rq->dl.overloaded) && cpumask_test_cpu(rq->cpu, &rq->rd->dlo_mask);
}

} // namespace

/* Two deadline tasks on a busy CPU, the second allowed here too but
 * waiting there; this CPU's own deadline task ends, and the pick that
 * follows pulls the waiting one here. */
KSELFTEST(sched_dl_waiting_task_is_pulled_by_a_cpu_that_went_idle)
{
	struct task_struct *busy, *waiter, *leaver, *t[3];
	int here = (int)smp_processor_id();
	cpumask_t both;
	int there;

	if (num_online_cpus() < 2) {
		kselftest_skip(__kst_ctx, "needs a second CPU");
		return;
	}
	there = (int)cpumask_any_but(cpu_online_mask, (unsigned int)here);
	memset(&kst_dt, 0, sizeof(kst_dt));
	busy = kst_start_task(kst_dl_busy, nullptr, "kst_dl_busy");
	waiter = kst_start_task(kst_dl_waiter, nullptr, "kst_dl_wait");
	leaver = kst_start_task(kst_dl_leaver, nullptr, "kst_dl_leave");
	if (!KT_EXPECT(busy && waiter && leaver))
		return;
	if (!KT_EXPECT(kst_gate_settle(&kst_dt.gate, 3)))
		return;

	/* The busy task's budget is its whole period, longer than a
	 * failing run spins: nothing throttles it while the test runs.  The
	 * waiter's deadline comes later, as it wakes later with the same
	 * relative deadline.  (The class admits only tasks allowed on every
	 * CPU; they are pinned afterwards.) */
	KT_EXPECT_EQ(kst_set_dl(busy, KST_BAL_LIMIT, KST_BAL_LIMIT), 0);
	KT_EXPECT_EQ(kst_set_dl(waiter, NSEC_PER_SEC / 10, KST_BAL_LIMIT), 0);
	KT_EXPECT_EQ(kst_set_dl(leaver, NSEC_PER_SEC / 10, KST_BAL_LIMIT), 0);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(busy, cpumask_of((unsigned int)there)), 0);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(waiter, cpumask_of((unsigned int)there)), 0);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(leaver, cpumask_of((unsigned int)here)), 0);

	kst_dt.gate.go = 1;
	wake_up_process(busy);
	KT_EXPECT(kst_spin_until([] { return kst_dt.busy_running != 0; }));
	/* A wake-up on another CPU may be left to that CPU's interrupt. */
	wake_up_process(waiter);
	KT_EXPECT(kst_spin_until([waiter] { return task_on_rq_queued(waiter) != 0; }));

	/* Allowed here as well, it waits there: the busy CPU is overloaded
	 * and does not pick again while its task spins. */
	cpumask_clear(&both);
	cpumask_set_cpu((unsigned int)here, &both);
	cpumask_set_cpu((unsigned int)there, &both);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(waiter, &both), 0);
	KT_EXPECT(kst_dl_overloaded(cpu_rq(there)));
	KT_EXPECT_EQ(task_cpu(waiter), there);

	t[0] = leaver;
	kst_gate_open(&kst_dt.gate, t, 1);
	KT_EXPECT(kst_wait_tasks(&kst_dt.waiter_cpu, 1));
	KT_EXPECT_EQ(kst_dt.waiter_cpu, here + 1);
	kst_dt.stop = 1;
	KT_EXPECT(kst_wait_tasks(&kst_dt.done, 3));
	KT_EXPECT(!kst_dl_overloaded(cpu_rq(there)));
}

KOVRA_END_DECLS
