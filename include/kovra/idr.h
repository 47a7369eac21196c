/* Allocators of small non-negative int identifiers (0 to 2^31 - 1).
 *
 * An idr maps each allocated id to a caller's pointer and finds it again
 * by id, lock-free for readers.  An ida hands out ids without pointers,
 * keeping one bit per id in bitmaps at the leaves.  Both are trees of
 * 256-way layers indexed by 8-bit slices of the id, with a bit per slot
 * that says the subtree below is full, so allocation skips full regions.
 *
 * Writers are serialised by the caller (ida_simple_get/remove by a lock of
 * their own); readers (idr_find, idr_for_each, idr_get_next) may run under
 * the RCU read lock.
 */
#ifndef KOVRA_IDR_H
#define KOVRA_IDR_H

#include <kovra/types.h>
#include <kovra/bitops.h>
#include <kovra/gfp.h>
#include <kovra/preempt.h>
#include <kovra/rcupdate.h>
#include <kovra/spinlock_types.h>

#define IDR_BITS 8
#define IDR_SIZE (1 << IDR_BITS)
#define IDR_MASK ((1 << IDR_BITS) - 1)

struct idr_layer {
	int prefix;			/* the id bits above this layer's range */
	int layer;			/* 0 at a leaf, counting up to the top */
	struct idr_layer *ary[IDR_SIZE];	/* leaf: the caller's pointers */
	int count;			/* non-null slots */
	union {
		/* Leaf: the id is allocated; above: the subtree is full. */
		unsigned long bitmap[BITS_TO_LONGS(IDR_SIZE)];
		struct rcu_head rcu_head;	/* while waiting to be freed */
	};
};

struct idr {
	struct idr_layer *hint;		/* the last leaf allocated from */
	struct idr_layer *top;
	int layers;			/* layers of the tree, 0 when empty */
	int cur;			/* next id for cyclic allocation */
	spinlock_t lock;		/* guards the free list only */
	int id_free_cnt;
	struct idr_layer *id_free;	/* spare layers, linked through ary[0] */
};

#define IDR_INIT(name) { nullptr, nullptr, 0, 0, __SPIN_LOCK_UNLOCKED(name.lock), 0, nullptr }
#define DEFINE_IDR(name) struct idr name = IDR_INIT(name)

/* An ida leaf slot: 960 ids in the rest of a 128-byte chunk. */
#define IDA_CHUNK_SIZE   128
#define IDA_BITMAP_LONGS (IDA_CHUNK_SIZE / sizeof(long) - 1)
#define IDA_BITMAP_BITS  (IDA_BITMAP_LONGS * sizeof(long) * 8)

struct ida_bitmap {
	long nr_busy;			/* set bits */
	unsigned long bitmap[IDA_BITMAP_LONGS];
};

struct ida {
	struct idr idr;			/* its leaf slots hold ida_bitmaps */
	struct ida_bitmap *free_bitmap;	/* one spare, or null */
};

static_assert(IDA_BITMAP_BITS == 960);
static_assert(sizeof(struct ida_bitmap) == IDA_CHUNK_SIZE);

#define IDA_INIT(name) { IDR_INIT((name).idr), nullptr }
#define DEFINE_IDA(name) struct ida name = IDA_INIT(name)

KOVRA_BEGIN_DECLS

void idr_init_cache(void);
void idr_init(struct idr *idp);
void idr_preload(gfp_t gfp_mask);
int idr_alloc(struct idr *idp, void *ptr, int start, int end, gfp_t gfp_mask);
int idr_alloc_cyclic(struct idr *idp, void *ptr, int start, int end, gfp_t gfp_mask);
void *idr_find_slowpath(struct idr *idp, int id);
void *idr_replace(struct idr *idp, void *ptr, int id);
void idr_remove(struct idr *idp, int id);
int idr_for_each(struct idr *idp, int (*fn)(int id, void *p, void *data), void *data);
void *idr_get_next(struct idr *idp, int *nextid);
bool idr_is_empty(struct idr *idp);
void idr_destroy(struct idr *idp);

void ida_init(struct ida *ida);
int ida_pre_get(struct ida *ida, gfp_t gfp_mask);
int ida_get_new_above(struct ida *ida, int starting_id, int *p_id);
void ida_remove(struct ida *ida, int id);
void ida_destroy(struct ida *ida);
int ida_simple_get(struct ida *ida, unsigned int start, unsigned int end, gfp_t gfp_mask);
void ida_simple_remove(struct ida *ida, unsigned int id);

/* Ends the section opened by idr_preload. */
static inline void idr_preload_end(void)
{
	preempt_enable();
}

/* The pointer stored under id, or null.  Ids of the leaf last allocated
 * from are answered without walking the tree. */
static inline void *idr_find(struct idr *idr, int id)
{
	struct idr_layer *hint = rcu_dereference_raw(idr->hint);

	if (hint && (id & ~IDR_MASK) == hint->prefix)
		return rcu_dereference_raw(hint->ary[id & IDR_MASK]);

	return idr_find_slowpath(idr, id);
}

static inline int ida_get_new(struct ida *ida, int *p_id)
{
	return ida_get_new_above(ida, 0, p_id);
}

KOVRA_END_DECLS

/* Every entry in ascending id order. */
#define idr_for_each_entry(idp, entry, id) \
	for (id = 0; ((entry) = idr_get_next(idp, &(id))) != nullptr; ++id)

#endif
