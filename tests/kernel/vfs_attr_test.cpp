/* Self-tests of the inode rules on hand-made inodes: access-time updates,
 * set-id stripping, new owners, link counts, special inodes and locking
 * two inodes.  The test task has ids 0; the checks that capabilities
 * would override run without any. */
#include <kovra/kselftest.h>
#include <kovra/fs.h>
#include <kovra/backing-dev.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/spinlock.h>
#include <kovra/rwsem.h>
#include <kovra/time64.h>
#include "kt_cred.h"
#include "vfs_fixture.h"

namespace {

struct attr_fixture {
	struct super_block sb;
	struct inode inode;
	struct inode other;
	struct dentry dentry;
	struct vfsmount mnt;
	struct file file;
};

/* The inode has a const member: the fixture lives in raw storage. */
alignas(attr_fixture) char attr_storage[sizeof(attr_fixture)];

const struct inode_operations attr_iops = {};
/* Dirtying an inode tells its super block's operations. */
const struct super_operations attr_sops = {};

struct attr_fixture *attr_setup(umode_t mode)
{
	struct attr_fixture *f = (struct attr_fixture *)attr_storage;

	memset(f, 0, sizeof(*f));
	f->sb.s_time_gran = 1;
	f->sb.s_op = &attr_sops;
	f->sb.s_bdi = &noop_backing_dev_info;
	strcpy(f->sb.s_id, "attrtest");
	struct inode *both[] = { &f->inode, &f->other };
	for (struct inode *i : both) {
		spin_lock_init(&i->i_lock);
		init_rwsem(&i->i_rwsem);
		i->i_sb = &f->sb;
		i->i_op = &attr_iops;
		i->i_mode = mode;
	}
	f->dentry.d_inode = &f->inode;
	f->dentry.d_sb = &f->sb;
	f->mnt.mnt_sb = &f->sb;
	f->mnt.mnt_root = &f->dentry;
	f->file.f_path.mnt = &f->mnt;
	f->file.f_path.dentry = &f->dentry;
	return f;
}

/* As a write does it: with the inode locked, which the change of its
 * attributes requires. */
int attr_remove_privs(struct attr_fixture *f)
{
	int ret;

	inode_lock(&f->inode);
	ret = file_remove_privs(&f->file);
	inode_unlock(&f->inode);
	return ret;
}

} // namespace

KSELFTEST(vfs_attr_atime_rules)
{
	struct attr_fixture *f;
	struct path path;

	/* Relative access times: a day old updates, a second less does not,
	 * unless the file changed since it was read.  A second boundary
	 * crossed during a case makes it repeat. */
	static const struct {
		long atime_age, mtime_age, ctime_age;
		bool want;
	} rel[] = {
		{ 86400, 90000, 90000, true },
		{ 86399, 90000, 90000, false },
		{ 100, 100, 90000, true },	/* mtime == atime */
		{ 100, 90000, 50, true },	/* ctime after atime */
		{ 0, 90000, 90000, false },	/* already now */
	};
	for (const auto &c : rel) {
		bool got;
		struct timespec t1, t2;

		do {
			f = attr_setup(S_IFREG | 0644);
			f->mnt.mnt_flags = MNTF_RELATIME;
			t1 = current_time(&f->inode);
			f->inode.i_atime = t1;
			f->inode.i_atime.tv_sec -= c.atime_age;
			f->inode.i_mtime = t1;
			f->inode.i_mtime.tv_sec -= c.mtime_age;
			f->inode.i_ctime = t1;
			f->inode.i_ctime.tv_sec -= c.ctime_age;
			path = { &f->mnt, &f->dentry };
			got = __atime_needs_update(&path, &f->inode, false);
			t2 = current_time(&f->inode);
		} while (t1.tv_sec != t2.tv_sec || (c.atime_age == 0 && t1.tv_nsec != t2.tv_nsec));
		KT_EXPECT_EQ(got, c.want);
	}

	/* Whatever the age, these never update. */
	static const struct {
		umode_t mode;
		unsigned int iflags;
		unsigned long sflags;
		int mflags;
		u32 uid;
	} never[] = {
		{ S_IFREG, S_NOATIME, 0, 0, 0 },
		{ S_IFREG, 0, MSF_RDONLY, 0, 0 },
		{ S_IFREG, 0, MSF_NOATIME, 0, 0 },
		{ S_IFDIR, 0, MSF_NODIRATIME, 0, 0 },
		{ S_IFREG, 0, 0, MNTF_NOATIME, 0 },
		{ S_IFDIR, 0, 0, MNTF_NODIRATIME, 0 },
		{ S_IFREG, 0, 0, 0, 0xffffffffu },
	};
	for (const auto &c : never) {
		f = attr_setup(c.mode | 0755);
		f->inode.i_flags = c.iflags;
		f->sb.s_flags = c.sflags;
		f->mnt.mnt_flags = c.mflags;
		f->inode.i_uid = kuid_t{ c.uid };
		path = { &f->mnt, &f->dentry };
		KT_EXPECT(!__atime_needs_update(&path, &f->inode, false));
	}
	/* No-directory flags leave files alone. */
	f = attr_setup(S_IFREG | 0644);
	f->sb.s_flags = MSF_NODIRATIME;
	f->mnt.mnt_flags = MNTF_NODIRATIME;
	path = { &f->mnt, &f->dentry };
	KT_EXPECT(__atime_needs_update(&path, &f->inode, false));
}

