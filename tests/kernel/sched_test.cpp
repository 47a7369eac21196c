/* Self-tests of the scheduler on the image: the boot task as the boot
 * CPU's idle task; tasks made by hand sharing the CPU through the tick
 * and cond_resched; two tasks waking each other; wake-ups that check the
 * sleeper's state, wake queues and an interruptible sleep with a signal
 * pending.  (The 4-CPU spinlock stress needs the other CPUs running.) */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/rculist.h>
#include <kovra/kselftest.h>
#include <kovra/string.h>
#include <kovra/preempt.h>
#include <kovra/start.h>
#include <asm/special_insns.h>
#include "../../kernel/sched/sched.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

namespace {

/* Spends about that many counter cycles. */
void kst_busy(u64 cycles)
{
	u64 start = rdtsc();

	while (rdtsc() - start < cycles)
		cpu_relax();
}

/* A timer tick, as the tick code will deliver it. */
void kst_tick(void)
{
	local_irq_disable();
	scheduler_tick();
	local_irq_enable();
}

} // namespace

/* A self-test reads the queue without its lock while it waits for it or
 * checks its counters. */
KSELFTEST(sched_boot_task_is_the_idle_task)
	__no_thread_safety_analysis
{
	struct rq *rq = cpu_rq(smp_processor_id());

	KT_EXPECT(scheduler_running);
	KT_EXPECT(rq->idle == &init_task);
	KT_EXPECT(rq->curr == current);
	KT_EXPECT(current == &init_task);
	KT_EXPECT(current->sched_class == &idle_sched_class);
	KT_EXPECT_STREQ(current->comm, "swapper/0");
	KT_EXPECT_EQ(current->pid, 0);
	KT_EXPECT_EQ(preempt_count(), 0);
	KT_EXPECT_EQ(init_task.se.load.weight, 1048576);
	KT_EXPECT_EQ(init_task.se.load.inv_weight, 4194304);
	/* A kernel thread the tick woke runs first. */
	for (int i = 0; i < 100 && rq->nr_running; i++)
		schedule();
	KT_EXPECT_EQ(rq->nr_running, 0);
	KT_EXPECT(idle_cpu(smp_processor_id()));
	KT_EXPECT_EQ(*end_of_stack(current), STACK_END_MAGIC);
	KT_EXPECT(in_sched_functions((unsigned long)schedule));
	KT_EXPECT(in_lock_functions((unsigned long)_raw_spin_lock));
	KT_EXPECT(!in_sched_functions((unsigned long)sched_fork));
}

namespace {

#define KST_WORKERS 8
#define KST_ROUNDS 200

struct kst_share {
	volatile int done;
	int rounds[KST_WORKERS];
	int last;		/* the worker that finished the last round */
	int handovers;		/* rounds that followed another worker's */
	u64 runtime[KST_WORKERS];
} kst_share;

int kst_worker_ids[KST_WORKERS];

/* The tasks of the system (the test's own are not among them) that are
 * queued on rq: a tick or an interrupt may wake a worker there at any
 * time, however quickly the test starts its own. */
static unsigned int kst_others_queued(struct rq *rq) __must_hold(rq->lock)
{
	struct task_struct *g, *t;
	unsigned int n = 0;

	rcu_read_lock();
	for_each_process(g)
		for_each_thread(g, t)
			if (t != rq->curr && task_rq(t) == rq && task_on_rq_queued(t))
				n++;
	rcu_read_unlock();
	return n;
}

void kst_worker(void *arg)
{
	int me = *(int *)arg;

	/* Time slices grow with the CPUs online: so does the work of a
	 * round, for the same number of turns. */
	u64 busy = 20000 * (u64)get_update_sysctl_factor();

	for (int r = 0; r < KST_ROUNDS; r++) {
		kst_busy(busy);
		kst_tick();
		if (kst_share.last != me)
			kst_share.handovers++;
		kst_share.last = me;
		kst_share.rounds[me]++;
		cond_resched();
	}
	kst_share.runtime[me] = task_sched_runtime(current);
	__atomic_fetch_add(&kst_share.done, 1, __ATOMIC_RELEASE);
}

} // namespace

