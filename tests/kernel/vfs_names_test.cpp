/* Self-tests of the name operations: the system calls from mknodat to
 * linkat on the fixture file system, their order of checks, and the
 * directory operations they end in.  Names are kernel strings passed as
 * user ones (the task's address limit is raised for the test). */
#include <kovra/kselftest.h>
#include <kovra/namei.h>
#include <kovra/fs.h>
#include <kovra/fs_struct.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/uaccess.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"
#include "kt_cred.h"

namespace {

/* The entry a name resolves to (not following a last link), or null. */
struct dentry *lookup(const char *name)
{
	struct path p;

	if (kern_path(name, 0, &p))
		return nullptr;
	struct dentry *d = p.dentry;
	path_put(&p);
	return d;
}

struct inode *inode_of(const char *name)
{
	struct dentry *d = lookup(name);

	return d ? d->d_inode : nullptr;
}

} // namespace

KST_IN_TASK(vfs_names_create_and_remove)
{
	struct vfx_env e;
	kt_nocap nocap;	/* the mode bits and owners alone decide */

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	/* Each step in order: the later ones see what the earlier made. */
	static const struct {
		const char *what;
		int op;		/* 0 mkdir, 1 mknod, 2 rmdir, 3 unlink, 4 unlinkat */
		const char *name;
		unsigned mode;	/* or the unlinkat flag */
		int want;
	} steps[] = {
		{ "mkdir", 0, "d", 0755, 0 },
		{ "mkdir again", 0, "d", 0755, -EEXIST },
		{ "mkdir trailing slash", 0, "e/", 0755, 0 },
		{ "mkdir in a file", 1, "f", S_IFREG | 0666, 0 },
		{ "  ...", 0, "f/x", 0755, -ENOTDIR },
		{ "mkdir missing parent", 0, "nope/x", 0755, -ENOENT },
		{ "mkdir dot", 0, "d/.", 0755, -EEXIST },
		{ "mknod trailing slash, new", 1, "g/", S_IFREG | 0644, -ENOENT },
		{ "mknod trailing slash, existing", 1, "d/", S_IFREG | 0644, -EEXIST },
		{ "mknod a directory", 1, "h", S_IFDIR | 0755, -EPERM },
		{ "mknod a bad type", 1, "h", 0xe000 | 0644, -EINVAL },
		{ "mknod a device without the capability", 1, "h", S_IFCHR | 0600, -EPERM },
		{ "mknod a FIFO", 1, "fifo", S_IFIFO | 0600, 0 },
		{ "mknod type 0 is a file", 1, "plain", 0644, 0 },
		{ "mkdir inside", 0, "d/sub", 0755, 0 },
		{ "rmdir not empty", 2, "d", 0, -ENOTEMPTY },
		{ "rmdir dot", 2, "d/.", 0, -EINVAL },
		{ "rmdir dot-dot", 2, "d/sub/..", 0, -ENOTEMPTY },
		{ "rmdir root", 2, "/", 0, -EBUSY },
		{ "rmdir a file", 2, "f", 0, -ENOTDIR },
		{ "rmdir missing", 2, "d/none", 0, -ENOENT },
		{ "unlink a directory", 3, "d/sub", 0, -EISDIR },
		{ "unlink a file with a slash", 3, "f/", 0, -ENOTDIR },
		{ "unlink missing", 3, "none", 0, -ENOENT },
		{ "unlink missing with a slash", 3, "none/", 0, -ENOENT },
		{ "unlink dot-dot", 3, "d/..", 0, -EISDIR },
		{ "unlinkat bad flag", 4, "f", 0x100, -EINVAL },
		{ "unlink", 3, "f", 0, 0 },
		{ "unlink again", 3, "f", 0, -ENOENT },
		{ "rmdir with unlinkat", 4, "d/sub", AT_REMOVEDIR, 0 },
		{ "rmdir", 2, "d", 0, 0 },
		{ "rmdir trailing slash", 2, "e/", 0, 0 },
	};

	for (const auto &s : steps) {
		long got = 0;

		switch (s.op) {
		case 0: got = sys_mkdir(kt_user(s.name), s.mode); break;
		case 1: got = sys_mknod(kt_user(s.name), s.mode, 0); break;
		case 2: got = sys_rmdir(kt_user(s.name)); break;
		case 3: got = sys_unlink(kt_user(s.name)); break;
		case 4: got = sys_unlinkat(AT_FDCWD, kt_user(s.name), s.mode); break;
		}
		kselftest_checkf(__kst_ctx, got == s.want, __FILE__, __LINE__, "%s \"%s\": %ld, want %d",
				 s.what, s.name, got, s.want);
	}
	/* What stands at the end: the FIFO and the file of type 0, with the
	 * umask (022) applied; the removed names are gone. */
	struct inode *fifo = inode_of("fifo"), *plain = inode_of("plain");
	KT_EXPECT(fifo && fifo->i_mode == (S_IFIFO | 0600));
	KT_EXPECT(plain && plain->i_mode == (S_IFREG | 0644));
	KT_EXPECT(!lookup("d") && !lookup("e") && !lookup("f"));
	KT_EXPECT_EQ(e.root->d_inode->i_nlink, 2);
	vfx_env_leave(&e);
}

