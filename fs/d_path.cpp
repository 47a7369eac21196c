/* Path names of entries and paths, built backwards from the end of the
 * caller's buffer without taking entry locks: names are read once under
 * RCU and the walk is repeated, holding the lock the second time, when a
 * rename or a mount change moved the tree meanwhile. */
#include <kovra/dcache.h>
#include <kovra/fs.h>
#include <kovra/fs_struct.h>
#include <kovra/mount.h>
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/slab.h>
#include <kovra/sched.h>
#include <kovra/uaccess.h>
#include <kovra/rcupdate.h>
#include <stdarg.h>

/* getcwd builds into one names_cache object. */
#define CWD_BUF_SIZE 4096

static int prepend(char **buffer, int *buflen, const char *str, int namelen)
{
	*buflen -= namelen;
	if (*buflen < 0)
		return -ENAMETOOLONG;
	*buffer -= namelen;
	memcpy(*buffer, str, namelen);
	return 0;
}

/* The name may change under us: pointer and length are read once, and a
 * NUL (a shorter name being written) ends the copy early; never more than
 * the length read is copied. */
static int prepend_name(char **buffer, int *buflen, const struct qstr *name)
{
	const char *dname = (const char *)__atomic_load_n(&name->name, __ATOMIC_ACQUIRE);
	u32 dlen = READ_ONCE(name->len);
	char *p;

	*buflen -= dlen + 1;
	if (*buflen < 0)
		return -ENAMETOOLONG;
	p = *buffer -= dlen + 1;
	*p++ = '/';
	while (dlen--) {
		char c = *dname++;

		if (!c)
			break;
		*p++ = c;
	}
	return 0;
}

/* 0: root reached; 1: the global root of a mounted tree; 2: the root of a
 * mount attached nowhere; 3: an entry that is a root of its own without
 * being its mount's root (nothing written); or a negative error. */
/* Takes the RCU read lock in the mode its callee chooses, or hands it on: not
 * checked. */
static int prepend_path(const struct path *path, const struct path *root, char **buffer,
			int *buflen)
	__no_thread_safety_analysis
{
	struct dentry *dentry;
	struct vfsmount *vfsmnt;
	struct mount *mnt;
	int error = 0;
	unsigned seq, m_seq = 0;
	char *bptr;
	int blen;

	rcu_read_lock();
restart_mnt:
	read_seqbegin_or_lock(&mount_lock, &m_seq);
	seq = 0;
	rcu_read_lock();
restart:
	bptr = *buffer;
	blen = *buflen;
	error = 0;
	dentry = path->dentry;
	vfsmnt = path->mnt;
	mnt = real_mount(vfsmnt);
	read_seqbegin_or_lock(&rename_lock, &seq);
	while (dentry != root->dentry || vfsmnt != root->mnt) {
		struct dentry *parent;

		if (dentry == vfsmnt->mnt_root || IS_ROOT(dentry)) {
			struct mount *mparent = READ_ONCE(mnt->mnt_parent);

			if (dentry != vfsmnt->mnt_root) {
				/* Escaped its mount (a bind mount moved away). */
				bptr = *buffer;
				blen = *buflen;
				error = 3;
				break;
			}
			if (mnt != mparent) {
				dentry = READ_ONCE(mnt->mnt_mountpoint);
				mnt = mparent;
				vfsmnt = &mnt->mnt;
				continue;
			}
			error = is_mounted(vfsmnt) ? 1 : 2;
			break;
		}
		parent = dentry->d_parent;
		error = prepend_name(&bptr, &blen, &dentry->d_name);
		if (error)
			break;
		dentry = parent;
	}
	if (!(seq & 1))
		rcu_read_unlock();
	if (need_seqretry(&rename_lock, seq)) {
		seq = 1;
		goto restart;
	}
	done_seqretry(&rename_lock, seq);

	if (!(m_seq & 1))
		rcu_read_unlock();
	if (need_seqretry(&mount_lock, m_seq)) {
		m_seq = 1;
		goto restart_mnt;
	}
	done_seqretry(&mount_lock, m_seq);

	if (error >= 0 && bptr == *buffer) {
		if (--blen < 0)
			error = -ENAMETOOLONG;
		else
			*--bptr = '/';
	}
	*buffer = bptr;
	*buflen = blen;
	return error;
}

static int path_with_deleted(const struct path *path, const struct path *root, char **buf,
			     int *buflen)
{
	prepend(buf, buflen, "\0", 1);
	if (d_unlinked(path->dentry)) {
		int error = prepend(buf, buflen, " (deleted)", 10);

		if (error)
			return error;
	}
	return prepend_path(path, root, buf, buflen);
}

static int prepend_unreachable(char **buffer, int *buflen)
{
	return prepend(buffer, buflen, "(unreachable)", 13);
}

/* The task's root, consistent with concurrent set_fs_root. */
static void get_fs_root_rcu(struct fs_struct *fs, struct path *root)
{
	unsigned seq;

	do {
		seq = read_seqcount_begin(&fs->seq);
		*root = fs->root;
	} while (read_seqcount_retry(&fs->seq, seq));
}

static void get_fs_root_and_pwd_rcu(struct fs_struct *fs, struct path *root, struct path *pwd)
{
	unsigned seq;

	do {
		seq = read_seqcount_begin(&fs->seq);
		*root = fs->root;
		*pwd = fs->pwd;
	} while (read_seqcount_retry(&fs->seq, seq));
}

