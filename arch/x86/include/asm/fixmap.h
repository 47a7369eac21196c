/* Fixed virtual slots at the top of the address space, each one page,
 * mapped and unmapped at run time.  Slot n lies at FIXADDR_TOP - n pages,
 * so a higher slot is a lower address. */
#ifndef ASM_X86_FIXMAP_H
#define ASM_X86_FIXMAP_H

#include <kovra/types.h>
#include <asm/page.h>
#include <asm/pgtable_types.h>
#include <asm/paravirt.h>

/* The last page below the 2 MiB-aligned end of the vsyscall area. */
#define FIXADDR_TOP	0xffffffffff7ff000UL

enum fixed_addresses {
	/* The legacy vsyscall page, at 0xffffffffff600000. */
	VSYSCALL_PAGE = 511,
	/* A read-only second mapping of idt_table: the processor reaches the
	 * table only through it, so a stray write cannot redirect a vector
	 * and SIDT shows no writable address. */
	FIX_RO_IDT = 513,
	/* The local APIC's register page, uncached. */
	FIX_APIC_BASE = 514,
	/* One uncached page per IO-APIC slot. */
	FIX_IO_APIC_BASE_0 = 515,
	FIX_IO_APIC_BASE_END = 515 + 128 - 1,
	/* Two adjacent pages, one window, through which live text is written
	 * (the first is the lower address). */
	FIX_TEXT_POKE1 = 645,
	FIX_TEXT_POKE0 = 646,
	/* The boot-time mapping window: 8 slots of 64 pages, all behind one
	 * page table (one middle-level entry).  Slot s maps upwards from
	 * index FIX_BTMAP_BEGIN - 64 s. */
	FIX_BTMAP_END = 1024,
	FIX_BTMAP_BEGIN = 1535,
};

#define NR_FIX_BTMAPS		64
#define FIX_BTMAPS_SLOTS	8
#define TOTAL_FIX_BTMAPS	(NR_FIX_BTMAPS * FIX_BTMAPS_SLOTS)
static_assert(FIX_BTMAP_BEGIN - FIX_BTMAP_END + 1 == TOTAL_FIX_BTMAPS);

#define __fix_to_virt(x)	(FIXADDR_TOP - ((unsigned long)(x) << PAGE_SHIFT))

static inline unsigned long fix_to_virt(enum fixed_addresses idx)
{
	return __fix_to_virt(idx);
}

KOVRA_BEGIN_DECLS
static inline void set_fixmap(enum fixed_addresses idx, phys_addr_t phys)
{
	__set_fixmap(idx, phys, PAGE_KERNEL);
}

/* Strongly uncached: device registers. */
static inline void set_fixmap_nocache(enum fixed_addresses idx, phys_addr_t phys)
{
	__set_fixmap(idx, phys, __pgprot(__PAGE_KERNEL | cachemode2protval(_PAGE_CACHE_MODE_UC)));
}

static inline void clear_fixmap(enum fixed_addresses idx)
{
	__set_fixmap(idx, 0, __pgprot(0));
}
/* Sets slot idx to the entry pte; a slot past the area is a fatal bug. */
void __native_set_fixmap(unsigned int idx, pte_t pte);
void native_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags);
KOVRA_END_DECLS

#endif