KST_IN_TASK(vfs_names_links)
{
	struct vfx_env e;
	kt_nocap nocap;	/* the mode bits and owners alone decide */

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	KT_EXPECT_EQ(sys_mknod(kt_user("f"), S_IFREG | 0644, 0), 0);
	KT_EXPECT_EQ(sys_mkdir(kt_user("d"), 0755), 0);

	/* Hard links. */
	KT_EXPECT_EQ(sys_link(kt_user("f"), kt_user("d/f2")), 0);
	struct inode *f = inode_of("f");
	KT_EXPECT(f && f == inode_of("d/f2") && f->i_nlink == 2);
	KT_EXPECT_EQ(sys_link(kt_user("f"), kt_user("d/f2")), -EEXIST);
	KT_EXPECT_EQ(sys_link(kt_user("d"), kt_user("d2")), -EPERM);
	KT_EXPECT_EQ(sys_link(kt_user("none"), kt_user("x")), -ENOENT);
	KT_EXPECT_EQ(sys_link(kt_user("f"), kt_user("x/")), -ENOENT);
	KT_EXPECT_EQ(sys_linkat(AT_FDCWD, kt_user("f"), AT_FDCWD, kt_user("x"), 0x2), -EINVAL);
	/* Linking a descriptor by an empty name needs the search override. */
	KT_EXPECT_EQ(sys_linkat(AT_FDCWD, kt_user(""), AT_FDCWD, kt_user("x"), AT_EMPTY_NAME), -ENOENT);
	KT_EXPECT_EQ(sys_unlink(kt_user("d/f2")), 0);
	KT_EXPECT_EQ(f->i_nlink, 1);

	/* Symlinks, and linking the link or what it names. */
	KT_EXPECT_EQ(sys_symlink(kt_user("d"), kt_user("s")), 0);
	KT_EXPECT_EQ(sys_symlink(kt_user(""), kt_user("s2")), -ENOENT);
	KT_EXPECT_EQ(sys_symlink(kt_user("d"), kt_user("s")), -EEXIST);
	struct path p;
	if (KT_EXPECT_EQ(kern_path("s", LK_FOLLOW, &p), 0)) {
		KT_EXPECT(p.dentry == lookup("d"));
		path_put(&p);
	}
	KT_EXPECT_EQ(sys_symlink(kt_user("f"), kt_user("sf")), 0);
	KT_EXPECT_EQ(sys_linkat(AT_FDCWD, kt_user("sf"), AT_FDCWD, kt_user("l1"), 0), 0);
	KT_EXPECT(inode_of("l1") == inode_of("sf"));
	KT_EXPECT_EQ(sys_linkat(AT_FDCWD, kt_user("sf"), AT_FDCWD, kt_user("l2"), AT_SYMLINK_FOLLOW), 0);
	KT_EXPECT(inode_of("l2") == f);
	vfx_env_leave(&e);
}

KST_IN_TASK(vfs_names_protected_hardlinks)
{
	struct vfx_env e;
	kt_nocap nocap;	/* the mode bits and owners alone decide */

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	/* Files of uid 5; the linker is uid 0 without capabilities. */
	static const struct {
		umode_t mode;
		int want;
	} cases[] = {
		{ S_IFREG | 0666, 0 },			/* readable and writable */
		{ S_IFREG | 0644, -EPERM },		/* not writable for the linker */
		{ S_IFREG | 04666, -EPERM },		/* set-user-id */
		{ S_IFREG | 02676, -EPERM },		/* set-group-id and group-executable */
		{ S_IFREG | 02666, 0 },			/* set-group-id alone: mandatory locking */
	};
	int i = 0;
	for (const auto &c : cases) {
		char src[8] = "src0", dst[8] = "dst0";

		src[3] = dst[3] = (char)('0' + i++);
		struct dentry *d = vfx_add(e.root, src, c.mode);
		if (!KT_EXPECT(d))
			continue;
		d->d_inode->i_uid = kuid_t{ 5 };
		kselftest_checkf(__kst_ctx, sys_link(kt_user(src), kt_user(dst)) == c.want, __FILE__, __LINE__,
				 "mode %o", c.mode);
		if (c.want) {
			sysctl_protected_hardlinks = 0;
			KT_EXPECT_EQ(sys_link(kt_user(src), kt_user(dst)), 0);
			sysctl_protected_hardlinks = 1;
		}
	}
	/* The owner may link whatever it owns. */
	struct dentry *mine = vfx_add(e.root, "mine", S_IFREG | 04700);
	if (KT_EXPECT(mine))
		KT_EXPECT_EQ(sys_link(kt_user("mine"), kt_user("mine2")), 0);
	vfx_env_leave(&e);
}

