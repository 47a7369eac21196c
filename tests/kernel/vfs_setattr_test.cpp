/* Self-tests of attribute changes through notify_change on the fixture's
 * inodes (no setattr method of their own): the immutable and append-only
 * rules, times set to now or to given values, set-id removal, ownership
 * and size limits. */
#include <kovra/kselftest.h>
#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include "sched_tasks.h"
#include "kt_cred.h"
#include "vfs_fixture.h"

namespace {

int do_change(struct dentry *d, struct iattr *ia)
{
	int ret;

	inode_lock(d->d_inode);
	ret = notify_change(d, ia, nullptr);
	inode_unlock(d->d_inode);
	return ret;
}

} // namespace

KST_IN_TASK(vfs_setattr_rules)
{
	struct vfx fx;

	if (!KT_EXPECT(vfx_mount(&fx)))
		return;
	struct dentry *d = vfx_add(fx.root.dentry, "f", S_IFREG | 0644);
	if (!KT_EXPECT(d))
		goto out;

	{
		static const struct {
			const char *what;
			unsigned i_flags;
			umode_t i_mode;
			u32 i_uid;
			bool nocap;
			unsigned ia_valid;
			int want;
		} cases[] = {
			{ "chmod of an append-only file", S_APPEND, 0644, 0, false, IA_MODE, -EPERM },
			{ "chown of an immutable file", S_IMMUTABLE, 0644, 0, false, IA_UID, -EPERM },
			{ "given times on an append-only file", S_APPEND, 0644, 0, false,
			  IA_ATIME | IA_MTIME | IA_ATIME_SET | IA_MTIME_SET | IA_TIMES_SET, -EPERM },
			{ "times set to now on an append-only file", S_APPEND, 0644, 0, true,
			  IA_ATIME | IA_MTIME | IA_TOUCH, 0 },
			{ "times set to now on an immutable file", S_IMMUTABLE, 0644, 0, false,
			  IA_ATIME | IA_MTIME | IA_TOUCH, -EPERM },
			/* Not the owner, but may write: now yes, given times no. */
			{ "a writer sets times to now", 0, 0666, 7, true,
			  IA_ATIME | IA_MTIME | IA_TOUCH, 0 },
			{ "a writer gives times", 0, 0666, 7, true,
			  IA_ATIME | IA_MTIME | IA_ATIME_SET | IA_MTIME_SET | IA_TIMES_SET | IA_TOUCH,
			  -EPERM },
			{ "a reader sets times to now", 0, 0644, 7, true,
			  IA_ATIME | IA_MTIME | IA_TOUCH, -EACCES },
			{ "the owner gives times", 0, 0644, 0, true,
			  IA_ATIME | IA_MTIME | IA_ATIME_SET | IA_MTIME_SET | IA_TIMES_SET, 0 },
			{ "chmod by another", 0, 0644, 7, true, IA_MODE, -EPERM },
			{ "chmod by the owner-override right", 0, 0644, 7, false, IA_MODE, 0 },
		};
		for (const auto &c : cases) {
			struct inode *inode = d->d_inode;
			struct iattr ia = {};
			const struct cred *old = c.nocap ? kt_override(kt_nocap_new()) : nullptr;

			inode->i_flags = c.i_flags;
			inode->i_mode = S_IFREG | c.i_mode;
			inode->i_uid = kuid_t{ c.i_uid };
			ia.ia_valid = c.ia_valid;
			ia.ia_mode = S_IFREG | 0600;
			ia.ia_uid = kuid_t{ 3 };
			KT_EXPECT_EQ(do_change(d, &ia), c.want);
			if (old)
				revert_creds(old);
		}
		d->d_inode->i_flags = 0;
		d->d_inode->i_uid = kuid_t{ 0 };
	}

	{
		kt_nocap nocap;
		struct inode *inode = d->d_inode;
		struct iattr ia = {};

		/* Nothing to kill: no change, not even the change time. */
		inode->i_mode = S_IFREG | 0755;
		inode->i_ctime = { 1, 1 };
		ia.ia_valid = IA_KILL_SUID | IA_KILL_SGID;
		KT_EXPECT_EQ(do_change(d, &ia), 0);
		KT_EXPECT(inode->i_ctime.tv_sec == 1 && inode->i_ctime.tv_nsec == 1);
		/* A locking mark (set-group-id without group execute) stays. */
		inode->i_mode = S_IFREG | 02745;
		KT_EXPECT_EQ(do_change(d, &ia), 0);
		KT_EXPECT_EQ(inode->i_mode, S_IFREG | 02745);
		/* Real set-id bits go. */
		inode->i_mode = S_IFREG | 06755;
		KT_EXPECT_EQ(do_change(d, &ia), 0);
		KT_EXPECT_EQ(inode->i_mode, S_IFREG | 0755);
		/* The change time moves when asked to. */
		ia.ia_valid = IA_CTIME;
		KT_EXPECT_EQ(do_change(d, &ia), 0);
		KT_EXPECT(inode->i_ctime.tv_sec != 1 || inode->i_ctime.tv_nsec != 1);

		/* chown by the owner: to itself yes, to another no. */
		ia = {};
		ia.ia_valid = IA_UID;
		ia.ia_uid = kuid_t{ 0 };
		KT_EXPECT_EQ(do_change(d, &ia), 0);
		ia.ia_uid = kuid_t{ 9 };
		KT_EXPECT_EQ(do_change(d, &ia), -EPERM);
		KT_EXPECT_EQ(inode->i_uid.val, 0u);

		/* A group the owner is not in takes the set-group-id bit away. */
		ia = {};
		ia.ia_valid = IA_MODE;
		inode->i_gid = kgid_t{ 4 };
		ia.ia_mode = S_IFREG | 02750;
		KT_EXPECT_EQ(do_change(d, &ia), 0);
		KT_EXPECT_EQ(inode->i_mode, S_IFREG | 0750);
		inode->i_gid = kgid_t{ 0 };
	}

	{
		/* Sizes: growing past the super block's limit is refused,
		 * shrinking is not checked against it. */
		struct inode *inode = d->d_inode;
		struct iattr ia = {};
		loff_t saved = inode->i_sb->s_maxbytes;

		inode->i_sb->s_maxbytes = 4096;
		ia.ia_valid = IA_SIZE;
		ia.ia_size = 8192;
		KT_EXPECT_EQ(do_change(d, &ia), -EFBIG);
		inode->i_size = 16384;
		KT_EXPECT_EQ(do_change(d, &ia), 0);
		KT_EXPECT_EQ(inode->i_size, 8192);
		inode->i_flags = S_SWAPFILE;
		ia.ia_size = 0;
		KT_EXPECT_EQ(do_change(d, &ia), -ETXTBSY);
		inode->i_flags = 0;
		inode->i_sb->s_maxbytes = saved;
		inode->i_size = 0;
	}
	dput(d);
out:
	vfx_umount(&fx);
}
