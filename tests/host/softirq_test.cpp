/* Host tests of the deferred-work decisions: when softirqs run and when
 * they are left to ksoftirqd, the tasklet state machine, the call queues
 * with one IPI per burst, and the claim rules of irq_work items. */
#include <gtest/gtest.h>
#include "softirq_env.h"
#include <kovra/kernel.h>
#include <kovra/bottom_half.h>
#include <kovra/hardirq.h>
#include <kovra/interrupt.h>
#include <kovra/irq_work.h>
#include <kovra/irqflags.h>
#include <kovra/kernel_stat.h>
#include <kovra/smp.h>
#include <kovra/start.h>
#include <asm/hw_irq.h>

using namespace kovra;

namespace {

std::string order;
int reraise_left;

void record_action(struct softirq_action *a)
{
	unsigned int nr = a - softirq_vec;

	order += (char)('0' + nr);
	if (nr == BLOCK_SOFTIRQ && reraise_left-- > 0)
		raise_softirq(BLOCK_SOFTIRQ);
	/* A vector raised from within the walk waits for the next pass. */
	if (nr == NET_TX_SOFTIRQ && order.size() == 1)
		raise_softirq(HI_SOFTIRQ);
}

class Softirq : public ::testing::Test {
protected:
	void SetUp() override
	{
		softirq_host_reset();
		order.clear();
		reraise_left = 0;
		for (int nr : { HI_SOFTIRQ, NET_TX_SOFTIRQ, NET_RX_SOFTIRQ, BLOCK_SOFTIRQ, RCU_SOFTIRQ })
			open_softirq(nr, record_action);
	}
	void TearDown() override
	{
		for (auto &v : softirq_vec)
			v.action = nullptr;
	}
};

TEST_F(Softirq, VectorsRunLowestFirstAndARaiseDuringTheWalkWaitsForTheNextPass)
{
	local_bh_disable();
	raise_softirq(RCU_SOFTIRQ);
	raise_softirq(NET_TX_SOFTIRQ);
	raise_softirq(NET_RX_SOFTIRQ);
	local_bh_enable();
	EXPECT_EQ(order, "2390");
	EXPECT_EQ(local_softirq_pending(), 0u);
	EXPECT_EQ(kstat.softirqs[NET_TX_SOFTIRQ], 1u);
	EXPECT_EQ(preempt_count(), 0);
	EXPECT_FALSE(irqs_disabled());
}

TEST_F(Softirq, RaisingFromTaskContextWakesTheThreadOnlyOutsideInterruptContext)
{
	struct Case {
		const char *name;
		bool thread;
		bool running;
		int pc;
		int wakeups;
	} cases[] = {
		{ "no thread yet", false, false, 0, 0 },
		{ "sleeping thread", true, false, 0, 1 },
		{ "thread already running", true, true, 0, 0 },
		{ "bottom halves off", true, false, SOFTIRQ_DISABLE_OFFSET, 0 },
		{ "hard interrupt", true, false, HARDIRQ_OFFSET, 0 },
	};
	for (const Case &c : cases) {
		softirq_host_reset();
		softirq_host_set_thread(c.thread);
		softirq_host_thread_running = c.running;
		__preempt_count = c.pc;
		raise_softirq(TIMER_SOFTIRQ);
		EXPECT_EQ(softirq_host_wakeups, c.wakeups) << c.name;
		EXPECT_EQ(local_softirq_pending(), 1u << TIMER_SOFTIRQ) << c.name;
	}
}

TEST_F(Softirq, RestartBudgetAndReschedLimitHandTheRestToKsoftirqd)
{
	struct Case {
		const char *name;
		int reraises;
		bool need_resched;
		size_t runs;
		int wakeups;
	} cases[] = {
		{ "nine re-raises fit", 9, false, 10, 0 },
		{ "the eleventh pass is not started", 100, false, 10, 1 },
		{ "a wanted reschedule stops after one pass", 100, true, 1, 1 },
	};
	for (const Case &c : cases) {
		softirq_host_reset();
		softirq_host_set_thread(true);
		softirq_host_set_need_resched(c.need_resched);
		order.clear();
		reraise_left = c.reraises;
		local_bh_disable();
		raise_softirq(BLOCK_SOFTIRQ);
		local_bh_enable();
		EXPECT_EQ(order.size(), c.runs) << c.name;
		EXPECT_EQ(softirq_host_wakeups, c.wakeups) << c.name;
		EXPECT_EQ(!!(local_softirq_pending() & (1u << BLOCK_SOFTIRQ)), c.wakeups == 1) << c.name;
		EXPECT_EQ(preempt_count(), 0) << c.name;
	}
}

TEST_F(Softirq, NestedSectionsAndInterruptsRunOnlyAtTheOutermostExit)
{
	local_bh_disable();
	local_bh_disable();
	raise_softirq(NET_RX_SOFTIRQ);
	local_bh_enable();
	EXPECT_EQ(order, "");
	local_bh_enable();
	EXPECT_EQ(order, "3");

	local_irq_disable();
	irq_enter();
	EXPECT_EQ(preempt_count(), HARDIRQ_OFFSET);
	raise_softirq(NET_RX_SOFTIRQ);
	irq_enter();
	irq_exit();
	EXPECT_EQ(order, "3");
	irq_exit();
	EXPECT_EQ(order, "33");
	EXPECT_TRUE(irqs_disabled());

	/* An interrupt that ends inside a bottom-half section leaves the
	 * work to the enable. */
	local_irq_enable();
	local_bh_disable();
	local_irq_disable();
	irq_enter();
	raise_softirq(NET_RX_SOFTIRQ);
	irq_exit();
	local_irq_enable();
	EXPECT_EQ(order, "33");
	local_bh_enable();
	EXPECT_EQ(order, "333");
}

TEST_F(Softirq, RunnableKsoftirqdOrThreadedInterruptsKeepExitsFromRunningSoftirqs)
{
	softirq_host_set_thread(true);
	softirq_host_thread_running = true;
	local_irq_disable();
	irq_enter();
	raise_softirq(NET_TX_SOFTIRQ);
	irq_exit();
	EXPECT_EQ(order, "");
	EXPECT_EQ(softirq_host_wakeups, 0);

	/* The thread's own loop serves them. */
	EXPECT_NE(ksoftirqd_should_run(0), 0);
	local_irq_enable();
	run_ksoftirqd(0);
	EXPECT_EQ(order, "20");
	EXPECT_EQ(ksoftirqd_should_run(0), 0);

	softirq_host_thread_running = false;
	force_irqthreads = true;
	local_irq_disable();
	irq_enter();
	raise_softirq(NET_RX_SOFTIRQ);
	irq_exit();
	force_irqthreads = false;
	local_irq_enable();
	EXPECT_EQ(order, "20");
	EXPECT_EQ(softirq_host_wakeups, 1);
}

/* ------------------------------------------------------------ tasklets */

std::string ran;

void tasklet_fn(unsigned long data)
{
	ran += (char)data;
}

class Tasklet : public ::testing::Test {
protected:
	void SetUp() override
	{
		softirq_host_reset();
		softirq_init();
		ran.clear();
	}
	void TearDown() override
	{
		for (auto &v : softirq_vec)
			v.action = nullptr;
	}
	static void serve()
	{
		local_bh_disable();
		local_bh_enable();
	}
};

TEST_F(Tasklet, ScheduledOftenRunsOnceInQueueingOrder)
{
	struct tasklet_struct a, b, h;

	tasklet_init(&a, tasklet_fn, 'a');
	tasklet_init(&b, tasklet_fn, 'b');
	tasklet_init(&h, tasklet_fn, 'h');
	local_bh_disable();
	tasklet_schedule(&b);
	tasklet_schedule(&a);
	tasklet_schedule(&b);
	tasklet_hi_schedule(&h);
	tasklet_schedule(&a);
	local_bh_enable();
	EXPECT_EQ(ran, "hba");
	EXPECT_EQ(a.state, 0ul);
}

TEST_F(Tasklet, RunningElsewhereOrDisabledIsRequeuedAndReRaised)
{
	struct tasklet_struct t;

	tasklet_init(&t, tasklet_fn, 't');
	/* As if another CPU were running it. */
	set_bit(TASKLET_STATE_RUN, &t.state);
	local_bh_disable();
	tasklet_schedule(&t);
	local_irq_disable();
	tasklet_action(&softirq_vec[TASKLET_SOFTIRQ]);
	local_irq_enable();
	EXPECT_EQ(ran, "");
	EXPECT_TRUE(test_bit(TASKLET_STATE_SCHED, &t.state));
	EXPECT_TRUE(local_softirq_pending() & (1u << TASKLET_SOFTIRQ));

	clear_bit(TASKLET_STATE_RUN, &t.state);
	tasklet_disable_nosync(&t);
	local_irq_disable();
	tasklet_action(&softirq_vec[TASKLET_SOFTIRQ]);
	local_irq_enable();
	EXPECT_EQ(ran, "");
	EXPECT_FALSE(test_bit(TASKLET_STATE_RUN, &t.state));

	tasklet_enable(&t);
	local_bh_enable();
	EXPECT_EQ(ran, "t");
	EXPECT_EQ(t.state, 0ul);
}

TEST_F(Tasklet, HiScheduleFirstGoesToTheFrontAndKillLeavesItUnqueued)
{
	struct tasklet_struct a, b;

	tasklet_init(&a, tasklet_fn, 'a');
	tasklet_init(&b, tasklet_fn, 'b');
	local_bh_disable();
	tasklet_hi_schedule(&a);
	set_bit(TASKLET_STATE_SCHED, &b.state);
	local_irq_disable();
	__tasklet_hi_schedule_first(&b);
	local_irq_enable();
	local_bh_enable();
	EXPECT_EQ(ran, "ba");

	/* Idle: returns at once, leaves nothing set. */
	tasklet_kill(&a);
	EXPECT_EQ(a.state, 0ul);
	/* Killed while queued on an empty list after the first one: the list
	 * tail followed the front insertion. */
	local_irq_disable();
	set_bit(TASKLET_STATE_SCHED, &a.state);
	__tasklet_hi_schedule_first(&a);
	local_irq_enable();
	tasklet_hi_schedule(&b);
	serve();
	EXPECT_EQ(ran, "baab");
}

TEST_F(Tasklet, TakeoverRaisesBothVectorsEvenWithNothingToMove)
{
	/* The host has one copy of the per-CPU lists, so only the empty
	 * case can be taken over here; the lists stay usable after it. */
	struct tasklet_struct a;

	local_bh_disable();
	EXPECT_EQ(takeover_tasklets(1), 0);
	EXPECT_EQ(local_softirq_pending(), (1u << HI_SOFTIRQ) | (1u << TASKLET_SOFTIRQ));
	tasklet_init(&a, tasklet_fn, 'a');
	tasklet_schedule(&a);
	local_bh_enable();
	EXPECT_EQ(ran, "a");
	EXPECT_EQ(local_softirq_pending(), 0u);
}

/* ------------------------------------------------------- call queues */

int calls;
std::string call_order;

void count_call(void *info)
{
	calls++;
	if (info)
		call_order += *(const char *)info;
}

class SmpCall : public ::testing::Test {
protected:
	void SetUp() override
	{
		softirq_host_reset();
		call_function_init();
		calls = 0;
		call_order.clear();
	}
	void TearDown() override
	{
		for (int cpu = 0; cpu < 4; cpu++)
			smpcfd_dead_cpu(cpu);
	}
	/* The target's IPI handler (one copy of the queue on the host). */
	static void deliver()
	{
		local_irq_disable();
		generic_smp_call_function_single_interrupt();
		local_irq_enable();
	}
};

TEST_F(SmpCall, ThisCpuRunsAtOnceAndOfflineOrInvalidCpusAreRefused)
{
	EXPECT_EQ(smp_call_function_single(0, count_call, nullptr, 1), 0);
	EXPECT_EQ(calls, 1);

	cpumask_clear_cpu(3, &__cpu_online_mask);
	for (int cpu : { 3, 4, 511 }) {
		EXPECT_EQ(smp_call_function_single(cpu, count_call, nullptr, 0), -ENXIO) << cpu;
		EXPECT_EQ(smp_call_function_single(cpu, count_call, nullptr, 1), -ENXIO) << cpu;
	}
	EXPECT_EQ(softirq_host_single_ipis, 0);
	/* The asynchronous record was left free for the next call. */
	EXPECT_EQ(smp_call_function_single(0, count_call, nullptr, 0), 0);
	EXPECT_EQ(calls, 2);
}

TEST_F(SmpCall, TwoAsyncCallsToOneCpuSendOneIpiAndRunInQueueingOrder)
{
	static char a = 'a', b = 'b';
	struct call_single_data c1 = { .llist = {}, .func = count_call, .info = &a, .flags = 0 };
	struct call_single_data c2 = { .llist = {}, .func = count_call, .info = &b, .flags = 0 };

	EXPECT_EQ(smp_call_function_single_async(2, &c1), 0);
	EXPECT_EQ(smp_call_function_single_async(2, &c2), 0);
	EXPECT_EQ(softirq_host_single_ipis, 1);
	EXPECT_EQ(softirq_host_last_ipi_cpu, 2);
	EXPECT_EQ(c1.flags, (unsigned)CSD_FLAG_LOCK);
	EXPECT_EQ(calls, 0);

	deliver();
	EXPECT_EQ(call_order, "ab");
	EXPECT_EQ(c1.flags, 0u);
	EXPECT_EQ(c2.flags, 0u);

	/* The queue was emptied: the next call raises a new IPI. */
	EXPECT_EQ(smp_call_function_single_async(1, &c1), 0);
	EXPECT_EQ(softirq_host_single_ipis, 2);
	deliver();
	EXPECT_EQ(call_order, "aba");
}

/* The multi-target path needs one record per target, which the host's
 * single per-CPU copy cannot give; the image covers it once other CPUs
 * run. */
TEST_F(SmpCall, ManyTakesTheSingleFastPathForOneOtherCpu)
{
	struct cpumask mask;

	preempt_disable();
	cpumask_clear(&mask);
	cpumask_set_cpu(0, &mask);
	cpumask_set_cpu(1, &mask);
	smp_call_function_many(&mask, count_call, nullptr, false);
	EXPECT_EQ(softirq_host_single_ipis, 1);
	EXPECT_EQ(softirq_host_mask_ipis, 0);
	deliver();
	EXPECT_EQ(calls, 1);

	/* Only this CPU: nothing to do. */
	cpumask_clear(&mask);
	cpumask_set_cpu(0, &mask);
	smp_call_function_many(&mask, count_call, nullptr, false);
	EXPECT_EQ(softirq_host_single_ipis + softirq_host_mask_ipis, 1);

	preempt_enable();

	calls = 0;
	cpumask_clear(&mask);
	on_each_cpu_mask(&mask, count_call, nullptr, false);
	EXPECT_EQ(calls, 0);
}

/* ---------------------------------------------------------- irq_work */

int work_runs;
int work_requeue;

void work_fn(struct irq_work *w)
{
	work_runs++;
	if (work_requeue-- > 0)
		EXPECT_TRUE(irq_work_queue(w));
	/* While running it is busy but claimable. */
	EXPECT_TRUE(w->flags & IRQ_WORK_BUSY);
}

class IrqWork : public ::testing::Test {
protected:
	void SetUp() override
	{
		softirq_host_reset();
		work_runs = 0;
		work_requeue = 0;
	}
	static void run()
	{
		local_irq_disable();
		irq_work_run();
		local_irq_enable();
	}
};

TEST_F(IrqWork, PendingItemIsClaimedOnceAndOneIpiCoversABurst)
{
	struct irq_work a, b;

	init_irq_work(&a, work_fn);
	init_irq_work(&b, work_fn);
	EXPECT_TRUE(irq_work_queue(&a));
	EXPECT_FALSE(irq_work_queue(&a));
	EXPECT_TRUE(irq_work_queue(&b));
	EXPECT_EQ(softirq_host_self_ipis, 1);
	EXPECT_EQ(a.flags, IRQ_WORK_FLAGS);
	run();
	EXPECT_EQ(work_runs, 2);
	EXPECT_EQ(a.flags, 0ul);
	EXPECT_EQ(b.flags, 0ul);
}

TEST_F(IrqWork, RequeuedFromItsOwnFunctionRunsAgainNextTimeAndStaysBusy)
{
	struct irq_work a;

	init_irq_work(&a, work_fn);
	work_requeue = 1;
	EXPECT_TRUE(irq_work_queue(&a));
	run();
	EXPECT_EQ(work_runs, 1);
	EXPECT_EQ(a.flags, IRQ_WORK_FLAGS);
	EXPECT_EQ(softirq_host_self_ipis, 2);
	run();
	EXPECT_EQ(work_runs, 2);
	EXPECT_EQ(a.flags, 0ul);
	irq_work_sync(&a);
}

TEST_F(IrqWork, LazyItemsWaitForTheTickAndWithoutApicRaisedOnesDoToo)
{
	struct irq_work lazy, raised;

	init_irq_work(&lazy, work_fn);
	lazy.flags = IRQ_WORK_LAZY;
	init_irq_work(&raised, work_fn);

	EXPECT_TRUE(irq_work_queue(&lazy));
	EXPECT_EQ(softirq_host_self_ipis, 0);
	EXPECT_TRUE(irq_work_needs_cpu());
	local_irq_disable();
	irq_work_tick();
	local_irq_enable();
	EXPECT_EQ(work_runs, 1);
	EXPECT_EQ(lazy.flags, IRQ_WORK_LAZY);

	softirq_host_has_apic = false;
	EXPECT_TRUE(irq_work_queue(&raised));
	EXPECT_TRUE(irq_work_needs_cpu());
	local_irq_disable();
	irq_work_tick();
	local_irq_enable();
	EXPECT_EQ(work_runs, 2);
	EXPECT_FALSE(irq_work_needs_cpu());

	/* With an APIC the IPI comes by itself: no need to keep the tick. */
	softirq_host_has_apic = true;
	EXPECT_TRUE(irq_work_queue(&raised));
	EXPECT_FALSE(irq_work_needs_cpu());
	run();
}

TEST_F(IrqWork, QueueOnGoesThroughTheCallFunctionIpiEvenForThisCpu)
{
	struct irq_work a;

	init_irq_work(&a, work_fn);
	EXPECT_TRUE(irq_work_queue_on(&a, 0));
	EXPECT_FALSE(irq_work_queue_on(&a, 0));
	EXPECT_EQ(softirq_host_single_ipis, 1);
	EXPECT_EQ(softirq_host_self_ipis, 0);
	local_irq_disable();
	generic_smp_call_function_single_interrupt();
	local_irq_enable();
	EXPECT_EQ(work_runs, 1);
}

} // namespace
