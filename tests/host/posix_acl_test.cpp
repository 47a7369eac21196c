/* POSIX ACLs without a kernel: decoding and encoding attribute values,
 * validation, the permission walk (named entries under the mask, group
 * matches that refuse), mode equivalence, inheritance at creation and the
 * chmod rewrite, on hand-built inodes of a super block with ACL support. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include "posix_acl_env.h"
#include <kovra/fs.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/posix_acl.h>
#include <kovra/posix_acl_xattr.h>
#include <kovra/user_namespace.h>

using namespace kovra;

namespace {

struct E {
	int tag, perm;
	unsigned int id;
};

std::vector<unsigned char> blob(const std::vector<E> &es, unsigned int version = 2)
{
	std::vector<unsigned char> v(4 + 8 * es.size());
	memcpy(v.data(), &version, 4);
	for (size_t i = 0; i < es.size(); i++) {
		posix_acl_xattr_entry e = { (uint16_t)es[i].tag, (uint16_t)es[i].perm, es[i].id };
		memcpy(v.data() + 4 + 8 * i, &e, 8);
	}
	return v;
}

posix_acl *make(const std::vector<E> &es)
{
	std::vector<unsigned char> v = blob(es);
	posix_acl *acl = posix_acl_from_xattr(&init_user_ns, v.data(), v.size());
	EXPECT_FALSE(IS_ERR_OR_NULL(acl));
	return acl;
}

const unsigned int U = ACL_UNDEFINED_ID;

/* A zeroed inode of a super block with ACL support, owned by 0:100. */
struct PosixAclInode : ::testing::Test {
	super_block *sb = (super_block *)calloc(1, sizeof(super_block));
	inode *ino = (inode *)calloc(1, sizeof(inode));
	inode_operations ops = {};

	void SetUp() override
	{
		sb->s_flags = MSF_POSIXACL;
		ino->i_sb = sb;
		ino->i_op = &ops;
		ino->i_uid = kuid_t{ 0 };
		ino->i_gid = kgid_t{ 100 };
		ino->i_acl = ino->i_default_acl = nullptr;
		acl_task = {};
	}
	void TearDown() override
	{
		forget_all_cached_acls(ino);
		free(ino);
		free(sb);
	}
};

TEST(PosixAclXattr, DecodingSizesVersionsAndTags)
{
	std::vector<unsigned char> one = blob({ { ACE_OWNER, 7, U } });
	static const struct {
		size_t size;
		long err;	/* 0: a list; 1: none */
	} cases[] = {
		{ 3, -EINVAL }, { 4, 1 }, { 5, -EINVAL }, { 11, -EINVAL }, { 12, 0 },
	};
	for (auto &c : cases) {
		one.resize(c.size < 12 ? 12 : c.size);
		posix_acl *acl = posix_acl_from_xattr(&init_user_ns, one.data(), c.size);
		if (c.err == 1)
			EXPECT_EQ(acl, nullptr) << c.size;
		else if (c.err)
			EXPECT_EQ(PTR_ERR(acl), c.err) << c.size;
		else
			EXPECT_TRUE(!IS_ERR_OR_NULL(acl) && acl->a_count == 1) << c.size;
		if (!IS_ERR_OR_NULL(acl))
			posix_acl_release(acl);
	}
	EXPECT_EQ(posix_acl_from_xattr(&init_user_ns, nullptr, 0), nullptr);

	std::vector<unsigned char> v1 = blob({ { ACE_OWNER, 7, U } }, 1);
	EXPECT_EQ(PTR_ERR(posix_acl_from_xattr(&init_user_ns, v1.data(), v1.size())), -EOPNOTSUPP);
	std::vector<unsigned char> bad = blob({ { 0x40, 7, U } });
	EXPECT_EQ(PTR_ERR(posix_acl_from_xattr(&init_user_ns, bad.data(), bad.size())), -EINVAL);
	std::vector<unsigned char> noid = blob({ { ACE_USER, 7, U } });
	EXPECT_EQ(PTR_ERR(posix_acl_from_xattr(&init_user_ns, noid.data(), noid.size())), -EINVAL);
}

