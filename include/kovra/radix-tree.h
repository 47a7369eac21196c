/* The radix tree: a sparse map from unsigned long indices to pointer-sized
 * entries, 64 slots (6 index bits) per node, with three one-bit tags per
 * entry summarised on every node above it.
 *
 * Writers are serialised by the owner's lock; readers may walk the tree
 * under the RCU read lock.  An insert under a spinlock cannot fail for want
 * of memory if the caller preloaded nodes on its CPU beforehand.  Entries
 * of order k cover 2^k aligned indices.
 *
 * The two low bits of every slot (and of the root word) tell what it holds:
 *   00  an item (null: empty);
 *   01  an internal entry: a node (the node's address | 1), a sibling entry
 *       (the address of another slot of the same node | 1, for entries of
 *       order k), or the retry entry (1 alone), which sends a lock-free
 *       reader back to the root;
 *   10  an item too: small values stored shifted left by two with this
 *       marker (exceptional entries).  The tree treats them as items.
 */
#ifndef KOVRA_RADIX_TREE_H
#define KOVRA_RADIX_TREE_H

#include <kovra/types.h>
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/gfp.h>
#include <kovra/list.h>
#include <kovra/preempt.h>
#include <kovra/rcupdate.h>

#define RADIX_TREE_ENTRY_MASK         3UL
#define RADIX_TREE_INTERNAL_NODE      1UL
#define RADIX_TREE_EXCEPTIONAL_ENTRY  2
#define RADIX_TREE_EXCEPTIONAL_SHIFT  2
#define RADIX_TREE_RETRY              ((void *)RADIX_TREE_INTERNAL_NODE)

#define RADIX_TREE_MAP_SHIFT  6
#define RADIX_TREE_MAP_SIZE   (1UL << RADIX_TREE_MAP_SHIFT)
#define RADIX_TREE_MAP_MASK   (RADIX_TREE_MAP_SIZE - 1)
#define RADIX_TREE_MAX_TAGS   3
#define RADIX_TREE_TAG_LONGS  ((RADIX_TREE_MAP_SIZE + BITS_PER_LONG - 1) / BITS_PER_LONG)
#define RADIX_TREE_INDEX_BITS (8 * sizeof(unsigned long))
/* Nodes on the longest path from the root. */
#define RADIX_TREE_MAX_PATH   DIV_ROUND_UP(RADIX_TREE_INDEX_BITS, RADIX_TREE_MAP_SHIFT)

/* Iteration flags of radix_tree_next_chunk. */
#define RADIX_TREE_ITER_TAG_MASK 0x00FF
#define RADIX_TREE_ITER_TAGGED   0x0100	/* only entries with the tag */
#define RADIX_TREE_ITER_CONTIG   0x0200	/* stop at the first hole */

struct radix_tree_node {
	unsigned char shift;	/* index bits below this node */
	unsigned char offset;	/* slot number in the parent */
	unsigned int count;	/* non-null slots, sibling entries included */
	union {
		struct {
			struct radix_tree_node *parent;
			void *private_data;	/* the user's; links preloaded nodes */
		};
		struct rcu_head rcu_head;	/* while waiting to be freed */
	};
	struct list_head private_list;	/* the user's */
	void *slots[RADIX_TREE_MAP_SIZE];
	unsigned long tags[RADIX_TREE_MAX_TAGS][RADIX_TREE_TAG_LONGS];
};

/* Bits 0-25 of gfp_mask: allocation flags of the nodes; bits 26-28: one
 * per tag, set while any entry carries that tag. */
struct radix_tree_root {
	gfp_t gfp_mask;
	struct radix_tree_node *rnode;
};

/* The caller's iteration state. */
struct radix_tree_iter {
	unsigned long index;		/* index of the current slot */
	unsigned long next_index;	/* one past the current chunk; 0 once wrapped */
	unsigned long tags;		/* the chunk's tag bits, bit 0 = current slot */
	unsigned int shift;		/* a slot covers 1 << shift indices */
};

static_assert(RADIX_TREE_MAX_PATH == 11);
static_assert(RADIX_TREE_TAG_LONGS == 1);

#define RADIX_TREE_INIT(mask) { (mask), nullptr }
#define RADIX_TREE(name, mask) struct radix_tree_root name = RADIX_TREE_INIT(mask)