KST_IN_TASK(vfs_names_directory_rules)
{
	struct vfx_env e;
	kt_nocap nocap;	/* the mode bits and owners alone decide */

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	/* A sticky directory of uid 7 holding a file of uid 8: uid 0 owns
	 * neither and has no owner override. */
	struct dentry *tmp = vfx_add(e.root, "tmp", S_IFDIR | 01777);
	struct dentry *theirs = tmp ? vfx_add(tmp, "theirs", S_IFREG | 0666) : nullptr;
	if (KT_EXPECT(theirs)) {
		tmp->d_inode->i_uid = kuid_t{ 7 };
		theirs->d_inode->i_uid = kuid_t{ 8 };
		KT_EXPECT_EQ(sys_unlink(kt_user("tmp/theirs")), -EPERM);
		/* The task's own file may go. */
		KT_EXPECT_EQ(sys_mknod(kt_user("tmp/own"), S_IFREG | 0644, 0), 0);
		KT_EXPECT_EQ(sys_unlink(kt_user("tmp/own")), 0);
		/* Owning the directory is enough. */
		tmp->d_inode->i_uid = kuid_t{ 0 };
		KT_EXPECT_EQ(sys_unlink(kt_user("tmp/theirs")), 0);
	}

	/* Write permission on the directory comes before what is in it. */
	struct dentry *ro = vfx_add(e.root, "ro", S_IFDIR | 0555);
	struct dentry *immut = ro ? vfx_add(ro, "immut", S_IFREG | 0644) : nullptr;
	if (KT_EXPECT(immut)) {
		ro->d_inode->i_uid = kuid_t{ 3 };
		immut->d_inode->i_flags |= S_IMMUTABLE;
		KT_EXPECT_EQ(sys_unlink(kt_user("ro/immut")), -EACCES);
		KT_EXPECT_EQ(sys_mkdir(kt_user("ro/immut"), 0755), -EEXIST);
		KT_EXPECT_EQ(sys_mkdir(kt_user("ro/new"), 0755), -EACCES);
		ro->d_inode->i_uid = kuid_t{ 0 };
		ro->d_inode->i_mode = S_IFDIR | 0755;
		KT_EXPECT_EQ(sys_unlink(kt_user("ro/immut")), -EPERM);
		immut->d_inode->i_flags &= ~S_IMMUTABLE;
	}

	/* The link limit. */
	KT_EXPECT_EQ(sys_mkdir(kt_user("full"), 0755), 0);
	struct inode *full = inode_of("full");
	if (KT_EXPECT(full)) {
		e.m->mnt_sb->s_max_links = full->i_nlink;
		KT_EXPECT_EQ(sys_mkdir(kt_user("full/x"), 0755), -EMLINK);
		KT_EXPECT_EQ(sys_mknod(kt_user("full/file"), S_IFREG | 0644, 0), 0);
		e.m->mnt_sb->s_max_links = 0;
		KT_EXPECT_EQ(sys_mkdir(kt_user("full/x"), 0755), 0);
	}

	/* A read-only mount: existing names still say so, a new one -EROFS. */
	e.m->mnt_flags |= MNTF_READONLY;
	KT_EXPECT_EQ(sys_mkdir(kt_user("full"), 0755), -EEXIST);
	KT_EXPECT_EQ(sys_mknod(kt_user("nothing/"), S_IFREG | 0644, 0), -ENOENT);
	KT_EXPECT_EQ(sys_mkdir(kt_user("new"), 0755), -EROFS);
	KT_EXPECT_EQ(sys_unlink(kt_user("full/file")), -EROFS);
	e.m->mnt_flags &= ~MNTF_READONLY;

	/* A removed directory is dead: nothing can be made in it. */
	struct path held;
	if (KT_EXPECT_EQ(kern_path("full/x", 0, &held), 0)) {
		KT_EXPECT_EQ(sys_rmdir(kt_user("full/x")), 0);
		KT_EXPECT(IS_DEADDIR(held.dentry->d_inode));
		KT_EXPECT(vfx_dentry_flags(held.dentry) & DENTRY_CANT_MOUNT);
		struct dentry *child = d_alloc_name(held.dentry, "y");
		if (KT_EXPECT(child)) {
			inode_lock(held.dentry->d_inode);
			KT_EXPECT_EQ(vfs_mkdir(held.dentry->d_inode, child, 0755), -ENOENT);
			inode_unlock(held.dentry->d_inode);
			dput(child);
		}
		path_put(&held);
	}
	vfx_env_leave(&e);
}

