/* Memory hot-add and hot-remove: readers hold the set of online memory
 * steady. */
#ifndef KOVRA_MEMORY_HOTPLUG_H
#define KOVRA_MEMORY_HOTPLUG_H

#include <kovra/types.h>

struct page;
struct pglist_data;
struct zone;

/* Boot pages that hold a section's or a node's metadata carry one of
 * these types in their first list word, with a reference per user, so
 * that hot-remove can free them. */
#define SECTION_INFO		12	/* page descriptors of a section */
#define MIX_SECTION_INFO	13	/* page-table and usemap pages, maybe shared */
#define NODE_INFO		14	/* a node's pglist_data */
#define MEMORY_HOTPLUG_MIN_BOOTMEM_TYPE	SECTION_INFO
#define MEMORY_HOTPLUG_MAX_BOOTMEM_TYPE	NODE_INFO

/* How a memory block goes online (the block's online_type). */
#define MMOP_OFFLINE		-1
#define MMOP_ONLINE_KEEP	0
#define MMOP_ONLINE_KERNEL	1
#define MMOP_ONLINE_MOVABLE	2

struct resource;
struct memory_block;

/* Gives one newly onlined page to the page allocator. */
typedef void (*online_page_callback_t)(struct page *page);

KOVRA_BEGIN_DECLS
/* Whether hot-added memory goes online at once. */
extern bool memhp_auto_online;
/* Excludes every other hot-plug operation and reader. */
void mem_hotplug_begin(void);
void mem_hotplug_done(void);
/* A block's pages to or from the page allocator: 0 or an error. */
int online_pages(unsigned long pfn, unsigned long nr_pages, int online_type);
int offline_pages(unsigned long start_pfn, unsigned long nr_pages);
/* Whether the range could move to zone target; the index difference. */
bool zone_can_shift(unsigned long pfn, unsigned long nr_pages, int target, int *zone_shift);
/* 1 when the range's present pages lie in one zone, with their bounds. */
int test_pages_in_a_zone(unsigned long start_pfn, unsigned long end_pfn,
			 unsigned long *valid_start, unsigned long *valid_end);
/* Whether the range could likely be taken away. */
bool is_mem_section_removable(unsigned long start_pfn, unsigned long nr_pages);
/* Brings a CPU's memory node online before the CPU; 0 or an error. */
int try_online_node(int nid);
/* No memory goes online or offline until the release. */
void get_online_mems(void);
void put_online_mems(void);

/* The zone that [start, start + size) of node nid goes to. */
int zone_for_memory(int nid, u64 start, u64 size, int zone_default, bool for_device);
/* Sections and page descriptors of a frame range: 0 or an error. */
int __add_pages(int nid, struct zone *zone, unsigned long phys_start_pfn, unsigned long nr_pages);
int __remove_pages(struct zone *zone, unsigned long phys_start_pfn, unsigned long nr_pages);
void get_page_bootmem(unsigned long info, struct page *page, unsigned long type);
void put_page_bootmem(struct page *page);
void register_page_bootmem_info_node(struct pglist_data *pgdat);

/* Hot-add of [start, start + size) on node nid: 0 or an error. */
int add_memory(int nid, u64 start, u64 size);
int add_memory_resource(int nid, struct resource *res, bool online);
/* Hot-remove of a range whose blocks are all offline. */
void remove_memory(int nid, u64 start, u64 size);
/* Takes a node without memory or processors offline. */
void try_offline_node(int nid);
/* The first nonzero result of func over the blocks of the range, or 0. */
int walk_memory_range(unsigned long start_pfn, unsigned long end_pfn, void *arg,
		      int (*func)(struct memory_block *, void *));

/* The page hand-over of onlining, replaceable by a balloon driver. */
extern online_page_callback_t online_page_callback;
int set_online_page_callback(online_page_callback_t callback);
int restore_online_page_callback(online_page_callback_t callback);
void generic_online_page(struct page *page);
void __online_page_set_limits(struct page *page);
void __online_page_increment_counters(struct page *page);
void __online_page_free(struct page *page);

/* The architecture's side: the kernel mappings of the range. */
int arch_add_memory(int nid, u64 start, u64 size, bool for_device);
int arch_remove_memory(u64 start, u64 size);
void register_page_bootmem_memmap(unsigned long section_nr, struct page *map, unsigned long nr_pages);
/* Unmaps [start, end) of the page-descriptor map and frees what held it. */
void vmemmap_free(unsigned long start, unsigned long end);
KOVRA_END_DECLS

#endif
