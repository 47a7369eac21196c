/* Host grace periods for the data-structure tests: callbacks wait until
 * the test ends a grace period with libds_rcu_barrier(), so that a test can
 * play a reader that still holds a removed node, and AddressSanitizer sees
 * any use after the grace period. */
#include <kovra/rcupdate.h>

namespace kovra {

static struct rcu_head *pending_head;
static struct rcu_head **pending_tail = &pending_head;
long libds_rcu_pending;

void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	head->func = func;
	head->next = nullptr;
	*pending_tail = head;
	pending_tail = &head->next;
	libds_rcu_pending++;
}

void call_rcu_sched(struct rcu_head *head, rcu_callback_t func)
{
	call_rcu(head, func);
}

void libds_rcu_barrier(void)
{
	while (pending_head) {
		struct rcu_head *list = pending_head;

		pending_head = nullptr;
		pending_tail = &pending_head;
		while (list) {
			struct rcu_head *next = list->next;

			libds_rcu_pending--;
			list->func(list);
			list = next;
		}
	}
}

} // namespace kovra
