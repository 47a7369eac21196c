/*
 * Resizable hash tables: table allocation, the insert slow path with
 * forced rehashes, the deferred resize worker, walks and destruction.
 * The lookup, insert and remove fast paths are inline in the header.
 *
 * Entries move to a new table from the tail of each old chain: a reader
 * standing on an entry still finds every entry after it in the old chain
 * while that chain is emptied.
 */
#include <kovra/rhashtable.h>
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/gfp.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include <kovra/mm_util.h>
#include <kovra/random.h>
#include <kovra/export.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

#define HASH_DEFAULT_SIZE	64U
#define HASH_MIN_SIZE		4U
#define BUCKET_LOCKS_PER_CPU	32U
/* Larger tables come from vmalloc when the caller may sleep. */
#define RHT_KMALLOC_MAX		(PAGE_SIZE << 3)

static unsigned long rht_roundup_pow_of_two(unsigned long n)
{
	return n <= 1 ? 1 : 1UL << fls_long(n - 1);
}

static unsigned long rht_rounddown_pow_of_two(unsigned long n)
{
	return n ? 1UL << (fls_long(n) - 1) : 0;
}

u32 rhashtable_jhash2(const void *key, u32 length, u32 seed)
{
	return jhash2((const u32 *)key, length, seed);
}
EXPORT_SYMBOL_GPL(rhashtable_jhash2);

static u32 rht_jhash(const void *key, u32 length, u32 seed)
{
	return jhash(key, length, seed);
}

static u32 head_hashfn(struct rhashtable *ht, const struct bucket_table *tbl,
		       const struct rhash_head *he)
{
	return rht_head_hashfn(ht, tbl, he, ht->p);
}

/* ------------------------------------------------------------ tables */

static void bucket_table_free(const struct bucket_table *tbl)
{
	if (tbl)
		kvfree(tbl->locks);
	kvfree(tbl);
}

static void bucket_table_free_rcu(struct rcu_head *head)
{
	bucket_table_free(container_of(head, struct bucket_table, rcu));
}

static int alloc_bucket_locks(struct rhashtable *ht, struct bucket_table *tbl, gfp_t gfp)
{
	unsigned int i, size;
	unsigned int nr_pcpus = min(num_possible_cpus(), 64U);

	size = (unsigned int)rht_roundup_pow_of_two(nr_pcpus * ht->p.locks_mul);
	/* never more than one lock for two buckets */
	size = min(size, tbl->size >> 1);
	if (!size)
		size = 1;

	tbl->locks = nullptr;
	if (size * sizeof(spinlock_t) > PAGE_SIZE && gfp == GFP_KERNEL)
		tbl->locks = (spinlock_t *)vmalloc(size * sizeof(spinlock_t));
	if (!tbl->locks)
		tbl->locks = (spinlock_t *)kmalloc_array(size, sizeof(spinlock_t),
			gfp == GFP_KERNEL ? gfp : gfp | __GFP_NOWARN | __GFP_NORETRY);
	if (!tbl->locks)
		return -ENOMEM;
	for (i = 0; i < size; i++)
		spin_lock_init(&tbl->locks[i]);
	tbl->locks_mask = size - 1;
	return 0;
}

static struct bucket_table *bucket_table_alloc(struct rhashtable *ht, size_t nbuckets, gfp_t gfp)
{
	struct bucket_table *tbl = nullptr;
	size_t size = sizeof(*tbl) + nbuckets * sizeof(tbl->buckets[0]);
	size_t i;

	if (size <= RHT_KMALLOC_MAX || gfp != GFP_KERNEL)
		tbl = (struct bucket_table *)kzalloc(size, gfp | __GFP_NOWARN | __GFP_NORETRY);
	if (!tbl && gfp == GFP_KERNEL)
		tbl = (struct bucket_table *)vzalloc(size);
	if (!tbl)
		return nullptr;

	tbl->size = (unsigned int)nbuckets;

	if (alloc_bucket_locks(ht, tbl, gfp) < 0) {
		bucket_table_free(tbl);
		return nullptr;
	}

