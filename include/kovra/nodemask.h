/* Sets of NUMA nodes: a 64-bit bitmap, one bit per node.  The operations
 * take masks by name (node_set(n, mask)), as the callers keep them as plain
 * values. */
#ifndef KOVRA_NODEMASK_H
#define KOVRA_NODEMASK_H

#include <kovra/types.h>
#include <kovra/kernel.h>
#include <kovra/bitmap.h>

#define NODES_SHIFT  6
#define MAX_NUMNODES (1 << NODES_SHIFT)
/* "No node". */
#define NUMA_NO_NODE (-1)

typedef struct nodemask {
	DECLARE_BITMAP(bits, MAX_NUMNODES);
} nodemask_t;

static_assert(sizeof(nodemask_t) == 8);

#define NODE_MASK_ALL  (nodemask_t{ { ~0UL } })
#define NODE_MASK_NONE (nodemask_t{ { 0UL } })

KOVRA_BEGIN_DECLS

int __next_node_in(int node, const nodemask_t *srcp);
int node_random(const nodemask_t *maskp);

static inline void __node_set(int node, volatile nodemask_t *dstp)
{
	set_bit(node, dstp->bits);
}

static inline void __node_clear(int node, volatile nodemask_t *dstp)
{
	clear_bit(node, dstp->bits);
}

static inline bool __node_isset(int node, const nodemask_t *srcp)
{
	return test_bit(node, srcp->bits);
}

static inline bool __node_test_and_set(int node, nodemask_t *addr)
{
	return test_and_set_bit(node, addr->bits);
}

static inline void __nodes_setall(nodemask_t *dstp, unsigned int nbits)
{
	bitmap_fill(dstp->bits, nbits);
}

static inline void __nodes_clear(nodemask_t *dstp, unsigned int nbits)
{
	bitmap_zero(dstp->bits, nbits);
}

static inline int __first_node(const nodemask_t *srcp)
{
	return (int)min((unsigned long)MAX_NUMNODES, find_first_bit(srcp->bits, MAX_NUMNODES));
}

static inline int __next_node(int n, const nodemask_t *srcp)
{
	return (int)min((unsigned long)MAX_NUMNODES,
			find_next_bit(srcp->bits, MAX_NUMNODES, n + 1));
}

static inline int __first_unset_node(const nodemask_t *maskp)
{
	return (int)min((unsigned long)MAX_NUMNODES,
			find_first_zero_bit(maskp->bits, MAX_NUMNODES));
}

static inline nodemask_t nodemask_of_node(int node)
{
	nodemask_t m = NODE_MASK_NONE;
	__node_set(node, &m);
	return m;
}

static inline int __nodelist_parse(const char *buf, nodemask_t *dstp, int nbits)
{
	return bitmap_parselist(buf, dstp->bits, nbits);
}

KOVRA_END_DECLS

#define node_set(node, dst)         __node_set((node), &(dst))
#define node_clear(node, dst)       __node_clear((node), &(dst))
#define node_isset(node, mask)      __node_isset((node), &(mask))
#define node_test_and_set(node, mask) __node_test_and_set((node), &(mask))
#define nodes_setall(dst)           __nodes_setall(&(dst), MAX_NUMNODES)
#define nodes_clear(dst)            __nodes_clear(&(dst), MAX_NUMNODES)
#define nodes_and(dst, a, b)        bitmap_and((dst).bits, (a).bits, (b).bits, MAX_NUMNODES)
#define nodes_or(dst, a, b)         bitmap_or((dst).bits, (a).bits, (b).bits, MAX_NUMNODES)
#define nodes_xor(dst, a, b)        bitmap_xor((dst).bits, (a).bits, (b).bits, MAX_NUMNODES)
#define nodes_andnot(dst, a, b)     bitmap_andnot((dst).bits, (a).bits, (b).bits, MAX_NUMNODES)
#define nodes_complement(dst, src)  bitmap_complement((dst).bits, (src).bits, MAX_NUMNODES)
#define nodes_equal(a, b)           bitmap_equal((a).bits, (b).bits, MAX_NUMNODES)
#define nodes_intersects(a, b)      bitmap_intersects((a).bits, (b).bits, MAX_NUMNODES)
#define nodes_subset(a, b)          bitmap_subset((a).bits, (b).bits, MAX_NUMNODES)
#define nodes_empty(src)            bitmap_empty((src).bits, MAX_NUMNODES)
#define nodes_full(src)             bitmap_full((src).bits, MAX_NUMNODES)
#define nodes_weight(mask)          bitmap_weight((mask).bits, MAX_NUMNODES)
#define first_node(src)             __first_node(&(src))
#define next_node(n, src)           __next_node((n), &(src))
/* The next node after n in src, wrapping round; MAX_NUMNODES when empty. */
#define next_node_in(n, src)        __next_node_in((n), &(src))
#define first_unset_node(mask)      __first_unset_node(&(mask))
#define nodelist_parse(buf, dst)    __nodelist_parse((buf), &(dst), MAX_NUMNODES)
#define for_each_node_mask(node, mask)                                     \
	for ((node) = first_node(mask); (node) < MAX_NUMNODES;             \
	     (node) = next_node((node), (mask)))

#endif
