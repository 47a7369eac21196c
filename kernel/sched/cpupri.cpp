/*
 * The CPU priority map.  A CPU's level only ever rises with the importance
 * of what it runs: offline is -1, the idle priority 0, fair work 1, and a
 * real-time priority p is 101 - p.  A search for a task scans the levels
 * below the task's from the bottom and stops at the first with a CPU the
 * task may use, so it costs at most a hundred mask tests whatever the
 * number of CPUs.
 *
 * Nothing here takes a lock.  A level change adds the CPU to its new level
 * before it removes it from the old one, with full barriers between, so a
 * concurrent search sees the CPU at one of the two levels, never at none.
 */
#include "cpupri.h"
#include <kovra/sched.h>
#include <kovra/bug.h>
#include <kovra/slab.h>
#include <kovra/errno.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static int convert_prio(int prio)
{
	int cpupri;

	if (prio == CPUPRI_INVALID)
		cpupri = CPUPRI_INVALID;
	else if (prio == MAX_PRIO)
		cpupri = CPUPRI_IDLE;
	else if (prio >= MAX_RT_PRIO)
		cpupri = CPUPRI_NORMAL;
	else
		cpupri = MAX_RT_PRIO - prio + 1;
	return cpupri;
}

/* Fills lowest_mask with the CPUs allowed to p at the lowest level below
 * p's that has one; returns whether there was such a level.  The answer
 * may be stale by the time the caller acts on it. */
int cpupri_find(struct cpupri *cp, struct task_struct *p, struct cpumask *lowest_mask)
{
	int task_pri = convert_prio(p->prio);

	BUG_ON(task_pri >= CPUPRI_NR_PRIORITIES);

	for (int idx = 0; idx < task_pri; idx++) {
		struct cpupri_vec *vec = &cp->pri_to_cpu[idx];
		int skip = 0;

		if (!vec->count.read_relaxed())
			skip = 1;
		/* Pairs with the barrier in cpupri_set: a non-zero count
		 * means the mask bit is already visible. */
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		if (skip)
			continue;

		if (cpumask_any_and(&p->cpus_allowed, &vec->mask) >= (unsigned int)nr_cpu_ids)
			continue;

		if (lowest_mask) {
			cpumask_and(lowest_mask, &p->cpus_allowed, &vec->mask);
			/* The level emptied under us: look further up. */
			if (cpumask_any(lowest_mask) >= (unsigned int)nr_cpu_ids)
				continue;
		}
		return 1;
	}
	return 0;
}

/* Records that cpu now runs at kernel priority newpri (CPUPRI_INVALID
 * when it goes offline).  Called under the CPU's run-queue lock, which
 * keeps two changes of one CPU from interleaving. */
void cpupri_set(struct cpupri *cp, int cpu, int newpri)
{
	int *currpri = &cp->cpu_to_pri[cpu];
	int oldpri = *currpri;
	bool do_mb = false;

	newpri = convert_prio(newpri);
	BUG_ON(newpri >= CPUPRI_NR_PRIORITIES);

	if (newpri == oldpri)
		return;

	if (likely(newpri != CPUPRI_INVALID)) {
		struct cpupri_vec *vec = &cp->pri_to_cpu[newpri];

		cpumask_set_cpu((unsigned int)cpu, &vec->mask);
		/* The bit is visible before the count that vouches for it. */
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		vec->count.inc();
		do_mb = true;
	}
	if (likely(oldpri != CPUPRI_INVALID)) {
		struct cpupri_vec *vec = &cp->pri_to_cpu[oldpri];

		/* The new level is visible before the old one goes. */
		if (do_mb)
			__atomic_thread_fence(__ATOMIC_SEQ_CST);
		vec->count.dec();
		/* The count drops before the bit, so no searcher trusts a
		 * count whose bit is already gone. */
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		cpumask_clear_cpu(cpu, &vec->mask);
	}
	*currpri = newpri;
}

int cpupri_init(struct cpupri *cp)
{
	unsigned int i;

	memset(cp, 0, sizeof(*cp));
	for (i = 0; i < CPUPRI_NR_PRIORITIES; i++) {
		cp->pri_to_cpu[i].count.set_relaxed(0);
		cpumask_clear(&cp->pri_to_cpu[i].mask);
	}
	cp->cpu_to_pri = (int *)kcalloc((size_t)nr_cpu_ids, sizeof(int), GFP_KERNEL);
	if (!cp->cpu_to_pri)
		return -ENOMEM;
	for_each_possible_cpu(i)
		cp->cpu_to_pri[i] = CPUPRI_INVALID;
	return 0;
}

void cpupri_cleanup(struct cpupri *cp)
{
	kfree(cp->cpu_to_pri);
	cp->cpu_to_pri = nullptr;
}

KOVRA_END_DECLS