KOVRA_BEGIN_DECLS

void radix_tree_init(void);

__must_check int radix_tree_preload(gfp_t gfp_mask);
__must_check int radix_tree_maybe_preload(gfp_t gfp_mask);
__must_check int radix_tree_maybe_preload_order(gfp_t gfp_mask, int order);

int __radix_tree_create(struct radix_tree_root *root, unsigned long index, unsigned int order,
			struct radix_tree_node **nodep, void ***slotp);
int __radix_tree_insert(struct radix_tree_root *root, unsigned long index, unsigned int order,
			void *item);
void *__radix_tree_lookup(struct radix_tree_root *root, unsigned long index,
			  struct radix_tree_node **nodep, void ***slotp);
void *radix_tree_lookup(struct radix_tree_root *root, unsigned long index);
void **radix_tree_lookup_slot(struct radix_tree_root *root, unsigned long index);

void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag);
void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tag_get(struct radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tagged(struct radix_tree_root *root, unsigned int tag);
void radix_tree_clear_tags(struct radix_tree_root *root, struct radix_tree_node *node,
			   void **slot);

void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item);
void *radix_tree_delete(struct radix_tree_root *root, unsigned long index);
bool __radix_tree_delete_node(struct radix_tree_root *root, struct radix_tree_node *node);

void **radix_tree_next_chunk(struct radix_tree_root *root, struct radix_tree_iter *iter,
			     unsigned int flags);

unsigned int radix_tree_gang_lookup(struct radix_tree_root *root, void **results,
				    unsigned long first_index, unsigned int max_items);
unsigned int radix_tree_gang_lookup_slot(struct radix_tree_root *root, void ***results,
					 unsigned long *indices, unsigned long first_index,
					 unsigned int max_items);
unsigned int radix_tree_gang_lookup_tag(struct radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items,
					unsigned int tag);
unsigned int radix_tree_gang_lookup_tag_slot(struct radix_tree_root *root, void ***results,
					     unsigned long first_index, unsigned int max_items,
					     unsigned int tag);
unsigned long radix_tree_range_tag_if_tagged(struct radix_tree_root *root,
					     unsigned long *first_indexp, unsigned long last_index,
					     unsigned long nr_to_tag, unsigned int iftag,
					     unsigned int settag);
unsigned long radix_tree_locate_item(struct radix_tree_root *root, void *item);

static inline void INIT_RADIX_TREE(struct radix_tree_root *root, gfp_t mask)
{
	root->gfp_mask = mask;
	root->rnode = nullptr;
}

static inline int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *entry)
{
	return __radix_tree_insert(root, index, 0, entry);
}

static inline bool radix_tree_empty(struct radix_tree_root *root)
{
	return root->rnode == nullptr;
}

static inline void radix_tree_preload_end(void)
{
	preempt_enable();
}

static inline bool radix_tree_is_internal_node(void *ptr)
{
	return ((unsigned long)ptr & RADIX_TREE_ENTRY_MASK) == RADIX_TREE_INTERNAL_NODE;
}

/* A slot's content for a lock-free reader. */
static inline void *radix_tree_deref_slot(void **pslot)
{
	return rcu_dereference(*pslot);
}

/* The same for the writer, who holds the tree's lock. */
static inline void *radix_tree_deref_slot_protected(void **pslot)
{
	return *pslot;
}

/* An internal entry met by a lock-free reader: look the index up again. */
static inline int radix_tree_deref_retry(void *arg)
{
	return unlikely(radix_tree_is_internal_node(arg));
}

static inline int radix_tree_exceptional_entry(void *arg)
{
	return (unsigned long)arg & RADIX_TREE_EXCEPTIONAL_ENTRY;
}

static inline int radix_tree_exception(void *arg)
{
	return unlikely((unsigned long)arg & RADIX_TREE_ENTRY_MASK);
}

/* Stores a new item into a slot found by a lookup. */
static inline void radix_tree_replace_slot(void **pslot, void *item)
{
	if (radix_tree_is_internal_node(item))
		BUG();
	rcu_assign_pointer(*pslot, item);
}

/* Iteration.  A walk is a sequence of chunks (the slots of one node),
 * each found by radix_tree_next_chunk and walked by radix_tree_next_slot. */

