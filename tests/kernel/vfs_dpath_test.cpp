/* Self-tests of entry aliases, moves and path names on the small test
 * file system, in a task with its own root and working directory. */
#include <kovra/kselftest.h>
#include <kovra/dcache.h>
#include <kovra/fs.h>
#include <kovra/fs_struct.h>
#include <kovra/mount.h>
#include <kovra/sched.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/stringhash.h>
#include <asm/uaccess.h>
#include <asm/processor.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"

namespace {

char dp_buf[256];

/* A printable form of a path builder's result. */
const char *dp_str(char *res)
{
	static char err[24];

	if (!res)
		return "(null)";
	if (IS_ERR(res)) {
		snprintf(err, sizeof(err), "<error %ld>", PTR_ERR(res));
		return err;
	}
	return res;
}

const char *dp_path(struct vfsmount *mnt, struct dentry *d, int len = sizeof(dp_buf))
{
	struct path p = { mnt, d };

	return dp_str(d_path(&p, dp_buf + sizeof(dp_buf) - len, len));
}

long dp_getcwd(char *buf, unsigned long size)
{
	mm_segment_t fs = get_fs();
	long ret;

	set_fs(KERNEL_DS);
	ret = SyS_getcwd(kt_user(buf), size);
	set_fs(fs);
	return ret;
}

const struct inode_operations dp_file_iops = {};

const char long_name[] = "a-name-well-beyond-the-inline-array-of-an-entry";

} // namespace

KST_IN_TASK(vfs_path_names)
{
	struct vfx fx;

	if (!KT_EXPECT(vfx_mount(&fx)))
		return;
	struct dentry *root = fx.root.dentry;
	struct dentry *a = vfx_add(root, "a", S_IFDIR | 0755);
	struct dentry *b = vfx_add(a, "b", S_IFDIR | 0755);
	struct dentry *c = vfx_add(b, "c", S_IFREG | 0644);
	struct dentry *x = vfx_add(root, "x", S_IFDIR | 0755);
	if (!KT_EXPECT(a && b && c && x))
		goto out;

	vfx_task_begin(&fx.root);
	KT_EXPECT_STREQ(dp_path(fx.mnt, c), "/a/b/c");
	KT_EXPECT_STREQ(dp_path(fx.mnt, root), "/");
	/* "/a/b/c" and its NUL fit exactly; one byte less does not. */
	KT_EXPECT_STREQ(dp_path(fx.mnt, c, 7), "/a/b/c");
	KT_EXPECT_STREQ(dp_path(fx.mnt, c, 6), "<error -36>");
	KT_EXPECT_STREQ(dp_str(dentry_path_raw(b, dp_buf, sizeof(dp_buf))), "/a/b");
	KT_EXPECT_STREQ(dp_str(dentry_path_raw(root, dp_buf, sizeof(dp_buf))), "/");
	KT_EXPECT_STREQ(dp_str(dentry_path_raw(root, dp_buf, 1)), "<error -36>");

	{
		/* Relative to a root below the path's: null from __d_path;
		 * the absolute path of an internal mount's entry is fine. */
		struct path pc = { fx.mnt, c }, pb = { fx.mnt, b }, px = { fx.mnt, x };
		KT_EXPECT_STREQ(dp_str(__d_path(&pc, &pb, dp_buf, sizeof(dp_buf))), "/c");
		KT_EXPECT(!__d_path(&px, &pb, dp_buf, sizeof(dp_buf)));
		KT_EXPECT_STREQ(dp_str(d_absolute_path(&pc, dp_buf, sizeof(dp_buf))), "<error -22>");
	}

	{
		/* getcwd: the exact size works, one byte less is -ERANGE. */
		char cwd[32];
		struct path pb = { fx.mnt, b }, pa = { fx.mnt, a }, px = { fx.mnt, x };

		set_fs_pwd(current->fs, &pb);
		memset(cwd, 'z', sizeof(cwd));
		KT_EXPECT_EQ(dp_getcwd(cwd, 5), 5);
		KT_EXPECT_STREQ(cwd, "/a/b");
		KT_EXPECT_EQ(dp_getcwd(cwd, 4), -ERANGE);
		KT_EXPECT_EQ(dp_getcwd((char *)16, 32), -EFAULT);
		/* A working directory outside the root. */
		set_fs_root(current->fs, &pa);
		set_fs_pwd(current->fs, &px);
		KT_EXPECT_EQ(dp_getcwd(cwd, sizeof(cwd)), 16);
		KT_EXPECT_STREQ(cwd, "(unreachable)/x");
		KT_EXPECT_STREQ(dp_path(fx.mnt, b), "/b");
		/* ... and one that was removed. */
		d_drop(x);
		KT_EXPECT_EQ(dp_getcwd(cwd, sizeof(cwd)), -ENOENT);
		d_rehash(x);
		set_fs_root(current->fs, &fx.root);
	}

	/* Unlinked entries are marked. */
	d_drop(c);
	KT_EXPECT_STREQ(dp_path(fx.mnt, c), "/a/b/c (deleted)");
	KT_EXPECT_STREQ(dp_str(dentry_path(c, dp_buf, sizeof(dp_buf))), "/a/b/c//deleted");
	KT_EXPECT_STREQ(dp_str(dentry_path_raw(c, dp_buf, sizeof(dp_buf))), "/a/b/c");
	d_rehash(c);

	/* Pseudo names. */
	KT_EXPECT_STREQ(dp_str(simple_dname(c, dp_buf, sizeof(dp_buf))), "/c (deleted)");
	KT_EXPECT_STREQ(dp_str(simple_dname(c, dp_buf, 12)), "<error -36>");
	KT_EXPECT_STREQ(dp_str(dynamic_dname(c, dp_buf, sizeof(dp_buf), "anon_inode:%s", "[x]")),
			"anon_inode:[x]");
	KT_EXPECT_STREQ(dp_str(dynamic_dname(c, dp_buf, 14, "anon_inode:%s", "[x]")), "<error -36>");

	vfx_task_end();
out:
	dput(c);
	dput(b);
	dput(a);
	dput(x);
	vfx_umount(&fx);
}