KSELFTEST(vfs_attr_update_time)
{
	struct attr_fixture *f = attr_setup(S_IFREG | 0644);
	struct timespec t = { 1234, 5678 };

	f->inode.i_version = 7;
	KT_EXPECT_EQ(generic_update_time(&f->inode, &t, S_MTIME | S_VERSION), 0);
	KT_EXPECT_EQ(f->inode.i_mtime.tv_sec, 1234);
	KT_EXPECT_EQ(f->inode.i_ctime.tv_sec, 0);
	KT_EXPECT_EQ(f->inode.i_atime.tv_sec, 0);
	KT_EXPECT_EQ(f->inode.i_version, 8);

	/* Change and modification times untouchable: nothing changes. */
	f->inode.i_flags = S_NOCMTIME;
	KT_EXPECT_EQ(file_update_time(&f->file), 0);
	KT_EXPECT_EQ(f->inode.i_mtime.tv_sec, 1234);
}

KSELFTEST(vfs_attr_remove_suid)
{
	kt_nocap nocap;
	static const struct {
		umode_t mode;
		int want;
	} cases[] = {
		{ S_IFREG | 04755, IA_KILL_SUID },
		{ S_IFREG | 02755, IA_KILL_SGID },
		{ S_IFREG | 06755, IA_KILL_SUID | IA_KILL_SGID },
		/* Set-group-id without group execute is a locking mark. */
		{ S_IFREG | 02745, 0 },
		{ S_IFREG | 00755, 0 },
		{ S_IFDIR | 06755, 0 },
	};
	struct attr_fixture *f;

	for (const auto &c : cases) {
		f = attr_setup(c.mode);
		KT_EXPECT_EQ(should_remove_suid(&f->dentry), c.want);
		KT_EXPECT_EQ(dentry_needs_remove_privs(&f->dentry), c.want);
	}

	/* A write strips both bits; a file without set-id bits on a super
	 * block that allows it is then marked and skipped from then on. */
	f = attr_setup(S_IFREG | 06755);
	f->sb.s_flags = MSF_NOSEC;
	KT_EXPECT_EQ(attr_remove_privs(f), 0);
	KT_EXPECT_EQ(f->inode.i_mode, S_IFREG | 0755);
	KT_EXPECT(f->inode.i_flags & S_NOSEC);
	f->inode.i_mode = S_IFREG | 04755;
	KT_EXPECT_EQ(attr_remove_privs(f), 0);
	KT_EXPECT_EQ(f->inode.i_mode, S_IFREG | 04755);

	/* The locking mark stays and is no reason to skip later checks. */
	f = attr_setup(S_IFREG | 02745);
	f->sb.s_flags = MSF_NOSEC;
	KT_EXPECT_EQ(attr_remove_privs(f), 0);
	KT_EXPECT_EQ(f->inode.i_mode, S_IFREG | 02745);
	KT_EXPECT(f->inode.i_flags & S_NOSEC);
	/* Without the super block's consent the mark is never set. */
	f = attr_setup(S_IFREG | 0755);
	KT_EXPECT_EQ(attr_remove_privs(f), 0);
	KT_EXPECT(!(f->inode.i_flags & S_NOSEC));
}

