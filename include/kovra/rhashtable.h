/*
 * Resizable hash tables of intrusively linked objects.  Lookups run under
 * RCU without locks; inserts and removals lock one bucket.  A work item
 * grows and shrinks the bucket array: it attaches a future table, moves
 * the entries bucket by bucket, and publishes the new table; meanwhile
 * lookups and removals look in both, and inserts go to the newest.
 *
 * Chains end in a nulls marker, ((nulls_base + bucket) << 1) | 1, rather
 * than in null.  An rhltable keeps several objects of one key in a list
 * hanging off the chain entry of the first.
 */
#ifndef KOVRA_RHASHTABLE_H
#define KOVRA_RHASHTABLE_H

#include <kovra/types.h>
#include <kovra/err.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/spinlock.h>
#include <kovra/rcupdate.h>
#include <kovra/workqueue.h>
#include <kovra/jhash.h>
#include <kovra/string.h>

struct rhash_head {
	struct rhash_head *next;
};

struct rhlist_head {
	struct rhash_head rhead;	/* the chain link, used by the first of a key */
	struct rhlist_head *next;	/* further objects with the same key */
};

struct bucket_table {
	unsigned int size;		/* buckets, a power of two */
	unsigned int rehash;		/* buckets already moved to future_tbl */
	u32 hash_rnd;
	unsigned int locks_mask;
	spinlock_t *locks;		/* bucket b uses locks[b & locks_mask] */
	struct list_head walkers;	/* iterators parked on this table */
	struct rcu_head rcu;
	struct bucket_table *future_tbl;
	struct rhash_head *buckets[];
};

struct rhashtable;

struct rhashtable_compare_arg {
	struct rhashtable *ht;
	const void *key;
};

typedef u32 (*rht_hashfn_t)(const void *data, u32 len, u32 seed);
typedef u32 (*rht_obj_hashfn_t)(const void *data, u32 len, u32 seed);
/* 0 when the object matches arg->key. */
typedef int (*rht_obj_cmpfn_t)(struct rhashtable_compare_arg *arg, const void *obj);

struct rhashtable_params {
	u16 nelem_hint;
	u16 key_len;
	u16 key_offset;
	u16 head_offset;
	unsigned int insecure_max_entries;
	unsigned int max_size;
	unsigned int min_size;
	u32 nulls_base;
	bool insecure_elasticity;
	bool automatic_shrinking;
	size_t locks_mul;
	rht_hashfn_t hashfn;
	rht_obj_hashfn_t obj_hashfn;
	rht_obj_cmpfn_t obj_cmpfn;
};

struct rhashtable {
	struct bucket_table *tbl;
	atomic_t nelems;
	unsigned int key_len;		/* in 32-bit words with the default word hash */
	unsigned int elasticity;	/* longest chain before a forced rehash */
	struct rhashtable_params p;
	bool rhlist;
	struct work_struct run_work;
	struct mutex mutex;		/* resizes and destruction */
	spinlock_t lock;		/* the walker lists */
};

struct rhltable {
	struct rhashtable ht;
};

struct rhashtable_walker {
	struct list_head list;
	struct bucket_table *tbl;	/* null once the walked table was replaced */
};

struct rhashtable_iter {
	struct rhashtable *ht;
	struct rhash_head *p;
	struct rhlist_head *list;
	struct rhashtable_walker walker;
	unsigned int slot;
	unsigned int skip;
};

#define RHT_HASH_RESERVED_SPACE	5
#define RHT_NULLS_BASE_MIN	(1U << 27)

KOVRA_BEGIN_DECLS
/* 0, -EINVAL for unusable parameters, -ENOMEM. */
[[nodiscard]] int rhashtable_init(struct rhashtable *ht, const struct rhashtable_params *params);
[[nodiscard]] int rhltable_init(struct rhltable *hlt, const struct rhashtable_params *params);
/* Null when inserted, the object already there under key (plain tables),
 * or an error pointer: -E2BIG, -ENOMEM, -EBUSY. */
void *rhashtable_insert_slow(struct rhashtable *ht, const void *key, struct rhash_head *obj);
void rhashtable_walk_enter(struct rhashtable *ht, struct rhashtable_iter *iter);
void rhashtable_walk_exit(struct rhashtable_iter *iter);
/* 0, or -EAGAIN when the table changed since the walk stopped: objects
 * may then be seen twice or missed. */
int rhashtable_walk_start(struct rhashtable_iter *iter) __acquires_rcu;
/* The next object, null at the end, or ERR_PTR(-EAGAIN) when the walk
 * moves on to a newer table from its start. */
void *rhashtable_walk_next(struct rhashtable_iter *iter);
void rhashtable_walk_stop(struct rhashtable_iter *iter) __releases_rcu;
/* No other user may remain; free_fn(object, arg) for every object. */
void rhashtable_free_and_destroy(struct rhashtable *ht, void (*free_fn)(void *ptr, void *arg),
				 void *arg);
