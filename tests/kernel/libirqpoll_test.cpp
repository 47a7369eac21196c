/* Self-tests of interrupt polling and CPU affinity reverse maps in the
 * image: the poll softirq raised and run for a scheduled instance, its
 * budget over a busy one, and reverse maps over the machine's CPUs and
 * interrupt lines. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/irq_poll.h>
#include <kovra/cpu_rmap.h>
#include <kovra/cpumask.h>
#include <kovra/interrupt.h>
#include <kovra/bottom_half.h>
#include <kovra/bitops.h>
#include <kovra/errno.h>
#include "kthread_wait.h"

KOVRA_BEGIN_DECLS

static int kip_calls, kip_work;

static int kip_poll(struct irq_poll *iop, int budget)
{
	kip_calls++;
	if (kip_work < budget)
		irq_poll_complete(iop);
	return kip_work;
}

/* The instance outlives a failed check: left on this CPU's poll list, a
 * stack copy would be polled after the test returned. */
static struct irq_poll kip_iop;

static bool kip_idle(void)
{
	return !test_bit(IRQ_POLL_F_SCHED, &kip_iop.state);
}

KSELFTEST(libirqpoll_softirq_polls_scheduled_instances)
{
	struct irq_poll *iop = &kip_iop;

	irq_poll_init(iop, 64, kip_poll);
	kip_calls = 0;
	kip_work = 64;

	local_bh_disable();
	irq_poll_sched(iop);
	irq_poll_sched(iop);
	KT_EXPECT(local_softirq_pending() & (1U << IRQ_POLL_SOFTIRQ));
	/* a busy instance: at most 256 units per run, then raised again */
	irq_poll_softirq(nullptr);
	KT_EXPECT(kip_calls >= 1 && kip_calls <= 4);
	KT_EXPECT(test_bit(IRQ_POLL_F_SCHED, &iop->state));
	KT_EXPECT(local_softirq_pending() & (1U << IRQ_POLL_SOFTIRQ));
	/* The real softirq finishes it once it does less than its weight:
	 * at the enable, or in ksoftirqd when that thread already holds this
	 * CPU's softirq work (it is runnable whenever an earlier run used up
	 * its time, which a loaded host makes likely). */
	kip_work = 1;
	local_bh_enable();
	KT_EXPECT(kt_wait_until(kip_idle));
	KT_EXPECT(!(local_softirq_pending() & (1U << IRQ_POLL_SOFTIRQ)));

	/* The same with ksoftirqd woken first: the enable leaves the work to
	 * it, and the instance stays scheduled until the thread had its turn. */
	raise_softirq(IRQ_POLL_SOFTIRQ);
	local_bh_disable();
	irq_poll_sched(iop);
	local_bh_enable();
	KT_EXPECT(kt_wait_until(kip_idle));

	/* Disabling waits, sleeping, for a scheduled instance: only an idle
	 * one may be disabled here, where the caller must not sleep. */
	if (!KT_EXPECT(kip_idle()))
		return;
	irq_poll_disable(iop);
	irq_poll_sched(iop);
	KT_EXPECT(!(local_softirq_pending() & (1U << IRQ_POLL_SOFTIRQ)));
	irq_poll_enable(iop);
}

KSELFTEST(libirqpoll_cpu_rmap_over_the_cpus)
{
	struct cpu_rmap *rmap;
	int objs[3], cpu, first = -1, n = 0;

	KT_EXPECT(alloc_cpu_rmap(0x10000, GFP_KERNEL) == nullptr);
	KT_EXPECT(alloc_cpu_rmap(0, GFP_KERNEL) == nullptr);
	rmap = alloc_cpu_rmap(3, GFP_KERNEL);
	if (!rmap) {
		KT_EXPECT(!"alloc_cpu_rmap");
		return;
	}
	for_each_possible_cpu(cpu) {
		KT_EXPECT_EQ(rmap->near[cpu].index, cpu % 3);
		KT_EXPECT_EQ(rmap->near[cpu].dist, CPU_RMAP_DIST_INF);
	}
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(cpu_rmap_add(rmap, &objs[i]), i);

	/* object 1 on the first online CPU: distance 0 there, and every
	 * online CPU finds an object no further than its node */
	for_each_online_cpu(cpu) {
		if (first < 0)
			first = cpu;
		n++;
	}
	KT_EXPECT_EQ(cpu_rmap_update(rmap, 1, cpumask_of(first)), 0);
	KT_EXPECT_EQ(cpu_rmap_lookup_index(rmap, first), 1);
	KT_EXPECT_EQ(rmap->near[first].dist, 0);
	KT_EXPECT(cpu_rmap_lookup_obj(rmap, first) == &objs[1]);
	for_each_online_cpu(cpu)
		KT_EXPECT(rmap->near[cpu].dist <= 3);

	/* moving object 1 elsewhere: the CPU that had it keeps nothing
	 * nearer than its node, or its old index at no known distance */
	KT_EXPECT_EQ(cpu_rmap_update(rmap, 0, cpumask_of(first)), 0);
	KT_EXPECT_EQ(cpu_rmap_lookup_index(rmap, first), 0);
	KT_EXPECT_EQ(cpu_rmap_put(rmap), 1);
	(void)n;
}

KSELFTEST(libirqpoll_irq_cpu_rmap_glue)
{
	struct cpu_rmap *rmap = alloc_irq_cpu_rmap(2);

	if (!rmap) {
		KT_EXPECT(!"alloc_irq_cpu_rmap");
		return;
	}
	/* a line that does not exist: the slot stays empty and is skipped */
	KT_EXPECT_EQ(irq_cpu_rmap_add(rmap, 100000), -EINVAL);
	KT_EXPECT_EQ(rmap->used, 1);
	KT_EXPECT(rmap->obj[0] == nullptr);
	KT_EXPECT_EQ(rmap->refcount.refcount.read(), 1);
	KT_EXPECT_EQ(irq_cpu_rmap_add(rmap, 4), 0);
	KT_EXPECT_EQ(rmap->refcount.refcount.read(), 2);
	/* unregistering the notifier drops the glue's reference, ours frees */
	free_irq_cpu_rmap(rmap);
}

KOVRA_END_DECLS
