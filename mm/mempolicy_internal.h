/* What the memory-policy files share: the two object caches. */
#ifndef KOVRA_MM_MEMPOLICY_INTERNAL_H
#define KOVRA_MM_MEMPOLICY_INTERNAL_H

#include <kovra/mempolicy.h>

struct kmem_cache;

KOVRA_BEGIN_DECLS
/* Policies ("numa_policy") and shared-tree range nodes
 * ("shared_policy_node"), both made by numa_policy_init. */
extern struct kmem_cache *policy_cache;
extern struct kmem_cache *sn_cache;
/* The interleave node of the area at addr (units of 1 << shift), or the
 * round-robin node without an area. */
int interleave_nid(struct mempolicy *pol, struct vm_area_struct *vma, unsigned long addr,
		   unsigned int shift);
KOVRA_END_DECLS

#endif
