/*
 * A simple B+ tree.  A node is 16 machine words: the keys of its pairs,
 * then their values.  Used pairs come first, sorted by key in descending
 * order; in inner nodes a pair's key is the lower bound of its child's
 * keys.  Entries are never stolen from neighbours: two neighbours merge
 * only when they fit in one node, so no two neighbours could be merged.
 */
#include <kovra/btree.h>
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/init.h>
#include <kovra/export.h>

#define NODESIZE	128
#define MAX_KEYLEN	2

KOVRA_BEGIN_DECLS

struct btree_geo btree_geo32 = { 1, NODESIZE / (int)sizeof(long) / 2, NODESIZE / (int)sizeof(long) / 2 };
EXPORT_SYMBOL_GPL(btree_geo32);
struct btree_geo btree_geo64 = { 1, NODESIZE / (int)sizeof(long) / 2, NODESIZE / (int)sizeof(long) / 2 };
EXPORT_SYMBOL_GPL(btree_geo64);
struct btree_geo btree_geo128 = { 2, NODESIZE / (int)sizeof(long) / 3, NODESIZE / (int)sizeof(long) / 3 * 2 };
EXPORT_SYMBOL_GPL(btree_geo128);

static struct kmem_cache *btree_cachep;

void *btree_alloc(gfp_t gfp_mask, void *pool_data)
{
	if (!btree_cachep)
		return NULL;
	return kmem_cache_alloc(btree_cachep, gfp_mask);
}
EXPORT_SYMBOL_GPL(btree_alloc);

void btree_free(void *element, void *pool_data)
{
	kmem_cache_free(btree_cachep, element);
}
EXPORT_SYMBOL_GPL(btree_free);

static unsigned long *btree_node_alloc(struct btree_head *head, gfp_t gfp)
{
	unsigned long *node = (unsigned long *)mempool_alloc(head->mempool, gfp);

	if (likely(node))
		memset(node, 0, NODESIZE);
	return node;
}

static int longcmp(const unsigned long *l1, const unsigned long *l2, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (l1[i] < l2[i])
			return -1;
		if (l1[i] > l2[i])
			return 1;
	}
	return 0;
}

static void longcpy(unsigned long *dest, const unsigned long *src, size_t n)
{
	for (size_t i = 0; i < n; i++)
		dest[i] = src[i];
}

static void dec_key(const struct btree_geo *geo, unsigned long *key)
{
	for (int i = geo->keylen - 1; i >= 0; i--) {
		unsigned long val = key[i];

		key[i] = val - 1;
		if (val)
			break;
	}
}

static unsigned long *bkey(const struct btree_geo *geo, unsigned long *node, int n)
{
	return &node[n * geo->keylen];
}

static void *bval(const struct btree_geo *geo, unsigned long *node, int n)
{
	return (void *)node[geo->no_longs + n];
}

static void setkey(const struct btree_geo *geo, unsigned long *node, int n, const unsigned long *key)
{
	longcpy(bkey(geo, node, n), key, geo->keylen);
}

static void setval(const struct btree_geo *geo, unsigned long *node, int n, void *val)
{
	node[geo->no_longs + n] = (unsigned long)val;
}

static void clearpair(const struct btree_geo *geo, unsigned long *node, int n)
{
	for (int i = 0; i < geo->keylen; i++)
		bkey(geo, node, n)[i] = 0;
	node[geo->no_longs + n] = 0;
}

static inline void __btree_init(struct btree_head *head)
{
	head->node = NULL;
	head->height = 0;
}

void btree_init_mempool(struct btree_head *head, mempool_t *mempool)
{
	__btree_init(head);
	head->mempool = mempool;
}
EXPORT_SYMBOL_GPL(btree_init_mempool);

int btree_init(struct btree_head *head)
{
	__btree_init(head);
	head->mempool = mempool_create(0, btree_alloc, btree_free, NULL);
	if (!head->mempool)
		return -ENOMEM;
	return 0;
}
EXPORT_SYMBOL_GPL(btree_init);

