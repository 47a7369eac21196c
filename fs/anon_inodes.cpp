/* The anonymous-inode file system: one pseudo super block and one shared
 * inode behind every descriptor whose object has no file of its own. */
#include <kovra/anon_inodes.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <kovra/libfs.h>
#include <kovra/module.h>
#include <kovra/string.h>
#include <kovra/stringhash.h>
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/export.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <uapi/kovra/openflags.h>

KOVRA_BEGIN_DECLS

static struct vfsmount *anon_inode_mnt;
static struct inode *anon_inode_inode;

/* Every file has its own dentry named by its creator; the path shown in
 * /proc/<pid>/fd and fdinfo is generated from that name. */
static char *anon_inodefs_dname(struct dentry *dentry, char *buffer, int buflen)
{
	return dynamic_dname(dentry, buffer, buflen, "anon_inode:%s", dentry->d_name.name);
}

static const struct dentry_operations anon_inodefs_dentry_operations = {
	.d_dname = anon_inodefs_dname,
};

static struct dentry *anon_inodefs_mount(struct file_system_type *fs_type, int flags,
					 const char *dev_name, void *data)
{
	return mount_pseudo_xattr(fs_type, "anon_inode:", nullptr, nullptr,
				  &anon_inodefs_dentry_operations, ANON_INODE_FS_MAGIC);
}

static struct file_system_type anon_inode_fs_type = {
	.name = "anon_inodefs",
	.mount = anon_inodefs_mount,
	.kill_sb = kill_anon_super,
};

struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv,
				int flags)
{
	struct qstr this_name;
	struct path path;
	struct file *file;

	if (!anon_inode_inode)
		return (struct file *)ERR_PTR(-ENODEV);
	if (fops->owner && !try_module_get(fops->owner))
		return (struct file *)ERR_PTR(-ENOENT);

	this_name.name = (const unsigned char *)name;
	this_name.len = (u32)strlen(name);
	this_name.hash = 0;
	path.dentry = d_alloc_pseudo(anon_inode_mnt->mnt_sb, &this_name);
	if (!path.dentry) {
		module_put(fops->owner);
		return (struct file *)ERR_PTR(-ENOMEM);
	}
	path.mnt = mntget(anon_inode_mnt);
	/* The shared inode is never freed: each file holds one reference. */
	ihold(anon_inode_inode);
	d_instantiate(path.dentry, anon_inode_inode);

	file = alloc_file(&path, (fmode_t)(((flags + 1) & O_ACCMODE) |
					   (flags & FILE_MODE_NO_NOTIFY)),
			  fops);
	if (IS_ERR(file)) {
		path_put(&path);
		module_put(fops->owner);
		return file;
	}
	file->f_mapping = anon_inode_inode->i_mapping;
	file->f_flags = (unsigned)flags & (O_ACCMODE | O_NONBLOCK);
	file->private_data = priv;
	return file;
}
EXPORT_SYMBOL_GPL(anon_inode_getfile);

int anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags)
{
	struct file *file;
	int fd = get_unused_fd_flags((unsigned)flags);

	if (fd < 0)
		return fd;
	file = anon_inode_getfile(name, fops, priv, flags);
	if (IS_ERR(file)) {
		put_unused_fd((unsigned)fd);
		return (int)PTR_ERR(file);
	}
	fd_install((unsigned)fd, file);
	return fd;
}
EXPORT_SYMBOL_GPL(anon_inode_getfd);

static int anon_inode_init(void)
{
	int error = register_filesystem(&anon_inode_fs_type);

	if (error)
		panic("anon_inode_init() kernel mount failed (%ld)\n", (long)error);
	anon_inode_mnt = kern_mount(&anon_inode_fs_type);
	if (IS_ERR(anon_inode_mnt))
		panic("anon_inode_init() kernel mount failed (%ld)\n", PTR_ERR(anon_inode_mnt));
	anon_inode_inode = alloc_anon_inode(anon_inode_mnt->mnt_sb);
	if (IS_ERR(anon_inode_inode))
		panic("anon_inode_init() inode allocation failed (%ld)\n", PTR_ERR(anon_inode_inode));
	return 0;
}
fs_initcall(anon_inode_init);

KOVRA_END_DECLS
