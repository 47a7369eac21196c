/* NUMA memory policies as the allocators see them. */
#ifndef KOVRA_MEMPOLICY_H
#define KOVRA_MEMPOLICY_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* The node the current task's policy picks for its next slab object. */
int mempolicy_slab_node(void);
KOVRA_END_DECLS

#endif
