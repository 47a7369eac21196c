/* Self-tests of tasks' roots and working directories: copies, unsharing,
 * the bulk replacement of a root and the release of a private copy, by the
 * reference counts of two mounted test instances.  The tests run in the
 * boot task, which cannot sleep, so no second thread is made here. */
#include <kovra/kselftest.h>
#include <kovra/fs_struct.h>
#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <kovra/sched.h>
#include <kovra/task_lock.h>
#include <kovra/err.h>
#include <kovra/errno.h>

namespace {

int fst_fill_super(struct super_block *sb, void *data, int silent)
{
	struct inode *inode = new_inode(sb);

	if (!inode)
		return -ENOMEM;
	inode->i_ino = 1;
	inode->i_mode = S_IFDIR | 0755;
	sb->s_root = d_make_root(inode);
	return sb->s_root ? 0 : -ENOMEM;
}

struct dentry *fst_mount(struct file_system_type *type, int flags, const char *dev, void *data)
{
	return mount_nodev(type, flags, data, fst_fill_super);
}

struct file_system_type fst_fs = {
	.name = "fsstructtest",
	.fs_flags = 0,
	.mount = fst_mount,
	.kill_sb = kill_anon_super,
};

struct fst_refs {
	int dentry, mnt;
};

fst_refs fst_count(const struct path *p)
{
	return { (int)p->dentry->d_lockref.count, mnt_get_count(real_mount(p->mnt)) };
}

} // namespace

KSELFTEST(vfs_fs_struct_refs)
{
	struct vfsmount *ma, *mb;

	if (!KT_EXPECT_EQ(register_filesystem(&fst_fs), 0))
		return;
	ma = vfs_kern_mount(&fst_fs, MSF_KERNMOUNT, "fsstructtest", nullptr);
	mb = vfs_kern_mount(&fst_fs, MSF_KERNMOUNT, "fsstructtest", nullptr);
	if (!KT_EXPECT(!IS_ERR(ma) && !IS_ERR(mb))) {
		unregister_filesystem(&fst_fs);
		return;
	}
	real_mount(ma)->mnt_ns = MNT_NS_INTERNAL;
	real_mount(mb)->mnt_ns = MNT_NS_INTERNAL;
	struct path a = { ma, ma->mnt_root }, b = { mb, mb->mnt_root };
	fst_refs a0 = fst_count(&a), b0 = fst_count(&b);

	/* Give the test task a private structure, keeping the shared one. */
	struct fs_struct *saved = current->fs;
	spin_lock(&saved->lock);
	saved->users++;
	spin_unlock(&saved->lock);
	KT_EXPECT_EQ(unshare_fs_struct(), 0);
	struct fs_struct *mine = current->fs;
	KT_EXPECT(mine != saved);
	KT_EXPECT_EQ(mine->users, 1);
	KT_EXPECT_EQ(mine->umask, saved->umask);

	set_fs_root(mine, &a);
	set_fs_pwd(mine, &a);
	KT_EXPECT_EQ(fst_count(&a).dentry, a0.dentry + 2);
	KT_EXPECT_EQ(fst_count(&a).mnt, a0.mnt + 2);

	/* A copy holds its own references. */
	struct fs_struct *copy = copy_fs_struct(mine);
	KT_EXPECT(copy && path_equal(&copy->root, &a) && path_equal(&copy->pwd, &a));
	KT_EXPECT_EQ(fst_count(&a).dentry, a0.dentry + 4);
	free_fs_struct(copy);
	KT_EXPECT_EQ(fst_count(&a).dentry, a0.dentry + 2);

	/* Replacing the root moves one reference per replaced field and
	 * leaves other structures alone. */
	unsigned seq = mine->seq.sequence;
	chroot_fs_refs(&a, &b);
	KT_EXPECT(path_equal(&mine->root, &b) && path_equal(&mine->pwd, &b));
	KT_EXPECT(mine->seq.sequence != seq && !(mine->seq.sequence & 1));
	KT_EXPECT_EQ(fst_count(&a).dentry, a0.dentry);
	KT_EXPECT_EQ(fst_count(&a).mnt, a0.mnt);
	KT_EXPECT_EQ(fst_count(&b).dentry, b0.dentry + 2);
	KT_EXPECT_EQ(fst_count(&b).mnt, b0.mnt + 2);
	KT_EXPECT(!path_equal(&saved->root, &b));

	struct path got;
	get_fs_pwd(mine, &got);
	KT_EXPECT(path_equal(&got, &b));
	KT_EXPECT_EQ(fst_count(&b).dentry, b0.dentry + 3);
	path_put(&got);

	/* Back to the shared structure; the private one goes with its refs. */
	task_lock(current);
	current->fs = saved;
	task_unlock(current);
	free_fs_struct(mine);
	KT_EXPECT_EQ(fst_count(&b).dentry, b0.dentry);
	KT_EXPECT_EQ(fst_count(&b).mnt, b0.mnt);

	kern_unmount(ma);
	kern_unmount(mb);
	unregister_filesystem(&fst_fs);
}
