/* Self-tests of dentry cookies: one cookie per entry, the lookup's buffer
 * rule and privilege check, and the release of every cookie with the last
 * user. */
#include <kovra/kselftest.h>
#include <kovra/dcookies.h>
#include <kovra/dcache.h>
#include <kovra/fs.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"
#include "kt_cred.h"

KST_IN_TASK(dcookie_lookup)
{
	static const char want[] = "/dcookie/file";
	struct vfx_env e;
	struct dcookie_user *user;
	unsigned long cookie = 0, again = 0;
	char buf[64];

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	struct dentry *dir = vfx_add(e.root, "dcookie", S_IFDIR | 0755);
	struct dentry *file = dir ? vfx_add(dir, "file", S_IFREG | 0644) : nullptr;
	struct path path = { e.m, file };

	if (!KT_EXPECT(file))
		goto out;
	KT_EXPECT_EQ(get_dcookie(&path, &cookie), -EINVAL);

	user = dcookie_register();
	if (!KT_EXPECT(user))
		goto out;
	KT_EXPECT_EQ(get_dcookie(&path, &cookie), 0);
	KT_EXPECT_EQ(get_dcookie(&path, &again), 0);
	KT_EXPECT_EQ(again, cookie);
	KT_EXPECT(vfx_dentry_flags(file) & DENTRY_HAS_COOKIE);

	memset(buf, 'x', sizeof(buf));
	KT_EXPECT_EQ(sys_lookup_dcookie(cookie, kt_user(buf), sizeof(want)), (long)sizeof(want));
	KT_EXPECT(!memcmp(buf, want, sizeof(want)));
	KT_EXPECT_EQ(sys_lookup_dcookie(cookie, kt_user(buf), sizeof(want) - 1), -ERANGE);
	KT_EXPECT_EQ(sys_lookup_dcookie(cookie + 64, kt_user(buf), sizeof(buf)), -EINVAL);
	KT_EXPECT_EQ(compat_sys_lookup_dcookie((u32)cookie, (u32)(cookie >> 32), kt_user(buf), sizeof(buf)),
		     (long)sizeof(want));
	{
		kt_nocap nocap;

		KT_EXPECT_EQ(sys_lookup_dcookie(cookie, kt_user(buf), sizeof(buf)), -EPERM);
	}

	dcookie_unregister(user);
	KT_EXPECT_EQ(sys_lookup_dcookie(cookie, kt_user(buf), sizeof(buf)), -EINVAL);
	KT_EXPECT(!(vfx_dentry_flags(file) & DENTRY_HAS_COOKIE));
out:
	vfx_env_leave(&e);
}
