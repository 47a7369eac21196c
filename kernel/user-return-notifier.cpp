/* User-return notifiers: a per-CPU list of callbacks that the return to user
 * mode fires while the current task carries the notify flag. */
#include <kovra/user-return-notifier.h>
#include <kovra/percpu.h>
#include <kovra/list.h>
#include <kovra/sched.h>
#include <kovra/preempt.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

static DEFINE_PER_CPU(struct hlist_head, return_notifier_list);

void user_return_notifier_register(struct user_return_notifier *urn)
{
	set_ti_thread_flag(&current->thread_info, TIF_USER_RETURN_NOTIFY);
	hlist_add_head(&urn->link, this_cpu_ptr(&return_notifier_list));
}
EXPORT_SYMBOL(user_return_notifier_register);

void user_return_notifier_unregister(struct user_return_notifier *urn)
{
	hlist_del(&urn->link);
	if (hlist_empty(this_cpu_ptr(&return_notifier_list)))
		clear_ti_thread_flag(&current->thread_info, TIF_USER_RETURN_NOTIFY);
}
EXPORT_SYMBOL(user_return_notifier_unregister);

void fire_user_return_notifiers(void)
{
	struct user_return_notifier *urn;
	struct hlist_node *tmp;
	struct hlist_head *head;

	preempt_disable();
	head = this_cpu_ptr(&return_notifier_list);
	/* The next link is read first: a notifier may unregister itself. */
	hlist_for_each_entry_safe(urn, tmp, head, link)
		urn->on_user_return(urn);
	preempt_enable();
}

KOVRA_END_DECLS
