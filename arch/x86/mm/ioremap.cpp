/*
 * Kernel mappings of physical ranges: device registers and firmware
 * tables.
 *
 * After boot a mapping is a vmalloc-space area filled with entries of the
 * cache mode agreed with the memory-type tracking, so that it never
 * disagrees with another mapping of the same memory; RAM that the page
 * allocator owns is refused.  Before the allocators exist, the boot-time
 * window of the fixed map serves instead; this file provides its page
 * table and entry setter.
 */
#define pr_fmt(fmt) fmt

#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/ioport.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>
#include <asm/cpufeature.h>
#include <asm/early_ioremap.h>
#include <asm/fixmap.h>
#include <asm/io.h>
#include <asm/page.h>
#include <asm/pat.h>
#include <asm/pgtable.h>
#include <asm/set_memory.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <kovra/mmiotrace.h>
#include <asm/e820.h>

#define ISA_START_ADDRESS	0xa0000

KOVRA_BEGIN_DECLS

/* ------------------------------------------------ direct-map aliases */

int ioremap_change_attr(unsigned long vaddr, unsigned long size, enum page_cache_mode pcm)
{
	int nrpages = (int)(size >> PAGE_SHIFT);

	switch (pcm) {
	case _PAGE_CACHE_MODE_WB:
		return _set_memory_wb(vaddr, nrpages);
	case _PAGE_CACHE_MODE_WC:
		return _set_memory_wc(vaddr, nrpages);
	case _PAGE_CACHE_MODE_WT:
		return _set_memory_wt(vaddr, nrpages);
	case _PAGE_CACHE_MODE_UC:
	case _PAGE_CACHE_MODE_UC_MINUS:
	default:
		return _set_memory_uc(vaddr, nrpages);
	}
}

/* ------------------------------------------------ run-time mappings */

static bool phys_addr_valid(resource_size_t addr)
{
	return !(addr >> boot_cpu_data.x86_phys_bits);
}

/* RAM with a descriptor the allocator may hand out: never to be mapped
 * with another mode behind its back. */
static int __ioremap_check_ram(unsigned long start_pfn, unsigned long nr_pages, void *arg)
{
	for (unsigned long i = 0; i < nr_pages; ++i)
		if (pfn_valid(start_pfn + i) && !PageReserved(pfn_to_page(start_pfn + i)))
			return 1;
	return 0;
}

/* Data, global, never executed; the cache bits follow the mode. */
static pgprot_t ioremap_prot_of(enum page_cache_mode pcm)
{
	pgprotval_t prot = __PAGE_KERNEL;

	switch (pcm) {
	case _PAGE_CACHE_MODE_WB:
		break;
	case _PAGE_CACHE_MODE_WC:
	case _PAGE_CACHE_MODE_UC_MINUS:
	case _PAGE_CACHE_MODE_WT:
		prot |= cachemode2protval(pcm);
		break;
	case _PAGE_CACHE_MODE_UC:
	default:
		prot |= cachemode2protval(_PAGE_CACHE_MODE_UC);
		break;
	}
	return __pgprot(prot);
}