void btree_destroy(struct btree_head *head)
{
	mempool_free(head->node, head->mempool);
	mempool_destroy(head->mempool);
	head->mempool = NULL;
}
EXPORT_SYMBOL_GPL(btree_destroy);

void *btree_last(struct btree_head *head, struct btree_geo *geo, unsigned long *key)
{
	int height = head->height;
	unsigned long *node = head->node;

	if (height == 0)
		return NULL;
	for (; height > 1; height--)
		node = (unsigned long *)bval(geo, node, 0);
	longcpy(key, bkey(geo, node, 0), geo->keylen);
	return bval(geo, node, 0);
}
EXPORT_SYMBOL_GPL(btree_last);

static int keycmp(const struct btree_geo *geo, unsigned long *node, int pos, const unsigned long *key)
{
	return longcmp(bkey(geo, node, pos), key, geo->keylen);
}

static bool keyzero(const struct btree_geo *geo, const unsigned long *key)
{
	for (int i = 0; i < geo->keylen; i++)
		if (key[i])
			return false;
	return true;
}

/* The leaf that would hold key, or null. */
static unsigned long *find_leaf(struct btree_head *head, struct btree_geo *geo,
				const unsigned long *key)
{
	int i, height = head->height;
	unsigned long *node = head->node;

	if (height == 0)
		return NULL;
	for (; height > 1; height--) {
		for (i = 0; i < geo->no_pairs; i++)
			if (keycmp(geo, node, i, key) <= 0)
				break;
		if (i == geo->no_pairs)
			return NULL;
		node = (unsigned long *)bval(geo, node, i);
		if (!node)
			return NULL;
	}
	return node;
}

/* The used pair of a leaf whose key is key; empty pairs (key 0) never
 * match, so an absent key 0 is not found in one. */
static int leaf_pos(struct btree_geo *geo, unsigned long *node, const unsigned long *key)
{
	for (int i = 0; i < geo->no_pairs && bval(geo, node, i); i++)
		if (keycmp(geo, node, i, key) == 0)
			return i;
	return -1;
}

void *btree_lookup(struct btree_head *head, struct btree_geo *geo, unsigned long *key)
{
	unsigned long *node = find_leaf(head, geo, key);
	int i;

	if (!node)
		return NULL;
	i = leaf_pos(geo, node, key);
	return i < 0 ? NULL : bval(geo, node, i);
}
EXPORT_SYMBOL_GPL(btree_lookup);

int btree_update(struct btree_head *head, struct btree_geo *geo, unsigned long *key, void *val)
{
	unsigned long *node = find_leaf(head, geo, key);
	int i;

	if (!node)
		return -ENOENT;
	i = leaf_pos(geo, node, key);
	if (i < 0)
		return -ENOENT;
	setval(geo, node, i, val);
	return 0;
}
EXPORT_SYMBOL_GPL(btree_update);

void *btree_get_prev(struct btree_head *head, struct btree_geo *geo, unsigned long *__key)
{
	int i, height;
	unsigned long *node, *oldnode;
	unsigned long *retry_key = NULL, key[MAX_KEYLEN];

	if (keyzero(geo, __key))
		return NULL;
	if (head->height == 0)
		return NULL;
	longcpy(key, __key, geo->keylen);
retry:
	dec_key(geo, key);
	node = head->node;
	for (height = head->height; height > 1; height--) {
		for (i = 0; i < geo->no_pairs; i++)
			if (keycmp(geo, node, i, key) <= 0)
				break;
		if (i == geo->no_pairs)
			goto miss;
		oldnode = node;
		node = (unsigned long *)bval(geo, node, i);
		if (!node)
			goto miss;
		retry_key = bkey(geo, oldnode, i);
	}
	for (i = 0; i < geo->no_pairs; i++) {
		if (keycmp(geo, node, i, key) <= 0) {
			if (bval(geo, node, i)) {
				longcpy(__key, bkey(geo, node, i), geo->keylen);
				return bval(geo, node, i);
			}
			goto miss;
		}
	}
miss:
	/* Nothing below the subtree's bound: try the one before it.  A bound
	 * of 0 has nothing before it (decrementing would wrap to the top). */
	if (retry_key && !keyzero(geo, retry_key)) {
		longcpy(key, retry_key, geo->keylen);
		retry_key = NULL;
		goto retry;
	}
	return NULL;
}
EXPORT_SYMBOL_GPL(btree_get_prev);

