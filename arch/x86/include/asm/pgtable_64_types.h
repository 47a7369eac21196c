/* Four-level page tables: the geometry, the remaining entry bits and the
 * layout of the kernel's half of the address space. */
#ifndef ASM_X86_PGTABLE_64_TYPES_H
#define ASM_X86_PGTABLE_64_TYPES_H

#include <kovra/types.h>
#include <asm/page.h>
#include <asm/pgtable_types.h>

/* Geometry: 512 entries of 8 bytes per table at every level. */
#define PTRS_PER_PUD	512
#define PTRS_PER_PMD	512
#define PTRS_PER_PTE	512
#define PUD_SIZE	(1UL << PUD_SHIFT)
#define PUD_MASK	(~(PUD_SIZE - 1))
#define PGDIR_SIZE	(1UL << PGDIR_SHIFT)
#define PGDIR_MASK	(~(PGDIR_SIZE - 1))

/* Bit numbers of an entry. */
#define _PAGE_BIT_PRESENT	0
#define _PAGE_BIT_RW		1
#define _PAGE_BIT_USER		2
#define _PAGE_BIT_PWT		3
#define _PAGE_BIT_PCD		4
#define _PAGE_BIT_ACCESSED	5
#define _PAGE_BIT_DIRTY		6
#define _PAGE_BIT_PSE		7	/* leaf of 2 MiB or 1 GiB */
#define _PAGE_BIT_PAT		7	/* in a 4 KiB entry */
#define _PAGE_BIT_GLOBAL	8
#define _PAGE_BIT_SOFTW1	9
#define _PAGE_BIT_SOFTW2	10
#define _PAGE_BIT_SOFTW3	11
#define _PAGE_BIT_PAT_LARGE	12	/* in a 2 MiB or 1 GiB leaf */
#define _PAGE_BIT_SPECIAL	_PAGE_BIT_SOFTW1
#define _PAGE_BIT_SOFT_DIRTY	_PAGE_BIT_SOFTW3
#define _PAGE_BIT_DEVMAP	58
#define _PAGE_BIT_PKEY_BIT0	59
#define _PAGE_BIT_PKEY_BIT1	60
#define _PAGE_BIT_PKEY_BIT2	61
#define _PAGE_BIT_PKEY_BIT3	62
#define _PAGE_BIT_NX		63
/* Without Present, the Global bit marks a kept but inaccessible mapping. */
#define _PAGE_BIT_PROTNONE	_PAGE_BIT_GLOBAL

#define _PAGE_PAT		(1UL << _PAGE_BIT_PAT)
#define _PAGE_PAT_LARGE		(1UL << _PAGE_BIT_PAT_LARGE)
#define _PAGE_SPECIAL		(1UL << _PAGE_BIT_SPECIAL)
#define _PAGE_SOFT_DIRTY	(1UL << _PAGE_BIT_SOFT_DIRTY)
#define _PAGE_DEVMAP		(1UL << _PAGE_BIT_DEVMAP)
#define _PAGE_PKEY_BIT0		(1UL << _PAGE_BIT_PKEY_BIT0)
#define _PAGE_PKEY_BIT1		(1UL << _PAGE_BIT_PKEY_BIT1)
#define _PAGE_PKEY_BIT2		(1UL << _PAGE_BIT_PKEY_BIT2)
#define _PAGE_PKEY_BIT3		(1UL << _PAGE_BIT_PKEY_BIT3)
#define _PAGE_PKEY_MASK		(_PAGE_PKEY_BIT0 | _PAGE_PKEY_BIT1 | _PAGE_PKEY_BIT2 | \
				 _PAGE_PKEY_BIT3)
#define _PAGE_PROTNONE		(1UL << _PAGE_BIT_PROTNONE)
/* A swapped-out page keeps its soft-dirty mark in the PSE position. */
#define _PAGE_SWP_SOFT_DIRTY	_PAGE_PSE

/* A kernel-written dirty mark is a soft-dirty mark as well. */
#define _PAGE_DIRTY_BITS	(_PAGE_DIRTY | _PAGE_SOFT_DIRTY)

/* The frame fields of the three leaf sizes (46-bit physical addresses)
 * and the flag fields around them. */
