/* Lists of unused objects per memory node and memory group, walked by
 * reclaim through an isolate callback. */
#ifndef KOVRA_LIST_LRU_H
#define KOVRA_LIST_LRU_H

#include <kovra/types.h>
#include <kovra/spinlock.h>

struct mem_cgroup;

enum lru_status {
	LRU_REMOVED = 0,	/* taken off the list */
	LRU_REMOVED_RETRY = 1,	/* taken off, the list lock was dropped */
	LRU_ROTATE = 2,		/* moved to the tail */
	LRU_SKIP = 3,		/* left where it is */
	LRU_RETRY = 4,		/* left, but the list lock was dropped */
};

struct list_lru_one {
	struct list_head list;
	long nr_items;
};

/* Per-group lists of one node, indexed by a group's kernel-memory id. */
struct list_lru_memcg {
	struct list_lru_one *lru[0];
};

struct list_lru_node {
	spinlock_t lock;
	struct list_lru_one lru;		/* objects charged to no group */
	struct list_lru_memcg *memcg_lrus;	/* null unless group-aware */
};

struct list_lru {
	struct list_lru_node *node;	/* one per possible node */
	struct list_head list;		/* on list_lrus */
};

typedef enum lru_status (*list_lru_walk_cb)(struct list_head *item, struct list_lru_one *list,
					    spinlock_t *lock, void *cb_arg);

KOVRA_BEGIN_DECLS
int __list_lru_init(struct list_lru *lru, bool memcg_aware, void *key);
void list_lru_destroy(struct list_lru *lru);
/* True when the item was added (it was on no list). */
bool list_lru_add(struct list_lru *lru, struct list_head *item);
/* True when the item was removed (it was on the list). */
bool list_lru_del(struct list_lru *lru, struct list_head *item);
unsigned long list_lru_count_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg);
unsigned long list_lru_count_node(struct list_lru *lru, int nid);
/* The group arrays grow with the kernel-memory id space; a group going
 * offline hands its objects to another id (-1: the uncharged lists). */
int memcg_update_all_list_lrus(int new_size);
void memcg_drain_all_list_lrus(int src_idx, int dst_idx);
void list_lru_isolate(struct list_lru_one *list, struct list_head *item);
void list_lru_isolate_move(struct list_lru_one *list, struct list_head *item,
			   struct list_head *head);
unsigned long list_lru_walk_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg,
				list_lru_walk_cb isolate, void *cb_arg,
				unsigned long *nr_to_walk);
unsigned long list_lru_walk_node(struct list_lru *lru, int nid, list_lru_walk_cb isolate,
				 void *cb_arg, unsigned long *nr_to_walk);
KOVRA_END_DECLS

#define list_lru_init_memcg(lru) __list_lru_init((lru), true, nullptr)

#endif
