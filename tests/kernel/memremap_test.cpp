/* Self-tests of memory remapping and device page maps: RAM served from the
 * direct map and never aliased with another caching type, a range that is
 * half RAM refused, and a fake device range above the machine's memory
 * given page descriptors that point to its map, found again by address,
 * refused to a second device, and gone with its device once the owner
 * killed its reference counter. */
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/ioport.h>
#include <kovra/kselftest.h>
#include <kovra/memremap.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/percpu-refcount.h>
#include <kovra/rcupdate.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/timer.h>
#include <kovra/vmalloc.h>
#include "log_capture.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

#define KTMR_RAM_FLAGS (RESF_MEM | RESF_BUSY | RESF_SYSTEM_RAM)
/* Far above the test machines' memory and below the memory map's end. */
#define KTMR_FAKE_START (64ULL << 30)
#define KTMR_SECTION (128ULL << 20)

/* A top-level System RAM range followed at once by another kind of
 * range, so that a window over the boundary is half RAM; false if the
 * machine's map has none. */
static bool ktmr_ram_edge(resource_size_t *edge)
{
	for (struct resource *p = iomem_resource.child; p && p->sibling; p = p->sibling) {
		if ((p->flags & KTMR_RAM_FLAGS) == KTMR_RAM_FLAGS && p->sibling->start == p->end + 1 &&
		    (p->sibling->flags & KTMR_RAM_FLAGS) != KTMR_RAM_FLAGS) {
			*edge = p->end + 1;
			return true;
		}
	}
	return false;
}

KSELFTEST(memremap_ram_uses_the_direct_map_and_no_alias)
{
	struct page *page = alloc_page(GFP_ATOMIC);
	resource_size_t phys, edge;

	KT_EXPECT(page != nullptr);
	if (!page)
		return;
	phys = (resource_size_t)page_to_pfn(page) << PAGE_SHIFT;
	KT_EXPECT(memremap(phys, PAGE_SIZE, MEMREMAP_WB) == page_address(page));
	KT_EXPECT(memremap(phys, PAGE_SIZE, MEMREMAP_WB | MEMREMAP_WC) == page_address(page));
	KT_EXPECT(memremap(phys, PAGE_SIZE, 0) == nullptr);
	/* memunmap leaves the direct map alone. */
	memunmap(page_address(page));
	KT_EXPECT(*(volatile char *)page_address(page) == *(volatile char *)page_address(page));
	KT_EXPECT_WARNING("kernel/memremap");
	KT_EXPECT(memremap(phys, PAGE_SIZE, MEMREMAP_WC) == nullptr);
	__free_page(page);

	if (!ktmr_ram_edge(&edge)) {
		KT_SKIP("no RAM range borders another range here");
		return;
	}
	KT_EXPECT_WARNING("kernel/memremap");
	KT_EXPECT(memremap(edge - PAGE_SIZE, 2 * PAGE_SIZE, MEMREMAP_WB) == nullptr);
}

static void ktmr_dev_release(struct device *dev);
static struct device *ktmr_device(const char *name);

/* An MMIO page no device of the test machines decodes (the TPM's). */
#define KTMR_MMIO 0xfed40000UL

/* A range that is not RAM is mapped through the I/O remapper, and the
 * device-managed mapping goes early on request. */
KSELFTEST(devm_memremap_maps_other_memory_and_unmaps_on_request)
{
	struct device *dev = ktmr_device("ktmr2");
	void *addr;

	KT_EXPECT(dev != nullptr);
	if (!dev)
		return;
	addr = devm_memremap(dev, KTMR_MMIO, PAGE_SIZE, MEMREMAP_WB | MEMREMAP_WC);
	KT_EXPECT(!IS_ERR(addr));
	if (!IS_ERR(addr)) {
		KT_EXPECT(is_vmalloc_addr(addr));
		KT_EXPECT(find_vm_area((const void *)((unsigned long)addr & PAGE_MASK)) != nullptr);
		devm_memunmap(dev, addr);
		KT_EXPECT(find_vm_area((const void *)((unsigned long)addr & PAGE_MASK)) == nullptr);
	}
	KT_EXPECT(devm_memremap(dev, KTMR_MMIO, PAGE_SIZE, 0) == ERR_PTR(-ENXIO));
	put_device(dev);
}

