/* getcpu through the vDSO: the limit of the per-CPU descriptor (selector
 * 0x7b) holds the CPU number and its node, so one LSL answers without
 * entering the kernel. */
#include "vdso.h"

#define PER_CPU_SELECTOR	0x7b

notrace int __vdso_getcpu(unsigned *cpu, unsigned *node, void *unused)
{
	unsigned int p;

	__asm__ __volatile__("lsl %1, %0" : "=r"(p) : "r"(PER_CPU_SELECTOR));
	if (cpu)
		*cpu = p & 0xfff;
	if (node)
		*node = p >> 12;
	return 0;
}

#if defined(__x86_64__) && !defined(__ILP32__)
int getcpu(unsigned *cpu, unsigned *node, void *unused)
	__attribute__((weak, alias("__vdso_getcpu")));
#endif
