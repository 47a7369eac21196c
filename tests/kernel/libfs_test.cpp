/* Self-test of the simple file-system library in the image: directories
 * read through a cursor while children go, request and one-number files,
 * buffer copies, super blocks filled from a table and empty directories. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/libfs.h>
#include <kovra/mount.h>
#include <kovra/ramfs.h>
#include <kovra/readdir.h>
#include <kovra/rwsem.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <asm/uaccess.h>
#include <kovra/uaccess.h>
#include <uapi/kovra/stat.h>
#include "log_capture.h"

KOVRA_BEGIN_DECLS

#define KT_LIBFS_CHILDREN 12

/* A listing that takes one entry per call and remembers what it saw. */
struct kt_listing {
	struct dir_context ctx;
	int taken;		/* in this call */
	int seen[KT_LIBFS_CHILDREN];
	int dots;
	int others;
};

static int kt_one_entry(struct dir_context *ctx, const char *name, int namelen, loff_t pos,
			u64 ino, unsigned int type)
{
	struct kt_listing *l = container_of(ctx, struct kt_listing, ctx);
	int n;

	if (l->taken)
		return -EINVAL;
	l->taken = 1;
	if (namelen <= 2 && name[0] == '.')
		l->dots++;
	else if (namelen == 3 && name[0] == 'c' && (n = (name[1] - '0') * 10 + name[2] - '0') >= 0 &&
		 n < KT_LIBFS_CHILDREN && type == (S_IFREG >> 12))
		l->seen[n]++;
	else
		l->others++;
	return 0;
}

/* Reads one more entry of the open directory; false at its end. */
static bool kt_read_one(struct file *f, struct kt_listing *l)
{
	struct inode *dir = f->f_path.dentry->d_inode;
	loff_t before = l->ctx.pos;

	l->taken = 0;
	down_read(&dir->i_rwsem);
	f->f_op->iterate_shared(f, &l->ctx);
	up_read(&dir->i_rwsem);
	return l->taken && l->ctx.pos != before;
}

static struct dentry *kt_libfs_create(struct dentry *root, const char *name)
{
	struct inode *dir = d_inode(root);
	struct dentry *d = d_alloc_name(root, name);

	if (!d)
		return nullptr;
	if (dir->i_op->lookup(dir, d, 0) || dir->i_op->create(dir, d, 0644, true)) {
		dput(d);
		return nullptr;
	}
	return d;
}

static void kt_libfs_remove(struct dentry *root, struct dentry *d)
{
	struct inode *dir = d_inode(root);

	down_write(&dir->i_rwsem);
	dir->i_op->unlink(dir, d);
	d_delete(d);
	up_write(&dir->i_rwsem);
	dput(d);
}

KSELFTEST(libfs_readdir_one_entry_per_call_while_children_go)
{
	struct vfsmount *m = kern_mount_data(&ramfs_fs_type, nullptr);
	struct dentry *child[KT_LIBFS_CHILDREN] = {};
	bool removed[KT_LIBFS_CHILDREN] = {};
	struct kt_listing l = {};
	struct file f = {};
	struct dentry *root;
	char name[4];
	int i, reads = 0;

	KT_EXPECT(!IS_ERR(m));
	if (IS_ERR(m))
		return;
	root = m->mnt_root;
	down_write(&d_inode(root)->i_rwsem);
	for (i = 0; i < KT_LIBFS_CHILDREN; i++) {
		snprintf(name, sizeof(name), "c%02d", i);
		child[i] = kt_libfs_create(root, name);
		KT_EXPECT(child[i]);
	}
	up_write(&d_inode(root)->i_rwsem);

	f.f_path.mnt = m;
	f.f_path.dentry = root;
	f.f_inode = d_inode(root);
	f.f_op = d_inode(root)->i_fop;
	KT_EXPECT(f.f_op == &simple_dir_operations);
	KT_EXPECT_EQ(f.f_op->open(d_inode(root), &f), 0);

	l.ctx.actor = kt_one_entry;
	while (kt_read_one(&f, &l) && reads++ < 3 * KT_LIBFS_CHILDREN) {
		/* Remove the child just read (the cursor's neighbour) and,
		 * now and then, one not read yet. */
		for (i = 0; i < KT_LIBFS_CHILDREN; i++) {
			if (l.seen[i] && !removed[i] && child[i]) {
				kt_libfs_remove(root, child[i]);
				removed[i] = true;
				child[i] = nullptr;
			}
		}
		if (reads % 4 == 3) {
			for (i = KT_LIBFS_CHILDREN - 1; i >= 0; i--) {
				if (!removed[i] && child[i] && !l.seen[i]) {
					kt_libfs_remove(root, child[i]);
					removed[i] = true;
					child[i] = nullptr;
					break;
				}
			}
		}
	}
	KT_EXPECT_EQ(l.dots, 2);
	KT_EXPECT_EQ(l.others, 0);
	for (i = 0; i < KT_LIBFS_CHILDREN; i++) {
		/* Read children once; children removed unread never. */
		if (removed[i] && !l.seen[i])
			continue;
		KT_EXPECT_EQ(l.seen[i], 1);
	}

	/* Seeking past the last child leaves nothing to read. */
	down_write(&d_inode(root)->i_rwsem);
	struct dentry *a = kt_libfs_create(root, "c00"), *b = kt_libfs_create(root, "c01");
	up_write(&d_inode(root)->i_rwsem);
	KT_EXPECT_EQ(f.f_op->llseek(&f, 4, 0), 4);
	memset(l.seen, 0, sizeof(l.seen));
	l.ctx.pos = f.f_pos;
	KT_EXPECT(!kt_read_one(&f, &l));
	KT_EXPECT_EQ(f.f_op->llseek(&f, -1, 1), 3);
	l.ctx.pos = f.f_pos;
	KT_EXPECT(kt_read_one(&f, &l));
	KT_EXPECT_EQ(l.seen[0] + l.seen[1], 1);
	KT_EXPECT_EQ(f.f_op->llseek(&f, -5, 1), -EINVAL);
	KT_EXPECT_EQ(f.f_op->llseek(&f, 0, 2), -EINVAL);
	if (a)
		kt_libfs_remove(root, a);
	if (b)
		kt_libfs_remove(root, b);

	f.f_op->release(d_inode(root), &f);
	for (i = 0; i < KT_LIBFS_CHILDREN; i++)
		if (child[i])
			dput(child[i]);
	kern_unmount(m);
}

