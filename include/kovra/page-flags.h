/*
 * Page flags, map-count types and reference counts of a page descriptor.
 *
 * The atomic forms (SetPageX, ClearPageX) may race with other flag
 * updates of the same descriptor; the __ forms are for pages nobody else
 * can see (being allocated or freed).
 */
#ifndef KOVRA_PAGE_FLAGS_H
#define KOVRA_PAGE_FLAGS_H

#include <kovra/types.h>
#include <kovra/mm_types.h>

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
	__NR_PAGEFLAGS,

	PG_checked = PG_owner_priv_1,
	PG_pinned = PG_owner_priv_1,
	PG_foreign = PG_owner_priv_1,
	/* On the first tail page of a compound page. */
	PG_double_map = PG_private_2,
	PG_isolated = PG_reclaim,
};
static_assert(__NR_PAGEFLAGS == 23);

/* Flags a page must not carry when it is freed. */
#define PAGE_FLAGS_CHECK_AT_FREE                                                   \
	(1UL << PG_lru | 1UL << PG_locked | 1UL << PG_private | 1UL << PG_private_2 |   \
	 1UL << PG_writeback | 1UL << PG_reserved | 1UL << PG_slab | 1UL << PG_swapcache | \
	 1UL << PG_active | 1UL << PG_unevictable | 1UL << PG_mlocked)
static_assert(PAGE_FLAGS_CHECK_AT_FREE == 0x18bce1);
/* Flags cleared when a page is freed and reported when a page leaving a
 * free list carries them: all but PG_hwpoison. */
#define PAGE_FLAGS_CHECK_AT_PREP ((1UL << PG_hwpoison) - 1)
/* A page leaving a free list carries none of the page flags. */
#define PAGE_FLAGS_MASK ((1UL << __NR_PAGEFLAGS) - 1)

/* _mapcount values that mark a page type instead of a map count. */
#define PAGE_BUDDY_MAPCOUNT_VALUE (-128)
#define PAGE_BALLOON_MAPCOUNT_VALUE (-256)
#define PAGE_KMEMCG_MAPCOUNT_VALUE (-512)

/* mapping on tail pages other than the first. */
#define TAIL_MAPPING ((struct address_space *)0xdead000000000400UL)

#define PAGE_MAPPING_ANON 0x1UL
#define PAGE_MAPPING_MOVABLE 0x2UL
#define PAGE_MAPPING_FLAGS (PAGE_MAPPING_ANON | PAGE_MAPPING_MOVABLE)

KOVRA_BEGIN_DECLS

static inline bool test_page_flag(const struct page *page, int bit)
{
	return (__atomic_load_n(&page->flags, __ATOMIC_RELAXED) >> bit) & 1;
}

#define KOVRA_PAGEFLAG(uname, bit)                                                  \
	static inline bool Page##uname(const struct page *page)                     \
	{                                                                           \
		return test_page_flag(page, bit);                                   \
	}                                                                           \
	static inline void SetPage##uname(struct page *page)                        \
	{                                                                           \
		__atomic_fetch_or(&page->flags, 1UL << (bit), __ATOMIC_RELAXED);    \
	}                                                                           \
	static inline void ClearPage##uname(struct page *page)                      \
	{                                                                           \
		__atomic_fetch_and(&page->flags, ~(1UL << (bit)), __ATOMIC_RELAXED); \
	}                                                                           \
	static inline bool TestSetPage##uname(struct page *page)                    \
	{                                                                           \
		return (__atomic_fetch_or(&page->flags, 1UL << (bit), __ATOMIC_SEQ_CST) >> (bit)) & 1; \
	}                                                                           \
	static inline bool TestClearPage##uname(struct page *page)                  \
	{                                                                           \
		return (__atomic_fetch_and(&page->flags, ~(1UL << (bit)), __ATOMIC_SEQ_CST) >> (bit)) & 1; \
	}                                                                           \
	static inline void __SetPage##uname(struct page *page)                      \
	{                                                                           \
		page->flags |= 1UL << (bit);                                        \
	}                                                                           \
	static inline void __ClearPage##uname(struct page *page)                    \
	{                                                                           \
		page->flags &= ~(1UL << (bit));                                     \
	}

