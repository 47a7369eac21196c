/*
 * Access rights of areas: translating mmap/mprotect rights into area
 * flags, changing the rights of a range (mprotect and its protection-key
 * form), rewriting the page-table entries of a range, and the system calls
 * that hand out protection keys.
 */
#ifndef KOVRA_MMAN_H
#define KOVRA_MMAN_H

#include <kovra/types.h>
#include <kovra/mm.h>
#include <uapi/kovra/mman.h>

KOVRA_BEGIN_DECLS

/* The area-flag bits that carry an area's protection key. */
#define VM_PKEY_MASK	(VM_PKEY_BIT0 | VM_PKEY_BIT1 | VM_PKEY_BIT2 | VM_PKEY_BIT3)

/* Area flags for PROT_* rights and a protection key. */
static inline unsigned long calc_vm_prot_bits(unsigned long prot, unsigned long pkey)
{
	return (prot & PROT_READ ? VM_READ : 0) | (prot & PROT_WRITE ? VM_WRITE : 0) |
	       (prot & PROT_EXEC ? VM_EXEC : 0) | (pkey & 0xfUL) << VM_PKEY_SHIFT;
}

long sys_mprotect(unsigned long start, size_t len, unsigned long prot);
long sys_pkey_mprotect(unsigned long start, size_t len, unsigned long prot, int pkey);
/* A new protection key of the current address space with the given
 * initial rights (PKEY_DISABLE_*) for the calling thread; or an error. */
long sys_pkey_alloc(unsigned long flags, unsigned long init_val);
/* -EBUSY while an area still carries the key: freeing it then would let
 * the next pkey_alloc hand those areas' access to new rights. */
long sys_pkey_free(int pkey);
/* Advice on the use of a range (MADV_*): 0 or an error; a hole in the
 * range makes the result -ENOMEM once the areas were handled. */
long sys_madvise(unsigned long start, size_t len, int behavior);
/* One byte per page of the range into vec: 1 when the page is resident. */
long sys_mincore(unsigned long start, size_t len, unsigned char __user *vec);
/* Writes shared file mappings of the range back (MS_SYNC). */
long sys_msync(unsigned long start, size_t len, int flags);
/* Gives [start, end) of vma the flags newflags, splitting or merging as
 * needed; *pprev becomes the area that now ends the changed range.  The
 * caller holds mmap_sem for writing. */
int mprotect_fixup(struct vm_area_struct *vma, struct vm_area_struct **pprev,
		   unsigned long start, unsigned long end, unsigned long newflags);
/* Rewrites the present entries of [start, end) of vma with newprot; the
 * number of base pages changed.  prot_numa makes entries inaccessible for
 * NUMA hinting and may run with mmap_sem held only for reading. */
unsigned long change_protection(struct vm_area_struct *vma, unsigned long start,
				unsigned long end, pgprot_t newprot, int dirty_accountable,
				int prot_numa);

KOVRA_END_DECLS

#endif
