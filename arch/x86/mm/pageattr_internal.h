/* What the attribute engine needs of the processor: TLB and cache flushes
 * after a change, kept apart so that the engine runs in host tests. */
#ifndef ARCH_X86_MM_PAGEATTR_INTERNAL_H
#define ARCH_X86_MM_PAGEATTR_INTERNAL_H

#include <kovra/types.h>

struct page;

KOVRA_BEGIN_DECLS
/* This CPU's whole TLB, global entries included. */
void cpa_flush_tlb_local(void);
/* Whether CLFLUSH exists, so that caching changes can flush by line. */
bool cpa_has_clflush(void);
/* Every CPU's TLB; with cache set, write back and invalidate caches too. */
void cpa_flush_all(unsigned long cache);
/* Every CPU's TLB, then, with cache set, the lines of the present pages
 * of numpages pages from start. */
void cpa_flush_range(unsigned long start, int numpages, int cache);
/* The same for an address array or, with CPA_PAGE_ARRAY in in_flags, a
 * page array. */
void cpa_flush_array(unsigned long *start, int numpages, int cache, int in_flags,
		     struct page **pages);
KOVRA_END_DECLS

#endif