	INIT_LIST_HEAD(&tbl->walkers);
	get_random_bytes(&tbl->hash_rnd, sizeof(tbl->hash_rnd));

	for (i = 0; i < nbuckets; i++)
		tbl->buckets[i] = (struct rhash_head *)rht_marker(ht, (u32)i);

	return tbl;
}

static struct bucket_table *rhashtable_last_table(struct rhashtable *ht, struct bucket_table *tbl)
{
	struct bucket_table *new_tbl;

	(void)ht;
	do {
		new_tbl = tbl;
		tbl = rcu_dereference_raw(tbl->future_tbl);
	} while (tbl);

	return new_tbl;
}

/* ------------------------------------------------------------ rehash */

static int rhashtable_rehash_one(struct rhashtable *ht, unsigned int old_hash)
{
	struct bucket_table *old_tbl = ht->tbl;
	struct bucket_table *new_tbl = rhashtable_last_table(ht, old_tbl->future_tbl);
	struct rhash_head **pprev = &old_tbl->buckets[old_hash];
	struct rhash_head *head, *next, *entry = nullptr;
	spinlock_t *new_bucket_lock;
	unsigned int new_hash;
	int err = -ENOENT;

	/* the last entry of the chain, and the link that points to it */
	rht_for_each(entry, old_tbl, old_hash) {
		err = 0;
		next = entry->next;
		if (rht_is_a_nulls(next))
			break;
		pprev = &entry->next;
	}
	if (err)
		return err;

	new_hash = head_hashfn(ht, new_tbl, entry);
	new_bucket_lock = rht_bucket_lock(new_tbl, new_hash);

	spin_lock(new_bucket_lock);
	head = new_tbl->buckets[new_hash];
	entry->next = head;
	rcu_assign_pointer(new_tbl->buckets[new_hash], entry);
	spin_unlock(new_bucket_lock);

	rcu_assign_pointer(*pprev, next);
	return 0;
}

static void rhashtable_rehash_chain(struct rhashtable *ht, unsigned int old_hash)
{
	struct bucket_table *old_tbl = ht->tbl;
	spinlock_t *old_bucket_lock = rht_bucket_lock(old_tbl, old_hash);

	spin_lock_bh(old_bucket_lock);
	while (!rhashtable_rehash_one(ht, old_hash))
		;
	old_tbl->rehash++;
	spin_unlock_bh(old_bucket_lock);
}

static int rhashtable_rehash_attach(struct rhashtable *ht, struct bucket_table *old_tbl,
				    struct bucket_table *new_tbl)
{
	(void)ht;
	/* the first bucket lock guards future_tbl */
	spin_lock_bh(old_tbl->locks);

	if (old_tbl->future_tbl) {
		spin_unlock_bh(old_tbl->locks);
		return -EEXIST;
	}

	/* inserts go to the new, empty table from now on */
	rcu_assign_pointer(old_tbl->future_tbl, new_tbl);
	spin_unlock_bh(old_tbl->locks);
	return 0;
}

static int rhashtable_rehash_table(struct rhashtable *ht)
{
	struct bucket_table *old_tbl = ht->tbl;
	struct bucket_table *new_tbl;
	struct rhashtable_walker *walker;
	unsigned int old_hash;

	new_tbl = old_tbl->future_tbl;
	if (!new_tbl)
		return 0;

	for (old_hash = 0; old_hash < old_tbl->size; old_hash++)
		rhashtable_rehash_chain(ht, old_hash);

	rcu_assign_pointer(ht->tbl, new_tbl);

	spin_lock(&ht->lock);
	list_for_each_entry(walker, &old_tbl->walkers, list)
		walker->tbl = nullptr;
	spin_unlock(&ht->lock);

	/* readers that still see the old table are gone after a grace period */
	call_rcu(&old_tbl->rcu, bucket_table_free_rcu);

	return new_tbl->future_tbl ? -EAGAIN : 0;
}

/* A new table of size buckets as old_tbl's future table, from process
 * context. */
