/*
 * The deadline heap.  A push looks for the CPU that would lose least by
 * taking a task: one with no deadline task (free_cpus), else the one whose
 * earliest deadline is latest, the top of a max-heap keyed by deadline.
 * Each CPU's run-queue updates its entry when its earliest deadline
 * changes; the entries of all CPUs serialise on the heap's lock.
 */
#include "cpudeadline.h"
#include <kovra/sched.h>
#include <kovra/bug.h>
#include <kovra/slab.h>
#include <kovra/errno.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

#define IDX_INVALID -1

static inline bool cpudl_before(u64 a, u64 b)
{
	return (s64)(a - b) < 0;
}

static inline int parent(int i)
{
	return (i - 1) >> 1;
}

static inline int left_child(int i)
{
	return (i << 1) + 1;
}

static inline int right_child(int i)
{
	return (i << 1) + 2;
}

static void cpudl_heapify_down(struct cpudl *cp, int idx)
	__must_hold(cp->lock)
{
	int orig_cpu = cp->elements[idx].cpu;
	u64 orig_dl = cp->elements[idx].dl;

	if (left_child(idx) >= cp->size)
		return;

	for (;;) {
		int l = left_child(idx), r = right_child(idx);
		int largest = idx;
		u64 largest_dl = orig_dl;

		if (l < cp->size && cpudl_before(orig_dl, cp->elements[l].dl)) {
			largest = l;
			largest_dl = cp->elements[l].dl;
		}
		if (r < cp->size && cpudl_before(largest_dl, cp->elements[r].dl))
			largest = r;
		if (largest == idx)
			break;

		/* The later child moves up into the hole. */
		cp->elements[idx].cpu = cp->elements[largest].cpu;
		cp->elements[idx].dl = cp->elements[largest].dl;
		cp->elements[cp->elements[idx].cpu].idx = idx;
		idx = largest;
	}
	cp->elements[idx].cpu = orig_cpu;
	cp->elements[idx].dl = orig_dl;
	cp->elements[orig_cpu].idx = idx;
}

/* Equal deadlines move up: the newer entry goes above its peers. */
static void cpudl_heapify_up(struct cpudl *cp, int idx)
	__must_hold(cp->lock)
{
	int orig_cpu = cp->elements[idx].cpu;
	u64 orig_dl = cp->elements[idx].dl;

	while (idx > 0 && !cpudl_before(orig_dl, cp->elements[parent(idx)].dl)) {
		int p = parent(idx);

		cp->elements[idx].cpu = cp->elements[p].cpu;
		cp->elements[idx].dl = cp->elements[p].dl;
		cp->elements[cp->elements[idx].cpu].idx = idx;
		idx = p;
	}
	cp->elements[idx].cpu = orig_cpu;
	cp->elements[idx].dl = orig_dl;
	cp->elements[orig_cpu].idx = idx;
}

static void cpudl_heapify(struct cpudl *cp, int idx)
	__must_hold(cp->lock)
{
	if (idx > 0 && cpudl_before(cp->elements[parent(idx)].dl, cp->elements[idx].dl))
		cpudl_heapify_up(cp, idx);
	else
		cpudl_heapify_down(cp, idx);
}

/* The best target for p: any free CPU it may use, else the heap's top if
 * p's deadline is strictly earlier than the top's; -1 when neither.
 * later_mask, when given, receives the candidates.  Reads the heap
 * without its lock: the answer is a hint. */
int cpudl_find(struct cpudl *cp, struct task_struct *p, struct cpumask *later_mask)
	__no_thread_safety_analysis
{
	int best_cpu = -1;

	if (later_mask && cpumask_and(later_mask, &cp->free_cpus, &p->cpus_allowed)) {
		best_cpu = (int)cpumask_any(later_mask);
	} else if (READ_ONCE(cp->size) > 0) {
		int top = READ_ONCE(cp->elements[0].cpu);
		u64 top_dl = READ_ONCE(cp->elements[0].dl);

		if (cpumask_test_cpu(top, &p->cpus_allowed) &&
		    cpudl_before(p->dl.deadline, top_dl)) {
			best_cpu = top;
			if (later_mask)
				cpumask_set_cpu((unsigned int)best_cpu, later_mask);
		}
	}

	WARN_ON(best_cpu != -1 && !cpu_present(best_cpu));
	return best_cpu;
}

/* cpu's earliest deadline is now dl. */
void cpudl_set(struct cpudl *cp, int cpu, u64 dl)
{
	unsigned long flags;
	int old_idx;

	WARN_ON(!cpu_present(cpu));

	raw_spin_lock_irqsave(&cp->lock, flags);
	old_idx = cp->elements[cpu].idx;
	if (old_idx == IDX_INVALID) {
		int new_idx = cp->size++;

		cp->elements[new_idx].dl = dl;
		cp->elements[new_idx].cpu = cpu;
		cp->elements[cpu].idx = new_idx;
		cpudl_heapify_up(cp, new_idx);
		cpumask_clear_cpu(cpu, &cp->free_cpus);
	} else {
		cp->elements[old_idx].dl = dl;
		cpudl_heapify(cp, old_idx);
	}
	raw_spin_unlock_irqrestore(&cp->lock, flags);
}

/* cpu has no deadline task any more, or leaves the domain's online set. */
void cpudl_clear(struct cpudl *cp, int cpu)
{
	unsigned long flags;
	int old_idx, new_cpu;

	WARN_ON(!cpu_present(cpu));

	raw_spin_lock_irqsave(&cp->lock, flags);
	old_idx = cp->elements[cpu].idx;
	if (old_idx != IDX_INVALID) {
		new_cpu = cp->elements[cp->size - 1].cpu;
		cp->elements[old_idx].dl = cp->elements[cp->size - 1].dl;
		cp->elements[old_idx].cpu = new_cpu;
		cp->size--;
		cp->elements[new_cpu].idx = old_idx;
		cp->elements[cpu].idx = IDX_INVALID;
		/* When cpu held the last slot there is nothing to reorder:
		 * the slot is outside the heap now. */
		if (old_idx < cp->size)
			cpudl_heapify(cp, old_idx);
		cpumask_set_cpu((unsigned int)cpu, &cp->free_cpus);
	}
	raw_spin_unlock_irqrestore(&cp->lock, flags);
}

void cpudl_set_freecpu(struct cpudl *cp, int cpu)
{
	cpumask_set_cpu((unsigned int)cpu, &cp->free_cpus);
}

void cpudl_clear_freecpu(struct cpudl *cp, int cpu)
{
	cpumask_clear_cpu(cpu, &cp->free_cpus);
}

/* Runs before the domain is published: no other CPU sees the heap yet. */
int cpudl_init(struct cpudl *cp)
	__no_thread_safety_analysis
{
	unsigned int i;

	raw_spin_lock_init(&cp->lock);
	cp->size = 0;
	cpumask_clear(&cp->free_cpus);
	cp->elements = (struct cpudl_item *)kcalloc((size_t)nr_cpu_ids, sizeof(struct cpudl_item),
						     GFP_KERNEL);
	if (!cp->elements)
		return -ENOMEM;
	for_each_possible_cpu(i)
		cp->elements[i].idx = IDX_INVALID;
	return 0;
}

/* The domain is gone from every CPU: no one reads the heap any more. */
void cpudl_cleanup(struct cpudl *cp)
	__no_thread_safety_analysis
{
	kfree(cp->elements);
	cp->elements = nullptr;
}

KOVRA_END_DECLS
