/*
 * Page descriptors and the memory they describe.  Descriptors live in one
 * virtually contiguous array at the page-descriptor map (vmemmap), indexed
 * by frame number, so converting between a frame, its descriptor and its
 * direct-map address is arithmetic.
 */
#ifndef KOVRA_MM_H
#define KOVRA_MM_H

#include <kovra/types.h>
#include <kovra/mm_types.h>
#include <asm/page.h>
#include <asm/pgtable_64_types.h>

#define vmemmap ((struct page *)VMEMMAP_START)

/* Bits 0..22 of a page's flags. */
enum pageflags {
	PG_locked,
	PG_error,
	PG_referenced,
	PG_uptodate,
	PG_dirty,
	PG_lru,
	PG_active,
	PG_slab,
	PG_owner_priv_1,
	PG_arch_1,
	PG_reserved,
	PG_private,
	PG_private_2,
	PG_writeback,
	PG_head,
	PG_swapcache,
	PG_mappedtodisk,
	PG_reclaim,
	PG_swapbacked,
	PG_unevictable,
	PG_mlocked,
	PG_uncached,
	PG_hwpoison,
	__NR_PAGEFLAGS
};

/* Where a page's flags word keeps its last CPU and pid, zone and node. */
#define LAST_CPUPID_PGSHIFT	38
#define LAST_CPUPID_WIDTH	17
#define ZONES_PGSHIFT		55
#define ZONES_WIDTH		3
#define NODES_PGSHIFT		58
#define NODES_WIDTH		6
#define LAST_CPUPID_MASK	((1UL << LAST_CPUPID_WIDTH) - 1)
#define ZONES_MASK		((1UL << ZONES_WIDTH) - 1)
#define NODES_MASK		((1UL << NODES_WIDTH) - 1)
static_assert(__NR_PAGEFLAGS <= LAST_CPUPID_PGSHIFT);
static_assert(LAST_CPUPID_PGSHIFT + LAST_CPUPID_WIDTH == ZONES_PGSHIFT);
static_assert(ZONES_PGSHIFT + ZONES_WIDTH == NODES_PGSHIFT && NODES_PGSHIFT + NODES_WIDTH == 64);

KOVRA_BEGIN_DECLS

static inline bool PageReserved(const struct page *page)
{
	return (__atomic_load_n(&page->flags, __ATOMIC_RELAXED) >> PG_reserved) & 1;
}
static inline void SetPageReserved(struct page *page)
{
	__atomic_fetch_or(&page->flags, 1UL << PG_reserved, __ATOMIC_RELAXED);
}
static inline void ClearPageReserved(struct page *page)
{
	__atomic_fetch_and(&page->flags, ~(1UL << PG_reserved), __ATOMIC_RELAXED);
}

static inline int page_zonenum(const struct page *page)
{
	return (page->flags >> ZONES_PGSHIFT) & ZONES_MASK;
}
static inline int page_to_nid(const struct page *page)
{
	return (page->flags >> NODES_PGSHIFT) & NODES_MASK;
}
static inline void set_page_links(struct page *page, unsigned long zone, unsigned long node)
{
	page->flags &= ~((ZONES_MASK << ZONES_PGSHIFT) | (NODES_MASK << NODES_PGSHIFT));
	page->flags |= (zone & ZONES_MASK) << ZONES_PGSHIFT | (node & NODES_MASK) << NODES_PGSHIFT;
}
static inline int page_cpupid_last(const struct page *page)
{
	return (page->flags >> LAST_CPUPID_PGSHIFT) & LAST_CPUPID_MASK;
}
static inline void page_cpupid_reset_last(struct page *page)
{
	page->flags |= LAST_CPUPID_MASK << LAST_CPUPID_PGSHIFT;
}

static inline unsigned long page_to_pfn(const struct page *page)
{
	return (unsigned long)(page - vmemmap);
}
static inline struct page *pfn_to_page(unsigned long pfn) { return vmemmap + pfn; }
static inline void *page_address(const struct page *page)
{
	return __va((phys_addr_t)page_to_pfn(page) << PAGE_SHIFT);
}
static inline struct page *virt_to_page(const void *addr)
{
	return pfn_to_page(__pa(addr) >> PAGE_SHIFT);
}

KOVRA_END_DECLS

#endif
