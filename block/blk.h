/* What the block layer's own units share. */
#ifndef KOVRA_BLOCK_BLK_H
#define KOVRA_BLOCK_BLK_H

#include <kovra/mutex.h>

KOVRA_BEGIN_DECLS
/* Guards the major names and the device-number region map. */
extern struct mutex block_class_lock;
KOVRA_END_DECLS

#endif
