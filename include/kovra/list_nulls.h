/* Hash lists whose end is not a null pointer but an odd marker carrying
 * a number (usually the bucket index).  A lock-free reader whose entry
 * moved to another chain while it walked ends on that chain's marker and
 * can tell that it must start again. */
#ifndef KOVRA_LIST_NULLS_H
#define KOVRA_LIST_NULLS_H

#include <kovra/types.h>
#include <kovra/kernel.h>
#include <kovra/rcupdate.h>

struct hlist_nulls_node {
	struct hlist_nulls_node *next, **pprev;
};

struct hlist_nulls_head {
	struct hlist_nulls_node *first;
};

#define NULLS_MARKER(value) (1UL | (((unsigned long)(value)) << 1))

KOVRA_BEGIN_DECLS

static inline void INIT_HLIST_NULLS_HEAD(struct hlist_nulls_head *h, unsigned long nulls)
{
	h->first = (struct hlist_nulls_node *)NULLS_MARKER(nulls);
}

static inline bool is_a_nulls(const struct hlist_nulls_node *ptr)
{
	return (unsigned long)ptr & 1;
}

static inline unsigned long get_nulls_value(const struct hlist_nulls_node *ptr)
{
	return (unsigned long)ptr >> 1;
}

static inline int hlist_nulls_unhashed(const struct hlist_nulls_node *h)
{
	return !h->pprev;
}

static inline int hlist_nulls_empty(const struct hlist_nulls_head *h)
{
	return is_a_nulls(READ_ONCE(h->first));
}

static inline void __hlist_nulls_del(struct hlist_nulls_node *n)
{
	struct hlist_nulls_node *next = n->next;
	struct hlist_nulls_node **pprev = n->pprev;

	WRITE_ONCE(*pprev, next);
	if (!is_a_nulls(next))
		next->pprev = pprev;
}

/* Readers standing on n may still follow its next link. */
static inline void hlist_nulls_del_rcu(struct hlist_nulls_node *n)
{
	__hlist_nulls_del(n);
	n->pprev = (struct hlist_nulls_node **)0xdead000000000200UL;
}

static inline void hlist_nulls_del_init_rcu(struct hlist_nulls_node *n)
{
	if (!hlist_nulls_unhashed(n)) {
		__hlist_nulls_del(n);
		n->pprev = nullptr;
	}
}

static inline void hlist_nulls_add_head_rcu(struct hlist_nulls_node *n,
					    struct hlist_nulls_head *h)
{
	struct hlist_nulls_node *first = h->first;

	n->next = first;
	n->pprev = &h->first;
	rcu_assign_pointer(h->first, n);
	if (!is_a_nulls(first))
		first->pprev = &n->next;
}

static inline void hlist_nulls_add_tail_rcu(struct hlist_nulls_node *n,
					    struct hlist_nulls_head *h)
{
	struct hlist_nulls_node *i, *last = nullptr;

	for (i = h->first; !is_a_nulls(i); i = i->next)
		last = i;
	if (last) {
		n->next = last->next;
		n->pprev = &last->next;
		rcu_assign_pointer(last->next, n);
	} else {
		hlist_nulls_add_head_rcu(n, h);
	}
}

KOVRA_END_DECLS

#define hlist_nulls_entry(ptr, type, member) container_of(ptr, type, member)

/* Walks to the marker; pos is left on it so the caller can read its value. */
#define hlist_nulls_for_each_entry_rcu(tpos, pos, head, member)                       \
	for (pos = rcu_dereference_raw((head)->first);                               \
	     !is_a_nulls(pos) &&                                                      \
	     ((tpos = hlist_nulls_entry(pos, __typeof__(*tpos), member)), 1);         \
	     pos = rcu_dereference_raw(pos->next))

#define hlist_nulls_for_each_entry(tpos, pos, head, member)                           \
	for (pos = (head)->first;                                                    \
	     !is_a_nulls(pos) &&                                                      \
	     ((tpos = hlist_nulls_entry(pos, __typeof__(*tpos), member)), 1);         \
	     pos = pos->next)

#endif
