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
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/mm.h>
#include <kovra/notifier.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/sysctl.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>
#include <kovra/workqueue.h>
#include <kovra/cpuhotplug.h>

KOVRA_BEGIN_DECLS

atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
EXPORT_SYMBOL(vm_zone_stat);
EXPORT_SYMBOL(vm_node_stat);

DEFINE_PER_CPU(struct vm_event_state, vm_event_states);
EXPORT_SYMBOL(vm_event_states);

/* Folding interval in jiffies: one second at 250 Hz. */
int sysctl_stat_interval = 250;

/*
 * A node gets per-CPU deltas of its own only once the per-CPU allocator
 * runs.  Until then its updates go through this set, whose threshold stays
 * 0: every update folds at once and the deltas stay 0, so the nodes can
 * share it.
 */
static DEFINE_PER_CPU(struct per_cpu_nodestat, boot_nodestats);

static inline struct per_cpu_nodestat *pgdat_nodestats(struct pglist_data *pgdat)
{
	return pgdat->per_cpu_nodestats ? pgdat->per_cpu_nodestats : &boot_nodestats;
}

/* Zones still on the shared boot set keep its threshold of 0 for the
 * same reason. */
static inline bool zone_has_own_pageset(const struct zone *zone)
{
	return zone->pageset && zone->pageset != &boot_pageset;
}

static inline bool pgdat_has_own_nodestats(const struct pglist_data *pgdat)
{
	return pgdat->per_cpu_nodestats != nullptr;
}

/* Per-CPU primitives on this CPU's copy of a per-CPU object.  In the image
 * they address the copy through the GS base, so one instruction both finds
 * the running CPU's copy and changes it: an interrupt sees either the old
 * or the new value, and a task moved to another CPU meanwhile simply works
 * on that CPU's copy. */
#ifndef KOVRA_HOST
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

/* ---- readers ---- */

static inline unsigned long clamp_read(long x)
{
	return x < 0 ? 0 : (unsigned long)x;
}

unsigned long global_page_state(enum zone_stat_item item)
{
	return clamp_read(vm_zone_stat[item].read_relaxed());
}

unsigned long global_node_page_state(enum node_stat_item item)
{
	return clamp_read(vm_node_stat[item].read_relaxed());
}

/* ---- updates ---- */

static inline void zone_page_state_add(long x, struct zone *zone, enum zone_stat_item item)
{
	zone->vm_stat[item].add_relaxed(x);
	vm_zone_stat[item].add_relaxed(x);
}

static inline void node_page_state_add(long x, struct pglist_data *pgdat, enum node_stat_item item)
{
	pgdat->vm_stat[item].add_relaxed(x);
	vm_node_stat[item].add_relaxed(x);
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
	struct per_cpu_nodestat *pcp = this_cpu_ptr(pgdat_nodestats(pgdat));
	long x = delta + pcp->vm_node_stat_diff[item];
	long t = pcp->stat_threshold;

	if (x > t || x < -t) {
		node_page_state_add(x, pgdat, item);
		x = 0;
	}
	pcp->vm_node_stat_diff[item] = (s8)x;
}
EXPORT_SYMBOL(__mod_node_page_state);

/* Inline here too: every allocation counts two NUMA items. */
static __always_inline void inc_zone_state_pcp(struct per_cpu_pageset *pcp, struct zone *zone,
					       enum zone_stat_item item)
{
	long v = pcp->vm_stat_diff[item] + 1;
	long t = pcp->stat_threshold;

	if (unlikely(v > t)) {
		long overstep = t >> 1;

		zone_page_state_add(v + overstep, zone, item);
		v = -overstep;
	}
	pcp->vm_stat_diff[item] = (s8)v;
}

