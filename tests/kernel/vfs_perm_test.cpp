/* Self-tests of the permission check on hand-made inodes.  The test task
 * runs with ids 0; most checks drop every capability so that the mode bits
 * alone decide. */
#include <kovra/kselftest.h>
#include <kovra/fs.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/spinlock.h>
#include <kovra/capability.h>
#include "kt_cred.h"

namespace {

struct perm_fixture {
	struct super_block sb;
	struct inode inode;
};

/* The inode has a const member: the fixture lives in raw storage. */
alignas(perm_fixture) char perm_storage[sizeof(perm_fixture)];

int perm_calls;

int perm_refuse_write(struct inode *inode, int mask)
{
	perm_calls++;
	return (mask & PERM_WRITE) ? -EACCES : 0;
}

const struct inode_operations plain_iops = {};
const struct inode_operations own_perm_iops = { .permission = perm_refuse_write };

struct perm_fixture *perm_setup(umode_t mode, u32 uid, u32 gid)
{
	struct perm_fixture *f = (struct perm_fixture *)perm_storage;

	memset(f, 0, sizeof(*f));
	spin_lock_init(&f->inode.i_lock);
	f->inode.i_sb = &f->sb;
	f->inode.i_op = &plain_iops;
	f->inode.i_mode = mode;
	f->inode.i_uid = kuid_t{ uid };
	f->inode.i_gid = kgid_t{ gid };
	return f;
}

} // namespace

KSELFTEST(vfs_permission_modes)
{
	kt_nocap nocap;
	static const struct {
		umode_t mode;
		u32 uid, gid;
		int mask;
		int want;
	} cases[] = {
		/* The owner's bits decide for the owner, even when others may. */
		{ S_IFREG | 0077, 0, 0, PERM_READ, -EACCES },
		{ S_IFREG | 0600, 0, 5, PERM_READ | PERM_WRITE, 0 },
		{ S_IFREG | 0400, 0, 5, PERM_WRITE, -EACCES },
		/* Not the owner but in the group: the group bits. */
		{ S_IFREG | 0740, 7, 0, PERM_READ, 0 },
		{ S_IFREG | 0704, 7, 0, PERM_READ, -EACCES },
		/* Neither: the other bits. */
		{ S_IFREG | 0004, 7, 8, PERM_READ, 0 },
		{ S_IFREG | 0770, 7, 8, PERM_READ, -EACCES },
		{ S_IFDIR | 0001, 7, 8, PERM_EXEC, 0 },
		{ S_IFDIR | 0006, 7, 8, PERM_EXEC, -EACCES },
		/* Bits outside read, write and exec are not compared. */
		{ S_IFREG | 0400, 0, 0, PERM_READ | PERM_OPEN | PERM_ACCESS, 0 },
		/* A write needs a mapped owner and group. */
		{ S_IFREG | 0666, 0xffffffffu, 0, PERM_WRITE, -EACCES },
		{ S_IFREG | 0666, 0, 0xffffffffu, PERM_WRITE, -EACCES },
		{ S_IFREG | 0666, 0xffffffffu, 0, PERM_READ, 0 },
	};
	struct perm_fixture *f;

	for (unsigned i = 0; i < ARRAY_SIZE(cases); i++) {
		f = perm_setup(cases[i].mode, cases[i].uid, cases[i].gid);
		int got = inode_permission(&f->inode, cases[i].mask);
		KT_EXPECT_EQ(got, cases[i].want);
		/* The fast-path flag is learnt once the inode lacks a method;
		 * an unmapped writer is refused before the method is sought. */
		bool early = (cases[i].mask & PERM_WRITE) &&
			     (cases[i].uid == 0xffffffffu || cases[i].gid == 0xffffffffu);
		KT_EXPECT_EQ(!!(f->inode.i_opflags & IOP_FASTPERM), !early);
	}
}

