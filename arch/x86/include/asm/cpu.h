/* Decoding of the CPUID leaf-1 signature (family, model, stepping). */
#ifndef ASM_X86_CPU_H
#define ASM_X86_CPU_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
unsigned int x86_family(unsigned int sig);
unsigned int x86_model(unsigned int sig);
unsigned int x86_stepping(unsigned int sig);
KOVRA_END_DECLS

#endif
