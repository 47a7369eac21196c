/* Processor capability bits, numbered word * 32 + bit as in the capability
 * words of cpuinfo_x86.  Usable from C++ and from assembly; the values carry
 * no blanks because the assembler's macros split their arguments at blanks. */
#ifndef ASM_X86_CPUFEATURES_H
#define ASM_X86_CPUFEATURES_H

/* Capability words, then the bug word. */
#define NCAPINTS		18
#define NBUGINTS		1

/* Word 0: CPUID leaf 1, EDX. */
#define X86_FEATURE_FPU		(0*32+0)
#define X86_FEATURE_VME		(0*32+1)
#define X86_FEATURE_DE		(0*32+2)
#define X86_FEATURE_PSE		(0*32+3)	/* 4 MiB (2 MiB in long mode) pages */
#define X86_FEATURE_TSC		(0*32+4)	/* time-stamp counter */
#define X86_FEATURE_MSR		(0*32+5)	/* RDMSR and WRMSR */
#define X86_FEATURE_PAE		(0*32+6)
#define X86_FEATURE_MCE		(0*32+7)
#define X86_FEATURE_CX8		(0*32+8)
#define X86_FEATURE_APIC	(0*32+9)	/* on-chip local APIC */
#define X86_FEATURE_SEP		(0*32+11)
#define X86_FEATURE_MTRR	(0*32+12)
#define X86_FEATURE_PGE		(0*32+13)	/* global pages */
#define X86_FEATURE_MCA		(0*32+14)
#define X86_FEATURE_CMOV	(0*32+15)
#define X86_FEATURE_PAT		(0*32+16)	/* page attribute table */
#define X86_FEATURE_PSE36	(0*32+17)
#define X86_FEATURE_PN		(0*32+18)
#define X86_FEATURE_CLFLUSH	(0*32+19)	/* CLFLUSH instruction */
#define X86_FEATURE_DS		(0*32+21)	/* debug store */
#define X86_FEATURE_ACPI	(0*32+22)
#define X86_FEATURE_MMX		(0*32+23)
#define X86_FEATURE_FXSR	(0*32+24)
#define X86_FEATURE_XMM		(0*32+25)
#define X86_FEATURE_XMM2	(0*32+26)
#define X86_FEATURE_SELFSNOOP	(0*32+27)
#define X86_FEATURE_HT		(0*32+28)	/* several logical processors per package */
#define X86_FEATURE_ACC		(0*32+29)
#define X86_FEATURE_IA64	(0*32+30)
#define X86_FEATURE_PBE		(0*32+31)

/* Word 1: CPUID leaf 0x80000001, EDX. */
#define X86_FEATURE_SYSCALL	(1*32+11)
#define X86_FEATURE_MP		(1*32+19)
#define X86_FEATURE_NX		(1*32+20)	/* no-execute page bit */
#define X86_FEATURE_MMXEXT	(1*32+22)
#define X86_FEATURE_FXSR_OPT	(1*32+25)
#define X86_FEATURE_GBPAGES	(1*32+26)	/* 1 GiB pages */
#define X86_FEATURE_RDTSCP	(1*32+27)
#define X86_FEATURE_LM		(1*32+29)

