/* Hash lists whose head carries its own lock in bit 0 of the first-entry
 * pointer, so that a big table needs no separate lock per bucket. */
#ifndef KOVRA_LIST_BL_H
#define KOVRA_LIST_BL_H

#include <kovra/types.h>
#include <kovra/compiler.h>
#include <kovra/bitops.h>
#include <kovra/preempt.h>
#include <kovra/bug.h>
#include <kovra/kernel.h>

#define LIST_BL_LOCKMASK 1UL

struct hlist_bl_node {
	struct hlist_bl_node *next, **pprev;
};

struct hlist_bl_head {
	struct hlist_bl_node *first;
};

#define INIT_HLIST_BL_HEAD(ptr) ((ptr)->first = nullptr)

static inline void INIT_HLIST_BL_NODE(struct hlist_bl_node *h)
{
	h->next = nullptr;
	h->pprev = nullptr;
}

static inline bool hlist_bl_unhashed(const struct hlist_bl_node *h)
{
	return !h->pprev;
}

KOVRA_BEGIN_DECLS
static inline struct hlist_bl_node *hlist_bl_first(struct hlist_bl_head *h)
{
	return (struct hlist_bl_node *)((unsigned long)READ_ONCE(h->first) & ~LIST_BL_LOCKMASK);
}

/* Keeps the lock bit as it is. */
static inline void hlist_bl_set_first(struct hlist_bl_head *h, struct hlist_bl_node *n)
{
	BUG_ON(((unsigned long)n & LIST_BL_LOCKMASK) ||
	       (((unsigned long)h->first & LIST_BL_LOCKMASK) != LIST_BL_LOCKMASK));
	WRITE_ONCE(h->first, (struct hlist_bl_node *)((unsigned long)n | LIST_BL_LOCKMASK));
}

static inline bool hlist_bl_empty(struct hlist_bl_head *h)
{
	return !((unsigned long)READ_ONCE(h->first) & ~LIST_BL_LOCKMASK);
}

static inline void hlist_bl_lock(struct hlist_bl_head *b)
{
	preempt_disable();
	while (test_and_set_bit_lock(0, (volatile unsigned long *)b))
		while (test_bit(0, (const volatile unsigned long *)b))
			__asm__ __volatile__("pause" ::: "memory");
}

static inline void hlist_bl_unlock(struct hlist_bl_head *b)
{
	__clear_bit_unlock(0, (volatile unsigned long *)b);
	preempt_enable();
}

static inline bool hlist_bl_is_locked(struct hlist_bl_head *b)
{
	return test_bit(0, (const volatile unsigned long *)b);
}

/* RCU-safe insertion at the head; the bucket is locked. */
static inline void hlist_bl_add_head_rcu(struct hlist_bl_node *n, struct hlist_bl_head *h)
{
	struct hlist_bl_node *first = hlist_bl_first(h);

	n->next = first;
	if (first)
		first->pprev = &n->next;
	n->pprev = &h->first;
	__atomic_thread_fence(__ATOMIC_RELEASE);
	hlist_bl_set_first(h, n);
}

static inline void hlist_bl_add_head(struct hlist_bl_node *n, struct hlist_bl_head *h)
{
	hlist_bl_add_head_rcu(n, h);
}

/* Unlinks n; n->next stays valid for lock-free readers standing on it. */
static inline void __hlist_bl_del(struct hlist_bl_node *n)
{
	struct hlist_bl_node *next = n->next;
	struct hlist_bl_node **pprev = n->pprev;

	BUG_ON((unsigned long)n & LIST_BL_LOCKMASK);
	/* pprev may be the head, whose lock bit must survive. */
	WRITE_ONCE(*pprev, (struct hlist_bl_node *)((unsigned long)next |
						    ((unsigned long)*pprev & LIST_BL_LOCKMASK)));
	if (next)
		next->pprev = pprev;
}

static inline void hlist_bl_del_init(struct hlist_bl_node *n)
{
	if (!hlist_bl_unhashed(n)) {
		__hlist_bl_del(n);
		INIT_HLIST_BL_NODE(n);
	}
}

KOVRA_END_DECLS
#define hlist_bl_entry(ptr, type, member) container_of(ptr, type, member)

#define hlist_bl_for_each_entry(tpos, pos, head, member)                   \
	for (pos = hlist_bl_first(head);                                   \
	     pos && ({ tpos = hlist_bl_entry(pos, __typeof__(*tpos), member); 1; }); \
	     pos = READ_ONCE(pos->next))

#define hlist_bl_for_each_entry_rcu(tpos, pos, head, member)               \
	hlist_bl_for_each_entry(tpos, pos, head, member)

#endif
