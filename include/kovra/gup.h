/*
 * Pinning user pages: kernel code that works on user memory page by page
 * looks up, faulting in where needed, the pages behind a range of user
 * addresses and takes a reference on each.
 */
#ifndef KOVRA_GUP_H
#define KOVRA_GUP_H

#include <kovra/types.h>
#include <kovra/uaccess.h>

struct mm_struct;
struct page;
struct task_struct;
struct vm_area_struct;

/* How a range is pinned (gup_flags). */
#define GUP_WRITE	0x1	/* the caller will write: a write fault if not writable */
#define GUP_TOUCH	0x2	/* mark the page accessed (and dirty for writes) */
#define GUP_GET		0x4	/* take a reference on each page */
#define GUP_DUMP	0x8	/* core dump: holes and special pages are errors */
#define GUP_FORCE	0x10	/* ignore the area's read/write rights (ptrace) */
#define GUP_NOWAIT	0x20	/* start I/O but do not wait for it */
#define GUP_POPULATE	0x40	/* fault pages in (mlock, MAP_POPULATE) */
#define GUP_SPLIT	0x80	/* split transparent huge pages */
#define GUP_HWPOISON	0x100	/* poisoned pages give -EHWPOISON */
#define GUP_NUMA	0x200	/* NUMA-hinting entries count as missing */
#define GUP_MIGRATION	0x400	/* wait for a migration entry to be replaced */
#define GUP_TRIED	0x800	/* the second attempt after a retry */
#define GUP_MLOCK	0x1000	/* mlock the pages of VM_LOCKED areas */
#define GUP_REMOTE	0x2000	/* the address space is not the current task's */
#define GUP_COW		0x4000	/* internal: copy-on-write already broken here */

/* A frame vector: pages or raw frame numbers behind a range of user
 * addresses, for drivers; one block, header and array. */
struct frame_vector {
	unsigned int nr_allocated;	/* capacity */
	unsigned int nr_frames;		/* entries filled */
	bool got_ref;			/* page references are held */
	bool is_pfns;			/* the array holds frame numbers */
	void *ptrs[];
};

struct iovec;
struct compat_iovec;

KOVRA_BEGIN_DECLS
/* The walker: pages handled, or a negative error when none was.  The
 * caller holds mmap_sem for reading; *nonblocking becomes 0 when a fault
 * dropped it. */
long __get_user_pages(struct task_struct *tsk, struct mm_struct *mm, unsigned long start,
		      unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
		      struct vm_area_struct **vmas, int *nonblocking);
long get_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
		    struct page **pages, struct vm_area_struct **vmas);
long get_user_pages_remote(struct task_struct *tsk, struct mm_struct *mm, unsigned long start,
			   unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
			   struct vm_area_struct **vmas);
/* *locked is 1 on entry and 0 on return when mmap_sem was dropped (and
 * is then no longer held). */
long get_user_pages_locked(unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
			   struct page **pages, int *locked);
/* Take and release mmap_sem themselves. */
long __get_user_pages_unlocked(struct task_struct *tsk, struct mm_struct *mm,
			       unsigned long start, unsigned long nr_pages, struct page **pages,
			       unsigned int gup_flags);
long get_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages,
			     unsigned int gup_flags);
/* Resolves one fault (FF_* flags) for kernel code whose atomic user
 * access failed: 0 or an error. */
int fixup_user_fault(struct task_struct *tsk, struct mm_struct *mm, unsigned long address,
		     unsigned int fault_flags, bool *unlocked);
/* The page behind address without faulting: the page, null when a fault
 * is needed, or an error pointer; *page_mask is 511 for a huge page.  The
 * caller holds mmap_sem. */
struct page *follow_page_mask(struct vm_area_struct *vma, unsigned long address,
			      unsigned int flags, unsigned int *page_mask);
/* The page of addr for a core dump, with a reference; null for a hole. */
struct page *get_dump_page(unsigned long addr);
/* The lock-free walk alone, usable with interrupts off: the pages it got. */
int __get_user_pages_fast(unsigned long start, int nr_pages, int write, struct page **pages);

struct frame_vector *frame_vector_create(unsigned int nr_frames);
void frame_vector_destroy(struct frame_vector *vec);
/* Pins (or, in raw-frame areas, looks up) nr_frames from start: the number
 * got, or an error. */
int get_vaddr_frames(unsigned long start, unsigned int nr_frames, unsigned int gup_flags,
		     struct frame_vector *vec);
void put_vaddr_frames(struct frame_vector *vec);
int frame_vector_to_pages(struct frame_vector *vec);
void frame_vector_to_pfns(struct frame_vector *vec);
static inline struct page **frame_vector_pages(struct frame_vector *vec)
{
	return (struct page **)vec->ptrs;
}
static inline unsigned long *frame_vector_pfns(struct frame_vector *vec)
{
	return (unsigned long *)vec->ptrs;
}

long sys_process_vm_readv(int pid, const struct iovec __user *lvec, unsigned long liovcnt,
			  const struct iovec __user *rvec, unsigned long riovcnt,
			  unsigned long flags);
long sys_process_vm_writev(int pid, const struct iovec __user *lvec, unsigned long liovcnt,
			   const struct iovec __user *rvec, unsigned long riovcnt,
			   unsigned long flags);
long compat_sys_process_vm_readv(int pid, const struct compat_iovec __user *lvec,
				 unsigned long liovcnt, const struct compat_iovec __user *rvec,
				 unsigned long riovcnt, unsigned long flags);
long compat_sys_process_vm_writev(int pid, const struct compat_iovec __user *lvec,
				  unsigned long liovcnt, const struct compat_iovec __user *rvec,
				  unsigned long riovcnt, unsigned long flags);
KOVRA_END_DECLS

#endif
