/* The stack-protector canary lives at byte 40 of the per-CPU area, where
 * compiled code reads it through the GS base. */
#ifndef ASM_STACKPROTECTOR_H
#define ASM_STACKPROTECTOR_H

#include <kovra/types.h>

static __always_inline void set_boot_stack_canary(u64 canary)
{
	__asm__ __volatile__("movq %0, %%gs:40" :: "r"(canary) : "memory");
}

#endif