KSELFTEST(libfs_transaction_files)
{
	static char req[4096];
	struct file f = {}, g = {};
	mm_segment_t old_fs = get_fs();
	char *data, out[8];
	loff_t pos = 0;

	memset(req, 'r', sizeof(req));
	set_fs(KERNEL_DS);
	KT_EXPECT_EQ(PTR_ERR(simple_transaction_get(&g, kt_user(req), 4088)), -EFBIG);
	data = simple_transaction_get(&f, kt_user(req), 4087);
	KT_EXPECT(!IS_ERR(data));
	if (!IS_ERR(data)) {
		KT_EXPECT_EQ(data[4086], 'r');
		KT_EXPECT_EQ(data[4087], 0);
		/* Nothing to read until the answer is set. */
		KT_EXPECT_EQ(simple_transaction_read(&f, kt_user(out), sizeof(out), &pos), 0);
		memcpy(data, "answer", 6);
		simple_transaction_set(&f, 6);
		KT_EXPECT_EQ(simple_transaction_read(&f, kt_user(out), 4, &pos), 4);
		KT_EXPECT_EQ(simple_transaction_read(&f, kt_user(out + 4), 4, &pos), 2);
		KT_EXPECT(!memcmp(out, "answer", 6));
		KT_EXPECT_EQ(simple_transaction_read(&f, kt_user(out), 4, &pos), 0);
	}
	/* One request per open file. */
	KT_EXPECT_EQ(PTR_ERR(simple_transaction_get(&f, kt_user(req), 1)), -EBUSY);
	set_fs(old_fs);
	simple_transaction_release(nullptr, &f);
	KT_EXPECT_EQ(simple_transaction_read(&g, kt_user(out), 4, &pos), 0);
}

static u64 kt_attr_value;

static int kt_attr_get(void *data, u64 *val)
{
	*val = *(u64 *)data;
	return 0;
}

static int kt_attr_set(void *data, u64 val)
{
	if (val == 666)
		return -EPERM;
	*(u64 *)data = val;
	return 0;
}

