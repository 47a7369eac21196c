/* Whether the current task may read, write or search an inode, and the
 * path walk: lock-free under RCU first, with references when it must
 * block, crossing mounts, climbing "..", following symlinks. */
#include <kovra/namei.h>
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
#include <kovra/fs_struct.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/audit.h>
#include <kovra/user_namespace.h>
#include <kovra/rcupdate.h>
#include <kovra/wait.h>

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
		acl = get_cached_acl_rcu(inode, ACLT_ACCESS);
		if (!acl)
			return -EAGAIN;
		/* Reading the ACL may sleep: the walk must retry with refs.
		 * A reader's sentinel is as uncached as the marker. */
		if (is_uncached_acl(acl))
			return -ECHILD;
		return posix_acl_permission(inode, acl, mask & ~PERM_NOT_BLOCK);
	}
	acl = get_acl(inode, ACLT_ACCESS);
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

KOVRA_BEGIN_DECLS

int sysctl_protected_symlinks = 1;

/* ------------------------------------------------------------ the walk */

void set_nameidata(struct nameidata *nd, int dfd, struct filename *name)
{
	struct nameidata *old = current->nameidata;

	nd->stack = nd->internal;
	nd->dfd = dfd;
	nd->name = name;
	/* Nested lookups share one budget of links. */
	nd->total_link_count = old ? old->total_link_count : 0;
	nd->saved = old;
	current->nameidata = nd;
}

void restore_nameidata(void)
{
	struct nameidata *now = current->nameidata, *old = now->saved;

	current->nameidata = old;
	if (old)
		old->total_link_count = now->total_link_count;
	if (now->stack != now->internal)
		kfree(now->stack);
}

int __nd_alloc_stack(struct nameidata *nd)
{
	struct saved *p;

	if (nd->flags & LK_RCU) {
		p = (struct saved *)kmalloc(MAXSYMLINKS * sizeof(struct saved), GFP_ATOMIC);
		if (unlikely(!p))
			return -ECHILD;
	} else {
		p = (struct saved *)kmalloc(MAXSYMLINKS * sizeof(struct saved), GFP_KERNEL);
		if (unlikely(!p))
			return -ENOMEM;
	}
	memcpy(p, nd->internal, sizeof(nd->internal));
	nd->stack = p;
	return 0;
}

int nd_alloc_stack(struct nameidata *nd)
{
	if (likely(nd->depth != ARRAY_SIZE(nd->internal)))
		return 0;
	if (likely(nd->stack != nd->internal))
		return 0;
	return __nd_alloc_stack(nd);
}

bool path_connected(const struct path *path)
{
	struct vfsmount *mnt = path->mnt;

	/* Only a bind mount of a subtree can lose its way to the root. */
	if (mnt->mnt_sb->s_root == mnt->mnt_root)
		return true;
	return is_subdir(path->dentry, mnt->mnt_root);
}

static void drop_links(struct nameidata *nd)
{
	int i = nd->depth;

	while (i--) {
		struct saved *last = nd->stack + i;

		do_delayed_call(&last->done);
		clear_delayed_call(&last->done);
	}
}

/* RCU walk mode is entered by path_init only for LOOKUP_RCU and left on some
 * paths only: not checked. */
void terminate_walk(struct nameidata *nd)
	__no_thread_safety_analysis
{
	drop_links(nd);
	if (!(nd->flags & LK_RCU)) {
		path_put(&nd->path);
		for (unsigned i = 0; i < nd->depth; i++)
			path_put(&nd->stack[i].link);
		if (nd->root.mnt && !(nd->flags & LK_ROOT)) {
			path_put(&nd->root);
			nd->root.mnt = nullptr;
		}
	} else {
		nd->flags &= ~LK_RCU;
		if (!(nd->flags & LK_ROOT))
			nd->root.mnt = nullptr;
		rcu_read_unlock();
	}
	nd->depth = 0;
}

/* Takes references on a path found lock-free; whatever was taken stays
 * recorded in *path for the walk to release. */
bool legitimize_path(struct nameidata *nd, struct path *path, unsigned seq)
{
	int res = __legitimize_mnt(path->mnt, nd->m_seq);

	if (unlikely(res)) {
		if (res > 0)
			path->mnt = nullptr;
		path->dentry = nullptr;
		return false;
	}
	if (unlikely(!lockref_get_not_dead(&path->dentry->d_lockref))) {
		path->dentry = nullptr;
		return false;
	}
	return !read_seqcount_retry(&path->dentry->d_seq, seq);
}

static bool legitimize_links(struct nameidata *nd)
{
	for (unsigned i = 0; i < nd->depth; i++) {
		struct saved *last = nd->stack + i;

		if (unlikely(!legitimize_path(nd, &last->link, last->seq))) {
			drop_links(nd);
			nd->depth = i + 1;
			return false;
		}
	}
	return true;
}

/* RCU walk mode is entered by path_init only for LOOKUP_RCU and left on some
 * paths only: not checked. */