void rhashtable_destroy(struct rhashtable *ht);
u32 rhashtable_jhash2(const void *key, u32 length, u32 seed);

/* ------------------------------------------------ the inline paths */

#define NULLS_MARKER(value) (1UL | (((long)(value)) << 1))

static inline unsigned long rht_marker(const struct rhashtable *ht, u32 hash)
{
	return NULLS_MARKER(ht->p.nulls_base + hash);
}

static inline bool rht_is_a_nulls(const struct rhash_head *ptr)
{
	return (unsigned long)ptr & 1;
}

static inline void *rht_obj(const struct rhashtable *ht, const struct rhash_head *he)
{
	return (char *)he - ht->p.head_offset;
}

static inline unsigned int rht_bucket_index(const struct bucket_table *tbl, unsigned int hash)
{
	return (hash >> RHT_HASH_RESERVED_SPACE) & (tbl->size - 1);
}

static inline unsigned int rht_key_hashfn(struct rhashtable *ht, const struct bucket_table *tbl,
					  const void *key, const struct rhashtable_params params)
{
	(void)params;
	return rht_bucket_index(tbl, ht->p.hashfn(key, ht->key_len, tbl->hash_rnd));
}

static inline unsigned int rht_head_hashfn(struct rhashtable *ht, const struct bucket_table *tbl,
					   const struct rhash_head *he,
					   const struct rhashtable_params params)
{
	const char *ptr = (const char *)rht_obj(ht, he);

	if (params.obj_hashfn)
		return rht_bucket_index(tbl, params.obj_hashfn(ptr, ht->p.key_len, tbl->hash_rnd));
	return rht_key_hashfn(ht, tbl, ptr + params.key_offset, params);
}

static inline bool rht_grow_above_75(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	unsigned int n = (unsigned int)ht->nelems.read_relaxed();

	return n > (tbl->size / 4 * 3) && (!ht->p.max_size || tbl->size < ht->p.max_size);
}

static inline bool rht_shrink_below_30(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	unsigned int n = (unsigned int)ht->nelems.read_relaxed();

	return n < (tbl->size * 3 / 10) && tbl->size > ht->p.min_size;
}

static inline bool rht_grow_above_100(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	unsigned int n = (unsigned int)ht->nelems.read_relaxed();

	return n > tbl->size && (!ht->p.max_size || tbl->size < ht->p.max_size);
}

static inline bool rht_grow_above_max(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	unsigned int n = (unsigned int)ht->nelems.read_relaxed();

	(void)tbl;
	return ht->p.insecure_max_entries && n >= ht->p.insecure_max_entries;
}

static inline spinlock_t *rht_bucket_lock(const struct bucket_table *tbl, unsigned int hash)
{
	return &tbl->locks[hash & tbl->locks_mask];
}

#define rht_for_each_from(pos, head) \
	for ((pos) = (head); !rht_is_a_nulls(pos); (pos) = (pos)->next)
#define rht_for_each(pos, tbl, hash) rht_for_each_from(pos, (tbl)->buckets[hash])
#define rht_for_each_rcu(pos, tbl, hash)                                   \
	for ((pos) = rcu_dereference_raw((tbl)->buckets[hash]); !rht_is_a_nulls(pos); \
	     (pos) = rcu_dereference_raw((pos)->next))

static inline int rhashtable_compare(struct rhashtable_compare_arg *arg, const void *obj)
{
	struct rhashtable *ht = arg->ht;
	const char *ptr = (const char *)obj;

	return memcmp(ptr + ht->p.key_offset, arg->key, ht->p.key_len);
}

static inline int rht_cmp(struct rhashtable_compare_arg *arg, const void *obj,
			  const struct rhashtable_params params)
{
	return params.obj_cmpfn ? params.obj_cmpfn(arg, obj) : rhashtable_compare(arg, obj);
}

/* In a list table, obj takes the chain place (the link *pprev) of head,
 * the first object of its key, and head and the older ones follow it in
 * its list.  Called with the bucket locked. */
static inline void rht_list_take_place(struct rhash_head **pprev, struct rhash_head *head,
				       struct rhash_head *obj)
{
	struct rhlist_head *list = container_of(obj, struct rhlist_head, rhead);

	list->next = container_of(head, struct rhlist_head, rhead);
	list->rhead.next = head->next;
	rcu_assign_pointer(*pprev, obj);
}

/* The first entry of key's chain, in the current table or a newer one;
 * the caller is in an RCU read section. */
