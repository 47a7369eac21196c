/* File handles: encoding an inode as a handle (with a default format for
 * file systems that only decode), decoding a handle back into a dentry,
 * and reconnecting dentries found without their ancestors so that they
 * take their place in the dentry tree. */
#include <kovra/kernel.h>
#include <kovra/exportfs.h>
#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/file.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/readdir.h>
#include <kovra/stat.h>
#include <kovra/cred.h>
#include <kovra/sched.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/bug.h>

#define EXPFS_NAME_LEN 256	/* a name of at most 255 bytes and its NUL */

KOVRA_BEGIN_DECLS

static bool dentry_disconnected(struct dentry *dentry)
{
	return READ_ONCE(dentry->d_flags) & DENTRY_DISCONNECTED;
}

/* ------------------------------------------------------- names */

struct get_name_callback {
	struct dir_context ctx;
	char *name;		/* the name found, when found */
	u64 ino;		/* the inode number looked for */
	int found;
	int sequence;		/* entries seen in this pass */
};

static int filldir_one(struct dir_context *ctx, const char *name, int len, loff_t pos, u64 ino,
		       unsigned int d_type)
{
	struct get_name_callback *buf = container_of(ctx, struct get_name_callback, ctx);

	buf->sequence++;
	if (buf->ino == ino && len <= EXPFS_NAME_LEN - 1) {
		memcpy(buf->name, name, (size_t)len);
		buf->name[len] = '\0';
		buf->found = 1;
		return -1;
	}
	return 0;
}

/* The name of child in dentry, by reading the directory. */
static int get_name(const struct path *path, char *name, struct dentry *child)
{
	const struct cred *cred = current_cred();
	struct inode *dir = path->dentry->d_inode;
	struct get_name_callback buffer = {};
	struct path child_path = { path->mnt, child };
	struct kstat stat;
	struct file *file;
	int error, old_seq;

	if (!dir || !S_ISDIR(dir->i_mode))
		return -ENOTDIR;
	if (!dir->i_fop)
		return -EINVAL;
	error = vfs_getattr_nosec(&child_path, &stat);
	if (error)
		return error;

	buffer.ctx.actor = filldir_one;
	buffer.name = name;
	buffer.ino = stat.ino;

	file = dentry_open(path, O_RDONLY, cred);
	if (IS_ERR(file))
		return (int)PTR_ERR(file);
	error = -EINVAL;
	if (!file->f_op->iterate && !file->f_op->iterate_shared)
		goto out_close;

	buffer.sequence = 0;
	for (;;) {
		old_seq = buffer.sequence;
		error = iterate_dir(file, &buffer.ctx);
		if (buffer.found) {
			error = 0;
			break;
		}
		if (error < 0)
			break;
		error = -ENOENT;
		if (old_seq == buffer.sequence)
			break;
	}
out_close:
	fput(file);
	return error;
}

int exportfs_get_name(struct vfsmount *mnt, struct dentry *dir, char *name,
		      struct dentry *child)
{
	const struct export_operations *nop = dir->d_sb->s_export_op;
	struct path path = { mnt, dir };

	if (nop->get_name)
		return nop->get_name(dir, name, child);
	return get_name(&path, name, child);
}

/* ------------------------------------------------------- reconnection */

static void clear_disconnected(struct dentry *dentry)
{
	dget(dentry);
	while (dentry_disconnected(dentry)) {
		struct dentry *parent = dget_parent(dentry);

		if (IS_ROOT(dentry))
			printk_once(KERN_WARNING "fs/exportfs/expfs: disconnected dentry %p is its own parent\n",
				    dentry);
		spin_lock(&dentry->d_lock);
		dentry->d_flags &= ~DENTRY_DISCONNECTED;
		spin_unlock(&dentry->d_lock);
		dput(dentry);
		dentry = parent;
	}
	dput(dentry);
}