int unlazy_walk(struct nameidata *nd, struct dentry *dentry, unsigned seq)
	__no_thread_safety_analysis
{
	struct dentry *parent = nd->path.dentry;

	BUG_ON(!(nd->flags & LK_RCU));

	nd->flags &= ~LK_RCU;
	if (unlikely(!legitimize_links(nd)))
		goto out2;
	if (unlikely(!legitimize_mnt(nd->path.mnt, nd->m_seq)))
		goto out2;
	if (unlikely(!lockref_get_not_dead(&parent->d_lockref)))
		goto out1;

	if (!dentry) {
		if (read_seqcount_retry(&parent->d_seq, nd->seq))
			goto out;
		BUG_ON(nd->inode != parent->d_inode);
	} else {
		if (!lockref_get_not_dead(&dentry->d_lockref))
			goto out;
		if (read_seqcount_retry(&dentry->d_seq, seq))
			goto drop_dentry;
	}

	if (nd->root.mnt && !(nd->flags & LK_ROOT)) {
		if (unlikely(!legitimize_path(nd, &nd->root, nd->root_seq))) {
			rcu_read_unlock();
			dput(dentry);
			return -ECHILD;
		}
	}
	rcu_read_unlock();
	return 0;

drop_dentry:
	rcu_read_unlock();
	dput(dentry);
	goto drop_root_mnt;
out2:
	nd->path.mnt = nullptr;
out1:
	nd->path.dentry = nullptr;
out:
	rcu_read_unlock();
drop_root_mnt:
	if (!(nd->flags & LK_ROOT))
		nd->root.mnt = nullptr;
	return -ECHILD;
}

static inline int d_revalidate(struct dentry *dentry, unsigned int flags)
{
	return dentry->d_op->d_revalidate(dentry, flags);
}

int complete_walk(struct nameidata *nd)
{
	struct dentry *dentry = nd->path.dentry;
	int status;

	if (nd->flags & LK_RCU) {
		if (!(nd->flags & LK_ROOT))
			nd->root.mnt = nullptr;
		if (unlikely(unlazy_walk(nd, nullptr, 0)))
			return -ECHILD;
	}

	/* Only a position reached by a jump may be stale without the walk
	 * having looked at it. */
	if (likely(!(nd->flags & LK_JUMPED)))
		return 0;
	if (likely(!(d_op_flags(dentry) & DENTRY_OP_WEAK_REVALIDATE)))
		return 0;

	status = dentry->d_op->d_weak_revalidate(dentry, nd->flags);
	if (status > 0)
		return 0;
	if (!status)
		status = -ESTALE;
	return status;
}

void set_root(struct nameidata *nd)
{
	struct fs_struct *fs = current->fs;

	if (nd->flags & LK_RCU) {
		unsigned seq;

		do {
			seq = read_seqcount_begin(&fs->seq);
			nd->root = fs->root;
			nd->root_seq = read_seqcount_begin(&nd->root.dentry->d_seq);
		} while (read_seqcount_retry(&fs->seq, seq));
	} else {
		get_fs_root(fs, &nd->root);
	}
}

int nd_jump_root(struct nameidata *nd)
{
	if (nd->flags & LK_RCU) {
		struct dentry *d;

		nd->path = nd->root;
		d = nd->path.dentry;
		nd->inode = d->d_inode;
		nd->seq = nd->root_seq;
		if (unlikely(read_seqcount_retry(&d->d_seq, nd->seq)))
			return -ECHILD;
	} else {
		path_put(&nd->path);
		nd->path = nd->root;
		path_get(&nd->path);
		nd->inode = nd->path.dentry->d_inode;
	}
	nd->flags |= LK_JUMPED;
	return 0;
}

/* A get_link method that names its target directly moves the walk there;
 * the references of path pass to the walk. */
void nd_jump_link(struct path *path)
{
	struct nameidata *nd = current->nameidata;

	path_put(&nd->path);
	nd->path = *path;
	nd->inode = nd->path.dentry->d_inode;
	nd->flags |= LK_JUMPED;
}

void put_link(struct nameidata *nd)
{
	struct saved *last = nd->stack + --nd->depth;

	do_delayed_call(&last->done);
	if (!(nd->flags & LK_RCU))
		path_put(&last->link);
}

