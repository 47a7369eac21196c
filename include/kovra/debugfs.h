/* The debug file system: files that show internal state to developers. */
#ifndef KOVRA_DEBUGFS_H
#define KOVRA_DEBUGFS_H

#include <kovra/types.h>

struct dentry;
struct file_operations;

KOVRA_BEGIN_DECLS
struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *parent,
				   void *data, const struct file_operations *fops);
extern struct dentry *arch_debugfs_dir;
KOVRA_END_DECLS

#endif