KST_IN_TASK(vfs_moves_and_exchanges)
{
	struct vfx fx;

	if (!KT_EXPECT(vfx_mount(&fx)))
		return;
	struct dentry *root = fx.root.dentry;
	struct dentry *a = vfx_add(root, "a", S_IFDIR | 0755);
	struct dentry *b = vfx_add(root, "b", S_IFDIR | 0755);
	struct dentry *f = vfx_add(a, "f", S_IFREG | 0644);
	struct dentry *g = vfx_add(b, long_name, S_IFREG | 0644);
	struct dentry *target = nullptr, *found;
	struct qstr tname = QSTR_INIT(long_name, (u32)strlen(long_name));
	if (!KT_EXPECT(a && b && f && g))
		goto out;
	vfx_task_begin(&fx.root);

	/* Exchange a short and a long name across directories. */
	d_exchange(f, g);
	KT_EXPECT_STREQ(dp_path(fx.mnt, f), "/b/a-name-well-beyond-the-inline-array-of-an-entry");
	KT_EXPECT_STREQ(dp_path(fx.mnt, g), "/a/f");
	found = vfx_find(a, "f");
	KT_EXPECT(found == g);
	dput(found);
	found = vfx_find(b, long_name);
	KT_EXPECT(found == f);
	dput(found);
	KT_EXPECT(!vfx_find(b, "f"));

	/* A move onto a negative entry: the entry takes its name (sharing a
	 * long one) and place, the target is left unhashed. */
	tname.hash = full_name_hash(a, long_name, tname.len);
	target = d_alloc(a, &tname);
	if (!KT_EXPECT(target))
		goto end;
	d_add(target, nullptr);
	d_move(g, target);
	KT_EXPECT(d_unhashed(target));
	KT_EXPECT(g->d_parent == a);
	KT_EXPECT_STREQ(dp_path(fx.mnt, g), "/a/a-name-well-beyond-the-inline-array-of-an-entry");
	KT_EXPECT(g->d_name.name == target->d_name.name);	/* shared, not copied */
	dput(target);
	found = vfx_find(a, long_name);
	KT_EXPECT(found == g);
	dput(found);
	/* And back to a short name: the shared long name is given up. */
	target = d_alloc_name(b, "s");
	if (KT_EXPECT(target)) {
		d_add(target, nullptr);
		d_move(g, target);
		dput(target);
		KT_EXPECT_STREQ(dp_path(fx.mnt, g), "/b/s");
		KT_EXPECT(g->d_name.name == g->d_iname);
	}
end:
	vfx_task_end();
out:
	dput(f);
	dput(g);
	dput(a);
	dput(b);
	vfx_umount(&fx);
}

