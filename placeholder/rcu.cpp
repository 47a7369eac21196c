/* Grace periods, until RCU itself exists.
 *
 * Only the boot CPU runs, and no code reads an RCU-protected structure
 * without holding the lock that its writers take: readers and writers of
 * one structure never overlap in time.  Every grace period has therefore
 * already elapsed when a callback is queued, and running it at once is
 * exact.  This stops being true as soon as a second CPU runs or a lock-free
 * reader can be interrupted by a writer of the same structure; real RCU
 * must replace this before either happens.
 */
#include <kovra/rcupdate.h>
#include <kovra/slab.h>

KOVRA_BEGIN_DECLS

void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	head->func = func;
	head->next = nullptr;
	func(head);
}

void call_rcu_sched(struct rcu_head *head, rcu_callback_t func)
{
	call_rcu(head, func);
}

/* Every callback has run by the time call_rcu returns. */
void rcu_barrier(void)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void kfree_call_rcu(struct rcu_head *head, unsigned long offset)
{
	kfree((char *)head - offset);
}

KOVRA_END_DECLS
