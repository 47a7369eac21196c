/* Self-test of ramfs in the image: mounts with options, and files,
 * directories, device nodes, links and renames made through its inode
 * operations, with every entry and inode gone after the unmount. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/kdev_t.h>
#include <kovra/libfs.h>
#include <kovra/mount.h>
#include <kovra/ramfs.h>
#include <kovra/kobject.h>
#include <kovra/root_dev.h>
#include <kovra/rwsem.h>
#include <kovra/statfs.h>
#include <kovra/string.h>
#include <uapi/kovra/stat.h>

KOVRA_BEGIN_DECLS

/* Mounts ramfs with the options (copied: parsing cuts the text). */
static struct vfsmount *kt_ramfs_mount(const char *options)
{
	char buf[64];

	strscpy(buf, options, sizeof(buf));
	return kern_mount_data(&ramfs_fs_type, buf);
}

KSELFTEST(ramfs_mount_options)
{
	static const struct {
		const char *options;
		long result;
		umode_t mode;
	} cases[] = {
		{ "", 0, 0755 },
		{ "mode=1777", 0, 01777 },
		{ "size=10m,mode=700,,nr_inodes=5", 0, 0700 },
		{ "mode=017777", 0, 07777 },
		{ "mode=abc", -EINVAL, 0 },
		{ "mode=", -EINVAL, 0 },
	};
	long dentries = get_nr_dentry(), inodes = get_nr_inodes();

	/* Start-up registered the type; asking again changes nothing. */
	KT_EXPECT_EQ(init_ramfs_fs(), 0);
	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		struct vfsmount *m = kt_ramfs_mount(cases[i].options);

		if (cases[i].result) {
			KT_EXPECT_EQ(PTR_ERR_OR_ZERO(m), cases[i].result);
			if (!IS_ERR(m))
				kern_unmount(m);
			continue;
		}
		KT_EXPECT(!IS_ERR(m));
		if (IS_ERR(m))
			continue;
		struct inode *root = d_inode(m->mnt_root);
		KT_EXPECT_EQ(root->i_mode, S_IFDIR | cases[i].mode);
		KT_EXPECT_EQ(root->i_nlink, 2);
		KT_EXPECT(m->mnt_sb->s_magic == RAMFS_MAGIC || m->mnt_sb->s_magic == 0x01021994);

		struct kstatfs st = {};
		KT_EXPECT_EQ(m->mnt_sb->s_op->statfs(m->mnt_root, &st), 0);
		KT_EXPECT_EQ(st.f_type, RAMFS_MAGIC);
		KT_EXPECT_EQ(st.f_bsize, 4096);
		KT_EXPECT_EQ(st.f_namelen, 255);
		kern_unmount(m);
	}
	KT_EXPECT_EQ(get_nr_dentry(), dentries);
	KT_EXPECT_EQ(get_nr_inodes(), inodes);
}

/* A negative entry for name under dir, looked up (and so hashed) as the
 * VFS does before it creates a name; the caller holds dir's lock. */
static struct dentry *kt_ramfs_new(struct dentry *dir, const char *name)
{
	struct dentry *d = d_alloc_name(dir, name);

	if (d && d_inode(dir)->i_op->lookup(d_inode(dir), d, 0)) {
		dput(d);
		return nullptr;
	}
	return d;
}