static int rhashtable_attach_new(struct rhashtable *ht, struct bucket_table *old_tbl,
				 unsigned int size)
{
	struct bucket_table *new_tbl = bucket_table_alloc(ht, size, GFP_KERNEL);
	int err;

	if (!new_tbl)
		return -ENOMEM;

	err = rhashtable_rehash_attach(ht, old_tbl, new_tbl);
	if (err)
		bucket_table_free(new_tbl);
	return err;
}

static int rhashtable_expand(struct rhashtable *ht)
{
	struct bucket_table *old_tbl = rhashtable_last_table(ht, ht->tbl);

	return rhashtable_attach_new(ht, old_tbl, old_tbl->size * 2);
}

static int rhashtable_shrink(struct rhashtable *ht)
{
	struct bucket_table *old_tbl = ht->tbl;
	unsigned int nelems = (unsigned int)ht->nelems.read_relaxed();
	unsigned int size = 0;

	if (nelems)
		size = (unsigned int)rht_roundup_pow_of_two(nelems * 3 / 2);
	if (size < ht->p.min_size)
		size = ht->p.min_size;

	if (old_tbl->size <= size)
		return 0;

	if (old_tbl->future_tbl)
		return -EEXIST;

	return rhashtable_attach_new(ht, old_tbl, size);
}

static void rht_deferred_worker(struct work_struct *work)
{
	struct rhashtable *ht = container_of(work, struct rhashtable, run_work);
	struct bucket_table *tbl;
	int err;

	mutex_lock(&ht->mutex);

	tbl = rhashtable_last_table(ht, ht->tbl);

	if (rht_grow_above_75(ht, tbl))
		rhashtable_expand(ht);
	else if (ht->p.automatic_shrinking && rht_shrink_below_30(ht, tbl))
		rhashtable_shrink(ht);

	err = rhashtable_rehash_table(ht);

	mutex_unlock(&ht->mutex);

	if (err)
		schedule_work(&ht->run_work);
}

/* A rehash forced by a long chain or a full table, from atomic context. */
static int rhashtable_insert_rehash(struct rhashtable *ht, struct bucket_table *tbl)
{
	struct bucket_table *old_tbl = rcu_dereference_raw(ht->tbl);
	struct bucket_table *new_tbl;
	unsigned int size = tbl->size;
	int err = -EBUSY;

	if (rht_grow_above_75(ht, tbl))
		size *= 2;
	/* a same-size rehash only of the current table: one at a time */
	else if (old_tbl != tbl)
		goto fail;

	err = -ENOMEM;
	new_tbl = bucket_table_alloc(ht, size, GFP_ATOMIC);
	if (!new_tbl)
		goto fail;

	err = rhashtable_rehash_attach(ht, tbl, new_tbl);
	if (err) {
		bucket_table_free(new_tbl);
		if (err == -EEXIST)
			err = 0;
	} else {
		schedule_work(&ht->run_work);
	}
	return err;

fail:
	/* somebody else's resize is under way: the insert may go there */
	if (likely(rcu_dereference_raw(tbl->future_tbl)))
		return 0;

	/* let the worker retry the allocation where it may sleep */
	if (err == -ENOMEM)
		schedule_work(&ht->run_work);
	return err;
}

/* ------------------------------------------------------------ insert */

static void *rhashtable_lookup_one(struct rhashtable *ht, struct bucket_table *tbl,
				   unsigned int hash, const void *key, struct rhash_head *obj)
{
	struct rhashtable_compare_arg arg = { ht, key };
	struct rhash_head **pprev = &tbl->buckets[hash];
	struct rhash_head *head;
	int elasticity = (int)ht->elasticity;

	rht_for_each(head, tbl, hash) {
		elasticity--;
		if (!key || rht_cmp(&arg, rht_obj(ht, head), ht->p)) {
			pprev = &head->next;
			continue;
		}

		if (!ht->rhlist)
			return rht_obj(ht, head);

		rht_list_take_place(pprev, head, obj);
		return nullptr;
	}

	return ERR_PTR(elasticity <= 0 ? -EAGAIN : -ENOENT);
}

