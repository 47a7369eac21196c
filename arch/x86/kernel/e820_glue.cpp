/* Handing the firmware memory map to the rest of the kernel: usable RAM to
 * memblock, every range to the resource tree and the firmware map, holes
 * and reserved ranges to hibernation's no-save list, ACPI storage to the
 * NVS save code. */
#include <kovra/kernel.h>
#include <kovra/firmware-map.h>
#include <kovra/init.h>
#include <kovra/ioport.h>
#include <kovra/memblock.h>
#include <kovra/printk.h>
#include <kovra/suspend.h>
#include <asm/e820.h>
#include <asm/page.h>
#include <kovra/cache.h>
#include <asm/dma.h>

/* The page frames of the lowest zone: below 16 MiB. */

KOVRA_BEGIN_DECLS

/* Resources built from the map, one per entry, for the late pass. */
static struct resource *e820_res __initdata;
static u32 e820_res_nr __initdata;

/* Allocates from memblock and marks the range reserved in the saved map,
 * so that /sys/firmware/memmap shows it too; returns 0 when nothing was
 * found. */
u64 __init early_reserve_e820(u64 size, u64 align)
{
	u64 addr = __memblock_alloc_base(size, align, MEMBLOCK_ALLOC_ACCESSIBLE);

	if (addr) {
		u32 nr;

		__e820_update_range(e820_saved, addr, size, E820_RAM, E820_RESERVED);
		printk(KERN_INFO "e820: update e820_saved for early_reserve_e820\n");
		nr = e820_saved->nr_map;
		sanitize_e820_map(e820_saved->map, ARRAY_SIZE(e820_saved->map), &nr);
		e820_saved->nr_map = nr;
	}
	return addr;
}

void __init memblock_x86_fill(void)
{
	/* The map may have more entries than memblock's start-up arrays;
	 * this runs late enough for them to grow. */
	memblock_allow_resize();

	for (u32 i = 0; i < e820->nr_map; i++) {
		struct e820entry *ei = &e820->map[i];

		if (ei->type != E820_RAM && ei->type != E820_RESERVED_KERN)
			continue;
		memblock_add(ei->addr, ei->size);
	}

	/* Partial pages at the ends of RAM are of no use. */
	memblock_trim_memory(PAGE_SIZE);
	memblock_dump_all();
}

/* Tells the page allocator how many pages of the DMA zone are already in
 * use: present pages below 16 MiB minus the free ones. */
void __init memblock_find_dma_reserve(void)
{
	u64 nr_pages = 0, nr_free_pages = 0;
	unsigned long start_pfn, end_pfn;
	phys_addr_t start, end;
	int i;
	u64 u;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, nullptr) {
		start_pfn = min(start_pfn, MAX_DMA_PFN);
		end_pfn = min(end_pfn, MAX_DMA_PFN);
		nr_pages += end_pfn - start_pfn;
	}

	for_each_free_mem_range(u, NUMA_NO_NODE, MEMBLOCK_NONE, &start, &end, nullptr) {
		start_pfn = min((unsigned long)PFN_UP(start), MAX_DMA_PFN);
		end_pfn = min((unsigned long)PFN_DOWN(end), MAX_DMA_PFN);
		if (start_pfn < end_pfn)
			nr_free_pages += end_pfn - start_pfn;
	}

	set_dma_reserve(nr_pages - nr_free_pages);
}

static unsigned long __init e820_type_to_iomem_type(int e820_type)
{
	switch (e820_type) {
	case E820_RESERVED_KERN:
	case E820_RAM:
		return RESF_SYSTEM_RAM | RESF_MEM;
	default:
		return RESF_MEM;
	}
}

static unsigned long __init e820_type_to_iores_desc(int e820_type)
{
	switch (e820_type) {
	case E820_ACPI:
		return IORES_DESC_ACPI_TABLES;
	case E820_NVS:
		return IORES_DESC_ACPI_NV_STORAGE;
	case E820_PMEM:
		return IORES_DESC_PERSISTENT_MEMORY;
	case E820_PRAM:
		return IORES_DESC_PERSISTENT_MEMORY_LEGACY;
	default:
		return IORES_DESC_NONE;
	}
}

