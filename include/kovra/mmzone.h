/*
 * Memory nodes and their zones: the page allocator's view of physical
 * memory.  Each node (pglist_data) holds up to five zones in ascending
 * address order; a zone keeps its free blocks per order and migrate type,
 * its page counts and its counters.
 */
#ifndef KOVRA_MMZONE_H
#define KOVRA_MMZONE_H

#include <kovra/types.h>
#include <kovra/zone_types.h>
#include <kovra/gfp.h>
#include <kovra/nodemask.h>
#include <kovra/percpu.h>
#include <kovra/spinlock_types.h>
#include <kovra/wait.h>

struct task_struct;
struct per_cpu_nodestat;
struct mutex;
struct page;


/* Free blocks of 2^0 to 2^10 pages. */
#define MAX_ORDER 11
/* The unit of migrate-type grouping: 512 pages. */
#define pageblock_order 9
#define pageblock_nr_pages (1UL << pageblock_order)


enum zone_watermarks { WMARK_MIN, WMARK_LOW, WMARK_HIGH, NR_WMARK };

/* Zone counters; the counter operations come with the statistics. */
#define NR_VM_ZONE_STAT_ITEMS 21
#define NR_VM_NODE_STAT_ITEMS 26

struct free_area {
	struct list_head free_list[MIGRATE_TYPES];
	unsigned long nr_free;
};

/* No lock: a CPU's lists are touched only by that CPU with interrupts
 * off, or by the CPU that drains them once their own CPU is dead. */
struct per_cpu_pages {
	int count;
	int high;
	int batch;
	struct list_head lists[MIGRATE_PCPTYPES];
};

struct per_cpu_pageset {
	struct per_cpu_pages pcp;
	s8 expire;
	s8 stat_threshold;
	s8 vm_stat_diff[NR_VM_ZONE_STAT_ITEMS];
};

struct pglist_data;

/* Zone fields fall into groups that stay on their own cache lines. */
struct zone_padding {
	char x[0];
} __aligned(64);

struct zone {
	unsigned long watermark[NR_WMARK];
	unsigned long nr_reserved_highatomic;
	long lowmem_reserve[MAX_NR_ZONES];
	int node;
	struct pglist_data *zone_pgdat;
	struct per_cpu_pageset *pageset;
	unsigned long zone_start_pfn;
	unsigned long managed_pages;
	unsigned long spanned_pages;
	unsigned long present_pages;
	const char *name;
	unsigned long nr_isolate_pageblock;
	/* Even while the span is stable (guards start and span in hotplug). */
	unsigned int span_seqcount;
	spinlock_t span_seqlock;
	int initialized;

	struct zone_padding _pad1_;
	struct free_area free_area[MAX_ORDER] __guarded_by(lock);
	unsigned long flags;
	/* The free lists and their counts; always taken with interrupts off,
	 * as pages are freed from interrupts too. */
	spinlock_t lock;

	struct zone_padding _pad2_;
	unsigned long percpu_drift_mark;
	unsigned long compact_cached_free_pfn;
	unsigned long compact_cached_migrate_pfn[2];
	unsigned int compact_considered;
	unsigned int compact_defer_shift;
	int compact_order_failed;
	bool compact_blockskip_flush;
	bool contiguous;

	struct zone_padding _pad3_;
	atomic_long_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
} __aligned(64);

struct zoneref {
	struct zone *zone;
	int zone_idx;
};

#define MAX_ZONES_PER_ZONELIST (MAX_NUMNODES * MAX_NR_ZONES)
struct zonelist {
	struct zoneref _zonerefs[MAX_ZONES_PER_ZONELIST + 1];
};

/* The LRU lists of a node. */
#define NR_LRU_LISTS 5
enum lru_list {
	LRU_INACTIVE_ANON = 0,
	LRU_ACTIVE_ANON = 1,
	LRU_INACTIVE_FILE = 2,
	LRU_ACTIVE_FILE = 3,
	LRU_UNEVICTABLE = 4,
};
static_assert(LRU_UNEVICTABLE + 1 == NR_LRU_LISTS);
#define LRU_BASE 0
#define LRU_ACTIVE 1
#define LRU_FILE 2

/* Pages recently scanned on each side (0 anonymous, 1 file) and how many
 * of them were found in use: a decaying average steering the balance. */
struct zone_reclaim_stat {
	unsigned long recent_rotated[2];
	unsigned long recent_scanned[2];
};