/* A self-test reads the queue without its lock while it waits for it or
 * checks its counters. */
KSELFTEST(sched_eight_tasks_share_the_cpu)
	__no_thread_safety_analysis
{
	struct rq *rq = this_rq();

	/* A kernel thread the tick woke (a worker) runs first, so that only
	 * the test's tasks are counted. */
	for (int i = 0; i < 100 && rq->nr_running; i++)
		schedule();
	u64 switches = rq->nr_switches;
	unsigned long idle_out = current->nivcsw + current->nvcsw;

	memset(&kst_share, 0, sizeof(kst_share));
	kst_share.last = -1;
	/* All eight exist before the first runs: no rescheduling point of
	 * the allocator may switch to one early. */
	preempt_disable();
	for (int i = 0; i < KST_WORKERS; i++) {
		kst_worker_ids[i] = i;
		KT_EXPECT(kst_start_task_on(kst_worker, &kst_worker_ids[i], "kst_worker",
					    smp_processor_id()) != nullptr);
	}
	unsigned long flags;
	unsigned int others, queued;

	raw_spin_lock_irqsave(&rq->lock, flags);
	others = kst_others_queued(rq);
	queued = rq->nr_running;
	raw_spin_unlock_irqrestore(&rq->lock, flags);
	preempt_enable();
	KT_EXPECT_EQ(queued, KST_WORKERS + others);
	KT_EXPECT(test_tsk_need_resched(current));
	KT_EXPECT(kst_wait_tasks(&kst_share.done, KST_WORKERS));

	for (int i = 0; i < KST_WORKERS; i++) {
		KT_EXPECT_EQ(kst_share.rounds[i], KST_ROUNDS);
		KT_EXPECT(kst_share.runtime[i] > 0);
	}
	/* The tick preempted the workers: they took turns, not one after
	 * the other. */
	KT_EXPECT(kst_share.handovers > 2 * KST_WORKERS);
	KT_EXPECT(rq->nr_switches - switches >= (u64)kst_share.handovers);
	KT_EXPECT(current->nivcsw + current->nvcsw > idle_out);
	for (int i = 0; i < 100 && rq->nr_running; i++)
		schedule();
	KT_EXPECT_EQ(rq->nr_running, 0);
	KT_EXPECT(rq->curr == current);
	KT_EXPECT_EQ(preempt_count(), 0);
}

namespace {

#define KST_PINGPONG 10000

struct kst_pingpong {
	struct task_struct *task[2];
	volatile int turn;
	volatile int done;
	int rounds[2];
	int woken;
} kst_pp;

void kst_pinger(void *arg)
{
	int me = *(int *)arg, other = !me;

	for (int i = 0; i < KST_PINGPONG; i++) {
		for (;;) {
			set_current_state(TASK_UNINTERRUPTIBLE);
			if (kst_pp.turn == me)
				break;
			schedule();
		}
		__set_current_state(TASK_RUNNING);
		kst_pp.rounds[me]++;
		kst_pp.turn = other;
		/* The second task's last round wakes nobody: the first has
		 * finished and may be gone. */
		if (me == 0 || i < KST_PINGPONG - 1)
			kst_pp.woken += wake_up_process(kst_pp.task[other]);
	}
	__atomic_fetch_add(&kst_pp.done, 1, __ATOMIC_RELEASE);
}

int kst_pp_ids[2] = { 0, 1 };

} // namespace

/* A self-test reads the queue without its lock while it waits for it or
 * checks its counters. */
KSELFTEST(sched_two_tasks_wake_each_other)
	__no_thread_safety_analysis
{
	struct rq *rq = this_rq();
	u64 switches = rq->nr_switches;

	memset(&kst_pp, 0, sizeof(kst_pp));
	/* The second starts first and must sleep until the first wakes it. */
	kst_pp.task[1] = kst_start_task_on(kst_pinger, &kst_pp_ids[1], "kst_pong", smp_processor_id());
	kst_pp.task[0] = kst_start_task_on(kst_pinger, &kst_pp_ids[0], "kst_ping", smp_processor_id());
	KT_EXPECT(kst_pp.task[0] && kst_pp.task[1]);
	KT_EXPECT(kst_wait_tasks(&kst_pp.done, 2));
	KT_EXPECT_EQ(kst_pp.rounds[0], KST_PINGPONG);
	KT_EXPECT_EQ(kst_pp.rounds[1], KST_PINGPONG);
	KT_EXPECT(kst_pp.woken >= 2 * KST_PINGPONG - 2);
	KT_EXPECT(rq->nr_switches - switches >= 2 * KST_PINGPONG);
}

