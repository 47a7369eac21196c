/*
 * Self-tests of swap slots on an area that only the test knows: a slot
 * referenced 300 times spills into a continuation page and comes back to
 * its plain byte, and slots are handed out in runs on a rotating disk
 * and from one CPU's cluster on a non-rotational one.
 *
 * The area is never enabled for reclaim: it stays off the list of areas
 * with free slots, and what the tests take from nr_swap_pages they give
 * back, so reclaim never sees swap that does not exist.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/cpumask.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/swapfile.h>
#include <kovra/vmalloc.h>
#include <kovra/pagemap.h>
#include "../../mm/swap_math.h"
#include "kst_swap.h"

KOVRA_BEGIN_DECLS

/* Two slot-map pages, so that a slot of the second page finds its own
 * continuation list. */
#define TEST_SLOTS	(2 * PAGE_SIZE)

/* Takes a free swap type for an area of TEST_SLOTS slots; writeok lets
 * get_swap_page_of_type allocate from it, ssd gives it clusters. */
static struct swap_info_struct *test_area_get(bool writeok, bool ssd)
{
	struct swap_info_struct *si = kst_swap_type_take();

	if (!si)
		return nullptr;
	si->swap_map = (unsigned char *)vzalloc(TEST_SLOTS);
	if (!si->swap_map)
		goto fail;
	si->max = TEST_SLOTS;
	si->swap_map[0] = SLOT_BAD;
	si->pages = TEST_SLOTS - 1;
	si->lowest_bit = 1;
	si->highest_bit = TEST_SLOTS - 1;
	si->cluster_next = 1;
	si->cluster_nr = 0;
	si->inuse_pages = 0;
	si->cluster_info = nullptr;
	si->percpu_cluster = nullptr;
	si->free_clusters.head.flags = CLUSTER_NULL;
	si->free_clusters.tail.flags = CLUSTER_NULL;
	if (ssd) {
		unsigned int nr = TEST_SLOTS / SLOTS_PER_CLUSTER;

		si->cluster_info = (struct swap_cluster_info *)kzalloc(nr * sizeof(*si->cluster_info),
									GFP_KERNEL);
		si->percpu_cluster = alloc_percpu(struct percpu_cluster);
		if (!si->cluster_info || !si->percpu_cluster)
			goto fail;
		int cpu;

		for_each_possible_cpu(cpu)
			per_cpu_ptr(si->percpu_cluster, cpu)->index.flags = CLUSTER_NULL;
		/* The header slot keeps cluster 0 in use. */
		si->cluster_info[0].data = 1;
		for (unsigned int i = 1; i < nr; i++) {
			si->cluster_info[i].flags = CLUSTER_FREE;
			if (i == 1) {
				si->free_clusters.head.flags = 0;
				si->free_clusters.head.data = i;
			} else {
				si->cluster_info[si->free_clusters.tail.data].data = i;
			}
			si->free_clusters.tail.flags = 0;
			si->free_clusters.tail.data = i;
		}
		si->flags |= SWP_SOLIDSTATE;
	}
	if (writeok)
		si->flags |= SWP_WRITEOK;
	return si;
fail:
	vfree(si->swap_map);
	kfree(si->cluster_info);
	if (si->percpu_cluster)
		free_percpu(si->percpu_cluster);
	si->swap_map = nullptr;
	spin_lock(&swap_lock);
	si->flags = 0;
	spin_unlock(&swap_lock);
	return nullptr;
}

static void test_area_put(struct swap_info_struct *si)
{
	spin_lock(&swap_lock);
	si->flags &= ~SWP_WRITEOK;
	spin_unlock(&swap_lock);
	free_swap_count_continuations(si);
	vfree(si->swap_map);
	kfree(si->cluster_info);
	if (si->percpu_cluster)
		free_percpu(si->percpu_cluster);
	si->swap_map = nullptr;
	si->cluster_info = nullptr;
	si->percpu_cluster = nullptr;
	si->max = 0;
	spin_lock(&swap_lock);
	si->flags = 0;
	spin_unlock(&swap_lock);
}