static int getpos(const struct btree_geo *geo, unsigned long *node, const unsigned long *key)
{
	int i;

	for (i = 0; i < geo->no_pairs; i++)
		if (keycmp(geo, node, i, key) <= 0)
			break;
	return i;
}

static int getfill(const struct btree_geo *geo, unsigned long *node, int start)
{
	int i;

	for (i = start; i < geo->no_pairs; i++)
		if (!bval(geo, node, i))
			break;
	return i;
}

/* Descends to the node at `level` (1: the leaves), lowering the bound of
 * the last pair on the way when key is below every bound. */
static unsigned long *find_level(struct btree_head *head, struct btree_geo *geo,
				 const unsigned long *key, int level)
{
	unsigned long *node = head->node;
	int i, height;

	for (height = head->height; height > level; height--) {
		for (i = 0; i < geo->no_pairs; i++)
			if (keycmp(geo, node, i, key) <= 0)
				break;
		if (i == geo->no_pairs || !bval(geo, node, i)) {
			i--;
			setkey(geo, node, i, key);
		}
		BUG_ON(i < 0);
		node = (unsigned long *)bval(geo, node, i);
	}
	BUG_ON(!node);
	return node;
}

static int btree_grow(struct btree_head *head, struct btree_geo *geo, gfp_t gfp)
{
	unsigned long *node = btree_node_alloc(head, gfp);

	if (!node)
		return -ENOMEM;
	if (head->node) {
		int fill = getfill(geo, head->node, 0);

		setkey(geo, node, 0, bkey(geo, head->node, fill - 1));
		setval(geo, node, 0, head->node);
	}
	head->node = node;
	head->height++;
	return 0;
}

static void btree_shrink(struct btree_head *head, struct btree_geo *geo)
{
	unsigned long *node;

	if (head->height <= 1)
		return;
	node = head->node;
	BUG_ON(getfill(geo, node, 0) > 1);
	head->node = (unsigned long *)bval(geo, node, 0);
	head->height--;
	mempool_free(node, head->mempool);
}

static int btree_insert_level(struct btree_head *head, struct btree_geo *geo,
			      const unsigned long *key, void *val, int level, gfp_t gfp)
{
	unsigned long *node;
	int i, pos, fill, err;

	BUG_ON(!val);
	if (head->height < level) {
		err = btree_grow(head, geo, gfp);
		if (err)
			return err;
	}
retry:
	node = find_level(head, geo, key, level);
	pos = getpos(geo, node, key);
	fill = getfill(geo, node, pos);
	/* two identical keys are not allowed */
	BUG_ON(pos < fill && keycmp(geo, node, pos, key) == 0);

	if (fill == geo->no_pairs) {
		/* Split: the new node takes the larger half and goes into the
		 * parent under the smallest key of that half. */
		unsigned long *new_ = btree_node_alloc(head, gfp);

		if (!new_)
			return -ENOMEM;
		err = btree_insert_level(head, geo, bkey(geo, node, fill / 2 - 1), new_, level + 1, gfp);
		if (err) {
			mempool_free(new_, head->mempool);
			return err;
		}
		for (i = 0; i < fill / 2; i++) {
			setkey(geo, new_, i, bkey(geo, node, i));
			setval(geo, new_, i, bval(geo, node, i));
			setkey(geo, node, i, bkey(geo, node, i + fill / 2));
			setval(geo, node, i, bval(geo, node, i + fill / 2));
			clearpair(geo, node, i + fill / 2);
		}
		if (fill & 1) {
			setkey(geo, node, i, bkey(geo, node, fill - 1));
			setval(geo, node, i, bval(geo, node, fill - 1));
			clearpair(geo, node, fill - 1);
		}
		goto retry;
	}
	BUG_ON(fill >= geo->no_pairs);

	for (i = fill; i > pos; i--) {
		setkey(geo, node, i, bkey(geo, node, i - 1));
		setval(geo, node, i, bval(geo, node, i - 1));
	}
	setkey(geo, node, pos, key);
	setval(geo, node, pos, val);
	return 0;
}

