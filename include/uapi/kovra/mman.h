/* Memory-mapping requests: access rights and mapping flags of mmap. */
#ifndef UAPI_KOVRA_MMAN_H
#define UAPI_KOVRA_MMAN_H

#define PROT_NONE	0x0
#define PROT_READ	0x1
#define PROT_WRITE	0x2
#define PROT_EXEC	0x4
#define PROT_SEM	0x8		/* accepted and ignored */
#define PROT_GROWSDOWN	0x01000000	/* mprotect: down to the start of a stack */
#define PROT_GROWSUP	0x02000000	/* mprotect: up to the end of an upward stack */

#define MAP_SHARED	0x01
#define MAP_PRIVATE	0x02
#define MAP_TYPE	0x0f		/* exactly one of the two above */
#define MAP_FIXED	0x10
#define MAP_ANONYMOUS	0x20
#define MAP_32BIT	0x40		/* below 2 GiB */
#define MAP_GROWSDOWN	0x0100
#define MAP_DENYWRITE	0x0800
#define MAP_EXECUTABLE	0x1000
#define MAP_LOCKED	0x2000
#define MAP_NORESERVE	0x4000
#define MAP_POPULATE	0x8000
#define MAP_NONBLOCK	0x10000
#define MAP_HUGETLB	0x40000

/* The base-2 logarithm of a huge page size, for MAP_HUGETLB. */
#define MAP_HUGE_SHIFT	26
#define MAP_HUGE_MASK	0x3f

/* Initial rights of a new protection key. */
#define PKEY_DISABLE_ACCESS	0x1
#define PKEY_DISABLE_WRITE	0x2
#define PKEY_ACCESS_MASK	(PKEY_DISABLE_ACCESS | PKEY_DISABLE_WRITE)

/* mremap: the mapping may move; move it to the given address. */
#define MREMAP_MAYMOVE	0x1
#define MREMAP_FIXED	0x2

/* mlock2: lock pages only as they are faulted in. */
#define MLOCK_ONFAULT	0x1

/* mlockall: lock what is mapped now, what is mapped later, on fault. */
#define MCL_CURRENT	0x1
#define MCL_FUTURE	0x2
#define MCL_ONFAULT	0x4

/* madvise advice. */
#define MADV_NORMAL	0
#define MADV_RANDOM	1
#define MADV_SEQUENTIAL	2
#define MADV_WILLNEED	3
#define MADV_DONTNEED	4
#define MADV_FREE	8
#define MADV_REMOVE	9
#define MADV_DONTFORK	10
#define MADV_DOFORK	11
#define MADV_MERGEABLE	12
#define MADV_UNMERGEABLE 13
#define MADV_HUGEPAGE	14
#define MADV_NOHUGEPAGE	15
#define MADV_DONTDUMP	16
#define MADV_DODUMP	17
#define MADV_HWPOISON	100
#define MADV_SOFT_OFFLINE 101

/* msync flags. */
#define MS_ASYNC	0x1
#define MS_INVALIDATE	0x2
#define MS_SYNC		0x4

#define MAP_FAILED	((void *)-1)

#endif
