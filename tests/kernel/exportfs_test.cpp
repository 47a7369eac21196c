/* Self-tests of file-handle decoding over a small file system whose tree
 * is fixed (/a/b/f) and whose dentries exist only once looked up, so that
 * a handle can name an object none of whose ancestors are cached: the
 * decoded directory must come back linked up to the root, found through
 * the parent method and the generic name search.  Also the default handle
 * format of a file system that only decodes. */
#include <kovra/kselftest.h>
#include <kovra/exportfs.h>
#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <kovra/readdir.h>
#include <kovra/file.h>
#include <kovra/libfs.h>
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/string.h>

namespace {

/* The tree: inode number, parent, name, mode. */
const struct et_node {
	unsigned long ino, parent;
	const char *name;
	umode_t mode;
} et_tree[] = {
	{ 1, 1, "", S_IFDIR | 0755 },
	{ 2, 1, "a", S_IFDIR | 0755 },
	{ 3, 2, "b", S_IFDIR | 0755 },
	{ 4, 3, "f", S_IFREG | 0644 },
};

const struct et_node *et_node_of(unsigned long ino)
{
	for (const auto &n : et_tree)
		if (n.ino == ino)
			return &n;
	return nullptr;
}

/* Lookup makes inodes and directory inodes carry lookup: the two call
 * each other, so this file-local function is named before it is defined. */
struct inode *et_iget(struct super_block *sb, unsigned long ino);

struct dentry *et_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	struct inode *inode = nullptr;

	for (const auto &n : et_tree) {
		if (n.ino != n.parent && n.parent == dir->i_ino &&
		    !strcmp(n.name, (const char *)dentry->d_name.name)) {
			inode = et_iget(dir->i_sb, n.ino);
			break;
		}
	}
	return d_splice_alias(inode, dentry);
}

int et_iterate(struct file *file, struct dir_context *ctx)
{
	struct inode *dir = file_inode(file);
	loff_t i = 0;

	if (!dir_emit_dots(file, ctx))
		return 0;
	for (const auto &n : et_tree) {
		if (n.ino == n.parent || n.parent != dir->i_ino)
			continue;
		if (2 + i++ < ctx->pos)
			continue;
		if (!dir_emit(ctx, n.name, (int)strlen(n.name), n.ino, (n.mode >> 12) & 15))
			return 0;
		ctx->pos++;
	}
	return 0;
}

const struct inode_operations et_dir_iops = { .lookup = et_lookup };
const struct file_operations et_dir_fops = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = et_iterate,
};

struct inode *et_iget(struct super_block *sb, unsigned long ino)
{
	const struct et_node *n = et_node_of(ino);
	struct inode *inode;

	if (!n)
		return (struct inode *)ERR_PTR(-ESTALE);
	inode = iget_locked(sb, ino);
	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	if (inode_is_new(inode)) {
		inode->i_mode = n->mode;
		inode->i_generation = 7;
		if (S_ISDIR(n->mode)) {
			inode->i_op = &et_dir_iops;
			inode->i_fop = &et_dir_fops;
			set_nlink(inode, 2);
		}
		unlock_new_inode(inode);
	}
	return inode;
}

struct dentry *et_fh_to_dentry(struct super_block *sb, struct fid *fid, int fh_len, int fh_type)
{
	if (fh_len < 2 || (fh_type != FILEID_INO32_GEN && fh_type != FILEID_INO32_GEN_PARENT))
		return nullptr;
	return d_obtain_alias(et_iget(sb, fid->i32.ino));
}

struct dentry *et_fh_to_parent(struct super_block *sb, struct fid *fid, int fh_len, int fh_type)
{
	if (fh_len < 4 || fh_type != FILEID_INO32_GEN_PARENT)
		return nullptr;
	return d_obtain_alias(et_iget(sb, fid->i32.parent_ino));
}