KSELFTEST(libfs_attribute_files_and_buffers)
{
	/* 24 bytes: the last digit falls beyond the 23 that are kept. */
	static const char longer[] = "0x000000000000000000001F";
	struct inode inode = {};
	struct file f = {};
	mm_segment_t old_fs = get_fs();
	char out[32] = {};
	loff_t pos = 0;

	inode.i_private = &kt_attr_value;
	f.f_mode = FILE_MODE_LSEEK | FILE_MODE_PREAD | FILE_MODE_READ;
	KT_EXPECT_EQ(simple_attr_open(&inode, &f, kt_attr_get, kt_attr_set, "%llu\n"), 0);
	KT_EXPECT_EQ(f.f_mode, FILE_MODE_READ);

	set_fs(KERNEL_DS);
	KT_EXPECT_EQ(simple_attr_write(&f, kt_user("0x10"), 4, &pos), 4);
	KT_EXPECT_EQ(kt_attr_value, 16);
	KT_EXPECT_EQ(simple_attr_write(&f, kt_user("666"), 3, &pos), -EPERM);
	/* Cut to 23 bytes, and the whole write still counts. */
	KT_EXPECT_EQ(simple_attr_write(&f, kt_user(longer), 24, &pos), 24);
	KT_EXPECT_EQ(kt_attr_value, 1);

	kt_attr_value = 42;
	pos = 0;
	KT_EXPECT_EQ(simple_attr_read(&f, kt_user(out), 2, &pos), 2);
	kt_attr_value = 7;
	/* Later positions read the text formatted at position 0. */
	KT_EXPECT_EQ(simple_attr_read(&f, kt_user(out + 2), sizeof(out), &pos), 1);
	KT_EXPECT_STREQ(out, "42\n");
	set_fs(old_fs);
	simple_attr_release(&inode, &f);

	/* Buffer copies stay within [0, available). */
	char dst[8];
	pos = 5;
	KT_EXPECT_EQ(memory_read_from_buffer(dst, sizeof(dst), &pos, "abcde", 5), 0);
	pos = -1;
	KT_EXPECT_EQ(memory_read_from_buffer(dst, sizeof(dst), &pos, "abcde", 5), -EINVAL);
	pos = 3;
	KT_EXPECT_EQ(memory_read_from_buffer(dst, sizeof(dst), &pos, "abcde", 5), 2);
	KT_EXPECT_EQ(pos, 5);
	set_fs(KERNEL_DS);
	pos = 5;
	KT_EXPECT_EQ(simple_read_from_buffer(kt_user(dst), sizeof(dst), &pos, "abcde", 5), 0);
	pos = 1;
	KT_EXPECT_EQ(simple_read_from_buffer(kt_user(dst), 2, &pos, "abcde", 5), 2);
	KT_EXPECT(!memcmp(dst, "bc", 2));
	set_fs(old_fs);
	/* A destination that faults at once copies nothing. */
	pos = 0;
	KT_EXPECT_EQ(simple_read_from_buffer(kt_user((char *)dst), 2, &pos, "abcde", 5), -EFAULT);
}

/* A span's copies touch none of the bytes past its length: the part that
 * would lie beyond counts as not copied, and a read zeroes it. */
KSELFTEST(user_span_copies_stop_at_its_end)
{
	static const struct {
		size_t off, n;
		unsigned long left;
	} cases[] = {
		{ 0, 8, 0 },	/* all of it */
		{ 6, 4, 2 },	/* runs past the end */
		{ 8, 1, 1 },	/* starts at the end */
		{ 20, 3, 3 },	/* starts beyond it */
		{ 3, 0, 0 },
	};
	mm_segment_t old_fs = get_fs();
	char area[16], got[8];

	set_fs(KERNEL_DS);
	for (const auto &c : cases) {
		struct user_span dst = { kt_user(area), 8 };
		struct const_user_span src = { kt_user(area), 8 };
		unsigned long left;

		memset(area, 'x', sizeof(area));
		left = user_span_copy_to(dst, c.off, "01234567", c.n);
		kselftest_checkf(__kst_ctx, left == c.left && !memchr_inv(area + 8, 'x', 8),
				 __FILE__, __LINE__, "to %zu+%zu: %lu left", c.off, c.n, left);
		memset(got, '?', sizeof(got));
		for (size_t k = 0; k < 8; k++)
			area[k] = (char)('a' + k);
		left = user_span_copy_from(got, src, c.off, c.n);
		kselftest_checkf(__kst_ctx,
				 left == c.left && !memcmp(got, area + c.off, c.n - c.left) &&
					 !memchr_inv(got + c.n - c.left, 0, c.left),
				 __FILE__, __LINE__, "from %zu+%zu: %lu left", c.off, c.n, left);
	}
	/* Advancing past the end leaves an empty span, never a wrapped one. */
	struct user_span s = { kt_user(area), 8 };

	user_span_advance(&s, 5);
	KT_EXPECT(s.ptr == kt_user(area + 5) && s.len == 3);
	user_span_advance(&s, 7);
	KT_EXPECT(s.ptr == kt_user(area + 8) && s.len == 0);
	set_fs(old_fs);
}

static const struct file_operations kt_tree_fops = {};

static const struct tree_descr kt_tree_files[] = {
	{ nullptr, nullptr, 0 },
	{ "one", &kt_tree_fops, 0644 },
	{ nullptr, nullptr, 0 },
	{ "three", &kt_tree_fops, 0400 },
	{ "", nullptr, 0 },
	{ "never", &kt_tree_fops, 0644 },
};

static int kt_tree_fill(struct super_block *sb, void *data, int silent)
{
	return simple_fill_super(sb, 0x6b74, kt_tree_files);
}

