/* Directory notification as the open and close paths call it. */
#ifndef KOVRA_DNOTIFY_H
#define KOVRA_DNOTIFY_H

#include <kovra/types.h>

struct file;

KOVRA_BEGIN_DECLS
/* A descriptor of filp closed by owner: its directory watches go. */
void dnotify_flush(struct file *filp, void *id);
/* Zero refuses every new directory watch. */
extern int dir_notify_enable;
KOVRA_END_DECLS

#endif