void __inc_zone_state(struct zone *zone, enum zone_stat_item item)
{
	inc_zone_state_pcp(this_cpu_ptr(zone->pageset), zone, item);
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
	struct per_cpu_nodestat *pcp = this_cpu_ptr(pgdat_nodestats(pgdat));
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
	struct per_cpu_nodestat *pcp = this_cpu_ptr(pgdat_nodestats(pgdat));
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
	struct per_cpu_nodestat *pcp = pgdat_nodestats(pgdat);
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

void __zone_statistics(struct zone *preferred_zone, struct zone *z, gfp_t flags)
{
	enum zone_stat_item local_stat = NUMA_LOCAL;
	int local_nid = numa_node_id();
	struct per_cpu_pageset *pcp = this_cpu_ptr(z->pageset);

	if (flags & __GFP_OTHER_NODE) {
		local_stat = NUMA_OTHER;
		local_nid = preferred_zone->node;
	}

	if (likely(z->node == local_nid)) {
		inc_zone_state_pcp(pcp, z, NUMA_HIT);
		inc_zone_state_pcp(pcp, z, local_stat);
	} else {
		inc_zone_state_pcp(pcp, z, NUMA_MISS);
		inc_zone_state_pcp(this_cpu_ptr(preferred_zone->pageset), preferred_zone,
				   NUMA_FOREIGN);
	}
}

/* ---- exact readers and sums ---- */

unsigned long zone_page_state_snapshot(struct zone *zone, enum zone_stat_item item)
{
	long x = zone->vm_stat[item].read_relaxed();
	int cpu;

	if (zone_has_own_pageset(zone))
		for_each_online_cpu(cpu)
			x += per_cpu_ptr(zone->pageset, cpu)->vm_stat_diff[item];
	return clamp_read(x);
}

unsigned long node_page_state_snapshot(struct pglist_data *pgdat, enum node_stat_item item)
{
	long x = pgdat->vm_stat[item].read_relaxed();
	int cpu;

	if (pgdat_has_own_nodestats(pgdat))
		for_each_online_cpu(cpu)
			x += per_cpu_ptr(pgdat->per_cpu_nodestats, cpu)->vm_node_stat_diff[item];
	return clamp_read(x);
}

unsigned long sum_zone_node_page_state(int node, enum zone_stat_item item)
{
	struct zone *zones = NODE_DATA(node)->node_zones;
	unsigned long count = 0;

	for (int i = 0; i < MAX_NR_ZONES; i++)
		count += zone_page_state(zones + i, item);
	return count;
}

void sum_vm_events(unsigned long *ret)
{
	int cpu;

	memset(ret, 0, NR_VM_EVENT_ITEMS * sizeof(unsigned long));
	for_each_online_cpu(cpu) {
		struct vm_event_state *this_ = &per_cpu(vm_event_states, cpu);

		for (int i = 0; i < NR_VM_EVENT_ITEMS; i++)
			ret[i] += this_->event[i];
	}
}

void all_vm_events(unsigned long *ret)
{
	get_online_cpus();
	sum_vm_events(ret);
	put_online_cpus();
}
EXPORT_SYMBOL_GPL(all_vm_events);

/* Takes over the counts of a CPU that went offline. */
void vm_events_fold_cpu(int cpu)
{
	struct vm_event_state *fold_state = &per_cpu(vm_event_states, cpu);

	for (int i = 0; i < NR_VM_EVENT_ITEMS; i++) {
		count_vm_events((enum vm_event_item)i, (long)fold_state->event[i]);
		fold_state->event[i] = 0;
	}
}

/* ---- thresholds ---- */

/*
 * The threshold grows with the number of CPUs and, slowly, with the size
 * of the zone: the more CPUs, the more a shared counter would bounce, and
 * a large zone tolerates more drift.  Capped at 125 so a delta fits in
 * 8 bits even after it overshoots by one update.
 */
int calculate_normal_threshold(struct zone *zone)
{
	int mem = (int)(zone->managed_pages >> (27 - PAGE_SHIFT));
	int threshold = 2 * fls(num_online_cpus()) * (1 + fls(mem));

	return min(125, threshold);
}

/* Under memory pressure the drift of all CPUs together must stay below
 * the gap between the low and the min watermark. */
int calculate_pressure_threshold(struct zone *zone)
{
	int tolerate_drift = (int)(zone->watermark[WMARK_LOW] - zone->watermark[WMARK_MIN]);
	int threshold = (int)((unsigned int)tolerate_drift / (unsigned int)num_online_cpus());

	threshold = max(1, threshold);
	return min(125, threshold);
}

void refresh_zone_stat_thresholds(void)
{
	int nid, cpu;

	for_each_online_node(nid) {
		struct pglist_data *pgdat = NODE_DATA(nid);

		if (!pgdat_has_own_nodestats(pgdat))
			continue;
		for_each_online_cpu(cpu)
			per_cpu_ptr(pgdat->per_cpu_nodestats, cpu)->stat_threshold = 0;
	}

	for_each_online_node(nid) {
		struct pglist_data *pgdat = NODE_DATA(nid);

		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *zone = pgdat->node_zones + i;
			unsigned long max_drift, tolerate_drift;
			int threshold;

			if (!zone->present_pages || !zone_has_own_pageset(zone))
				continue;

			threshold = calculate_normal_threshold(zone);
			for_each_online_cpu(cpu) {
				per_cpu_ptr(zone->pageset, cpu)->stat_threshold = (s8)threshold;
				if (pgdat_has_own_nodestats(pgdat)) {
					struct per_cpu_nodestat *ns =
						per_cpu_ptr(pgdat->per_cpu_nodestats, cpu);

					if (ns->stat_threshold < threshold)
						ns->stat_threshold = (s8)threshold;
				}
			}

			/* Past this mark of free pages the cheap count may be so
			 * far off that the watermark test must use the exact
			 * one. */
			tolerate_drift = zone->watermark[WMARK_LOW] - zone->watermark[WMARK_MIN];
			max_drift = (unsigned long)num_online_cpus() * (unsigned long)threshold;
			if (max_drift > tolerate_drift)
				zone->percpu_drift_mark = zone->watermark[WMARK_HIGH] + max_drift;
		}
	}
}