KST_IN_TASK(vfs_names_link_to_unlinked_files)
{
	struct vfx_env e;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	struct path held, parent;
	KT_EXPECT_EQ(sys_mknod(kt_user("gone"), S_IFREG | 0644, 0), 0);
	if (KT_EXPECT_EQ(kern_path("gone", 0, &held), 0)) {
		KT_EXPECT_EQ(sys_unlink(kt_user("gone")), 0);
		struct inode *inode = held.dentry->d_inode;
		KT_EXPECT(inode && inode->i_nlink == 0);

		for (int linkable = 0; linkable < 2; linkable++) {
			struct dentry *d = kern_path_create(AT_FDCWD, "back", &parent, 0);

			if (!KT_EXPECT(!IS_ERR(d)))
				break;
			if (linkable)
				vfx_inode_set_state(inode, INODE_LINKABLE);
			KT_EXPECT_EQ(vfs_link(held.dentry, parent.dentry->d_inode, d, nullptr),
				     linkable ? 0 : -ENOENT);
			done_path_create(&parent, d);
		}
		KT_EXPECT(!(vfx_inode_state(inode) & INODE_LINKABLE));
		KT_EXPECT(inode_of("back") == inode);
		path_put(&held);
	}
	vfx_env_leave(&e);
}

KST_IN_TASK(vfs_names_rename_locking)
{
	struct vfx_env e;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	struct dentry *a = vfx_add(e.root, "a", S_IFDIR | 0755);
	struct dentry *b = a ? vfx_add(a, "b", S_IFDIR | 0755) : nullptr;
	struct dentry *c = b ? vfx_add(b, "c", S_IFDIR | 0755) : nullptr;
	struct dentry *o = vfx_add(e.root, "o", S_IFDIR | 0755);
	if (KT_EXPECT(c && o)) {
		struct super_block *sb = e.m->mnt_sb;

		KT_EXPECT(lock_rename(a, a) == nullptr);
		KT_EXPECT(inode_is_locked(a->d_inode) && !mutex_is_locked(&sb->s_vfs_rename_mutex));
		unlock_rename(a, a);
		/* The trap is the child of the ancestor on the way down. */
		KT_EXPECT(lock_rename(c, a) == b);
		KT_EXPECT(mutex_is_locked(&sb->s_vfs_rename_mutex));
		unlock_rename(c, a);
		KT_EXPECT(lock_rename(a, c) == b);
		unlock_rename(a, c);
		KT_EXPECT(lock_rename(c, o) == nullptr);
		KT_EXPECT(inode_is_locked(c->d_inode) && inode_is_locked(o->d_inode));
		unlock_rename(c, o);
		KT_EXPECT(!inode_is_locked(c->d_inode) && !inode_is_locked(o->d_inode));
		KT_EXPECT(!mutex_is_locked(&sb->s_vfs_rename_mutex));
	}
	vfx_env_leave(&e);
}

