/*
 * Returns to 16-bit stack segments.  IRET to such a segment restores only
 * the low 16 bits of RSP; the rest would show the kernel stack pointer.
 * So the return is made from a per-CPU "espfix" stack in a region whose
 * mapping repeats every 64 KiB: whatever bits 16-31 the user's RSP has,
 * an alias address with those bits reaches the same stack page.
 *
 * Region: top-level slot 510.  Every page table maps the stack page in
 * every 16th entry, every middle table repeats one page table, the upper
 * table repeats one middle table in 4 entries.  All of it read-only; the
 * stack is written through the direct map.
 */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/panic.h>
#include <kovra/percpu.h>
#include <kovra/string.h>
#include <asm/archrandom.h>
#include <asm/page.h>
#include <asm/special_insns.h>
#include <asm/pgtable.h>
#include <asm/pgtable_64_types.h>

#define ESPFIX_PGD_ENTRY 510UL
#define ESPFIX_BASE_ADDR (ESPFIX_PGD_ENTRY << PGDIR_SHIFT | 0xffff000000000000UL)
#define ESPFIX_STACK_SIZE (8UL * 8)
#define ESPFIX_STACKS_PER_PAGE (PAGE_SIZE / ESPFIX_STACK_SIZE)
#define ESPFIX_PAGE_SPACE (1UL << (PGDIR_SHIFT - PAGE_SHIFT - 16))
#define ESPFIX_MAX_CPUS (ESPFIX_STACKS_PER_PAGE * ESPFIX_PAGE_SPACE)
#define ESPFIX_MAX_PAGES ((NR_CPUS + ESPFIX_STACKS_PER_PAGE - 1) / ESPFIX_STACKS_PER_PAGE)
#define ESPFIX_PUD_CLONES 4
#define PTE_STRIDE (65536 / PAGE_SIZE)
#define ESPFIX_PTE_CLONES (512 / PTE_STRIDE)

#define PGTABLE_PROT (_PAGE_PRESENT | _PAGE_ACCESSED | _PAGE_DIRTY | _PAGE_NX)
#define STACK_PROT (_PAGE_PRESENT | _PAGE_ACCESSED | _PAGE_DIRTY | _PAGE_GLOBAL | _PAGE_NX)
#define PGD_TABLE_FLAGS 0x67UL

static_assert(ESPFIX_MAX_CPUS >= NR_CPUS);

KOVRA_BEGIN_DECLS

DEFINE_PER_CPU_READ_MOSTLY(unsigned long, espfix_stack);
DEFINE_PER_CPU_READ_MOSTLY(unsigned long, espfix_waddr);

static unsigned int page_random, slot_random;
static void *espfix_pages[ESPFIX_MAX_PAGES];
static __page_aligned_bss u64 espfix_pud_page[512];
static int espfix_init_mutex;	/* taken only while bringing CPUs up */

static unsigned long espfix_base_addr(unsigned int cpu)
{
	unsigned long page = (cpu / ESPFIX_STACKS_PER_PAGE) ^ page_random;
	unsigned long slot = (cpu + slot_random) % ESPFIX_STACKS_PER_PAGE;
	unsigned long addr = (page << PAGE_SHIFT) + slot * ESPFIX_STACK_SIZE;

	/* Bits 16-31 are free: the alias address supplies them. */
	addr = (addr & 0xffffUL) | ((addr & ~0xffffUL) << 16);
	return addr + ESPFIX_BASE_ADDR;
}

static void init_espfix_random(void)
{
	unsigned long rand;

	if (!cpu_has_rdrand() || !rdrand_long(&rand)) {
		rand = rdtsc();
		rand *= 0xc345c6b72fd16123UL;
	}
	slot_random = rand % ESPFIX_STACKS_PER_PAGE;
	page_random = (rand / ESPFIX_STACKS_PER_PAGE) & (ESPFIX_PAGE_SPACE - 1);
}

/* Page-table and stack pages on the CPU's node; the region is never
 * freed.  Nothing can run on a CPU without its espfix stack, so a failure
 * here is fatal. */
static void *espfix_alloc_page(int node, gfp_t extra)
{
	struct page *page = alloc_pages_node(node, GFP_KERNEL | extra, 0);

	if (!page)
		panic("espfix: no page for CPU set-up\n");
	return page_address(page);
}

static void espfix_lock(void)
{
	while (__atomic_exchange_n(&espfix_init_mutex, 1, __ATOMIC_ACQUIRE))
		cpu_relax();
}

static void espfix_unlock(void)
{
	__atomic_store_n(&espfix_init_mutex, 0, __ATOMIC_RELEASE);
}

void init_espfix_ap(int cpu)
{
	unsigned long addr, pud_e, pmd_e, pte_e;
	unsigned int page = cpu / ESPFIX_STACKS_PER_PAGE;
	u64 *pud_p, *pmd_p, *pte_p;
	void *stack_page;
	int node = cpu_to_node(cpu);

	if (per_cpu(espfix_stack, cpu))
		return;

	addr = espfix_base_addr(cpu);

	/* Entries are published once the tables below them are complete. */
	stack_page = __atomic_load_n(&espfix_pages[page], __ATOMIC_ACQUIRE);
	if (stack_page)
		goto done;

	espfix_lock();
	stack_page = espfix_pages[page];
	if (stack_page)
		goto unlock_done;

	pud_p = &espfix_pud_page[(addr >> PUD_SHIFT) & 511];
	pud_e = *pud_p;
	if (!(pud_e & _PAGE_PRESENT)) {
		pmd_p = (u64 *)espfix_alloc_page(node, __GFP_ZERO);
		pud_e = (__pa(pmd_p) | (PGTABLE_PROT & __supported_pte_mask));
		for (int n = 0; n < ESPFIX_PUD_CLONES; n++)
			pud_p[n] = pud_e;
	}

	pmd_p = (u64 *)__va(pud_e & 0x000ffffffffff000UL) + ((addr >> PMD_SHIFT) & 511);
	pmd_e = *pmd_p;
	if (!(pmd_e & (_PAGE_PRESENT | _PAGE_PSE))) {
		pte_p = (u64 *)espfix_alloc_page(node, __GFP_ZERO);
		pmd_e = (__pa(pte_p) | (PGTABLE_PROT & __supported_pte_mask));
		u64 *pmd_table = (u64 *)__va(pud_e & 0x000ffffffffff000UL);
		for (int n = 0; n < 512; n++)
			pmd_table[n] = pmd_e;
	}

	/* The stack page in every 64 KiB of the table. */
	pte_p = (u64 *)__va(pmd_e & 0x000ffffffffff000UL) + ((addr >> PAGE_SHIFT) & 511);
	stack_page = espfix_alloc_page(node, 0);
	pte_e = __pa(stack_page) | (STACK_PROT & __supported_pte_mask);
	for (unsigned long n = 0; n < ESPFIX_PTE_CLONES; n++)
		pte_p[n * PTE_STRIDE] = pte_e;

	__atomic_store_n(&espfix_pages[page], stack_page, __ATOMIC_RELEASE);

unlock_done:
	espfix_unlock();
done:
	per_cpu(espfix_stack, cpu) = addr;
	per_cpu(espfix_waddr, cpu) = (unsigned long)stack_page + (addr & ~PAGE_MASK);
}

void __init init_espfix_bsp(void)
{
	init_level4_pgt[ESPFIX_PGD_ENTRY] = __pgd(__pa_symbol(espfix_pud_page) | PGD_TABLE_FLAGS);
	init_espfix_random();
	init_espfix_ap(0);
}

KOVRA_END_DECLS