static struct bucket_table *rhashtable_insert_one(struct rhashtable *ht, struct bucket_table *tbl,
						  unsigned int hash, struct rhash_head *obj,
						  void *data)
{
	struct bucket_table *new_tbl;
	struct rhash_head *head;

	if (!IS_ERR_OR_NULL(data))
		return (struct bucket_table *)ERR_PTR(-EEXIST);

	if (PTR_ERR(data) != -EAGAIN && PTR_ERR(data) != -ENOENT)
		return (struct bucket_table *)ERR_CAST(data);

	new_tbl = rcu_dereference_raw(tbl->future_tbl);
	if (new_tbl)
		return new_tbl;

	if (PTR_ERR(data) != -ENOENT)
		return (struct bucket_table *)ERR_CAST(data);

	if (unlikely(rht_grow_above_max(ht, tbl)))
		return (struct bucket_table *)ERR_PTR(-E2BIG);

	if (unlikely(rht_grow_above_100(ht, tbl)))
		return (struct bucket_table *)ERR_PTR(-EAGAIN);

	head = tbl->buckets[hash];
	obj->next = head;
	if (ht->rhlist)
		container_of(obj, struct rhlist_head, rhead)->next = nullptr;
	rcu_assign_pointer(tbl->buckets[hash], obj);

	ht->nelems.inc();
	if (rht_grow_above_75(ht, tbl))
		schedule_work(&ht->run_work);

	return nullptr;
}

static void *rhashtable_try_insert(struct rhashtable *ht, const void *key, struct rhash_head *obj)
{
	struct bucket_table *new_tbl;
	struct bucket_table *tbl;
	unsigned int hash;
	spinlock_t *lock;
	void *data;

	tbl = rcu_dereference_raw(ht->tbl);

	/* the oldest table whose bucket for obj has not been moved yet */
	for (;;) {
		hash = head_hashfn(ht, tbl, obj);
		lock = rht_bucket_lock(tbl, hash);
		spin_lock_bh(lock);

		if (tbl->rehash <= hash)
			break;

		spin_unlock_bh(lock);
		tbl = rcu_dereference_raw(tbl->future_tbl);
	}

	data = rhashtable_lookup_one(ht, tbl, hash, key, obj);
	new_tbl = rhashtable_insert_one(ht, tbl, hash, obj, data);
	if (PTR_ERR(new_tbl) != -EEXIST)
		data = ERR_CAST(new_tbl);

	while (!IS_ERR_OR_NULL(new_tbl)) {
		spinlock_t *new_lock;

		tbl = new_tbl;
		hash = head_hashfn(ht, tbl, obj);
		new_lock = rht_bucket_lock(tbl, hash);
		spin_lock(new_lock);

		data = rhashtable_lookup_one(ht, tbl, hash, key, obj);
		new_tbl = rhashtable_insert_one(ht, tbl, hash, obj, data);
		if (PTR_ERR(new_tbl) != -EEXIST)
			data = ERR_CAST(new_tbl);

		spin_unlock(new_lock);
	}

	spin_unlock_bh(lock);

	if (PTR_ERR(data) == -EAGAIN) {
		int err = rhashtable_insert_rehash(ht, tbl);

		data = ERR_PTR(err ? err : -EAGAIN);
	}

	return data;
}

void *rhashtable_insert_slow(struct rhashtable *ht, const void *key, struct rhash_head *obj)
{
	void *data;

	do {
		rcu_read_lock();
		data = rhashtable_try_insert(ht, key, obj);
		rcu_read_unlock();
	} while (PTR_ERR(data) == -EAGAIN);

	return data;
}
EXPORT_SYMBOL_GPL(rhashtable_insert_slow);

/* ------------------------------------------------------------- walks */

void rhashtable_walk_enter(struct rhashtable *ht, struct rhashtable_iter *iter)
{
	iter->ht = ht;
	iter->p = nullptr;
	iter->list = nullptr;
	iter->slot = 0;
	iter->skip = 0;

	spin_lock(&ht->lock);
	iter->walker.tbl = ht->tbl;
	list_add(&iter->walker.list, &iter->walker.tbl->walkers);
	spin_unlock(&ht->lock);
}
EXPORT_SYMBOL_GPL(rhashtable_walk_enter);

