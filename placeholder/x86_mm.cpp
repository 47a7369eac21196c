/* Kernel page tables and the direct mapping: not built yet.
 * Until they are, the boot processor stays on the early page tables, which
 * map any direct-map address on demand, so "mapped" here means "below the
 * end of RAM". */
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/start.h>
#include <asm/page.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/special_insns.h>

struct pt_regs;

KOVRA_BEGIN_DECLS

/* The direct mapping's base; region randomisation would move it. */
unsigned long page_offset_base = __PAGE_OFFSET_BASE;

void early_ioremap_init(void) {}

void *early_memremap(u64 phys_addr, unsigned long size)
{
	return __va(phys_addr);
}

void early_memunmap(void *addr, unsigned long size) {}
void x86_configure_nx(void) {}
void x86_report_nx(void) {}
void kernel_randomize_memory(void) {}
void early_alloc_pgt_buf(void) {}
void cleanup_highmap(void) {}

void init_mem_mapping(void)
{
	max_pfn_mapped = max_pfn;
}

void initmem_init(void) {}
void paging_init(void) {}
void init_cpu_to_node(void) {}

void copy_from_early_mem(void *dest, u64 src, unsigned long size)
{
	memcpy(dest, __va(src), size);
}

bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn)
{
	return end_pfn <= max_pfn_mapped;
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

/* No-execute is not put into kernel mappings yet. */
u64 __supported_pte_mask = ~(1ULL << 63);

/* No page descriptors exist yet: no address is taken for a heap page, so
 * the hardened-copy check does not look for a slab object. */
bool __virt_addr_valid(unsigned long addr)
{
	return false;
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