void set_pgdat_percpu_threshold(struct pglist_data *pgdat, vmstat_threshold_fn calculate)
{
	int cpu;

	for (int i = 0; i < pgdat->nr_zones; i++) {
		struct zone *zone = &pgdat->node_zones[i];
		int threshold;

		if (!zone->percpu_drift_mark || !zone_has_own_pageset(zone))
			continue;

		threshold = calculate(zone);
		for_each_online_cpu(cpu)
			per_cpu_ptr(zone->pageset, cpu)->stat_threshold = (s8)threshold;
	}
}

/* ---- folding ---- */

/* Adds the local sums to the system totals; one change per item. */
static int fold_diff(const int *zone_diff, const int *node_diff)
{
	int changes = 0;

	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		if (zone_diff[i]) {
			vm_zone_stat[i].add_relaxed(zone_diff[i]);
			changes++;
		}

	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
		if (node_diff[i]) {
			vm_node_stat[i].add_relaxed(node_diff[i]);
			changes++;
		}
	return changes;
}

/*
 * Folds this CPU's deltas into the zones, the nodes and the totals.  With
 * do_pagesets it also drains the per-CPU lists of other nodes' zones that
 * this CPU has left alone for three intervals (pages of remote zones on a
 * CPU's list are unusable to that zone's own CPUs).  The caller keeps the
 * CPU fixed.  Returns the number of changes made.
 */
int refresh_cpu_vm_stats(bool do_pagesets)
{
	int global_zone_diff[NR_VM_ZONE_STAT_ITEMS] = {};
	int global_node_diff[NR_VM_NODE_STAT_ITEMS] = {};
	int changes = 0;
	int nid;

	for_each_online_node(nid) {
		struct pglist_data *pgdat = NODE_DATA(nid);

		for (int z = 0; z < MAX_NR_ZONES; z++) {
			struct zone *zone = pgdat->node_zones + z;
			struct per_cpu_pageset *p = zone->pageset;

			if (!zone->present_pages || !zone_has_own_pageset(zone))
				continue;

			for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
				int v = pcp_xchg_s8(&p->vm_stat_diff[i], 0);

				if (v) {
					zone->vm_stat[i].add_relaxed(v);
					global_zone_diff[i] += v;
					/* Touched: the remote lists stay for now. */
					this_cpu_ptr(p)->expire = 3;
				}
			}

			if (do_pagesets) {
				struct per_cpu_pageset *lp = this_cpu_ptr(p);

				cond_resched();
				if (!lp->expire || !lp->pcp.count)
					continue;

				/* Local lists are never drained from here. */
				if (zone->node == cpu_to_node(smp_processor_id())) {
					lp->expire = 0;
					continue;
				}

				if (--lp->expire)
					continue;

				if (lp->pcp.count) {
					drain_zone_pages(zone, &lp->pcp);
					changes++;
				}
			}
		}
	}

	for_each_online_node(nid) {
		struct pglist_data *pgdat = NODE_DATA(nid);
		struct per_cpu_nodestat *p = pgdat->per_cpu_nodestats;

		if (!pgdat_has_own_nodestats(pgdat))
			continue;

		for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
			int v = pcp_xchg_s8(&p->vm_node_stat_diff[i], 0);

			if (v) {
				pgdat->vm_stat[i].add_relaxed(v);
				global_node_diff[i] += v;
			}
		}
	}

	changes += fold_diff(global_zone_diff, global_node_diff);
	return changes;
}