struct pglist_data;
struct lruvec {
	struct list_head lists[NR_LRU_LISTS];
	struct zone_reclaim_stat reclaim_stat;
	atomic_long_t inactive_age;
	struct pglist_data *pgdat;
};

/* Node flags that reclaim sets while scanning and reads per page. */
enum pgdat_flags {
	PGDAT_CONGESTED = 0,
	PGDAT_DIRTY = 1,
	PGDAT_WRITEBACK = 2,
	PGDAT_RECLAIM_LOCKED = 3,
};

typedef struct pglist_data {
	struct zone node_zones[MAX_NR_ZONES];
	struct zonelist node_zonelists[MAX_ZONELISTS];
	int nr_zones;
	spinlock_t node_size_lock;
	unsigned long node_start_pfn;
	unsigned long node_present_pages;
	unsigned long node_spanned_pages;
	int node_id;
	wait_queue_head_t kswapd_wait;
	wait_queue_head_t pfmemalloc_wait;
	struct task_struct *kswapd;
	int kswapd_order;
	enum zone_type kswapd_classzone_idx;
	int kcompactd_max_order;
	enum zone_type kcompactd_classzone_idx;
	wait_queue_head_t kcompactd_wait;
	struct task_struct *kcompactd;
	spinlock_t numabalancing_migrate_lock;
	unsigned long numabalancing_migrate_next_window;
	unsigned long numabalancing_migrate_nr_pages;
	unsigned long totalreserve_pages;
	unsigned long min_unmapped_pages;
	unsigned long min_slab_pages;

	struct zone_padding _pad1_;
	spinlock_t lru_lock;
	spinlock_t split_queue_lock;
	struct list_head split_queue;
	unsigned long split_queue_len;
	struct lruvec lruvec;
	unsigned int inactive_ratio;
	unsigned long flags;

	struct zone_padding _pad2_;
	struct per_cpu_nodestat *per_cpu_nodestats;
	atomic_long_t vm_stat[NR_VM_NODE_STAT_ITEMS];
} pg_data_t;

struct page_ext;

struct ctl_table;

KOVRA_BEGIN_DECLS

/* The node masks: possible, online, with memory, with processors. */
enum node_states {
	N_POSSIBLE,
	N_ONLINE,
	N_MEMORY,
	N_HIGH_MEMORY = N_MEMORY,
	N_NORMAL_MEMORY = N_MEMORY,
	N_CPU,
	NR_NODE_STATES
};

extern struct pglist_data *node_data[MAX_NUMNODES];
extern nodemask_t node_states[NR_NODE_STATES];
extern int nr_node_ids;
extern int nr_online_nodes;
/* The node of each CPU (what cpu_to_node reads). */
DECLARE_PER_CPU(int, numa_node);

#define NODE_DATA(nid) (node_data[nid])

static inline bool node_state(int node, enum node_states state)
{
	return node_isset(node, node_states[state]);
}
static inline void node_set_state(int node, enum node_states state)
{
	node_set(node, node_states[state]);
}
static inline void node_clear_state(int node, enum node_states state)
{
	node_clear(node, node_states[state]);
}
static inline int num_node_state(enum node_states state)
{
	return nodes_weight(node_states[state]);
}

#define node_online_map node_states[N_ONLINE]
#define node_possible_map node_states[N_POSSIBLE]
#define node_online(node) node_state((node), N_ONLINE)
#define node_possible(node) node_state((node), N_POSSIBLE)
#define for_each_node_state(node, state) for_each_node_mask((node), node_states[state])
#define for_each_online_node(node) for_each_node_state(node, N_ONLINE)
#define for_each_node(node) for_each_node_state(node, N_POSSIBLE)

static inline void node_set_online(int nid)
{
	node_set_state(nid, N_ONLINE);
	nr_online_nodes = num_node_state(N_ONLINE);
}
static inline void node_set_offline(int nid)
{
	node_clear_state(nid, N_ONLINE);
	nr_online_nodes = num_node_state(N_ONLINE);
}

/*
 * Sparse memory: physical memory in sections of 128 MiB (32768 frames),
 * each with a record saying whether it holds memory and where its page
 * descriptors and page-block flags are.  Records sit in pages of 128,
 * reached through 4096 root pointers.
 */
