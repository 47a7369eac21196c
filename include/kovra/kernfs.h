/* Kernel file-system node trees: the nodes behind sysfs directories and
 * files.  Holders of a node pointer take a reference so that the node
 * outlives its removal from the tree. */
#ifndef KOVRA_KERNFS_H
#define KOVRA_KERNFS_H

#include <kovra/types.h>

struct kernfs_node;

KOVRA_BEGIN_DECLS
/* Boot: the node caches. */
void kernfs_init(void);
void kernfs_get(struct kernfs_node *kn);
void kernfs_put(struct kernfs_node *kn);
KOVRA_END_DECLS

#endif
