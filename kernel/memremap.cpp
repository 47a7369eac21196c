/*
 * Memory that the page allocator does not manage.
 *
 * memremap maps a physical range described as memory (firmware tables,
 * persistent memory, device-visible buffers) with the caching type asked
 * for, serving RAM from the direct map and never aliasing RAM with another
 * type.  devm_memremap_pages gives a device's range page descriptors in
 * ZONE_DEVICE through the hot-add path; every page of the range then
 * points to the range's dev_pagemap, found again from any address of the
 * range through a tree keyed by 128 MiB section.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/ioport.h>
#include <kovra/list.h>
#include <kovra/memory_hotplug.h>
#include <kovra/memremap.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/percpu-refcount.h>
#include <kovra/radix-tree.h>
#include <kovra/rcupdate.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>
#include <asm/io.h>
#include <asm/pat.h>
#include <asm/pgtable_types.h>

KOVRA_BEGIN_DECLS

#define RAM_FLAGS (RESF_MEM | RESF_BUSY | RESF_SYSTEM_RAM)

/* ------------------------------------------------------------- memremap */

static void *try_ram_remap(resource_size_t offset, size_t size)
{
	unsigned long pfn = (unsigned long)(offset >> PAGE_SHIFT);

	/* RAM with descriptors is in the direct map. */
	if (pfn_valid(pfn))
		return __va(offset);
	return nullptr;
}

void *memremap(resource_size_t offset, size_t size, unsigned long flags)
{
	int is_ram;
	void *addr = nullptr;

	if (!flags)
		return nullptr;

	is_ram = region_intersects(offset, size, RAM_FLAGS, IORES_DESC_NONE);
	if (is_ram == REGION_MIXED) {
		WARN_ONCE(1, "memremap attempted on mixed range %pa size: %#lx\n", &offset,
			  (unsigned long)size);
		return nullptr;
	}

	if (flags & MEMREMAP_WB) {
		if (is_ram == REGION_INTERSECTS)
			addr = try_ram_remap(offset, size);
		if (!addr)
			addr = (void *)ioremap_cache(offset, size);
	}

	/* RAM mapped uncached or write-combined beside its cached direct map
	 * would have two memory types at once. */
	if (!addr && is_ram == REGION_INTERSECTS) {
		if (flags != MEMREMAP_WB)
			WARN_ONCE(1, "memremap attempted on ram %pa size: %#lx\n", &offset,
				  (unsigned long)size);
		return nullptr;
	}

	if (!addr && (flags & MEMREMAP_WT))
		addr = (void *)ioremap_wt(offset, size);
	if (!addr && (flags & MEMREMAP_WC))
		addr = (void *)ioremap_wc(offset, size);
	return addr;
}
EXPORT_SYMBOL(memremap);

void memunmap(void *addr)
{
	/* Direct-map addresses were never mapped here. */
	if (is_vmalloc_addr(addr))
		iounmap((volatile void *)addr);
}
EXPORT_SYMBOL(memunmap);

static void devm_memremap_release(struct device *dev, void *res)
{
	memunmap(*(void **)res);
}

static int devm_memremap_match(struct device *dev, void *res, void *match_data)
{
	return *(void **)res == match_data;
}

void *devm_memremap(struct device *dev, resource_size_t offset, size_t size, unsigned long flags)
{
	void **ptr, *addr;

	ptr = (void **)devres_alloc_node(devm_memremap_release, sizeof(*ptr), GFP_KERNEL,
					 dev_to_node(dev));
	if (!ptr)
		return ERR_PTR(-ENOMEM);

	addr = memremap(offset, size, flags);
	if (!addr) {
		devres_free(ptr);
		return ERR_PTR(-ENXIO);
	}
	*ptr = addr;
	devres_add(dev, ptr);
	return addr;
}
EXPORT_SYMBOL(devm_memremap);

void devm_memunmap(struct device *dev, void *addr)
{
	WARN_ON(devres_release(dev, devm_memremap_release, devm_memremap_match, addr));
}
EXPORT_SYMBOL(devm_memunmap);

