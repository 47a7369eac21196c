/* The ways into the walk for the rest of the kernel: whole names, names
 * under a given root, a locked parent with its last component, single
 * components under a directory the caller holds, steps through mounts, and
 * symlink bodies kept in the inode or in the page cache. */
#include <kovra/namei.h>
#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <kovra/pagemap.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/security.h>
#include <kovra/string.h>
#include <kovra/stringhash.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/bug.h>

KOVRA_BEGIN_DECLS

int kern_path(const char *name, unsigned int flags, struct path *path)
{
	return filename_lookup(AT_FDCWD, getname_kernel(name), flags, path, nullptr);
}

int user_path_at_empty(int dfd, const char __user *name, unsigned flags, struct path *path,
		       int *empty)
{
	return filename_lookup(dfd, getname_flags(name, flags, empty), flags, path, nullptr);
}

int user_path_retry(int dfd, const char __user *name, unsigned int flags,
		    int (*op)(const struct path *path, void *arg), void *arg)
{
	struct path path;
	int error;

retry:
	error = user_path_at(dfd, name, flags, &path);
	if (error)
		return error;
	error = op(&path, arg);
	path_put(&path);
	/* A stale answer of a network file system: once more, revalidating. */
	if (error == -ESTALE && !(flags & LK_REVAL)) {
		flags |= LK_REVAL;
		goto retry;
	}
	return error;
}

int vfs_path_lookup(struct dentry *dentry, struct vfsmount *mnt, const char *name,
		    unsigned int flags, struct path *path)
{
	struct path root = { mnt, dentry };

	/* With a root of its own the walk never looks at the descriptor. */
	return filename_lookup(AT_FDCWD, getname_kernel(name), flags, path, &root);
}

int kern_path_mountpoint(int dfd, const char *name, struct path *path, unsigned int flags)
{
	return filename_mountpoint(dfd, getname_kernel(name), path, flags);
}

int user_path_mountpoint_at(int dfd, const char __user *name, unsigned int flags,
			    struct path *path)
{
	return filename_mountpoint(dfd, getname(name), path, flags);
}

struct dentry *lookup_dcache(const struct qstr *name, struct dentry *dir, unsigned int flags)
{
	struct dentry *dentry = d_lookup(dir, name);
	int error;

	if (dentry && (d_op_flags(dentry) & DENTRY_OP_REVALIDATE)) {
		error = dentry->d_op->d_revalidate(dentry, flags);
		if (unlikely(error <= 0)) {
			if (!error)
				d_invalidate(dentry);
			dput(dentry);
			return (struct dentry *)ERR_PTR(error);
		}
	}
	return dentry;
}

static struct dentry *lookup_real(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	struct dentry *old;

	if (unlikely(IS_DEADDIR(dir))) {
		dput(dentry);
		return (struct dentry *)ERR_PTR(-ENOENT);
	}
	old = dir->i_op->lookup(dir, dentry, flags);
	if (unlikely(old)) {
		dput(dentry);
		dentry = old;
	}
	return dentry;
}

struct dentry *__lookup_hash(const struct qstr *name, struct dentry *base, unsigned int flags)
{
	struct dentry *dentry = lookup_dcache(name, base, flags);

	if (dentry)
		return dentry;
	dentry = d_alloc(base, name);
	if (unlikely(!dentry))
		return (struct dentry *)ERR_PTR(-ENOMEM);
	return lookup_real(base->d_inode, dentry, flags);
}

/* Takes or releases path->dentry->d_inode->i_rwsem on some paths only: not checked. */
struct dentry *kern_path_locked(const char *name, struct path *path)
	__no_thread_safety_analysis
{
	struct filename *filename;
	struct dentry *d;
	struct qstr last;
	int type;

	filename = filename_parentat(AT_FDCWD, getname_kernel(name), 0, path, &last, &type);
	if (IS_ERR(filename))
		return (struct dentry *)ERR_CAST(filename);
	if (unlikely(type != LAST_NORM)) {
		path_put(path);
		putname(filename);
		return (struct dentry *)ERR_PTR(-EINVAL);
	}
	inode_lock(path->dentry->d_inode);
	d = __lookup_hash(&last, path->dentry, 0);
	if (IS_ERR(d)) {
		inode_unlock(path->dentry->d_inode);
		path_put(path);
	}
	putname(filename);
	return d;
}

