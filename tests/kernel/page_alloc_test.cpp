/* Self-tests of the page allocator on the image: the boot memory reached
 * the free lists, the free lists agree with the free-page counter, no page
 * is handed out twice while memory is exhausted in mixed orders, draining
 * empties the per-CPU lists, gfp flags choose the zone, and compound,
 * zeroed and split pages behave. */
#include <kovra/kernel.h>
#include <kovra/bootmem.h>
#include <kovra/cpumask.h>
#include <kovra/gfp.h>
#include <kovra/nmi.h>
#include <kovra/kselftest.h>
#include <kovra/list.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/rcupdate.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/vmstat.h>
#include <asm/page.h>
#include <asm/sections.h>
#include <kovra/watermark.h>
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

/* Free pages on the zone's lists, outside isolated blocks. */
static unsigned long kst_free_area_pages(struct zone *zone)
{
	unsigned long sum = 0;

	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		for (int t = 0; t < MIGRATE_TYPES; t++) {
			struct page *page;

			if (t == MIGRATE_ISOLATE)
				continue;
			list_for_each_entry(page, &zone->free_area[order].free_list[t], lru)
				sum += 1UL << order;
		}
	}
	return sum;
}

KSELFTEST(page_alloc_boot_memory_reached_the_free_lists)
{
	unsigned long managed = 0, free = 0;
	struct zone *zone;

	for_each_zone(zone) {
		managed += zone->managed_pages;
		free += zone_page_state(zone, NR_FREE_PAGES);
	}
	KT_EXPECT(totalram_pages > 0);
	KT_EXPECT_EQ(managed, totalram_pages);
	KT_EXPECT(free > 0 && free <= managed);

	/* The image stays reserved. */
	KT_EXPECT(PageReserved(virt_to_page(_text)));
	KT_EXPECT(PageReserved(virt_to_page((const void *)((unsigned long)__bss_stop - 1))));
}

KSELFTEST(page_alloc_free_lists_match_the_counter)
{
	struct zone *zone;

	drain_all_pages(nullptr);
	for_each_populated_zone(zone) {
		unsigned long flags, listed, counted, nr_free = 0;

		spin_lock_irqsave(&zone->lock, flags);
		listed = kst_free_area_pages(zone);
		counted = zone_page_state_snapshot(zone, NR_FREE_PAGES);
		for (unsigned int order = 0; order < MAX_ORDER; order++)
			nr_free += zone->free_area[order].nr_free << order;
		spin_unlock_irqrestore(&zone->lock, flags);
		KT_EXPECT_EQ(listed, counted);
		KT_EXPECT_EQ(nr_free, listed);
	}
}

/* A block stamped with its serial number in the first and last word of
 * every page; the first page also links the blocks. */
struct kst_block {
	struct kst_block *next;
	unsigned long serial;
	unsigned long order;
};

static void kst_stamp(struct kst_block *b, unsigned long serial, unsigned int order)
{
	for (unsigned long i = 0; i < (1UL << order); i++) {
		unsigned long *p = (unsigned long *)((char *)b + i * PAGE_SIZE);

		p[PAGE_SIZE / sizeof(long) - 1] = serial;
		if (i)
			p[0] = serial;
	}
	b->serial = serial;
	b->order = order;
}

static bool kst_stamp_intact(struct kst_block *b)
{
	for (unsigned long i = 0; i < (1UL << b->order); i++) {
		unsigned long *p = (unsigned long *)((char *)b + i * PAGE_SIZE);

		if (p[PAGE_SIZE / sizeof(long) - 1] != b->serial || (i && p[0] != b->serial))
			return false;
	}
	return true;
}

static unsigned long kst_global_free(void)
{
	unsigned long free = 0;
	struct zone *zone;

	drain_all_pages(nullptr);
	for_each_populated_zone(zone)
		free += zone_page_state_snapshot(zone, NR_FREE_PAGES);
	return free;
}

