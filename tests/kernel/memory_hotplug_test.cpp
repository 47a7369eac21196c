/* Memory hot-plug from inside: range checks and resource conflicts of
 * hot-add, the hot-plug lock's nesting, the online callback's ownership,
 * and a whole cycle on one block that can go offline: the memory chain's
 * events in order with vetoes cancelling, hot-remove and hot-add of the
 * block, and onlining it again. */
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/ioport.h>
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/memory.h>
#include <kovra/memory_hotplug.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/notifier.h>
#include <kovra/printk.h>
#include <kovra/watermark.h>
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

KST_IN_TASK(memory_hotplug_add_range_checks)
{
	static const struct {
		u64 start, size;
		int want;
	} cases[] = {
		/* 64 MiB into a section. */
		{ (32ULL << 30) + (64ULL << 20), 128ULL << 20, -EINVAL },
		/* Aligned start, half a section. */
		{ 32ULL << 30, 64ULL << 20, -EINVAL },
		/* Over RAM that is there: the resource conflicts. */
		{ 0, 128ULL << 20, -EEXIST },
	};

	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		KT_EXPECT_EQ(add_memory(0, cases[i].start, cases[i].size), cases[i].want);
		/* Nothing of the refused range stays claimed. */
		if (cases[i].start)
			KT_EXPECT(region_intersects(cases[i].start, cases[i].size, RESF_SYSTEM_RAM,
						    IORES_DESC_NONE) == REGION_DISJOINT);
	}
}

KST_IN_TASK(memory_hotplug_lock_nesting)
{
	/* A reader inside the writer passes straight through. */
	mem_hotplug_begin();
	get_online_mems();
	put_online_mems();
	mem_hotplug_done();
	/* Readers nest, and a writer gets in once they left. */
	get_online_mems();
	get_online_mems();
	put_online_mems();
	put_online_mems();
	mem_hotplug_begin();
	mem_hotplug_done();
	KT_EXPECT(true);
}

static void mht_callback_a(struct page *page)
{
	generic_online_page(page);
}

static void mht_callback_b(struct page *page)
{
	generic_online_page(page);
}

KST_IN_TASK(memory_hotplug_online_callback_owner)
{
	KT_EXPECT_EQ(set_online_page_callback(mht_callback_a), 0);
	/* Only over the default. */
	KT_EXPECT_EQ(set_online_page_callback(mht_callback_b), -EINVAL);
	/* Only its owner restores the default. */
	KT_EXPECT_EQ(restore_online_page_callback(mht_callback_b), -EINVAL);
	KT_EXPECT(online_page_callback == mht_callback_a);
	KT_EXPECT_EQ(restore_online_page_callback(mht_callback_a), 0);
	KT_EXPECT(online_page_callback == generic_online_page);
}

KST_IN_TASK(memory_hotplug_zone_for_memory)
{
	struct zone *movable = &NODE_DATA(0)->node_zones[ZONE_MOVABLE];

	KT_EXPECT_EQ(zone_for_memory(0, 1ULL << 40, 128ULL << 20, ZONE_NORMAL, true), ZONE_DEVICE);
	if (zone_is_empty(movable))
		KT_EXPECT_EQ(zone_for_memory(0, 1ULL << 40, 128ULL << 20, ZONE_NORMAL, false),
			     ZONE_NORMAL);
	else
		KT_EXPECT_EQ(zone_for_memory(0, (u64)zone_end_pfn(movable) << PAGE_SHIFT,
					     128ULL << 20, ZONE_NORMAL, false),
			     ZONE_MOVABLE);
}

/* ------------------------------------------------------------ one block's cycle */

#define MHT_MAX_EVENTS 8
static unsigned long mht_events[MHT_MAX_EVENTS];
static int mht_nr_events;
static unsigned long mht_veto;	/* the event this notifier refuses */
static unsigned long mht_start_pfn;

static int mht_notify(struct notifier_block *nb, unsigned long action, void *data)
{
	struct memory_notify *arg = (struct memory_notify *)data;

	/* Other blocks' events (none should come) are not recorded. */
	if (arg->start_pfn != mht_start_pfn)
		return NOTIFY_OK;
	if (mht_nr_events < MHT_MAX_EVENTS)
		mht_events[mht_nr_events++] = action;
	if (action == mht_veto)
		return notifier_from_errno(-EPERM);
	return NOTIFY_OK;
}

static struct notifier_block mht_nb = {
	.notifier_call = mht_notify,
	.next = nullptr,
	.priority = 0,
};

/* The events seen since the last call, as one number (8 bits each). */
static unsigned long mht_take_events(void)
{
	unsigned long v = 0;

	for (int i = 0; i < mht_nr_events; i++)
		v = v << 8 | mht_events[i];
	mht_nr_events = 0;
	return v;
}

static int mht_set_state(struct memory_block *mem, bool online)
{
	int ret;

	lock_device_hotplug();
	mem_hotplug_begin();
	if (online) {
		mem->online_type = MMOP_ONLINE_KEEP;
		ret = device_online(&mem->dev);
	} else {
		ret = device_offline(&mem->dev);
	}
	mem_hotplug_done();
	unlock_device_hotplug();
	return ret;
}

/* A block whose whole range is RAM of one node, from the top down, that
 * goes offline; other blocks refuse (kernel pages, pages that cannot
 * migrate) and stay online. */
static struct memory_block *mht_find_block(void)
{
	unsigned long spb = memory_block_size_bytes() >> SECTION_SIZE_BITS;

