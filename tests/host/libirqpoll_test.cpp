/* Interrupt polling: scheduling is exclusive, the softirq polls busy
 * instances round-robin under its budget and its jiffy, a poll that did
 * less than its weight completes itself, and disabling waits for the
 * softirq. */
#include <gtest/gtest.h>
#include <vector>
#include <irqpoll_env.h>
#include <kovra/irq_poll.h>
#include <kovra/cpumask.h>
#include <kovra/jiffies.h>

using namespace kovra;

namespace {

const int one_cpu = (nr_cpu_ids = 1, __cpu_possible_mask.bits[0] = 1, __cpu_online_mask.bits[0] = 1, 0);

struct Poller {
	struct irq_poll iop;
	int calls = 0;
	int work = 0;		/* what each poll reports */
	int tick_after = -1;	/* calls after which the jiffy ends */
};

std::vector<Poller *> order;

int poll_fn(struct irq_poll *iop, int budget)
{
	Poller *p = container_of(iop, Poller, iop);

	order.push_back(p);
	EXPECT_EQ(budget, iop->weight);
	if (++p->calls == p->tick_after)
		jiffies = jiffies + 1;
	if (p->work < budget)
		irq_poll_complete(iop);
	return p->work;
}

struct IrqPoll : ::testing::Test {
	void SetUp() override
	{
		irq_poll_setup();
		order.clear();
		irqpoll_host_raises = 0;
		irqpoll_host_sleeps = 0;
		irqpoll_host_sleep_hook = nullptr;
	}
	void Init(Poller &p, int weight, int work)
	{
		irq_poll_init(&p.iop, weight, poll_fn);
		p.work = work;
	}
};

TEST_F(IrqPoll, ScheduledOnceAndCompletedByAShortPoll)
{
	Poller a;
	Init(a, 16, 3);
	irq_poll_sched(&a.iop);
	irq_poll_sched(&a.iop);
	EXPECT_EQ(irqpoll_host_raises, 1);
	irq_poll_softirq(nullptr);
	EXPECT_EQ(a.calls, 1);
	EXPECT_FALSE(test_bit(IRQ_POLL_F_SCHED, &a.iop.state));
	EXPECT_EQ(irqpoll_host_raises, 1);	/* nothing left to do */
	irq_poll_sched(&a.iop);
	EXPECT_EQ(irqpoll_host_raises, 2);
	irq_poll_softirq(nullptr);
	EXPECT_EQ(a.calls, 2);
}

TEST_F(IrqPoll, BusyInstancesShareTheBudgetInTurn)
{
	Poller a, b;
	Init(a, 64, 64);
	Init(b, 32, 32);
	irq_poll_sched(&a.iop);
	irq_poll_sched(&b.iop);
	irq_poll_softirq(nullptr);
	/* 64 + 32 + 64 + 32 + 64 = 256: then the budget is spent */
	EXPECT_EQ(order, (std::vector<Poller *>{ &a, &b, &a, &b, &a }));
	EXPECT_EQ(irqpoll_host_raises, 3);	/* one per sched, then re-raised for the rest */
	EXPECT_TRUE(test_bit(IRQ_POLL_F_SCHED, &a.iop.state));

	/* the run also ends with its jiffy */
	order.clear();
	b.tick_after = b.calls + 1;
	irq_poll_softirq(nullptr);
	EXPECT_EQ(order, (std::vector<Poller *>{ &b }));
	EXPECT_EQ(irqpoll_host_raises, 4);

	/* instances that finish leave the list */
	a.work = b.work = 0;
	irq_poll_softirq(nullptr);
	EXPECT_FALSE(test_bit(IRQ_POLL_F_SCHED, &a.iop.state));
	EXPECT_FALSE(test_bit(IRQ_POLL_F_SCHED, &b.iop.state));
}

Poller *disabling;

TEST_F(IrqPoll, DisableWaitsForTheSoftirqToLetGo)
{
	Poller a;
	disabling = &a;
	Init(a, 8, 8);
	irq_poll_sched(&a.iop);
	/* while the disabler sleeps the softirq runs: a busy instance that
	 * is asked to stop is completed instead of requeued */
	irqpoll_host_sleep_hook = [] { irq_poll_softirq(nullptr); };
	irq_poll_disable(&a.iop);
	EXPECT_EQ(irqpoll_host_sleeps, 1);
	EXPECT_EQ(a.calls, 1);
	EXPECT_TRUE(test_bit(IRQ_POLL_F_SCHED, &a.iop.state));	/* held off */
	EXPECT_FALSE(test_bit(IRQ_POLL_F_DISABLE, &a.iop.state));
	/* scheduling a disabled instance does nothing */
	irq_poll_sched(&a.iop);
	irq_poll_softirq(nullptr);
	EXPECT_EQ(a.calls, 1);
	irq_poll_enable(&a.iop);
	irq_poll_sched(&a.iop);
	a.work = 0;
	irq_poll_softirq(nullptr);
	EXPECT_EQ(a.calls, 2);

	/* an idle instance is disabled at once */
	irq_poll_disable(&a.iop);
	EXPECT_EQ(irqpoll_host_sleeps, 1);
	irq_poll_enable(&a.iop);
}

TEST(IrqPollDeathTest, EnablingAnEnabledInstanceIsFatal)
{
	struct irq_poll iop;
	irq_poll_init(&iop, 1, poll_fn);
	EXPECT_DEATH(irq_poll_enable(&iop), "kernel BUG");
}

} // namespace
