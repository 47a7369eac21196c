/*
 * Virtual-memory statistics: one signed counter per zone and item, one per
 * node and item, the system totals of both, and per-CPU event counts.
 *
 * Updates are per-CPU and cheap: every CPU keeps an 8-bit delta per zone
 * item and per node item, and folds it into the shared atomic counters only
 * when it passes the CPU's threshold.  Readers see the shared counters,
 * which lag the truth by at most (online CPUs x threshold) per item.
 */
#ifndef KOVRA_VMSTAT_H
#define KOVRA_VMSTAT_H

#include <kovra/types.h>
#include <kovra/mmzone.h>
#include <kovra/uaccess.h>

struct page;
struct work_struct;
struct notifier_block;
struct ctl_table;

/* Per zone.  The names printed in /proc/vmstat follow this order. */
enum zone_stat_item {
	NR_FREE_PAGES,
	NR_ZONE_LRU_BASE,
	NR_ZONE_INACTIVE_ANON = NR_ZONE_LRU_BASE,
	NR_ZONE_ACTIVE_ANON,
	NR_ZONE_INACTIVE_FILE,
	NR_ZONE_ACTIVE_FILE,
	NR_ZONE_UNEVICTABLE,
	NR_ZONE_WRITE_PENDING,
	NR_MLOCK,
	NR_SLAB_RECLAIMABLE,
	NR_SLAB_UNRECLAIMABLE,
	NR_PAGETABLE,
	NR_KERNEL_STACK_KB,	/* kilobytes, not pages */
	NR_BOUNCE,
	NR_ZSPAGES,
	NUMA_HIT,
	NUMA_MISS,
	NUMA_FOREIGN,
	NUMA_INTERLEAVE_HIT,
	NUMA_LOCAL,
	NUMA_OTHER,
	NR_FREE_CMA_PAGES,
	__NR_VM_ZONE_STAT_ITEMS
};
static_assert(__NR_VM_ZONE_STAT_ITEMS == NR_VM_ZONE_STAT_ITEMS);
static_assert(NR_FREE_CMA_PAGES == 20 && NUMA_HIT == 14 && NR_MLOCK == 7);

/* Per node. */
enum node_stat_item {
	NR_LRU_BASE,
	NR_INACTIVE_ANON = NR_LRU_BASE,
	NR_ACTIVE_ANON,
	NR_INACTIVE_FILE,
	NR_ACTIVE_FILE,
	NR_UNEVICTABLE,
	NR_ISOLATED_ANON,
	NR_ISOLATED_FILE,
	NR_PAGES_SCANNED,
	WORKINGSET_REFAULT,
	WORKINGSET_ACTIVATE,
	WORKINGSET_NODERECLAIM,
	NR_ANON_MAPPED,
	NR_FILE_MAPPED,
	NR_FILE_PAGES,
	NR_FILE_DIRTY,
	NR_WRITEBACK,
	NR_WRITEBACK_TEMP,
	NR_SHMEM,
	NR_SHMEM_THPS,
	NR_SHMEM_PMDMAPPED,
	NR_ANON_THPS,
	NR_UNSTABLE_NFS,
	NR_VMSCAN_WRITE,
	NR_VMSCAN_IMMEDIATE,
	NR_DIRTIED,
	NR_WRITTEN,
	__NR_VM_NODE_STAT_ITEMS
};
static_assert(__NR_VM_NODE_STAT_ITEMS == NR_VM_NODE_STAT_ITEMS);
static_assert(NR_PAGES_SCANNED == 7 && NR_WRITTEN == 25);

/*
 * Per-CPU events.  The groups with one member per zone type (no Device
 * member) are indexed by adding the zone index to the group's first
 * member; __count_zid_vm_events does that.
 */