/* Folds the deltas of a CPU that is offline; nothing else touches them. */
void cpu_vm_stats_fold(int cpu)
{
	int global_zone_diff[NR_VM_ZONE_STAT_ITEMS] = {};
	int global_node_diff[NR_VM_NODE_STAT_ITEMS] = {};
	int nid;

	for_each_online_node(nid) {
		struct pglist_data *pgdat = NODE_DATA(nid);

		for (int z = 0; z < MAX_NR_ZONES; z++) {
			struct zone *zone = pgdat->node_zones + z;
			struct per_cpu_pageset *p;

			if (!zone->present_pages || !zone_has_own_pageset(zone))
				continue;

			p = per_cpu_ptr(zone->pageset, cpu);
			for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
				if (p->vm_stat_diff[i]) {
					int v = p->vm_stat_diff[i];

					p->vm_stat_diff[i] = 0;
					zone->vm_stat[i].add_relaxed(v);
					global_zone_diff[i] += v;
				}
		}
	}

	for_each_online_node(nid) {
		struct pglist_data *pgdat = NODE_DATA(nid);
		struct per_cpu_nodestat *p;

		if (!pgdat_has_own_nodestats(pgdat))
			continue;

		p = per_cpu_ptr(pgdat->per_cpu_nodestats, cpu);
		for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
			if (p->vm_node_stat_diff[i]) {
				int v = p->vm_node_stat_diff[i];

				p->vm_node_stat_diff[i] = 0;
				pgdat->vm_stat[i].add_relaxed(v);
				global_node_diff[i] += v;
			}
	}

	fold_diff(global_zone_diff, global_node_diff);
}

/* Folds one CPU's set of a zone whose per-CPU sets are about to go. */
void drain_zonestat(struct zone *zone, struct per_cpu_pageset *pset)
{
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		if (pset->vm_stat_diff[i]) {
			int v = pset->vm_stat_diff[i];

			pset->vm_stat_diff[i] = 0;
			zone->vm_stat[i].add_relaxed(v);
			vm_zone_stat[i].add_relaxed(v);
		}
}

/* ---- the periodic work ---- */

static struct workqueue_struct *vmstat_wq;
DEFINE_PER_CPU(struct delayed_work, vmstat_work);
static struct delayed_work shepherd;

void vmstat_update(struct work_struct *w)
{
	if (refresh_cpu_vm_stats(true)) {
		/* Something changed: look again after an interval.  Without
		 * changes the item stays idle until the shepherd sees deltas
		 * again. */
		queue_delayed_work_on(smp_processor_id(), vmstat_wq, this_cpu_ptr(&vmstat_work),
				      round_jiffies_relative(sysctl_stat_interval));
	}
}

/* Does the CPU hold any zone delta? (Node deltas are not looked at.) */
static bool need_update(int cpu)
{
	int nid;

	for_each_online_node(nid) {
		struct pglist_data *pgdat = NODE_DATA(nid);

		for (int z = 0; z < MAX_NR_ZONES; z++) {
			struct zone *zone = pgdat->node_zones + z;
			const s8 *diff;

			if (!zone->present_pages || !zone_has_own_pageset(zone))
				continue;
			diff = per_cpu_ptr(zone->pageset, cpu)->vm_stat_diff;
			for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
				if (diff[i])
					return true;
		}
	}
	return false;
}