/* rename_lock is optimistic first, held on the second pass; not checked. */
static char *__dentry_path(struct dentry *d, char *buf, int buflen)
	__no_thread_safety_analysis
{
	struct dentry *dentry;
	char *end, *retval;
	int len, seq = 0;
	int error = 0;

	if (buflen < 2)
		goto Elong;

	rcu_read_lock();
restart:
	dentry = d;
	end = buf + buflen;
	len = buflen;
	prepend(&end, &len, "\0", 1);
	/* A provisional "/" for a root entry, overwritten otherwise. */
	retval = end - 1;
	*retval = '/';
	read_seqbegin_or_lock(&rename_lock, (unsigned *)&seq);
	while (!IS_ROOT(dentry)) {
		struct dentry *parent = dentry->d_parent;

		error = prepend_name(&end, &len, &dentry->d_name);
		if (error)
			break;
		retval = end;
		dentry = parent;
	}
	if (!(seq & 1))
		rcu_read_unlock();
	if (need_seqretry(&rename_lock, (unsigned)seq)) {
		seq = 1;
		goto restart;
	}
	done_seqretry(&rename_lock, (unsigned)seq);
	if (error)
		goto Elong;
	return retval;
Elong:
	return (char *)ERR_PTR(-ENAMETOOLONG);
}

KOVRA_BEGIN_DECLS

char *__d_path(const struct path *path, const struct path *root, char *buf, int buflen)
{
	char *res = buf + buflen;
	int error;

	prepend(&res, &buflen, "\0", 1);
	error = prepend_path(path, root, &res, &buflen);
	if (error < 0)
		return (char *)ERR_PTR(error);
	if (error > 0)
		return nullptr;
	return res;
}

char *d_absolute_path(const struct path *path, char *buf, int buflen)
{
	struct path root = {};
	char *res = buf + buflen;
	int error;

	prepend(&res, &buflen, "\0", 1);
	error = prepend_path(path, &root, &res, &buflen);
	if (error > 1)
		error = -EINVAL;
	if (error < 0)
		return (char *)ERR_PTR(error);
	return res;
}

char *d_path(const struct path *path, char *buf, int buflen)
{
	char *res = buf + buflen;
	struct path root;
	int error;

	/* Pseudo files (pipes, sockets, anonymous inodes) name themselves;
	 * mounted on somewhere, they have a real path. */
	if (path->dentry->d_op && path->dentry->d_op->d_dname &&
	    (!IS_ROOT(path->dentry) || path->dentry != path->mnt->mnt_root))
		return path->dentry->d_op->d_dname(path->dentry, buf, buflen);

	rcu_read_lock();
	get_fs_root_rcu(current->fs, &root);
	error = path_with_deleted(path, &root, &res, &buflen);
	rcu_read_unlock();

	if (error < 0)
		res = (char *)ERR_PTR(error);
	return res;
}

char *dynamic_dname(struct dentry *dentry, char *buffer, int buflen, const char *fmt, ...)
{
	va_list args;
	char temp[64];
	int sz;

	va_start(args, fmt);
	sz = vsnprintf(temp, sizeof(temp), fmt, args) + 1;
	va_end(args);

	if (sz > (int)sizeof(temp) || sz > buflen)
		return (char *)ERR_PTR(-ENAMETOOLONG);

	buffer += buflen - sz;
	return (char *)memcpy(buffer, temp, sz);
}

char *simple_dname(struct dentry *dentry, char *buffer, int buflen)
{
	char *end = buffer + buflen;

	/* Pseudo entries are never renamed: the name is read without locks. */
	if (prepend(&end, &buflen, " (deleted)", 11) ||
	    prepend(&end, &buflen, (const char *)dentry->d_name.name, dentry->d_name.len) ||
	    prepend(&end, &buflen, "/", 1))
		end = (char *)ERR_PTR(-ENAMETOOLONG);
	return end;
}

char *dentry_path_raw(struct dentry *dentry, char *buf, int buflen)
{
	return __dentry_path(dentry, buf, buflen);
}

char *dentry_path(struct dentry *dentry, char *buf, int buflen)
{
	char *p = nullptr;
	char *retval;

	if (d_unlinked(dentry)) {
		p = buf + buflen;
		if (prepend(&p, &buflen, "//deleted", 10) != 0)
			goto Elong;
		buflen++;
	}
	retval = __dentry_path(dentry, buf, buflen);
	if (!IS_ERR(retval) && p)
		*p = '/';	/* the path's NUL falls on the suffix's first byte */
	return retval;
Elong:
	return (char *)ERR_PTR(-ENAMETOOLONG);
}

long SyS_getcwd(char __user *buf, unsigned long size)
{
	int error;
	struct path pwd, root;
	char *page = (char *)kmem_cache_alloc(names_cachep, GFP_KERNEL);

	if (!page)
		return -ENOMEM;

	rcu_read_lock();
	get_fs_root_and_pwd_rcu(current->fs, &root, &pwd);

	error = -ENOENT;
	if (!d_unlinked(pwd.dentry)) {
		unsigned long len;
		char *cwd = page + CWD_BUF_SIZE;
		int buflen = CWD_BUF_SIZE;

		prepend(&cwd, &buflen, "\0", 1);
		error = prepend_path(&pwd, &root, &cwd, &buflen);
		rcu_read_unlock();

		if (error < 0)
			goto out;

		/* Not below the task's root. */
		if (error > 0) {
			error = prepend_unreachable(&cwd, &buflen);
			if (error)
				goto out;
		}

		error = -ERANGE;
		len = CWD_BUF_SIZE + page - cwd;
		if (len <= size) {
			error = (int)len;
			if (copy_to_user(buf, cwd, len))
				error = -EFAULT;
		}
	} else {
		rcu_read_unlock();
	}

out:
	kmem_cache_free(names_cachep, page);
	return error;
}

KOVRA_END_DECLS