KOVRA_PAGEFLAG(Locked, PG_locked)
KOVRA_PAGEFLAG(Error, PG_error)
KOVRA_PAGEFLAG(Referenced, PG_referenced)
KOVRA_PAGEFLAG(Uptodate, PG_uptodate)
KOVRA_PAGEFLAG(Dirty, PG_dirty)
KOVRA_PAGEFLAG(LRU, PG_lru)
KOVRA_PAGEFLAG(Active, PG_active)
KOVRA_PAGEFLAG(Slab, PG_slab)
KOVRA_PAGEFLAG(Checked, PG_checked)
KOVRA_PAGEFLAG(Pinned, PG_pinned)
KOVRA_PAGEFLAG(Reserved, PG_reserved)
KOVRA_PAGEFLAG(Private, PG_private)
KOVRA_PAGEFLAG(Private2, PG_private_2)
KOVRA_PAGEFLAG(Writeback, PG_writeback)
KOVRA_PAGEFLAG(Head, PG_head)
KOVRA_PAGEFLAG(SwapCache, PG_swapcache)
KOVRA_PAGEFLAG(MappedToDisk, PG_mappedtodisk)
KOVRA_PAGEFLAG(Reclaim, PG_reclaim)
KOVRA_PAGEFLAG(SwapBacked, PG_swapbacked)
KOVRA_PAGEFLAG(Unevictable, PG_unevictable)
KOVRA_PAGEFLAG(Mlocked, PG_mlocked)
KOVRA_PAGEFLAG(Uncached, PG_uncached)
KOVRA_PAGEFLAG(HWPoison, PG_hwpoison)
/* A driver's movable page taken for migration (shares PG_reclaim). */
KOVRA_PAGEFLAG(Isolated, PG_isolated)

#undef KOVRA_PAGEFLAG

/* Read-ahead marks the page whose reading starts the next window with the
 * reclaim bit; reclaim uses that bit only on pages under writeback, which
 * therefore never count as marked. */
static inline bool PageReadahead(const struct page *page)
{
	return PageReclaim(page) && !PageWriteback(page);
}

static inline void SetPageReadahead(struct page *page)
{
	SetPageReclaim(page);
}

static inline void ClearPageReadahead(struct page *page)
{
	ClearPageReclaim(page);
}

/* ---------------------------------------------------- compound pages */

static inline struct page *compound_head(const struct page *page)
{
	unsigned long head = READ_ONCE(page->compound_head);

	if (head & 1)
		return (struct page *)(head - 1);
	return (struct page *)page;
}

static inline bool PageTail(const struct page *page)
{
	return READ_ONCE(page->compound_head) & 1;
}

static inline bool PageCompound(const struct page *page)
{
	return PageHead(page) || PageTail(page);
}

static inline void set_compound_head(struct page *page, struct page *head)
{
	WRITE_ONCE(page->compound_head, (unsigned long)head + 1);
}

static inline void clear_compound_head(struct page *page)
{
	WRITE_ONCE(page->compound_head, 0UL);
}

static inline unsigned int compound_order(const struct page *page)
{
	if (!PageHead(page))
		return 0;
	return page[1].compound_order;
}

static inline void set_compound_order(struct page *page, unsigned int order)
{
	page[1].compound_order = order;
}

/* The double-map bit lives on the first tail page. */
static inline bool PageDoubleMap(const struct page *page)
{
	return PageHead(page) && test_page_flag(&page[1], PG_double_map);
}
static inline void ClearPageDoubleMap(struct page *page)
{
	ClearPagePrivate2(&page[1]);
}

/* ---------------------------------------------------- page types */

