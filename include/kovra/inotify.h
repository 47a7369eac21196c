#ifndef KOVRA_INOTIFY_H
#define KOVRA_INOTIFY_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Per-user limits on instances and watches, and the queue length given to
 * instances created from now on. */
extern int inotify_max_user_instances;
extern int inotify_max_user_watches;
extern int inotify_max_queued_events;
KOVRA_END_DECLS

#endif
