/* Binary search of a sorted array. */
#ifndef KOVRA_BSEARCH_H
#define KOVRA_BSEARCH_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* An element for which cmp(key, element) is 0 (any one of several), or
 * null. */
void *bsearch(const void *key, const void *base, size_t num, size_t size,
	      int (*cmp)(const void *key, const void *elt));
KOVRA_END_DECLS

#endif