TEST(PosixAclXattr, EncodingRoundTripsAndRefusesSmallBuffers)
{
	std::vector<E> es = { { ACE_OWNER, 6, U }, { ACE_USER, 4, 1000 }, { ACE_OWNER_GROUP, 4, U },
			      { ACE_GROUP, 2, 2000 }, { ACE_MASK, 6, U }, { ACE_OTHER, 0, U } };
	posix_acl *acl = make(es);
	std::vector<unsigned char> want = blob(es), got(want.size());

	EXPECT_EQ(posix_acl_to_xattr(&init_user_ns, acl, nullptr, 0), (int)want.size());
	EXPECT_EQ(posix_acl_to_xattr(&init_user_ns, acl, got.data(), got.size() - 1), -ERANGE);
	EXPECT_EQ(posix_acl_to_xattr(&init_user_ns, acl, got.data(), got.size()), (int)want.size());
	EXPECT_EQ(got, want);
	posix_acl_release(acl);
}

TEST(PosixAclValid, CanonicalOrderAndMask)
{
	static const struct {
		const char *name;
		std::vector<E> es;
		int want;
	} cases[] = {
		{ "minimal", { { ACE_OWNER, 7, U }, { ACE_OWNER_GROUP, 5, U }, { ACE_OTHER, 0, U } }, 0 },
		{ "named with mask",
		  { { ACE_OWNER, 7, U }, { ACE_USER, 7, 5 }, { ACE_OWNER_GROUP, 5, U },
		    { ACE_GROUP, 1, 6 }, { ACE_MASK, 7, U }, { ACE_OTHER, 0, U } }, 0 },
		{ "mask without named", { { ACE_OWNER, 7, U }, { ACE_OWNER_GROUP, 5, U },
					  { ACE_MASK, 7, U }, { ACE_OTHER, 0, U } }, 0 },
		{ "named user without mask", { { ACE_OWNER, 7, U }, { ACE_USER, 7, 5 },
					       { ACE_OWNER_GROUP, 5, U }, { ACE_OTHER, 0, U } },
		  -EINVAL },
		{ "named group without mask", { { ACE_OWNER, 7, U }, { ACE_OWNER_GROUP, 5, U },
						{ ACE_GROUP, 5, 6 }, { ACE_OTHER, 0, U } },
		  -EINVAL },
		{ "no other", { { ACE_OWNER, 7, U }, { ACE_OWNER_GROUP, 5, U } }, -EINVAL },
		{ "no owner", { { ACE_OWNER_GROUP, 5, U }, { ACE_OTHER, 0, U } }, -EINVAL },
		{ "user after group", { { ACE_OWNER, 7, U }, { ACE_OWNER_GROUP, 5, U },
					{ ACE_USER, 7, 5 }, { ACE_MASK, 7, U }, { ACE_OTHER, 0, U } },
		  -EINVAL },
		{ "entry after other", { { ACE_OWNER, 7, U }, { ACE_OWNER_GROUP, 5, U },
					 { ACE_OTHER, 0, U }, { ACE_MASK, 7, U } },
		  -EINVAL },
		{ "two owners", { { ACE_OWNER, 7, U }, { ACE_OWNER, 7, U }, { ACE_OWNER_GROUP, 5, U },
				  { ACE_OTHER, 0, U } },
		  -EINVAL },
		{ "bad permission bit", { { ACE_OWNER, 0x8, U }, { ACE_OWNER_GROUP, 5, U },
					  { ACE_OTHER, 0, U } },
		  -EINVAL },
	};
	for (auto &c : cases) {
		posix_acl *acl = make(c.es);
		EXPECT_EQ(posix_acl_valid(&init_user_ns, acl), c.want) << c.name;
		posix_acl_release(acl);
	}
}

