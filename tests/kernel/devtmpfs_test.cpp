/* Self-tests of devtmpfs through the instance itself: mounted once more
 * (every mount is the same instance) as a task's root, its nodes are
 * checked with the path calls while fixture devices come and go: names,
 * modes, owners, the directories made above a node and removed after it,
 * and what user space made or replaced staying put. */
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kdev_t.h>
#include <kovra/kselftest.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/stat.h>
#include <asm/uaccess.h>
#include <uapi/kovra/openflags.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"

#define KTD_MAJOR 241

KOVRA_BEGIN_DECLS

/* The fixture class names minors 3 and 4 below kovratest/, 7 and 8 both
 * "kovratest/same"; the others keep their device names. */
static char *ktd_devnode(struct device *dev, umode_t *mode)
{
	switch (MINOR(dev->devt)) {
	case 3:
		if (mode)
			*mode = 0660;
		return kasprintf(GFP_KERNEL, "kovratest/node3");
	case 4:
		return kasprintf(GFP_KERNEL, "kovratest/node4");
	case 7:
	case 8:
		return kasprintf(GFP_KERNEL, "kovratest/same");
	}
	return nullptr;
}

/* A device type that also names an owner. */
static char *ktd_owned_devnode(struct device *dev, umode_t *mode, u32 *uid, u32 *gid)
{
	if (mode)
		*mode = 0640;
	if (uid)
		*uid = 1000;
	if (gid)
		*gid = 1001;
	return nullptr;
}

static const struct device_type ktd_owned_type = {
	.name = "ktd_owned",
	.devnode = ktd_owned_devnode,
};

static void ktd_release(struct device *dev)
{
	kfree(dev);
}

/* The instance as the task's root, and the fixture class. */
struct ktd_env {
	struct vfsmount *mnt;
	struct class_ *cls;
	mm_segment_t old_fs;
};

static bool ktd_enter(struct kselftest_ctx *__kst_ctx, struct ktd_env *e)
{
	struct file_system_type *type = get_fs_type("devtmpfs");

	if (!KT_EXPECT(type))
		return false;
	e->mnt = kern_mount(type);
	put_filesystem(type);
	if (!KT_EXPECT(!IS_ERR(e->mnt)))
		return false;
	e->cls = class_create(nullptr, "kovratest");
	if (!KT_EXPECT(!IS_ERR(e->cls))) {
		kern_unmount(e->mnt);
		return false;
	}
	e->cls->devnode = ktd_devnode;

	struct path root = { e->mnt, e->mnt->mnt_root };

	vfx_task_begin(&root);
	e->old_fs = get_fs();
	set_fs(KERNEL_DS);
	return true;
}

static void ktd_leave(struct ktd_env *e)
{
	set_fs(e->old_fs);
	vfx_task_end();
	class_destroy(e->cls);
	kern_unmount(e->mnt);
}

static struct device *ktd_add(struct ktd_env *e, unsigned int minor, const char *name)
{
	return device_create(e->cls, nullptr, MKDEV(KTD_MAJOR, minor), nullptr, "%s", name);
}

static void ktd_del(struct ktd_env *e, unsigned int minor)
{
	device_destroy(e->cls, MKDEV(KTD_MAJOR, minor));
}

/* The entry's mode (type and permissions), or the stat error. */
static long ktd_mode(const char *name)
{
	struct kstat st;
	int err = vfs_stat(kt_user(name), &st);

	return err ? err : st.mode;
}

