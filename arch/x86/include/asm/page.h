#ifndef ASM_PAGE_H
#define ASM_PAGE_H

#ifdef __ASSEMBLY__
#define _AC(X, Y) X
#else
#define _AC(X, Y) X##Y
#endif

#define PAGE_SHIFT   12
#define PAGE_SIZE    (_AC(1, UL) << PAGE_SHIFT)
#define PAGE_MASK    (~(PAGE_SIZE - 1))
#define PMD_SHIFT    21
#define PMD_SIZE     (_AC(1, UL) << PMD_SHIFT)
#define PMD_MASK     (~(PMD_SIZE - 1))
#define PUD_SHIFT    30
#define PGDIR_SHIFT  39
#define PTRS_PER_PGD 512

#define __START_KERNEL_map  _AC(0xffffffff80000000, UL)
#define __PHYSICAL_START    0x1000000
#define __START_KERNEL      (__START_KERNEL_map + __PHYSICAL_START)
#define __PAGE_OFFSET_BASE  _AC(0xffff880000000000, UL)
#define L4_PAGE_OFFSET      272
#define L4_START_KERNEL     511
#define __PHYSICAL_MASK_SHIFT 46
#define KERNEL_IMAGE_SIZE   (512 * 1024 * 1024)

#define THREAD_SIZE   16384
#define THREAD_SIZE_ORDER 2
#define IRQ_STACK_SIZE 16384

#ifndef __ASSEMBLY__
#include <kovra/types.h>

KOVRA_BEGIN_DECLS
extern unsigned long phys_base;
extern unsigned long page_offset_base;

/* Physical address of a kernel-image object. */
static inline unsigned long __phys_addr_symbol(unsigned long x)
{
	return x - __START_KERNEL_map + phys_base;
}
#define __pa_symbol(x) __phys_addr_symbol((unsigned long)(x))

/* Physical address of a direct-map or kernel-image address. */
static inline unsigned long __phys_addr(unsigned long x)
{
	if (x >= __START_KERNEL_map)
		return x - __START_KERNEL_map + phys_base;
	return x - page_offset_base;
}
bool __virt_addr_valid(unsigned long addr);
KOVRA_END_DECLS
#define __pa(x) __phys_addr((unsigned long)(x))
#define __va(x) ((void *)((unsigned long)(x) + page_offset_base))

#define PFN_UP(x)   (((x) + PAGE_SIZE - 1) >> PAGE_SHIFT)
#define PFN_DOWN(x) ((x) >> PAGE_SHIFT)
#define PFN_PHYS(x) ((phys_addr_t)(x) << PAGE_SHIFT)
#define PAGE_ALIGN(x) (((x) + PAGE_SIZE - 1) & PAGE_MASK)
#endif

#endif
