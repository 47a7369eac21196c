/* Early device-memory mappings and the rest of address-space management:
 * not built yet. */
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/start.h>
#include <asm/page.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/special_insns.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

struct pt_regs;

KOVRA_BEGIN_DECLS

void early_ioremap_init(void) {}

/* The early tables map any direct-map address on demand; once the
 * kernel's own tables are loaded only the direct map of RAM is there, and
 * anything else is refused. */
static bool on_early_tables(void)
{
	return read_cr3() == __pa_symbol(early_level4_pgt);
}

void *early_memremap(u64 phys_addr, unsigned long size)
{
	if (!size || phys_addr + size < phys_addr)
		return nullptr;
	if (!on_early_tables() &&
	    !pfn_range_is_mapped(PFN_DOWN(phys_addr), PFN_UP(phys_addr + size)))
		return nullptr;
	return __va(phys_addr);
}

void early_memunmap(void *addr, unsigned long size) {}

/*
 * Memory outside the direct map (RAM that "mem=" left out, holding an
 * initrd) is copied on the early tables, which still map anything on
 * demand: interrupts are off during set-up, and the destination is
 * direct-mapped RAM that the early tables reach too.
 */
void copy_from_early_mem(void *dest, u64 src, unsigned long size)
{
	unsigned long cr3 = read_cr3();

	if (on_early_tables() || pfn_range_is_mapped(PFN_DOWN(src), PFN_UP(src + size))) {
		memcpy(dest, __va(src), size);
		return;
	}
	write_cr3(__pa_symbol(early_level4_pgt));
	memcpy(dest, __va(src), size);
	write_cr3(cr3);
	__flush_tlb_all();
}

unsigned long kaslr_offset(void)
{
	return (unsigned long)_text - __START_KERNEL;
}

void mem_init(void) {}
void ioremap_huge_init(void) {}
void numa_policy_init(void) {}
void numa_default_policy(void) {}
void anon_vma_init(void) {}
void free_initmem(void) {}
void mark_rodata_ro(void) {}

/* No process has a command line yet. */
int get_cmdline(struct task_struct *task, char *buffer, int buflen) { return 0; }

/* Until init_mem_mapping builds the direct mapping, the boot CPU stays on
 * the early page tables, which map any direct-map address on demand: a
 * kernel fault there is served from them. */
int early_make_pgtable(unsigned long address);

bool direct_map_fault(unsigned long address)
{
	return address >= page_offset_base && early_make_pgtable(address) == 0;
}

struct page *virt_to_head_page(const void *x)
{
	return nullptr;
}

bool PageSlab(struct page *page)
{
	return false;
}

const char *__check_heap_object(const void *ptr, unsigned long n, struct page *page)
{
	return nullptr;
}

KOVRA_END_DECLS
