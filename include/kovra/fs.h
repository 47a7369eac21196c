/* Open files.  Only what the library reads of a file is laid out here so
 * far. */
#ifndef KOVRA_FS_H
#define KOVRA_FS_H

#include <kovra/types.h>

struct vfsmount;
struct dentry;

struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};

struct file {
	struct path f_path;
};

#endif
