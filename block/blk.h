/* What the block layer's own units share. */
#ifndef KOVRA_BLOCK_BLK_H
#define KOVRA_BLOCK_BLK_H

#include <kovra/mutex.h>

struct ida;
struct kmem_cache;
struct kobj_type;

KOVRA_BEGIN_DECLS
/* Guards the major names and the device-number region map. */
extern struct mutex block_class_lock;
/* Queue objects, their ids, and the type of their sysfs object, whose
 * release frees all three. */
extern struct kmem_cache *blk_requestq_cachep;
extern struct ida blk_queue_ida;
extern const struct kobj_type blk_queue_ktype;
KOVRA_END_DECLS

#endif
