/* prctl(2), the switches of a task and its process without a call of
 * their own. */
#ifndef KOVRA_PRCTL_H
#define KOVRA_PRCTL_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
long sys_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4,
	       unsigned long arg5);
KOVRA_END_DECLS

#endif
