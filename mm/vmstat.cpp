/*
 * Virtual-memory statistics counters.
 *
 * Every CPU keeps a signed 8-bit delta per zone item and per node item and
 * folds it into the zone's (node's) atomic counter and the system total
 * only when it passes the CPU's threshold, so the common update touches no
 * shared cache line.  A periodic per-CPU work item folds what is left.
 */
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/cpumask.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/irqflags.h>
#include <kovra/mm.h>
#include <kovra/vmstat.h>

KOVRA_BEGIN_DECLS

atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
EXPORT_SYMBOL(vm_zone_stat);
EXPORT_SYMBOL(vm_node_stat);

DEFINE_PER_CPU(struct vm_event_state, vm_event_states);
EXPORT_SYMBOL(vm_event_states);

/* Folding interval in jiffies: one second at 250 Hz. */
int sysctl_stat_interval = 250;

static inline long atomic_long_read_(const atomic_long_t *v)
{
	return __atomic_load_n(&v->counter, __ATOMIC_RELAXED);
}

static inline void atomic_long_add_(long i, atomic_long_t *v)
{
	__atomic_fetch_add(&v->counter, i, __ATOMIC_RELAXED);
}

/* Per-CPU primitives on this CPU's copy of a per-CPU object.  In the image
 * they address the copy through the GS base, so one instruction both finds
 * the running CPU's copy and changes it: an interrupt sees either the old
 * or the new value, and a task moved to another CPU meanwhile simply works
 * on that CPU's copy. */
#ifndef KOVRA_HOST
static inline void pcp_add_ulong(unsigned long *pcp, unsigned long v)
{
	__asm__ __volatile__("addq %1, %%gs:%0" : "+m"(*pcp) : "re"(v));
}

static inline s8 pcp_read_s8(s8 *pcp)
{
	s8 v;
	__asm__ __volatile__("movb %%gs:%1, %0" : "=q"(v) : "m"(*pcp));
	return v;
}

/* Returns true when *pcp held old and now holds new_. */
static inline bool pcp_cmpxchg_s8(s8 *pcp, s8 old, s8 new_)
{
	bool ok;
	__asm__ __volatile__("cmpxchgb %3, %%gs:%1"
			     : "=@ccz"(ok), "+m"(*pcp), "+a"(old)
			     : "q"(new_)
			     : "memory");
	return ok;
}

static inline int pcp_read_int(int *pcp)
{
	int v;
	__asm__ __volatile__("movl %%gs:%1, %0" : "=r"(v) : "m"(*pcp));
	return v;
}
#else
static inline void pcp_add_ulong(unsigned long *pcp, unsigned long v) { *pcp += v; }
static inline s8 pcp_read_s8(s8 *pcp) { return *pcp; }
static inline bool pcp_cmpxchg_s8(s8 *pcp, s8 old, s8 new_)
{
	if (*pcp != old)
		return false;
	*pcp = new_;
	return true;
}
static inline int pcp_read_int(int *pcp) { return *pcp; }
#endif

static inline s8 pcp_xchg_s8(s8 *pcp, s8 new_)
{
	s8 old;

	do {
		old = pcp_read_s8(pcp);
	} while (!pcp_cmpxchg_s8(pcp, old, new_));
	return old;
}

/* ---- events ---- */

void __count_vm_events(enum vm_event_item item, long delta)
{
	pcp_add_ulong(&vm_event_states.event[item], (unsigned long)delta);
}

void count_vm_events(enum vm_event_item item, long delta)
{
	pcp_add_ulong(&vm_event_states.event[item], (unsigned long)delta);
}

void __count_vm_event(enum vm_event_item item)
{
	pcp_add_ulong(&vm_event_states.event[item], 1);
}

void count_vm_event(enum vm_event_item item)
{
	pcp_add_ulong(&vm_event_states.event[item], 1);
}

/* ---- readers ---- */

static inline unsigned long clamp_read(long x)
{
	return x < 0 ? 0 : (unsigned long)x;
}

unsigned long global_page_state(enum zone_stat_item item)
{
	return clamp_read(atomic_long_read_(&vm_zone_stat[item]));
}

unsigned long global_node_page_state(enum node_stat_item item)
{
	return clamp_read(atomic_long_read_(&vm_node_stat[item]));
}