KSELFTEST(swap_count_continuation_round_trip)
{
	struct swap_info_struct *si = test_area_get(false, false);
	/* A slot of the second slot-map page, held by a cache page and one
	 * page table, as after a swap-out. */
	const unsigned long offset = PAGE_SIZE + 77;
	swp_entry_t entry;
	int i, errs = 0;

	if (!si) {
		KT_SKIP("no swap type or memory for the test area");
		return;
	}
	entry = swp_entry(si->type, offset);
	si->swap_map[offset] = SLOT_CACHED | 1;
	si->inuse_pages = 1;

	for (i = 1; i < 300; i++) {
		errs += swap_duplicate(entry) != 0;
		if (i + 1 == SLOT_COUNT_MAX)
			KT_EXPECT_EQ(si->swap_map[offset], SLOT_CACHED | SLOT_COUNT_MAX);
		if (i + 1 == SLOT_COUNT_MAX + 1) {
			KT_EXPECT_EQ(si->swap_map[offset], SLOT_CACHED | SLOT_CONTINUED);
			KT_EXPECT_EQ(swp_swapcount(entry), SLOT_COUNT_MAX + 1);
		}
	}
	KT_EXPECT_EQ(errs, 0);
	KT_EXPECT(si->flags & SWP_CONTINUED);
	KT_EXPECT_EQ(swp_swapcount(entry), 300);
	/* The other slot-map page has no continuation list of its own. */
	KT_EXPECT_EQ(page_private(vmalloc_to_page(si->swap_map)), 0);
	KT_EXPECT(page_private(vmalloc_to_page(si->swap_map + offset)) != 0);
	/* The cache bit is taken already. */
	KT_EXPECT_EQ(swapcache_prepare(entry), -EEXIST);

	for (i = 300; i > 1; i--)
		swap_free(entry);
	KT_EXPECT_EQ(swp_swapcount(entry), 1);
	KT_EXPECT_EQ(si->swap_map[offset], SLOT_CACHED | 1);
	swap_free(entry);
	KT_EXPECT_EQ(si->swap_map[offset], SLOT_CACHED);
	KT_EXPECT_EQ(swp_swapcount(entry), 0);
	/* Only the cache holds it now: no count can be added. */
	KT_EXPECT_EQ(swapcache_prepare(entry), -EEXIST);
	si->swap_map[offset] = 0;
	si->inuse_pages = 0;

	test_area_put(si);
}

/* Allocates n slots of count 1 from the area into slots[]; the number
 * obtained. */
static int take_slots(struct swap_info_struct *si, unsigned long *slots, int n)
{
	int i;

	for (i = 0; i < n; i++) {
		swp_entry_t e = get_swap_page_of_type(si->type);

		if (!e.val)
			break;
		slots[i] = swp_offset(e);
	}
	return i;
}

static void give_slots(struct swap_info_struct *si, const unsigned long *slots, int n)
{
	for (int i = 0; i < n; i++)
		swap_free(swp_entry(si->type, slots[i]));
}

KSELFTEST(swap_slots_rotational_run)
{
	struct swap_info_struct *si = test_area_get(true, false);
	static unsigned long slots[300];
	long before = get_nr_swap_pages();
	int n;

	if (!si) {
		KT_SKIP("no swap type or memory for the test area");
		return;
	}
	/* A busy slot inside the first run pushes the run behind it. */
	si->swap_map[100] = 1;
	si->inuse_pages = 1;
	n = take_slots(si, slots, 300);
	KT_EXPECT_EQ(n, 300);
	bool run = true;
	for (int i = 1; i < n; i++)
		run = run && slots[i] == slots[i - 1] + 1;
	KT_EXPECT(run);
	KT_EXPECT_EQ(slots[0], 101);
	KT_EXPECT_EQ(si->swap_map[slots[0]], 1);
	KT_EXPECT_EQ(si->inuse_pages, 301);
	give_slots(si, slots, n);
	KT_EXPECT_EQ(si->inuse_pages, 1);
	KT_EXPECT_EQ(si->swap_map[slots[0]], 0);
	KT_EXPECT_EQ(si->lowest_bit, 1);
	si->swap_map[100] = 0;
	si->inuse_pages = 0;
	KT_EXPECT_EQ(get_nr_swap_pages(), before);
	test_area_put(si);
}