int btree_insert(struct btree_head *head, struct btree_geo *geo, unsigned long *key, void *val,
		 gfp_t gfp)
{
	BUG_ON(!val);
	return btree_insert_level(head, geo, key, val, 1, gfp);
}
EXPORT_SYMBOL_GPL(btree_insert);

static void *btree_remove_level(struct btree_head *head, struct btree_geo *geo,
				const unsigned long *key, int level);

static void merge(struct btree_head *head, struct btree_geo *geo, int level, unsigned long *left,
		  int lfill, unsigned long *right, int rfill, unsigned long *parent, int lpos)
{
	for (int i = 0; i < rfill; i++) {
		setkey(geo, left, lfill + i, bkey(geo, right, i));
		setval(geo, left, lfill + i, bval(geo, right, i));
	}
	/* The survivor takes right's place (and bound) in the parent; the
	 * pair that now points to right goes. */
	setval(geo, parent, lpos, right);
	setval(geo, parent, lpos + 1, left);
	btree_remove_level(head, geo, bkey(geo, parent, lpos), level + 1);
	mempool_free(right, head->mempool);
}

static void rebalance(struct btree_head *head, struct btree_geo *geo, const unsigned long *key,
		      int level, unsigned long *child, int fill)
{
	unsigned long *parent, *left, *right;
	int i, no_left, no_right;

	if (fill == 0) {
		/* Without stealing, a parent may hold this node alone. */
		btree_remove_level(head, geo, key, level + 1);
		mempool_free(child, head->mempool);
		return;
	}
	parent = find_level(head, geo, key, level + 1);
	i = getpos(geo, parent, key);
	BUG_ON(bval(geo, parent, i) != child);

	if (i > 0) {
		left = (unsigned long *)bval(geo, parent, i - 1);
		no_left = getfill(geo, left, 0);
		if (fill + no_left <= geo->no_pairs) {
			merge(head, geo, level, left, no_left, child, fill, parent, i - 1);
			return;
		}
	}
	if (i + 1 < getfill(geo, parent, i)) {
		right = (unsigned long *)bval(geo, parent, i + 1);
		no_right = getfill(geo, right, 0);
		if (fill + no_right <= geo->no_pairs) {
			merge(head, geo, level, child, fill, right, no_right, parent, i);
			return;
		}
	}
}

static void *btree_remove_level(struct btree_head *head, struct btree_geo *geo,
				const unsigned long *key, int level)
{
	unsigned long *node;
	int i, pos, fill;
	void *ret;

	if (level > head->height) {
		/* recursed all the way up: the tree is empty */
		head->height = 0;
		head->node = NULL;
		return NULL;
	}
	node = find_level(head, geo, key, level);
	pos = getpos(geo, node, key);
	fill = getfill(geo, node, pos);
	/* In a leaf only a used pair with this key goes; the empty pairs'
	 * zero keys must not match an absent key 0. */
	if (level == 1 && (pos >= fill || keycmp(geo, node, pos, key) != 0))
		return NULL;
	ret = bval(geo, node, pos);

	for (i = pos; i < fill - 1; i++) {
		setkey(geo, node, i, bkey(geo, node, i + 1));
		setval(geo, node, i, bval(geo, node, i + 1));
	}
	clearpair(geo, node, fill - 1);

	if (fill - 1 < geo->no_pairs / 2) {
		if (level < head->height)
			rebalance(head, geo, key, level, node, fill - 1);
		else if (fill - 1 == 1)
			btree_shrink(head, geo);
	}
	return ret;
}

