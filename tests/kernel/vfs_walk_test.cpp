/* Self-tests of path walks: names resolved from a task whose root and
 * working directory lie in the fixture file system, lock-free first and
 * with references when the walk has to, through dots, symlinks and mounts. */
#include <kovra/kselftest.h>
#include <kovra/namei.h>
#include <kovra/fs.h>
#include <kovra/fs_struct.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/uaccess.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"
#include "kt_cred.h"

namespace {

/* The tree most tests walk:
 *   a/ b/ c/        directories
 *   a/f             a file
 *   l1 -> a/b       relative link
 *   abs -> /a       absolute link
 *   toroot -> /     a body that only jumps
 *   a/empty -> ""   an empty body: the walk stays in a
 *   dangling -> nowhere
 *   priv/ x         a directory only uid 9 may search
 */
struct walk_tree {
	struct vfx fx;
	struct vfsmount *m;
	struct dentry *root, *a, *b, *c, *f, *l1, *abs, *toroot, *empty, *dangling, *priv;
};

bool tree_build(struct walk_tree *t)
{
	memset(t, 0, sizeof(*t));
	if (!vfx_mount_pinned(&t->fx))
		return false;
	t->m = t->fx.mnt;
	t->root = t->m->mnt_root;
	t->a = vfx_add(t->root, "a", S_IFDIR | 0755);
	t->b = t->a ? vfx_add(t->a, "b", S_IFDIR | 0755) : nullptr;
	t->c = t->b ? vfx_add(t->b, "c", S_IFDIR | 0755) : nullptr;
	t->f = t->a ? vfx_add(t->a, "f", S_IFREG | 0644) : nullptr;
	t->l1 = vfx_add(t->root, "l1", S_IFLNK | 0777, "a/b");
	t->abs = vfx_add(t->root, "abs", S_IFLNK | 0777, "/a");
	t->toroot = vfx_add(t->root, "toroot", S_IFLNK | 0777, "/");
	t->empty = t->a ? vfx_add(t->a, "empty", S_IFLNK | 0777, "") : nullptr;
	t->dangling = vfx_add(t->root, "dangling", S_IFLNK | 0777, "nowhere");
	t->priv = vfx_add(t->root, "priv", S_IFDIR | 0700);
	if (t->priv) {
		t->priv->d_inode->i_uid = kuid_t{ 9 };
		vfx_add(t->priv, "x", S_IFREG | 0644);
	}
	vfx_task_begin(&t->fx.root);
	return t->c && t->f && t->l1 && t->abs && t->toroot && t->empty && t->dangling &&
	       t->priv;
}

void tree_destroy(struct walk_tree *t)
{
	if (t->m) {
		vfx_task_end();
		vfx_umount(&t->fx);
	}
}

/* 0 with the found entry, or the error; the path is released. */
int walk(const char *name, unsigned flags, struct dentry **found = nullptr,
	 struct vfsmount **mnt = nullptr)
{
	struct path p;
	int err = kern_path(name, flags, &p);

	if (err)
		return err;
	if (found)
		*found = p.dentry;
	if (mnt)
		*mnt = p.mnt;
	path_put(&p);
	return 0;
}

} // namespace

