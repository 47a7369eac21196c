/* Model-specific register numbers. */
#ifndef ASM_X86_MSR_INDEX_H
#define ASM_X86_MSR_INDEX_H

#define MSR_IA32_TSC		0x00000010	/* time-stamp counter */

#endif