void rhashtable_walk_exit(struct rhashtable_iter *iter)
{
	spin_lock(&iter->ht->lock);
	if (iter->walker.tbl)
		list_del(&iter->walker.list);
	spin_unlock(&iter->ht->lock);
}
EXPORT_SYMBOL_GPL(rhashtable_walk_exit);

int rhashtable_walk_start(struct rhashtable_iter *iter)
{
	struct rhashtable *ht = iter->ht;

	rcu_read_lock();

	spin_lock(&ht->lock);
	if (iter->walker.tbl)
		list_del(&iter->walker.list);
	spin_unlock(&ht->lock);

	if (!iter->walker.tbl) {
		iter->walker.tbl = rcu_dereference_raw(ht->tbl);
		return -EAGAIN;
	}

	return 0;
}
EXPORT_SYMBOL_GPL(rhashtable_walk_start);

/* Remembers p (and its list member) as the walk's position. */
static void *rht_walk_found(struct rhashtable_iter *iter, struct rhash_head *p,
			    struct rhlist_head *list)
{
	iter->skip++;
	iter->p = p;
	iter->list = list;
	return rht_obj(iter->ht, iter->ht->rhlist ? &list->rhead : p);
}

void *rhashtable_walk_next(struct rhashtable_iter *iter)
{
	struct bucket_table *tbl = iter->walker.tbl;
	struct rhlist_head *list = iter->list;
	struct rhashtable *ht = iter->ht;
	struct rhash_head *p = iter->p;
	bool rhlist = ht->rhlist;

	if (p) {
		/* the next member of the current key, else the chain's next */
		if (!rhlist || !(list = rcu_dereference_raw(list->next))) {
			p = rcu_dereference_raw(p->next);
			list = container_of(p, struct rhlist_head, rhead);
		}
		if (!rht_is_a_nulls(p))
			return rht_walk_found(iter, p, list);
		iter->skip = 0;
		iter->slot++;
	}

	for (; iter->slot < tbl->size; iter->slot++) {
		unsigned int skip = iter->skip;

		rht_for_each_rcu(p, tbl, iter->slot) {
			if (rhlist) {
				list = container_of(p, struct rhlist_head, rhead);
				do {
					if (!skip)
						return rht_walk_found(iter, p, list);
					skip--;
					list = rcu_dereference_raw(list->next);
				} while (list);
				continue;
			}
			if (!skip)
				return rht_walk_found(iter, p, nullptr);
			skip--;
		}

		iter->skip = 0;
	}

	iter->p = nullptr;

	/* a resize may have attached a newer table meanwhile */
	__atomic_thread_fence(__ATOMIC_ACQUIRE);

	iter->walker.tbl = rcu_dereference_raw(tbl->future_tbl);
	if (iter->walker.tbl) {
		iter->slot = 0;
		iter->skip = 0;
		return ERR_PTR(-EAGAIN);
	}

	return nullptr;
}
EXPORT_SYMBOL_GPL(rhashtable_walk_next);

void rhashtable_walk_stop(struct rhashtable_iter *iter)
{
	struct bucket_table *tbl = iter->walker.tbl;
	struct rhashtable *ht;

	if (!tbl)
		goto out;

	ht = iter->ht;

	spin_lock(&ht->lock);
	/* a table fully moved on is replaced for certain: say so at start */
	if (tbl->rehash < tbl->size)
		list_add(&iter->walker.list, &tbl->walkers);
	else
		iter->walker.tbl = nullptr;
	spin_unlock(&ht->lock);

	iter->p = nullptr;

out:
	rcu_read_unlock();
}
EXPORT_SYMBOL_GPL(rhashtable_walk_stop);

/* ------------------------------------------------------ set-up, end */

