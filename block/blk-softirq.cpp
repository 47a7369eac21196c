/* Completion of requests in the block softirq: a driver reports a request
 * done from its interrupt handler, and the costly part (ending bios,
 * waking waiters) runs later in softirq context, on a CPU that shares a
 * cache with the one that submitted it. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/cpuhotplug.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/interrupt.h>
#include <kovra/irqflags.h>
#include <kovra/list.h>
#include <kovra/percpu.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include "blk.h"

KOVRA_BEGIN_DECLS

/* Requests waiting for this CPU's block softirq; touched only with
 * interrupts off, by their own CPU. */
static DEFINE_PER_CPU(struct list_head, blk_cpu_done);

static void blk_done_softirq(struct softirq_action *h)
{
	struct list_head *cpu_list, local_list;

	local_irq_disable();
	cpu_list = this_cpu_ptr(&blk_cpu_done);
	list_replace_init(cpu_list, &local_list);
	local_irq_enable();

	while (!list_empty(&local_list)) {
		struct request *rq = list_entry(local_list.next, struct request, ipi_list);

		list_del_init(&rq->ipi_list);
		rq->q->softirq_done_fn(rq);
	}
}

/* Appends to this CPU's list; a list that was not empty has its softirq
 * raised already.  Interrupts are off. */
static void blk_queue_done_local(struct request *rq)
{
	struct list_head *list = this_cpu_ptr(&blk_cpu_done);

	list_add_tail(&rq->ipi_list, list);
	if (list->next == &rq->ipi_list)
		raise_softirq_irqoff(BLOCK_SOFTIRQ);
}

/* Runs on the chosen CPU, from the cross-CPU call. */
static void trigger_softirq(void *data)
{
	struct request *rq = (struct request *)data;
	unsigned long flags;

	local_irq_save(flags);
	blk_queue_done_local(rq);
	local_irq_restore(flags);
}

void __blk_complete_request(struct request *req)
{
	struct request_queue *q = req->q;
	unsigned long flags;
	int ccpu, cpu;
	bool shared = false;

	BUG_ON(!q->softirq_done_fn);

	local_irq_save(flags);
	cpu = smp_processor_id();

	if (req->cpu != -1) {
		ccpu = req->cpu;
		if (!test_bit(QF_SAME_FORCE, &q->queue_flags))
			shared = cpus_share_cache(cpu, ccpu);
	} else {
		ccpu = cpu;
	}

	if (ccpu == cpu || shared) {
		blk_queue_done_local(req);
	} else if (cpu_online(ccpu)) {
		req->csd.func = trigger_softirq;
		req->csd.info = req;
		req->csd.flags = 0;
		/* The CPU may have gone since: then it completes here. */
		if (smp_call_function_single_async(ccpu, &req->csd))
			blk_queue_done_local(req);
	} else {
		blk_queue_done_local(req);
	}
	local_irq_restore(flags);
}
EXPORT_SYMBOL(__blk_complete_request);

void blk_complete_request(struct request *req)
{
	if (!test_and_set_bit(REQ_ATOM_COMPLETE, &req->atomic_flags))
		__blk_complete_request(req);
}
EXPORT_SYMBOL(blk_complete_request);

/* The requests a dead CPU did not complete move to this one. */
static int blk_softirq_cpu_dead(unsigned int cpu)
{
	local_irq_disable();
	list_splice_init(&per_cpu(blk_cpu_done, cpu), this_cpu_ptr(&blk_cpu_done));
	raise_softirq_irqoff(BLOCK_SOFTIRQ);
	local_irq_enable();
	return 0;
}

static int __init blk_softirq_init(void)
{
	int i;

	for_each_possible_cpu(i)
		INIT_LIST_HEAD(&per_cpu(blk_cpu_done, i));

	open_softirq(BLOCK_SOFTIRQ, blk_done_softirq);
	cpuhp_setup_state_nocalls(CPUHP_BLOCK_SOFTIRQ_DEAD, "block/softirq:dead", nullptr,
				  blk_softirq_cpu_dead);
	return 0;
}
subsys_initcall(blk_softirq_init);

KOVRA_END_DECLS
