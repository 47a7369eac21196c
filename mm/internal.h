/*
 * What the parts of the page allocator share among themselves and with
 * compaction, isolation and the slow path: the per-request allocation
 * context, the internal allocation flags and the buddy helpers.
 */
#ifndef KOVRA_MM_INTERNAL_H
#define KOVRA_MM_INTERNAL_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/list.h>
#include <kovra/tracepoint-defs.h>

/* Internal allocation flags, a word apart from gfp_t. */
#define ALLOCF_WMARK_MIN	WMARK_MIN
#define ALLOCF_WMARK_LOW	WMARK_LOW
#define ALLOCF_WMARK_HIGH	WMARK_HIGH
#define ALLOCF_WMARK_MASK	0x03u	/* which watermark to test */
#define ALLOCF_NO_WMARK		0x04u	/* no test; pages get the pfmemalloc mark */
#define ALLOCF_DEEPER		0x10u	/* a quarter further, high-atomic blocks */
#define ALLOCF_HIGHPRI		0x20u	/* half the mark; equals __GFP_HIGH */
#define ALLOCF_CPUSET		0x40u	/* only nodes the cpuset allows */
static_assert(ALLOCF_HIGHPRI == __GFP_HIGH);

/* Built once per request; the slow path reuses it. */
struct alloc_context {
	struct zonelist *zonelist;
	nodemask_t *nodemask;
	struct zoneref *preferred_zoneref;
	int migratetype;
	enum zone_type high_zoneidx;
	bool spread_dirty_pages;
};

#define ac_classzone_idx(ac) zonelist_zone_idx((ac)->preferred_zoneref)

/* Orders above this are costly to satisfy. */
#define PAGE_ALLOC_COSTLY_ORDER 3

KOVRA_BEGIN_DECLS

extern unsigned long totalram_pages;

/* The buddy state of a free block's first page. */
static inline unsigned int page_order(const struct page *page)
{
	return (unsigned int)page_private(page);
}
static inline void set_page_order(struct page *page, unsigned int order)
{
	set_page_private(page, order);
	__SetPageBuddy(page);
}
static inline void rmv_page_order(struct page *page)
{
	__ClearPageBuddy(page);
	set_page_private(page, 0);
}

/* The buddy of the block at page_idx (an index inside its 2048-page
 * group) at this order. */
static inline unsigned long __find_buddy_index(unsigned long page_idx, unsigned int order)
{
	return page_idx ^ (1UL << order);
}

/* Whether buddy is a free block of exactly this order in page's zone. */
static inline bool page_is_buddy(const struct page *page, const struct page *buddy,
				 unsigned int order)
{
	return PageBuddy(buddy) && page_order(buddy) == order &&
	       page_zone_id(page) == page_zone_id(buddy);
}

/*
 * The checking list operations with their checks inline, for the free and
 * per-CPU lists that every allocation and free touches: the common case
 * costs a few compares and no call.  A failed check hands the operation to
 * the out-of-line form, which checks again, reports and does what the
 * checking operation does.
 */
static __always_inline void list_link_checked(struct list_head *new_, struct list_head *prev,
					      struct list_head *next)
{
	if (unlikely(next->prev != prev || prev->next != next || new_ == prev || new_ == next)) {
		__list_add(new_, prev, next);
		return;
	}
	next->prev = new_;
	new_->next = next;
	new_->prev = prev;
	WRITE_ONCE(prev->next, new_);
}

static __always_inline void list_add_checked(struct list_head *new_, struct list_head *head)
{
	list_link_checked(new_, head, head->next);
}

static __always_inline void list_add_tail_checked(struct list_head *new_, struct list_head *head)
{
	list_link_checked(new_, head->prev, head);
}

static __always_inline void list_del_checked(struct list_head *entry)
{
	struct list_head *next = entry->next;
	struct list_head *prev = entry->prev;

	/* The poison first: following a poisoned link would fault. */
	if (unlikely(next == LIST_POISON1 || prev == LIST_POISON2 || prev->next != entry ||
		     next->prev != entry)) {
		list_del(entry);
		return;
	}
	next->prev = prev;
	WRITE_ONCE(prev->next, next);
	entry->next = LIST_POISON1;
	entry->prev = LIST_POISON2;
}