/* -------------------------------------------------------- device page maps */

#define SECTION_SIZE (1ULL << SECTION_SIZE_BITS)

/* One registration, held as a device resource of its owner. */
struct page_map {
	struct resource res;
	struct percpu_ref *ref;
	struct dev_pagemap pgmap;
	struct vmem_altmap altmap;
};

/* Section number to page_map; written under pgmap_lock, read under RCU. */
static DEFINE_MUTEX(pgmap_lock);
static RADIX_TREE(pgmap_radix, GFP_KERNEL);

static resource_size_t align_start_of(const struct resource *res)
{
	return res->start & ~(SECTION_SIZE - 1);
}

static resource_size_t align_size_of(const struct resource *res)
{
	return ALIGN(res->start + resource_size(res), SECTION_SIZE) - align_start_of(res);
}

unsigned long vmem_altmap_offset(struct vmem_altmap *altmap)
{
	return altmap->reserve + altmap->free;
}

void vmem_altmap_free(struct vmem_altmap *altmap, unsigned long nr_pfns)
{
	altmap->alloc -= nr_pfns;
}

void get_zone_device_page(struct page *page)
{
	percpu_ref_get(page_pgmap(page)->ref);
}
EXPORT_SYMBOL(get_zone_device_page);

void put_zone_device_page(struct page *page)
{
	/* Only device pages carry a map in their list link. */
	if (page_zonenum(page) == ZONE_DEVICE && page_pgmap(page))
		percpu_ref_put(page_pgmap(page)->ref);
}
EXPORT_SYMBOL(put_zone_device_page);

struct dev_pagemap *find_dev_pagemap(resource_size_t phys)
{
	struct page_map *page_map;

	page_map = (struct page_map *)radix_tree_lookup(&pgmap_radix,
							(unsigned long)(phys >> SECTION_SIZE_BITS));
	return page_map ? &page_map->pgmap : nullptr;
}

struct vmem_altmap *to_vmem_altmap(unsigned long memmap_start)
{
	struct page *page = (struct page *)memmap_start;
	struct dev_pagemap *pgmap;

	/* Asked for every descriptor address the hot-add path fills, device
	 * memory or not. */
	rcu_read_lock();
	pgmap = find_dev_pagemap((resource_size_t)page_to_pfn(page) << PAGE_SHIFT);
	rcu_read_unlock();
	return pgmap ? pgmap->altmap : nullptr;
}

/* Removes the sections of the range that point to this registration:
 * a section that another device holds stays its. */
static void pgmap_radix_release(struct page_map *page_map)
{
	resource_size_t start = align_start_of(&page_map->res);
	resource_size_t end = start + align_size_of(&page_map->res);

	mutex_lock(&pgmap_lock);
	for (resource_size_t key = start; key < end; key += SECTION_SIZE)
		radix_tree_delete_item(&pgmap_radix, (unsigned long)(key >> SECTION_SIZE_BITS),
				       page_map);
	mutex_unlock(&pgmap_lock);
}

static unsigned long pfn_first(struct page_map *page_map)
{
	unsigned long pfn = (unsigned long)(page_map->res.start >> PAGE_SHIFT);

	if (page_map->pgmap.altmap)
		pfn += vmem_altmap_offset(page_map->pgmap.altmap);
	return pfn;
}

static unsigned long pfn_end(struct page_map *page_map)
{
	return (unsigned long)((page_map->res.start + resource_size(&page_map->res)) >> PAGE_SHIFT);
}

static void devm_memremap_pages_release(struct device *dev, void *data)
{
	struct page_map *page_map = (struct page_map *)data;
	struct dev_pagemap *pgmap = &page_map->pgmap;
	resource_size_t align_start = align_start_of(&page_map->res);
	resource_size_t align_size = align_size_of(&page_map->res);

	if (percpu_ref_tryget_live(pgmap->ref)) {
		WARN(1, "%s %s: %s: page mapping is still live!\n", dev_driver_string(dev),
		     dev_name(dev), __func__);
		percpu_ref_put(pgmap->ref);
	}

	/* The tree still answers to_vmem_altmap while the sections go. */
	mem_hotplug_begin();
	arch_remove_memory(align_start, align_size);
	mem_hotplug_done();
	untrack_pfn(nullptr, (unsigned long)(align_start >> PAGE_SHIFT), align_size);
	pgmap_radix_release(page_map);
	WARN_ONCE(pgmap->altmap && pgmap->altmap->alloc,
		  "%s %s: %s: failed to free all reserved pages\n", dev_driver_string(dev),
		  dev_name(dev), __func__);
}