KST_IN_TASK(vfs_names_rename)
{
	struct vfx_env e;
	kt_nocap nocap;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	bool ok = !sys_mkdir(kt_user("d1"), 0755) && !sys_mkdir(kt_user("d1/sub"), 0755) && !sys_mkdir(kt_user("d2"), 0755) &&
		  !sys_mknod(kt_user("f"), S_IFREG | 0644, 0) && !sys_mknod(kt_user("g"), S_IFREG | 0644, 0) &&
		  !sys_link(kt_user("f"), kt_user("h")) && !sys_mkdir(kt_user("e1"), 0755) && !sys_mkdir(kt_user("d2/e2"), 0755);
	if (!KT_EXPECT(ok)) {
		vfx_env_leave(&e);
		return;
	}
	struct inode *f = inode_of("f"), *g = inode_of("g"), *d2 = inode_of("d2");
	struct inode *e2 = inode_of("d2/e2");
	int renames = vfx_calls.renames;

	static const struct {
		const char *from, *to;
		unsigned flags;
		int want;
	} refused[] = {
		{ "d1", "g", 0, -ENOTDIR },		/* a directory onto a file */
		{ "g", "d2", 0, -EISDIR },		/* a file onto a directory */
		{ "d1", "d1/sub/x", 0, -EINVAL },	/* into its own subtree */
		{ "d1/sub", "d1", 0, -ENOTEMPTY },	/* onto its own ancestor */
		{ "d1/sub", "d1/..", 0, -EBUSY },
		{ "d1/sub", "d1/..", RN_NOREPLACE, -EEXIST },
		{ "d1/..", "x", 0, -EBUSY },
		{ "g", "f", RN_NOREPLACE, -EEXIST },
		{ "g", "x", 0x8, -EINVAL },
		{ "g", "f", RN_EXCHANGE | RN_NOREPLACE, -EINVAL },
		{ "g", "f", RN_WHITEOUT, -EPERM },	/* a device node: needs the capability */
		{ "g", "none", RN_EXCHANGE, -ENOENT },
		{ "g", "f/", RN_EXCHANGE, -ENOTDIR },
		{ "g/", "x", 0, -ENOTDIR },
		{ "g", "x/", 0, -ENOTDIR },
		{ "none", "x", 0, -ENOENT },
		{ "g", "none/x", 0, -ENOENT },
	};
	for (const auto &c : refused) {
		long got = sys_renameat2(AT_FDCWD, kt_user(c.from), AT_FDCWD, kt_user(c.to), c.flags);

		kselftest_checkf(__kst_ctx, got == c.want, __FILE__, __LINE__,
				 "\"%s\" -> \"%s\" flags %#x: %ld, want %d", c.from, c.to, c.flags, got,
				 c.want);
	}
	KT_EXPECT_EQ(vfx_calls.renames, renames);

	/* Two names of one file: done, and nothing done. */
	KT_EXPECT_EQ(sys_rename(kt_user("f"), kt_user("h")), 0);
	KT_EXPECT(inode_of("f") == f && inode_of("h") == f);
	KT_EXPECT_EQ(vfx_calls.renames, renames);

	/* A directory and a file may be exchanged; the counts follow. */
	unsigned root_links = e.root->d_inode->i_nlink;
	KT_EXPECT_EQ(sys_renameat2(AT_FDCWD, kt_user("g"), AT_FDCWD, kt_user("d2"), RN_EXCHANGE), 0);
	KT_EXPECT(inode_of("g") == d2 && inode_of("d2") == g);
	KT_EXPECT(inode_of("g/e2") == e2);
	KT_EXPECT_EQ(sys_renameat2(AT_FDCWD, kt_user("g"), AT_FDCWD, kt_user("d2"), RN_EXCHANGE), 0);
	KT_EXPECT(inode_of("d2") == d2 && inode_of("g") == g);
	KT_EXPECT_EQ(e.root->d_inode->i_nlink, root_links);

	/* A move into another directory takes the entry along. */
	struct dentry *fd = lookup("f");
	KT_EXPECT_EQ(sys_rename(kt_user("f"), kt_user("d2/f2")), 0);
	KT_EXPECT(inode_of("d2/f2") == f && !lookup("f") && inode_of("h") == f);
	KT_EXPECT(fd && fd == lookup("d2/f2") && !strcmp((const char *)fd->d_name.name, "f2"));

	/* A directory moves with its subtree and its parent's count. */
	KT_EXPECT_EQ(sys_rename(kt_user("d1"), kt_user("d2/d1")), 0);
	KT_EXPECT(inode_of("d2/d1/sub") != nullptr);
	KT_EXPECT_EQ(e.root->d_inode->i_nlink, root_links - 1);
	KT_EXPECT_EQ(d2->i_nlink, 4);

	/* The link limit holds for directories moving in, not replacing. */
	KT_EXPECT_EQ(sys_mkdir(kt_user("e3"), 0755), 0);
	e.m->mnt_sb->s_max_links = d2->i_nlink;
	KT_EXPECT_EQ(sys_rename(kt_user("e3"), kt_user("d2/e3")), -EMLINK);
	KT_EXPECT_EQ(sys_rename(kt_user("e1"), kt_user("d2/e2")), 0);	/* an empty directory replaced */
	KT_EXPECT(IS_DEADDIR(e2));
	KT_EXPECT_EQ(sys_rename(kt_user("d2/f2"), kt_user("moved")), 0);	/* files are not limited */
	e.m->mnt_sb->s_max_links = 0;
	/* Onto a directory that is not empty: the file system's say. */
	KT_EXPECT_EQ(sys_rename(kt_user("d2/e2"), kt_user("d2/d1")), -ENOTEMPTY);
	vfx_env_leave(&e);
}