KSELFTEST(swap_slots_from_one_cpu_cluster)
{
	struct swap_info_struct *si = test_area_get(true, true);
	static unsigned long slots[SLOTS_PER_CLUSTER + 1];
	long before = get_nr_swap_pages();
	int n;

	if (!si) {
		KT_SKIP("no swap type or memory for the test area");
		return;
	}
	/* One CPU: its cluster serves the whole run. */
	preempt_disable();
	n = take_slots(si, slots, SLOTS_PER_CLUSTER + 1);
	preempt_enable();
	KT_EXPECT_EQ(n, SLOTS_PER_CLUSTER + 1);
	bool one = true;
	for (int i = 0; i < SLOTS_PER_CLUSTER; i++)
		one = one && slots[i] == SLOTS_PER_CLUSTER + (unsigned long)i;
	KT_EXPECT(one);
	/* The next slot starts the next free cluster from the list's head. */
	KT_EXPECT_EQ(slots[SLOTS_PER_CLUSTER], 2 * SLOTS_PER_CLUSTER);
	KT_EXPECT_EQ(si->cluster_info[1].data, SLOTS_PER_CLUSTER);
	KT_EXPECT_EQ(si->cluster_info[2].data, 1);
	KT_EXPECT_EQ(si->free_clusters.head.data, 3);
	give_slots(si, slots, n);
	/* Emptied clusters go back to the tail of the free list. */
	KT_EXPECT(si->cluster_info[1].flags & CLUSTER_FREE);
	KT_EXPECT(si->cluster_info[2].flags & CLUSTER_FREE);
	KT_EXPECT_EQ(si->free_clusters.tail.data, 2);
	KT_EXPECT_EQ(si->inuse_pages, 0);
	KT_EXPECT_EQ(get_nr_swap_pages(), before);
	test_area_put(si);
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

KSELFTEST(swap_cache_enter_find_leave)
{
	struct swap_info_struct *si = test_area_get(false, false);
	const unsigned long offset = 4321;
	struct page *page, *found;
	unsigned long cached;
	bool allocated;
	swp_entry_t entry;

	if (!si) {
		KT_SKIP("no swap type or memory for the test area");
		return;
	}
	page = alloc_page(GFP_KERNEL);
	if (!page) {
		test_area_put(si);
		KT_SKIP("no page");
		return;
	}
	entry = swp_entry(si->type, offset);
	/* One page table holds the slot, as after a fork of a swapped page. */
	si->swap_map[offset] = 1;
	si->inuse_pages = 1;
	cached = total_swapcache_pages();

	KT_EXPECT_EQ(swapcache_prepare(entry), 0);
	KT_EXPECT_EQ(swapcache_prepare(entry), -EEXIST);
	__SetPageLocked(page);
	__SetPageSwapBacked(page);
	KT_EXPECT_EQ(add_to_swap_cache(page, entry, GFP_KERNEL), 0);
	KT_EXPECT(PageSwapCache(page));
	KT_EXPECT_EQ(page_private(page), entry.val);
	KT_EXPECT_EQ(total_swapcache_pages(), cached + 1);
	KT_EXPECT(page_mapping(page) == swap_address_space(entry));
	KT_EXPECT_EQ(page_swapcount(page), 1);

	found = lookup_swap_cache(entry);
	KT_EXPECT(found == page);
	if (found)
		put_page(found);
	/* A read of the slot finds the page instead of reading it again. */
	found = __read_swap_cache_async(entry, GFP_KERNEL, nullptr, 0, &allocated);
	KT_EXPECT(found == page);
	KT_EXPECT(!allocated);
	if (found)
		put_page(found);
	/* Its page table still needs the slot. */
	KT_EXPECT_EQ(try_to_free_swap(page), 0);

	/* The last page-table reference goes: the unmapped cache page goes
	 * with it and the slot is free. */
	unlock_page(page);
	KT_EXPECT_EQ(free_swap_and_cache(entry), 1);
	/* The area is the test's own: what the freed slot gave back to the
	 * global count is not real swap. */
	nr_swap_pages.dec();
	KT_EXPECT(!PageSwapCache(page));
	KT_EXPECT_EQ(si->swap_map[offset], 0);
	KT_EXPECT_EQ(si->inuse_pages, 0);
	KT_EXPECT_EQ(total_swapcache_pages(), cached);
	KT_EXPECT(lookup_swap_cache(entry) == nullptr);
	KT_EXPECT_EQ(page_count(page), 1);
	/* The page holds the only copy now. */
	KT_EXPECT(PageDirty(page));
	ClearPageDirty(page);
	ClearPageSwapBacked(page);
	__free_page(page);
	test_area_put(si);
}

KOVRA_END_DECLS