void *__ioremap_caller(resource_size_t phys_addr, unsigned long size, enum page_cache_mode pcm,
		       const void *caller)
{
	const resource_size_t unaligned_phys_addr = phys_addr;
	const unsigned long unaligned_size = size;
	resource_size_t last_addr, pfn, last_pfn;
	enum page_cache_mode new_pcm;
	struct vm_struct *area;
	unsigned long offset, vaddr;
	pgprot_t prot;
	void *ret_addr;
	int retval;

	last_addr = phys_addr + size - 1;
	if (!size || last_addr < phys_addr)
		return nullptr;

	if (!phys_addr_valid(phys_addr)) {
		printk(KERN_WARNING "ioremap: invalid physical address %llx\n",
		       (unsigned long long)phys_addr);
		WARN_ON_ONCE(1);
		return nullptr;
	}

	/* The legacy window is always direct-mapped, write-back. */
	if (phys_addr >= ISA_START_ADDRESS && last_addr <= ISA_END_ADDRESS)
		return __va(phys_addr);

	pfn = phys_addr >> PAGE_SHIFT;
	last_pfn = last_addr >> PAGE_SHIFT;
	if (walk_system_ram_range(pfn, last_pfn - pfn + 1, nullptr, __ioremap_check_ram) == 1) {
		WARN_ONCE(1, "ioremap on RAM at %pa - %pa\n", &phys_addr, &last_addr);
		return nullptr;
	}

	offset = phys_addr & ~PAGE_MASK;
	phys_addr &= PHYSICAL_PAGE_MASK;
	size = PAGE_ALIGN(last_addr + 1) - phys_addr;

	retval = reserve_memtype(phys_addr, phys_addr + size, pcm, &new_pcm);
	if (retval) {
		printk(KERN_ERR "ioremap reserve_memtype failed %d\n", retval);
		return nullptr;
	}

	if (pcm != new_pcm) {
		if (!is_new_memtype_allowed(phys_addr, size, pcm, new_pcm)) {
			printk(KERN_ERR "ioremap error for 0x%llx-0x%llx, requested 0x%x, got 0x%x\n",
			       (unsigned long long)phys_addr, (unsigned long long)(phys_addr + size),
			       pcm, new_pcm);
			goto err_free_memtype;
		}
		pcm = new_pcm;
	}

	prot = ioremap_prot_of(pcm);

	area = get_vm_area_caller(size, VM_AREA_IOREMAP, caller);
	if (!area)
		goto err_free_memtype;
	area->phys_addr = phys_addr;
	vaddr = (unsigned long)area->addr;

	if (kernel_map_sync_memtype(phys_addr, size, pcm))
		goto err_free_area;
	if (ioremap_page_range(vaddr, vaddr + size, phys_addr, prot))
		goto err_free_area;

	ret_addr = (void *)(vaddr + offset);
	mmiotrace_ioremap(unaligned_phys_addr, unaligned_size, ret_addr);

	if (iomem_map_sanity_check(unaligned_phys_addr, unaligned_size))
		pr_warn("caller %pS mapping multiple BARs\n", caller);

	return ret_addr;

err_free_area:
	free_vm_area(area);
err_free_memtype:
	free_memtype(phys_addr, phys_addr + size);
	return nullptr;
}

void *ioremap_nocache(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_UC_MINUS,
				__builtin_return_address(0));
}
EXPORT_SYMBOL(ioremap_nocache);

void *ioremap_uc(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_UC, __builtin_return_address(0));
}
EXPORT_SYMBOL(ioremap_uc);

void *ioremap_wc(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_WC, __builtin_return_address(0));
}
EXPORT_SYMBOL(ioremap_wc);

void *ioremap_wt(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_WT, __builtin_return_address(0));
}
EXPORT_SYMBOL(ioremap_wt);

void *ioremap_cache(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_WB, __builtin_return_address(0));
}
EXPORT_SYMBOL(ioremap_cache);

void *ioremap_prot(resource_size_t phys_addr, unsigned long size, unsigned long prot_val)
{
	return __ioremap_caller(phys_addr, size, pgprot2cachemode(__pgprot(prot_val)),
				__builtin_return_address(0));
}
EXPORT_SYMBOL(ioremap_prot);

/* No one unmaps the same address concurrently: the area stays on the
 * vmalloc lists until it is removed, so its address cannot be reused
 * meanwhile. */
void iounmap(volatile void *addr)
{
	struct vm_struct *p, *o;
	void *a = (void *)addr;

	if (a <= high_memory)
		return;
	if (a >= __va(ISA_START_ADDRESS) && a < __va(ISA_END_ADDRESS))
		return;

	mmiotrace_iounmap(addr);

	a = (void *)((unsigned long)a & PAGE_MASK);
	p = find_vm_area(a);
	if (!p) {
		printk(KERN_ERR "iounmap: bad address %p\n", a);
		dump_stack();
		return;
	}

	free_memtype(p->phys_addr, p->phys_addr + get_vm_area_size(p));

	o = remove_vm_area(a);
	BUG_ON(p != o || o == nullptr);
	kfree(p);
}
EXPORT_SYMBOL(iounmap);

int arch_ioremap_pud_supported(void)
{
	return boot_cpu_has(X86_FEATURE_GBPAGES);
}