TEST_F(PosixAclInode, PermissionWalk)
{
	/* Owner 0 (rw), user 1000 (rw), user 1001 (r), owning group 100
	 * (none), group 2000 (rw), group 2001 (x), mask r-x, other r. */
	posix_acl *acl = make({ { ACE_OWNER, 6, U }, { ACE_USER, 6, 1000 }, { ACE_USER, 4, 1001 },
				{ ACE_OWNER_GROUP, 0, U }, { ACE_GROUP, 6, 2000 },
				{ ACE_GROUP, 1, 2001 }, { ACE_MASK, 5, U }, { ACE_OTHER, 4, U } });
	static const struct {
		const char *name;
		unsigned int uid;
		std::vector<unsigned int> groups;
		int want, err;
	} cases[] = {
		{ "owner writes unmasked", 0, {}, PERM_WRITE, 0 },
		{ "owner may not execute", 0, {}, PERM_EXEC, -EACCES },
		{ "named user reads", 1000, {}, PERM_READ, 0 },
		{ "named user's write is masked", 1000, {}, PERM_WRITE, -EACCES },
		{ "second named user reads", 1001, {}, PERM_READ, 0 },
		{ "named group reads", 5, { 2000 }, PERM_READ, 0 },
		{ "named group's write is masked", 5, { 2000 }, PERM_WRITE, -EACCES },
		{ "a second matching group grants what the first does not", 5, { 2000, 2001 },
		  PERM_EXEC, 0 },
		{ "matching groups that grant nothing refuse, other aside", 5, { 100 }, PERM_READ,
		  -EACCES },
		{ "other reads", 5, { 7 }, PERM_READ, 0 },
		{ "other may not write", 5, { 7 }, PERM_WRITE, -EACCES },
		{ "the not-block bit is ignored", 1000, {}, PERM_READ | PERM_NOT_BLOCK, 0 },
	};
	for (auto &c : cases) {
		acl_task.fsuid = c.uid;
		acl_task.groups = c.groups;
		EXPECT_EQ(posix_acl_permission(ino, acl, c.want), c.err) << c.name;
	}
	posix_acl_release(acl);
}

TEST(PosixAclMode, EquivalenceAndFromMode)
{
	posix_acl *plain = make({ { ACE_OWNER, 7, U }, { ACE_OWNER_GROUP, 5, U }, { ACE_OTHER, 1, U } });
	posix_acl *masked = make({ { ACE_OWNER, 7, U }, { ACE_OWNER_GROUP, 7, U },
				   { ACE_MASK, 4, U }, { ACE_OTHER, 0, U } });
	umode_t mode = S_IFREG | S_ISUID | 0777;

	EXPECT_EQ(posix_acl_equiv_mode(plain, &mode), 0);
	EXPECT_EQ(mode, S_IFREG | S_ISUID | 0751);
	EXPECT_EQ(posix_acl_equiv_mode(masked, &mode), 1);
	EXPECT_EQ(mode, S_IFREG | S_ISUID | 0740);
	EXPECT_EQ(posix_acl_equiv_mode(nullptr, &mode), 0);

	posix_acl *from = posix_acl_from_mode(0640, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(from));
	EXPECT_EQ(posix_acl_valid(&init_user_ns, from), 0);
	mode = 0;
	EXPECT_EQ(posix_acl_equiv_mode(from, &mode), 0);
	EXPECT_EQ(mode, 0640);
	posix_acl_release(from);
	posix_acl_release(plain);
	posix_acl_release(masked);
}

TEST_F(PosixAclInode, CreationWithoutDefaultAppliesUmask)
{
	posix_acl *dacl, *acl;
	umode_t mode = S_IFREG | 0666;

	acl_task.umask = 027;
	ino->i_mode = S_IFDIR | 0755;
	EXPECT_EQ(posix_acl_create(ino, &mode, &dacl, &acl), 0);
	EXPECT_EQ(mode, S_IFREG | 0640);
	EXPECT_EQ(dacl, nullptr);
	EXPECT_EQ(acl, nullptr);

	mode = S_IFLNK | 0777;
	EXPECT_EQ(posix_acl_create(ino, &mode, &dacl, &acl), 0);
	EXPECT_EQ(mode, S_IFLNK | 0777) << "a link keeps its mode";

	sb->s_flags = 0;
	mode = S_IFREG | 0666;
	EXPECT_EQ(posix_acl_create(ino, &mode, &dacl, &acl), 0);
	EXPECT_EQ(mode, S_IFREG | 0666) << "without ACL support the caller applies the umask";
}