#define SECTION_SIZE_BITS	27
#define MAX_PHYSMEM_BITS	46
#define PFN_SECTION_SHIFT	(SECTION_SIZE_BITS - 12)
#define PAGES_PER_SECTION	(1UL << PFN_SECTION_SHIFT)
#define PAGE_SECTION_MASK	(~(PAGES_PER_SECTION - 1))
#define SECTIONS_SHIFT		(MAX_PHYSMEM_BITS - SECTION_SIZE_BITS)
#define NR_MEM_SECTIONS		(1UL << SECTIONS_SHIFT)


struct mem_section {
	/* Present and has-map bits, and the early node id or the encoded
	 * address of the section's descriptors. */
	unsigned long section_mem_map;
	unsigned long *pageblock_flags;
	struct page_ext *page_ext;
	unsigned long pad;
};

#define SECTIONS_PER_ROOT	(4096 / sizeof(struct mem_section))
#define NR_SECTION_ROOTS	((NR_MEM_SECTIONS + SECTIONS_PER_ROOT - 1) / SECTIONS_PER_ROOT)
#define SECTION_ROOT_MASK	(SECTIONS_PER_ROOT - 1)
static_assert(SECTIONS_PER_ROOT == 128 && NR_SECTION_ROOTS == 4096);
static_assert(NR_MEM_SECTIONS == 524288);

#define SECTION_MARKED_PRESENT	(1UL << 0)
#define SECTION_HAS_MEM_MAP	(1UL << 1)
#define SECTION_MAP_LAST_BIT	(1UL << 2)
#define SECTION_MAP_MASK	(~(SECTION_MAP_LAST_BIT - 1))
#define SECTION_NID_SHIFT	2

/* Four bits per 512-page block, 64 blocks per section. */
#define NR_PAGEBLOCK_BITS	4
#define SECTION_BLOCKFLAGS_BITS ((1UL << (PFN_SECTION_SHIFT - pageblock_order)) * NR_PAGEBLOCK_BITS)

extern struct mem_section *mem_section[NR_SECTION_ROOTS];

static inline unsigned long pfn_to_section_nr(unsigned long pfn) { return pfn >> PFN_SECTION_SHIFT; }
static inline unsigned long section_nr_to_pfn(unsigned long nr) { return nr << PFN_SECTION_SHIFT; }

static inline struct mem_section *__nr_to_section(unsigned long nr)
{
	if (!mem_section[nr / SECTIONS_PER_ROOT])
		return nullptr;
	return &mem_section[nr / SECTIONS_PER_ROOT][nr & SECTION_ROOT_MASK];
}

static inline struct mem_section *__pfn_to_section(unsigned long pfn)
{
	return __nr_to_section(pfn_to_section_nr(pfn));
}

static inline bool present_section(const struct mem_section *ms)
{
	return ms && (ms->section_mem_map & SECTION_MARKED_PRESENT);
}

static inline bool present_section_nr(unsigned long nr)
{
	return present_section(__nr_to_section(nr));
}

/* The first present section numbered nr or above, NR_MEM_SECTIONS when
 * there is none.  A missing root stands for 128 absent sections at once:
 * the start-up walks over all 2^19 section numbers cost little that way. */
static inline unsigned long next_present_section_nr(unsigned long nr)
{
	while (nr < NR_MEM_SECTIONS) {
		if (!mem_section[nr / SECTIONS_PER_ROOT]) {
			nr = (nr | SECTION_ROOT_MASK) + 1;
			continue;
		}
		if (present_section_nr(nr))
			return nr;
		nr++;
	}
	return NR_MEM_SECTIONS;
}

#define for_each_present_section_nr(start, nr)				\
	for ((nr) = next_present_section_nr(start); (nr) < NR_MEM_SECTIONS;	\
	     (nr) = next_present_section_nr((nr) + 1))

static inline bool valid_section(const struct mem_section *ms)
{
	return ms && (ms->section_mem_map & SECTION_HAS_MEM_MAP);
}

/* The frame has a page descriptor. */
static inline bool pfn_valid(unsigned long pfn)
{
	if (pfn_to_section_nr(pfn) >= NR_MEM_SECTIONS)
		return false;
	return valid_section(__pfn_to_section(pfn));
}

static inline bool pfn_present(unsigned long pfn)
{
	if (pfn_to_section_nr(pfn) >= NR_MEM_SECTIONS)
		return false;
	return present_section(__pfn_to_section(pfn));
}

