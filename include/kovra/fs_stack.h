/* Helpers of stacked file systems: an upper inode takes over what its
 * lower inode shows. */
#ifndef KOVRA_FS_STACK_H
#define KOVRA_FS_STACK_H

#include <kovra/types.h>

struct inode;

KOVRA_BEGIN_DECLS
/* Mode, owner, device, times, block size, flags and link count. */
void fsstack_copy_attr_all(struct inode *dest, const struct inode *src);
void fsstack_copy_inode_size(struct inode *dst, struct inode *src);
KOVRA_END_DECLS

#endif
