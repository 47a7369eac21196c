/* The FPU set-up of the system and of each processor. */
#ifndef ASM_X86_FPU_INTERNAL_H
#define ASM_X86_FPU_INTERNAL_H

#include <kovra/types.h>

struct cpuinfo_x86;

KOVRA_BEGIN_DECLS
void fpu__init_system(struct cpuinfo_x86 *c);
void fpu__init_cpu(void);
KOVRA_END_DECLS

#endif
