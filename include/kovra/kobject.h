/* Kernel objects: the nodes of the /sys hierarchy.  Only what callers
 * outside the object model use is declared here so far. */
#ifndef KOVRA_KOBJECT_H
#define KOVRA_KOBJECT_H

#include <kovra/types.h>

struct kobject;

KOVRA_BEGIN_DECLS
/* /sys/kernel */
extern struct kobject *kernel_kobj;
/* A new directory under parent; null without memory. */
struct kobject *kobject_create_and_add(const char *name, struct kobject *parent);
void kobject_put(struct kobject *kobj);
KOVRA_END_DECLS

#endif
