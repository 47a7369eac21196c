/*
 * Allocation flags and the page allocator's interface.  The low four bits
 * choose the highest zone a request may use, the next two its migrate
 * type; the rest say how hard the allocator may try.
 */
#ifndef KOVRA_GFP_H
#define KOVRA_GFP_H

#include <kovra/types.h>
#include <kovra/zone_types.h>

struct page;
struct zonelist;
struct nodemask;
struct list_head;
struct zone;
struct per_cpu_pages;

#define __GFP_DMA            0x1u
#define __GFP_HIGHMEM        0x2u
#define __GFP_DMA32          0x4u
#define __GFP_MOVABLE        0x8u
#define __GFP_RECLAIMABLE    0x10u
#define __GFP_HIGH           0x20u
#define __GFP_IO             0x40u
#define __GFP_FS             0x80u
#define __GFP_COLD           0x100u
#define __GFP_NOWARN         0x200u
#define __GFP_REPEAT         0x400u
#define __GFP_NOFAIL         0x800u
#define __GFP_NORETRY        0x1000u
#define __GFP_MEMALLOC       0x2000u
#define __GFP_COMP           0x4000u
#define __GFP_ZERO           0x8000u
#define __GFP_NOMEMALLOC     0x10000u
#define __GFP_HARDWALL       0x20000u
#define __GFP_THISNODE       0x40000u
#define __GFP_ATOMIC         0x80000u
#define __GFP_ACCOUNT        0x100000u
#define __GFP_NOTRACK        0x200000u
#define __GFP_DIRECT_RECLAIM 0x400000u
#define __GFP_OTHER_NODE     0x800000u
#define __GFP_WRITE          0x1000000u
#define __GFP_KSWAPD_RECLAIM 0x2000000u
#define __GFP_RECLAIM        (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM)
#define __GFP_BITS_SHIFT     26
#define __GFP_BITS_MASK      ((1u << __GFP_BITS_SHIFT) - 1)

#define GFP_ZONEMASK         (__GFP_DMA | __GFP_HIGHMEM | __GFP_DMA32 | __GFP_MOVABLE)
#define GFP_MOVABLE_MASK     (__GFP_RECLAIMABLE | __GFP_MOVABLE)
#define GFP_MOVABLE_SHIFT    3

#define GFP_ATOMIC           (__GFP_HIGH | __GFP_ATOMIC | __GFP_KSWAPD_RECLAIM)
#define GFP_KERNEL           (__GFP_RECLAIM | __GFP_IO | __GFP_FS)
#define GFP_KERNEL_ACCOUNT   (GFP_KERNEL | __GFP_ACCOUNT)
#define GFP_NOWAIT           (__GFP_KSWAPD_RECLAIM)
#define GFP_NOIO             (__GFP_RECLAIM)
#define GFP_NOFS             (__GFP_RECLAIM | __GFP_IO)
#define GFP_TEMPORARY        (__GFP_RECLAIM | __GFP_IO | __GFP_FS | __GFP_RECLAIMABLE)
#define GFP_USER             (__GFP_RECLAIM | __GFP_IO | __GFP_FS | __GFP_HARDWALL)
#define GFP_DMA              __GFP_DMA
#define GFP_DMA32            __GFP_DMA32
#define GFP_HIGHUSER         (GFP_USER | __GFP_HIGHMEM)
#define GFP_HIGHUSER_MOVABLE (GFP_HIGHUSER | __GFP_MOVABLE)
#define GFP_TRANSHUGE_LIGHT  ((GFP_HIGHUSER_MOVABLE | __GFP_COMP | __GFP_NOMEMALLOC | __GFP_NOWARN) & ~__GFP_RECLAIM)
#define GFP_TRANSHUGE        (GFP_TRANSHUGE_LIGHT | __GFP_DIRECT_RECLAIM)

/* What start-up allows before blocking allocations can be served. */
#define GFP_BOOT_MASK        (__GFP_BITS_MASK & ~(__GFP_RECLAIM | __GFP_IO | __GFP_FS))

static_assert(GFP_KERNEL == 0x24000c0);
static_assert(GFP_ATOMIC == 0x2080020);
static_assert(GFP_TRANSHUGE == 0x4342ca);
static_assert(GFP_TRANSHUGE_LIGHT == 0x342ca);
static_assert(GFP_HIGHUSER_MOVABLE == 0x24200ca && GFP_HIGHUSER == 0x24200c2 && GFP_USER == 0x24200c0);
static_assert(GFP_TEMPORARY == 0x24000d0 && GFP_KERNEL_ACCOUNT == 0x25000c0 && GFP_NOFS == 0x2400040);
static_assert(GFP_NOIO == 0x2400000 && GFP_NOWAIT == 0x2000000);
static_assert(GFP_BOOT_MASK == 0x1bfff3f);