KST_IN_TASK(vfs_aliases_and_splicing)
{
	struct vfx fx;

	if (!KT_EXPECT(vfx_mount(&fx)))
		return;
	struct super_block *sb = fx.mnt->mnt_sb;
	struct dentry *root = fx.root.dentry;
	struct dentry *a = vfx_add(root, "a", S_IFDIR | 0755);
	struct dentry *e = nullptr, *res;
	if (!KT_EXPECT(a))
		goto out;

	/* An inode's existing alias is found and handed out again. */
	KT_EXPECT(d_obtain_alias(nullptr) == ERR_PTR(-ESTALE));
	ihold(a->d_inode);
	res = d_obtain_alias(a->d_inode);
	KT_EXPECT(res == a);
	dput(res);
	res = d_find_alias(a->d_inode);
	KT_EXPECT(res == a);
	dput(res);

	/* A directory that is an ancestor of the entry being looked up: the
	 * splice would make a loop. */
	e = d_alloc_name(a, "loop");
	if (!KT_EXPECT(e))
		goto out;
	ihold(a->d_inode);
	res = d_splice_alias(a->d_inode, e);
	KT_EXPECT(res == ERR_PTR(-ELOOP));
	KT_EXPECT(d_unhashed(e) && !e->d_inode);
	dput(e);

	{
		/* A directory found by handle: a disconnected root, spliced
		 * into the tree by a later lookup of its name. */
		struct inode *inode = new_inode(sb);
		struct dentry *anon;

		if (!KT_EXPECT(inode))
			goto out;
		inode->i_ino = get_next_ino();
		inode->i_mode = S_IFDIR | 0755;
		inode->i_op = a->d_inode->i_op;
		anon = d_obtain_alias(inode);
		if (!KT_EXPECT(!IS_ERR(anon)))
			goto out;
		KT_EXPECT(IS_ROOT(anon) && (vfx_dentry_flags(anon) & DENTRY_DISCONNECTED));
		KT_EXPECT(!d_unhashed(anon));	/* on s_anon */
		e = d_alloc_name(a, "found");
		if (KT_EXPECT(e)) {
			ihold(inode);
			res = d_splice_alias(inode, e);
			KT_EXPECT(res == anon);
			KT_EXPECT(res->d_parent == a);
			vfx_task_begin(&fx.root);
			KT_EXPECT_STREQ(dp_path(fx.mnt, anon), "/a/found");
			vfx_task_end();
			dput(res);
			dput(e);
		}
		dput(anon);
	}

	{
		/* A file inode without aliases is simply attached. */
		struct inode *inode = new_inode(sb);

		e = d_alloc_name(a, "plain");
		if (KT_EXPECT(inode && e)) {
			inode->i_ino = get_next_ino();
			inode->i_mode = S_IFREG | 0644;
			inode->i_op = &dp_file_iops;
			KT_EXPECT(!d_splice_alias(inode, e));
			KT_EXPECT(e->d_inode == inode && !d_unhashed(e));
		} else if (inode) {
			iput(inode);
		}
		dput(e);
	}
out:
	dput(a);
	vfx_umount(&fx);
}
