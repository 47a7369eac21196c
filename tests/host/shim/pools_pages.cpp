/* Host stand-in for the page allocator: see pools_pages.h.  Blocks are
 * naturally aligned; a page is either free or allocated; freeing a page
 * that is not allocated, or a block whose reference count is not zero,
 * aborts the test. */
#include <stdio.h>
#include <pools_pages.h>
#include <kovra/kernel.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/string.h>
#include <stdlib.h>
#include <string.h>

namespace kovra {

unsigned long page_offset_base;
unsigned long phys_base;
unsigned long vmemmap_base;
int numa_node;
struct pglist_data *node_data[MAX_NUMNODES];
fake_page_state fake_pages;

static unsigned char *fake_memory;
static struct page *fake_map;
static bool fake_allocated[FAKE_NR_PAGES];
static struct pglist_data fake_node;

struct page *fake_page(unsigned long i)
{
	return &fake_map[i];
}

bool fake_page_allocated(const struct page *page)
{
	return fake_allocated[page - fake_map];
}

void fake_pages_reset()
{
	if (!fake_memory) {
		fake_memory = (unsigned char *)::aligned_alloc(4096 << 10, FAKE_NR_PAGES * 4096);
		fake_map = (struct page *)::calloc(FAKE_NR_PAGES, sizeof(struct page));
		page_offset_base = (unsigned long)fake_memory - FAKE_BASE_PFN * 4096;
		vmemmap_base = (unsigned long)fake_map - FAKE_BASE_PFN * sizeof(struct page);
	}
	::memset(fake_map, 0, FAKE_NR_PAGES * sizeof(struct page));
	for (unsigned long i = 0; i < FAKE_NR_PAGES; i++)
		fake_map[i]._mapcount.set(-1);
	::memset(fake_allocated, 0, sizeof(fake_allocated));
	fake_pages = fake_page_state{};
	fake_pages.free_pages = FAKE_NR_PAGES;
	node_data[0] = &fake_node;
	numa_node = 0;
}

static void fake_fail(const char *why)
{
	::fprintf(stderr, "fake page allocator: %s\n", why);
	::abort();
}

struct page *__alloc_pages_nodemask(gfp_t gfp_mask, unsigned int order, struct zonelist *zonelist,
				    nodemask_t *nodemask)
{
	unsigned long n = 1UL << order;

	fake_pages.requests.push_back({ gfp_mask, order });
	if (order >= MAX_ORDER || (fake_pages.fail_orders >> order) & 1)
		return nullptr;
	for (unsigned long i = 0; i + n <= FAKE_NR_PAGES; i += n) {
		bool free = true;

		for (unsigned long j = 0; j < n && free; j++)
			free = !fake_allocated[i + j];
		if (!free)
			continue;
		struct page *page = &fake_map[i];
		for (unsigned long j = 0; j < n; j++) {
			fake_allocated[i + j] = true;
			page[j].flags = 0;
			page[j].mapping = nullptr;
			page[j].index = 0;
			page[j].compound_head = 0;
			page[j]._refcount.set(0);
		}
		fake_pages.free_pages -= n;
		page->_refcount.set(1);
		if (gfp_mask & __GFP_MEMALLOC)
			page->index = ~0UL;
		if (gfp_mask & __GFP_ZERO)
			::memset(page_address(page), 0, n * 4096);
		if ((gfp_mask & __GFP_COMP) && order) {
			__SetPageHead(page);
			page[1].compound_order = order;
			for (unsigned long j = 1; j < n; j++)
				page[j].compound_head = (unsigned long)page + 1;
		}
		return page;
	}
	return nullptr;
}

struct page *alloc_pages_current(gfp_t gfp_mask, unsigned int order)
{
	fake_pages.nids.push_back(-2);
	return __alloc_pages_nodemask(gfp_mask, order, nullptr, nullptr);
}

struct page *alloc_pages_node(int nid, gfp_t gfp_mask, unsigned int order)
{
	fake_pages.nids.push_back(nid);
	return __alloc_pages_nodemask(gfp_mask, order, nullptr, nullptr);
}

static void fake_free_block(struct page *page, unsigned int order)
{
	unsigned long i = page - fake_map, n = 1UL << order;

	if (i >= FAKE_NR_PAGES || i % n)
		fake_fail("freeing a block that is not one");
	for (unsigned long j = 0; j < n; j++) {
		if (!fake_allocated[i + j])
			fake_fail("freeing a free page");
		if (!(page[j].compound_head & 1) && page[j]._refcount.read())
			fake_fail("freeing a page someone still holds");
		fake_allocated[i + j] = false;
		page[j].compound_head = 0;
		page[j].flags = 0;
	}
	fake_pages.free_pages += n;
}

void __free_pages_ok(struct page *page, unsigned int order)
{
	fake_free_block(page, order);
}

void __free_pages(struct page *page, unsigned int order)
{
	if (put_page_testzero(page))
		fake_free_block(page, order);
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		__free_pages(virt_to_page((void *)addr), order);
}

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	struct page *page = alloc_pages(gfp_mask, order);

	return page ? (unsigned long)page_address(page) : 0;
}

void split_page(struct page *page, unsigned int order)
{
	if (PageCompound(page))
		fake_fail("splitting a compound page");
	for (unsigned long i = 1; i < (1UL << order); i++)
		set_page_count(page + i, 1);
}

} // namespace kovra
