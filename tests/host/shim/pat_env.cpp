/* Host stand-ins for the memory-type tracking: a fake physical memory map
 * (RAM runs in frames, with page descriptors for the first HOST_PAT_PAGES
 * frames), switchable MTRR answers and PAT state, and a recorder of
 * direct-map attribute changes. */
#include "pat_env.h"
#include <kovra/kernel.h>
#include <kovra/ioport.h>
#include <kovra/string.h>
#include <kovra/mm_types.h>
#include <asm/page.h>
#include <asm/pgtable_types.h>
#include <asm/x86_init.h>

struct task_struct;

namespace kovra {


unsigned long page_offset_base = 0xffff880000000000UL;
unsigned long phys_base;
unsigned long vmemmap_base;
void *high_memory;

struct x86_platform_ops x86_platform;

int __pat_enabled = 1;
int pat_debug_enable;
bool pat_enabled(void) { return __pat_enabled; }

u8 host_mtrr_type = 0xff;
u8 mtrr_type_lookup(u64 start, u64 end, u8 *uniform)
{
	*uniform = 1;
	return host_mtrr_type;
}

std::vector<std::pair<unsigned long, unsigned long>> host_ram;	/* [first, end) frames */

int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long, unsigned long, void *))
{
	unsigned long end_pfn = start_pfn + nr_pages;
	int ret = -1;

	for (auto &r : host_ram) {
		unsigned long s = r.first > start_pfn ? r.first : start_pfn;
		unsigned long e = r.second < end_pfn ? r.second : end_pfn;

		if (s >= e)
			continue;
		ret = func(s, e - s, arg);
		if (ret)
			break;
	}
	return ret;
}

static int is_ram_cb(unsigned long, unsigned long, void *) { return 1; }
int page_is_ram(unsigned long pfn) { return walk_system_ram_range(pfn, 1, nullptr, is_ram_cb) == 1; }
int iomem_map_sanity_check(resource_size_t addr, unsigned long size) { return 0; }

std::vector<host_change_attr_call> host_change_attr_calls;
int host_change_attr_ret;
int ioremap_change_attr(unsigned long vaddr, unsigned long size, enum page_cache_mode pcm)
{
	host_change_attr_calls.push_back({ vaddr, size, pcm });
	return host_change_attr_ret;
}

const char *task_comm(struct task_struct *tsk) { return "host"; }
int task_pid_nr(struct task_struct *tsk) { return 7; }

static bool host_is_isa(u64 start, u64 end) { return start >= 0xa0000 && end <= 0x100000; }

static struct page host_pages[HOST_PAT_PAGES];

void host_pat_reset(void)
{
	x86_platform.is_untracked_pat_range = host_is_isa;
	memset(host_pages, 0, sizeof(host_pages));
	vmemmap_base = (unsigned long)host_pages;
	/* RAM: 1-2 MiB and 3-4 MiB; the direct map ends at 4 MiB. */
	host_ram = { { 0x100, 0x200 }, { 0x300, 0x400 } };
	high_memory = (void *)(page_offset_base + 0x400000);
	host_mtrr_type = 0xff;
	__pat_enabled = 1;
	pat_debug_enable = 0;
	host_change_attr_calls.clear();
	host_change_attr_ret = 0;
}

unsigned long host_page_flags(unsigned long pfn) { return host_pages[pfn].flags; }
void host_set_page_flags(unsigned long pfn, unsigned long flags) { host_pages[pfn].flags = flags; }

} // namespace kovra