unsigned long zone_page_state(struct zone *zone, enum zone_stat_item item)
{
	return clamp_read(atomic_long_read_(&zone->vm_stat[item]));
}

unsigned long node_page_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	return clamp_read(atomic_long_read_(&pgdat->vm_stat[item]));
}

/* ---- updates ---- */

static inline void zone_page_state_add(long x, struct zone *zone, enum zone_stat_item item)
{
	atomic_long_add_(x, &zone->vm_stat[item]);
	atomic_long_add_(x, &vm_zone_stat[item]);
}

static inline void node_page_state_add(long x, struct pglist_data *pgdat, enum node_stat_item item)
{
	atomic_long_add_(x, &pgdat->vm_stat[item]);
	atomic_long_add_(x, &vm_node_stat[item]);
}

void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	struct per_cpu_pageset *pcp = this_cpu_ptr(zone->pageset);
	long x = delta + pcp->vm_stat_diff[item];
	long t = pcp->stat_threshold;

	if (x > t || x < -t) {
		zone_page_state_add(x, zone, item);
		x = 0;
	}
	pcp->vm_stat_diff[item] = (s8)x;
}
EXPORT_SYMBOL(__mod_zone_page_state);

void __mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta)
{
	struct per_cpu_nodestat *pcp = this_cpu_ptr(pgdat->per_cpu_nodestats);
	long x = delta + pcp->vm_node_stat_diff[item];
	long t = pcp->stat_threshold;

	if (x > t || x < -t) {
		node_page_state_add(x, pgdat, item);
		x = 0;
	}
	pcp->vm_node_stat_diff[item] = (s8)x;
}
EXPORT_SYMBOL(__mod_node_page_state);

void __inc_zone_state(struct zone *zone, enum zone_stat_item item)
{
	struct per_cpu_pageset *pcp = this_cpu_ptr(zone->pageset);
	long v = pcp->vm_stat_diff[item] + 1;
	long t = pcp->stat_threshold;

	if (v > t) {
		long overstep = t >> 1;

		zone_page_state_add(v + overstep, zone, item);
		v = -overstep;
	}
	pcp->vm_stat_diff[item] = (s8)v;
}

void __dec_zone_state(struct zone *zone, enum zone_stat_item item)
{
	struct per_cpu_pageset *pcp = this_cpu_ptr(zone->pageset);
	long v = pcp->vm_stat_diff[item] - 1;
	long t = pcp->stat_threshold;

	if (v < -t) {
		long overstep = t >> 1;

		zone_page_state_add(v - overstep, zone, item);
		v = overstep;
	}
	pcp->vm_stat_diff[item] = (s8)v;
}

void __inc_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	struct per_cpu_nodestat *pcp = this_cpu_ptr(pgdat->per_cpu_nodestats);
	long v = pcp->vm_node_stat_diff[item] + 1;
	long t = pcp->stat_threshold;

	if (v > t) {
		long overstep = t >> 1;

		node_page_state_add(v + overstep, pgdat, item);
		v = -overstep;
	}
	pcp->vm_node_stat_diff[item] = (s8)v;
}

void __dec_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	struct per_cpu_nodestat *pcp = this_cpu_ptr(pgdat->per_cpu_nodestats);
	long v = pcp->vm_node_stat_diff[item] - 1;
	long t = pcp->stat_threshold;

	if (v < -t) {
		long overstep = t >> 1;

		node_page_state_add(v - overstep, pgdat, item);
		v = overstep;
	}
	pcp->vm_node_stat_diff[item] = (s8)v;
}

static inline struct zone *vmstat_page_zone(const struct page *page)
{
	return &NODE_DATA(page_to_nid(page))->node_zones[page_zonenum(page)];
}

static inline struct pglist_data *vmstat_page_pgdat(const struct page *page)
{
	return NODE_DATA(page_to_nid(page));
}

void __inc_zone_page_state(struct page *page, enum zone_stat_item item)
{
	__inc_zone_state(vmstat_page_zone(page), item);
}
EXPORT_SYMBOL(__inc_zone_page_state);

void __dec_zone_page_state(struct page *page, enum zone_stat_item item)
{
	__dec_zone_state(vmstat_page_zone(page), item);
}
EXPORT_SYMBOL(__dec_zone_page_state);

