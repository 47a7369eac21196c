/* Privileged processor instructions, native forms. */
#ifndef ASM_SPECIAL_INSNS_H
#define ASM_SPECIAL_INSNS_H

#include <kovra/types.h>

static inline unsigned long native_read_cr0(void) { unsigned long v; __asm__ __volatile__("mov %%cr0, %0" : "=r"(v)); return v; }
static inline void native_write_cr0(unsigned long v) { __asm__ __volatile__("mov %0, %%cr0" :: "r"(v) : "memory"); }
static inline unsigned long native_read_cr2(void) { unsigned long v; __asm__ __volatile__("mov %%cr2, %0" : "=r"(v)); return v; }
static inline void native_write_cr2(unsigned long v) { __asm__ __volatile__("mov %0, %%cr2" :: "r"(v) : "memory"); }
static inline unsigned long native_read_cr3(void) { unsigned long v; __asm__ __volatile__("mov %%cr3, %0" : "=r"(v)); return v; }
static inline void native_write_cr3(unsigned long v) { __asm__ __volatile__("mov %0, %%cr3" :: "r"(v) : "memory"); }
static inline unsigned long native_read_cr4(void) { unsigned long v; __asm__ __volatile__("mov %%cr4, %0" : "=r"(v)); return v; }
static inline void native_write_cr4(unsigned long v) { __asm__ __volatile__("mov %0, %%cr4" :: "r"(v) : "memory"); }
static inline void native_halt(void) { __asm__ __volatile__("hlt" ::: "memory"); }
static inline void native_irq_disable(void) { __asm__ __volatile__("cli" ::: "memory"); }
static inline void native_irq_enable(void) { __asm__ __volatile__("sti" ::: "memory"); }
static inline unsigned long native_save_fl(void) { unsigned long f; __asm__ __volatile__("pushf; pop %0" : "=rm"(f) :: "memory"); return f; }
#ifdef KOVRA_HOST
/* In host tests threads stand in for CPUs, but the host preempts them: a
 * spinner gives its time slice to the thread it waits for, or a queue of
 * spinners on a few host cores waits a slice for every hand-over. */
extern "C" int sched_yield(void) noexcept;
static inline void cpu_relax(void) { sched_yield(); }
#else
static inline void cpu_relax(void) { __asm__ __volatile__("pause" ::: "memory"); }
#endif

static inline void native_cpuid(unsigned int *eax, unsigned int *ebx, unsigned int *ecx, unsigned int *edx)
{
	__asm__ __volatile__("cpuid" : "=a"(*eax), "=b"(*ebx), "=c"(*ecx), "=d"(*edx) : "0"(*eax), "2"(*ecx) : "memory");
}

static inline void cpuid_count(unsigned int op, unsigned int count, unsigned int *eax, unsigned int *ebx,
			       unsigned int *ecx, unsigned int *edx)
{
	*eax = op; *ecx = count;
	native_cpuid(eax, ebx, ecx, edx);
}

static inline unsigned int cpuid_eax(unsigned int op) { unsigned int a, b, c, d; cpuid_count(op, 0, &a, &b, &c, &d); return a; }
static inline unsigned int cpuid_ebx(unsigned int op) { unsigned int a, b, c, d; cpuid_count(op, 0, &a, &b, &c, &d); return b; }
static inline unsigned int cpuid_ecx(unsigned int op) { unsigned int a, b, c, d; cpuid_count(op, 0, &a, &b, &c, &d); return c; }
static inline unsigned int cpuid_edx(unsigned int op) { unsigned int a, b, c, d; cpuid_count(op, 0, &a, &b, &c, &d); return d; }

static inline u64 rdtsc(void)
{
	u32 lo, hi;
	__asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
	return ((u64)hi << 32) | lo;
}

#define X86_CR0_PE 0x00000001
#define X86_CR0_WP 0x00010000
#define X86_CR0_PG 0x80000000
#define X86_CR4_PSE 0x00000010
#define X86_CR4_PAE 0x00000020
#define X86_CR4_PGE 0x00000080
#define X86_CR0_TS 0x8UL
#define X86_CR4_PCE 0x00000100
#define X86_CR4_VME 0x00000001
#define X86_CR4_PVI 0x00000002
#define X86_CR4_TSD 0x00000004
#define X86_CR4_DE 0x00000008
#define X86_CR4_SMEP 0x00100000
#define X86_CR4_SMAP 0x00200000
#define X86_CR4_PKE 0x00400000
#define X86_EFLAGS_IF 0x00000200
#define MSR_EFER 0xc0000080
#define MSR_FS_BASE 0xc0000100
#define MSR_GS_BASE 0xc0000101
#define MSR_KERNEL_GS_BASE 0xc0000102
#define MSR_TSC_AUX 0xc0000103
#define EFER_SCE (1 << 0)
#define EFER_LME (1 << 8)
#define EFER_NX  (1 << 11)

#endif
