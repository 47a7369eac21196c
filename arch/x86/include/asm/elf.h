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
KOVRA_END_DECLS

#endif
