/* sysfs mounted for the self-tests that go through the system calls. */
#include <kovra/file.h>
#include <kovra/fs_struct.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/pnode.h>
#include <kovra/read_write.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/syscalls.h>
#include <uapi/kovra/openflags.h>
#include "kt_sysfs_mount.h"
#include "vfs_fixture.h"

KOVRA_BEGIN_DECLS

bool kt_sysfs_mount_enter(struct kselftest_ctx *__kst_ctx, struct kt_sysfs_mount *m,
			  const char *dir)
{
	return kt_fs_mount_enter(__kst_ctx, m, dir, "sysfs");
}

bool kt_fs_mount_enter(struct kselftest_ctx *__kst_ctx, struct kt_sysfs_mount *m, const char *dir,
		       const char *type)
{
	struct mnt_namespace *ns = current_mnt_ns();

	if (!KT_EXPECT(ns))
		return false;
	m->dir = dir;
	m->root.mnt = &ns->root->mnt;
	m->root.dentry = ns->root->mnt.mnt_root;
	vfx_task_begin(&m->root);
	m->old_fs = get_fs();
	set_fs(KERNEL_DS);
	if (KT_EXPECT(current->fs) && KT_EXPECT_EQ(sys_mkdir(kt_user(dir), 0755), 0) &&
	    KT_EXPECT_EQ(sys_mount(kt_user((char *)type), kt_user((char *)dir), kt_user((char *)type), 0, nullptr), 0))
		return true;
	sys_rmdir(kt_user(dir));
	set_fs(m->old_fs);
	vfx_task_end();
	return false;
}

void kt_sysfs_mount_leave(struct kselftest_ctx *__kst_ctx, struct kt_sysfs_mount *m)
{
	flush_delayed_fput();
	KT_EXPECT_EQ(SyS_umount(kt_user((char *)m->dir), 0), 0);
	KT_EXPECT_EQ(sys_rmdir(kt_user(m->dir)), 0);
	set_fs(m->old_fs);
	vfx_task_end();
}

long kt_sysfs_write(const char *path, const char *text)
{
	long fd = SyS_open(kt_user(path), O_WRONLY, 0);
	long n;

	if (fd < 0)
		return fd;
	n = sys_write((unsigned int)fd, kt_user(text), strlen(text));
	SyS_close((unsigned int)fd);
	return n;
}

long kt_sysfs_read(const char *path, char *buf, size_t size)
{
	long fd = SyS_open(kt_user(path), O_RDONLY, 0);
	long n;

	if (fd < 0)
		return fd;
	n = sys_read((unsigned int)fd, kt_user(buf), size - 1);
	SyS_close((unsigned int)fd);
	buf[n > 0 ? n : 0] = 0;
	return n;
}

KOVRA_END_DECLS
