/*
 * CPU affinity reverse maps.  An update recomputes only the CPUs that
 * pointed at the changed object and the nodes of its new CPUs: each of
 * them takes, from its hyper-thread siblings, its package and its node in
 * that order, the nearest object a neighbour has at that distance.
 * Distances beyond the node are not considered.
 */
#include <kovra/cpu_rmap.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/interrupt.h>
#include <kovra/mmzone.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <asm/topology.h>

KOVRA_BEGIN_DECLS

struct cpu_rmap *alloc_cpu_rmap(unsigned int size, gfp_t flags)
{
	struct cpu_rmap *rmap;
	size_t obj_offset;
	int cpu;

	/* indices are 16 bits; no objects would leave the rota nothing to
	 * point at (and divide by zero) */
	if (!size || size > 0xffff)
		return nullptr;

	obj_offset = offsetof(struct cpu_rmap, near) + (size_t)nr_cpu_ids * sizeof(rmap->near[0]);
	obj_offset = (obj_offset + sizeof(void *) - 1) & ~(sizeof(void *) - 1);

	rmap = (struct cpu_rmap *)kzalloc(obj_offset + size * sizeof(rmap->obj[0]), flags);
	if (!rmap)
		return nullptr;

	kref_init(&rmap->refcount);
	rmap->obj = (void **)((char *)rmap + obj_offset);

	/* a rota until affinities are known, so that every CPU, hot-added
	 * ones too, has an object */
	for_each_possible_cpu(cpu) {
		rmap->near[cpu].index = (u16)(cpu % size);
		rmap->near[cpu].dist = CPU_RMAP_DIST_INF;
	}

	rmap->size = (u16)size;
	return rmap;
}
EXPORT_SYMBOL(alloc_cpu_rmap);

static void cpu_rmap_release(struct kref *ref)
{
	kfree(container_of(ref, struct cpu_rmap, refcount));
}

static void cpu_rmap_get(struct cpu_rmap *rmap)
{
	kref_get(&rmap->refcount);
}

int cpu_rmap_put(struct cpu_rmap *rmap)
{
	return kref_put(&rmap->refcount, cpu_rmap_release);
}
EXPORT_SYMBOL(cpu_rmap_put);

/* Takes the first neighbour's object at distance dist or nearer, if that
 * is nearer than what cpu has. */
static bool cpu_rmap_copy_neigh(struct cpu_rmap *rmap, unsigned int cpu,
				const struct cpumask *mask, u16 dist)
{
	int neigh;

	for_each_cpu(neigh, mask) {
		if (rmap->near[cpu].dist > dist && rmap->near[neigh].dist <= dist) {
			rmap->near[cpu].index = rmap->near[neigh].index;
			rmap->near[cpu].dist = dist;
			return true;
		}
	}
	return false;
}

int cpu_rmap_add(struct cpu_rmap *rmap, void *obj)
{
	u16 index;

	BUG_ON(rmap->used >= rmap->size);
	index = rmap->used++;
	rmap->obj[index] = obj;
	return index;
}
EXPORT_SYMBOL(cpu_rmap_add);

int cpu_rmap_update(struct cpu_rmap *rmap, u16 index, const struct cpumask *affinity)
{
	struct cpumask update_mask;
	int cpu;

	cpumask_clear(&update_mask);

	/* the CPUs that had this object nearest must look again */
	for_each_online_cpu(cpu) {
		if (rmap->near[cpu].index == index) {
			rmap->near[cpu].dist = CPU_RMAP_DIST_INF;
			cpumask_set_cpu(cpu, &update_mask);
		}
	}

	/* its own CPUs have it at distance 0, and their nodes may be nearer
	 * to it now */
	for_each_cpu(cpu, affinity) {
		rmap->near[cpu].index = index;
		rmap->near[cpu].dist = 0;
		cpumask_or(&update_mask, &update_mask, cpumask_of_node(cpu_to_node(cpu)));
	}

	for_each_cpu(cpu, &update_mask) {
		if (cpu_rmap_copy_neigh(rmap, cpu, topology_sibling_cpumask(cpu), 1))
			continue;
		if (cpu_rmap_copy_neigh(rmap, cpu, topology_core_cpumask(cpu), 2))
			continue;
		cpu_rmap_copy_neigh(rmap, cpu, cpumask_of_node(cpu_to_node(cpu)), 3);
	}

	return 0;
}
EXPORT_SYMBOL(cpu_rmap_update);

/* ----------------------------------------- glue to interrupt affinity */

struct irq_glue {
	struct irq_affinity_notify notify;
	struct cpu_rmap *rmap;
	u16 index;
};

void free_irq_cpu_rmap(struct cpu_rmap *rmap)
{
	struct irq_glue *glue;
	u16 index;

	if (!rmap)
		return;

	for (index = 0; index < rmap->used; index++) {
		glue = (struct irq_glue *)rmap->obj[index];
		/* a slot a failed add left empty */
		if (glue)
			irq_set_affinity_notifier(glue->notify.irq, nullptr);
	}

	cpu_rmap_put(rmap);
}
EXPORT_SYMBOL(free_irq_cpu_rmap);

static void irq_cpu_rmap_notify(struct irq_affinity_notify *notify, const struct cpumask *mask)
{
	struct irq_glue *glue = container_of(notify, struct irq_glue, notify);
	int rc;

	rc = cpu_rmap_update(glue->rmap, glue->index, mask);
	if (rc)
		pr_warn("irq_cpu_rmap_notify: update failed: %d\n", rc);
}

static void irq_cpu_rmap_release(struct kref *ref)
{
	struct irq_glue *glue = container_of(ref, struct irq_glue, notify.kref);

	cpu_rmap_put(glue->rmap);
	kfree(glue);
}

int irq_cpu_rmap_add(struct cpu_rmap *rmap, int irq)
{
	struct irq_glue *glue = (struct irq_glue *)kzalloc(sizeof(*glue), GFP_KERNEL);
	int rc;

	if (!glue)
		return -ENOMEM;
	glue->notify.notify = irq_cpu_rmap_notify;
	glue->notify.release = irq_cpu_rmap_release;
	glue->rmap = rmap;
	cpu_rmap_get(rmap);
	glue->index = (u16)cpu_rmap_add(rmap, glue);
	rc = irq_set_affinity_notifier((unsigned int)irq, &glue->notify);
	if (rc) {
		cpu_rmap_put(glue->rmap);
		rmap->obj[glue->index] = nullptr;
		kfree(glue);
	}
	return rc;
}
EXPORT_SYMBOL(irq_cpu_rmap_add);

KOVRA_END_DECLS