/* Hashes one component and refuses what would change the walk instead of
 * naming a child: nothing, dots, slashes and NULs. */
static int lookup_one_len_common(const char *name, struct dentry *base, int len,
				 struct qstr *q)
{
	q->name = (const unsigned char *)name;
	q->len = len;
	q->hash = full_name_hash(base, name, len);
	if (!len)
		return -EACCES;
	if (unlikely(name[0] == '.')) {
		if (len < 2 || (len == 2 && name[1] == '.'))
			return -EACCES;
	}
	for (int i = 0; i < len; i++) {
		unsigned char c = (unsigned char)name[i];

		if (c == '/' || c == '\0')
			return -EACCES;
	}
	if (d_op_flags(base) & DENTRY_OP_HASH) {
		int err = base->d_op->d_hash(base, q);

		if (err < 0)
			return err;
	}
	return inode_permission(base->d_inode, PERM_EXEC);
}

struct dentry *lookup_one_len(const char *name, struct dentry *base, int len)
{
	struct qstr q;
	int err;

	WARN_ON_ONCE(!inode_is_locked(base->d_inode));
	err = lookup_one_len_common(name, base, len, &q);
	if (err)
		return (struct dentry *)ERR_PTR(err);
	return __lookup_hash(&q, base, 0);
}

struct dentry *lookup_one_len_unlocked(const char *name, struct dentry *base, int len)
{
	struct dentry *ret;
	struct qstr q;
	int err;

	err = lookup_one_len_common(name, base, len, &q);
	if (err)
		return (struct dentry *)ERR_PTR(err);
	ret = lookup_dcache(&q, base, 0);
	if (!ret)
		ret = lookup_slow(&q, base, 0);
	return ret;
}

/* ------------------------------------------------------------ mounts */

int follow_up(struct path *path)
{
	struct mount *mnt = real_mount(path->mnt);
	struct mount *parent;
	struct dentry *mountpoint;

	/* Readers of the tree take the lock without moving the sequence. */
	spin_lock(&mount_lock.lock);
	parent = mnt->mnt_parent;
	if (parent == mnt) {
		spin_unlock(&mount_lock.lock);
		return 0;
	}
	mntget(&parent->mnt);
	mountpoint = dget(mnt->mnt_mountpoint);
	spin_unlock(&mount_lock.lock);
	dput(path->dentry);
	path->dentry = mountpoint;
	mntput(path->mnt);
	path->mnt = &parent->mnt;
	return 1;
}

static void step_into_mount(struct path *path, struct vfsmount *mounted)
{
	dput(path->dentry);
	mntput(path->mnt);
	path->mnt = mounted;
	path->dentry = dget(mounted->mnt_root);
}

int follow_down_one(struct path *path)
{
	struct vfsmount *mounted = lookup_mnt(path);

	if (mounted) {
		step_into_mount(path, mounted);
		return 1;
	}
	return 0;
}

int follow_down(struct path *path)
{
	unsigned managed;
	int ret;

	while (managed = READ_ONCE(path->dentry->d_flags), unlikely(managed & DENTRY_MANAGED)) {
		if (managed & DENTRY_MANAGE_TRANSIT) {
			BUG_ON(!path->dentry->d_op || !path->dentry->d_op->d_manage);
			ret = path->dentry->d_op->d_manage(path->dentry, false);
			if (ret < 0)
				return ret == -EISDIR ? 0 : ret;
		}
		if (managed & DENTRY_MOUNTED) {
			struct vfsmount *mounted = lookup_mnt(path);

			if (!mounted)
				break;
			step_into_mount(path, mounted);
			continue;
		}
		/* Automount points are not triggered here. */
		break;
	}
	return 0;
}