int arch_ioremap_pmd_supported(void)
{
	return boot_cpu_has(X86_FEATURE_PSE);
}

/* /dev/mem: RAM through the direct map, anything else through a one-page
 * write-back mapping. */
void *xlate_dev_mem_ptr(phys_addr_t phys)
{
	unsigned long start = phys & PAGE_MASK;
	unsigned long offset = phys & ~PAGE_MASK;
	char *vaddr;

	if (page_is_ram(start >> PAGE_SHIFT))
		return __va(phys);

	vaddr = (char *)__ioremap_caller(start, PAGE_SIZE, _PAGE_CACHE_MODE_WB,
					 __builtin_return_address(0));
	if (vaddr)
		vaddr += offset;
	return vaddr;
}

void unxlate_dev_mem_ptr(phys_addr_t phys, void *addr)
{
	if (page_is_ram(phys >> PAGE_SHIFT))
		return;
	iounmap((void *)((unsigned long)addr & PAGE_MASK));
}

/* ------------------------------------------------ the boot-time window */

/* The page table behind every slot of the window. */
static pte_t bm_pte[PAGE_SIZE / sizeof(pte_t)] __page_aligned_bss;

/* The middle-level entry of address in the tables CR3 points to now. */
pmd_t *early_ioremap_pmd(unsigned long addr)
{
	pgd_t *base = (pgd_t *)__va(read_cr3() & PHYSICAL_PAGE_MASK);
	pgd_t *pgd = &base[pgd_index(addr)];
	pud_t *pud = pud_offset(pgd, addr);

	return pmd_offset(pud, addr);
}

static pte_t *early_ioremap_pte(unsigned long addr)
{
	return &bm_pte[pte_index(addr)];
}

bool is_early_ioremap_ptep(pte_t *ptep)
{
	return ptep >= &bm_pte[0] && ptep < &bm_pte[PAGE_SIZE / sizeof(pte_t)];
}

/* The boot tables and the final ones share the image's upper tables, so
 * the window installed here stays in place when the final tables load. */
void __init early_ioremap_init(void)
{
	pmd_t *pmd;

	early_ioremap_setup();

	pmd = early_ioremap_pmd(fix_to_virt(FIX_BTMAP_BEGIN));
	memset(bm_pte, 0, sizeof(bm_pte));
	paravirt_alloc_pte(&init_mm, __pa(bm_pte) >> PAGE_SHIFT);
	pmd_populate_kernel(pmd, bm_pte);

	if (pmd != early_ioremap_pmd(fix_to_virt(FIX_BTMAP_END))) {
		WARN_ON(1);
		printk(KERN_WARNING "pmd %p != %p\n", pmd,
		       early_ioremap_pmd(fix_to_virt(FIX_BTMAP_END)));
		printk(KERN_WARNING "fix_to_virt(FIX_BTMAP_BEGIN): %08lx\n",
		       fix_to_virt(FIX_BTMAP_BEGIN));
		printk(KERN_WARNING "fix_to_virt(FIX_BTMAP_END):   %08lx\n",
		       fix_to_virt(FIX_BTMAP_END));
		printk(KERN_WARNING "FIX_BTMAP_END:       %d\n", FIX_BTMAP_END);
		printk(KERN_WARNING "FIX_BTMAP_BEGIN:     %d\n", FIX_BTMAP_BEGIN);
	}
}

void __early_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags)
{
	unsigned long addr = __fix_to_virt(idx);
	pte_t *pte;

	BUG_ON(idx >= FIX_BTMAP_BEGIN + 1 || idx < FIX_BTMAP_END);
	pte = early_ioremap_pte(addr);

	if (pgprot_val(flags))
		set_pte(pte, pfn_pte(phys >> PAGE_SHIFT, flags));
	else
		pte_clear(pte);
	__flush_tlb_one(addr);
}

void __late_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t prot)
{
	__set_fixmap((enum fixed_addresses)idx, phys, prot);
}

void __late_clear_fixmap(unsigned int idx)
{
	__set_fixmap((enum fixed_addresses)idx, 0, __pgprot(0));
}

KOVRA_END_DECLS
