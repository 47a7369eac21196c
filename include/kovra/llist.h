/* Lock-less singly linked lists: a null-terminated stack that any number of
 * producers push to with compare-and-exchange and one consumer takes from
 * (llist_del_first needs its callers serialised; llist_del_all does not). */
#ifndef KOVRA_LLIST_H
#define KOVRA_LLIST_H

#include <kovra/types.h>
#include <kovra/kernel.h>

struct llist_node {
	struct llist_node *next;
};

struct llist_head {
	struct llist_node *first;
};

#define LLIST_HEAD_INIT(name) { nullptr }
#define LLIST_HEAD(name) struct llist_head name = LLIST_HEAD_INIT(name)

KOVRA_BEGIN_DECLS

bool llist_add_batch(struct llist_node *new_first, struct llist_node *new_last,
		     struct llist_head *head);
struct llist_node *llist_del_first(struct llist_head *head);
struct llist_node *llist_reverse_order(struct llist_node *head);

static inline void init_llist_head(struct llist_head *list)
{
	list->first = nullptr;
}

static inline bool llist_empty(const struct llist_head *head)
{
	return __atomic_load_n(&head->first, __ATOMIC_RELAXED) == nullptr;
}

static inline struct llist_node *llist_next(struct llist_node *node)
{
	return node->next;
}

/* Pushes one entry; true when the list was empty before. */
static inline bool llist_add(struct llist_node *new_, struct llist_head *head)
{
	return llist_add_batch(new_, new_, head);
}

/* Takes the whole list at once, newest entry first. */
static inline struct llist_node *llist_del_all(struct llist_head *head)
{
	return __atomic_exchange_n(&head->first, (struct llist_node *)nullptr, __ATOMIC_SEQ_CST);
}

KOVRA_END_DECLS

#define llist_entry(ptr, type, member) container_of(ptr, type, member)
#define llist_for_each(pos, node) for ((pos) = (node); pos; (pos) = (pos)->next)
/* The cursor is the node, so that no entry pointer is ever formed from a
 * null node. */
#define llist_for_each_entry(pos, node, member)                            \
	for (struct llist_node *__lnode = (node);                          \
	     __lnode && ((pos) = llist_entry(__lnode, __typeof__(*(pos)), member), true); \
	     __lnode = (pos)->member.next)
/* The entry may be freed in the body: the next node is read before it. */
#define llist_for_each_entry_safe(pos, n, node, member)                    \
	for (struct llist_node *__lnode = (node), *__lnext;                \
	     __lnode && ((pos) = llist_entry(__lnode, __typeof__(*(pos)), member), \
			 __lnext = __lnode->next,                          \
			 (n) = __lnext ? llist_entry(__lnext, __typeof__(*(n)), member) : nullptr, \
			 true);                                            \
	     __lnode = __lnext)

#endif