	for (long nr = (long)(NR_MEM_SECTIONS - spb); nr > 0; nr -= (long)spb) {
		unsigned long first = (unsigned long)nr - (unsigned long)nr % spb;
		struct memory_block *mem;

		if (!mem_section[first / SECTIONS_PER_ROOT] || !present_section_nr(first))
			continue;
		mem = find_memory_block(__nr_to_section(first));
		if (!mem)
			continue;
		u64 start = (u64)section_nr_to_pfn(first) << PAGE_SHIFT;

		if (mem->state == MEM_ONLINE && (unsigned long)mem->section_count == spb &&
		    region_intersects(start, memory_block_size_bytes(), RESF_SYSTEM_RAM,
				      IORES_DESC_NONE) == REGION_INTERSECTS) {
			mht_start_pfn = section_nr_to_pfn(first);
			mht_veto = 0;
			mht_nr_events = 0;
			if (!mht_set_state(mem, false))
				return mem;
			mht_nr_events = 0;
		}
		put_device(&mem->dev);
	}
	return nullptr;
}

KST_IN_TASK(memory_hotplug_block_cycle)
{
	unsigned long block_pages = memory_block_size_bytes() >> PAGE_SHIFT;
	struct memory_block *mem;
	unsigned long total, events;

	int nid, ret;

	/* Removing and adding a block back moves the zones' edges, which
	 * the page-table self-tests check against the boot's layout. */
	if (!kselftest_selected()) {
		KT_SKIP("the memory hot-plug boot runs it");
		return;
	}
	KT_EXPECT_EQ(register_memory_notifier(&mht_nb), 0);
	total = totalram_pages;
	mem = mht_find_block();
	if (!mem) {
		unregister_memory_notifier(&mht_nb);
		KT_SKIP("no block of this boot can go offline");
		return;
	}
	KT_EXPECT_EQ(mht_take_events(), MEM_GOING_OFFLINE << 8 | MEM_OFFLINE);
	KT_EXPECT_EQ(mem->state, MEM_OFFLINE);
	KT_EXPECT_EQ(totalram_pages, total - block_pages);

	/* A refused onlining leaves it offline. */
	mht_veto = MEM_GOING_ONLINE;
	KT_EXPECT_EQ(mht_set_state(mem, true), -EPERM);
	KT_EXPECT_EQ(mht_take_events(), MEM_GOING_ONLINE << 8 | MEM_CANCEL_ONLINE);
	KT_EXPECT_EQ(mem->state, MEM_OFFLINE);
	mht_veto = 0;

	/* Hot-remove and hot-add of the offline block. */
	u64 start = (u64)mht_start_pfn << PAGE_SHIFT;
	u64 size = memory_block_size_bytes();

	nid = page_to_nid(pfn_to_page(mht_start_pfn));
	put_device(&mem->dev);
	lock_device_hotplug();
	remove_memory(nid, start, size);
	unlock_device_hotplug();
	KT_EXPECT(!pfn_valid(mht_start_pfn));
	mem = find_memory_block(__pfn_to_section(mht_start_pfn));
	KT_EXPECT(!mem);
	if (mem)
		put_device(&mem->dev);
	KT_EXPECT(region_intersects(start, size, RESF_SYSTEM_RAM, IORES_DESC_NONE) ==
		  REGION_DISJOINT);
	/* Descriptors that boot memory held for the block went back to the
	 * allocator; hot-added ones come from it. */
	unsigned long memmap_pages = block_pages * sizeof(struct page) / PAGE_SIZE;

	KT_EXPECT(totalram_pages >= total - block_pages &&
		  totalram_pages <= total - block_pages + memmap_pages);
	total = totalram_pages + block_pages;

	lock_device_hotplug();
	ret = add_memory(nid, start, size);
	unlock_device_hotplug();
	KT_EXPECT_EQ(ret, 0);
	KT_EXPECT(pfn_valid(mht_start_pfn));
	if (pfn_valid(mht_start_pfn))
		KT_EXPECT(PageReserved(pfn_to_page(mht_start_pfn)));
	mem = find_memory_block(__pfn_to_section(mht_start_pfn));
	KT_EXPECT(mem);
	if (!mem) {
		unregister_memory_notifier(&mht_nb);
		return;
	}
	/* Hot-added memory waits offline. */
	KT_EXPECT_EQ(mem->state, MEM_OFFLINE);
	KT_EXPECT_EQ(mht_set_state(mem, true), 0);
	KT_EXPECT_EQ(mht_take_events(), MEM_GOING_ONLINE << 8 | MEM_ONLINE);
	KT_EXPECT_EQ(mem->state, MEM_ONLINE);
	KT_EXPECT_EQ(totalram_pages, total);

	/* A veto cancels offlining and the block stays online; kernel pages
	 * that landed there meanwhile refuse it before the chain hears of it. */
	mht_veto = MEM_GOING_OFFLINE;
	ret = mht_set_state(mem, false);
	events = mht_take_events();
	if (ret == -EBUSY && !events)
		pr_info("# memory_hotplug_block_cycle: the block took kernel pages after onlining\n");
	else
		KT_EXPECT(ret == -EPERM && events == (MEM_GOING_OFFLINE << 8 | MEM_CANCEL_OFFLINE));
	KT_EXPECT_EQ(mem->state, MEM_ONLINE);
	KT_EXPECT_EQ(totalram_pages, total);
	mht_veto = 0;
	put_device(&mem->dev);
	unregister_memory_notifier(&mht_nb);
}

KOVRA_END_DECLS
