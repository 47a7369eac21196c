/* Lock debugging's master switch: once something makes its reports
 * untrustworthy (an oops, a taint), it is turned off for good. */
#ifndef KOVRA_DEBUG_LOCKS_H
#define KOVRA_DEBUG_LOCKS_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
extern int debug_locks;
extern int debug_locks_silent;

/* Turns lock debugging off; returns whether it was on. */
static inline int __debug_locks_off(void)
{
	return __atomic_exchange_n(&debug_locks, 0, __ATOMIC_SEQ_CST);
}

/* As __debug_locks_off, and when it was on and not silenced, makes the
 * console print everything that follows. */
int debug_locks_off(void);
KOVRA_END_DECLS

#endif
