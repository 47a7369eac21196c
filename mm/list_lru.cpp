/* Lists of unused objects per memory node and, for caches charged to
 * memory groups, per group: what shrinkers walk to give objects back. */
#include <kovra/list_lru.h>
#include <kovra/list.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/memcontrol.h>
#include <kovra/slab.h>
#include <kovra/mutex.h>
#include <kovra/spinlock.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/string.h>
#include "slab.h"

KOVRA_BEGIN_DECLS

static LIST_HEAD(list_lrus);
static DEFINE_MUTEX(list_lrus_mutex);

static void init_one_lru(struct list_lru_one *l)
{
	INIT_LIST_HEAD(&l->list);
	l->nr_items = 0;
}

static inline bool list_lru_memcg_aware(struct list_lru *lru)
{
	return !!lru->node[0].memcg_lrus;
}

static inline struct list_lru_one *list_lru_from_memcg_idx(struct list_lru_node *nlru, int idx)
{
	if (nlru->memcg_lrus && idx >= 0)
		return nlru->memcg_lrus->lru[idx];
	return &nlru->lru;
}

/* The list an object belongs on: its group's when kernel memory is
 * charged to groups, else the node's own. */
static inline struct list_lru_one *list_lru_from_kmem(struct list_lru_node *nlru, void *ptr)
{
	if (!nlru->memcg_lrus || !memcg_kmem_enabled())
		return &nlru->lru;
	struct mem_cgroup *memcg = mem_cgroup_from_kmem(ptr);
	if (!memcg)
		return &nlru->lru;
	return list_lru_from_memcg_idx(nlru, memcg_cache_id(memcg));
}

bool list_lru_add(struct list_lru *lru, struct list_head *item)
{
	int nid = page_to_nid(virt_to_page(item));
	struct list_lru_node *nlru = &lru->node[nid];
	bool added = false;

	spin_lock(&nlru->lock);
	if (list_empty(item)) {
		struct list_lru_one *l = list_lru_from_kmem(nlru, item);

		list_add_tail(item, &l->list);
		l->nr_items++;
		added = true;
	}
	spin_unlock(&nlru->lock);
	return added;
}
EXPORT_SYMBOL_GPL(list_lru_add);

bool list_lru_del(struct list_lru *lru, struct list_head *item)
{
	int nid = page_to_nid(virt_to_page(item));
	struct list_lru_node *nlru = &lru->node[nid];
	bool removed = false;

	spin_lock(&nlru->lock);
	if (!list_empty(item)) {
		struct list_lru_one *l = list_lru_from_kmem(nlru, item);

		list_del_init(item);
		l->nr_items--;
		removed = true;
	}
	spin_unlock(&nlru->lock);
	return removed;
}
EXPORT_SYMBOL_GPL(list_lru_del);

void list_lru_isolate(struct list_lru_one *list, struct list_head *item)
{
	list_del_init(item);
	list->nr_items--;
}
EXPORT_SYMBOL_GPL(list_lru_isolate);

void list_lru_isolate_move(struct list_lru_one *list, struct list_head *item,
			   struct list_head *head)
{
	list_move(item, head);
	list->nr_items--;
}
EXPORT_SYMBOL_GPL(list_lru_isolate_move);

static unsigned long __list_lru_count_one(struct list_lru *lru, int nid, int memcg_idx)
{
	struct list_lru_node *nlru = &lru->node[nid];
	unsigned long count;

	spin_lock(&nlru->lock);
	count = (unsigned long)list_lru_from_memcg_idx(nlru, memcg_idx)->nr_items;
	spin_unlock(&nlru->lock);
	return count;
}

unsigned long list_lru_count_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg)
{
	return __list_lru_count_one(lru, nid, memcg ? memcg_cache_id(memcg) : -1);
}
EXPORT_SYMBOL_GPL(list_lru_count_one);

unsigned long list_lru_count_node(struct list_lru *lru, int nid)
{
	long count = 0;

	count += __list_lru_count_one(lru, nid, -1);
	if (list_lru_memcg_aware(lru)) {
		for (int idx = 0; idx < memcg_nr_cache_ids; idx++)
			count += __list_lru_count_one(lru, nid, idx);
	}
	return (unsigned long)count;
}
EXPORT_SYMBOL_GPL(list_lru_count_node);

