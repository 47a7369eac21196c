/* Processor capability bits, numbered word * 32 + bit as in the capability
 * words of cpuinfo_x86.  Usable from C++ and from assembly; the values carry
 * no blanks because the assembler's macros split their arguments at blanks. */
#ifndef ASM_X86_CPUFEATURES_H
#define ASM_X86_CPUFEATURES_H

/* Capability words, then the bug word. */
#define NCAPINTS		18
#define NBUGINTS		1

/* Word 0: CPUID leaf 1, EDX. */
#define X86_FEATURE_PSE		(0*32+3)	/* 4 MiB (2 MiB in long mode) pages */
#define X86_FEATURE_TSC		(0*32+4)	/* time-stamp counter */
#define X86_FEATURE_MSR		(0*32+5)	/* RDMSR and WRMSR */
#define X86_FEATURE_PGE		(0*32+13)	/* global pages */
#define X86_FEATURE_PAT		(0*32+16)	/* page attribute table */
#define X86_FEATURE_CLFLUSH	(0*32+19)	/* CLFLUSH instruction */

/* Word 1: CPUID leaf 0x80000001, EDX. */
#define X86_FEATURE_NX		(1*32+20)	/* no-execute page bit */
#define X86_FEATURE_GBPAGES	(1*32+26)	/* 1 GiB pages */

/* Word 3: capabilities the kernel derives itself. */
#define X86_FEATURE_UP		(3*32+9)	/* running with one processor */
#define X86_FEATURE_REP_GOOD	(3*32+16)	/* REP MOVSQ/STOSQ are fast */
#define X86_FEATURE_ALWAYS	(3*32+21)	/* set on every processor */

/* Word 9: CPUID leaf 7, subleaf 0, EBX. */
#define X86_FEATURE_ERMS	(9*32+9)	/* enhanced REP MOVSB/STOSB */
#define X86_FEATURE_INVPCID	(9*32+10)	/* INVPCID instruction */
#define X86_FEATURE_CLFLUSHOPT	(9*32+23)	/* CLFLUSHOPT instruction */

/* Word 16: CPUID leaf 7, subleaf 0, ECX. */
#define X86_FEATURE_OSPKE	(16*32+4)	/* protection keys enabled by the OS */

/* Bugs live in the word after the capability words. */
#define X86_BUG(x)		(NCAPINTS*32+(x))

#endif