/* Device ranges on RAM get nothing registered. */
KSELFTEST(devm_memremap_pages_on_ram_registers_nothing)
{
	struct page *page = alloc_page(GFP_ATOMIC);
	struct resource res = {};
	struct dev_pagemap *found;

	KT_EXPECT(page != nullptr);
	if (!page)
		return;
	res.start = (resource_size_t)page_to_pfn(page) << PAGE_SHIFT;
	res.end = res.start + PAGE_SIZE - 1;
	res.flags = RESF_MEM;
	/* The whole section must be RAM; a small machine's only section
	 * also holds the firmware's ranges. */
	if (region_intersects(res.start & ~(KTMR_SECTION - 1), KTMR_SECTION, KTMR_RAM_FLAGS,
			      IORES_DESC_NONE) != REGION_INTERSECTS) {
		__free_page(page);
		KT_SKIP("the page's section is not all RAM");
		return;
	}
	KT_EXPECT(devm_memremap_pages(nullptr, &res, nullptr, nullptr) == page_address(page));
	rcu_read_lock();
	found = find_dev_pagemap(res.start);
	rcu_read_unlock();
	KT_EXPECT(found == nullptr);
	__free_page(page);
}

static void ktmr_dev_release(struct device *dev)
{
	kfree(dev);
}

static struct device *ktmr_device(const char *name)
{
	struct device *dev = (struct device *)kzalloc(sizeof(*dev), GFP_KERNEL);

	if (dev) {
		device_initialize(dev);
		dev->release = ktmr_dev_release;
		dev_set_name(dev, "%s", name);
	}
	return dev;
}

static volatile int ktmr_ref_released;

static void ktmr_ref_release(struct percpu_ref *ref)
{
	ktmr_ref_released = 1;
}

static struct dev_pagemap *ktmr_lookup(resource_size_t phys)
{
	struct dev_pagemap *pgmap;

	rcu_read_lock();
	pgmap = find_dev_pagemap(phys);
	rcu_read_unlock();
	return pgmap;
}