KST_IN_TASK(vfs_walk_resolves_names)
{
	struct walk_tree t;

	if (!KT_EXPECT(tree_build(&t))) {
		tree_destroy(&t);
		return;
	}
	const struct {
		const char *name;
		unsigned flags;
		struct dentry *want;
		int err;
	} cases[] = {
		{ "/", 0, t.root, 0 },
		{ "///", 0, t.root, 0 },
		{ "", 0, t.root, 0 },		/* a kernel name may be empty: the start */
		{ "a/./b/../b/c", 0, t.c, 0 },
		{ "a//b///c/", 0, t.c, 0 },
		{ "..", 0, t.root, 0 },		/* never above the root */
		{ "/../../a", 0, t.a, 0 },
		{ "a/b/c/../../..", 0, t.root, 0 },
		{ "a/f", 0, t.f, 0 },
		{ "a/f/", 0, nullptr, -ENOTDIR },
		{ "a/f/x", 0, nullptr, -ENOTDIR },
		{ "a/f", LK_DIRECTORY, nullptr, -ENOTDIR },
		{ "a/missing", 0, nullptr, -ENOENT },
		{ "a/missing/x", 0, nullptr, -ENOENT },
		{ "l1", 0, t.l1, 0 },		/* a last link is not followed... */
		{ "l1", LK_FOLLOW, t.b, 0 },	/* ...unless asked */
		{ "l1/", 0, t.b, 0 },		/* or named with a trailing slash */
		{ "l1/c", 0, t.c, 0 },		/* always inside the name */
		{ "abs/b", 0, t.b, 0 },
		{ "a/b/../../abs", LK_FOLLOW, t.a, 0 },
		{ "toroot/a", 0, t.a, 0 },
		{ "toroot", LK_FOLLOW, t.root, 0 },
		{ "a/empty/b", 0, t.b, 0 },	/* the walk goes on from the link's directory */
		{ "a/empty", LK_FOLLOW, t.a, 0 },
		{ "dangling", 0, t.dangling, 0 },
		{ "dangling", LK_FOLLOW, nullptr, -ENOENT },
		{ "dangling/", 0, nullptr, -ENOENT },
		{ "priv/x", 0, nullptr, -EACCES },
		{ "priv", 0, t.priv, 0 },	/* only searching it needs the bit */
	};

	/* Without the search override, the mode bits decide. */
	kt_nocap nocap;
	for (const auto &c : cases) {
		struct dentry *got = nullptr;
		int err = walk(c.name, c.flags, &got);

		if (!kselftest_checkf(__kst_ctx, err == c.err && (err || got == c.want), __FILE__,
				      __LINE__, "\"%s\" flags %#x: %d (want %d), entry %s", c.name,
				      c.flags, err, c.err,
				      got ? (const char *)got->d_name.name : "-"))
			continue;
	}
	/* Relative names start at the working directory. */
	struct path pwd = { t.m, t.a };
	set_fs_pwd(current->fs, &pwd);
	struct dentry *got = nullptr;
	KT_EXPECT_EQ(walk("b/c", 0, &got), 0);
	KT_EXPECT(got == t.c);
	KT_EXPECT_EQ(walk("../l1", LK_FOLLOW, &got), 0);
	KT_EXPECT(got == t.b);
	/* No descriptor is open: a directory descriptor is bad. */
	struct path p;
	KT_EXPECT_EQ(filename_lookup(3, getname_kernel("x"), 0, &p, nullptr), -EBADF);
	tree_destroy(&t);
}

KST_IN_TASK(vfs_walk_negative_entries_skip_the_file_system)
{
	struct walk_tree t;

	if (KT_EXPECT(tree_build(&t))) {
		int before = vfx_calls.lookups;

		KT_EXPECT_EQ(walk("a/nothing", 0), -ENOENT);
		KT_EXPECT_EQ(vfx_calls.lookups, before + 1);
		/* Now cached as negative: no second question. */
		KT_EXPECT_EQ(walk("a/nothing", 0), -ENOENT);
		KT_EXPECT_EQ(walk("a/nothing/deeper", 0), -ENOENT);
		KT_EXPECT_EQ(vfx_calls.lookups, before + 1);
	}
	tree_destroy(&t);
}

KST_IN_TASK(vfs_walk_revalidation_in_a_lock_free_walk)
{
	struct walk_tree t;

	if (KT_EXPECT(tree_build(&t))) {
		struct dentry *got = nullptr;

		vfx_set_revalidate(t.b);
		vfx_calls.revalidates = vfx_calls.rcu_revalidates = 0;
		/* -ECHILD from the lock-free check: asked again with references. */
		KT_EXPECT_EQ(walk("a/b/c", 0, &got), 0);
		KT_EXPECT(got == t.c);
		KT_EXPECT_EQ(vfx_calls.rcu_revalidates, 1);
		KT_EXPECT_EQ(vfx_calls.revalidates, 2);
	}
	tree_destroy(&t);
}

