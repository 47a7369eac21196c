/* What the two halves of debugfs share: the operation tables that the
 * creators install and the file side serves. */
#ifndef KOVRA_FS_DEBUGFS_INTERNAL_H
#define KOVRA_FS_DEBUGFS_INTERNAL_H

#include <kovra/types.h>
#include <kovra/cred.h>

struct file_operations;

/* The options of the one super block; a parse starts from mode 0700. */
#define DEBUGFS_DEFAULT_MODE 0700

struct debugfs_mount_opts {
	kuid_t uid;
	kgid_t gid;
	umode_t mode;		/* permission bits only */
};

KOVRA_BEGIN_DECLS
/* Parses data (cut up on the way; null is empty) into opts: 0, or -EINVAL
 * for an id that is out of range or has no mapping in the caller's user
 * namespace. */
int debugfs_parse_options(char *data, struct debugfs_mount_opts *opts);
/* A file made without operations: reads as empty, discards writes. */
extern const struct file_operations debugfs_noop_file_operations;
/* The i_fop of files made safe (every operation is protected) and of
 * files made unsafe (only open is; the real table protects itself). */
extern const struct file_operations debugfs_full_proxy_file_operations;
extern const struct file_operations debugfs_open_proxy_file_operations;
KOVRA_END_DECLS

#endif
