/*
 * Host stand-ins for the page-attribute tests: a fake physical memory
 * whose first HOST_PA_POOL bytes are real and sit at page_offset_base (so
 * __va and __pa work on it), page-table pages carved from it, an image
 * placed on a 2 MiB-aligned array with its bounds as assembler aliases,
 * and recorders for everything the engine asks of the rest of the kernel
 * (flushes, memory-type reservations, the vmalloc purge).
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/mm_types.h>
#include <kovra/spinlock.h>
#include <asm/pgtable.h>
#include <asm/set_memory.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <string>
#include "pageattr_env.h"

namespace kovra {

/* ------------------------------------------------------ kernel state */

unsigned long page_offset_base;
unsigned long phys_base;
unsigned long vmemmap_base;
unsigned long vmalloc_base;
unsigned long max_pfn_mapped;
unsigned long _brk_start, _brk_end;
int direct_gbpages = 1;
pteval_t __supported_pte_mask = ~0UL;
pgd_t init_level4_pgt[PTRS_PER_PGD];
struct mm_struct init_mm;
DEFINE_SPINLOCK(pgd_lock);

/* Standard PAT programming: WB, WC, UC-, UC, WB, WC, UC-, WT. */
u16 __cachemode2pte_tbl[_PAGE_CACHE_MODE_NUM] = { 0, 0x08, 0x10, 0x18, 0x98, 0x10, 0, 0 };
u8 __pte2cachemode_tbl[8] = { 0, 1, 2, 3, 0, 1, 2, 4 };

alignas(0x200000) char host_image[HOST_IMAGE_SIZE];

/* ------------------------------------------------------ recorders */

struct host_pa_env host_pa;

void host_pa_clear_counts(void)
{
	struct host_pa_env keep = host_pa;

	memset(&host_pa, 0, sizeof(host_pa));
	host_pa.pool = keep.pool;
	host_pa.phys_end = keep.phys_end;
	host_pa.next_free = keep.next_free;
	host_pa.has_clflush = true;
}

void host_pa_reset(void)
{
	host_pa_clear_counts();
	host_pa.next_free = HOST_PA_TABLES;
	memset((void *)(host_pa.pool + HOST_PA_TABLES), 0, HOST_PA_POOL - HOST_PA_TABLES);
}

bool host_pa_setup(void)
{
	if (!host_pa.pool) {
		/* 1 GiB alignment for the 1 GiB leaves of the fake direct map. */
		size_t span = 4UL << 30;
		void *p = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		if (p == MAP_FAILED)
			return false;
		unsigned long base = ALIGN((unsigned long)p, 1UL << 30);
		if (mprotect((void *)base, HOST_PA_POOL, PROT_READ | PROT_WRITE))
			return false;
		host_pa.pool = base;
		host_pa.phys_end = 2UL << 30;
	}
	page_offset_base = host_pa.pool;
	/* The image array maps to HOST_IMAGE_PHYS. */
	phys_base = HOST_IMAGE_PHYS - ((unsigned long)host_image - __START_KERNEL_map);
	max_pfn_mapped = host_pa.phys_end >> PAGE_SHIFT;
	_brk_end = (unsigned long)host_image + HOST_BRK_END;
	host_pa_reset();
	return true;
}

unsigned long host_pa_alloc_table(void)
{
	unsigned long p = host_pa.pool + host_pa.next_free;

	if (host_pa.next_free + PAGE_SIZE > HOST_PA_POOL)
		return 0;
	host_pa.next_free += PAGE_SIZE;
	memset((void *)p, 0, PAGE_SIZE);
	return p;
}

/* ------------------------------------------------------ services */

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	if (order || host_pa.fail_alloc)
		return 0;
	host_pa.pages_allocated++;
	return host_pa_alloc_table();
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		host_pa.pages_freed++;
}

void vm_unmap_aliases(void)
{
	host_pa.unmap_aliases++;
}

void flush_tlb_all(void)
{
	host_pa.flush_tlb_all++;
}

void cpa_flush_tlb_local(void)
{
	host_pa.flush_local++;
}

bool cpa_has_clflush(void)
{
	return host_pa.has_clflush;
}

void cpa_flush_all(unsigned long cache)
{
	host_pa.flush_all++;
	host_pa.last_cache = (int)cache;
}

void cpa_flush_range(unsigned long start, int numpages, int cache)
{
	host_pa.flush_range++;
	host_pa.last_start = start;
	host_pa.last_numpages = numpages;
	host_pa.last_cache = cache;
}

void cpa_flush_array(unsigned long *start, int numpages, int cache, int in_flags, struct page **pages)
{
	host_pa.flush_array++;
	host_pa.last_numpages = numpages;
	host_pa.last_cache = cache;
	host_pa.last_in_flags = in_flags;
}

bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn)
{
	if (end_pfn > (host_pa.phys_end >> PAGE_SHIFT))
		return false;
	/* The fake direct map has one hole. */
	return end_pfn <= (HOST_HOLE >> PAGE_SHIFT) || start_pfn >= ((HOST_HOLE + PMD_SIZE) >> PAGE_SHIFT);
}

int reserve_memtype(u64 start, u64 end, enum page_cache_mode req_pcm, enum page_cache_mode *new_pcm)
{
	if (host_pa.fail_reserve_at && host_pa.reserved + 1 == host_pa.fail_reserve_at)
		return -EBUSY;
	host_pa.reserved++;
	host_pa.last_reserve_mode = req_pcm;
	if (new_pcm)
		*new_pcm = req_pcm;
	return 0;
}

int free_memtype(u64 start, u64 end)
{
	host_pa.freed++;
	return 0;
}

int populate_pgd(struct cpa_data *cpa, unsigned long addr)
{
	return -EFAULT;
}

int _cond_resched(void)
{
	return 0;
}

std::string host_seq_text;

void seq_printf(struct seq_file *m, const char *fmt, ...)
{
	char buf[256];
	va_list ap;

	va_start(ap, fmt);
	::vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	host_seq_text += buf;
}

} // namespace kovra

/* The image bounds, placed on host_image as the linker script places them
 * on the image. */
#define HOST_IMAGE_SYM(sym, off) \
	__asm__(".globl " sym "\n.set " sym ", _ZN5kovra10host_imageE + " #off "\n")

HOST_IMAGE_SYM("_ZN5kovra5_textE", 0);
HOST_IMAGE_SYM("_ZN5kovra6_etextE", 0x100000);
HOST_IMAGE_SYM("_ZN5kovra14__start_rodataE", 0x200000);
HOST_IMAGE_SYM("_ZN5kovra12__end_rodataE", 0x280000);
HOST_IMAGE_SYM("_ZN5kovra24__end_rodata_hpage_alignE", 0x400000);
