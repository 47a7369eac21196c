/* Huge-page pools. */
#ifndef KOVRA_HUGETLB_H
#define KOVRA_HUGETLB_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* The per-node pool lines of the free-memory dump. */
void hugetlb_show_meminfo(void);
KOVRA_END_DECLS

#endif