KST_IN_TASK(page_alloc_exhaust_in_mixed_orders_and_free)
{
	static const unsigned int orders[] = { 0, 3, 1, 0, 10, 2, 0, 5, 1, 9, 0, 4 };
	bool exhausted[MAX_ORDER] = {};
	unsigned int left = 0;
	/* Tasks that ended in earlier tests go back to the allocator through
	 * RCU callbacks, which run when the grace periods end: let them finish
	 * before counting (in a task, as the wait sleeps). */
	rcu_barrier();
	/* The other CPUs stay idle meanwhile: their watchdog timers would
	 * wake them and run their deferred work, which frees pages. */
	bool parked = lockup_detector_suspend() == 0;
	unsigned long free_before = kst_global_free();
	unsigned long serial = 0, pages = 0, bad = 0, i = 0;
	struct kst_block *chain = nullptr;

	for (unsigned int o : orders)
		if (!exhausted[o]) {
			exhausted[o] = true;
			left++;
		}
	for (unsigned int o : orders)
		exhausted[o] = false;

	/* Each order is asked for until it fails. */
	while (left) {
		unsigned int order = orders[i++ % ARRAY_SIZE(orders)];
		struct page *page;
		struct kst_block *b;

		if (exhausted[order])
			continue;
		/* Seconds without scheduling in a large guest under
		 * emulation: no lockup. */
		touch_softlockup_watchdog();
		/* Movable requests reach every zone, the movable one too. */
		page = alloc_pages(GFP_NOWAIT | __GFP_HIGHMEM | __GFP_MOVABLE | __GFP_NOWARN, order);
		if (!page) {
			exhausted[order] = true;
			left--;
			continue;
		}
		if (page_ref_count(page) != 1 || PageBuddy(page) || PageCompound(page))
			bad++;
		b = (struct kst_block *)page_address(page);
		kst_stamp(b, ++serial, order);
		b->next = chain;
		chain = b;
		pages += 1UL << order;
	}
	KT_EXPECT(exhausted[0]);
	KT_EXPECT(pages > free_before / 2);
	KT_EXPECT_EQ(bad, 0);

	/* A page handed out twice lost the stamp of one of its owners. */
	for (struct kst_block *b = chain; b; b = b->next) {
		touch_softlockup_watchdog();
		if (!kst_stamp_intact(b))
			bad++;
	}
	KT_EXPECT_EQ(bad, 0);

	while (chain) {
		struct kst_block *next = chain->next;

		touch_softlockup_watchdog();
		free_pages((unsigned long)chain, (unsigned int)chain->order);
		chain = next;
	}
	/* Exact only on a CPU alone: tasks balanced onto the other CPUs
	 * allocate and free pages of their own meanwhile. */
	if (num_online_cpus() == 1)
		KT_EXPECT_EQ(kst_global_free(), free_before);
	if (parked)
		lockup_detector_resume();
}

KST_IN_TASK(page_alloc_drain_empties_the_per_cpu_lists)
{
	struct page *pages[16];
	struct zone *zone;
	unsigned int cpu;

	/* No page may come back to a per-CPU list after the drain. */
	rcu_barrier();

	for (auto &p : pages)
		p = alloc_page(GFP_KERNEL);
	for (auto &p : pages)
		if (p)
			__free_page(p);

	drain_all_pages(nullptr);
	for_each_populated_zone(zone) {
		for_each_online_cpu(cpu) {
			struct per_cpu_pages *pcp = &per_cpu_ptr(zone->pageset, cpu)->pcp;

			KT_EXPECT_EQ(pcp->count, 0);
			for (int t = 0; t < MIGRATE_PCPTYPES; t++)
				KT_EXPECT(list_empty(&pcp->lists[t]));
		}
	}
}