KSELFTEST(vfs_permission_order)
{
	kt_nocap nocap;
	struct perm_fixture *f;

	/* Read-only file system: files, directories and links refuse writes
	 * before anything else; devices, FIFOs and sockets go on. */
	static const umode_t types[] = { S_IFREG, S_IFDIR, S_IFLNK };
	for (umode_t t : types) {
		f = perm_setup(t | 0777, 0, 0);
		f->sb.s_flags = MSF_RDONLY;
		f->inode.i_flags = S_IMMUTABLE;
		KT_EXPECT_EQ(inode_permission(&f->inode, PERM_WRITE), -EROFS);
		/* The caller that checks another super block skips it. */
		KT_EXPECT_EQ(__inode_permission(&f->inode, PERM_WRITE), -EPERM);
		KT_EXPECT_EQ(inode_permission(&f->inode, PERM_READ), 0);
	}
	static const umode_t others[] = { S_IFCHR, S_IFBLK, S_IFIFO, S_IFSOCK };
	for (umode_t t : others) {
		f = perm_setup(t | 0666, 0, 0);
		f->sb.s_flags = MSF_RDONLY;
		f->inode.i_rdev = 0x100001;
		KT_EXPECT_EQ(inode_permission(&f->inode, PERM_WRITE), 0);
	}

	/* Immutable: no writing even by the owner with every bit set. */
	f = perm_setup(S_IFREG | 0777, 0, 0);
	f->inode.i_flags = S_IMMUTABLE;
	KT_EXPECT_EQ(inode_permission(&f->inode, PERM_WRITE), -EPERM);
	KT_EXPECT_EQ(inode_permission(&f->inode, PERM_READ | PERM_EXEC), 0);

	/* A file system's own method replaces the mode check entirely and is
	 * asked every time. */
	f = perm_setup(S_IFREG | 0000, 0, 0);
	f->inode.i_op = &own_perm_iops;
	perm_calls = 0;
	KT_EXPECT_EQ(inode_permission(&f->inode, PERM_READ), 0);
	KT_EXPECT_EQ(inode_permission(&f->inode, PERM_WRITE), -EACCES);
	KT_EXPECT_EQ(perm_calls, 2);
	KT_EXPECT(!(f->inode.i_opflags & IOP_FASTPERM));
	/* ... but not the immutable check in front of it. */
	f->inode.i_flags = S_IMMUTABLE;
	KT_EXPECT_EQ(inode_permission(&f->inode, PERM_WRITE), -EPERM);
	KT_EXPECT_EQ(perm_calls, 2);
}

KSELFTEST(vfs_permission_acl_enabled)
{
	kt_nocap nocap;
	struct perm_fixture *f;

	/* ACLs enabled, no ACL stored: the same answers as without, in both
	 * walk modes; a group bit of 0 skips the ACL entirely. */
	static const umode_t modes[] = { S_IFREG | 0644, S_IFREG | 0604, S_IFREG | 0600 };
	for (umode_t m : modes) {
		for (int rcu = 0; rcu < 2; rcu++) {
			f = perm_setup(m, 7, 0);
			f->sb.s_flags = MSF_POSIXACL;
			int mask = PERM_READ | (rcu ? PERM_NOT_BLOCK : 0);
			int want = (m & 0040) ? 0 : -EACCES;
			KT_EXPECT_EQ(generic_permission(&f->inode, mask), want);
		}
	}
}

KSELFTEST(vfs_permission_capabilities)
{
	/* Owner 7, group 8: the task (ids 0) falls to the other bits. */
	static const struct {
		umode_t mode;
		int mask;
		int cap;	/* the one capability held, -1 for all */
		int want;
	} cases[] = {
		/* Access override: files and directories, but execution only
		 * with some exec bit set. */
		{ S_IFREG | 0000, PERM_READ | PERM_WRITE, CAP_DAC_OVERRIDE, 0 },
		{ S_IFREG | 0000, PERM_EXEC, CAP_DAC_OVERRIDE, -EACCES },
		{ S_IFREG | 0100, PERM_EXEC, CAP_DAC_OVERRIDE, 0 },
		{ S_IFDIR | 0000, PERM_EXEC | PERM_WRITE, CAP_DAC_OVERRIDE, 0 },
		/* Read-and-search override: reads and searches, never writes. */
		{ S_IFREG | 0000, PERM_READ, CAP_DAC_READ_SEARCH, 0 },
		{ S_IFREG | 0000, PERM_WRITE, CAP_DAC_READ_SEARCH, -EACCES },
		{ S_IFDIR | 0000, PERM_EXEC | PERM_READ, CAP_DAC_READ_SEARCH, 0 },
		{ S_IFREG | 0000, PERM_EXEC, CAP_DAC_READ_SEARCH, -EACCES },
		/* The initial credentials hold every capability. */
		{ S_IFREG | 0000, PERM_READ | PERM_WRITE, -1, 0 },
	};

	for (const auto &c : cases) {
		struct cred *one = c.cap < 0 ? prepare_creds() : kt_nocap_new();
		const struct cred *old;

		if (!KT_EXPECT(one))
			return;
		if (c.cap >= 0)
			cap_raise(&one->cap_effective, c.cap);
		old = kt_override(one);
		struct perm_fixture *f = perm_setup(c.mode, 7, 8);
		KT_EXPECT_EQ(inode_permission(&f->inode, c.mask), c.want);
		revert_creds(old);
	}
	KT_EXPECT(capable(CAP_SYS_ADMIN));
}
