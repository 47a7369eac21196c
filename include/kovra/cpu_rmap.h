/* CPU affinity reverse map: for every CPU, the index of the nearest of a
 * driver's objects (queues, interrupt vectors) and its topology distance,
 * optionally kept up to date from interrupt affinity changes. */
#ifndef KOVRA_CPU_RMAP_H
#define KOVRA_CPU_RMAP_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/kref.h>

struct cpumask;

struct cpu_rmap {
	struct kref refcount;
	u16 size;	/* capacity */
	u16 used;	/* objects added */
	void **obj;	/* in the same allocation, after near[] */
	struct {
		u16 index;
		u16 dist;	/* 0 own, 1 sibling, 2 package, 3 node */
	} near[];	/* one per CPU id below nr_cpu_ids */
};

#define CPU_RMAP_DIST_INF 0xffff

KOVRA_BEGIN_DECLS
/* Null when size is 0 or above 0xffff, or memory ran out. */
struct cpu_rmap *alloc_cpu_rmap(unsigned int size, gfp_t flags);
/* 1 when that was the last reference and the map was freed. */
int cpu_rmap_put(struct cpu_rmap *rmap);
/* The new object's index. */
int cpu_rmap_add(struct cpu_rmap *rmap, void *obj);
/* Object index now has the CPUs of affinity; 0. */
int cpu_rmap_update(struct cpu_rmap *rmap, u16 index, const struct cpumask *affinity);

/* Maps kept up to date from interrupt affinity: each interrupt added is
 * the next object. */
void free_irq_cpu_rmap(struct cpu_rmap *rmap);
/* 0, -ENOMEM, or the affinity notifier's error. */
int irq_cpu_rmap_add(struct cpu_rmap *rmap, int irq);

static inline struct cpu_rmap *alloc_irq_cpu_rmap(unsigned int size)
{
	return alloc_cpu_rmap(size, GFP_KERNEL);
}

static inline u16 cpu_rmap_lookup_index(struct cpu_rmap *rmap, unsigned int cpu)
{
	return rmap->near[cpu].index;
}

static inline void *cpu_rmap_lookup_obj(struct cpu_rmap *rmap, unsigned int cpu)
{
	return rmap->obj[rmap->near[cpu].index];
}
KOVRA_END_DECLS

#endif