KST_IN_TASK(devtmpfs_nodes_and_their_directories)
{
	struct ktd_env e;
	struct kstat st;

	if (!ktd_enter(__kst_ctx, &e))
		return;

	/* A plain name: a character node with the device's number, 0600,
	 * owned by root. */
	KT_EXPECT(!IS_ERR(ktd_add(&e, 1, "ktd_plain")));
	if (KT_EXPECT_EQ(vfs_stat(kt_user("ktd_plain"), &st), 0)) {
		KT_EXPECT_EQ(st.mode, S_IFCHR | 0600);
		KT_EXPECT_EQ(st.rdev, MKDEV(KTD_MAJOR, 1));
		KT_EXPECT_EQ(st.uid.val, 0);
		KT_EXPECT_EQ(st.gid.val, 0);
	}
	ktd_del(&e, 1);
	KT_EXPECT_EQ(ktd_mode("ktd_plain"), -ENOENT);

	/* The class's name and mode; the directory above is made 0755 and
	 * goes with the last node below it. */
	KT_EXPECT(!IS_ERR(ktd_add(&e, 3, "node3")));
	KT_EXPECT(!IS_ERR(ktd_add(&e, 4, "node4")));
	KT_EXPECT_EQ(ktd_mode("kovratest"), S_IFDIR | 0755);
	KT_EXPECT_EQ(ktd_mode("kovratest/node3"), S_IFCHR | 0660);
	KT_EXPECT_EQ(ktd_mode("kovratest/node4"), S_IFCHR | 0600);
	ktd_del(&e, 3);
	KT_EXPECT_EQ(ktd_mode("kovratest/node3"), -ENOENT);
	KT_EXPECT_EQ(ktd_mode("kovratest"), S_IFDIR | 0755);
	ktd_del(&e, 4);
	KT_EXPECT_EQ(ktd_mode("kovratest"), -ENOENT);

	/* "!" in a device name is a directory separator for its node. */
	KT_EXPECT(!IS_ERR(ktd_add(&e, 5, "ktd_disk!c0")));
	KT_EXPECT_EQ(ktd_mode("ktd_disk/c0"), S_IFCHR | 0600);
	ktd_del(&e, 5);
	KT_EXPECT_EQ(ktd_mode("ktd_disk"), -ENOENT);

	/* An owner named by the device's type. */
	struct device *dev = (struct device *)kzalloc(sizeof(*dev), GFP_KERNEL);

	if (KT_EXPECT(dev)) {
		device_initialize(dev);
		dev->devt = MKDEV(KTD_MAJOR, 6);
		dev->class_ = e.cls;
		dev->type = &ktd_owned_type;
		dev->release = ktd_release;
		dev_set_name(dev, "ktd_owned");
		if (KT_EXPECT_EQ(device_add(dev), 0)) {
			if (KT_EXPECT_EQ(vfs_stat(kt_user("ktd_owned"), &st), 0)) {
				KT_EXPECT_EQ(st.mode, S_IFCHR | 0640);
				KT_EXPECT_EQ(st.uid.val, 1000);
				KT_EXPECT_EQ(st.gid.val, 1001);
			}
			/* A hard link outlives the node without its access. */
			KT_EXPECT_EQ(sys_link(kt_user("ktd_owned"), kt_user("ktd_link")), 0);
			device_del(dev);
			KT_EXPECT_EQ(ktd_mode("ktd_owned"), -ENOENT);
			if (KT_EXPECT_EQ(vfs_stat(kt_user("ktd_link"), &st), 0)) {
				KT_EXPECT_EQ(st.mode, S_IFCHR);
				KT_EXPECT_EQ(st.uid.val, 0);
				KT_EXPECT_EQ(st.gid.val, 0);
			}
			KT_EXPECT_EQ(sys_unlink(kt_user("ktd_link")), 0);
		}
		put_device(dev);
	}

	ktd_leave(&e);
}

KST_IN_TASK(devtmpfs_leaves_what_user_space_made)
{
	struct ktd_env e;
	struct kstat st;
	long fd;

	if (!ktd_enter(__kst_ctx, &e))
		return;

	/* A directory the user made stays when its last node goes. */
	KT_EXPECT_EQ(sys_mkdir(kt_user("kovratest"), 0700), 0);
	KT_EXPECT(!IS_ERR(ktd_add(&e, 3, "node3")));
	KT_EXPECT_EQ(ktd_mode("kovratest/node3"), S_IFCHR | 0660);
	ktd_del(&e, 3);
	KT_EXPECT_EQ(ktd_mode("kovratest/node3"), -ENOENT);
	KT_EXPECT_EQ(ktd_mode("kovratest"), S_IFDIR | 0700);
	KT_EXPECT_EQ(sys_rmdir(kt_user("kovratest")), 0);

	/* A node the user replaced by a file stays, and so does the
	 * directory holding it. */
	KT_EXPECT(!IS_ERR(ktd_add(&e, 3, "node3")));
	KT_EXPECT_EQ(sys_unlink(kt_user("kovratest/node3")), 0);
	fd = SyS_open(kt_user("kovratest/node3"), O_CREAT | O_WRONLY, 0644);
	if (KT_EXPECT(fd >= 0))
		SyS_close((unsigned int)fd);
	ktd_del(&e, 3);
	KT_EXPECT_EQ(ktd_mode("kovratest/node3"), S_IFREG | 0644);
	KT_EXPECT_EQ(sys_unlink(kt_user("kovratest/node3")), 0);

	/* So does a node the user made again with the same number. */
	KT_EXPECT(!IS_ERR(ktd_add(&e, 3, "node3")));
	KT_EXPECT_EQ(sys_unlink(kt_user("kovratest/node3")), 0);
	KT_EXPECT_EQ(sys_mknod(kt_user("kovratest/node3"), S_IFCHR | 0600,
			       new_encode_dev(MKDEV(KTD_MAJOR, 3))), 0);
	ktd_del(&e, 3);
	KT_EXPECT_EQ(ktd_mode("kovratest/node3"), S_IFCHR | 0600);
	KT_EXPECT_EQ(sys_unlink(kt_user("kovratest/node3")), 0);
	/* The thread's directory, empty now, goes with the next node. */
	KT_EXPECT(!IS_ERR(ktd_add(&e, 4, "node4")));
	ktd_del(&e, 4);
	KT_EXPECT_EQ(ktd_mode("kovratest"), -ENOENT);

	/* Two devices that want one name: the second registers without a
	 * node, and its removal leaves the first one's. */
	KT_EXPECT(!IS_ERR(ktd_add(&e, 7, "same7")));
	KT_EXPECT(!IS_ERR(ktd_add(&e, 8, "same8")));
	if (KT_EXPECT_EQ(vfs_stat(kt_user("kovratest/same"), &st), 0))
		KT_EXPECT_EQ(st.rdev, MKDEV(KTD_MAJOR, 7));
	ktd_del(&e, 8);
	KT_EXPECT_EQ(ktd_mode("kovratest/same"), S_IFCHR | 0600);
	ktd_del(&e, 7);
	KT_EXPECT_EQ(ktd_mode("kovratest"), -ENOENT);

	ktd_leave(&e);
}

KOVRA_END_DECLS