#define VM_EVENT_ZONE_GROUP(x) x##_DMA, x##_DMA32, x##_NORMAL, x##_MOVABLE
enum vm_event_item {
	PGPGIN,
	PGPGOUT,
	PSWPIN,
	PSWPOUT,
	VM_EVENT_ZONE_GROUP(PGALLOC),
	VM_EVENT_ZONE_GROUP(ALLOCSTALL),
	VM_EVENT_ZONE_GROUP(PGSCAN_SKIP),
	PGFREE,
	PGACTIVATE,
	PGDEACTIVATE,
	PGFAULT,
	PGMAJFAULT,
	PGLAZYFREED,
	PGREFILL,
	PGSTEAL_KSWAPD,
	PGSTEAL_DIRECT,
	PGSCAN_KSWAPD,
	PGSCAN_DIRECT,
	PGSCAN_DIRECT_THROTTLE,
	PGSCAN_ZONE_RECLAIM_FAILED,
	PGINODESTEAL,
	SLABS_SCANNED,
	KSWAPD_INODESTEAL,
	KSWAPD_LOW_WMARK_HIT_QUICKLY,
	KSWAPD_HIGH_WMARK_HIT_QUICKLY,
	PAGEOUTRUN,
	PGROTATED,
	DROP_PAGECACHE,
	DROP_SLAB,
	NUMA_PTE_UPDATES,
	NUMA_HUGE_PTE_UPDATES,
	NUMA_HINT_FAULTS,
	NUMA_HINT_FAULTS_LOCAL,
	NUMA_PAGE_MIGRATE,
	PGMIGRATE_SUCCESS,
	PGMIGRATE_FAIL,
	COMPACTMIGRATE_SCANNED,
	COMPACTFREE_SCANNED,
	COMPACTISOLATED,
	COMPACTSTALL,
	COMPACTFAIL,
	COMPACTSUCCESS,
	KCOMPACTD_WAKE,
	HTLB_BUDDY_PGALLOC,
	HTLB_BUDDY_PGALLOC_FAIL,
	UNEVICTABLE_PGCULLED,
	UNEVICTABLE_PGSCANNED,
	UNEVICTABLE_PGRESCUED,
	UNEVICTABLE_PGMLOCKED,
	UNEVICTABLE_PGMUNLOCKED,
	UNEVICTABLE_PGCLEARED,
	UNEVICTABLE_PGSTRANDED,
	THP_FAULT_ALLOC,
	THP_FAULT_FALLBACK,
	THP_COLLAPSE_ALLOC,
	THP_COLLAPSE_ALLOC_FAILED,
	THP_FILE_ALLOC,
	THP_FILE_MAPPED,
	THP_SPLIT_PAGE,
	THP_SPLIT_PAGE_FAILED,
	THP_DEFERRED_SPLIT_PAGE,
	THP_SPLIT_PMD,
	THP_ZERO_PAGE_ALLOC,
	THP_ZERO_PAGE_ALLOC_FAILED,
	BALLOON_INFLATE,
	BALLOON_DEFLATE,
	BALLOON_MIGRATE,
	NR_VM_EVENT_ITEMS
};
static_assert(PGALLOC_DMA == 4 && ALLOCSTALL_DMA == 8 && PGSCAN_SKIP_DMA == 12 && PGFREE == 16);
static_assert(PGMIGRATE_SUCCESS == 43 && COMPACTSTALL == 48 && THP_FAULT_ALLOC == 61);
static_assert(NR_VM_EVENT_ITEMS == 76);

/* The names of /proc/vmstat: zone items, node items, the two dirty
 * thresholds, then the events. */
#define NR_VMSTAT_TEXT (NR_VM_ZONE_STAT_ITEMS + NR_VM_NODE_STAT_ITEMS + 2 + NR_VM_EVENT_ITEMS)
static_assert(NR_VMSTAT_TEXT == 125);

/* A CPU's pending node deltas. */
struct per_cpu_nodestat {
	s8 stat_threshold;
	s8 vm_node_stat_diff[NR_VM_NODE_STAT_ITEMS];
};

struct vm_event_state {
	unsigned long event[NR_VM_EVENT_ITEMS];
};

/* Passed by kswapd to tighten (or restore) a node's thresholds. */
typedef int (*vmstat_threshold_fn)(struct zone *zone);

struct contig_page_info;

KOVRA_BEGIN_DECLS

extern atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
extern atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
extern const char *const vmstat_text[NR_VMSTAT_TEXT];
extern int sysctl_stat_interval;
/* The vm rows this unit serves (stat_interval, stat_refresh). */
extern struct ctl_table vmstat_sysctl_table[];
DECLARE_PER_CPU(struct vm_event_state, vm_event_states);

/* Events: one per-CPU add each, interrupt-safe, no lock, no atomic.
 * Inline, because the allocators count on every page they hand out. */
static __always_inline void count_vm_events(enum vm_event_item item, long delta)
{
#ifndef KOVRA_HOST
	/* Addressed through the GS base: one instruction finds this CPU's
	 * copy and changes it, so an interrupt sees the old or the new
	 * value. */
	__asm__ __volatile__("addq %1, %%gs:%0"
			     : "+m"(vm_event_states.event[item])
			     : "re"((unsigned long)delta));
#else
	vm_event_states.event[item] += (unsigned long)delta;
#endif
}
static __always_inline void count_vm_event(enum vm_event_item item)
{
	count_vm_events(item, 1);
}
static __always_inline void __count_vm_events(enum vm_event_item item, long delta)
{
	count_vm_events(item, delta);
}
static __always_inline void __count_vm_event(enum vm_event_item item)
{
	count_vm_events(item, 1);
}
void all_vm_events(unsigned long *ret);
void sum_vm_events(unsigned long *ret);
void vm_events_fold_cpu(int cpu);

/* Readers: a negative stored value reads as 0. */
unsigned long global_page_state(enum zone_stat_item item);
unsigned long global_node_page_state(enum node_stat_item item);
/* Inline: the allocator's watermark test reads the free count of every
 * zone it tries. */
