/* Self-test helper: sysfs mounted on a directory of the first namespace,
 * seen by a task with a private root there and with kernel buffers taken
 * as user ones, so that tests read and write attributes through the
 * system calls. */
#ifndef KOVRA_TESTS_KT_SYSFS_MOUNT_H
#define KOVRA_TESTS_KT_SYSFS_MOUNT_H

#include <kovra/kselftest.h>
#include <kovra/fs.h>
#include <asm/uaccess.h>

struct kt_sysfs_mount {
	const char *dir;
	struct path root;
	mm_segment_t old_fs;
};

KOVRA_BEGIN_DECLS
/* Mounts sysfs on dir (made for it); false, with the failed check
 * counted for ctx and nothing left behind, when that fails. */
bool kt_sysfs_mount_enter(struct kselftest_ctx *ctx, struct kt_sysfs_mount *m, const char *dir);
/* The same with a file system of another type (cgroup2, ...). */
bool kt_fs_mount_enter(struct kselftest_ctx *ctx, struct kt_sysfs_mount *m, const char *dir,
		       const char *type);
/* Unmounts, removes the directory and gives the task back. */
void kt_sysfs_mount_leave(struct kselftest_ctx *ctx, struct kt_sysfs_mount *m);
/* One write of text to path: the byte count or -errno. */
long kt_sysfs_write(const char *path, const char *text);
/* One read of path into buf, ended by a 0 byte: the byte count or
 * -errno. */
long kt_sysfs_read(const char *path, char *buf, size_t size);
KOVRA_END_DECLS

#endif