KSELFTEST(ramfs_inode_operations)
{
	long dentries = get_nr_dentry(), inodes = get_nr_inodes();
	struct vfsmount *m = kt_ramfs_mount("");
	struct dentry *root, *f, *d, *sub, *dev, *lnk, *hard, *moved, *neg;
	struct inode *dir;

	KT_EXPECT(!IS_ERR(m));
	if (IS_ERR(m))
		return;
	root = m->mnt_root;
	dir = d_inode(root);

	down_write(&dir->i_rwsem);
	f = kt_ramfs_new(root, "file");
	d = kt_ramfs_new(root, "dir");
	dev = kt_ramfs_new(root, "null");
	lnk = kt_ramfs_new(root, "link");
	hard = kt_ramfs_new(root, "hard");
	KT_EXPECT(f && d && dev && lnk && hard);
	if (!f || !d || !dev || !lnk || !hard) {
		up_write(&dir->i_rwsem);
		return;
	}

	KT_EXPECT_EQ(dir->i_op->create(dir, f, 0644, true), 0);
	KT_EXPECT_EQ(d_inode(f)->i_mode, S_IFREG | 0644);
	KT_EXPECT(d_inode(f)->i_fop == &ramfs_file_operations);
	KT_EXPECT_EQ(d_inode(f)->i_nlink, 1);

	KT_EXPECT_EQ(dir->i_op->mkdir(dir, d, 0755), 0);
	KT_EXPECT_EQ(d_inode(d)->i_mode, S_IFDIR | 0755);
	KT_EXPECT_EQ(d_inode(d)->i_nlink, 2);
	KT_EXPECT_EQ(dir->i_nlink, 3);

	KT_EXPECT_EQ(dir->i_op->mknod(dir, dev, S_IFCHR | 0666, MKDEV(1, 3)), 0);
	KT_EXPECT_EQ(d_inode(dev)->i_mode, S_IFCHR | 0666);
	KT_EXPECT_EQ(d_inode(dev)->i_rdev, MKDEV(1, 3));

	/* Link text goes to the page cache; without file pages the link is
	 * refused and its inode released. */
	long before_link = get_nr_inodes();
	int err = dir->i_op->symlink(dir, lnk, "file");
	if (err) {
		KT_EXPECT_EQ(err, -ENOMEM);
		KT_EXPECT(d_really_is_negative(lnk));
		KT_EXPECT_EQ(get_nr_inodes(), before_link);
	}

	/* A hard link counts on the inode and pins its own name. */
	KT_EXPECT_EQ(dir->i_op->link(f, dir, hard), 0);
	KT_EXPECT(d_inode(hard) == d_inode(f));
	KT_EXPECT_EQ(d_inode(f)->i_nlink, 2);
	KT_EXPECT_EQ(dir->i_op->unlink(dir, hard), 0);
	KT_EXPECT_EQ(d_inode(f)->i_nlink, 1);
	d_delete(hard);

	/* A directory with a child cannot go; an empty one can. */
	struct inode *dinode = d_inode(d);
	down_write(&dinode->i_rwsem);
	sub = kt_ramfs_new(d, "sub");
	KT_EXPECT(sub);
	if (sub) {
		KT_EXPECT_EQ(dinode->i_op->create(dinode, sub, 0600, true), 0);
		KT_EXPECT_EQ(dir->i_op->rmdir(dir, d), -ENOTEMPTY);
		KT_EXPECT_EQ(dinode->i_op->unlink(dinode, sub), 0);
		d_delete(sub);
		dput(sub);
	}
	up_write(&dinode->i_rwsem);

	/* Renaming a directory over a missing name keeps the counts; over
	 * an existing name needs no-replace unset. */
	moved = kt_ramfs_new(root, "moved");
	KT_EXPECT(moved);
	if (moved) {
		KT_EXPECT_EQ(dir->i_op->rename(dir, d, dir, moved, 0x4), -EINVAL);
		KT_EXPECT_EQ(dir->i_op->rename(dir, d, dir, moved, RN_NOREPLACE), 0);
		KT_EXPECT_EQ(dir->i_nlink, 3);
		dput(moved);
	}

	KT_EXPECT_EQ(dir->i_op->rmdir(dir, d), 0);
	KT_EXPECT_EQ(dir->i_nlink, 2);
	d_delete(d);

	/* A miss is cached negative, with the deleting operations. */
	neg = kt_ramfs_new(root, "missing");
	KT_EXPECT(neg);
	if (neg) {
		KT_EXPECT(!d_unhashed(neg));
		KT_EXPECT(d_really_is_negative(neg));
		KT_EXPECT(neg->d_op == &simple_dentry_operations);
		KT_EXPECT(!simple_empty(root));
		dput(neg);
	}
	up_write(&dir->i_rwsem);

	dput(f);
	dput(d);
	dput(dev);
	dput(lnk);
	dput(hard);
	kern_unmount(m);
	KT_EXPECT_EQ(get_nr_dentry(), dentries);
	KT_EXPECT_EQ(get_nr_inodes(), inodes);
}

/* Start-up registered "rootfs" and made /sys/fs; rootfs has one instance
 * only (tmpfs unless a root device or type chose ramfs). */
KSELFTEST(ramfs_rootfs_is_registered_and_mounted_once)
{
	struct file_system_type *type = get_fs_type("rootfs");
	struct vfsmount *m;

	KT_EXPECT(type == &rootfs_fs_type);
	KT_EXPECT(fs_kobj && !strcmp(fs_kobj->name, "fs"));
	if (!type)
		return;
	m = kern_mount_data(type, nullptr);
	if (!IS_ERR(m)) {
		/* The first instance (no mount tree was built on it yet). */
		KT_EXPECT(m->mnt_sb->s_magic == RAMFS_MAGIC || m->mnt_sb->s_magic == 0x01021994);
		KT_EXPECT_EQ(PTR_ERR(kern_mount_data(type, nullptr)), -ENODEV);
		kern_unmount(m);
	} else {
		KT_EXPECT_EQ(PTR_ERR(m), -ENODEV);
	}
	KT_EXPECT_EQ(PTR_ERR(kern_mount_data(type, nullptr)), -ENODEV);
	put_filesystem(type);
}

KOVRA_END_DECLS