int rhashtable_init(struct rhashtable *ht, const struct rhashtable_params *params)
{
	struct bucket_table *tbl;
	size_t size = HASH_DEFAULT_SIZE;

	if ((!params->key_len && !params->obj_hashfn) ||
	    (params->obj_hashfn && !params->obj_cmpfn))
		return -EINVAL;

	if (params->nulls_base && params->nulls_base < RHT_NULLS_BASE_MIN)
		return -EINVAL;

	memset(ht, 0, sizeof(*ht));
	mutex_init(&ht->mutex);
	spin_lock_init(&ht->lock);
	ht->p = *params;

	if (params->min_size)
		ht->p.min_size = (unsigned int)rht_roundup_pow_of_two(params->min_size);

	if (params->max_size)
		ht->p.max_size = (unsigned int)rht_rounddown_pow_of_two(params->max_size);

	if (params->insecure_max_entries)
		ht->p.insecure_max_entries =
			(unsigned int)rht_rounddown_pow_of_two(params->insecure_max_entries);
	else
		ht->p.insecure_max_entries = ht->p.max_size * 2;

	ht->p.min_size = max(ht->p.min_size, HASH_MIN_SIZE);

	if (params->nelem_hint)
		size = max((size_t)rht_roundup_pow_of_two(params->nelem_hint * 4 / 3),
			   (size_t)ht->p.min_size);

	/* the chain-length budget that defends against crafted keys */
	if (!params->insecure_elasticity)
		ht->elasticity = 16;

	if (params->locks_mul)
		ht->p.locks_mul = rht_roundup_pow_of_two(params->locks_mul);
	else
		ht->p.locks_mul = BUCKET_LOCKS_PER_CPU;

	ht->key_len = ht->p.key_len;
	if (!params->hashfn) {
		ht->p.hashfn = rht_jhash;

		if (!(ht->key_len & (sizeof(u32) - 1))) {
			ht->key_len /= sizeof(u32);
			ht->p.hashfn = rhashtable_jhash2;
		}
	}

	tbl = bucket_table_alloc(ht, size, GFP_KERNEL);
	if (!tbl)
		return -ENOMEM;

	ht->nelems.set_relaxed(0);
	RCU_INIT_POINTER(ht->tbl, tbl);
	INIT_WORK(&ht->run_work, rht_deferred_worker);
	return 0;
}
EXPORT_SYMBOL_GPL(rhashtable_init);

int rhltable_init(struct rhltable *hlt, const struct rhashtable_params *params)
{
	int err;

	if (params->nulls_base)
		return -EINVAL;

	err = rhashtable_init(&hlt->ht, params);
	hlt->ht.rhlist = true;
	return err;
}
EXPORT_SYMBOL_GPL(rhltable_init);

static void rhashtable_free_one(struct rhashtable *ht, struct rhash_head *obj,
				void (*free_fn)(void *ptr, void *arg), void *arg)
{
	struct rhlist_head *list;

	if (!ht->rhlist) {
		free_fn(rht_obj(ht, obj), arg);
		return;
	}

	list = container_of(obj, struct rhlist_head, rhead);
	do {
		obj = &list->rhead;
		list = list->next;
		free_fn(rht_obj(ht, obj), arg);
	} while (list);
}

void rhashtable_free_and_destroy(struct rhashtable *ht, void (*free_fn)(void *ptr, void *arg),
				 void *arg)
{
	struct bucket_table *tbl, *next_tbl;
	unsigned int i;

	cancel_work_sync(&ht->run_work);

	mutex_lock(&ht->mutex);
	tbl = ht->tbl;
	/*
	 * A resize that never ran (no worker yet, or cancelled before it
	 * started) leaves future tables with objects of their own: they are
	 * freed too, or they and their objects would be lost.
	 */
	do {
		if (free_fn) {
			for (i = 0; i < tbl->size; i++) {
				struct rhash_head *pos, *next;

				for (pos = tbl->buckets[i]; !rht_is_a_nulls(pos); pos = next) {
					next = pos->next;
					rhashtable_free_one(ht, pos, free_fn, arg);
				}
			}
		}
		next_tbl = tbl->future_tbl;
		bucket_table_free(tbl);
		tbl = next_tbl;
	} while (tbl);
	mutex_unlock(&ht->mutex);
}
EXPORT_SYMBOL_GPL(rhashtable_free_and_destroy);

void rhashtable_destroy(struct rhashtable *ht)
{
	rhashtable_free_and_destroy(ht, nullptr, nullptr);
}
EXPORT_SYMBOL_GPL(rhashtable_destroy);

KOVRA_END_DECLS