KST_IN_TASK(vfs_walk_link_budget)
{
	struct walk_tree t;
	static char bodies[MAXSYMLINKS + 2][12];
	char name[12];

	if (KT_EXPECT(tree_build(&t))) {
		/* s0 -> s1 -> ... -> s40 -> a: s1 crosses 40 links, s0 41. */
		bool ok = true;
		for (int i = 0; i <= MAXSYMLINKS; i++) {
			snprintf(name, sizeof(name), "s%d", i);
			if (i == MAXSYMLINKS)
				strcpy(bodies[i], "a");
			else
				snprintf(bodies[i], sizeof(bodies[i]), "s%d", i + 1);
			ok &= vfx_add(t.root, name, S_IFLNK | 0777, bodies[i]) != nullptr;
		}
		if (KT_EXPECT(ok)) {
			struct dentry *got = nullptr;

			KT_EXPECT_EQ(walk("s1", LK_FOLLOW, &got), 0);
			KT_EXPECT(got == t.a);
			KT_EXPECT_EQ(walk("s1/b", 0, &got), 0);
			KT_EXPECT(got == t.b);
			KT_EXPECT_EQ(walk("s0", LK_FOLLOW), -ELOOP);
			KT_EXPECT_EQ(walk("s0/b", 0), -ELOOP);
			/* The budget is per lookup. */
			KT_EXPECT_EQ(walk("s1", LK_FOLLOW), 0);
		}
	}
	tree_destroy(&t);
}

KST_IN_TASK(vfs_walk_deeply_nested_links)
{
	struct walk_tree t;
	static char bodies[6][12];
	char name[12];

	if (KT_EXPECT(tree_build(&t))) {
		/* n0 -> n1/. -> n2/. ... n5 -> a: every link is expanded inside
		 * the previous body, five deep, past the two entries of the
		 * walk's own stack. */
		bool ok = true;
		for (int i = 0; i < 6; i++) {
			snprintf(name, sizeof(name), "n%d", i);
			if (i == 5)
				strcpy(bodies[i], "/a");
			else
				snprintf(bodies[i], sizeof(bodies[i]), "n%d/.", i + 1);
			ok &= vfx_add(t.root, name, S_IFLNK | 0777, bodies[i]) != nullptr;
		}
		if (KT_EXPECT(ok)) {
			struct dentry *got = nullptr;

			KT_EXPECT_EQ(walk("n0/b/c", 0, &got), 0);
			KT_EXPECT(got == t.c);
			KT_EXPECT_EQ(walk("n0", LK_FOLLOW, &got), 0);
			KT_EXPECT(got == t.a);
		}
	}
	tree_destroy(&t);
}

KST_IN_TASK(vfs_walk_protected_symlinks)
{
	struct walk_tree t;

	if (KT_EXPECT(tree_build(&t))) {
		/* A world-writable sticky directory of uid 7 with a link of
		 * uid 8: the follower (uid 0) owns neither. */
		struct dentry *tmp = vfx_add(t.root, "tmp", S_IFDIR | 01777);
		struct dentry *ln = tmp ? vfx_add(tmp, "ln", S_IFLNK | 0777, "/a") : nullptr;
		struct dentry *got = nullptr;

		if (KT_EXPECT(ln)) {
			tmp->d_inode->i_uid = kuid_t{ 7 };
			ln->d_inode->i_uid = kuid_t{ 8 };

			KT_EXPECT_EQ(walk("tmp/ln", LK_FOLLOW), -EACCES);
			KT_EXPECT_EQ(walk("tmp/ln", 0, &got), 0);	/* the link itself */
			KT_EXPECT(got == ln);
			/* Inside a name the rule does not apply. */
			KT_EXPECT_EQ(walk("tmp/ln/b", 0, &got), 0);
			/* The directory's owner's links are followed... */
			ln->d_inode->i_uid = kuid_t{ 7 };
			KT_EXPECT_EQ(walk("tmp/ln", LK_FOLLOW, &got), 0);
			KT_EXPECT(got == t.a);
			/* ...and so are the follower's own. */
			ln->d_inode->i_uid = kuid_t{ 0 };
			KT_EXPECT_EQ(walk("tmp/ln", LK_FOLLOW), 0);
			/* Without the sticky bit there is no rule. */
			ln->d_inode->i_uid = kuid_t{ 8 };
			tmp->d_inode->i_mode = S_IFDIR | 0777;
			KT_EXPECT_EQ(walk("tmp/ln", LK_FOLLOW), 0);
			tmp->d_inode->i_mode = S_IFDIR | 01777;
			/* Nor when it is switched off. */
			sysctl_protected_symlinks = 0;
			KT_EXPECT_EQ(walk("tmp/ln", LK_FOLLOW), 0);
			sysctl_protected_symlinks = 1;
		}
	}
	tree_destroy(&t);
}