static __always_inline void **radix_tree_iter_init(struct radix_tree_iter *iter,
						   unsigned long start)
{
	/* index 0 with next_index start: the first chunk comes from start,
	 * and a start of 0 does not count as wrapped. */
	iter->index = 0;
	iter->next_index = start;
	return nullptr;
}

/* The current slot was being changed: look the chunk up again from the
 * same index. */
static inline void **radix_tree_iter_retry(struct radix_tree_iter *iter)
{
	iter->next_index = iter->index;
	iter->tags = 0;
	return nullptr;
}

static inline unsigned long __radix_tree_iter_add(struct radix_tree_iter *iter,
						  unsigned long slots)
{
	return iter->index + (slots << iter->shift);
}

/* Skips the rest of the chunk, resuming after the current slot. */
static inline void **radix_tree_iter_next(struct radix_tree_iter *iter)
{
	iter->next_index = __radix_tree_iter_add(iter, 1);
	iter->tags = 0;
	return nullptr;
}

static __always_inline long radix_tree_chunk_size(struct radix_tree_iter *iter)
{
	return (long)((iter->next_index - iter->index) >> iter->shift);
}

/* Whether entry is the sibling entry that points back to slot canon. */
static __always_inline bool __radix_tree_sibling_of(void *entry, void **canon)
{
	return (unsigned long)entry == ((unsigned long)canon | RADIX_TREE_INTERNAL_NODE);
}

/* The next slot of the chunk with an entry (or with the tag), or null at
 * the end of the chunk.  Sibling entries of the current entry are skipped;
 * any other internal entry ends the chunk there, so that the next chunk
 * starts at it and descends properly. */
static __always_inline void **radix_tree_next_slot(void **slot, struct radix_tree_iter *iter,
						    unsigned int flags)
{
	void **canon = slot;

	if (flags & RADIX_TREE_ITER_TAGGED) {
		for (;;) {
			iter->tags >>= 1;
			if (unlikely(!iter->tags))
				return nullptr;
			if (likely(iter->tags & 1UL)) {
				iter->index = __radix_tree_iter_add(iter, 1);
				slot++;
			} else if (!(flags & RADIX_TREE_ITER_CONTIG)) {
				unsigned long offset = __ffs(iter->tags);

				iter->tags >>= offset++;
				iter->index = __radix_tree_iter_add(iter, offset);
				slot += offset;
			} else {
				iter->next_index = 0;
				return nullptr;
			}
			if (likely(!radix_tree_is_internal_node(*slot)))
				return slot;
			if (__radix_tree_sibling_of(*slot, canon))
				continue;
			iter->next_index = iter->index;
			iter->tags = 0;
			return nullptr;
		}
	} else {
		long count = radix_tree_chunk_size(iter);

		while (--count > 0) {
			void *entry;

			slot++;
			iter->index = __radix_tree_iter_add(iter, 1);
			entry = READ_ONCE(*slot);
			if (likely(entry)) {
				if (likely(!radix_tree_is_internal_node(entry)))
					return slot;
				if (__radix_tree_sibling_of(entry, canon))
					continue;
				iter->next_index = iter->index;
				return nullptr;
			}
			if (flags & RADIX_TREE_ITER_CONTIG) {
				/* No switching to the next chunk. */
				iter->next_index = 0;
				break;
			}
		}
	}
	return nullptr;
}

KOVRA_END_DECLS

#define radix_tree_for_each_slot(slot, root, iter, start)                  \
	for (slot = radix_tree_iter_init(iter, start);                     \
	     slot || (slot = radix_tree_next_chunk(root, iter, 0));        \
	     slot = radix_tree_next_slot(slot, iter, 0))
#define radix_tree_for_each_contig(slot, root, iter, start)                \
	for (slot = radix_tree_iter_init(iter, start);                     \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_CONTIG)); \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_CONTIG))
#define radix_tree_for_each_tagged(slot, root, iter, start, tag)           \
	for (slot = radix_tree_iter_init(iter, start);                     \
	     slot || (slot = radix_tree_next_chunk(root, iter,             \
					RADIX_TREE_ITER_TAGGED | (tag)));  \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_TAGGED | (tag)))

#endif
