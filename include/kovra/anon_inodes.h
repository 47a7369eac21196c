/* Files for kernel objects that have no file of their own: epoll sets,
 * event counters, signal and timer descriptors and the like.  They share
 * one inode; the file operations and private pointer tell them apart. */
#ifndef KOVRA_ANON_INODES_H
#define KOVRA_ANON_INODES_H

#include <kovra/types.h>

struct file;
struct file_operations;

/* The magic number of the internal "anon_inodefs" super block. */
#define ANON_INODE_FS_MAGIC	0x09041934

KOVRA_BEGIN_DECLS
/* A new file shown as "anon_inode:<name>", with `priv` as its private
 * data and `flags`' access mode and O_NONBLOCK; an error pointer on
 * failure. */
struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv,
				int flags);
/* The same, installed in a new descriptor (O_CLOEXEC marks it): the
 * descriptor number or a negative error. */
int anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags);
KOVRA_END_DECLS

#endif
