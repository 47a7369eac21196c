/* Whether the calling task is the only user of its address space, so that
 * a change of its own credentials affects no other thread. */
#ifndef KOVRA_IS_SINGLE_THREADED_H
#define KOVRA_IS_SINGLE_THREADED_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* A snapshot: true when no other thread or process uses current's
 * address space. */
bool current_is_single_threaded(void);
KOVRA_END_DECLS

#endif