/* Called before this CPU stops its tick: nothing may stay behind. */
void quiet_vmstat(void)
{
	if (system_state != SYSTEM_RUNNING)
		return;
	if (!delayed_work_pending(this_cpu_ptr(&vmstat_work)))
		return;
	if (!need_update(smp_processor_id()))
		return;
	refresh_cpu_vm_stats(false);
}

void vmstat_shepherd(struct work_struct *w)
{
	int cpu;

	get_online_cpus();
	for_each_online_cpu(cpu) {
		struct delayed_work *dw = &per_cpu(vmstat_work, cpu);

		if (!delayed_work_pending(dw) && need_update(cpu))
			queue_delayed_work_on(cpu, vmstat_wq, dw, 0);
	}
	put_online_cpus();

	schedule_delayed_work(&shepherd, round_jiffies_relative(sysctl_stat_interval));
}

/* ---- /proc/sys/vm/stat_refresh ---- */

static void refresh_vm_stats(struct work_struct *work)
{
	refresh_cpu_vm_stats(true);
}

int vmstat_refresh(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		   loff_t *ppos)
{
	int err;

	err = schedule_on_each_cpu(refresh_vm_stats);
	if (err)
		return err;

	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
		long val = vm_zone_stat[i].read_relaxed();

		/* Munlocked pages may be counted before they were mlocked
		 * on another CPU: a negative total is harmless there. */
		if (val < 0 && i != NR_MLOCK) {
			pr_warn("%s: %s %ld\n", "vmstat_refresh", vmstat_text[i], val);
			err = -EINVAL;
		}
	}
	if (err)
		return err;
	if (write)
		*ppos += (loff_t)*lenp;
	else
		*lenp = 0;
	return 0;
}

/* ---- CPU hotplug ---- */


int vmstat_cpuup_callback(struct notifier_block *nfb, unsigned long action, void *hcpu)
{
	long cpu = (long)hcpu;

	switch (action & ~(unsigned long)CPU_TASKS_FROZEN) {
	case CPU_ONLINE:
		refresh_zone_stat_thresholds();
		node_set_state(cpu_to_node((int)cpu), N_CPU);
		break;
	case CPU_DOWN_PREPARE:
		cancel_delayed_work_sync(&per_cpu(vmstat_work, cpu));
		break;
	case CPU_DEAD: {
		int node = cpu_to_node((int)cpu);

		refresh_zone_stat_thresholds();
		get_online_cpus();
		if (cpumask_first_and(cpumask_of_node(node), cpu_online_mask) >= (unsigned int)nr_cpu_ids)
			node_clear_state(node, N_CPU);
		put_online_cpus();
		break;
	}
	default:
		break;
	}
	return NOTIFY_OK;
}

static struct notifier_block vmstat_notifier = { vmstat_cpuup_callback, nullptr, 0 };

int __init setup_vmstat(void)
{
	int cpu;

	cpu_maps_update_begin();
	__register_cpu_notifier(&vmstat_notifier);

	get_online_cpus();
	for_each_online_cpu(cpu)
		node_set_state(cpu_to_node(cpu), N_CPU);
	put_online_cpus();

	for_each_possible_cpu(cpu)
		INIT_DEFERRABLE_WORK(per_cpu_ptr(&vmstat_work, cpu), vmstat_update);

	vmstat_wq = alloc_workqueue("vmstat", WQ_FREEZABLE | WQ_MEM_RECLAIM, 0);
	INIT_DEFERRABLE_WORK(&shepherd, vmstat_shepherd);
	schedule_delayed_work(&shepherd, round_jiffies_relative(sysctl_stat_interval));
	cpu_maps_update_done();
	vmstat_proc_init();
	return 0;
}
device_initcall(setup_vmstat);

/* The rows of the vm sysctl table this file serves. */
struct ctl_table vmstat_sysctl_table[] = {
	{ "stat_interval", &sysctl_stat_interval, sizeof(int), 0644, nullptr,
	  proc_dointvec_jiffies, nullptr, nullptr, nullptr },
	{ "stat_refresh", nullptr, 0, 0600, nullptr, vmstat_refresh, nullptr, nullptr, nullptr },
	{},
};

