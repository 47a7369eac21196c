/* Faults that user space resolves through a userfault descriptor. */
#ifndef KOVRA_USERFAULTFD_K_H
#define KOVRA_USERFAULTFD_K_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>

struct fault_env;
struct mm_struct;

KOVRA_BEGIN_DECLS
/* Hands a missing-page fault of a registered area to the descriptor's
 * reader and sleeps until it is resolved: VMF_RETRY (mmap_sem released),
 * VMF_SIGBUS when nobody can resolve it, or 0 for a fault to repeat once
 * a signal has been handled. */
int handle_userfault(struct fault_env *fe, unsigned long reason);

/* Creates a userfault descriptor for the caller's address space. */
long SyS_userfaultfd(int flags);

/* Fill [dst_start, dst_start + len) of a registered private anonymous
 * area with copies of the caller's memory at src_start, or with the zero
 * page: the bytes installed, or a negative error when none was (-EEXIST
 * when the first page is already present).  Page aligned, non-zero,
 * non-wrapping ranges only. */
long mcopy_atomic(struct mm_struct *dst_mm, unsigned long dst_start, unsigned long src_start,
		  unsigned long len);
long mfill_zeropage(struct mm_struct *dst_mm, unsigned long start, unsigned long len);
/* The pmd entry for the address, with the pud and pmd tables made as
 * needed (it may be populated, even huge); null when out of memory. */
pmd_t *mm_alloc_pmd(struct mm_struct *mm, unsigned long address);
KOVRA_END_DECLS

#endif
