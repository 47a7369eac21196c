/* Callbacks run on a CPU's next return to user mode. */
#ifndef KOVRA_USER_RETURN_NOTIFIER_H
#define KOVRA_USER_RETURN_NOTIFIER_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
void fire_user_return_notifiers(void);
KOVRA_END_DECLS

#endif