int follow_mount(struct path *path)
{
	int ret = 0;

	while (d_mountpoint(path->dentry)) {
		struct vfsmount *mounted = lookup_mnt(path);

		if (!mounted)
			break;
		step_into_mount(path, mounted);
		ret = 1;
	}
	return ret;
}

/* ------------------------------------------------------ symlink bodies */

const char *vfs_get_link(struct dentry *dentry, struct delayed_call *done)
{
	struct inode *inode = d_inode(dentry);
	int error;

	if (!d_is_symlink(dentry))
		return (const char *)ERR_PTR(-EINVAL);
	error = security_inode_readlink(dentry);
	if (error)
		return (const char *)ERR_PTR(error);
	return inode->i_op->get_link(dentry, inode, done);
}

void page_put_link(void *arg)
{
	put_page((struct page *)arg);
}

/* A body is at most one page less its NUL, whatever the size says. */
#define MAX_LINK_BODY (PAGE_SIZE - 1)

const char *page_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct address_space *mapping = inode->i_mapping;
	struct page *page;
	char *kaddr;

	if (!dentry) {
		/* Lock-free: only a page already cached and read will do. */
		page = pagecache_get_page(mapping, 0, CACHE_GET_ACCESSED, 0);
		if (!page)
			return (const char *)ERR_PTR(-ECHILD);
		if (!PageUptodate(page)) {
			put_page(page);
			return (const char *)ERR_PTR(-ECHILD);
		}
	} else {
		page = read_mapping_page(mapping, 0, nullptr);
		if (IS_ERR(page))
			return (const char *)page;
	}
	set_delayed_call(done, page_put_link, page);
	BUG_ON(mapping_gfp_mask(mapping) & __GFP_HIGHMEM);
	kaddr = (char *)page_address(page);
	kaddr[inode->i_size < (loff_t)MAX_LINK_BODY ? inode->i_size : MAX_LINK_BODY] = 0;
	return kaddr;
}

int readlink_copy(char __user *buffer, int buflen, const char *link)
{
	size_t len;

	if (IS_ERR(link))
		return PTR_ERR(link);
	len = strlen(link);
	/* A negative length taken as unsigned copies the whole body. */
	if (len > (unsigned int)buflen)
		len = (unsigned int)buflen;
	if (copy_to_user(buffer, link, len))
		return -EFAULT;
	return (int)len;
}

int generic_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	DEFINE_DELAYED_CALL(done);
	struct inode *inode = d_inode(dentry);
	const char *link = inode->i_link;
	int res;

	if (!link) {
		link = inode->i_op->get_link(dentry, inode, &done);
		if (IS_ERR(link))
			return PTR_ERR(link);
	}
	res = readlink_copy(buffer, buflen, link);
	do_delayed_call(&done);
	return res;
}

int page_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	DEFINE_DELAYED_CALL(done);
	int res = readlink_copy(buffer, buflen, page_get_link(dentry, d_inode(dentry), &done));

	do_delayed_call(&done);
	return res;
}

const struct inode_operations page_symlink_inode_operations = {
	.lookup = nullptr,
	.get_link = page_get_link,
	.permission = nullptr,
	.get_acl = nullptr,
	.readlink = generic_readlink,
};

int path_pts(struct path *path)
{
	struct dentry *child, *parent;
	struct qstr q;
	int ret;

	ret = path_parent_directory(path);
	if (ret)
		return ret;

	parent = path->dentry;
	q.name = (const unsigned char *)"pts";
	q.len = 3;
	child = d_hash_and_lookup(parent, &q);
	if (IS_ERR(child))
		return PTR_ERR(child);
	if (!child)
		return -ENOENT;

	path->dentry = child;
	dput(parent);
	follow_mount(path);
	return 0;
}

KOVRA_END_DECLS