struct page *get_page_from_freelist(gfp_t gfp_mask, unsigned int order, int alloc_flags,
				    const struct alloc_context *ac);
/* The slow path: wakes reclaim, compacts and retries. */
struct page *__alloc_pages_slowpath(gfp_t gfp_mask, unsigned int order, struct alloc_context *ac);
void prep_new_page(struct page *page, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags);
void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp_flags);

bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark,
			 int classzone_idx, unsigned int alloc_flags, long free_pages);
bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark,
		       int classzone_idx, unsigned int alloc_flags);
bool zone_watermark_ok_safe(struct zone *z, unsigned int order, unsigned long mark,
			    int classzone_idx);

void __free_pages_ok(struct page *page, unsigned int order);
void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order,
		     int migratetype)
	__must_hold(zone->lock);
void free_one_page(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order,
		   int migratetype);
void free_pcppages_bulk(struct zone *zone, int count, struct per_cpu_pages *pcp);
void drain_pages(unsigned int cpu);
void drain_pages_zone(unsigned int cpu, struct zone *zone);

struct page *__rmqueue_smallest(struct zone *zone, unsigned int order, int migratetype)
	__must_hold(zone->lock);
int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype,
			   bool only_stealable, bool *can_steal);
int move_freepages(struct zone *zone, struct page *start_page, struct page *end_page,
		   int migratetype)
	__must_hold(zone->lock);
int move_freepages_block(struct zone *zone, struct page *page, int migratetype)
	__must_hold(zone->lock);
int __isolate_free_page(struct page *page, unsigned int order);
void mark_free_pages(struct zone *zone);

void __free_pages_bootmem(struct page *page, unsigned long pfn, unsigned int order);
void reserve_bootmem_region(phys_addr_t start, phys_addr_t end);
void reset_node_managed_pages(pg_data_t *pgdat);

void bad_page(struct page *page, const char *reason, unsigned long bad_flags);
void check_new_page_bad(struct page *page);

/* The hook records of the allocation and free events: while nothing is
 * attached, a site costs one NOP. */
extern struct tracepoint __tracepoint_mm_page_alloc;
extern struct tracepoint __tracepoint_mm_page_free;

/* Marks every frame of a pool huge page poisoned. */
void set_page_hwpoison_huge_page(struct page *hpage);

KOVRA_END_DECLS


/* One compaction run, on the caller's stack: the two scanners' positions
 * and the pages each has isolated. */
struct compact_control {
	struct list_head freepages;	/* isolated free pages, through lru */
	struct list_head migratepages;	/* isolated pages to move */
	unsigned long nr_freepages;
	unsigned long nr_migratepages;
	unsigned long free_pfn;		/* where the free scanner resumes */
	unsigned long migrate_pfn;	/* where the migration scanner resumes */
	unsigned long last_migrated_pfn; /* lowest isolated since the last drain */
	int mode;			/* enum migrate_mode */
	bool ignore_skip_hint;
	bool ignore_block_suitable;	/* take free pages from blocks of any type */
	bool direct_compaction;
	bool whole_zone;		/* the run started at the zone's start */
	int order;			/* -1: everything, no watermark goal */
	gfp_t gfp_mask;
	unsigned int alloc_flags;
	int classzone_idx;
	struct zone *zone;
	bool contended;			/* lock contention, a resched need or a signal */
};

KOVRA_BEGIN_DECLS
/* Strict isolation of exact ranges, for contiguous allocations: the
 * frame after the last page taken, or 0. */
unsigned long isolate_freepages_range(struct compact_control *cc, unsigned long start_pfn,
				      unsigned long end_pfn);
unsigned long isolate_migratepages_range(struct compact_control *cc, unsigned long start_pfn,
					 unsigned long end_pfn);
KOVRA_END_DECLS

#endif