KST_IN_TASK(vfs_walk_crosses_mounts)
{
	struct walk_tree t;
	struct vfsmount *child = nullptr;
	struct vfx cfx;

	if (!KT_EXPECT(tree_build(&t))) {
		tree_destroy(&t);
		return;
	}
	/* A second instance on a/b, with x/ inside.  The tree takes over the
	 * mount's first reference; the fixture keeps a second one. */
	if (!KT_EXPECT(vfx_mount_pinned(&cfx))) {
		tree_destroy(&t);
		return;
	}
	child = mntget(cfx.mnt);
	struct dentry *x = vfx_add(child->mnt_root, "x", S_IFDIR | 0755);
	struct mountpoint *mp;
	real_mount(child)->mnt_ns = nullptr;
	namespace_lock();
	mp = get_mountpoint(t.b);
	if (!IS_ERR(mp)) {
		lock_mount_hash();
		attach_mnt(real_mount(child), real_mount(t.m), mp);
		put_mountpoint(mp);
		unlock_mount_hash();
	}
	namespace_unlock();
	if (!KT_EXPECT(!IS_ERR(mp))) {
		tree_destroy(&t);
		return;
	}

	const struct {
		const char *name;
		unsigned flags;
		struct vfsmount *mnt;
		struct dentry *want;
	} cases[] = {
		{ "a/b", 0, child, child->mnt_root },
		{ "a/b/", 0, child, child->mnt_root },
		{ "a/b/x", 0, child, x },
		{ "a/b/x/..", 0, child, child->mnt_root },
		{ "a/b/..", 0, t.m, t.a },		/* out of the mount's root */
		{ "a/b/x/../../f", 0, t.m, t.f },
		{ "l1/x", 0, child, x },		/* through a link into the mount */
		{ "l1", LK_FOLLOW, child, child->mnt_root },
		{ "a/b/c", 0, nullptr, nullptr },	/* covered by the mount */
	};
	for (const auto &c : cases) {
		struct dentry *got = nullptr;
		struct vfsmount *gm = nullptr;
		int err = walk(c.name, c.flags, &got, &gm);

		if (c.want)
			kselftest_checkf(__kst_ctx, !err && got == c.want && gm == c.mnt, __FILE__,
					 __LINE__, "\"%s\": %d, entry %s", c.name, err,
					 got ? (const char *)got->d_name.name : "-");
		else
			kselftest_checkf(__kst_ctx, err == -ENOENT, __FILE__, __LINE__,
					 "\"%s\": %d", c.name, err);
	}

	/* ".." at the root of the walk stays, even where the root is not the
	 * root of a mount: a walk rooted at a/b/x. */
	struct path p;
	KT_EXPECT_EQ(vfs_path_lookup(x, child, "../..", 0, &p), 0);
	KT_EXPECT(p.mnt == child && p.dentry == x);
	path_put(&p);

	/* The mount-point lookup ends on the topmost mount of the point. */
	KT_EXPECT_EQ(kern_path_mountpoint(AT_FDCWD, "a/b", &p, 0), 0);
	KT_EXPECT(p.mnt == child && p.dentry == child->mnt_root);
	path_put(&p);

	/* Down through the managed entry, as far as mounts go. */
	p.mnt = mntget(t.m);
	p.dentry = dget(t.b);
	KT_EXPECT_EQ(follow_down(&p), 0);
	KT_EXPECT(p.mnt == child && p.dentry == child->mnt_root);
	path_put(&p);

	/* Stepping through mounts by hand. */
	p.mnt = mntget(child);
	p.dentry = dget(child->mnt_root);
	KT_EXPECT_EQ(follow_up(&p), 1);
	KT_EXPECT(p.mnt == t.m && p.dentry == t.b);
	/* At the top of the tree: nowhere to go, nothing changed. */
	KT_EXPECT_EQ(follow_up(&p), 0);
	KT_EXPECT(p.mnt == t.m && p.dentry == t.b);
	path_put(&p);
	p.mnt = mntget(t.m);
	p.dentry = dget(t.b);
	KT_EXPECT_EQ(follow_down_one(&p), 1);
	KT_EXPECT(p.mnt == child && p.dentry == child->mnt_root);
	KT_EXPECT_EQ(follow_down_one(&p), 0);
	path_put(&p);

	namespace_lock();
	lock_mount_hash();
	umount_tree(real_mount(child), UMOUNT_SYNC);
	unlock_mount_hash();
	namespace_unlock();
	vfx_umount(&cfx);
	tree_destroy(&t);
}

