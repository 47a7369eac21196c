/* A B+ tree of fixed 128-byte nodes from a memory pool, mapping keys of
 * one or two machine words to non-null pointers. */
#ifndef KOVRA_BTREE_H
#define KOVRA_BTREE_H

#include <kovra/types.h>
#include <kovra/mempool.h>

struct btree_head {
	unsigned long *node;
	mempool_t *mempool;
	int height;
};

/* Words per key, pairs per node and key words per node. */
struct btree_geo {
	int keylen;
	int no_pairs;
	int no_longs;
};

typedef void (*visitor_t)(void *elem, unsigned long opaque, unsigned long *key, size_t index,
			  void *func2);
typedef void (*visitorl_t)(void *elem, unsigned long opaque, unsigned long key, size_t index);
typedef void (*visitor32_t)(void *elem, unsigned long opaque, u32 key, size_t index);
typedef void (*visitor64_t)(void *elem, unsigned long opaque, u64 key, size_t index);
typedef void (*visitor128_t)(void *elem, unsigned long opaque, u64 key1, u64 key2, size_t index);

KOVRA_BEGIN_DECLS
extern struct btree_geo btree_geo32;
extern struct btree_geo btree_geo64;
extern struct btree_geo btree_geo128;

void *btree_alloc(gfp_t gfp_mask, void *pool_data);
void btree_free(void *element, void *pool_data);
void btree_init_mempool(struct btree_head *head, mempool_t *mempool);
__must_check int btree_init(struct btree_head *head);
void btree_destroy(struct btree_head *head);
void *btree_lookup(struct btree_head *head, struct btree_geo *geo, unsigned long *key);
__must_check int btree_insert(struct btree_head *head, struct btree_geo *geo, unsigned long *key,
			      void *val, gfp_t gfp);
int btree_update(struct btree_head *head, struct btree_geo *geo, unsigned long *key, void *val);
void *btree_remove(struct btree_head *head, struct btree_geo *geo, unsigned long *key);
__must_check int btree_merge(struct btree_head *target, struct btree_head *victim,
			     struct btree_geo *geo, gfp_t gfp);
void *btree_last(struct btree_head *head, struct btree_geo *geo, unsigned long *key);
void *btree_get_prev(struct btree_head *head, struct btree_geo *geo, unsigned long *key);
size_t btree_visitor(struct btree_head *head, struct btree_geo *geo, unsigned long opaque,
		     visitor_t func, void *func2);
size_t btree_grim_visitor(struct btree_head *head, struct btree_geo *geo, unsigned long opaque,
			  visitor_t func, void *func2);
void visitorl(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *__func);
void visitor32(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *__func);
void visitor64(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *__func);
void visitor128(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *__func);

/* Creates and destroys the node cache. */
int btree_module_init(void);
void btree_module_exit(void);

/* Unsigned long keys. */
static inline void *btree_lookupl(struct btree_head *head, unsigned long key)
{
	return btree_lookup(head, &btree_geo64, &key);
}
static inline int btree_insertl(struct btree_head *head, unsigned long key, void *val, gfp_t gfp)
{
	return btree_insert(head, &btree_geo64, &key, val, gfp);
}
static inline int btree_updatel(struct btree_head *head, unsigned long key, void *val)
{
	return btree_update(head, &btree_geo64, &key, val);
}
static inline void *btree_removel(struct btree_head *head, unsigned long key)
{
	return btree_remove(head, &btree_geo64, &key);
}
static inline void *btree_lastl(struct btree_head *head, unsigned long *key)
{
	return btree_last(head, &btree_geo64, key);
}
static inline void *btree_get_prevl(struct btree_head *head, unsigned long *key)
{
	return btree_get_prev(head, &btree_geo64, key);
}
static inline size_t btree_visitorl(struct btree_head *head, unsigned long opaque, visitorl_t func2)
{
	return btree_visitor(head, &btree_geo64, opaque, visitorl, (void *)func2);
}
static inline size_t btree_grim_visitorl(struct btree_head *head, unsigned long opaque,
					 visitorl_t func2)
{
	return btree_grim_visitor(head, &btree_geo64, opaque, visitorl, (void *)func2);
}
KOVRA_END_DECLS

#endif
