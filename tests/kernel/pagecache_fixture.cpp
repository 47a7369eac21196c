/* The page-cache self-tests' fixture: a ramfs instance with one file. */
#include <kovra/kernel.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/mount.h>
#include <kovra/ramfs.h>
#include <kovra/rwsem.h>
#include <uapi/kovra/openflags.h>
#include "pagecache_fixture.h"

KOVRA_BEGIN_DECLS

bool kpc_open(struct kpc *t)
{
	char opts[1] = "";
	struct inode *dir;
	struct path path;

	*t = {};
	t->mnt = kern_mount_data(&ramfs_fs_type, opts);
	if (IS_ERR(t->mnt))
		return false;
	dir = d_inode(t->mnt->mnt_root);
	down_write(&dir->i_rwsem);
	t->dentry = d_alloc_name(t->mnt->mnt_root, "f");
	if (t->dentry && (dir->i_op->lookup(dir, t->dentry, 0) ||
			  dir->i_op->create(dir, t->dentry, 0644, true))) {
		dput(t->dentry);
		t->dentry = nullptr;
	}
	up_write(&dir->i_rwsem);
	if (!t->dentry) {
		kern_unmount(t->mnt);
		return false;
	}
	path.mnt = t->mnt;
	path.dentry = t->dentry;
	t->file = dentry_open(&path, O_RDWR | O_LARGEFILE, current_cred());
	if (IS_ERR(t->file)) {
		dput(t->dentry);
		kern_unmount(t->mnt);
		return false;
	}
	t->inode = d_inode(t->dentry);
	t->mapping = t->file->f_mapping;
	return true;
}

/* Unmounting evicts the inode, whose final truncation empties the cache.
 * A kernel thread's last fput is deferred: it is done before the unmount,
 * so that the instance goes now and not when the work runs. */
void kpc_close(struct kpc *t)
{
	fput(t->file);
	flush_delayed_fput();
	dput(t->dentry);
	kern_unmount(t->mnt);
}

KOVRA_END_DECLS