static inline int cpu_to_node(int cpu)
{
	return per_cpu(numa_node, cpu);
}
static inline void set_cpu_numa_node(int cpu, int node)
{
	per_cpu(numa_node, cpu) = node;
}
/* The calling CPU's node; every node with CPUs here also has memory. */
static inline int numa_node_id(void)
{
	return this_cpu_read(numa_node);
}
static inline int numa_mem_id(void)
{
	return numa_node_id();
}

/* ---------------------------------------------------- zones */

extern const char *const zone_names[MAX_NR_ZONES];
extern const char *const migratetype_names[MIGRATE_TYPES];
extern int page_group_by_mobility_disabled;
/* The highest zone type that memory policies apply to. */
extern enum zone_type policy_zone;
/* Every zone points here until it gets per-CPU sets of its own. */
DECLARE_PER_CPU(struct per_cpu_pageset, boot_pageset);

#define min_wmark_pages(z) ((z)->watermark[WMARK_MIN])
#define low_wmark_pages(z) ((z)->watermark[WMARK_LOW])
#define high_wmark_pages(z) ((z)->watermark[WMARK_HIGH])
#define zone_idx(zone) ((int)((zone) - (zone)->zone_pgdat->node_zones))

static inline unsigned long zone_end_pfn(const struct zone *zone)
{
	return zone->zone_start_pfn + zone->spanned_pages;
}
static inline bool zone_spans_pfn(const struct zone *zone, unsigned long pfn)
{
	return zone->zone_start_pfn <= pfn && pfn < zone_end_pfn(zone);
}
static inline bool zone_is_empty(const struct zone *zone)
{
	return zone->spanned_pages == 0;
}
static inline bool populated_zone(const struct zone *zone)
{
	return zone->present_pages != 0;
}
static inline bool managed_zone(const struct zone *zone)
{
	return zone->managed_pages != 0;
}
static inline int zone_to_nid(const struct zone *zone)
{
	return zone->node;
}
static inline unsigned long pgdat_end_pfn(const pg_data_t *pgdat)
{
	return pgdat->node_start_pfn + pgdat->node_spanned_pages;
}

/* Page-block flags: the migrate type (bits 0..2) and the compaction
 * skip hint (bit 3) of each 512-page block. */
enum pageblock_bits {
	PB_migrate,
	PB_migrate_end = PB_migrate + 3 - 1,
	PB_migrate_skip,
	NR_PAGEBLOCK_BITS_ = 4
};
static_assert(NR_PAGEBLOCK_BITS_ == NR_PAGEBLOCK_BITS);
#define MIGRATETYPE_MASK ((1UL << 3) - 1)

/* The first bit of a block's group in its section's bitmap; a field
 * whose last bit is end_bitidx sits (bitidx mod 64) + end_bitidx bits
 * below the top of its word. */
static inline unsigned long pfn_to_bitidx(unsigned long pfn)
{
	return ((pfn & (PAGES_PER_SECTION - 1)) >> pageblock_order) * NR_PAGEBLOCK_BITS;
}

/* Inline for the allocator's fast paths, which read the migrate type of
 * every page they free.  The frame has a descriptor, so its section
 * exists. */
static inline unsigned long __get_pfnblock_flags_mask(unsigned long pfn, unsigned long end_bitidx,
						      unsigned long mask)
{
	unsigned long nr = pfn_to_section_nr(pfn);
	const unsigned long *bitmap =
		mem_section[nr / SECTIONS_PER_ROOT][nr & SECTION_ROOT_MASK].pageblock_flags;
	unsigned long bitidx = pfn_to_bitidx(pfn);
	unsigned long word = READ_ONCE(bitmap[bitidx / 64]);

	bitidx = (bitidx & 63) + end_bitidx;
	return (word >> (64 - bitidx - 1)) & mask;
}

unsigned long get_pfnblock_flags_mask(struct page *page, unsigned long pfn,
				      unsigned long end_bitidx, unsigned long mask);
void set_pfnblock_flags_mask(struct page *page, unsigned long flags, unsigned long pfn,
			     unsigned long end_bitidx, unsigned long mask);
void set_pageblock_migratetype(struct page *page, int migratetype);
#define get_pageblock_migratetype(page) \
	((int)__get_pfnblock_flags_mask(page_to_pfn(page), PB_migrate_end, MIGRATETYPE_MASK))
#define get_pfnblock_migratetype(page, pfn) \
	((int)__get_pfnblock_flags_mask((pfn), PB_migrate_end, MIGRATETYPE_MASK))

