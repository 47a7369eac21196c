/* The unpacker's file calls over an in-memory tree (initramfs_env.h). */
#include <initramfs_env.h>
#include <kovra/initramfs.h>
#include <kovra/errno.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/stat.h>

namespace kovra {

fake_fs ftree;

void fake_fs_reset(void)
{
	ftree = fake_fs();
	auto root = std::make_shared<fake_inode>();
	root->mode = S_IFDIR | 0755;
	ftree.names[""] = root;
}

static std::string parent_of(const std::string &n)
{
	size_t s = n.rfind('/');
	return s == std::string::npos ? "" : n.substr(0, s);
}

/* The directory that would hold n, touched as a change does; 0 or -errno. */
static long touch_parent(const std::string &n)
{
	auto it = ftree.names.find(parent_of(n));
	if (it == ftree.names.end())
		return -ENOENT;
	if (!S_ISDIR(it->second->mode))
		return -ENOTDIR;
	it->second->mtime = ftree.clock++;
	return 0;
}

static std::shared_ptr<fake_inode> find(const std::string &n)
{
	auto it = ftree.names.find(n);
	return it == ftree.names.end() ? nullptr : it->second;
}

static long add(const std::string &n, umode_t mode, unsigned int rdev, const std::string &data)
{
	if (find(n))
		return -EEXIST;
	long err = touch_parent(n);
	if (err)
		return err;
	auto i = std::make_shared<fake_inode>();
	i->mode = mode;
	i->rdev = rdev;
	i->data = data;
	i->mtime = ftree.clock;
	ftree.names[n] = i;
	return 0;
}

static long f_open(const char *name, int flags, umode_t mode)
{
	auto i = find(name);
	if (!i) {
		if (!(flags & O_CREAT))
			return -ENOENT;
		long err = add(name, (umode_t)(S_IFREG | (mode & 07777)), 0, "");
		if (err)
			return err;
		i = find(name);
	} else if (S_ISDIR(i->mode)) {
		return -EISDIR;
	}
	if (flags & O_TRUNC)
		i->data.clear();
	ftree.fds[ftree.next_fd] = { i, 0 };
	return ftree.next_fd++;
}

static long f_close(int fd)
{
	return ftree.fds.erase(fd) ? 0 : -EBADF;
}

static long f_write(int fd, const char *buf, size_t count)
{
	auto it = ftree.fds.find(fd);
	if (it == ftree.fds.end())
		return -EBADF;
	if (ftree.short_writes_from >= 0 && ftree.writes++ >= ftree.short_writes_from)
		return 0;
	auto &[i, pos] = it->second;
	if (i->data.size() < pos + count)
		i->data.resize(pos + count);
	i->data.replace(pos, count, buf, count);
	pos += count;
	return (long)count;
}

static long f_ftruncate(int fd, loff_t length)
{
	auto it = ftree.fds.find(fd);
	if (it == ftree.fds.end())
		return -EBADF;
	it->second.first->data.resize((size_t)length);
	return 0;
}

static long f_fchown(int fd, u32 uid, u32 gid)
{
	auto it = ftree.fds.find(fd);
	if (it == ftree.fds.end())
		return -EBADF;
	it->second.first->uid = uid;
	it->second.first->gid = gid;
	return 0;
}

static long f_fchmod(int fd, umode_t mode)
{
	auto it = ftree.fds.find(fd);
	if (it == ftree.fds.end())
		return -EBADF;
	auto &i = it->second.first;
	i->mode = (umode_t)((i->mode & S_IFMT) | (mode & 07777));
	return 0;
}

static long f_mkdir(const char *name, umode_t mode)
{
	return add(name, (umode_t)(S_IFDIR | (mode & 07777)), 0, "");
}

static long f_mknod(const char *name, umode_t mode, unsigned int dev)
{
	return add(name, mode, dev, "");
}

static long f_symlink(const char *target, const char *name)
{
	return add(name, S_IFLNK | 0777, 0, target);
}

static long f_link(const char *oldname, const char *newname)
{
	auto i = find(oldname);
	if (!i)
		return -ENOENT;
	if (find(newname))
		return -EEXIST;
	long err = touch_parent(newname);
	if (err)
		return err;
	i->nlink++;
	ftree.names[newname] = i;
	return 0;
}

static long f_unlink(const char *name)
{
	auto i = find(name);
	if (!i)
		return -ENOENT;
	if (S_ISDIR(i->mode))
		return -EISDIR;
	i->nlink--;
	ftree.names.erase(name);
	return touch_parent(name);
}

static long f_rmdir(const char *name)
{
	auto i = find(name);
	if (!i)
		return -ENOENT;
	std::string prefix = std::string(name) + "/";
	auto next = ftree.names.lower_bound(prefix);
	if (next != ftree.names.end() && next->first.compare(0, prefix.size(), prefix) == 0)
		return -ENOTEMPTY;
	ftree.names.erase(name);
	return touch_parent(name);
}

/* Links are never followed: nothing here needs it. */
static long f_chown(const char *name, u32 uid, u32 gid)
{
	auto i = find(name);
	if (!i)
		return -ENOENT;
	i->uid = uid;
	i->gid = gid;
	return 0;
}

static long f_chmod(const char *name, umode_t mode)
{
	auto i = find(name);
	if (!i)
		return -ENOENT;
	i->mode = (umode_t)((i->mode & S_IFMT) | (mode & 07777));
	return 0;
}

static long f_lstat_mode(const char *name, umode_t *mode)
{
	auto i = find(name);
	if (!i)
		return -ENOENT;
	*mode = i->mode;
	return 0;
}

static long f_utime(const char *name, time64_t mtime)
{
	auto i = find(name);
	if (!i)
		return -ENOENT;
	i->mtime = mtime;
	return 0;
}

const struct initramfs_fs_ops initramfs_vfs_ops = {
	f_open, f_close, f_write, f_ftruncate, f_fchown, f_fchmod, f_mkdir, f_mknod,
	f_symlink, f_link, f_unlink, f_rmdir, f_chown, f_chown, f_chmod, f_lstat_mode, f_utime,
};

} // namespace kovra