struct dentry *et_get_parent(struct dentry *child)
{
	const struct et_node *n = et_node_of(d_inode(child)->i_ino);

	return d_obtain_alias(et_iget(child->d_sb, n->parent));
}

int et_get_parent_calls;

struct dentry *et_counted_get_parent(struct dentry *child)
{
	et_get_parent_calls++;
	return et_get_parent(child);
}

/* Decodes only: handles come in the default format. */
const struct export_operations et_export_ops = {
	.fh_to_dentry = et_fh_to_dentry,
	.fh_to_parent = et_fh_to_parent,
	.get_parent = et_counted_get_parent,
};

const struct super_operations et_sops = {
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
};

int et_fill_super(struct super_block *sb, void *data, int silent)
{
	struct inode *root;

	sb->s_op = &et_sops;
	sb->s_export_op = &et_export_ops;
	sb->s_time_gran = 1;
	root = et_iget(sb, 1);
	if (IS_ERR(root))
		return (int)PTR_ERR(root);
	sb->s_root = d_make_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

struct dentry *et_mount(struct file_system_type *type, int flags, const char *dev, void *data)
{
	return mount_nodev(type, flags, data, et_fill_super);
}

struct file_system_type et_fs = {
	.name = "exporttest",
	.mount = et_mount,
	.kill_sb = kill_anon_super,
};

int et_accept_all(void *context, struct dentry *dentry)
{
	return 1;
}

/* As a file server would: only dentries linked into the tree. */
int et_accept_connected(void *context, struct dentry *dentry)
{
	return !IS_ROOT(dentry);
}

bool et_disconnected(struct dentry *dentry)
{
	bool ret;

	spin_lock(&dentry->d_lock);
	ret = dentry->d_flags & DENTRY_DISCONNECTED;
	spin_unlock(&dentry->d_lock);
	return ret;
}

} // namespace

/* The test file system registered and mounted; nullptr (and nothing left
 * registered) when the mount fails. */
static struct vfsmount *et_mount(struct kselftest_ctx *__kst_ctx)
{
	struct vfsmount *mnt;

	KT_EXPECT_EQ(register_filesystem(&et_fs), 0);
	mnt = kern_mount_data(&et_fs, nullptr);
	KT_EXPECT(!IS_ERR(mnt));
	if (IS_ERR(mnt)) {
		unregister_filesystem(&et_fs);
		return nullptr;
	}
	return mnt;
}

static void et_unmount(struct kselftest_ctx *__kst_ctx, struct vfsmount *mnt)
{
	kern_unmount(mnt);
	KT_EXPECT_EQ(unregister_filesystem(&et_fs), 0);
}

KSELFTEST(exportfs_default_handle_format)
{
	struct vfsmount *mnt;
	struct inode *inode, *dir;
	struct fid fid;
	int len;

	mnt = et_mount(__kst_ctx);
	if (!mnt)
		return;
	dir = d_inode(mnt->mnt_root);
	inode = et_iget(mnt->mnt_sb, 4);

	len = 1;
	KT_EXPECT_EQ(exportfs_encode_inode_fh(inode, &fid, &len, nullptr), FILEID_INVALID);
	KT_EXPECT_EQ(len, 2);
	len = 3;
	KT_EXPECT_EQ(exportfs_encode_inode_fh(inode, &fid, &len, dir), FILEID_INVALID);
	KT_EXPECT_EQ(len, 4);
	len = 4;
	KT_EXPECT_EQ(exportfs_encode_inode_fh(inode, &fid, &len, nullptr), FILEID_INO32_GEN);
	KT_EXPECT_EQ(len, 2);
	KT_EXPECT(fid.i32.ino == 4 && fid.i32.gen == 7);
	len = 4;
	KT_EXPECT_EQ(exportfs_encode_inode_fh(inode, &fid, &len, dir), FILEID_INO32_GEN_PARENT);
	KT_EXPECT_EQ(len, 4);
	KT_EXPECT(fid.i32.parent_ino == 1);

	iput(inode);
	et_unmount(__kst_ctx, mnt);
}