void *btree_remove(struct btree_head *head, struct btree_geo *geo, unsigned long *key)
{
	if (head->height == 0)
		return NULL;
	return btree_remove_level(head, geo, key, 1);
}
EXPORT_SYMBOL_GPL(btree_remove);

int btree_merge(struct btree_head *target, struct btree_head *victim, struct btree_geo *geo,
		gfp_t gfp)
{
	unsigned long key[MAX_KEYLEN];
	unsigned long dup[MAX_KEYLEN];
	void *val;
	int err;

	BUG_ON(target == victim);
	if (!target->node) {
		target->node = victim->node;
		target->height = victim->height;
		__btree_init(victim);
		return 0;
	}
	for (;;) {
		if (!btree_last(victim, geo, key))
			break;
		val = btree_lookup(victim, geo, key);
		err = btree_insert(target, geo, key, val, gfp);
		if (err)
			return err;
		/* removal lowers bounds through the key it is given */
		longcpy(dup, key, geo->keylen);
		btree_remove(victim, geo, dup);
	}
	return 0;
}
EXPORT_SYMBOL_GPL(btree_merge);

static size_t __btree_for_each(struct btree_head *head, struct btree_geo *geo, unsigned long *node,
			       unsigned long opaque, visitor_t func, void *func2, bool reap,
			       int height, size_t count)
{
	for (int i = 0; i < geo->no_pairs; i++) {
		unsigned long *child = (unsigned long *)bval(geo, node, i);

		if (!child)
			break;
		if (height > 1)
			count = __btree_for_each(head, geo, child, opaque, func, func2, reap, height - 1,
						 count);
		else
			func(child, opaque, bkey(geo, node, i), count++, func2);
	}
	if (reap)
		mempool_free(node, head->mempool);
	return count;
}

static void empty(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2)
{
}

void visitorl(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *__func)
{
	((visitorl_t)__func)(elem, opaque, *key, index);
}
EXPORT_SYMBOL_GPL(visitorl);

void visitor32(void *elem, unsigned long opaque, unsigned long *__key, size_t index, void *__func)
{
	((visitor32_t)__func)(elem, opaque, (u32)*__key, index);
}
EXPORT_SYMBOL_GPL(visitor32);

void visitor64(void *elem, unsigned long opaque, unsigned long *__key, size_t index, void *__func)
{
	((visitor64_t)__func)(elem, opaque, (u64)*__key, index);
}
EXPORT_SYMBOL_GPL(visitor64);

void visitor128(void *elem, unsigned long opaque, unsigned long *__key, size_t index, void *__func)
{
	((visitor128_t)__func)(elem, opaque, (u64)__key[0], (u64)__key[1], index);
}
EXPORT_SYMBOL_GPL(visitor128);

static size_t btree_visit(struct btree_head *head, struct btree_geo *geo, unsigned long opaque,
			  visitor_t func, void *func2, bool reap)
{
	size_t count = 0;

	if (!func2)
		func = empty;
	if (head->node)
		count = __btree_for_each(head, geo, head->node, opaque, func, func2, reap,
					 head->height, 0);
	return count;
}

size_t btree_visitor(struct btree_head *head, struct btree_geo *geo, unsigned long opaque,
		     visitor_t func, void *func2)
{
	return btree_visit(head, geo, opaque, func, func2, false);
}
EXPORT_SYMBOL_GPL(btree_visitor);

size_t btree_grim_visitor(struct btree_head *head, struct btree_geo *geo, unsigned long opaque,
			  visitor_t func, void *func2)
{
	size_t count = btree_visit(head, geo, opaque, func, func2, true);

	__btree_init(head);
	return count;
}
EXPORT_SYMBOL_GPL(btree_grim_visitor);

int __init btree_module_init(void)
{
	btree_cachep = kmem_cache_create("btree_node", NODESIZE, 0, SLAB_CACHELINE_ALIGN, NULL);
	return btree_cachep ? 0 : -ENOMEM;
}
device_initcall(btree_module_init);

void btree_module_exit(void)
{
	kmem_cache_destroy(btree_cachep);
	btree_cachep = NULL;
}

KOVRA_END_DECLS