/* Word 3: capabilities the kernel derives itself. */
#define X86_FEATURE_K8		(3*32+4)	/* AMD family 0xf or later */
#define X86_FEATURE_CONSTANT_TSC (3*32+8)	/* TSC ticks at a constant rate */
#define X86_FEATURE_UP		(3*32+9)	/* running with one processor */
#define X86_FEATURE_ART		(3*32+10)	/* Always Running Timer converts to the TSC */
#define X86_FEATURE_ARCH_PERFMON (3*32+11)
#define X86_FEATURE_PEBS	(3*32+12)
#define X86_FEATURE_BTS		(3*32+13)
#define X86_FEATURE_SYSCALL32	(3*32+14)	/* SYSCALL in 32-bit mode */
#define X86_FEATURE_SYSENTER32	(3*32+15)	/* SYSENTER in 32-bit mode */
#define X86_FEATURE_REP_GOOD	(3*32+16)	/* REP MOVSQ/STOSQ are fast */
#define X86_FEATURE_MFENCE_RDTSC (3*32+17)	/* MFENCE orders RDTSC */
#define X86_FEATURE_LFENCE_RDTSC (3*32+18)	/* LFENCE orders RDTSC */
#define X86_FEATURE_ACC_POWER	(3*32+19)
#define X86_FEATURE_NOPL	(3*32+20)	/* the long NOPs */
#define X86_FEATURE_ALWAYS	(3*32+21)	/* set on every processor */
#define X86_FEATURE_XTOPOLOGY	(3*32+22)	/* topology from CPUID leaf 0xb */
#define X86_FEATURE_TSC_RELIABLE (3*32+23)	/* TSC known to be reliable */
#define X86_FEATURE_NONSTOP_TSC	(3*32+24)	/* TSC keeps running in C states */
#define X86_FEATURE_EXTD_APICID	(3*32+26)	/* 8-bit APIC ids on AMD */
#define X86_FEATURE_AMD_DCM	(3*32+27)	/* several nodes per package */
#define X86_FEATURE_APERFMPERF	(3*32+28)
#define X86_FEATURE_EAGER_FPU	(3*32+29)	/* FPU state switched on every context switch */
#define X86_FEATURE_NONSTOP_TSC_S3 (3*32+30)	/* TSC keeps running in S3 */

/* Word 4: CPUID leaf 1, ECX. */
#define X86_FEATURE_XMM3	(4*32+0)
#define X86_FEATURE_MWAIT	(4*32+3)	/* MONITOR and MWAIT */
#define X86_FEATURE_VMX		(4*32+5)
#define X86_FEATURE_EST		(4*32+7)
#define X86_FEATURE_SSSE3	(4*32+9)
#define X86_FEATURE_CX16	(4*32+13)
#define X86_FEATURE_PCID	(4*32+17)
#define X86_FEATURE_DCA		(4*32+18)
#define X86_FEATURE_XMM4_1	(4*32+19)
#define X86_FEATURE_XMM4_2	(4*32+20)
#define X86_FEATURE_X2APIC	(4*32+21)
#define X86_FEATURE_POPCNT	(4*32+23)
#define X86_FEATURE_TSC_DEADLINE_TIMER (4*32+24)
#define X86_FEATURE_XSAVE	(4*32+26)
#define X86_FEATURE_OSXSAVE	(4*32+27)
#define X86_FEATURE_AVX		(4*32+28)
#define X86_FEATURE_RDRAND	(4*32+30)
#define X86_FEATURE_HYPERVISOR	(4*32+31)

/* Word 5: Centaur leaf 0xc0000001, EDX. */
#define X86_FEATURE_XSTORE	(5*32+2)
#define X86_FEATURE_XSTORE_EN	(5*32+3)
#define X86_FEATURE_XCRYPT	(5*32+6)
#define X86_FEATURE_XCRYPT_EN	(5*32+7)

/* Word 6: CPUID leaf 0x80000001, ECX. */
#define X86_FEATURE_LAHF_LM	(6*32+0)
#define X86_FEATURE_CMP_LEGACY	(6*32+1)	/* hyper-threading bit means cores */
#define X86_FEATURE_SVM		(6*32+2)
#define X86_FEATURE_EXTAPIC	(6*32+3)
#define X86_FEATURE_3DNOWPREFETCH (6*32+8)
#define X86_FEATURE_OSVW	(6*32+9)	/* OS-visible workarounds */
#define X86_FEATURE_IBS		(6*32+10)
#define X86_FEATURE_NODEID_MSR	(6*32+19)
#define X86_FEATURE_TOPOEXT	(6*32+22)	/* topology extension leaves */
#define X86_FEATURE_BPEXT	(6*32+26)	/* breakpoint address masks */
#define X86_FEATURE_MWAITX	(6*32+29)

/* Word 7: kernel-defined, filled from scattered CPUID bits. */
#define X86_FEATURE_CPB		(7*32+2)	/* core performance boost */
#define X86_FEATURE_EPB		(7*32+3)	/* energy-performance bias */
#define X86_FEATURE_HW_PSTATE	(7*32+8)
#define X86_FEATURE_PROC_FEEDBACK (7*32+9)
#define X86_FEATURE_INTEL_PT	(7*32+15)
#define X86_FEATURE_AVX512_4VNNIW (7*32+16)
#define X86_FEATURE_AVX512_4FMAPS (7*32+17)