int may_follow_link(struct nameidata *nd)
{
	const struct inode *inode, *parent;
	kuid_t puid;

	if (!sysctl_protected_symlinks)
		return 0;

	inode = nd->link_inode;
	if (uid_eq(current_fsuid(), inode->i_uid))
		return 0;

	/* Only sticky, world-writable directories are guarded. */
	parent = nd->inode;
	if ((parent->i_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
		return 0;

	puid = parent->i_uid;
	if (uid_valid(puid) && uid_eq(puid, inode->i_uid))
		return 0;

	if (nd->flags & LK_RCU)
		return -ECHILD;

	audit_log_link_denied("follow_link", &nd->stack[0].link);
	return -EACCES;
}

const char *get_link(struct nameidata *nd)
{
	struct saved *last = nd->stack + nd->depth - 1;
	struct dentry *dentry = last->link.dentry;
	struct inode *inode = nd->link_inode;
	const char *res;
	int error;

	if (!(nd->flags & LK_RCU)) {
		touch_atime(&last->link);
		cond_resched();
	} else if (__atime_needs_update(&last->link, inode, true)) {
		if (unlikely(unlazy_walk(nd, nullptr, 0)))
			return (const char *)ERR_PTR(-ECHILD);
		touch_atime(&last->link);
	}

	error = security_inode_follow_link(dentry, inode, nd->flags & LK_RCU);
	if (unlikely(error))
		return (const char *)ERR_PTR(error);

	nd->last_type = LAST_BIND;
	res = inode->i_link;
	if (!res) {
		const char *(*get)(struct dentry *, struct inode *, struct delayed_call *);

		get = inode->i_op->get_link;
		if (nd->flags & LK_RCU) {
			res = get(nullptr, inode, &last->done);
			if (res == ERR_PTR(-ECHILD)) {
				if (unlikely(unlazy_walk(nd, nullptr, 0)))
					return (const char *)ERR_PTR(-ECHILD);
				res = get(dentry, inode, &last->done);
			}
		} else {
			res = get(dentry, inode, &last->done);
		}
		if (IS_ERR_OR_NULL(res))
			return res;
	}
	if (*res == '/') {
		if (!nd->root.mnt)
			set_root(nd);
		if (unlikely(nd_jump_root(nd)))
			return (const char *)ERR_PTR(-ECHILD);
		while (unlikely(*++res == '/'))
			;
	}
	if (!*res)
		res = nullptr;
	return res;
}

void path_to_nameidata(const struct path *path, struct nameidata *nd)
{
	if (!(nd->flags & LK_RCU)) {
		dput(nd->path.dentry);
		if (nd->path.mnt != path->mnt)
			mntput(nd->path.mnt);
	}
	nd->path.mnt = path->mnt;
	nd->path.dentry = path->dentry;
}

static inline void path_put_conditional(struct path *path, struct nameidata *nd)
{
	dput(path->dentry);
	if (path->mnt != nd->path.mnt)
		mntput(path->mnt);
}

/* RCU walk mode is entered by path_init only for LOOKUP_RCU and left on some
 * paths only: not checked. */
int pick_link(struct nameidata *nd, struct path *link, struct inode *inode, unsigned seq)
	__no_thread_safety_analysis
{
	struct saved *last;
	int error;

	if (unlikely(nd->total_link_count++ >= MAXSYMLINKS)) {
		/* The walk releases the link with its position. */
		path_to_nameidata(link, nd);
		return -ELOOP;
	}
	if (!(nd->flags & LK_RCU)) {
		if (link->mnt == nd->path.mnt)
			mntget(link->mnt);
	}
	error = nd_alloc_stack(nd);
	if (unlikely(error)) {
		if (error == -ECHILD) {
			if (unlikely(!legitimize_path(nd, link, seq))) {
				/* Nothing can be kept: abandon the walk. */
				drop_links(nd);
				nd->depth = 0;
				nd->flags &= ~LK_RCU;
				nd->path.mnt = nullptr;
				nd->path.dentry = nullptr;
				if (!(nd->flags & LK_ROOT))
					nd->root.mnt = nullptr;
				rcu_read_unlock();
			} else if (likely(unlazy_walk(nd, nullptr, 0) == 0)) {
				error = nd_alloc_stack(nd);
			}
		}
		if (error) {
			path_put(link);
			return error;
		}
	}

	last = nd->stack + nd->depth++;
	last->link = *link;
	clear_delayed_call(&last->done);
	nd->link_inode = inode;
	last->seq = seq;
	return 1;
}

static inline int should_follow_link(struct nameidata *nd, struct path *link, int follow,
				     struct inode *inode, unsigned seq)
{
	if (likely(!d_is_symlink(link->dentry)))
		return 0;
	if (!follow)
		return 0;
	/* The type read above must belong to this inode. */
	if (nd->flags & LK_RCU) {
		if (read_seqcount_retry(&link->dentry->d_seq, seq))
			return -ECHILD;
	}
	return pick_link(nd, link, inode, seq);
}

const char *trailing_symlink(struct nameidata *nd)
{
	const char *s;
	int error = may_follow_link(nd);

	if (unlikely(error))
		return (const char *)ERR_PTR(error);
	nd->flags |= LK_PARENT;
	nd->stack[0].name = nullptr;
	s = get_link(nd);
	return s ? s : "";
}

/* -------------------------------------------------- mounts and dot-dot */

/* Checks mount_lock's sequence that the walk began in path_init, on some
 * paths only: not checked. */
bool __follow_mount_rcu(struct nameidata *nd, struct path *path, struct inode **inode,
			unsigned *seqp)
	__no_thread_safety_analysis
{
	for (;;) {
		struct dentry *dentry = path->dentry;
		struct mount *mounted;

		if (dentry->d_flags & DENTRY_MANAGE_TRANSIT) {
			int res = dentry->d_op->d_manage(dentry, true);

			if (res == -EISDIR)
				return true;
			if (res)
				return false;
		}
		if (!d_mountpoint(dentry))
			return !(dentry->d_flags & DENTRY_NEED_AUTOMOUNT);

		mounted = __lookup_mnt(path->mnt, dentry);
		if (!mounted)
			break;
		path->mnt = &mounted->mnt;
		path->dentry = mounted->mnt.mnt_root;
		nd->flags |= LK_JUMPED;
		*seqp = read_seqcount_begin(&path->dentry->d_seq);
		*inode = path->dentry->d_inode;
	}
	return !read_seqretry(&mount_lock, nd->m_seq) &&
	       !(path->dentry->d_flags & DENTRY_NEED_AUTOMOUNT);
}

int follow_automount(struct path *path, struct nameidata *nd, bool *need_mntput)
{
	const struct cred *old_cred;
	struct vfsmount *mnt;
	int err;

	if (!path->dentry->d_op || !path->dentry->d_op->d_automount)
		return -ERR_REMOTE_OBJECT;

	/* A plain look at the mount point itself does not mount anything. */
	if (!(nd->flags & (LK_PARENT | LK_DIRECTORY | LK_OPEN | LK_CREATE | LK_AUTOMOUNT)) &&
	    path->dentry->d_inode)
		return -EISDIR;

	if (path->dentry->d_sb->s_user_ns != &init_user_ns)
		return -EACCES;

	nd->total_link_count++;
	if (nd->total_link_count >= MAXSYMLINKS)
		return -ELOOP;

	old_cred = override_creds(&init_cred);
	mnt = path->dentry->d_op->d_automount(path);
	revert_creds(old_cred);
	if (IS_ERR(mnt)) {
		/* Declining while more of the name follows leaves it unreachable. */
		if (PTR_ERR(mnt) == -EISDIR && (nd->flags & LK_PARENT))
			return -ERR_REMOTE_OBJECT;
		return PTR_ERR(mnt);
	}
	if (!mnt)
		return 0;

	if (!*need_mntput) {
		mntget(path->mnt);
		*need_mntput = true;
	}
	err = finish_automount(mnt, path);
	switch (err) {
	case -EBUSY:
		/* Someone else mounted here first: look again. */
		return 0;
	case 0:
		path_put(path);
		path->mnt = mnt;
		path->dentry = dget(mnt->mnt_root);
		return 0;
	default:
		return err;
	}
}

int follow_managed(struct path *path, struct nameidata *nd)
{
	struct vfsmount *mnt = path->mnt;	/* the caller's: left alone */
	unsigned managed;
	bool need_mntput = false;
	int ret = 0;

	while (managed = READ_ONCE(path->dentry->d_flags) & DENTRY_MANAGED, unlikely(managed)) {
		if (managed & DENTRY_MANAGE_TRANSIT) {
			BUG_ON(!path->dentry->d_op->d_manage);
			ret = path->dentry->d_op->d_manage(path->dentry, false);
			if (ret < 0)
				break;
		}

		if (managed & DENTRY_MOUNTED) {
			struct vfsmount *mounted = lookup_mnt(path);

			if (mounted) {
				dput(path->dentry);
				if (need_mntput)
					mntput(path->mnt);
				path->mnt = mounted;
				path->dentry = dget(mounted->mnt_root);
				need_mntput = true;
				continue;
			}
			/* Mounted only in another namespace, or gone. */
		}

		if (managed & DENTRY_NEED_AUTOMOUNT) {
			ret = follow_automount(path, nd, &need_mntput);
			if (ret < 0)
				break;
			continue;
		}
		break;
	}

	if (need_mntput && path->mnt == mnt)
		mntput(path->mnt);
	if (ret == -EISDIR || !ret)
		ret = 1;
	if (need_mntput)
		nd->flags |= LK_JUMPED;
	if (unlikely(ret < 0))
		path_put_conditional(path, nd);
	return ret;
}

int path_parent_directory(struct path *path)
{
	struct dentry *old = path->dentry;

	path->dentry = dget_parent(path->dentry);
	dput(old);
	if (unlikely(!path_connected(path)))
		return -ENOENT;
	return 0;
}

/* Checks mount_lock's sequence that the walk began in path_init, on some
 * paths only: not checked. */
static int follow_dotdot_rcu(struct nameidata *nd)
	__no_thread_safety_analysis
{
	struct inode *inode = nd->inode;

	for (;;) {
		if (path_equal(&nd->path, &nd->root))
			break;
		if (nd->path.dentry != nd->path.mnt->mnt_root) {
			struct dentry *old = nd->path.dentry;
			struct dentry *parent = old->d_parent;
			unsigned seq;

			inode = parent->d_inode;
			seq = read_seqcount_begin(&parent->d_seq);
			if (unlikely(read_seqcount_retry(&old->d_seq, nd->seq)))
				return -ECHILD;
			nd->path.dentry = parent;
			nd->seq = seq;
			if (unlikely(!path_connected(&nd->path)))
				return -ENOENT;
			break;
		} else {
			struct mount *mnt = real_mount(nd->path.mnt);
			struct mount *mparent = mnt->mnt_parent;
			struct dentry *mountpoint = mnt->mnt_mountpoint;
			struct inode *inode2 = mountpoint->d_inode;
			unsigned seq = read_seqcount_begin(&mountpoint->d_seq);

			if (unlikely(read_seqretry(&mount_lock, nd->m_seq)))
				return -ECHILD;
			if (&mparent->mnt == nd->path.mnt)
				break;
			nd->path.dentry = mountpoint;
			nd->path.mnt = &mparent->mnt;
			inode = inode2;
			nd->seq = seq;
		}
	}
	while (unlikely(d_mountpoint(nd->path.dentry))) {
		struct mount *mounted = __lookup_mnt(nd->path.mnt, nd->path.dentry);

		if (unlikely(read_seqretry(&mount_lock, nd->m_seq)))
			return -ECHILD;
		if (!mounted)
			break;
		nd->path.mnt = &mounted->mnt;
		nd->path.dentry = mounted->mnt.mnt_root;
		inode = nd->path.dentry->d_inode;
		nd->seq = read_seqcount_begin(&nd->path.dentry->d_seq);
	}
	nd->inode = inode;
	return 0;
}

static int follow_dotdot(struct nameidata *nd)
{
	for (;;) {
		if (path_equal(&nd->path, &nd->root))
			break;
		if (nd->path.dentry != nd->path.mnt->mnt_root) {
			int ret = path_parent_directory(&nd->path);

			if (ret)
				return ret;
			break;
		}
		if (!follow_up(&nd->path))
			break;
	}
	follow_mount(&nd->path);
	nd->inode = nd->path.dentry->d_inode;
	return 0;
}

int handle_dots(struct nameidata *nd, int type)
{
	if (type == LAST_DOTDOT) {
		if (!nd->root.mnt)
			set_root(nd);
		if (nd->flags & LK_RCU)
			return follow_dotdot_rcu(nd);
		return follow_dotdot(nd);
	}
	return 0;
}

/* ------------------------------------------------ looking up one name */

int lookup_fast(struct nameidata *nd, struct path *path, struct inode **inode, unsigned *seqp)
{
	struct vfsmount *mnt = nd->path.mnt;
	struct dentry *dentry, *parent = nd->path.dentry;
	int status = 1;
	int err;

	if (nd->flags & LK_RCU) {
		unsigned seq;
		bool negative;

		dentry = __d_lookup_rcu(parent, &nd->last, &seq);
		if (unlikely(!dentry)) {
			if (unlazy_walk(nd, nullptr, 0))
				return -ECHILD;
			return 0;
		}

		/* The inode and type must be read before the child's count is
		 * checked again, and the parent's after it. */
		*inode = dentry->d_inode;
		negative = d_is_negative(dentry);
		if (unlikely(read_seqcount_retry(&dentry->d_seq, seq)))
			return -ECHILD;
		if (unlikely(read_seqcount_retry(&parent->d_seq, nd->seq)))
			return -ECHILD;

		*seqp = seq;
		if (unlikely(d_op_flags(dentry) & DENTRY_OP_REVALIDATE))
			status = d_revalidate(dentry, nd->flags);
		if (likely(status > 0)) {
			if (unlikely(negative))
				return -ENOENT;
			path->mnt = mnt;
			path->dentry = dentry;
			/* Most names are no mount point and no managed entry:
			 * nothing to cross, so no call to find that out. */
			if (likely(!(READ_ONCE(dentry->d_flags) & DENTRY_MANAGED)) ||
			    __follow_mount_rcu(nd, path, inode, seqp))
				return 1;
		}
		if (unlazy_walk(nd, dentry, seq))
			return -ECHILD;
		/* The file system asked to be asked again, allowed to block. */
		if (unlikely(status == -ECHILD))
			status = d_revalidate(dentry, nd->flags);
	} else {
		dentry = __d_lookup(parent, &nd->last);
		if (unlikely(!dentry))
			return 0;
		if (unlikely(d_op_flags(dentry) & DENTRY_OP_REVALIDATE))
			status = d_revalidate(dentry, nd->flags);
	}
	if (unlikely(status <= 0)) {
		if (!status)
			d_invalidate(dentry);
		dput(dentry);
		return status;
	}
	if (unlikely(d_is_negative(dentry))) {
		dput(dentry);
		return -ENOENT;
	}

	path->mnt = mnt;
	path->dentry = dentry;
	err = follow_managed(path, nd);
	if (likely(err > 0))
		*inode = path->dentry->d_inode;
	return err;
}

struct dentry *lookup_slow(const struct qstr *name, struct dentry *dir, unsigned int flags)
{
	struct dentry *dentry = (struct dentry *)ERR_PTR(-ENOENT), *old;
	struct inode *inode = dir->d_inode;
	DECLARE_WAIT_QUEUE_HEAD(wq);

	inode_lock_shared(inode);
	if (unlikely(IS_DEADDIR(inode)))
		goto out;
again:
	dentry = d_alloc_parallel(dir, name, &wq);
	if (IS_ERR(dentry))
		goto out;
	if (unlikely(!d_in_lookup(dentry))) {
		if (unlikely(d_op_flags(dentry) & DENTRY_OP_REVALIDATE) && !(flags & LK_NO_REVAL)) {
			int error = d_revalidate(dentry, flags);

			if (unlikely(error <= 0)) {
				if (!error) {
					d_invalidate(dentry);
					dput(dentry);
					goto again;
				}
				dput(dentry);
				dentry = (struct dentry *)ERR_PTR(error);
			}
		}
	} else {
		old = inode->i_op->lookup(inode, dentry, flags);
		d_lookup_done(dentry);
		if (unlikely(old)) {
			dput(dentry);
			dentry = old;
		}
	}
out:
	inode_unlock_shared(inode);
	return dentry;
}

int may_lookup(struct nameidata *nd)
{
	if (nd->flags & LK_RCU) {
		int err = inode_permission(nd->inode, PERM_EXEC | PERM_NOT_BLOCK);

		if (err != -ECHILD)
			return err;
		if (unlazy_walk(nd, nullptr, 0))
			return -ECHILD;
	}
	return inode_permission(nd->inode, PERM_EXEC);
}

int walk_component(struct nameidata *nd, int flags)
{
	struct path path;
	struct inode *inode;
	unsigned seq;
	int err;

	if (unlikely(nd->last_type != LAST_NORM)) {
		err = handle_dots(nd, nd->last_type);
		if (flags & WALK_PUT)
			put_link(nd);
		return err;
	}
	err = lookup_fast(nd, &path, &inode, &seq);
	if (unlikely(err <= 0)) {
		if (err < 0)
			return err;
		path.dentry = lookup_slow(&nd->last, nd->path.dentry, nd->flags);
		if (IS_ERR(path.dentry))
			return PTR_ERR(path.dentry);

		path.mnt = nd->path.mnt;
		err = follow_managed(&path, nd);
		if (unlikely(err < 0))
			return err;

		if (unlikely(d_is_negative(path.dentry))) {
			path_to_nameidata(&path, nd);
			return -ENOENT;
		}
		seq = 0;	/* out of RCU mode already */
		inode = path.dentry->d_inode;
	}

	if (flags & WALK_PUT)
		put_link(nd);
	err = should_follow_link(nd, &path, flags & WALK_GET, inode, seq);
	if (unlikely(err))
		return err;
	path_to_nameidata(&path, nd);
	nd->inode = inode;
	nd->seq = seq;
	return 0;
}

/* ---------------------------------------------------- walking a name */

int link_path_walk(const char *name, struct nameidata *nd)
{
	int err;

	while (*name == '/')
		name++;
	if (!*name)
		return 0;

	for (;;) {
		u64 hash_len;
		int type;

		err = may_lookup(nd);
		if (err)
			return err;

		hash_len = hash_name(nd->path.dentry, name);

		type = LAST_NORM;
		if (name[0] == '.') {
			switch (hashlen_len(hash_len)) {
			case 2:
				if (name[1] == '.') {
					type = LAST_DOTDOT;
					nd->flags |= LK_JUMPED;
				}
				break;
			case 1:
				type = LAST_DOT;
			}
		}
		if (likely(type == LAST_NORM)) {
			struct dentry *parent = nd->path.dentry;

			nd->flags &= ~LK_JUMPED;
			if (unlikely(d_op_flags(parent) & DENTRY_OP_HASH)) {
				struct qstr q;

				q.hash_len = hash_len;
				q.name = (const unsigned char *)name;
				err = parent->d_op->d_hash(parent, &q);
				if (err < 0)
					return err;
				hash_len = q.hash_len;
				name = (const char *)q.name;
			}
		}

		nd->last.hash_len = hash_len;
		nd->last.name = (const unsigned char *)name;
		nd->last_type = type;

		name += hashlen_len(hash_len);
		if (*name) {
			/* Not NUL, so '/': skip every slash. */
			do {
				name++;
			} while (unlikely(*name == '/'));
		}
		if (unlikely(!*name)) {
			/* The end of this text. */
			if (!nd->depth)
				return 0;
			name = nd->stack[nd->depth - 1].name;
			/* A trailing link's body: its last component is the
			 * caller's. */
			if (!name)
				return 0;
			/* The last component of a nested link's body. */
			err = walk_component(nd, WALK_GET | WALK_PUT);
		} else {
			err = walk_component(nd, WALK_GET);
		}
		if (err < 0)
			return err;

		if (err) {
			const char *s = get_link(nd);

			if (IS_ERR(s))
				return PTR_ERR(s);
			err = 0;
			if (unlikely(!s)) {
				/* The link only jumped. */
				put_link(nd);
			} else {
				nd->stack[nd->depth - 1].name = name;
				name = s;
				continue;
			}
		}
		if (unlikely(!d_can_lookup(nd->path.dentry))) {
			if (nd->flags & LK_RCU) {
				if (unlazy_walk(nd, nullptr, 0))
					return -ECHILD;
			}
			return -ENOTDIR;
		}
	}
}

/* Takes or releases mount_lock, the RCU read lock on some paths only: not checked. */
const char *path_init(struct nameidata *nd, unsigned flags)
	__no_thread_safety_analysis
{
	const char *s = nd->name->name;

	nd->last_type = LAST_ROOT;	/* only slashes so far */
	nd->flags = flags | LK_JUMPED | LK_PARENT;
	nd->depth = 0;
	if (flags & LK_ROOT) {
		struct dentry *root = nd->root.dentry;
		struct inode *inode = root->d_inode;

		if (*s) {
			int retval;

			if (!d_can_lookup(root))
				return (const char *)ERR_PTR(-ENOTDIR);
			retval = inode_permission(inode, PERM_EXEC);
			if (retval)
				return (const char *)ERR_PTR(retval);
		}
		nd->path = nd->root;
		nd->inode = inode;
		if (flags & LK_RCU) {
			rcu_read_lock();
			nd->seq = read_seqcount_begin(&nd->path.dentry->d_seq);
			nd->root_seq = nd->seq;
			nd->m_seq = read_seqbegin(&mount_lock);
		} else {
			path_get(&nd->path);
		}
		return s;
	}

	nd->root.mnt = nullptr;
	nd->path.mnt = nullptr;
	nd->path.dentry = nullptr;

	nd->m_seq = read_seqbegin(&mount_lock);
	if (*s == '/') {
		if (flags & LK_RCU)
			rcu_read_lock();
		set_root(nd);
		if (likely(!nd_jump_root(nd)))
			return s;
		nd->root.mnt = nullptr;
		rcu_read_unlock();
		return (const char *)ERR_PTR(-ECHILD);
	} else if (nd->dfd == AT_FDCWD) {
		struct fs_struct *fs = current->fs;

		if (flags & LK_RCU) {
			unsigned seq;

			rcu_read_lock();
			do {
				seq = read_seqcount_begin(&fs->seq);
				nd->path = fs->pwd;
				nd->inode = nd->path.dentry->d_inode;
				nd->seq = read_seqcount_begin(&nd->path.dentry->d_seq);
			} while (read_seqcount_retry(&fs->seq, seq));
		} else {
			get_fs_pwd(fs, &nd->path);
			nd->inode = nd->path.dentry->d_inode;
		}
		return s;
	} else {
		/* Search permission on the start is link_path_walk's to check. */
		struct fd f = fdget_raw(nd->dfd);
		struct dentry *dentry;

		if (!f.file)
			return (const char *)ERR_PTR(-EBADF);

		dentry = f.file->f_path.dentry;
		if (*s && !d_can_lookup(dentry)) {
			fdput(f);
			return (const char *)ERR_PTR(-ENOTDIR);
		}

		nd->path = f.file->f_path;
		if (flags & LK_RCU) {
			rcu_read_lock();
			nd->inode = nd->path.dentry->d_inode;
			nd->seq = read_seqcount_begin(&nd->path.dentry->d_seq);
		} else {
			path_get(&nd->path);
			nd->inode = nd->path.dentry->d_inode;
		}
		fdput(f);
		return s;
	}
}

int lookup_last(struct nameidata *nd)
{
	/* A trailing slash asks for a directory, through a link if need be. */
	if (nd->last_type == LAST_NORM && nd->last.name[nd->last.len])
		nd->flags |= LK_FOLLOW | LK_DIRECTORY;

	nd->flags &= ~LK_PARENT;
	return walk_component(nd, nd->flags & LK_FOLLOW
					  ? nd->depth ? WALK_PUT | WALK_GET : WALK_GET
					  : 0);
}

int path_lookupat(struct nameidata *nd, unsigned flags, struct path *path)
{
	const char *s = path_init(nd, flags);
	int err;

	if (IS_ERR(s))
		return PTR_ERR(s);
	while (!(err = link_path_walk(s, nd)) && (err = lookup_last(nd)) > 0) {
		s = trailing_symlink(nd);
		if (IS_ERR(s)) {
			err = PTR_ERR(s);
			break;
		}
	}
	if (!err)
		err = complete_walk(nd);

	if (!err && (nd->flags & LK_DIRECTORY))
		if (!d_can_lookup(nd->path.dentry))
			err = -ENOTDIR;
	if (!err) {
		*path = nd->path;
		nd->path.mnt = nullptr;
		nd->path.dentry = nullptr;
	}
	terminate_walk(nd);
	return err;
}

int path_parentat(struct nameidata *nd, unsigned flags, struct path *parent)
{
	const char *s = path_init(nd, flags);
	int err;

	if (IS_ERR(s))
		return PTR_ERR(s);
	err = link_path_walk(s, nd);
	if (!err)
		err = complete_walk(nd);
	if (!err) {
		*parent = nd->path;
		nd->path.mnt = nullptr;
		nd->path.dentry = nullptr;
	}
	terminate_walk(nd);
	return err;
}

/* The last component of a mount-point lookup: found without revalidation,
 * so that a mount on an unreachable file system can still be named. */
static int mountpoint_last(struct nameidata *nd, struct path *path)
{
	struct dentry *dir = nd->path.dentry;
	struct dentry *dentry;
	int error;

	if (nd->flags & LK_RCU) {
		if (unlazy_walk(nd, nullptr, 0))
			return -ECHILD;
	}

	nd->flags &= ~LK_PARENT;

	if (unlikely(nd->last_type != LAST_NORM)) {
		error = handle_dots(nd, nd->last_type);
		if (error)
			return error;
		dentry = dget(nd->path.dentry);
	} else {
		dentry = d_lookup(dir, &nd->last);
		if (!dentry) {
			dentry = lookup_slow(&nd->last, dir, nd->flags | LK_NO_REVAL);
			if (IS_ERR(dentry))
				return PTR_ERR(dentry);
		}
	}
	if (d_is_negative(dentry)) {
		dput(dentry);
		return -ENOENT;
	}
	if (nd->depth)
		put_link(nd);
	path->dentry = dentry;
	path->mnt = nd->path.mnt;
	error = should_follow_link(nd, path, nd->flags & LK_FOLLOW, dentry->d_inode, 0);
	if (unlikely(error))
		return error;
	mntget(path->mnt);
	follow_mount(path);
	return 0;
}

int path_mountpoint(struct nameidata *nd, unsigned flags, struct path *path)
{
	const char *s = path_init(nd, flags);
	int err;

	if (IS_ERR(s))
		return PTR_ERR(s);
	while (!(err = link_path_walk(s, nd)) && (err = mountpoint_last(nd, path)) > 0) {
		s = trailing_symlink(nd);
		if (IS_ERR(s)) {
			err = PTR_ERR(s);
			break;
		}
	}
	terminate_walk(nd);
	return err;
}

/* ------------------------------------------------------ entry points */

int filename_lookup(int dfd, struct filename *name, unsigned flags, struct path *path,
		    struct path *root)
{
	struct nameidata nd;
	int retval;

	if (IS_ERR(name))
		return PTR_ERR(name);
	if (unlikely(root)) {
		nd.root = *root;
		flags |= LK_ROOT;
	}
	set_nameidata(&nd, dfd, name);
	retval = path_lookupat(&nd, flags | LK_RCU, path);
	if (unlikely(retval == -ECHILD))
		retval = path_lookupat(&nd, flags, path);
	if (unlikely(retval == -ESTALE))
		retval = path_lookupat(&nd, flags | LK_REVAL, path);

	if (likely(!retval))
		audit_inode(name, path->dentry, flags & LK_PARENT);
	restore_nameidata();
	putname(name);
	return retval;
}

struct filename *filename_parentat(int dfd, struct filename *name, unsigned int flags,
				   struct path *parent, struct qstr *last, int *type)
{
	struct nameidata nd;
	int retval;

	if (IS_ERR(name))
		return name;
	set_nameidata(&nd, dfd, name);
	retval = path_parentat(&nd, flags | LK_RCU, parent);
	if (unlikely(retval == -ECHILD))
		retval = path_parentat(&nd, flags, parent);
	if (unlikely(retval == -ESTALE))
		retval = path_parentat(&nd, flags | LK_REVAL, parent);
	if (likely(!retval)) {
		*last = nd.last;
		*type = nd.last_type;
		audit_inode(name, parent->dentry, LK_PARENT);
	} else {
		putname(name);
		name = (struct filename *)ERR_PTR(retval);
	}
	restore_nameidata();
	return name;
}

int filename_mountpoint(int dfd, struct filename *name, struct path *path, unsigned int flags)
{
	struct nameidata nd;
	int error;

	if (IS_ERR(name))
		return PTR_ERR(name);
	set_nameidata(&nd, dfd, name);
	error = path_mountpoint(&nd, flags | LK_RCU, path);
	if (unlikely(error == -ECHILD))
		error = path_mountpoint(&nd, flags, path);
	if (unlikely(error == -ESTALE))
		error = path_mountpoint(&nd, flags | LK_REVAL, path);
	if (likely(!error))
		audit_inode(name, path->dentry, 0);
	restore_nameidata();
	putname(name);
	return error;
}

KOVRA_END_DECLS
