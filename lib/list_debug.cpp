/* The out-of-line, checking forms of list insertion and removal.  A bad
 * neighbour link or a double add is reported at once, where it happens,
 * instead of surfacing later as a corrupted list somewhere else. */
#include <kovra/list.h>
#include <kovra/bug.h>
#include <kovra/rcupdate.h>

KOVRA_BEGIN_DECLS

void __list_add(struct list_head *new_, struct list_head *prev, struct list_head *next)
{
	WARN(next->prev != prev,
	     "list_add corruption. next->prev should be prev (%p), but was %p. (next=%p).\n",
	     prev, next->prev, next);
	WARN(prev->next != next,
	     "list_add corruption. prev->next should be next (%p), but was %p. (prev=%p).\n",
	     next, prev->next, prev);
	WARN(new_ == prev || new_ == next,
	     "list_add double add: new=%p, prev=%p, next=%p.\n", new_, prev, next);

	next->prev = new_;
	new_->next = next;
	new_->prev = prev;
	WRITE_ONCE(prev->next, new_);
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

void __list_del_entry(struct list_head *entry)
{
	struct list_head *prev = entry->prev;
	struct list_head *next = entry->next;

	/* A failed check leaves every link alone: following a poisoned or
	 * foreign pointer would only spread the damage. */
	if (WARN(next == LIST_POISON1,
		 "list_del corruption, %p->next is LIST_POISON1 (%p)\n", entry, LIST_POISON1) ||
	    WARN(prev == LIST_POISON2,
		 "list_del corruption, %p->prev is LIST_POISON2 (%p)\n", entry, LIST_POISON2) ||
	    WARN(prev->next != entry,
		 "list_del corruption. prev->next should be %p, but was %p\n", entry, prev->next) ||
	    WARN(next->prev != entry,
		 "list_del corruption. next->prev should be %p, but was %p\n", entry, next->prev))
		return;

	__list_del(prev, next);
}

void list_del(struct list_head *entry)
{
	__list_del_entry(entry);
	entry->next = LIST_POISON1;
	entry->prev = LIST_POISON2;
}

KOVRA_END_DECLS