/* Whether dentry is connected now, after someone else reconnected it. */
static bool dentry_connected(struct dentry *dentry)
{
	dget(dentry);
	while (dentry_disconnected(dentry)) {
		struct dentry *parent = dget_parent(dentry);

		dput(dentry);
		if (IS_ROOT(dentry)) {
			dput(parent);
			return false;
		}
		dentry = parent;
	}
	dput(dentry);
	return true;
}

/* Links a temporary root below its real parent: the parent (referenced),
 * null when a concurrent rename or removal did it already, or an error. */
static struct dentry *reconnect_one(struct vfsmount *mnt, struct dentry *dentry, char *nbuf)
{
	struct dentry *parent, *tmp;
	int err;

	parent = (struct dentry *)ERR_PTR(-EACCES);
	inode_lock(dentry->d_inode);
	if (mnt->mnt_sb->s_export_op->get_parent)
		parent = mnt->mnt_sb->s_export_op->get_parent(dentry);
	inode_unlock(dentry->d_inode);
	if (IS_ERR(parent))
		return parent;

	err = exportfs_get_name(mnt, parent, nbuf, dentry);
	if (err == -ENOENT)
		goto out_reconnected;
	if (err)
		goto out_err;
	tmp = lookup_one_len_unlocked(nbuf, parent, (int)strlen(nbuf));
	if (IS_ERR(tmp)) {
		err = (int)PTR_ERR(tmp);
		goto out_err;
	}
	if (tmp != dentry) {
		dput(tmp);
		goto out_reconnected;
	}
	dput(tmp);
	if (IS_ROOT(dentry)) {
		err = -ESTALE;
		goto out_err;
	}
	return parent;

out_err:
	dput(parent);
	return (struct dentry *)ERR_PTR(err);
out_reconnected:
	dput(parent);
	/* Someone else linked it meanwhile; it must now reach the root. */
	if (!dentry_connected(dentry))
		return (struct dentry *)ERR_PTR(-ESTALE);
	return nullptr;
}

static int reconnect_path(struct vfsmount *mnt, struct dentry *target_dir, char *nbuf)
{
	struct dentry *dentry, *parent;

	dentry = dget(target_dir);
	while (dentry_disconnected(dentry)) {
		BUG_ON(dentry == mnt->mnt_sb->s_root);
		if (IS_ROOT(dentry))
			parent = reconnect_one(mnt, dentry, nbuf);
		else
			parent = dget_parent(dentry);
		if (!parent)
			break;
		dput(dentry);
		if (IS_ERR(parent))
			return (int)PTR_ERR(parent);
		dentry = parent;
	}
	dput(dentry);
	clear_disconnected(target_dir);
	return 0;
}

/* ------------------------------------------------------- decoding */

static struct dentry *find_acceptable_alias(struct dentry *result,
					    int (*acceptable)(void *context, struct dentry *dentry),
					    void *context)
{
	struct dentry *dentry, *toput = nullptr;
	struct inode *inode;

	if (acceptable(context, result))
		return result;

	inode = result->d_inode;
	spin_lock(&inode->i_lock);
	hlist_for_each_entry(dentry, &inode->i_dentry, d_u.d_alias) {
		dget(dentry);
		spin_unlock(&inode->i_lock);
		if (toput)
			dput(toput);
		if (dentry != result && acceptable(context, dentry)) {
			dput(result);
			return dentry;
		}
		spin_lock(&inode->i_lock);
		toput = dentry;
	}
	spin_unlock(&inode->i_lock);
	if (toput)
		dput(toput);
	return nullptr;
}