/* Hands p.dentry->d_inode->i_rwsem over to or from its caller: not checked. */
KST_IN_TASK(vfs_walk_lookup_entry_points)
	__no_thread_safety_analysis
{
	struct walk_tree t;

	if (!KT_EXPECT(tree_build(&t))) {
		tree_destroy(&t);
		return;
	}
	struct path p;
	struct dentry *d;

	/* A locked parent and its child. */
	d = kern_path_locked("a/b", &p);
	if (KT_EXPECT(!IS_ERR(d))) {
		KT_EXPECT(d == t.b && p.dentry == t.a);
		KT_EXPECT(inode_is_locked(t.a->d_inode));
		inode_unlock(p.dentry->d_inode);
		dput(d);
		path_put(&p);
	}
	static const char *const not_names[] = { "/", "a/..", "a/." };
	for (const char *name : not_names)
		KT_EXPECT(kern_path_locked(name, &p) == ERR_PTR(-EINVAL));

	/* Single components: names that would walk are refused. */
	inode_lock(t.a->d_inode);
	static const char *const walkers[] = { "..", ".", "", "b/c" };
	for (const char *name : walkers)
		KT_EXPECT(lookup_one_len(name, t.a, strlen(name)) == ERR_PTR(-EACCES));
	KT_EXPECT(lookup_one_len("b\0c", t.a, 3) == ERR_PTR(-EACCES));
	d = lookup_one_len("b", t.a, 1);
	KT_EXPECT(d == t.b);
	if (!IS_ERR_OR_NULL(d))
		dput(d);
	d = lookup_one_len("...", t.a, 3);
	if (KT_EXPECT(!IS_ERR_OR_NULL(d))) {
		KT_EXPECT(d_is_negative(d));
		dput(d);
	}
	inode_unlock(t.a->d_inode);
	d = lookup_one_len_unlocked("f", t.a, 1);
	KT_EXPECT(d == t.f);
	if (!IS_ERR_OR_NULL(d))
		dput(d);

	/* A walk rooted at a: "/" and ".." stay inside it. */
	KT_EXPECT_EQ(vfs_path_lookup(t.a, t.m, "/b/../..", 0, &p), 0);
	KT_EXPECT(p.dentry == t.a);
	path_put(&p);
	KT_EXPECT_EQ(vfs_path_lookup(t.a, t.m, "b/c", 0, &p), 0);
	KT_EXPECT(p.dentry == t.c);
	path_put(&p);

	/* Link bodies for kernel callers and readlink. */
	DEFINE_DELAYED_CALL(done);
	KT_EXPECT(vfs_get_link(t.a, &done) == ERR_PTR(-EINVAL));
	char buf[8];
	mm_segment_t old_fs = get_fs();
	set_fs(KERNEL_DS);
	memset(buf, 'x', sizeof(buf));
	KT_EXPECT_EQ(readlink_copy(kt_user(buf), 2, "a/b"), 2);
	KT_EXPECT(buf[0] == 'a' && buf[1] == '/' && buf[2] == 'x');
	KT_EXPECT_EQ(readlink_copy(kt_user(buf), sizeof(buf), "a/b"), 3);
	KT_EXPECT_EQ(readlink_copy(kt_user(buf), 2, (const char *)ERR_PTR(-EIO)), -EIO);
	set_fs(old_fs);
	tree_destroy(&t);
}

