/* A ramfs instance with one regular file, open for reading and writing,
 * for the page-cache self-tests. */
#ifndef TESTS_KERNEL_PAGECACHE_FIXTURE_H
#define TESTS_KERNEL_PAGECACHE_FIXTURE_H

#include <kovra/types.h>

struct vfsmount;
struct dentry;
struct file;
struct address_space;
struct inode;

struct kpc {
	struct vfsmount *mnt;
	struct dentry *dentry;
	struct file *file;
	struct address_space *mapping;
	struct inode *inode;
};

KOVRA_BEGIN_DECLS
/* Mounts a fresh instance and opens its file "f"; false on failure. */
bool kpc_open(struct kpc *t);
/* Closes the file and unmounts, which empties the file's cache. */
void kpc_close(struct kpc *t);
KOVRA_END_DECLS

#endif