KSELFTEST(exportfs_decode_reconnects_an_uncached_directory)
{
	struct vfsmount *mnt;
	struct dentry *d, *parent;
	struct fid fid = {};

	mnt = et_mount(__kst_ctx);
	if (!mnt)
		return;

	/* Nothing below the root has been looked up: /a/b comes back as a
	 * temporary root and must be linked in through /a. */
	et_get_parent_calls = 0;
	fid.i32.ino = 3;
	fid.i32.gen = 7;
	d = exportfs_decode_fh(mnt, &fid, 2, FILEID_INO32_GEN, et_accept_all, nullptr);
	KT_EXPECT(!IS_ERR_OR_NULL(d));
	if (!IS_ERR_OR_NULL(d)) {
		KT_EXPECT(!et_disconnected(d));
		KT_EXPECT(!IS_ROOT(d));
		KT_EXPECT_STREQ((const char *)d->d_name.name, "b");
		parent = dget_parent(d);
		KT_EXPECT_STREQ((const char *)parent->d_name.name, "a");
		KT_EXPECT(!et_disconnected(parent));
		KT_EXPECT(parent->d_parent == mnt->mnt_root);
		dput(parent);
		KT_EXPECT_EQ(et_get_parent_calls, 2);
		dput(d);
	}

	/* Once connected, decoding again needs no parent lookups. */
	et_get_parent_calls = 0;
	d = exportfs_decode_fh(mnt, &fid, 2, FILEID_INO32_GEN, et_accept_all, nullptr);
	KT_EXPECT(!IS_ERR_OR_NULL(d));
	if (!IS_ERR_OR_NULL(d))
		dput(d);
	KT_EXPECT_EQ(et_get_parent_calls, 0);

	/* A number the file system does not know, and a type it refuses. */
	fid.i32.ino = 99;
	d = exportfs_decode_fh(mnt, &fid, 2, FILEID_INO32_GEN, et_accept_all, nullptr);
	KT_EXPECT_EQ(PTR_ERR(d), -ESTALE);
	fid.i32.ino = 4;
	d = exportfs_decode_fh(mnt, &fid, 2, FILEID_ROOT, et_accept_all, nullptr);
	KT_EXPECT_EQ(PTR_ERR(d), -ESTALE);

	et_unmount(__kst_ctx, mnt);
}

KSELFTEST(exportfs_decode_finds_a_file_through_its_parent)
{
	struct vfsmount *mnt;
	struct dentry *d;
	struct fid fid = {};

	mnt = et_mount(__kst_ctx);
	if (!mnt)
		return;

	/* Nothing cached: without the parent in the handle no acceptable
	 * dentry exists. */
	fid.i32.ino = 4;
	fid.i32.gen = 7;
	d = exportfs_decode_fh(mnt, &fid, 2, FILEID_INO32_GEN, et_accept_connected, nullptr);
	KT_EXPECT_EQ(PTR_ERR(d), -ESTALE);

	/* The file's own dentry would be a temporary root, which the test
	 * refuses: the name must be found in the parent the handle names. */
	fid.i32.parent_ino = 3;
	fid.i32.parent_gen = 7;
	d = exportfs_decode_fh(mnt, &fid, 4, FILEID_INO32_GEN_PARENT, et_accept_connected, nullptr);
	KT_EXPECT(!IS_ERR_OR_NULL(d));
	if (!IS_ERR_OR_NULL(d)) {
		KT_EXPECT(!IS_ROOT(d));
		KT_EXPECT_STREQ((const char *)d->d_name.name, "f");
		KT_EXPECT_STREQ((const char *)d->d_parent->d_name.name, "b");
		KT_EXPECT(!et_disconnected(d->d_parent));
		dput(d);
	}

	et_unmount(__kst_ctx, mnt);
}