static unsigned long __list_lru_walk_one(struct list_lru *lru, int nid, int memcg_idx,
					 list_lru_walk_cb isolate, void *cb_arg,
					 unsigned long *nr_to_walk)
{
	struct list_lru_node *nlru = &lru->node[nid];
	struct list_lru_one *l;
	struct list_head *item, *n;
	unsigned long isolated = 0;

	spin_lock(&nlru->lock);
	l = list_lru_from_memcg_idx(nlru, memcg_idx);
restart:
	list_for_each_safe(item, n, &l->list) {
		enum lru_status ret;

		/* Counted before the call, so that a run of retries ends. */
		if (!*nr_to_walk)
			break;
		--*nr_to_walk;

		ret = isolate(item, l, &nlru->lock, cb_arg);
		switch (ret) {
		case LRU_REMOVED_RETRY:
			BUG_ON(!raw_spin_is_locked(&nlru->lock.rlock));
			isolated++;
			goto restart;
		case LRU_REMOVED:
			isolated++;
			break;
		case LRU_ROTATE:
			list_move_tail(item, &l->list);
			break;
		case LRU_SKIP:
			break;
		case LRU_RETRY:
			BUG_ON(!raw_spin_is_locked(&nlru->lock.rlock));
			goto restart;
		default:
			BUG();
		}
	}
	spin_unlock(&nlru->lock);
	return isolated;
}

unsigned long list_lru_walk_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg,
				list_lru_walk_cb isolate, void *cb_arg, unsigned long *nr_to_walk)
{
	return __list_lru_walk_one(lru, nid, memcg ? memcg_cache_id(memcg) : -1, isolate, cb_arg,
				   nr_to_walk);
}
EXPORT_SYMBOL_GPL(list_lru_walk_one);

unsigned long list_lru_walk_node(struct list_lru *lru, int nid, list_lru_walk_cb isolate,
				 void *cb_arg, unsigned long *nr_to_walk)
{
	long isolated = 0;

	isolated += __list_lru_walk_one(lru, nid, -1, isolate, cb_arg, nr_to_walk);
	if (list_lru_memcg_aware(lru)) {
		for (int idx = 0; idx < memcg_nr_cache_ids; idx++) {
			isolated += __list_lru_walk_one(lru, nid, idx, isolate, cb_arg, nr_to_walk);
			if (!*nr_to_walk)
				break;
		}
	}
	return (unsigned long)isolated;
}
EXPORT_SYMBOL_GPL(list_lru_walk_node);

/* ------------------------------------------------ group arrays */

static void __memcg_destroy_list_lru_node(struct list_lru_memcg *memcg_lrus, int begin, int end)
{
	for (int i = begin; i < end; i++)
		kfree(memcg_lrus->lru[i]);
}

static int __memcg_init_list_lru_node(struct list_lru_memcg *memcg_lrus, int begin, int end)
{
	for (int i = begin; i < end; i++) {
		struct list_lru_one *l = (struct list_lru_one *)kmalloc(sizeof(*l), GFP_KERNEL);

		if (!l) {
			__memcg_destroy_list_lru_node(memcg_lrus, begin, i);
			return -ENOMEM;
		}
		init_one_lru(l);
		memcg_lrus->lru[i] = l;
	}
	return 0;
}

static struct list_lru_memcg *alloc_memcg_lrus(int size)
{
	return (struct list_lru_memcg *)kmalloc(sizeof(struct list_lru_one *) * (size_t)(size ? size : 1),
						GFP_KERNEL);
}

static int memcg_init_list_lru_node(struct list_lru_node *nlru)
{
	int size = memcg_nr_cache_ids;

	nlru->memcg_lrus = alloc_memcg_lrus(size);
	if (!nlru->memcg_lrus)
		return -ENOMEM;
	if (__memcg_init_list_lru_node(nlru->memcg_lrus, 0, size)) {
		kfree(nlru->memcg_lrus);
		nlru->memcg_lrus = nullptr;
		return -ENOMEM;
	}
	return 0;
}

static void memcg_destroy_list_lru_node(struct list_lru_node *nlru)
{
	__memcg_destroy_list_lru_node(nlru->memcg_lrus, 0, memcg_nr_cache_ids);
	kfree(nlru->memcg_lrus);
	nlru->memcg_lrus = nullptr;
}

static int memcg_init_list_lru(struct list_lru *lru, bool memcg_aware)
{
	int i;

	if (!memcg_aware)
		return 0;
	for (i = 0; i < nr_node_ids; i++) {
		if (memcg_init_list_lru_node(&lru->node[i]))
			goto fail;
	}
	return 0;
fail:
	for (i = i - 1; i >= 0; i--) {
		if (!lru->node[i].memcg_lrus)
			continue;
		memcg_destroy_list_lru_node(&lru->node[i]);
	}
	return -ENOMEM;
}