struct dentry *exportfs_decode_fh(struct vfsmount *mnt, struct fid *fid, int fh_len,
				  int fileid_type,
				  int (*acceptable)(void *context, struct dentry *dentry),
				  void *context)
{
	const struct export_operations *nop = mnt->mnt_sb->s_export_op;
	struct dentry *result, *alias;
	char nbuf[EXPFS_NAME_LEN];
	int err;

	if (!nop || !nop->fh_to_dentry)
		return (struct dentry *)ERR_PTR(-ESTALE);
	result = nop->fh_to_dentry(mnt->mnt_sb, fid, fh_len, fileid_type);
	if (PTR_ERR(result) == -ENOMEM)
		return result;
	if (IS_ERR_OR_NULL(result))
		return (struct dentry *)ERR_PTR(-ESTALE);

	if (d_is_dir(result)) {
		/* A directory has one dentry: it must be linked up to the root. */
		if (dentry_disconnected(result)) {
			err = reconnect_path(mnt, result, nbuf);
			if (err)
				goto err_result;
		}
		if (!acceptable(context, result)) {
			err = -EACCES;
			goto err_result;
		}
		return result;
	}

	alias = find_acceptable_alias(result, acceptable, context);
	if (alias)
		return alias;

	/* No alias will do: find the parent from the handle and look the
	 * name up in it, which gives a connected dentry. */
	{
		struct dentry *target_dir, *nresult;

		err = -ESTALE;
		if (!nop->fh_to_parent)
			goto err_result;
		target_dir = nop->fh_to_parent(mnt->mnt_sb, fid, fh_len, fileid_type);
		if (!target_dir)
			goto err_result;
		err = (int)PTR_ERR(target_dir);
		if (IS_ERR(target_dir))
			goto err_result;

		err = reconnect_path(mnt, target_dir, nbuf);
		if (err) {
			dput(target_dir);
			goto err_result;
		}

		err = exportfs_get_name(mnt, target_dir, nbuf, result);
		if (!err) {
			inode_lock(target_dir->d_inode);
			nresult = lookup_one_len(nbuf, target_dir, (int)strlen(nbuf));
			inode_unlock(target_dir->d_inode);
			if (!IS_ERR(nresult)) {
				if (nresult->d_inode) {
					dput(result);
					result = nresult;
				} else {
					dput(nresult);
				}
			}
		}
		dput(target_dir);

		alias = find_acceptable_alias(result, acceptable, context);
		if (!alias) {
			err = -EACCES;
			goto err_result_dropped;
		}
		return alias;
	}

err_result:
	dput(result);
err_result_dropped:
	if (err != -ENOMEM)
		err = -ESTALE;
	return (struct dentry *)ERR_PTR(err);
}

/* ------------------------------------------------------- encoding */

int exportfs_encode_inode_fh(struct inode *inode, struct fid *fid, int *max_len,
			     struct inode *parent)
{
	const struct export_operations *nop = inode->i_sb->s_export_op;
	int len = *max_len;

	if (nop && nop->encode_fh)
		return nop->encode_fh(inode, fid->raw, max_len, parent);

	if (parent && len < 4) {
		*max_len = 4;
		return FILEID_INVALID;
	}
	if (len < 2) {
		*max_len = 2;
		return FILEID_INVALID;
	}
	fid->i32.ino = (u32)inode->i_ino;
	fid->i32.gen = inode->i_generation;
	if (parent) {
		fid->i32.parent_ino = (u32)parent->i_ino;
		fid->i32.parent_gen = parent->i_generation;
		*max_len = 4;
		return FILEID_INO32_GEN_PARENT;
	}
	*max_len = 2;
	return FILEID_INO32_GEN;
}

int exportfs_encode_fh(struct dentry *dentry, struct fid *fid, int *max_len, int connectable)
{
	struct inode *inode = dentry->d_inode;
	struct dentry *p = nullptr;
	int error;

	if (connectable && !S_ISDIR(inode->i_mode)) {
		p = dget_parent(dentry);
		error = exportfs_encode_inode_fh(inode, fid, max_len, p->d_inode);
		dput(p);
		return error;
	}
	return exportfs_encode_inode_fh(inode, fid, max_len, nullptr);
}

KOVRA_END_DECLS
