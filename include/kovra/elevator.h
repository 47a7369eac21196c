/* The I/O schedulers' side of a request queue. */
#ifndef KOVRA_ELEVATOR_H
#define KOVRA_ELEVATOR_H

#include <kovra/types.h>

struct request_queue;

KOVRA_BEGIN_DECLS
/* The queue's "scheduler" file: the registered schedulers with the
 * queue's own in brackets ("none" without one), and a switch by name. */
ssize_t elv_iosched_show(struct request_queue *q, char *name);
ssize_t elv_iosched_store(struct request_queue *q, const char *name, size_t count);
KOVRA_END_DECLS

#endif