static __always_inline unsigned long zone_page_state(struct zone *zone, enum zone_stat_item item)
{
	long x = zone->vm_stat[item].read_relaxed();

	return x < 0 ? 0 : (unsigned long)x;
}
unsigned long zone_page_state_snapshot(struct zone *zone, enum zone_stat_item item);
/* Inline too: every free to the zone lists reads the node's scan count. */
static __always_inline unsigned long node_page_state(struct pglist_data *pgdat,
						     enum node_stat_item item)
{
	long x = pgdat->vm_stat[item].read_relaxed();

	return x < 0 ? 0 : (unsigned long)x;
}
unsigned long node_page_state_snapshot(struct pglist_data *pgdat, enum node_stat_item item);
unsigned long sum_zone_node_page_state(int node, enum zone_stat_item item);

/* Updates with interrupts (or preemption) already off. */
void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta);
void __mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta);
void __inc_zone_state(struct zone *zone, enum zone_stat_item item);
void __dec_zone_state(struct zone *zone, enum zone_stat_item item);
void __inc_node_state(struct pglist_data *pgdat, enum node_stat_item item);
void __dec_node_state(struct pglist_data *pgdat, enum node_stat_item item);
void __inc_zone_page_state(struct page *page, enum zone_stat_item item);
void __dec_zone_page_state(struct page *page, enum zone_stat_item item);
void __inc_node_page_state(struct page *page, enum node_stat_item item);
void __dec_node_page_state(struct page *page, enum node_stat_item item);

/* Updates safe in any context. */
void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta);
void mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta);
void inc_zone_state(struct zone *zone, enum zone_stat_item item);
void inc_zone_page_state(struct page *page, enum zone_stat_item item);
void dec_zone_page_state(struct page *page, enum zone_stat_item item);
void inc_node_state(struct pglist_data *pgdat, enum node_stat_item item);
void inc_node_page_state(struct page *page, enum node_stat_item item);
void dec_node_page_state(struct page *page, enum node_stat_item item);

/* NUMA hit/miss accounting of one allocation from zone z when the request
 * preferred preferred_zone (interrupts off).  The common case, a local
 * allocation whose two deltas stay below the threshold, is inline; the
 * rest goes to __zone_statistics. */
void __zone_statistics(struct zone *preferred_zone, struct zone *z, gfp_t flags);
static __always_inline void zone_statistics(struct zone *preferred_zone, struct zone *z,
					    gfp_t flags)
{
	struct per_cpu_pageset *pcp = this_cpu_ptr(z->pageset);
	s8 t = pcp->stat_threshold;

	if (likely(!(flags & __GFP_OTHER_NODE) && z->node == numa_node_id() &&
		   pcp->vm_stat_diff[NUMA_HIT] < t && pcp->vm_stat_diff[NUMA_LOCAL] < t)) {
		pcp->vm_stat_diff[NUMA_HIT]++;
		pcp->vm_stat_diff[NUMA_LOCAL]++;
		return;
	}
	__zone_statistics(preferred_zone, z, flags);
}

/* Folding and thresholds. */
int refresh_cpu_vm_stats(bool do_pagesets);
void cpu_vm_stats_fold(int cpu);
void drain_zonestat(struct zone *zone, struct per_cpu_pageset *pset);
void refresh_zone_stat_thresholds(void);
int calculate_normal_threshold(struct zone *zone);
int calculate_pressure_threshold(struct zone *zone);
void set_pgdat_percpu_threshold(struct pglist_data *pgdat, vmstat_threshold_fn calculate);
void quiet_vmstat(void);

/* The periodic fold: the per-CPU work item, the shepherd that queues it
 * on CPUs with deltas, the CPU-hotplug callback and the start-up. */
void vmstat_update(struct work_struct *w);
void vmstat_shepherd(struct work_struct *w);
int vmstat_cpuup_callback(struct notifier_block *nfb, unsigned long action, void *hcpu);
int setup_vmstat(void);
/* /proc/sys/vm/stat_refresh: folds every CPU, then fails when a total is
 * negative. */
int vmstat_refresh(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		   loff_t *ppos);

/* The statistics files: /proc/vmstat, zoneinfo, buddyinfo, pagetypeinfo
 * (created by setup_vmstat) and debugfs extfrag/. */
void vmstat_proc_init(void);
int extfrag_debug_init(void);
/* The zone's free blocks as seen by one requested order. */
void fill_contig_page_info(struct zone *zone, unsigned int suitable_order,
			   struct contig_page_info *info);
/* Whether an allocation of the order would fail for fragmentation (near
 * 1000) or for lack of memory (near 0); -1000 when it would succeed. */
int fragmentation_index(struct zone *zone, unsigned int order);

KOVRA_END_DECLS

/* Count delta events of a per-zone-type group (PGALLOC, ALLOCSTALL,
 * PGSCAN_SKIP) for zone index zid. */
#define __count_zid_vm_events(item, zid, delta) \
	__count_vm_events((enum vm_event_item)((int)(item##_DMA) + (int)(zid)), (delta))
#define count_zid_vm_events(item, zid, delta) \
	count_vm_events((enum vm_event_item)((int)(item##_DMA) + (int)(zid)), (delta))

#endif
