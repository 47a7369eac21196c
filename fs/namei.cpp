/* Whether the current task may read, write or search an inode. */
#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <kovra/cred.h>
#include <kovra/capability.h>
#include <kovra/posix_acl.h>
#include <kovra/security.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/compiler.h>
#include <kovra/spinlock.h>

KOVRA_BEGIN_DECLS

void path_get(const struct path *path)
{
	mntget(path->mnt);
	dget(path->dentry);
}

void path_put(const struct path *path)
{
	dput(path->dentry);
	mntput(path->mnt);
}

static int check_acl(struct inode *inode, int mask)
{
	struct posix_acl *acl;
	int error;

	if (mask & PERM_NOT_BLOCK) {
		acl = get_cached_acl_rcu(inode, ACL_TYPE_ACCESS);
		if (!acl)
			return -EAGAIN;
		/* Reading the ACL may sleep: the walk must retry with refs. */
		if (acl == ACL_NOT_CACHED)
			return -ECHILD;
		return posix_acl_permission(inode, acl, mask & ~PERM_NOT_BLOCK);
	}
	acl = get_acl(inode, ACL_TYPE_ACCESS);
	if (IS_ERR(acl))
		return PTR_ERR(acl);
	if (acl) {
		error = posix_acl_permission(inode, acl, mask);
		posix_acl_release(acl);
		return error;
	}
	return -EAGAIN;
}

/* The owner, group or other bits: the first class the task belongs to
 * decides, even where a later one would grant more. */
static int acl_permission_check(struct inode *inode, int mask)
{
	unsigned int mode = inode->i_mode;

	if (uid_eq(current_fsuid(), inode->i_uid)) {
		mode >>= 6;
	} else {
		if ((inode->i_sb->s_flags & MSF_POSIXACL) && (mode & 0070)) {
			int error = check_acl(inode, mask);

			if (error != -EAGAIN)
				return error;
		}
		if (in_group_p(inode->i_gid))
			mode >>= 3;
	}
	if ((mask & ~mode & (PERM_READ | PERM_WRITE | PERM_EXEC)) == 0)
		return 0;
	return -EACCES;
}

int generic_permission(struct inode *inode, int mask)
{
	int ret = acl_permission_check(inode, mask);

	if (ret != -EACCES)
		return ret;

	if (S_ISDIR(inode->i_mode)) {
		if (capable_wrt_inode_uidgid(inode, CAP_DAC_OVERRIDE))
			return 0;
		if (!(mask & PERM_WRITE) &&
		    capable_wrt_inode_uidgid(inode, CAP_DAC_READ_SEARCH))
			return 0;
		return -EACCES;
	}

	/* Executing needs some exec bit even for the override. */
	if (!(mask & PERM_EXEC) || (inode->i_mode & 0111))
		if (capable_wrt_inode_uidgid(inode, CAP_DAC_OVERRIDE))
			return 0;

	mask &= PERM_READ | PERM_WRITE | PERM_EXEC;
	if (mask == PERM_READ && capable_wrt_inode_uidgid(inode, CAP_DAC_READ_SEARCH))
		return 0;
	return -EACCES;
}

static int do_inode_permission(struct inode *inode, int mask)
{
	if (unlikely(!(inode->i_opflags & IOP_FASTPERM))) {
		if (likely(inode->i_op->permission))
			return inode->i_op->permission(inode, mask);

		/* The operations never change: remember the answer. */
		spin_lock(&inode->i_lock);
		inode->i_opflags |= IOP_FASTPERM;
		spin_unlock(&inode->i_lock);
	}
	return generic_permission(inode, mask);
}

int __inode_permission(struct inode *inode, int mask)
{
	int retval;

	if (unlikely(mask & PERM_WRITE)) {
		if (inode->i_flags & S_IMMUTABLE)
			return -EPERM;
		/* An owner nobody can be mapped to could not be written back. */
		if (!uid_valid(inode->i_uid) || !gid_valid(inode->i_gid))
			return -EACCES;
	}

	retval = do_inode_permission(inode, mask);
	if (retval)
		return retval;

	if ((inode->i_mode & 0xb000) == 0x2000 && inode->i_rdev) {
		retval = __devcgroup_inode_permission(inode, mask);
		if (retval)
			return retval;
	}
	return security_inode_permission(inode, mask);
}

int inode_permission(struct inode *inode, int mask)
{
	if (unlikely(mask & PERM_WRITE)) {
		umode_t mode = inode->i_mode;

		/* Devices, FIFOs and sockets may still be written: the
		 * object behind them decides. */
		if (sb_rdonly(inode->i_sb) &&
		    (S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode)))
			return -EROFS;
	}
	return __inode_permission(inode, mask);
}

KOVRA_END_DECLS
