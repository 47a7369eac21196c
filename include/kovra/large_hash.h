/* The kernel's big hash tables, sized at start-up to the memory. */
#ifndef KOVRA_LARGE_HASH_H
#define KOVRA_LARGE_HASH_H

#include <kovra/types.h>

#define HASH_EARLY 0x00000001	/* from the boot allocator */
#define HASH_SMALL 0x00000002	/* *_hash_shift holds a minimum size (with HASH_EARLY) */

KOVRA_BEGIN_DECLS
/* Tables allocated after start-up come from vmalloc space when set. */
extern int hashdist;
/* "hashdist=": a number in any base; no value leaves it as it is. */
int set_hashdist(char *str);
/* Usable pages of all zones at start-up (every page is a kernel page
 * here, so the two are equal). */
extern unsigned long nr_kernel_pages;
extern unsigned long nr_all_pages;

/* Never fails: the table shrinks by halves to one page, then the system
 * stops. */
void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize,
			      unsigned long numentries, int scale, int flags,
			      unsigned int *_hash_shift, unsigned int *_hash_mask,
			      unsigned long low_limit, unsigned long high_limit);
KOVRA_END_DECLS

#endif
