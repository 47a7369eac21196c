/* The arithmetic of working-set detection, free of kernel state so that
 * the host tests check the very code the kernel runs: packing an eviction
 * into a shadow entry, the refault distance, the clock's resolution and
 * the limit on nodes that keep only shadows. */
#ifndef KOVRA_MM_WORKINGSET_MATH_H
#define KOVRA_MM_WORKINGSET_MATH_H

#include <kovra/types.h>
#include <kovra/bitops.h>

/* A shadow entry, from its least significant bit: the exceptional-entry
 * mark (binary 10), the node, the memory group, then the clock. */
#define SHADOW_MARK		2UL
#define SHADOW_MARK_BITS	2
#define SHADOW_NODE_BITS	6
#define SHADOW_MEMCG_BITS	16
#define SHADOW_EVICTION_SHIFT	(SHADOW_MARK_BITS + SHADOW_NODE_BITS + SHADOW_MEMCG_BITS)
#define SHADOW_TIMESTAMP_BITS	(BITS_PER_LONG - SHADOW_EVICTION_SHIFT)
#define SHADOW_EVICTION_MASK	(~0UL >> SHADOW_EVICTION_SHIFT)

KOVRA_BEGIN_DECLS

struct shadow_fields {
	int nid;
	unsigned short memcgid;
	unsigned long eviction;	/* the clock, low bucket bits cleared */
};

/* The clock keeps its low bucket_order bits out of the shadow. */
static inline unsigned long pack_shadow(int memcgid, int nid, unsigned long eviction,
					unsigned int bucket_order)
{
	unsigned long e = (eviction >> bucket_order) & SHADOW_EVICTION_MASK;

	e = (e << SHADOW_MEMCG_BITS) | (unsigned long)(unsigned short)memcgid;
	e = (e << SHADOW_NODE_BITS) | ((unsigned long)nid & ((1UL << SHADOW_NODE_BITS) - 1));
	return (e << SHADOW_MARK_BITS) | SHADOW_MARK;
}

static inline struct shadow_fields unpack_shadow(unsigned long entry, unsigned int bucket_order)
{
	struct shadow_fields f;

	entry >>= SHADOW_MARK_BITS;
	f.nid = (int)(entry & ((1UL << SHADOW_NODE_BITS) - 1));
	entry >>= SHADOW_NODE_BITS;
	f.memcgid = (unsigned short)(entry & ((1UL << SHADOW_MEMCG_BITS) - 1));
	entry >>= SHADOW_MEMCG_BITS;
	f.eviction = entry << bucket_order;
	return f;
}

/* Ticks of the clock between an eviction and now; the wrap-around of the
 * timestamp bits still gives the right distance. */
static inline unsigned long refault_distance(unsigned long now, unsigned long eviction)
{
	return (now - eviction) & SHADOW_EVICTION_MASK;
}

/* The bit length of (pages - 1): 0 for one page. */
static inline unsigned int workingset_max_order(unsigned long pages)
{
	return pages > 1 ? fls_long(pages - 1) : 0;
}

/* Low clock bits dropped so that a distance of all of memory still fits
 * in the timestamp. */
static inline unsigned int workingset_bucket_order(unsigned int max_order)
{
	return max_order > SHADOW_TIMESTAMP_BITS ? max_order - SHADOW_TIMESTAMP_BITS : 0;
}

/* Shadow-only nodes beyond one per sixteen file pages may be reclaimed. */
static inline unsigned long shadow_nodes_freeable(unsigned long nodes, unsigned long file_pages)
{
	unsigned long max_nodes = file_pages >> 4;

	return nodes > max_nodes ? nodes - max_nodes : 0;
}

KOVRA_END_DECLS

#endif