/* Hot-add sleeps, and the killed counter ends after a grace period. */
KST_IN_TASK(memory_hotplug_device_range_lives_with_its_device)
{
	/* Adding the sections raises the end of memory and the direct map's
	 * counts for good, as on a machine, and later self-tests check the
	 * boot's layout: the memory hot-plug boot runs this alone. */
	if (!kselftest_selected()) {
		KT_SKIP("the memory hot-plug boot runs it alone");
		return;
	}
	struct device *dev = ktmr_device("ktmr0"), *other = ktmr_device("ktmr1");
	struct percpu_ref ref, ref2;
	struct resource res = {}, res2 = {};
	struct dev_pagemap *pgmap;
	struct page *first, *last;
	void *addr;

	KT_EXPECT(dev && other);
	if (!dev || !other)
		goto out_dev;
	KT_EXPECT_EQ(percpu_ref_init(&ref, ktmr_ref_release, 0, GFP_KERNEL), 0);
	KT_EXPECT_EQ(percpu_ref_init(&ref2, ktmr_ref_release, 0, GFP_KERNEL), 0);

	/* Half a section, not aligned: the whole section is given
	 * descriptors and registered. */
	res.start = KTMR_FAKE_START + 0x200000;
	res.end = KTMR_FAKE_START + KTMR_SECTION / 2 - 1;
	res.flags = RESF_MEM;
	KT_EXPECT(devm_memremap_pages(dev, &res, nullptr, nullptr) == ERR_PTR(-EINVAL));

	kt_capture(true);
	addr = devm_memremap_pages(dev, &res, &ref, nullptr);
	kt_capture(false);
	if (addr == ERR_PTR(-EOPNOTSUPP)) {
		/* The architecture warns when the sections cannot be added. */
		KT_EXPECT_WARNING("arch/x86/mm/hotplug_64");
		KT_EXPECT(ktmr_lookup(res.start) == nullptr);
		KT_SKIP("this kernel cannot add memory sections");
		goto out_ref;
	}
	KT_EXPECT(!IS_ERR(addr));
	if (IS_ERR(addr))
		goto out_ref;
	KT_EXPECT(addr == __va(res.start));

	pgmap = ktmr_lookup(res.start);
	KT_EXPECT(pgmap != nullptr);
	if (!pgmap)
		goto out_ref;
	KT_EXPECT(pgmap->dev == dev && pgmap->ref == &ref && pgmap->altmap == nullptr);
	KT_EXPECT(pgmap->res->start == res.start && pgmap->res->end == res.end);
	KT_EXPECT(ktmr_lookup(KTMR_FAKE_START) == pgmap);
	KT_EXPECT(ktmr_lookup(KTMR_FAKE_START + KTMR_SECTION - 1) == pgmap);
	KT_EXPECT(ktmr_lookup(KTMR_FAKE_START + KTMR_SECTION) == nullptr);
	KT_EXPECT(pfn_valid((unsigned long)(res.start >> PAGE_SHIFT)));
	first = pfn_to_page((unsigned long)(res.start >> PAGE_SHIFT));
	last = pfn_to_page((unsigned long)(res.end >> PAGE_SHIFT));
	KT_EXPECT(page_pgmap(first) == pgmap && page_pgmap(last) == pgmap);
	KT_EXPECT(first->lru.prev == LIST_POISON2);
	KT_EXPECT_EQ(page_zonenum(first), ZONE_DEVICE);
	KT_EXPECT(to_vmem_altmap((unsigned long)first) == nullptr);

	/* References to the pages count in the device's counter. */
	get_zone_device_page(first);
	KT_EXPECT(!percpu_ref_is_zero(&ref));
	put_zone_device_page(first);

	/* Another device over any part of the same section is refused, and
	 * the first device's sections stay registered. */
	res2.start = KTMR_FAKE_START + KTMR_SECTION / 2;
	res2.end = KTMR_FAKE_START + 2 * KTMR_SECTION - 1;
	res2.flags = RESF_MEM;
	kt_capture(true);
	KT_EXPECT(devm_memremap_pages(other, &res2, &ref2, nullptr) == ERR_PTR(-EBUSY));
	KT_EXPECT(strstr(kt_log_text, "collides with mapping for ktmr0") != nullptr);
	kt_capture(false);
	KT_EXPECT(ktmr_lookup(KTMR_FAKE_START) == pgmap);
	KT_EXPECT(ktmr_lookup(KTMR_FAKE_START + KTMR_SECTION) == nullptr);

	/* The owner kills its counter; the last reference ends it, then the
	 * device's release takes the sections away. */
	ktmr_ref_released = 0;
	percpu_ref_kill(&ref);
	/* The switch to atomic counting runs after a grace period; the wait
	 * is bounded only so that a lost release fails instead of hanging. */
	for (int i = 0; i < 3000 && !ktmr_ref_released; i++)
		msleep(10);
	KT_EXPECT(ktmr_ref_released);
	put_device(dev);
	dev = nullptr;
	KT_EXPECT(ktmr_lookup(KTMR_FAKE_START) == nullptr);
	KT_EXPECT(!pfn_valid((unsigned long)(KTMR_FAKE_START >> PAGE_SHIFT)));
out_ref:
	percpu_ref_exit(&ref);
	percpu_ref_exit(&ref2);
out_dev:
	if (dev)
		put_device(dev);
	if (other)
		put_device(other);
}

KOVRA_END_DECLS