/* Word 8: kernel-defined virtualisation flags. */
#define X86_FEATURE_TPR_SHADOW	(8*32+0)
#define X86_FEATURE_VNMI	(8*32+1)
#define X86_FEATURE_FLEXPRIORITY (8*32+2)
#define X86_FEATURE_EPT		(8*32+3)
#define X86_FEATURE_VPID	(8*32+4)
#define X86_FEATURE_VMMCALL	(8*32+15)

/* Word 9: CPUID leaf 7, subleaf 0, EBX. */
#define X86_FEATURE_FSGSBASE	(9*32+0)
#define X86_FEATURE_AVX2	(9*32+5)
#define X86_FEATURE_SMEP	(9*32+7)	/* supervisor-mode execution prevention */
#define X86_FEATURE_ERMS	(9*32+9)	/* enhanced REP MOVSB/STOSB */
#define X86_FEATURE_INVPCID	(9*32+10)	/* INVPCID instruction */
#define X86_FEATURE_MPX		(9*32+14)	/* memory protection extensions */
#define X86_FEATURE_AVX512F	(9*32+16)
#define X86_FEATURE_AVX512DQ	(9*32+17)
#define X86_FEATURE_RDSEED	(9*32+18)
#define X86_FEATURE_SMAP	(9*32+20)	/* supervisor-mode access prevention */
#define X86_FEATURE_CLFLUSHOPT	(9*32+23)	/* CLFLUSHOPT instruction */
#define X86_FEATURE_AVX512PF	(9*32+26)
#define X86_FEATURE_AVX512ER	(9*32+27)
#define X86_FEATURE_AVX512CD	(9*32+28)
#define X86_FEATURE_AVX512BW	(9*32+30)
#define X86_FEATURE_AVX512VL	(9*32+31)

/* Word 10: CPUID leaf 0xd, subleaf 1, EAX. */
#define X86_FEATURE_XSAVEOPT	(10*32+0)
#define X86_FEATURE_XSAVEC	(10*32+1)
#define X86_FEATURE_XGETBV1	(10*32+2)
#define X86_FEATURE_XSAVES	(10*32+3)

/* Words 11 and 12: CPUID leaf 0xf, subleaves 0 and 1, EDX. */
#define X86_FEATURE_CQM_LLC	(11*32+1)
#define X86_FEATURE_CQM_OCCUP_LLC (12*32+0)
#define X86_FEATURE_CQM_MBM_TOTAL (12*32+1)
#define X86_FEATURE_CQM_MBM_LOCAL (12*32+2)

/* Word 14: CPUID leaf 6, EAX. */
#define X86_FEATURE_DTHERM	(14*32+0)
#define X86_FEATURE_ARAT	(14*32+2)	/* APIC timer runs in deep C states */

/* Word 16: CPUID leaf 7, subleaf 0, ECX. */
#define X86_FEATURE_PKU		(16*32+3)	/* protection keys */
#define X86_FEATURE_OSPKE	(16*32+4)	/* protection keys enabled by the OS */

/* Bugs live in the word after the capability words. */
#define X86_BUG(x)		(NCAPINTS*32+(x))

#define X86_BUG_AMD_TLB_MMATCH	X86_BUG(3)
#define X86_BUG_FDIV		X86_BUG(1)	/* FPU divides wrongly */
#define X86_BUG_FXSAVE_LEAK	X86_BUG(6)
#define X86_BUG_CLFLUSH_MONITOR	X86_BUG(7)
#define X86_BUG_SYSRET_SS_ATTRS	X86_BUG(8)
#define X86_BUG_ESPFIX		X86_BUG(9)
#define X86_BUG_NULL_SEG	X86_BUG(10)	/* a null selector keeps the old base */
#define X86_BUG_SWAPGS_FENCE	X86_BUG(11)
#define X86_BUG_MONITOR		X86_BUG(12)
#define X86_BUG_AMD_E400	X86_BUG(13)

#endif