#define __PHYSICAL_MASK		((1UL << __PHYSICAL_MASK_SHIFT) - 1)
#define PHYSICAL_PAGE_MASK	(PAGE_MASK & __PHYSICAL_MASK)
#define PHYSICAL_PMD_PAGE_MASK	(PMD_MASK & __PHYSICAL_MASK)
#define PHYSICAL_PUD_PAGE_MASK	(PUD_MASK & __PHYSICAL_MASK)
#define PTE_FLAGS_MASK		(~PTE_PFN_MASK)
#define PMD_FLAGS_MASK		(~PHYSICAL_PMD_PAGE_MASK)
#define PUD_FLAGS_MASK		(~PHYSICAL_PUD_PAGE_MASK)
static_assert(PTE_PFN_MASK == 0x00003ffffffff000UL);
static_assert(PTE_FLAGS_MASK == 0xffffc00000000fffUL);
static_assert(PMD_FLAGS_MASK == 0xffffc000001fffffUL);
static_assert(PUD_FLAGS_MASK == 0xffffc0003fffffffUL);

/* Table pointers: kernel tables (_KERNPG_TABLE, used by the identity-map
 * builder) and the pointer flags that every other table link carries. */
#define _KERNPG_TABLE	(_PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY)
#define _PAGE_TABLE	(_PAGE_PRESENT | _PAGE_RW | _PAGE_USER | _PAGE_ACCESSED | _PAGE_DIRTY)
static_assert(_KERNPG_TABLE == 0x63 && _PAGE_TABLE == 0x67);

/* Kernel mappings. */
#define __PAGE_KERNEL_EXEC	(__PAGE_KERNEL & ~_PAGE_NX)
#define __PAGE_KERNEL_LARGE	(__PAGE_KERNEL | _PAGE_PSE)
#define __PAGE_KERNEL_LARGE_EXEC (__PAGE_KERNEL_EXEC | _PAGE_PSE)
#define __PAGE_KERNEL_RO	(__PAGE_KERNEL & ~_PAGE_RW)
#define PAGE_KERNEL_LARGE	__pgprot(__PAGE_KERNEL_LARGE)
#define PAGE_KERNEL_EXEC	__pgprot(__PAGE_KERNEL_EXEC)
static_assert(__PAGE_KERNEL == 0x8000000000000163UL);
static_assert(__PAGE_KERNEL_LARGE == 0x80000000000001e3UL);

/* User protections: the values protection_map is made of. */
#define PAGE_NONE		__pgprot(_PAGE_PROTNONE | _PAGE_ACCESSED)
#define PAGE_SHARED		__pgprot(_PAGE_PRESENT | _PAGE_RW | _PAGE_USER | _PAGE_ACCESSED | _PAGE_NX)
#define PAGE_SHARED_EXEC	__pgprot(_PAGE_PRESENT | _PAGE_RW | _PAGE_USER | _PAGE_ACCESSED)
#define PAGE_COPY_NOEXEC	__pgprot(_PAGE_PRESENT | _PAGE_USER | _PAGE_ACCESSED | _PAGE_NX)
#define PAGE_COPY_EXEC		__pgprot(_PAGE_PRESENT | _PAGE_USER | _PAGE_ACCESSED)
#define PAGE_COPY		PAGE_COPY_NOEXEC
#define PAGE_READONLY		__pgprot(_PAGE_PRESENT | _PAGE_USER | _PAGE_ACCESSED | _PAGE_NX)
#define PAGE_READONLY_EXEC	__pgprot(_PAGE_PRESENT | _PAGE_USER | _PAGE_ACCESSED)

/* Mapping sizes, as lookups report them. */
enum pg_level {
	PG_LEVEL_NONE,
	PG_LEVEL_4K,
	PG_LEVEL_2M,
	PG_LEVEL_1G,
	PG_LEVEL_NUM
};

/*
 * The kernel half.  The direct map, the vmalloc area and the page
 * descriptor map start at variables (region randomisation moves them);
 * everything else is fixed.
 */
#define __VMALLOC_BASE		0xffffc90000000000UL
#define __VMEMMAP_BASE		0xffffea0000000000UL
#define VMALLOC_SIZE_TB		32UL
#define VMALLOC_START		vmalloc_base
#define VMALLOC_END		(VMALLOC_START + (VMALLOC_SIZE_TB << 40) - 1)
#define VMEMMAP_START		vmemmap_base
/* Modules and their data: the top 1 GiB less the fixed-map's 16 MiB. */
#define MODULES_VADDR		0xffffffffc0000000UL
#define MODULES_END		0xffffffffff000000UL
#define MODULES_LEN		(MODULES_END - MODULES_VADDR)
#define MAXMEM			(1UL << __PHYSICAL_MASK_SHIFT)

KOVRA_BEGIN_DECLS
extern unsigned long vmalloc_base;
extern unsigned long vmemmap_base;
/* The entry bits this processor supports: Present leaves are masked with
 * it (no NX or Global where the processor lacks them). */
extern pteval_t __supported_pte_mask;
KOVRA_END_DECLS

#endif
