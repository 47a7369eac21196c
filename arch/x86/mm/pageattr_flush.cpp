/*
 * Flushing after an attribute change: TLBs on every CPU, and for caching
 * changes the caches, by line where CLFLUSH exists and the extent is
 * known, by WBINVD otherwise or when the list is long.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/irqflags.h>
#include <kovra/mm.h>
#include <kovra/smp.h>
#include <kovra/start.h>
#include <asm/cpufeature.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <asm/set_memory.h>
#include <asm/setup_arch.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include "pageattr_internal.h"

KOVRA_BEGIN_DECLS

/*
 * Cross-CPU calls must not wait with interrupts off, or two CPUs calling
 * each other would wait for ever.  While start-up still runs on the boot
 * CPU alone with interrupts off, no other CPU can be waiting.
 */
static void cpa_check_irqs(void)
{
	BUG_ON(irqs_disabled() && !early_boot_irqs_disabled);
}

static inline void cpa_mb(void)
{
	__asm__ __volatile__("mfence" ::: "memory");
}

/* CPUID leaf 1 gives the line size in 8-byte units; read once. */
static unsigned int clflush_line_size(void)
{
	static unsigned int size;

	if (!size) {
		unsigned int s = ((cpuid_ebx(1) >> 8) & 0xff) * 8;

		size = s ? s : 64;
	}
	return size;
}

void clflush_cache_range(void *vaddr, unsigned int size)
{
	const unsigned long line = clflush_line_size();
	char *p = (char *)((unsigned long)vaddr & ~(line - 1));
	char *vend = (char *)vaddr + size;
	bool opt = boot_cpu_has(X86_FEATURE_CLFLUSHOPT);

	if (p >= vend)
		return;

	cpa_mb();
	for (; p < vend; p += line) {
		if (opt)
			__asm__ __volatile__("clflushopt %0" : "+m"(*(volatile char *)p));
		else
			__asm__ __volatile__("clflush %0" : "+m"(*(volatile char *)p));
	}
	cpa_mb();
}
EXPORT_SYMBOL_GPL(clflush_cache_range);

void cpa_flush_tlb_local(void)
{
	__flush_tlb_all();
}

bool cpa_has_clflush(void)
{
	return boot_cpu_has(X86_FEATURE_CLFLUSH);
}

static void __cpa_flush_all(void *arg)
{
	unsigned long cache = (unsigned long)arg;

	__flush_tlb_all();
	if (cache && boot_cpu_data.x86 > 3)
		wbinvd();
}

void cpa_flush_all(unsigned long cache)
{
	cpa_check_irqs();
	on_each_cpu(__cpa_flush_all, (void *)cache, 1);
}

static void __cpa_flush_range(void *arg)
{
	/* A whole flush: the range may hold large pages that were split. */
	__flush_tlb_all();
}

void cpa_flush_range(unsigned long start, int numpages, int cache)
{
	unsigned long addr = start;
	unsigned int level;

	cpa_check_irqs();
	WARN_ON(PAGE_ALIGN(start) != start);

	on_each_cpu(__cpa_flush_range, nullptr, 1);
	if (!cache)
		return;

	/* Lines of a page that is no longer present were written back when
	 * the page went, and touching it would fault. */
	for (int i = 0; i < numpages; i++, addr += PAGE_SIZE) {
		pte_t *pte = lookup_address(addr, &level);

		if (pte && (pte_val(*pte) & _PAGE_PRESENT))
			clflush_cache_range((void *)addr, PAGE_SIZE);
	}
}

void cpa_flush_array(unsigned long *start, int numpages, int cache, int in_flags,
		     struct page **pages)
{
	/* Above 4 MiB a whole write-back is cheaper than line by line. */
	unsigned long do_wbinvd = cache && numpages >= 1024;
	unsigned int level;

	cpa_check_irqs();
	on_each_cpu(__cpa_flush_all, (void *)do_wbinvd, 1);
	if (!cache || do_wbinvd)
		return;

	for (int i = 0; i < numpages; i++) {
		unsigned long addr = (in_flags & CPA_PAGE_ARRAY) ? (unsigned long)page_address(pages[i])
								 : start[i];
		pte_t *pte = lookup_address(addr, &level);

		if (pte && (pte_val(*pte) & _PAGE_PRESENT))
			clflush_cache_range((void *)addr, PAGE_SIZE);
	}
}

KOVRA_END_DECLS
