/* Stable merge sort of an intrusive list. */
#ifndef KOVRA_LIST_SORT_H
#define KOVRA_LIST_SORT_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* cmp may also be called with the same entry twice during long runs, which
 * lets it reschedule; it must accept such calls. */
void list_sort(void *priv, struct list_head *head,
	       int (*cmp)(void *priv, struct list_head *a, struct list_head *b));
KOVRA_END_DECLS

#endif
