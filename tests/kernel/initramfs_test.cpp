/*
 * Self-tests of the unpacked initial RAM file system.  The built-in
 * archive gives /dev, /dev/console and /root.  Test boots carry a RAM disk
 * made of the memblock pattern archive followed, after zero padding, by
 * the same fixture tree plain and in each compression, one directory per
 * member under /initramfs: its entries keep their types, modes, link
 * counts, device numbers and times (directories' set after their
 * contents), and entries with over-long names or link targets are
 * skipped without stopping the rest.
 */
#include <kovra/kernel.h>
#include <kovra/dcache.h>
#include <kovra/fs.h>
#include <kovra/kdev_t.h>
#include <kovra/kselftest.h>
#include <kovra/namei.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <uapi/kovra/stat.h>

KOVRA_BEGIN_DECLS

struct kt_ir_node {
	umode_t mode;
	unsigned int nlink;
	u32 rdev;
	loff_t size;
	s64 mtime;
	unsigned long ino;
};

/* The attributes of name (a final symlink not followed); false if absent. */
static bool kt_ir_stat(const char *name, struct kt_ir_node *n)
{
	struct path path;
	struct inode *inode;

	if (kern_path(name, 0, &path))
		return false;
	inode = d_inode(path.dentry);
	n->mode = inode->i_mode;
	n->nlink = inode->i_nlink;
	n->rdev = inode->i_rdev;
	n->size = inode->i_size;
	n->mtime = inode->i_mtime.tv_sec;
	n->ino = inode->i_ino;
	path_put(&path);
	return true;
}

KSELFTEST(initramfs_builtin_archive_gives_dev_console_and_root)
{
	struct kt_ir_node n;

	KT_EXPECT(kt_ir_stat("/dev", &n) && n.mode == (S_IFDIR | 0755));
	KT_EXPECT(kt_ir_stat("/dev/console", &n));
	KT_EXPECT_EQ(n.mode, S_IFCHR | 0600);
	KT_EXPECT_EQ(n.rdev, MKDEV(5, 1));
	KT_EXPECT(kt_ir_stat("/root", &n) && n.mode == (S_IFDIR | 0700));
	/* The boot loader's image came after it. */
	KT_EXPECT(kt_ir_stat("/memblock-pattern", &n) && S_ISREG(n.mode) && n.size > 0);
}

/* What tools/test puts in each member's directory. */
static void kt_ir_check_member(struct kselftest_ctx *__kst_ctx, const char *member)
{
	struct kt_ir_node n, f;
	char p[96];

	snprintf(p, sizeof(p), "/initramfs/%s/d", member);
	if (!KT_EXPECT(kt_ir_stat(p, &n))) {
		printk(KERN_ERR "# member %s missing\n", member);
		return;
	}
	KT_EXPECT_EQ(n.mode, S_IFDIR | 0750);
	/* Set after its files were made in it. */
	KT_EXPECT_EQ(n.mtime, 1000000000);

	snprintf(p, sizeof(p), "/initramfs/%s/d/f", member);
	KT_EXPECT(kt_ir_stat(p, &f));
	KT_EXPECT_EQ(f.mode, S_IFREG | 0640);
	KT_EXPECT_EQ(f.size, 6);
	KT_EXPECT_EQ(f.nlink, 2u);
	KT_EXPECT_EQ(f.mtime, 1000000001);

	snprintf(p, sizeof(p), "/initramfs/%s/d/f2", member);
	KT_EXPECT(kt_ir_stat(p, &n) && n.ino == f.ino);

	snprintf(p, sizeof(p), "/initramfs/%s/d/l", member);
	KT_EXPECT(kt_ir_stat(p, &n) && S_ISLNK(n.mode));
	KT_EXPECT_EQ(n.mtime, 1000000002);

	snprintf(p, sizeof(p), "/initramfs/%s/d/p", member);
	KT_EXPECT(kt_ir_stat(p, &n) && n.mode == (S_IFIFO | 0600));

	snprintf(p, sizeof(p), "/initramfs/%s/d/c", member);
	KT_EXPECT(kt_ir_stat(p, &n) && n.mode == (S_IFCHR | 0640));
	/* A minor above 255 takes the wide encoding. */
	KT_EXPECT_EQ(n.rdev, MKDEV(4, 300));
	KT_EXPECT_EQ(n.mtime, 1000000003);

	/* Past the entries the unpacker skips. */
	snprintf(p, sizeof(p), "/initramfs/%s/after", member);
	KT_EXPECT(kt_ir_stat(p, &n) && S_ISREG(n.mode));
	snprintf(p, sizeof(p), "/initramfs/%s/longlink", member);
	KT_EXPECT(!kt_ir_stat(p, &n));
}

KSELFTEST(initramfs_fixture_members_plain_and_in_each_compression)
{
	static const char *const members[] = { "plain", "gzip", "bzip2", "lzma", "xz", "lzo", "lz4" };

	for (const char *m : members)
		kt_ir_check_member(__kst_ctx, m);
}

KOVRA_END_DECLS