static inline bool is_migrate_isolate(int migratetype)
{
	return migratetype == MIGRATE_ISOLATE;
}
static inline bool has_isolate_pageblock(const struct zone *zone)
{
	return zone->nr_isolate_pageblock != 0;
}

#define for_each_migratetype_order(order, type)                  \
	for ((order) = 0; (order) < MAX_ORDER; (order)++)        \
		for ((type) = 0; (type) < MIGRATE_TYPES; (type)++)

/* ---------------------------------------------------- walking nodes and zones */

struct pglist_data *first_online_pgdat(void);
struct pglist_data *next_online_pgdat(struct pglist_data *pgdat);
struct zone *next_zone(struct zone *zone);

#define for_each_online_pgdat(pgdat) \
	for ((pgdat) = first_online_pgdat(); (pgdat); (pgdat) = next_online_pgdat(pgdat))
/* Every zone of every online node, populated or not. */
#define for_each_zone(zone)                                              \
	for ((zone) = (first_online_pgdat())->node_zones; (zone); (zone) = next_zone(zone))
#define for_each_populated_zone(zone)                                    \
	for ((zone) = (first_online_pgdat())->node_zones; (zone); (zone) = next_zone(zone)) \
		if (!populated_zone(zone))                               \
			; /* skip */                                     \
		else

/* ---------------------------------------------------- zone lists */

static inline struct zone *zonelist_zone(struct zoneref *zoneref)
{
	return zoneref->zone;
}
static inline int zonelist_zone_idx(struct zoneref *zoneref)
{
	return zoneref->zone_idx;
}
static inline int zonelist_node_idx(struct zoneref *zoneref)
{
	return zone_to_nid(zoneref->zone);
}

struct zoneref *__next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx,
				      nodemask_t *nodes);

/* The first entry at or after z within highest_zoneidx and nodes (the
 * terminating entry when there is none). */
static __always_inline struct zoneref *next_zones_zonelist(struct zoneref *z,
							  enum zone_type highest_zoneidx,
							  nodemask_t *nodes)
{
	if (!nodes && zonelist_zone_idx(z) <= (int)highest_zoneidx)
		return z;
	return __next_zones_zonelist(z, highest_zoneidx, nodes);
}

static inline struct zoneref *first_zones_zonelist(struct zonelist *zonelist,
						   enum zone_type highest_zoneidx,
						   nodemask_t *nodes)
{
	return next_zones_zonelist(zonelist->_zonerefs, highest_zoneidx, nodes);
}

#define for_each_zone_zonelist_nodemask(zone, z, zlist, highidx, nodemask)              \
	for ((z) = first_zones_zonelist((zlist), (highidx), (nodemask)), (zone) = zonelist_zone(z); \
	     (zone);                                                                        \
	     (z) = next_zones_zonelist(++(z), (highidx), (nodemask)), (zone) = zonelist_zone(z))

#define for_next_zone_zonelist_nodemask(zone, z, zlist, highidx, nodemask)          \
	for ((zone) = (z)->zone; (zone);                                             \
	     (z) = next_zones_zonelist(++(z), (highidx), (nodemask)), (zone) = zonelist_zone(z))

#define for_each_zone_zonelist(zone, z, zlist, highidx) \
	for_each_zone_zonelist_nodemask(zone, z, zlist, highidx, nullptr)

/* The zone list of node nid for these flags: the fallback list over every
 * node, or with __GFP_THISNODE the node's own. */
static inline struct zonelist *node_zonelist(int nid, gfp_t flags)
{
	return NODE_DATA(nid)->node_zonelists + gfp_zonelist(flags);
}

/* Serialises zone-list rebuilds and watermark computation. */
extern struct mutex zonelists_mutex;
/* Pages the page cache may use, as last counted. */
extern unsigned long vm_total_pages;
/* Builds (or rebuilds) the zone lists of every online node. */
void build_all_zonelists(pg_data_t *pgdat, struct zone *zone);
/* vm.numa_zonelist_order: the order's name and its handler. */
#define NUMA_ZONELIST_ORDER_LEN 16
extern char numa_zonelist_order[NUMA_ZONELIST_ORDER_LEN];
int numa_zonelist_order_handler(struct ctl_table *table, int write, void __user *buffer,
				size_t *length, loff_t *ppos);
KOVRA_END_DECLS

#endif