void *devm_memremap_pages(struct device *dev, struct resource *res, struct percpu_ref *ref,
			  struct vmem_altmap *altmap)
{
	resource_size_t align_start = align_start_of(res);
	resource_size_t align_size = align_size_of(res);
	pgprot_t pgprot = PAGE_KERNEL;
	struct page_map *page_map;
	struct dev_pagemap *pgmap;
	int error = 0, nid, is_ram;

	is_ram = region_intersects(align_start, align_size, RAM_FLAGS, IORES_DESC_NONE);
	if (is_ram == REGION_MIXED) {
		WARN_ONCE(1, "%s attempted on mixed region %pr\n", __func__, res);
		return ERR_PTR(-ENXIO);
	}
	if (is_ram == REGION_INTERSECTS)
		return __va(res->start);

	if (!ref)
		return ERR_PTR(-EINVAL);

	page_map = (struct page_map *)devres_alloc_node(devm_memremap_pages_release,
							sizeof(*page_map), GFP_KERNEL,
							dev_to_node(dev));
	if (!page_map)
		return ERR_PTR(-ENOMEM);
	pgmap = &page_map->pgmap;
	memcpy(&page_map->res, res, sizeof(*res));
	pgmap->dev = dev;
	if (altmap) {
		memcpy(&page_map->altmap, altmap, sizeof(*altmap));
		pgmap->altmap = &page_map->altmap;
	}
	pgmap->ref = ref;
	pgmap->res = &page_map->res;
	page_map->ref = ref;

	mutex_lock(&pgmap_lock);
	for (resource_size_t key = align_start; key < align_start + align_size; key += SECTION_SIZE) {
		struct dev_pagemap *dup;

		rcu_read_lock();
		dup = find_dev_pagemap(key);
		rcu_read_unlock();
		if (dup) {
			dev_err(dev, "%s: %pr collides with mapping for %s\n", __func__, res,
				dev_name(dup->dev));
			error = -EBUSY;
			break;
		}
		error = radix_tree_insert(&pgmap_radix, (unsigned long)(key >> SECTION_SIZE_BITS),
					  page_map);
		if (error) {
			dev_err(dev, "%s: failed: %d\n", __func__, error);
			break;
		}
	}
	mutex_unlock(&pgmap_lock);
	if (error)
		goto err_radix;

	nid = dev_to_node(dev);
	if (nid < 0)
		nid = numa_mem_id();

	error = track_pfn_remap(nullptr, &pgprot, (unsigned long)(align_start >> PAGE_SHIFT), 0,
				align_size);
	if (error)
		goto err_radix;

	mem_hotplug_begin();
	error = arch_add_memory(nid, align_start, align_size, true);
	mem_hotplug_done();
	if (error)
		goto err_add_memory;

	for (unsigned long pfn = pfn_first(page_map); pfn < pfn_end(page_map); pfn++) {
		struct page *page = pfn_to_page(pfn);

		/* A device page is on no list: its link holds its map. */
		page->lru.next = LIST_POISON1;
		page->lru.prev = LIST_POISON2;
		set_page_pgmap(page, pgmap);
	}
	devres_add(dev, page_map);
	return __va(res->start);

err_add_memory:
	untrack_pfn(nullptr, (unsigned long)(align_start >> PAGE_SHIFT), align_size);
err_radix:
	pgmap_radix_release(page_map);
	devres_free(page_map);
	return ERR_PTR(error);
}
EXPORT_SYMBOL(devm_memremap_pages);

KOVRA_END_DECLS