KST_IN_TASK(vfs_names_copied_in)
{
	static const struct {
		int len;
		int err;
		bool inline_;
	} cases[] = {
		{ 0, 0, true },
		{ 1, 0, true },
		{ 4067, 0, true },
		{ 4068, 0, false },
		{ 4095, 0, false },
		{ 4096, -ENAMETOOLONG, false },
		{ 5000, -ENAMETOOLONG, false },
	};
	char *buf = (char *)kmalloc(5001, GFP_KERNEL);

	if (!KT_EXPECT(buf))
		return;
	mm_segment_t old_fs = get_fs();
	set_fs(KERNEL_DS);
	for (const auto &c : cases) {
		memset(buf, 'n', c.len);
		buf[c.len] = 0;
		for (int user = 0; user < 2; user++) {
			int empty = 0;
			struct filename *f = user ? getname_flags(kt_user(buf), LK_EMPTY, &empty)
						  : getname_kernel(buf);

			if (!kselftest_checkf(__kst_ctx, c.err ? f == ERR_PTR(c.err) : !IS_ERR(f),
					      __FILE__, __LINE__, "len %d user %d: %ld", c.len, user,
					      IS_ERR(f) ? PTR_ERR(f) : 0L) ||
			    IS_ERR(f))
				continue;
			KT_EXPECT_EQ(strlen(f->name), c.len);
			KT_EXPECT_EQ(f->name == f->iname, c.inline_);
			KT_EXPECT(f->uptr == (user ? kt_user(buf) : nullptr));
			KT_EXPECT_EQ(f->refcnt, 1);
			if (user)
				KT_EXPECT_EQ(empty, c.len == 0);
			putname(f);
		}
	}
	/* An empty user name needs the flag. */
	int empty = 0;
	KT_EXPECT(getname_flags(kt_user(""), 0, &empty) == ERR_PTR(-ENOENT));
	KT_EXPECT_EQ(empty, 1);
	KT_EXPECT(getname(kt_user("")) == ERR_PTR(-ENOENT));
	set_fs(old_fs);
	kfree(buf);
}

namespace {

/* Entries with operations of their own, set after hashing under the
 * entry's lock. */
void set_ops(struct dentry *d, const struct dentry_operations *ops, unsigned flags)
{
	spin_lock(&d->d_lock);
	d->d_op = ops;
	d->d_flags |= flags;
	spin_unlock(&d->d_lock);
}

int automounts;
int weak_calls;

struct vfsmount *decline_automount(struct path *path)
{
	automounts++;
	return (struct vfsmount *)ERR_PTR(-EISDIR);
}

const struct dentry_operations auto_dops = { .d_automount = decline_automount };

/* Stale unless the walk revalidates everything. */
int weak_revalidate(struct dentry *dentry, unsigned int flags)
{
	weak_calls++;
	return (flags & LK_REVAL) ? 1 : 0;
}

int weak_revalidate_never(struct dentry *dentry, unsigned int flags)
{
	weak_calls++;
	return 0;
}

const struct dentry_operations weak_dops = { .d_weak_revalidate = weak_revalidate };
const struct dentry_operations stale_dops = { .d_weak_revalidate = weak_revalidate_never };

} // namespace