static struct dentry *kt_tree_mount(struct file_system_type *type, int flags, const char *dev,
				    void *data)
{
	return mount_nodev(type, flags, data, kt_tree_fill);
}

static struct file_system_type kt_tree_fs = {
	.name = "kt_tree",
	.mount = kt_tree_mount,
	.kill_sb = kill_litter_super,
};

KSELFTEST(libfs_fill_super_from_a_table)
{
	struct vfsmount *m;
	struct dentry *d;
	int found = 0;

	KT_EXPECT_EQ(register_filesystem(&kt_tree_fs), 0);
	kt_capture(true);
	m = kern_mount_data(&kt_tree_fs, nullptr);
	kt_capture(false);
	KT_EXPECT(!IS_ERR(m));
	if (!IS_ERR(m)) {
		KT_EXPECT(strstr(kt_log_text, "simple_fill_super: kt_tree passed in a files "
					      "arraywith an index of 1!"));
		KT_EXPECT_EQ(d_inode(m->mnt_root)->i_ino, 1);
		KT_EXPECT_EQ(d_inode(m->mnt_root)->i_mode, S_IFDIR | 0755);
		KT_EXPECT_EQ(m->mnt_sb->s_magic, 0x6b74);
		spin_lock(&m->mnt_root->d_lock);
		list_for_each_entry(d, &m->mnt_root->d_subdirs, d_child) {
			struct inode *inode = d_inode(d);

			d_child_lock_held(m->mnt_root, d);
			if (!inode)
				continue;
			found++;
			if (!strcmp((const char *)d->d_name.name, "one")) {
				KT_EXPECT_EQ(inode->i_ino, 1);
				KT_EXPECT_EQ(inode->i_mode, S_IFREG | 0644);
			} else {
				KT_EXPECT_STREQ((const char *)d->d_name.name, "three");
				KT_EXPECT_EQ(inode->i_ino, 3);
				KT_EXPECT_EQ(inode->i_mode, S_IFREG | 0400);
				KT_EXPECT(inode->i_fop == &kt_tree_fops);
			}
		}
		spin_unlock(&m->mnt_root->d_lock);
		KT_EXPECT_EQ(found, 2);
		kern_unmount(m);
	}
	KT_EXPECT_EQ(unregister_filesystem(&kt_tree_fs), 0);
}

static int kt_count_entry(struct dir_context *ctx, const char *name, int namelen, loff_t pos,
			  u64 ino, unsigned int type)
{
	struct kt_listing *l = container_of(ctx, struct kt_listing, ctx);

	l->dots++;
	return 0;
}

KSELFTEST(libfs_empty_directory)
{
	struct vfsmount *m = kern_mount_data(&ramfs_fs_type, nullptr);
	struct dentry *d, *miss;
	struct inode *inode;
	struct kt_listing l = {};
	struct file f = {};
	struct iattr ia = {};

	KT_EXPECT(!IS_ERR(m));
	if (IS_ERR(m))
		return;
	down_write(&d_inode(m->mnt_root)->i_rwsem);
	d = d_alloc_name(m->mnt_root, "empty");
	inode = new_inode(m->mnt_sb);
	KT_EXPECT(d && inode);
	if (d && inode) {
		make_empty_dir_inode(inode);
		KT_EXPECT(is_empty_dir_inode(inode));
		KT_EXPECT_EQ(inode->i_mode, S_IFDIR | 0555);
		KT_EXPECT_EQ(inode->i_nlink, 2);
		d_add(d, inode);

		miss = d_alloc_name(d, "x");
		KT_EXPECT_EQ(PTR_ERR(inode->i_op->lookup(inode, miss, 0)), -ENOENT);
		dput(miss);
		KT_EXPECT_EQ(inode->i_op->setattr(d, &ia), -EPERM);

		f.f_path.mnt = m;
		f.f_path.dentry = d;
		f.f_op = inode->i_fop;
		l.ctx.actor = kt_count_entry;
		KT_EXPECT_EQ(f.f_op->iterate_shared(&f, &l.ctx), 0);
		KT_EXPECT_EQ(l.dots, 2);
		KT_EXPECT_EQ(l.ctx.pos, 2);
		KT_EXPECT_EQ(f.f_op->llseek(&f, 3, 0), -EINVAL);
		KT_EXPECT_EQ(f.f_op->llseek(&f, 1, 0), 1);
		KT_EXPECT_EQ(f.f_op->read(&f, nullptr, 1, &f.f_pos), -EISDIR);
		d_delete(d);
		dput(d);
	}
	up_write(&d_inode(m->mnt_root)->i_rwsem);
	kern_unmount(m);
}

KOVRA_END_DECLS
