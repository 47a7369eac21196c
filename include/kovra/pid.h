/* Process identifiers as counted objects. */
#ifndef KOVRA_PID_H
#define KOVRA_PID_H

#include <kovra/types.h>

struct pid;

KOVRA_BEGIN_DECLS
/* Drops a reference; null is allowed. */
void put_pid(struct pid *pid);
KOVRA_END_DECLS

#endif
