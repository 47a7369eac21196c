/* Alignment of mappings to avoid instruction-cache aliasing. */
#ifndef ASM_X86_ELF_H
#define ASM_X86_ELF_H

#include <kovra/types.h>

/* flags: which mappings are aligned (bit 0 32-bit, bit 1 64-bit). */
struct va_alignment {
	int flags;
	unsigned long mask;
	unsigned long bits;
};

#define ALIGN_VA_32	(1 << 0)
#define ALIGN_VA_64	(1 << 1)

KOVRA_BEGIN_DECLS
extern struct va_alignment va_align;
/* The alignment mask that applies to the current task, 0 when none. */
unsigned long get_align_mask(void);
unsigned long align_vdso_addr(unsigned long addr);
long sys_mmap(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
	      unsigned long fd, unsigned long off);
KOVRA_END_DECLS

#endif
