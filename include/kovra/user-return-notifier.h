/* Callbacks run on a CPU's next return to user mode.  All calls are made
 * with preemption off, on the CPU whose list they touch. */
#ifndef KOVRA_USER_RETURN_NOTIFIER_H
#define KOVRA_USER_RETURN_NOTIFIER_H

#include <kovra/types.h>

struct user_return_notifier {
	void (*on_user_return)(struct user_return_notifier *urn);
	struct hlist_node link;
};

KOVRA_BEGIN_DECLS
void user_return_notifier_register(struct user_return_notifier *urn);
void user_return_notifier_unregister(struct user_return_notifier *urn);
void fire_user_return_notifiers(void);
KOVRA_END_DECLS

#endif