/* Reserved and persistent ranges above 1 MiB are left for PCI devices and
 * persistent-memory drivers to claim; the late pass enters what is left. */
static bool __init do_mark_busy(u32 type, const struct resource *res)
{
	if (res->start < (1ULL << 20))
		return true;

	switch (type) {
	case E820_RESERVED:
	case E820_PRAM:
	case E820_PMEM:
		return false;
	default:
		return true;
	}
}

void __init e820_reserve_resources(void)
{
	struct resource *res;

	res = (struct resource *)memblock_virt_alloc(sizeof(struct resource) * e820->nr_map,
						     SMP_CACHE_BYTES);
	e820_res = res;
	e820_res_nr = e820->nr_map;

	for (u32 i = 0; i < e820->nr_map; i++, res++) {
		struct e820entry *ei = &e820->map[i];

		res->name = e820_type_to_string(ei->type);
		res->start = ei->addr;
		res->end = ei->addr + ei->size - 1;
		res->flags = e820_type_to_iomem_type(ei->type);
		res->desc = e820_type_to_iores_desc(ei->type);

		if (do_mark_busy(ei->type, res)) {
			res->flags |= RESF_BUSY;
			insert_resource(&iomem_resource, res);
		}
	}

	for (u32 i = 0; i < e820_saved->nr_map; i++) {
		struct e820entry *entry = &e820_saved->map[i];

		firmware_map_add_early(entry->addr, entry->addr + entry->size - 1,
				       e820_type_to_string(entry->type));
	}
}

/* Alignment of the end of a RAM range: 64 KiB in the first MiB, 1 MiB in
 * the first 16 MiB, 64 MiB above. */
static unsigned long __init ram_alignment(resource_size_t pos)
{
	unsigned long mb = pos >> 20;

	if (!mb)
		return 64 * 1024;
	if (mb < 16)
		return 1024 * 1024;
	return 64 * 1024 * 1024;
}

void __init e820_reserve_resources_late(void)
{
	struct resource *res = e820_res;

	for (u32 i = 0; i < e820_res_nr; i++, res++) {
		if (!res->parent && res->end)
			insert_resource_expand_to_fit(&iomem_resource, res);
	}

	/* Keep the bytes after the end of RAM up to a round boundary away
	 * from PCI devices: firmware often hides something there. */
	for (u32 i = 0; i < e820->nr_map; i++) {
		struct e820entry *entry = &e820->map[i];
		u64 start, end;

		if (entry->type != E820_RAM)
			continue;
		start = entry->addr + entry->size;
		end = round_up(start, (u64)ram_alignment(start)) - 1;
		if (start >= end)
			continue;
		printk(KERN_DEBUG "e820: reserve RAM buffer [mem %#010llx-%#010llx]\n",
		       (unsigned long long)start, (unsigned long long)end);
		reserve_region_with_split(&iomem_resource, start, end, "RAM buffer");
	}
}

/* Hibernation must not save the holes between entries nor anything that
 * is not RAM; the map is sorted. */
void __init e820_mark_nosave_regions(unsigned long limit_pfn)
{
	unsigned long pfn = 0;

	for (u32 i = 0; i < e820->nr_map; i++) {
		struct e820entry *ei = &e820->map[i];

		if (pfn < PFN_UP(ei->addr))
			register_nosave_region(pfn, PFN_UP(ei->addr));

		pfn = PFN_DOWN(ei->addr + ei->size);

		if (ei->type != E820_RAM && ei->type != E820_RESERVED_KERN)
			register_nosave_region(PFN_UP(ei->addr), pfn);

		if (pfn >= limit_pfn)
			break;
	}
}

/* ACPI non-volatile storage must be saved across hibernation. */
int __init e820_mark_nvs_memory(void)
{
	for (u32 i = 0; i < e820->nr_map; i++) {
		struct e820entry *ei = &e820->map[i];

		if (ei->type == E820_NVS)
			acpi_nvs_register(ei->addr, ei->size);
	}
	return 0;
}
core_initcall(e820_mark_nvs_memory);

KOVRA_END_DECLS
