/* What the two halves of debugfs share: the operation tables that the
 * creators install and the file side serves. */
#ifndef KOVRA_FS_DEBUGFS_INTERNAL_H
#define KOVRA_FS_DEBUGFS_INTERNAL_H

#include <kovra/types.h>

struct file_operations;

KOVRA_BEGIN_DECLS
/* A file made without operations: reads as empty, discards writes. */
extern const struct file_operations debugfs_noop_file_operations;
/* The i_fop of files made safe (every operation is protected) and of
 * files made unsafe (only open is; the real table protects itself). */
extern const struct file_operations debugfs_full_proxy_file_operations;
extern const struct file_operations debugfs_open_proxy_file_operations;
KOVRA_END_DECLS

#endif