KSELFTEST(vfs_attr_init_owner)
{
	kt_nocap nocap;
	struct attr_fixture *f = attr_setup(S_IFDIR | 02775);
	struct inode *dir = &f->inode, *child = &f->other;

	/* A set-group-id directory of a group the creator is not in. */
	dir->i_gid = kgid_t{ 5 };
	dir->i_uid = kuid_t{ 9 };
	inode_init_owner(child, dir, S_IFREG | 02755);
	KT_EXPECT_EQ(child->i_gid.val, 5u);
	KT_EXPECT_EQ(child->i_uid.val, 0u);
	KT_EXPECT_EQ(child->i_mode, S_IFREG | 0755);
	/* Without group execute the bit is a locking mark and stays. */
	inode_init_owner(child, dir, S_IFREG | 02644);
	KT_EXPECT_EQ(child->i_mode, S_IFREG | 02644);
	inode_init_owner(child, dir, S_IFDIR | 0755);
	KT_EXPECT_EQ(child->i_mode, S_IFDIR | 02755);
	/* A member of the group keeps it. */
	dir->i_gid = kgid_t{ 0 };
	inode_init_owner(child, dir, S_IFREG | 02755);
	KT_EXPECT_EQ(child->i_mode, S_IFREG | 02755);
	/* A plain directory: the creator's group. */
	dir->i_mode = S_IFDIR | 0775;
	dir->i_gid = kgid_t{ 5 };
	inode_init_owner(child, dir, S_IFDIR | 0755);
	KT_EXPECT_EQ(child->i_gid.val, 0u);
	KT_EXPECT_EQ(child->i_mode, S_IFDIR | 0755);

	KT_EXPECT(!inode_owner_or_capable(dir));
	KT_EXPECT(inode_owner_or_capable(child));

	inode_set_flags(child, S_NOATIME, S_NOATIME | S_SYNC);
	child->i_flags |= S_DEAD;
	inode_set_flags(child, S_SYNC, S_NOATIME | S_SYNC);
	KT_EXPECT_EQ(child->i_flags, (unsigned)(S_SYNC | S_DEAD));
}

KSELFTEST(vfs_attr_link_counts)
{
	struct attr_fixture *f = attr_setup(S_IFREG | 0644);
	struct inode *inode = &f->inode;
	auto removing = [&] { return f->sb.s_remove_count.read_relaxed(); };

	set_nlink(inode, 2);
	KT_EXPECT_EQ(removing(), -1);	/* a fixture inode starts at 0 links */
	f->sb.s_remove_count.set(0);
	set_nlink(inode, 0);
	KT_EXPECT_EQ(removing(), 1);
	set_nlink(inode, 0);
	clear_nlink(inode);
	KT_EXPECT_EQ(removing(), 1);
	set_nlink(inode, 3);
	KT_EXPECT_EQ(removing(), 0);
	drop_nlink(inode);
	drop_nlink(inode);
	KT_EXPECT_EQ(removing(), 0);
	drop_nlink(inode);
	KT_EXPECT_EQ(inode->i_nlink, 0u);
	KT_EXPECT_EQ(removing(), 1);
	/* A linkable temporary file comes back without a warning. */
	vfx_inode_set_state(inode, INODE_LINKABLE);
	inc_nlink(inode);
	KT_EXPECT_EQ(inode->i_nlink, 1u);
	KT_EXPECT_EQ(removing(), 0);
}

/* Hands f->inode.i_rwsem, f->other.i_rwsem over to or from its caller: not checked. */
KSELFTEST(vfs_attr_special_and_locking)
	__no_thread_safety_analysis
{
	struct attr_fixture *f = attr_setup(0);

	init_special_inode(&f->inode, S_IFCHR | 0600, 0x500001);
	KT_EXPECT(f->inode.i_fop == &def_chr_fops);
	KT_EXPECT_EQ(f->inode.i_rdev, 0x500001u);
	init_special_inode(&f->other, S_IFBLK | 0600, 0x800000);
	KT_EXPECT(f->other.i_fop == &def_blk_fops);
	init_special_inode(&f->inode, S_IFIFO | 0600, 7);
	KT_EXPECT(f->inode.i_fop == &pipefifo_fops);
	f->other.i_fop = nullptr;
	f->other.i_rdev = 0;
	init_special_inode(&f->other, S_IFSOCK | 0600, 7);
	KT_EXPECT(f->other.i_fop == nullptr);
	KT_EXPECT_EQ(f->other.i_rdev, 0u);

	/* Either order takes both locks; the same inode twice once. */
	f = attr_setup(S_IFREG | 0644);
	lock_two_nondirectories(&f->other, &f->inode);
	KT_EXPECT(!down_write_trylock(&f->inode.i_rwsem));
	KT_EXPECT(!down_write_trylock(&f->other.i_rwsem));
	unlock_two_nondirectories(&f->other, &f->inode);
	lock_two_nondirectories(&f->inode, &f->inode);
	unlock_two_nondirectories(&f->inode, &f->inode);
	lock_two_nondirectories(&f->inode, nullptr);
	unlock_two_nondirectories(&f->inode, nullptr);
	KT_EXPECT(down_write_trylock(&f->inode.i_rwsem));
	KT_EXPECT(down_write_trylock(&f->other.i_rwsem));
	up_write(&f->inode.i_rwsem);
	up_write(&f->other.i_rwsem);
	/* Directories are never locked here. */
	f->other.i_mode = S_IFDIR | 0755;
	lock_two_nondirectories(&f->inode, &f->other);
	KT_EXPECT(down_write_trylock(&f->other.i_rwsem));
	up_write(&f->other.i_rwsem);
	unlock_two_nondirectories(&f->inode, &f->other);
}
