/*
 * Host stand-ins for the hot-plug mapping tests, next to pageattr_env:
 * page descriptors for the fake memory's frames, the section and node
 * records that pfn_valid and NODE_DATA read, and recorders for the
 * memory hot-plug core, the boot-page counts and the reserved-page
 * release.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/memory_hotplug.h>
#include <kovra/memremap.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <string.h>
#include "hotplug_env.h"

namespace kovra {

struct page host_pages[HOST_NR_PAGES];
struct mem_section *mem_section[NR_SECTION_ROOTS];
static struct mem_section host_sections[SECTIONS_PER_ROOT];
struct pglist_data *node_data[MAX_NUMNODES];
static struct pglist_data host_pgdat;
struct cpuinfo_x86 boot_cpu_data;
unsigned long max_pfn, max_low_pfn;
void *high_memory;

struct host_hp_env host_hp;

void host_hp_reset(void)
{
	memset(&host_hp, 0, sizeof(host_hp));
	memset(host_pages, 0, sizeof(host_pages));
	memset(host_sections, 0, sizeof(host_sections));
	memset(mem_section, 0, sizeof(mem_section));
	mem_section[0] = host_sections;
	/* Section 0 (the first 128 MiB) has descriptors. */
	host_sections[0].section_mem_map = SECTION_MARKED_PRESENT | SECTION_HAS_MEM_MAP;
	node_data[0] = &host_pgdat;
	vmemmap_base = (unsigned long)host_pages;
	memory_block_size_probed = 0;
	/* PSE (CPUID.1:EDX bit 3). */
	memset(boot_cpu_data.x86_capability, 0, sizeof(boot_cpu_data.x86_capability));
	boot_cpu_data.x86_capability[0] = 1u << 3;
}

unsigned long init_memory_mapping(unsigned long start, unsigned long end)
{
	host_hp.mapped_start = start;
	host_hp.mapped_end = end;
	return end >> PAGE_SHIFT;
}

int zone_for_memory(int nid, u64 start, u64 size, int zone_default, bool for_device)
{
	return zone_default;
}

int __add_pages(int nid, struct zone *zone, unsigned long phys_start_pfn, unsigned long nr_pages)
{
	host_hp.add_calls++;
	host_hp.add_pfn = phys_start_pfn;
	host_hp.add_nr = nr_pages;
	host_hp.add_zone = zone;
	return host_hp.add_result;
}

int __remove_pages(struct zone *zone, unsigned long phys_start_pfn, unsigned long nr_pages)
{
	host_hp.remove_calls++;
	host_hp.remove_pfn = phys_start_pfn;
	host_hp.remove_nr = nr_pages;
	return host_hp.remove_result;
}

void get_page_bootmem(unsigned long info, struct page *page, unsigned long type)
{
	if (type == SECTION_INFO)
		host_hp.section_info++;
	else if (type == MIX_SECTION_INFO)
		host_hp.mix_section_info++;
	host_hp.last_info = info;
}

void put_page_bootmem(struct page *page)
{
	host_hp.put_bootmem++;
}

unsigned long free_reserved_area(void *start, void *end, int poison, const char *s)
{
	unsigned long pages = ((char *)end - (char *)start) >> PAGE_SHIFT;

	host_hp.freed_reserved += pages;
	return pages;
}

struct vmem_altmap *to_vmem_altmap(unsigned long memmap_start)
{
	return nullptr;
}

unsigned long vmem_altmap_offset(struct vmem_altmap *altmap)
{
	return altmap->reserve + altmap->free;
}

void vmem_altmap_free(struct vmem_altmap *altmap, unsigned long nr_pfns)
{
	altmap->alloc -= nr_pfns;
}

} // namespace kovra
