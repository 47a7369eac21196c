/*
 * Boot-time mappings of physical memory, before the page allocator and
 * vmalloc exist: eight slots of up to 64 pages each in a fixed window at
 * the top of the address space, backed by one static page table.
 */
#ifndef ASM_EARLY_IOREMAP_H
#define ASM_EARLY_IOREMAP_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>

/* Protections of boot-time mappings: kernel data, write-back (the MTRRs
 * make device memory uncached), read-only for the _ro form. */
#define FIXMAP_PAGE_NORMAL	__pgprot(0x8000000000000163UL)
#define FIXMAP_PAGE_IO		__pgprot(0x8000000000000163UL)
#define FIXMAP_PAGE_RO		__pgprot(0x8000000000000161UL)
#define FIXMAP_PAGE_CLEAR	__pgprot(0)

/* The largest piece that one slot maps. */
#define MAX_MAP_CHUNK		(64UL << 12)

KOVRA_BEGIN_DECLS

extern int early_ioremap_debug;

/* The virtual address of phys_addr, or null when no slot is free or the
 * range does not fit in one. */
void *early_ioremap(resource_size_t phys_addr, unsigned long size);
void *early_memremap(resource_size_t phys_addr, unsigned long size);
void *early_memremap_ro(resource_size_t phys_addr, unsigned long size);
/* size must be the size that was mapped. */
void early_iounmap(void *addr, unsigned long size);
void early_memunmap(void *addr, unsigned long size);
/* Copies physical memory through the window, one slot's worth at a time. */
void copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size);

void early_ioremap_init(void);
void early_ioremap_setup(void);
/* Once the final page tables are live: the normal fixed-map setter. */
void early_ioremap_reset(void);
void early_ioremap_shutdown(void);
/* Late in start-up: 1 (with a warning) when slots are still in use. */
int check_early_ioremap_leak(void);

/* The architecture's side: one entry of the window's page table (prot 0
 * clears it), and the normal fixed-map setter used after the reset. */
void __early_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t prot);
void __late_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t prot);
void __late_clear_fixmap(unsigned int idx);
/* The middle-level entry of addr in the tables loaded now, and whether an
 * entry pointer lies in the window's own page table. */
pmd_t *early_ioremap_pmd(unsigned long addr);
bool is_early_ioremap_ptep(pte_t *ptep);

KOVRA_END_DECLS

#endif
