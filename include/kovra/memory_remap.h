/*
 * User mappings built by hand rather than by faults: drivers mapping frames
 * or kernel pages into an area, walking every entry of a range, the frame
 * behind a raw mapping, access to another process's memory, and the
 * huge-page clear and copy loops.
 */
#ifndef KOVRA_MEMORY_REMAP_H
#define KOVRA_MEMORY_REMAP_H

#include <kovra/types.h>
#include <kovra/mm.h>
#include <kovra/spinlock_types.h>

struct task_struct;

KOVRA_BEGIN_DECLS

/* Maps [addr, addr + size) to the frames from pfn; a copy-on-write area
 * only as a whole.  The caller holds mmap_sem for writing. */
int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
		    unsigned long size, pgprot_t prot);
/* Maps physical [start, start + len) over the whole area, vm_pgoff pages in. */
int vm_iomap_memory(struct vm_area_struct *vma, phys_addr_t start, unsigned long len);
/* Inserts a kernel (non-anonymous) page: -EBUSY where an entry exists. */
int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page);
int vm_insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn);
int vm_insert_pfn_prot(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
		       pgprot_t pgprot);
int vm_insert_mixed(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn);
/* The entry for addr, tables allocated as needed, mapped and locked; null
 * when memory ran out. */
pte_t *__get_locked_pte(struct mm_struct *mm, unsigned long addr, spinlock_t **ptl);
/* Frame or physical address behind a VM_IO/VM_PFNMAP area's entry. */
int follow_pfn(struct vm_area_struct *vma, unsigned long address, unsigned long *pfn);
int follow_phys(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
		unsigned long *prot, resource_size_t *phys);
/* The access operation of raw mappings: len, or an error. */
int generic_access_phys(struct vm_area_struct *vma, unsigned long addr, void *buf, int len,
			int write);
/* Bytes transferred between buf and another address space (GUP_* flags). */
int access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len,
		     unsigned int gup_flags);
/* The same through a task's address space: 0 for a task without one. */
int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len,
		      unsigned int gup_flags);
void clear_huge_page(struct page *page, unsigned long addr, unsigned int pages_per_huge_page);
void copy_user_huge_page(struct page *dst, struct page *src, unsigned long addr,
			 struct vm_area_struct *vma, unsigned int pages_per_huge_page);

KOVRA_END_DECLS

#endif