namespace {

struct kst_sleeper {
	volatile int release;
	volatile int done;
	long state_after_signal;
	int queued_after_signal;
	unsigned long nvcsw_delta;
	bool switched;
} kst_sl;

/* A self-test reads the queue without its lock while it waits for it or
 * checks its counters. */
void kst_sleeper_fn(void *arg)
	__no_thread_safety_analysis
{
	unsigned long nvcsw = current->nvcsw;
	struct rq *rq;
	u64 switches;

	preempt_disable();
	rq = this_rq();
	switches = rq->nr_switches;
	preempt_enable();
	/* A pending signal keeps an interruptible sleeper on the queue. */
	set_tsk_thread_flag(current, TIF_SIGPENDING);
	set_current_state(TASK_INTERRUPTIBLE);
	schedule();
	kst_sl.switched = rq->nr_switches != switches;
	kst_sl.state_after_signal = current->state;
	kst_sl.queued_after_signal = current->on_rq;
	kst_sl.nvcsw_delta = current->nvcsw - nvcsw;
	clear_tsk_thread_flag(current, TIF_SIGPENDING);

	while (!kst_sl.release) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (kst_sl.release)
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	kst_sl.done = 1;
}

} // namespace

KSELFTEST(sched_wake_ups_check_the_sleeper)
{
	struct task_struct *p;

	memset(&kst_sl, 0, sizeof(kst_sl));
	/* On the runner's CPU, which does not switch while it checks: woken
	 * on another CPU the sleeper could run to its end before the checks
	 * of its woken state. */
	p = kst_start_task_on(kst_sleeper_fn, nullptr, "kst_sleeper", smp_processor_id());
	KT_EXPECT(p != nullptr);
	if (!p)
		return;
	/* Let it run until it sleeps: the idle task runs only then. */
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kst_sl.state_after_signal, TASK_RUNNING);
	KT_EXPECT_EQ(kst_sl.queued_after_signal, 1);
	/* A switch to itself is not counted.  (A thread that the host's
	 * delays left runnable, a worker or ksoftirqd, may have run instead:
	 * that switch counts once.) */
	KT_EXPECT(kst_sl.nvcsw_delta == 0 || kst_sl.switched);
	KT_EXPECT(kst_sl.nvcsw_delta <= 1);
	KT_EXPECT_EQ(p->state, TASK_UNINTERRUPTIBLE);
	KT_EXPECT_EQ(p->on_rq, 0);

	/* The wrong state wakes nothing. */
	KT_EXPECT_EQ(try_to_wake_up(p, TASK_INTERRUPTIBLE, 0), 0);
	KT_EXPECT_EQ(p->on_rq, 0);

	/* A wake queue holds a task once, and wakes it once. */
	{
		WAKE_Q(q);
		int usage = p->usage.read();

		wake_q_add(&q, p);
		wake_q_add(&q, p);
		KT_EXPECT(q.first == &p->wake_q);
		KT_EXPECT(p->wake_q.next == WAKE_Q_TAIL);
		KT_EXPECT_EQ(p->usage.read(), usage + 1);
		kst_sl.release = 1;
		wake_up_q(&q);
		KT_EXPECT(p->wake_q.next == nullptr);
		KT_EXPECT_EQ(p->usage.read(), usage);
		KT_EXPECT_EQ(p->state, TASK_RUNNING);
		KT_EXPECT_EQ(p->on_rq, 1);
		/* Already running: a second wake-up finds nothing to do. */
		KT_EXPECT_EQ(wake_up_process(p), 0);
	}
	KT_EXPECT(kst_wait_tasks(&kst_sl.done, 1));
}

KOVRA_END_DECLS
