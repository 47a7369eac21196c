/* What event polling needs to hear from the file-system core. */
#ifndef KOVRA_EVENTPOLL_H
#define KOVRA_EVENTPOLL_H

#include <kovra/types.h>

struct file;

KOVRA_BEGIN_DECLS
/* A file going away leaves every event-poll set that watches it. */
void eventpoll_release(struct file *file);
/* The most items one user may hold over all its epoll sets. */
extern long max_user_watches;
KOVRA_END_DECLS

#endif
