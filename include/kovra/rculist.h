/* List forms for lock-free readers: writers (still serialised by their own
 * lock) publish a fully linked entry with release ordering, and a removed
 * entry keeps its forward link so that a reader standing on it can go on;
 * the caller frees it only after a grace period. */
#ifndef KOVRA_RCULIST_H
#define KOVRA_RCULIST_H

#include <kovra/list.h>
#include <kovra/rcupdate.h>

KOVRA_BEGIN_DECLS

static inline void list_add_rcu(struct list_head *new_, struct list_head *head)
{
	__list_add_rcu(new_, head, head->next);
}

static inline void list_add_tail_rcu(struct list_head *new_, struct list_head *head)
{
	__list_add_rcu(new_, head->prev, head);
}

/* Unlinks entry but leaves entry->next intact for readers that stand on
 * it; only the back link is poisoned. */
static inline void list_del_rcu(struct list_head *entry)
{
	__list_del_entry(entry);
	entry->prev = LIST_POISON2;
}

static inline void list_replace_rcu(struct list_head *old, struct list_head *new_)
{
	new_->next = old->next;
	new_->prev = old->prev;
	rcu_assign_pointer(new_->prev->next, new_);
	new_->next->prev = new_;
	old->prev = LIST_POISON2;
}

static inline void hlist_del_rcu(struct hlist_node *n)
{
	__hlist_del(n);
	n->pprev = (struct hlist_node **)LIST_POISON2;
}

static inline void hlist_del_init_rcu(struct hlist_node *n)
{
	if (!hlist_unhashed(n)) {
		__hlist_del(n);
		n->pprev = nullptr;
	}
}

/* new_ takes old's place in its list; readers see one or the other. */
static inline void hlist_replace_rcu(struct hlist_node *old, struct hlist_node *new_)
{
	struct hlist_node *next = old->next;

	new_->next = next;
	new_->pprev = old->pprev;
	rcu_assign_pointer(*new_->pprev, new_);
	if (next)
		next->pprev = &new_->next;
	old->pprev = (struct hlist_node **)LIST_POISON2;
}

static inline void hlist_add_head_rcu(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *first = h->first;

	n->next = first;
	n->pprev = &h->first;
	rcu_assign_pointer(h->first, n);
	if (first)
		first->pprev = &n->next;
}

static inline void hlist_add_before_rcu(struct hlist_node *n, struct hlist_node *next)
{
	n->pprev = next->pprev;
	n->next = next;
	rcu_assign_pointer(*n->pprev, n);
	next->pprev = &n->next;
}

static inline void hlist_add_behind_rcu(struct hlist_node *n, struct hlist_node *prev)
{
	n->next = prev->next;
	n->pprev = &prev->next;
	rcu_assign_pointer(prev->next, n);
	if (n->next)
		n->next->pprev = &n->next;
}

KOVRA_END_DECLS

#define list_entry_rcu(ptr, type, member) container_of(rcu_dereference(ptr), type, member)
#define list_first_or_null_rcu(ptr, type, member) ({                       \
	struct list_head *__head = (ptr);                                  \
	struct list_head *__next = rcu_dereference(__head->next);          \
	__next != __head ? list_entry(__next, type, member) : (type *)nullptr; \
})
#define list_next_rcu(list) (*(&(list)->next))
#define list_for_each_entry_rcu(pos, head, member)                         \
	for (pos = list_entry_rcu((head)->next, __typeof__(*pos), member); \
	     &pos->member != (head);                                       \
	     pos = list_entry_rcu(pos->member.next, __typeof__(*pos), member))
#define hlist_for_each_entry_rcu(pos, head, member)                        \
	for (pos = hlist_entry_safe(rcu_dereference((head)->first),        \
				    __typeof__(*(pos)), member);           \
	     pos;                                                          \
	     pos = hlist_entry_safe(rcu_dereference((pos)->member.next),   \
				    __typeof__(*(pos)), member))

#endif
