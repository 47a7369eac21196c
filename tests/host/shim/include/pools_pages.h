/* Host stand-in for the page allocator used by the pool tests: a small
 * block of host memory with its page descriptors, placed where the
 * direct map and the descriptor map say, and a plain first-fit buddy
 * over it that checks every free. */
#ifndef HOST_POOLS_PAGES_H
#define HOST_POOLS_PAGES_H

#include <vector>
#include <kovra/types.h>
#include <kovra/gfp.h>

struct page;

namespace kovra {

constexpr unsigned long FAKE_NR_PAGES = 4096;	/* 16 MiB */
constexpr unsigned long FAKE_BASE_PFN = 0x10000;

struct fake_page_state {
	/* Fail every request of an order whose bit is set. */
	unsigned long fail_orders;
	/* The gfp flags and orders of every request. */
	std::vector<std::pair<gfp_t, unsigned int>> requests;
	/* The node of each request through a node (-2: the task's policy). */
	std::vector<int> nids;
	/* Requests with __GFP_MEMALLOC get the pfmemalloc mark. */
	unsigned long free_pages;
};

extern fake_page_state fake_pages;

/* Resets the memory: every page free, no requests recorded. */
void fake_pages_reset();
bool fake_page_allocated(const struct page *page);
struct page *fake_page(unsigned long i);

} // namespace kovra

#endif
