/* Self-tests of wake-up placement on a machine with several CPUs: an
 * ordinary wake-up from an idle waker is pulled to the waker's CPU, a
 * waker that wakes many different tasks leaves each wakee near its
 * previous CPU, and a task allowed on one CPU only is never placed
 * elsewhere by the search.  The tests run in the boot task, the idle task
 * of its CPU, so the waking CPU counts as idle unless a kernel thread is
 * queued there. */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/kselftest.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include "../../kernel/sched/sched.h"
#include "../../kernel/sched/fair_balance.h"

KOVRA_BEGIN_DECLS

namespace {

struct WakeCase {
	const char *name;
	unsigned int waker_flips;	/* how many wakees the waker switched between */
	unsigned int wakee_flips;
	bool pinned_to_prev;		/* the wakee may only run on its previous CPU */
	bool to_waker;			/* placed on the waking CPU, when it is idle */
};

const WakeCase wake_cases[] = {
	{ "one-to-one wake-up", 0, 0, false, true },
	{ "one-to-many waker", 1000, 64, false, false },
	{ "wakee pinned to its CPU", 0, 0, true, false },
};

/* Another online CPU, one that shares no cache with cpu when there is one. */
int other_cpu(int cpu)
{
	int found = -1;
	unsigned int i;

	for_each_online_cpu(i) {
		if ((int)i == cpu)
			continue;
		if (!cpus_share_cache(cpu, (int)i))
			return (int)i;
		if (found < 0)
			found = (int)i;
	}
	return found;
}

} // namespace

/* The waker's flip record belongs to the boot task: it is put back after
 * each case.  Domains are read under RCU with interrupts off. */
KSELFTEST(placement_wake_affine_and_wide)
	__no_thread_safety_analysis
{
	struct task_struct *p = (struct task_struct *)kzalloc(sizeof(*p), GFP_KERNEL);
	struct task_struct *waker = current;
	unsigned long flags;
	int cpu, prev;

	if (!p) {
		KT_EXPECT(p);
		return;
	}
	local_irq_save(flags);
	cpu = smp_processor_id();
	prev = other_cpu(cpu);
	if (prev < 0 || !rcu_dereference(cpu_rq(cpu)->sd)) {
		local_irq_restore(flags);
		kfree(p);
		KT_SKIP("one CPU or no scheduling domain");
		return;
	}

	for (const WakeCase &c : wake_cases) {
		unsigned int saved_flips = waker->wakee_flips;
		unsigned long saved_ts = waker->wakee_flip_decay_ts;
		struct task_struct *saved_last = waker->last_wakee;
		bool waker_idle;
		int got;

		memset((void *)p, 0, sizeof(*p));
		p->sched_class = &fair_sched_class;
		p->se.load.weight = NICE_0_LOAD;
		p->se.cfs_rq = &cpu_rq(prev)->cfs;
		p->sched_task_group = &root_task_group;
		p->cpu = (unsigned int)prev;
		p->wakee_flips = c.wakee_flips;
		if (c.pinned_to_prev)
			cpumask_copy(&p->cpus_allowed, cpumask_of((unsigned int)prev));
		else
			cpumask_copy(&p->cpus_allowed, cpu_online_mask);
		p->nr_cpus_allowed = (int)cpumask_weight(&p->cpus_allowed);
		waker->wakee_flips = c.waker_flips;
		waker->wakee_flip_decay_ts = jiffies;

		/* Work queued here meanwhile (a kernel thread) makes the
		 * waker's CPU the busier one. */
		waker_idle = idle_cpu(cpu) && !weighted_cpuload(cpu_rq(cpu));
		got = fair_sched_class.select_task_rq(p, prev, SD_BALANCE_WAKE, 0);

		waker->wakee_flips = saved_flips;
		waker->wakee_flip_decay_ts = saved_ts;
		waker->last_wakee = saved_last;

		bool ok = got >= 0 && got < (int)nr_cpu_ids;

		if (c.to_waker) {
			if (waker_idle)
				ok = ok && got == cpu;
		} else {
			/* Near its previous CPU: there, or an idle CPU of its
			 * cache. */
			ok = ok && (got == prev || cpus_share_cache(got, prev));
			if (!cpus_share_cache(cpu, prev))
				ok = ok && got != cpu;
			if (c.pinned_to_prev)
				ok = ok && got == prev;
		}
		kselftest_checkf(__kst_ctx, ok, __FILE__, __LINE__,
				 "%s: waker CPU %d (%s), previous CPU %d, chose %d", c.name, cpu,
				 waker_idle ? "idle" : "busy", prev, got);
	}
	local_irq_restore(flags);
	kfree(p);
}

KOVRA_END_DECLS