KSELFTEST(page_alloc_gfp_chooses_the_zone)
{
	static const struct {
		gfp_t gfp;
		unsigned long pfn_limit;
	} cases[] = {
		{ GFP_KERNEL | GFP_DMA, 1UL << (24 - PAGE_SHIFT) },
		{ GFP_KERNEL | GFP_DMA32, 1UL << (32 - PAGE_SHIFT) },
		{ GFP_KERNEL, ~0UL },
		{ GFP_HIGHUSER_MOVABLE, ~0UL },
	};

	for (const auto &c : cases) {
		struct page *page = alloc_pages(c.gfp, 1);

		if (!KT_EXPECT(page != nullptr))
			continue;
		KT_EXPECT(page_zonenum(page) <= (int)gfp_zone(c.gfp));
		KT_EXPECT(page_to_pfn(page) + 1 < c.pfn_limit);
		KT_EXPECT_EQ(page_to_pfn(page) & 1, 0);
		__free_pages(page, 1);
	}
}

KSELFTEST(page_alloc_compound_pages)
{
	struct page *page = alloc_pages(GFP_KERNEL | __GFP_COMP, 3);
	unsigned long bad = 0;

	if (!KT_EXPECT(page != nullptr))
		return;
	KT_EXPECT(PageHead(page));
	KT_EXPECT(!PageTail(page));
	KT_EXPECT_EQ(compound_order(page), 3);
	for (int i = 1; i < 8; i++)
		if (!PageTail(page + i) || compound_head(page + i) != page || page_ref_count(page + i) != 0 ||
		    page_count(page + i) != 1)
			bad++;
	KT_EXPECT_EQ(bad, 0);

	/* The last reference frees the whole block through its destructor. */
	get_page(page + 5);
	KT_EXPECT_EQ(page_count(page), 2);
	put_page(page + 5);
	put_page(page);
	for (int i = 0; i < 8; i++)
		if (PageTail(page + i) || PageHead(page + i) || page_ref_count(page + i) != 0)
			bad++;
	KT_EXPECT_EQ(bad, 0);
}

KSELFTEST(page_alloc_zeroed_and_split_pages)
{
	unsigned long addr = __get_free_page(GFP_KERNEL);
	struct page *page;
	bool zero = true;

	if (KT_EXPECT(addr != 0)) {
		memset((void *)addr, 0xa5, PAGE_SIZE);
		free_page(addr);
	}
	addr = get_zeroed_page(GFP_KERNEL);
	if (KT_EXPECT(addr != 0)) {
		for (unsigned long i = 0; i < PAGE_SIZE / sizeof(long); i++)
			zero &= ((unsigned long *)addr)[i] == 0;
		KT_EXPECT(zero);
		free_page(addr);
	}

	/* Split pages go back one by one, in any order. */
	page = alloc_pages(GFP_KERNEL, 2);
	if (KT_EXPECT(page != nullptr)) {
		split_page(page, 2);
		for (int i = 0; i < 4; i++)
			KT_EXPECT_EQ(page_ref_count(page + i), 1);
		__free_page(page + 2);
		__free_page(page);
		__free_page(page + 3);
		__free_page(page + 1);
		for (int i = 0; i < 4; i++)
			KT_EXPECT_EQ(page_ref_count(page + i), 0);
	}

	/* Address 0 is no page. */
	free_pages(0, 3);
}

KSELFTEST(page_alloc_zone_lists)
{
	pg_data_t *pgdat = NODE_DATA(0);
	struct zonelist *zl = &pgdat->node_zonelists[ZONELIST_FALLBACK];
	struct zoneref *z;
	struct zone *zone;
	int prev = MAX_NR_ZONES, n = 0;

	/* Every zone with managed pages, highest first. */
	for_each_zone_zonelist(zone, z, zl, ZONE_DEVICE) {
		KT_EXPECT(zone->managed_pages > 0);
		KT_EXPECT(zonelist_zone_idx(z) < prev);
		prev = zonelist_zone_idx(z);
		n++;
	}
	KT_EXPECT(n > 0);
	z = first_zones_zonelist(zl, ZONE_DMA, nullptr);
	KT_EXPECT(z->zone == nullptr || zone_idx(z->zone) == ZONE_DMA);
	KT_EXPECT(pgdat->node_zonelists[ZONELIST_NOFALLBACK]._zonerefs[0].zone ==
		  zl->_zonerefs[0].zone);
}

KOVRA_END_DECLS