/* The names of /proc/vmstat, in item order. */
const char *const vmstat_text[NR_VMSTAT_TEXT] = {
	"nr_free_pages",
	"nr_zone_inactive_anon",
	"nr_zone_active_anon",
	"nr_zone_inactive_file",
	"nr_zone_active_file",
	"nr_zone_unevictable",
	"nr_zone_write_pending",
	"nr_mlock",
	"nr_slab_reclaimable",
	"nr_slab_unreclaimable",
	"nr_page_table_pages",
	"nr_kernel_stack",
	"nr_bounce",
	"nr_zspages",
	"numa_hit",
	"numa_miss",
	"numa_foreign",
	"numa_interleave",
	"numa_local",
	"numa_other",
	"nr_free_cma",

	"nr_inactive_anon",
	"nr_active_anon",
	"nr_inactive_file",
	"nr_active_file",
	"nr_unevictable",
	"nr_isolated_anon",
	"nr_isolated_file",
	"nr_pages_scanned",
	"workingset_refault",
	"workingset_activate",
	"workingset_nodereclaim",
	"nr_anon_pages",
	"nr_mapped",
	"nr_file_pages",
	"nr_dirty",
	"nr_writeback",
	"nr_writeback_temp",
	"nr_shmem",
	"nr_shmem_hugepages",
	"nr_shmem_pmdmapped",
	"nr_anon_transparent_hugepages",
	"nr_unstable",
	"nr_vmscan_write",
	"nr_vmscan_immediate_reclaim",
	"nr_dirtied",
	"nr_written",

	"nr_dirty_threshold",
	"nr_dirty_background_threshold",

	"pgpgin",
	"pgpgout",
	"pswpin",
	"pswpout",
	"pgalloc_dma",
	"pgalloc_dma32",
	"pgalloc_normal",
	"pgalloc_movable",
	"allocstall_dma",
	"allocstall_dma32",
	"allocstall_normal",
	"allocstall_movable",
	"pgskip_dma",
	"pgskip_dma32",
	"pgskip_normal",
	"pgskip_movable",
	"pgfree",
	"pgactivate",
	"pgdeactivate",
	"pgfault",
	"pgmajfault",
	"pglazyfreed",
	"pgrefill",
	"pgsteal_kswapd",
	"pgsteal_direct",
	"pgscan_kswapd",
	"pgscan_direct",
	"pgscan_direct_throttle",
	"zone_reclaim_failed",
	"pginodesteal",
	"slabs_scanned",
	"kswapd_inodesteal",
	"kswapd_low_wmark_hit_quickly",
	"kswapd_high_wmark_hit_quickly",
	"pageoutrun",
	"pgrotated",
	"drop_pagecache",
	"drop_slab",
	"numa_pte_updates",
	"numa_huge_pte_updates",
	"numa_hint_faults",
	"numa_hint_faults_local",
	"numa_pages_migrated",
	"pgmigrate_success",
	"pgmigrate_fail",
	"compact_migrate_scanned",
	"compact_free_scanned",
	"compact_isolated",
	"compact_stall",
	"compact_fail",
	"compact_success",
	"compact_daemon_wake",
	"htlb_buddy_alloc_success",
	"htlb_buddy_alloc_fail",
	"unevictable_pgs_culled",
	"unevictable_pgs_scanned",
	"unevictable_pgs_rescued",
	"unevictable_pgs_mlocked",
	"unevictable_pgs_munlocked",
	"unevictable_pgs_cleared",
	"unevictable_pgs_stranded",
	"thp_fault_alloc",
	"thp_fault_fallback",
	"thp_collapse_alloc",
	"thp_collapse_alloc_failed",
	"thp_file_alloc",
	"thp_file_mapped",
	"thp_split_page",
	"thp_split_page_failed",
	"thp_deferred_split_page",
	"thp_split_pmd",
	"thp_zero_page_alloc",
	"thp_zero_page_alloc_failed",
	"balloon_inflate",
	"balloon_deflate",
	"balloon_migrate",
};

KOVRA_END_DECLS
