/*
 * Memory nodes and their zones: the page allocator's view of physical
 * memory.  Each node (pglist_data) holds up to five zones in ascending
 * address order; a zone keeps its free blocks per order and migrate type,
 * its page counts and its counters.
 */
#ifndef KOVRA_MMZONE_H
#define KOVRA_MMZONE_H

#include <kovra/types.h>
#include <kovra/nodemask.h>
#include <kovra/percpu.h>
#include <kovra/spinlock_types.h>
#include <kovra/wait.h>

struct task_struct;
struct per_cpu_nodestat;

enum zone_type {
	ZONE_DMA,
	ZONE_DMA32,
	ZONE_NORMAL,
	ZONE_MOVABLE,
	ZONE_DEVICE,
	__MAX_NR_ZONES
};
#define MAX_NR_ZONES __MAX_NR_ZONES

/* Free blocks of 2^0 to 2^10 pages. */
#define MAX_ORDER 11
/* The unit of migrate-type grouping: 512 pages. */
#define pageblock_order 9
#define pageblock_nr_pages (1UL << pageblock_order)

enum {
	MIGRATE_UNMOVABLE,
	MIGRATE_MOVABLE,
	MIGRATE_RECLAIMABLE,
	MIGRATE_PCPTYPES,
	MIGRATE_HIGHATOMIC = MIGRATE_PCPTYPES,
	MIGRATE_ISOLATE,
	MIGRATE_TYPES
};

enum zone_watermarks { WMARK_MIN, WMARK_LOW, WMARK_HIGH, NR_WMARK };

/* Zone counters; the counter operations come with the statistics. */
#define NR_VM_ZONE_STAT_ITEMS 21
#define NR_VM_NODE_STAT_ITEMS 26

struct free_area {
	struct list_head free_list[MIGRATE_TYPES];
	unsigned long nr_free;
};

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
	struct free_area free_area[MAX_ORDER];
	unsigned long flags;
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
enum { ZONELIST_FALLBACK, ZONELIST_NOFALLBACK, MAX_ZONELISTS };

/* The LRU lists of a node. */
#define NR_LRU_LISTS 5
struct lruvec {
	struct list_head lists[NR_LRU_LISTS];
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

static inline int cpu_to_node(int cpu)
{
	return per_cpu(numa_node, cpu);
}
static inline void set_cpu_numa_node(int cpu, int node)
{
	per_cpu(numa_node, cpu) = node;
}
KOVRA_END_DECLS

#endif
