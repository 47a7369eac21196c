/* The out-of-line, checking forms of list insertion and removal.  A bad
 * neighbour link or a double add is reported at once, where it happens,
 * instead of surfacing later as a corrupted list somewhere else. */
#include <kovra/list.h>
#include <kovra/bug.h>
#include <kovra/rcupdate.h>

KOVRA_BEGIN_DECLS

static inline void list_link(struct list_head *new_, struct list_head *prev,
			     struct list_head *next)
{
	next->prev = new_;
	new_->next = next;
	new_->prev = prev;
	WRITE_ONCE(prev->next, new_);
}

/* Out of line, so that the checks of the common case cost a few compares
 * and no stack frame. */
static noinline __cold void list_add_report_and_link(struct list_head *new_,
						     struct list_head *prev,
						     struct list_head *next)
{
	WARN(next->prev != prev,
	     "list_add corruption. next->prev should be prev (%p), but was %p. (next=%p).\n",
	     prev, next->prev, next);
	WARN(prev->next != next,
	     "list_add corruption. prev->next should be next (%p), but was %p. (prev=%p).\n",
	     next, prev->next, prev);
	WARN(new_ == prev || new_ == next,
	     "list_add double add: new=%p, prev=%p, next=%p.\n", new_, prev, next);
	list_link(new_, prev, next);
}

void __list_add(struct list_head *new_, struct list_head *prev, struct list_head *next)
{
	if (unlikely(next->prev != prev || prev->next != next || new_ == prev || new_ == next)) {
		list_add_report_and_link(new_, prev, next);
		return;
	}
	list_link(new_, prev, next);
}

void __list_add_rcu(struct list_head *new_, struct list_head *prev, struct list_head *next)
{
	WARN(next->prev != prev,
	     "list_add_rcu corruption. next->prev should be prev (%p), but was %p. (next=%p).\n",
	     prev, next->prev, next);
	WARN(prev->next != next,
	     "list_add_rcu corruption. prev->next should be next (%p), but was %p. (prev=%p).\n",
	     next, prev->next, prev);

	new_->next = next;
	new_->prev = prev;
	rcu_assign_pointer(prev->next, new_);
	next->prev = new_;
}

/* Reports the first check that fails; false so that the caller leaves
 * every link alone: following a poisoned or foreign pointer would only
 * spread the damage. */
static noinline __cold bool list_del_report(struct list_head *entry)
{
	struct list_head *prev = entry->prev;
	struct list_head *next = entry->next;

	if (WARN(next == LIST_POISON1,
		 "list_del corruption, %p->next is LIST_POISON1 (%p)\n", entry, LIST_POISON1) ||
	    WARN(prev == LIST_POISON2,
		 "list_del corruption, %p->prev is LIST_POISON2 (%p)\n", entry, LIST_POISON2) ||
	    WARN(prev->next != entry,
		 "list_del corruption. prev->next should be %p, but was %p\n", entry, prev->next) ||
	    WARN(next->prev != entry,
		 "list_del corruption. next->prev should be %p, but was %p\n", entry, next->prev))
		return false;
	return true;
}

/* The common case: every check passes. */
static inline bool list_del_entry_ok(struct list_head *entry)
{
	struct list_head *prev = entry->prev;
	struct list_head *next = entry->next;

	return likely(next != LIST_POISON1 && prev != LIST_POISON2 && prev->next == entry &&
		      next->prev == entry);
}

static inline void list_poison(struct list_head *entry)
{
	entry->next = LIST_POISON1;
	entry->prev = LIST_POISON2;
}

static noinline __cold void list_del_report_and_poison(struct list_head *entry)
{
	if (list_del_report(entry))
		__list_del(entry->prev, entry->next);
	list_poison(entry);
}

void __list_del_entry(struct list_head *entry)
{
	if (list_del_entry_ok(entry) || list_del_report(entry))
		__list_del(entry->prev, entry->next);
}

void list_del(struct list_head *entry)
{
	if (unlikely(!list_del_entry_ok(entry))) {
		list_del_report_and_poison(entry);
		return;
	}
	__list_del(entry->prev, entry->next);
	list_poison(entry);
}

KOVRA_END_DECLS
