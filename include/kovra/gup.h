/*
 * Pinning user pages: kernel code that works on user memory page by page
 * looks up, faulting in where needed, the pages behind a range of user
 * addresses and takes a reference on each.
 */
#ifndef KOVRA_GUP_H
#define KOVRA_GUP_H

#include <kovra/types.h>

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

KOVRA_BEGIN_DECLS
KOVRA_END_DECLS

#endif
