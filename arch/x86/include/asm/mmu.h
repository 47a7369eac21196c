/* The architecture's part of an address space. */
#ifndef ASM_X86_MMU_H
#define ASM_X86_MMU_H

#include <kovra/types.h>
#include <kovra/mutex.h>
#include <kovra/uaccess.h>

struct desc_struct;
struct vdso_image;

/* A local descriptor table: its entries and their number. */
struct ldt_struct {
	struct desc_struct *entries;
	int size;
};

typedef struct {
	/* The local descriptor table, null when there is none. */
	struct ldt_struct *ldt;
	/* Non-zero: user code may read performance counters (CR4.PCE). */
	atomic_t perf_rdpmc_allowed;
	/* Allocated protection keys (key 0 always) and the execute-only key,
	 * -1 until one is assigned. */
	u16 pkey_allocation_map;
	s16 execute_only_pkey;
	/* 0 for a 64-bit program, else the thread flag of its mode
	 * (TIF_IA32 or TIF_X32). */
	unsigned short ia32_compat;
	/* Serialises changes of the LDT. */
	struct mutex lock;
	/* Where the vDSO's text is mapped and which image it is, null before
	 * it is mapped. */
	void __user *vdso;
	const struct vdso_image *vdso_image;
} mm_context_t;

#endif