static inline struct rhash_head *__rhashtable_lookup(struct rhashtable *ht, const void *key,
						     const struct rhashtable_params params)
{
	struct rhashtable_compare_arg arg = { ht, key };
	const struct bucket_table *tbl;
	struct rhash_head *he;
	unsigned int hash;

	tbl = rcu_dereference_raw(ht->tbl);
restart:
	hash = rht_key_hashfn(ht, tbl, key, params);
	rht_for_each_rcu(he, tbl, hash) {
		if (rht_cmp(&arg, rht_obj(ht, he), params))
			continue;
		return he;
	}
	/* an insert may have gone to a newer table meanwhile */
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	tbl = rcu_dereference_raw(tbl->future_tbl);
	if (unlikely(tbl))
		goto restart;
	return nullptr;
}

static inline void *rhashtable_lookup(struct rhashtable *ht, const void *key,
				      const struct rhashtable_params params)
{
	struct rhash_head *he = __rhashtable_lookup(ht, key, params);

	return he ? rht_obj(ht, he) : nullptr;
}

static inline void *rhashtable_lookup_fast(struct rhashtable *ht, const void *key,
					   const struct rhashtable_params params)
{
	void *obj;

	rcu_read_lock();
	obj = rhashtable_lookup(ht, key, params);
	rcu_read_unlock();
	return obj;
}

/* The list of key's objects; the caller is in an RCU read section. */
static inline struct rhlist_head *rhltable_lookup(struct rhltable *hlt, const void *key,
						  const struct rhashtable_params params)
{
	struct rhash_head *he = __rhashtable_lookup(&hlt->ht, key, params);

	return he ? container_of(he, struct rhlist_head, rhead) : nullptr;
}

/* Null when inserted, the object already there under key (plain tables),
 * or an error pointer. */
static inline void *__rhashtable_insert_fast(struct rhashtable *ht, const void *key,
					     struct rhash_head *obj,
					     const struct rhashtable_params params, bool rhlist)
{
	struct rhashtable_compare_arg arg = { ht, key };
	struct rhash_head **pprev;
	struct bucket_table *tbl;
	struct rhash_head *head;
	spinlock_t *lock;
	unsigned int hash;
	int elasticity;
	void *data;

	rcu_read_lock();
	tbl = rcu_dereference_raw(ht->tbl);
	hash = rht_head_hashfn(ht, tbl, obj, params);
	lock = rht_bucket_lock(tbl, hash);
	spin_lock_bh(lock);

	/* a resize is under way: the slow path finds the right table */
	if (unlikely(tbl->rehash > hash || tbl->future_tbl)) {
slow_path:
		spin_unlock_bh(lock);
		rcu_read_unlock();
		return rhashtable_insert_slow(ht, key, obj);
	}

	elasticity = (int)ht->elasticity;
	pprev = &tbl->buckets[hash];
	rht_for_each(head, tbl, hash) {
		elasticity--;
		if (!key || rht_cmp(&arg, rht_obj(ht, head), params)) {
			pprev = &head->next;
			continue;
		}

		data = rht_obj(ht, head);
		if (!rhlist)
			goto out;

		rht_list_take_place(pprev, head, obj);
		goto good;
	}

	if (elasticity <= 0)
		goto slow_path;

	if (unlikely(rht_grow_above_max(ht, tbl) || rht_grow_above_100(ht, tbl)))
		goto slow_path;

	head = tbl->buckets[hash];
	obj->next = head;
	if (rhlist)
		container_of(obj, struct rhlist_head, rhead)->next = nullptr;
	rcu_assign_pointer(tbl->buckets[hash], obj);

	ht->nelems.inc();
	if (rht_grow_above_75(ht, tbl))
		schedule_work(&ht->run_work);

good:
	data = nullptr;
out:
	spin_unlock_bh(lock);
	rcu_read_unlock();
	return data;
}

static inline int rhashtable_insert_ret(void *ret)
{
	if (IS_ERR(ret))
		return (int)PTR_ERR(ret);
	return ret == nullptr ? 0 : -EEXIST;
}

/* Inserts without looking for an equal key. */
static inline int rhashtable_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
					 const struct rhashtable_params params)
{
	return rhashtable_insert_ret(__rhashtable_insert_fast(ht, nullptr, obj, params, false));
}

/* -EEXIST when an object with the same key is in the table. */
static inline int rhashtable_lookup_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
						const struct rhashtable_params params)
{
	const char *key = (const char *)rht_obj(ht, obj);

	BUG_ON(ht->p.obj_hashfn);
	return rhashtable_insert_ret(
		__rhashtable_insert_fast(ht, key + ht->p.key_offset, obj, params, false));
}

/* For tables hashed by obj_hashfn: key is what obj_cmpfn compares. */
static inline int rhashtable_lookup_insert_key(struct rhashtable *ht, const void *key,
					       struct rhash_head *obj,
					       const struct rhashtable_params params)
{
	BUG_ON(!ht->p.obj_hashfn || !key);
	return rhashtable_insert_ret(__rhashtable_insert_fast(ht, key, obj, params, false));
}