static int memcg_update_list_lru_node(struct list_lru_node *nlru, int old_size, int new_size)
{
	struct list_lru_memcg *old = nlru->memcg_lrus, *new_;

	BUG_ON(old_size > new_size);
	new_ = alloc_memcg_lrus(new_size);
	if (!new_)
		return -ENOMEM;
	if (__memcg_init_list_lru_node(new_, old_size, new_size)) {
		kfree(new_);
		return -ENOMEM;
	}
	memcpy(new_, old, (size_t)old_size * sizeof(void *));

	/* Add and delete run under interrupt-safe locks of their callers. */
	spin_lock_irq(&nlru->lock);
	nlru->memcg_lrus = new_;
	spin_unlock_irq(&nlru->lock);
	kfree(old);
	return 0;
}

int memcg_update_all_list_lrus(int new_size)
{
	int ret = 0, old_size = memcg_nr_cache_ids;
	struct list_lru *lru, *failed;
	int i;

	mutex_lock(&list_lrus_mutex);
	list_for_each_entry(lru, &list_lrus, list) {
		if (!list_lru_memcg_aware(lru))
			continue;
		for (i = 0; i < nr_node_ids; i++) {
			ret = memcg_update_list_lru_node(&lru->node[i], old_size, new_size);
			if (ret)
				goto fail;
		}
	}
out:
	mutex_unlock(&list_lrus_mutex);
	return ret;
fail:
	/* Undo the new slots: of this list's earlier nodes, then of every
	 * earlier list; their arrays keep the new size. */
	failed = lru;
	for (i = i - 1; i >= 0; i--)
		__memcg_destroy_list_lru_node(failed->node[i].memcg_lrus, old_size, new_size);
	list_for_each_entry_continue_reverse(lru, &list_lrus, list) {
		if (!list_lru_memcg_aware(lru))
			continue;
		for (i = 0; i < nr_node_ids; i++)
			__memcg_destroy_list_lru_node(lru->node[i].memcg_lrus, old_size, new_size);
	}
	goto out;
}

void memcg_drain_all_list_lrus(int src_idx, int dst_idx)
{
	struct list_lru *lru;

	mutex_lock(&list_lrus_mutex);
	list_for_each_entry(lru, &list_lrus, list) {
		if (!list_lru_memcg_aware(lru))
			continue;
		for (int i = 0; i < nr_node_ids; i++) {
			struct list_lru_node *nlru = &lru->node[i];

			spin_lock_irq(&nlru->lock);
			struct list_lru_one *src = list_lru_from_memcg_idx(nlru, src_idx);
			struct list_lru_one *dst = list_lru_from_memcg_idx(nlru, dst_idx);

			list_splice_init(&src->list, &dst->list);
			dst->nr_items += src->nr_items;
			src->nr_items = 0;
			spin_unlock_irq(&nlru->lock);
		}
	}
	mutex_unlock(&list_lrus_mutex);
}

/* ------------------------------------------------ set-up */

int __list_lru_init(struct list_lru *lru, bool memcg_aware, void *key)
{
	int err = -ENOMEM;

	memcg_get_cache_ids();
	lru->node = (struct list_lru_node *)kzalloc(sizeof(*lru->node) * (size_t)nr_node_ids,
						    GFP_KERNEL);
	if (!lru->node)
		goto out;
	for (int i = 0; i < nr_node_ids; i++) {
		spin_lock_init(&lru->node[i].lock);
		init_one_lru(&lru->node[i].lru);
	}
	err = memcg_init_list_lru(lru, memcg_aware);
	if (err) {
		kfree(lru->node);
		lru->node = nullptr;
		goto out;
	}
	mutex_lock(&list_lrus_mutex);
	list_add(&lru->list, &list_lrus);
	mutex_unlock(&list_lrus_mutex);
out:
	memcg_put_cache_ids();
	return err;
}
EXPORT_SYMBOL_GPL(__list_lru_init);

void list_lru_destroy(struct list_lru *lru)
{
	if (!lru->node)
		return;
	memcg_get_cache_ids();
	mutex_lock(&list_lrus_mutex);
	list_del(&lru->list);
	mutex_unlock(&list_lrus_mutex);
	if (list_lru_memcg_aware(lru)) {
		for (int i = 0; i < nr_node_ids; i++)
			memcg_destroy_list_lru_node(&lru->node[i]);
	}
	kfree(lru->node);
	lru->node = nullptr;
	memcg_put_cache_ids();
}
EXPORT_SYMBOL_GPL(list_lru_destroy);

KOVRA_END_DECLS