TEST_F(PosixAclInode, CreationInheritsTheDefaultInsteadOfTheUmask)
{
	posix_acl *def = make({ { ACE_OWNER, 7, U }, { ACE_USER, 7, 1000 }, { ACE_OWNER_GROUP, 5, U },
				{ ACE_MASK, 7, U }, { ACE_OTHER, 5, U } });
	posix_acl *plain_def = make({ { ACE_OWNER, 7, U }, { ACE_OWNER_GROUP, 5, U },
				      { ACE_OTHER, 0, U } });
	posix_acl *dacl, *acl;
	umode_t mode;

	acl_task.umask = 077;
	ino->i_mode = S_IFDIR | 0755;
	set_cached_acl(ino, ACLT_DEFAULT, def);

	mode = S_IFREG | 0666;
	ASSERT_EQ(posix_acl_create(ino, &mode, &dacl, &acl), 0);
	EXPECT_EQ(mode, S_IFREG | 0664);
	EXPECT_EQ(dacl, nullptr) << "a file gets no default ACL";
	ASSERT_NE(acl, nullptr);
	EXPECT_EQ(acl->a_entries[0].e_perm, 6);		/* owner cut by the mode */
	EXPECT_EQ(acl->a_entries[1].e_perm, 7);		/* named user kept */
	EXPECT_EQ(acl->a_entries[3].e_perm, 6);		/* mask cut by the mode */
	EXPECT_EQ(acl->a_entries[4].e_perm, 4);		/* other cut by the mode */
	posix_acl_release(acl);

	mode = S_IFDIR | 0777;
	ASSERT_EQ(posix_acl_create(ino, &mode, &dacl, &acl), 0);
	EXPECT_EQ(mode, S_IFDIR | 0775);
	EXPECT_EQ(dacl, def) << "a directory inherits the default ACL itself";
	ASSERT_NE(acl, nullptr);
	posix_acl_release(acl);
	posix_acl_release(dacl);

	set_cached_acl(ino, ACLT_DEFAULT, plain_def);
	mode = S_IFREG | 0666;
	ASSERT_EQ(posix_acl_create(ino, &mode, &dacl, &acl), 0);
	EXPECT_EQ(mode, S_IFREG | 0640);
	EXPECT_EQ(acl, nullptr) << "a default that mode bits express leaves no ACL";
	posix_acl_release(def);
	posix_acl_release(plain_def);
}

TEST(PosixAclChmod, RewritesOwnerMaskAndOther)
{
	posix_acl *acl = make({ { ACE_OWNER, 7, U }, { ACE_USER, 7, 1000 }, { ACE_OWNER_GROUP, 5, U },
				{ ACE_MASK, 7, U }, { ACE_OTHER, 5, U } });
	posix_acl *nomask = make({ { ACE_OWNER, 7, U }, { ACE_OWNER_GROUP, 5, U },
				   { ACE_OTHER, 5, U } });

	ASSERT_EQ(__posix_acl_chmod(&acl, GFP_KERNEL, S_IFREG | 0610), 0);
	EXPECT_EQ(acl->a_entries[0].e_perm, 6);
	EXPECT_EQ(acl->a_entries[1].e_perm, 7) << "named entries keep their bits";
	EXPECT_EQ(acl->a_entries[2].e_perm, 5) << "the owning group keeps its bits under a mask";
	EXPECT_EQ(acl->a_entries[3].e_perm, 1);
	EXPECT_EQ(acl->a_entries[4].e_perm, 0);
	ASSERT_EQ(__posix_acl_chmod(&nomask, GFP_KERNEL, S_IFREG | 0640), 0);
	EXPECT_EQ(nomask->a_entries[1].e_perm, 4) << "without a mask the owning group takes them";
	posix_acl_release(acl);
	posix_acl_release(nomask);
}

TEST_F(PosixAclInode, UpdateModeDropsEquivalentListsAndSetGid)
{
	posix_acl *plain = make({ { ACE_OWNER, 7, U }, { ACE_OWNER_GROUP, 5, U }, { ACE_OTHER, 0, U } });
	posix_acl *p = plain;
	umode_t mode;

	ino->i_mode = S_IFREG | S_ISGID | 0644;
	acl_task.fsuid = 0;
	acl_task.groups = { 7 };
	ASSERT_EQ(posix_acl_update_mode(ino, &mode, &p), 0);
	EXPECT_EQ(p, nullptr);
	EXPECT_EQ(mode, S_IFREG | 0750) << "set-group-ID goes for a task outside the group";
	acl_task.groups = { 100 };
	p = plain;
	ASSERT_EQ(posix_acl_update_mode(ino, &mode, &p), 0);
	EXPECT_EQ(mode, S_IFREG | S_ISGID | 0750);
	posix_acl_release(plain);
}

} // namespace
