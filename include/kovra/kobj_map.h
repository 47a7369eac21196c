/* Device-number maps: ranges of numbers registered with a function that
 * finds the object behind a number.  Character devices find their cdev
 * through one; a lookup asks the narrowest range that covers a number. */
#ifndef KOVRA_KOBJ_MAP_H
#define KOVRA_KOBJ_MAP_H

#include <kovra/types.h>
#include <kovra/kdev_t.h>

struct kobject;
struct module;
struct mutex;
struct kobj_map;

KOVRA_BEGIN_DECLS
/* Returns the object for dev (with a reference), or null; *index is dev's
 * offset in the range that served it. */
typedef struct kobject *kobj_probe_t(dev_t dev, int *index, void *data);

/* A map whose every number falls back to base_probe; lock is the caller's
 * mutex that also guards the map.  Null without memory. */
struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, struct mutex *lock);
/* Maps [dev, dev + range) to probe: 0 or -ENOMEM.  lock, when given, may
 * refuse a lookup with a negative result. */
int kobj_map(struct kobj_map *domain, dev_t dev, unsigned long range, struct module *owner,
	     kobj_probe_t *probe, int (*lock)(dev_t dev, void *data), void *data);
void kobj_unmap(struct kobj_map *domain, dev_t dev, unsigned long range);
struct kobject *kobj_lookup(struct kobj_map *domain, dev_t dev, int *index);
KOVRA_END_DECLS

#endif