void __inc_node_page_state(struct page *page, enum node_stat_item item)
{
	__inc_node_state(vmstat_page_pgdat(page), item);
}
EXPORT_SYMBOL(__inc_node_page_state);

void __dec_node_page_state(struct page *page, enum node_stat_item item)
{
	__dec_node_state(vmstat_page_pgdat(page), item);
}
EXPORT_SYMBOL(__dec_node_page_state);

/*
 * The interrupt-safe forms: a compare-and-exchange of this CPU's delta,
 * retried when an interrupt changed it in between.  overstep_mode is 0 for
 * a plain modification, +1 for an increment and -1 for a decrement.
 */
static void mod_zone_state(struct zone *zone, enum zone_stat_item item, long delta,
			   int overstep_mode)
{
	struct per_cpu_pageset *pcp = zone->pageset;
	s8 *p = &pcp->vm_stat_diff[item];
	long o, n, t, z;

	do {
		z = 0;
		t = pcp_read_s8(&pcp->stat_threshold);
		o = pcp_read_s8(p);
		n = delta + o;
		if (n > t || n < -t) {
			long os = overstep_mode * (t >> 1);

			z = n + os;
			n = -os;
		}
	} while (!pcp_cmpxchg_s8(p, (s8)o, (s8)n));

	if (z)
		zone_page_state_add(z, zone, item);
}

static void mod_node_state(struct pglist_data *pgdat, enum node_stat_item item, long delta,
			   int overstep_mode)
{
	struct per_cpu_nodestat *pcp = pgdat->per_cpu_nodestats;
	s8 *p = &pcp->vm_node_stat_diff[item];
	long o, n, t, z;

	do {
		z = 0;
		t = pcp_read_s8(&pcp->stat_threshold);
		o = pcp_read_s8(p);
		n = delta + o;
		if (n > t || n < -t) {
			long os = overstep_mode * (t >> 1);

			z = n + os;
			n = -os;
		}
	} while (!pcp_cmpxchg_s8(p, (s8)o, (s8)n));

	if (z)
		node_page_state_add(z, pgdat, item);
}

void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	mod_zone_state(zone, item, delta, 0);
}
EXPORT_SYMBOL(mod_zone_page_state);

void inc_zone_state(struct zone *zone, enum zone_stat_item item)
{
	mod_zone_state(zone, item, 1, 1);
}

void inc_zone_page_state(struct page *page, enum zone_stat_item item)
{
	mod_zone_state(vmstat_page_zone(page), item, 1, 1);
}
EXPORT_SYMBOL(inc_zone_page_state);

void dec_zone_page_state(struct page *page, enum zone_stat_item item)
{
	mod_zone_state(vmstat_page_zone(page), item, -1, -1);
}
EXPORT_SYMBOL(dec_zone_page_state);

void mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta)
{
	mod_node_state(pgdat, item, delta, 0);
}
EXPORT_SYMBOL(mod_node_page_state);

void inc_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	mod_node_state(pgdat, item, 1, 1);
}

void inc_node_page_state(struct page *page, enum node_stat_item item)
{
	mod_node_state(vmstat_page_pgdat(page), item, 1, 1);
}
EXPORT_SYMBOL(inc_node_page_state);

void dec_node_page_state(struct page *page, enum node_stat_item item)
{
	mod_node_state(vmstat_page_pgdat(page), item, -1, -1);
}
EXPORT_SYMBOL(dec_node_page_state);

void zone_statistics(struct zone *preferred_zone, struct zone *z, gfp_t flags)
{
	enum zone_stat_item local_stat = NUMA_LOCAL;
	int local_nid = cpu_to_node(smp_processor_id());

	if (flags & __GFP_OTHER_NODE) {
		local_stat = NUMA_OTHER;
		local_nid = preferred_zone->node;
	}

	if (z->node == local_nid) {
		__inc_zone_state(z, NUMA_HIT);
		__inc_zone_state(z, local_stat);
	} else {
		__inc_zone_state(z, NUMA_MISS);
		__inc_zone_state(preferred_zone, NUMA_FOREIGN);
	}
}

KOVRA_END_DECLS