KST_IN_TASK(vfs_walk_automount_points)
{
	struct walk_tree t;

	if (!KT_EXPECT(tree_build(&t))) {
		tree_destroy(&t);
		return;
	}
	struct dentry *aut = vfx_add(t.root, "auto", S_IFDIR | 0755);
	struct dentry *bare = vfx_add(t.root, "bare", S_IFDIR | 0755);
	if (KT_EXPECT(aut && bare)) {
		struct dentry *got = nullptr;

		set_ops(aut, &auto_dops, DENTRY_NEED_AUTOMOUNT);
		set_ops(bare, &weak_dops, DENTRY_NEED_AUTOMOUNT);
		automounts = 0;
		/* A plain look at the point itself mounts nothing. */
		KT_EXPECT_EQ(walk("auto", 0, &got), 0);
		KT_EXPECT(got == aut);
		KT_EXPECT_EQ(automounts, 0);
		/* A trailing slash asks for the directory: the file system
		 * declines, and the walk stays on the point. */
		KT_EXPECT_EQ(walk("auto/", 0, &got), 0);
		KT_EXPECT(got == aut);
		KT_EXPECT_EQ(automounts, 1);
		KT_EXPECT_EQ(walk("auto", LK_AUTOMOUNT), 0);
		KT_EXPECT_EQ(automounts, 2);
		/* Declining with more of the name to walk leaves it unreachable. */
		KT_EXPECT_EQ(walk("auto/x", 0), -ERR_REMOTE_OBJECT);
		KT_EXPECT_EQ(automounts, 3);
		/* No method to mount anything. */
		KT_EXPECT_EQ(walk("bare/x", 0), -ERR_REMOTE_OBJECT);
	}
	tree_destroy(&t);
}

KST_IN_TASK(vfs_walk_weak_revalidation_after_a_jump)
{
	struct walk_tree t;

	if (!KT_EXPECT(tree_build(&t))) {
		tree_destroy(&t);
		return;
	}
	struct dentry *got = nullptr;

	/* A stale position reached by a jump (the root, "..", a link to the
	 * root): one more walk, revalidating. */
	set_ops(t.root, &weak_dops, DENTRY_OP_WEAK_REVALIDATE);
	weak_calls = 0;
	KT_EXPECT_EQ(walk("/", 0, &got), 0);
	KT_EXPECT(got == t.root);
	KT_EXPECT_EQ(weak_calls, 2);
	KT_EXPECT_EQ(walk("a/..", 0), 0);
	KT_EXPECT_EQ(walk("toroot", LK_FOLLOW), 0);
	KT_EXPECT_EQ(weak_calls, 6);
	/* Reached by a plain name step, nothing is asked. */
	set_ops(t.a, &weak_dops, DENTRY_OP_WEAK_REVALIDATE);
	KT_EXPECT_EQ(walk("/a", 0), 0);
	KT_EXPECT_EQ(weak_calls, 6);
	/* Stale even then: exactly one repeat, then -ESTALE. */
	set_ops(t.root, &stale_dops, DENTRY_OP_WEAK_REVALIDATE);
	KT_EXPECT_EQ(walk("/", 0), -ESTALE);
	KT_EXPECT_EQ(weak_calls, 8);
	tree_destroy(&t);
}

KST_IN_TASK(vfs_walk_pts_next_to_a_device)
{
	struct walk_tree t;

	if (!KT_EXPECT(tree_build(&t))) {
		tree_destroy(&t);
		return;
	}
	struct dentry *ptmx = vfx_add(t.a, "ptmx", S_IFREG | 0666);
	struct dentry *pts = vfx_add(t.a, "pts", S_IFDIR | 0755);
	if (KT_EXPECT(ptmx && pts)) {
		struct path p = { mntget(t.m), dget(ptmx) };

		KT_EXPECT_EQ(path_pts(&p), 0);
		KT_EXPECT(p.mnt == t.m && p.dentry == pts);
		path_put(&p);
		p = { mntget(t.m), dget(t.c) };
		KT_EXPECT_EQ(path_pts(&p), -ENOENT);	/* none in a/b */
		path_put(&p);
	}
	tree_destroy(&t);
}