/*
 * Highest usable zone for each combination of the four zone bits, two
 * bits per entry: DMA and DMA32 name their zones, HIGHMEM means Normal
 * here, and HIGHMEM with MOVABLE the movable zone.  Invalid combinations
 * give ZONE_DMA.
 */
#define GFP_ZONES_SHIFT 2
#define GFP_ZONE_TABLE                                                                  \
	((unsigned long)ZONE_NORMAL << 0 * GFP_ZONES_SHIFT |                            \
	 (unsigned long)ZONE_DMA << __GFP_DMA * GFP_ZONES_SHIFT |                       \
	 (unsigned long)ZONE_NORMAL << __GFP_HIGHMEM * GFP_ZONES_SHIFT |                \
	 (unsigned long)ZONE_DMA32 << __GFP_DMA32 * GFP_ZONES_SHIFT |                   \
	 (unsigned long)ZONE_NORMAL << __GFP_MOVABLE * GFP_ZONES_SHIFT |                \
	 (unsigned long)ZONE_DMA << (__GFP_MOVABLE | __GFP_DMA) * GFP_ZONES_SHIFT |     \
	 (unsigned long)ZONE_MOVABLE << (__GFP_MOVABLE | __GFP_HIGHMEM) * GFP_ZONES_SHIFT | \
	 (unsigned long)ZONE_DMA32 << (__GFP_MOVABLE | __GFP_DMA32) * GFP_ZONES_SHIFT)
static_assert(GFP_ZONE_TABLE == 0x1320122);

KOVRA_BEGIN_DECLS

/* Every request is masked with this: start-up, and system sleep while
 * storage is suspended, narrow it. */
extern gfp_t gfp_allowed_mask;
extern int page_group_by_mobility_disabled;

static inline enum zone_type gfp_zone(gfp_t flags)
{
	unsigned int bit = flags & GFP_ZONEMASK;

	return (enum zone_type)((GFP_ZONE_TABLE >> (bit * GFP_ZONES_SHIFT)) &
				((1UL << GFP_ZONES_SHIFT) - 1));
}

static inline int gfpflags_to_migratetype(gfp_t gfp_flags)
{
	if (page_group_by_mobility_disabled)
		return MIGRATE_UNMOVABLE;
	return (int)((gfp_flags & GFP_MOVABLE_MASK) >> GFP_MOVABLE_SHIFT);
}

static inline bool gfpflags_allow_blocking(gfp_t gfp_flags)
{
	return !!(gfp_flags & __GFP_DIRECT_RECLAIM);
}

/* The fallback list walks every node; __GFP_THISNODE keeps to one. */
static inline int gfp_zonelist(gfp_t flags)
{
	return (flags & __GFP_THISNODE) ? ZONELIST_NOFALLBACK : ZONELIST_FALLBACK;
}

struct page *__alloc_pages_nodemask(gfp_t gfp_mask, unsigned int order, struct zonelist *zonelist,
				    struct nodemask *nodemask);
/* Through the current task's memory policy. */
struct page *alloc_pages_current(gfp_t gfp_mask, unsigned int order);
struct page *__alloc_pages(gfp_t gfp_mask, unsigned int order, struct zonelist *zonelist);
/* nid must be a valid node that is online. */
struct page *__alloc_pages_node(int nid, gfp_t gfp_mask, unsigned int order);
/* NUMA_NO_NODE means the node of the calling CPU. */
struct page *alloc_pages_node(int nid, gfp_t gfp_mask, unsigned int order);

static inline struct page *alloc_pages(gfp_t gfp_mask, unsigned int order)
{
	return alloc_pages_current(gfp_mask, order);
}
#define alloc_page(gfp_mask) alloc_pages(gfp_mask, 0)

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order);
unsigned long get_zeroed_page(gfp_t gfp_mask);
#define __get_free_page(gfp_mask) __get_free_pages((gfp_mask), 0)
#define __get_dma_pages(gfp_mask, order) __get_free_pages((gfp_mask) | GFP_DMA, (order))

void __free_pages(struct page *page, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);
void free_hot_cold_page(struct page *page, bool cold);
void free_hot_cold_page_list(struct list_head *list, bool cold);
#define __free_page(page) __free_pages((page), 0)
#define free_page(addr) free_pages((addr), 0)

void split_page(struct page *page, unsigned int order);

void drain_zone_pages(struct zone *zone, struct per_cpu_pages *pcp);
void drain_all_pages(struct zone *zone);
void drain_local_pages(struct zone *zone);

void page_alloc_init(void);
void page_alloc_init_late(void);

/* System sleep keeps allocations from starting I/O while storage sleeps. */
void pm_restrict_gfp_mask(void);
void pm_restore_gfp_mask(void);
bool pm_suspended_storage(void);

KOVRA_END_DECLS

#endif
