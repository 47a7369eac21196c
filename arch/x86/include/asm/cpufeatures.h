/* Processor capability bits, numbered word * 32 + bit as in the capability
 * words of cpuinfo_x86.  Usable from C++ and from assembly; the values carry
 * no blanks because the assembler's macros split their arguments at blanks. */
#ifndef ASM_X86_CPUFEATURES_H
#define ASM_X86_CPUFEATURES_H

/* Word 3: capabilities the kernel derives itself. */
#define X86_FEATURE_REP_GOOD	(3*32+16)	/* REP MOVSQ/STOSQ are fast */

/* Word 9: CPUID leaf 7, subleaf 0, EBX. */
#define X86_FEATURE_ERMS	(9*32+9)	/* enhanced REP MOVSB/STOSB */

#endif
