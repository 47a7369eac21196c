/* In-place sorting of arrays. */
#ifndef KOVRA_SORT_H
#define KOVRA_SORT_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Heapsort, ascending by cmp, not stable; a null swap picks a word-sized
 * swap for 4- and 8-byte elements and a byte-wise one otherwise. */
void sort(void *base, size_t num, size_t size, int (*cmp)(const void *, const void *),
	  void (*swap)(void *, void *, int size));
KOVRA_END_DECLS

#endif