/* Null when inserted, the object with the same key, or an error pointer. */
static inline void *rhashtable_lookup_get_insert_key(struct rhashtable *ht, const void *key,
						     struct rhash_head *obj,
						     const struct rhashtable_params params)
{
	BUG_ON(!ht->p.obj_hashfn || !key);
	return __rhashtable_insert_fast(ht, key, obj, params, false);
}

static inline int rhltable_insert_key(struct rhltable *hlt, const void *key,
				      struct rhlist_head *list, const struct rhashtable_params params)
{
	void *ret = __rhashtable_insert_fast(&hlt->ht, key, &list->rhead, params, true);

	return IS_ERR(ret) ? (int)PTR_ERR(ret) : 0;
}

static inline int rhltable_insert(struct rhltable *hlt, struct rhlist_head *list,
				  const struct rhashtable_params params)
{
	const char *key = (const char *)rht_obj(&hlt->ht, &list->rhead);

	return rhltable_insert_key(hlt, key + hlt->ht.p.key_offset, list, params);
}

/* 0 when obj was unlinked from tbl, -ENOENT when it is not there. */
static inline int __rhashtable_remove_fast_one(struct rhashtable *ht, struct bucket_table *tbl,
					       struct rhash_head *obj,
					       const struct rhashtable_params params, bool rhlist)
{
	struct rhash_head **pprev;
	struct rhash_head *he;
	spinlock_t *lock;
	unsigned int hash;
	int err = -ENOENT;

	hash = rht_head_hashfn(ht, tbl, obj, params);
	lock = rht_bucket_lock(tbl, hash);
	spin_lock_bh(lock);

	pprev = &tbl->buckets[hash];
	rht_for_each(he, tbl, hash) {
		struct rhlist_head *list = container_of(he, struct rhlist_head, rhead);

		if (he != obj) {
			struct rhlist_head **lpprev;

			pprev = &he->next;
			if (!rhlist)
				continue;

			/* a later member of this key's list */
			do {
				lpprev = &list->next;
				list = list->next;
			} while (list && obj != &list->rhead);
			if (!list)
				continue;
			rcu_assign_pointer(*lpprev, list->next);
			err = 0;
			break;
		}

		obj = obj->next;
		err = 1;	/* a chain entry went: one element less */
		if (rhlist) {
			/* the next of its key takes its chain place */
			list = list->next;
			if (list) {
				list->rhead.next = obj;
				obj = &list->rhead;
				err = 0;
			}
		}
		rcu_assign_pointer(*pprev, obj);
		break;
	}

	spin_unlock_bh(lock);

	if (err > 0) {
		ht->nelems.dec();
		if (unlikely(ht->p.automatic_shrinking && rht_shrink_below_30(ht, tbl)))
			schedule_work(&ht->run_work);
		err = 0;
	}
	return err;
}

static inline int __rhashtable_remove_fast(struct rhashtable *ht, struct rhash_head *obj,
					   const struct rhashtable_params params, bool rhlist)
{
	struct bucket_table *tbl;
	int err;

	rcu_read_lock();
	tbl = rcu_dereference_raw(ht->tbl);
	/*
	 * The bucket lock of each table was taken and dropped on the way: a
	 * future table not yet seen means the object, if present, is in the
	 * tables looked at.
	 */
	while ((err = __rhashtable_remove_fast_one(ht, tbl, obj, params, rhlist)) &&
	       (tbl = rcu_dereference_raw(tbl->future_tbl)))
		;
	rcu_read_unlock();
	return err;
}

/* 0, or -ENOENT when obj is in no table. */
static inline int rhashtable_remove_fast(struct rhashtable *ht, struct rhash_head *obj,
					 const struct rhashtable_params params)
{
	return __rhashtable_remove_fast(ht, obj, params, false);
}

static inline int rhltable_remove(struct rhltable *hlt, struct rhlist_head *list,
				  const struct rhashtable_params params)
{
	return __rhashtable_remove_fast(&hlt->ht, &list->rhead, params, true);
}

static inline void rhltable_walk_enter(struct rhltable *hlt, struct rhashtable_iter *iter)
{
	rhashtable_walk_enter(&hlt->ht, iter);
}

static inline void rhltable_free_and_destroy(struct rhltable *hlt,
					     void (*free_fn)(void *ptr, void *arg), void *arg)
{
	rhashtable_free_and_destroy(&hlt->ht, free_fn, arg);
}

static inline void rhltable_destroy(struct rhltable *hlt)
{
	rhltable_free_and_destroy(hlt, nullptr, nullptr);
}
KOVRA_END_DECLS

#endif