static inline int page_mapcount_raw(const struct page *page)
{
	return page->_mapcount.read_relaxed();
}
static inline void page_mapcount_reset(struct page *page)
{
	page->_mapcount.set_relaxed(-1);
}

/* First page of a free block on a zone free list; private holds the
 * order. */
static inline bool PageBuddy(const struct page *page)
{
	return page_mapcount_raw(page) == PAGE_BUDDY_MAPCOUNT_VALUE;
}
static inline void __SetPageBuddy(struct page *page)
{
	page->_mapcount.set_relaxed(PAGE_BUDDY_MAPCOUNT_VALUE);
}
static inline void __ClearPageBuddy(struct page *page)
{
	page_mapcount_reset(page);
}

/* A page a balloon driver took from the guest. */
static inline bool PageBalloon(const struct page *page)
{
	return page_mapcount_raw(page) == PAGE_BALLOON_MAPCOUNT_VALUE;
}
static inline void __SetPageBalloon(struct page *page)
{
	page->_mapcount.set_relaxed(PAGE_BALLOON_MAPCOUNT_VALUE);
}
static inline void __ClearPageBalloon(struct page *page)
{
	page_mapcount_reset(page);
}

/* A kernel page charged to a memory cgroup. */
static inline bool PageKmemcg(const struct page *page)
{
	return page_mapcount_raw(page) == PAGE_KMEMCG_MAPCOUNT_VALUE;
}
static inline void __SetPageKmemcg(struct page *page)
{
	page->_mapcount.set_relaxed(PAGE_KMEMCG_MAPCOUNT_VALUE);
}
static inline void __ClearPageKmemcg(struct page *page)
{
	page_mapcount_reset(page);
}

static inline bool PageAnon(const struct page *page)
{
	page = compound_head(page);
	return ((unsigned long)page->mapping & PAGE_MAPPING_ANON) != 0;
}

/* A driver's page that migration may move (see PageMovable); the mark
 * stays after the driver lets go of the page. */
static inline bool __PageMovable(const struct page *page)
{
	return ((unsigned long)page->mapping & PAGE_MAPPING_FLAGS) == PAGE_MAPPING_MOVABLE;
}

/* The driver's mapping of a movable page. */
static inline struct address_space *page_movable_mapping(const struct page *page)
{
	return (struct address_space *)((unsigned long)page->mapping & ~PAGE_MAPPING_FLAGS);
}

/* ---------------------------------------------------- reference counts */

static inline int page_ref_count(const struct page *page)
{
	return page->_refcount.read_relaxed();
}
static inline int page_count(const struct page *page)
{
	return page_ref_count(compound_head(page));
}
static inline void set_page_count(struct page *page, int v)
{
	page->_refcount.set_relaxed(v);
}
/* A page fresh from the allocator. */
static inline void init_page_count(struct page *page)
{
	set_page_count(page, 1);
}
static inline void page_ref_inc(struct page *page)
{
	page->_refcount.inc_relaxed();
}
static inline void page_ref_add(struct page *page, int nr)
{
	page->_refcount.add_relaxed(nr);
}
static inline void page_ref_dec(struct page *page)
{
	page->_refcount.dec_release();
}
static inline bool page_ref_dec_and_test(struct page *page)
{
	return page->_refcount.dec_and_test_acq_rel();
}
/* Takes a reference unless the count is zero (the page is being freed). */
static inline bool page_ref_add_unless_zero(struct page *page, int nr)
{
	int old = page_ref_count(page);

	do {
		if (!old)
			return false;
	} while (!page->_refcount.try_cmpxchg_acq_rel(&old, old + nr));
	return true;
}
static inline bool get_page_unless_zero(struct page *page)
{
	return page_ref_add_unless_zero(page, 1);
}
static inline bool put_page_testzero(struct page *page)
{
	return page_ref_dec_and_test(page);
}

/* Buffers or other file-system data hang off the page. */
static inline bool page_has_private(struct page *page)
{
	return PagePrivate(page) || PagePrivate2(page);
}

KOVRA_END_DECLS

#endif
