/* Self-tests of the mount calls, propagation and namespaces, made through
 * the system calls from a kernel task whose root is the first namespace's
 * root, as start-up code makes them. */
#include <kovra/attr_calls.h>
#include <kovra/kselftest.h>
#include <kovra/mount.h>
#include <kovra/pnode.h>
#include <kovra/nsproxy.h>
#include <kovra/fs.h>
#include <kovra/fs_struct.h>
#include <kovra/namei.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/ramfs.h>
#include <kovra/root_dev.h>
#include <kovra/sched.h>
#include <kovra/start.h>
#include <kovra/stat.h>
#include <kovra/string.h>
#include <kovra/user_namespace.h>
#include <asm/setup_arch.h>
#include <asm/uaccess.h>
#include "log_capture.h"
#include "sched_tasks.h"
#include "vfs_fixture.h"

namespace {

/* A private root and working directory at the namespace's root, and
 * kernel names accepted by the calls. */
struct mt_env {
	mm_segment_t old_fs;
	struct path root;
};

bool mt_enter(struct mt_env *e)
{
	struct mnt_namespace *ns = current_mnt_ns();

	if (!ns)
		return false;
	e->root.mnt = &ns->root->mnt;
	e->root.dentry = ns->root->mnt.mnt_root;
	vfx_task_begin(&e->root);
	e->old_fs = get_fs();
	set_fs(KERNEL_DS);
	return current->fs != nullptr;
}

void mt_leave(struct mt_env *e)
{
	set_fs(e->old_fs);
	vfx_task_end();
}

long mt_mount(const char *dev, const char *dir, const char *type, unsigned long flags,
	      const char *data = nullptr)
{
	return sys_mount(kt_user((char *)dev), kt_user((char *)dir), kt_user((char *)type), flags, kt_user((void *)data));
}

long mt_umount(const char *name, int flags)
{
	return SyS_umount(kt_user((char *)name), flags);
}

/* The mount a name resolves to (not referenced), or null. */
struct vfsmount *mt_mnt_of(const char *name)
{
	struct path p;

	if (kern_path(name, LK_FOLLOW, &p))
		return nullptr;
	path_put(&p);
	return p.mnt;
}

bool mt_is_mount_root(const char *name)
{
	struct path p;
	bool root;

	if (kern_path(name, LK_FOLLOW, &p))
		return false;
	root = p.dentry == p.mnt->mnt_root;
	path_put(&p);
	return root;
}

/* How many mounts sit on mountpoint dentry mp directly under parent. */
int mt_children_at(struct vfsmount *parent, struct dentry *mp)
{
	struct mount *c;
	int n = 0;

	down_read(&namespace_sem);
	list_for_each_entry(c, &real_mount(parent)->mnt_mounts, mnt_child) {
		if (c->mnt_mountpoint == mp)
			n++;
	}
	up_read(&namespace_sem);
	return n;
}

} // namespace

KOVRA_BEGIN_DECLS

/* Start-up made rootfs the root of the first namespace, locked, and the
 * boot task's root and working directory. */
KSELFTEST(mount_initial_tree)
{
	struct mnt_namespace *ns = init_nsproxy.mnt_ns;

	if (!KT_EXPECT(ns && ns->root))
		return;
	KT_EXPECT(init_task.nsproxy == &init_nsproxy);
	KT_EXPECT(ns->root->mnt.mnt_sb->s_type == &rootfs_fs_type);
	KT_EXPECT(ns->root->mnt.mnt_flags & MNTF_LOCKED);
	KT_EXPECT(!mnt_has_parent(ns->root));
	KT_EXPECT(ns->root->mnt_ns == ns);
	KT_EXPECT(ns->mounts >= 1);
	KT_EXPECT_EQ(ns->pending_mounts, 0);
	KT_EXPECT(ns->ns.ops == &mntns_operations);
	KT_EXPECT(init_fs.root.mnt == &ns->root->mnt);
	KT_EXPECT(init_fs.root.dentry == ns->root->mnt.mnt_root);
	KT_EXPECT(init_fs.pwd.mnt == &ns->root->mnt);
	KT_EXPECT(init_fs.pwd.dentry == ns->root->mnt.mnt_root);
}

/* The legacy marker in the upper half is dropped; flags and types are
 * checked, and an unknown type is not found. */
KST_IN_TASK(mount_new_and_flag_words)
{
	struct mt_env e;

	if (!KT_EXPECT(mt_enter(&e)))
		return;
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_new"), 0755), 0);

	/* Without the marker the same word would name propagation types. */
	KT_EXPECT_EQ(mt_mount("none", "/mt_new", "ramfs", 0xC0ED0000UL | MSF_RDONLY), 0);
	struct vfsmount *m = mt_mnt_of("/mt_new");
	KT_EXPECT(m && m != e.root.mnt && mt_is_mount_root("/mt_new"));
	if (m) {
		KT_EXPECT(m->mnt_flags & MNTF_READONLY);
		KT_EXPECT(m->mnt_flags & MNTF_RELATIME);
		KT_EXPECT(sb_rdonly(m->mnt_sb));
		KT_EXPECT(real_mount(m)->mnt_ns == current_mnt_ns());
		KT_EXPECT(!strcmp(real_mount(m)->mnt_devname, "none"));
	}
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_new/x"), 0755), -EROFS);
	KT_EXPECT_EQ(mt_umount("/mt_new", 0), 0);
	KT_EXPECT(mt_mnt_of("/mt_new") == e.root.mnt);

	const struct {
		const char *type;
		unsigned long flags;
		int err;
	} cases[] = {
		{ nullptr, 0, -EINVAL },
		{ "no-such-fs", 0, -ENODEV },
		{ "ramfs", MSF_MOVE, -EINVAL },		/* no source */
		{ "ramfs", MSF_BIND, -EINVAL },		/* no source */
		{ "ramfs", MSF_REMOUNT, -EINVAL },	/* not a mount's root */
		{ "ramfs", MSF_SHARED, -EINVAL },	/* not a mount's root */
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(mt_mount(nullptr, "/mt_new", c.type, c.flags), c.err);

	/* Options reach the file system through the copied page. */
	KT_EXPECT_EQ(mt_mount("none", "/mt_new", "ramfs", MSF_NOSUID | MSF_NOATIME, "mode=1777"), 0);
	m = mt_mnt_of("/mt_new");
	if (KT_EXPECT(m && m != e.root.mnt)) {
		KT_EXPECT_EQ(m->mnt_root->d_inode->i_mode & 07777, 01777);
		KT_EXPECT(m->mnt_flags & MNTF_NOSUID);
		KT_EXPECT(m->mnt_flags & MNTF_NOATIME);
		KT_EXPECT(!(m->mnt_flags & MNTF_RELATIME));
		/* A remount naming no atime option keeps noatime. */
		KT_EXPECT_EQ(mt_mount(nullptr, "/mt_new", nullptr, MSF_REMOUNT | MSF_BIND | MSF_RDONLY), 0);
		KT_EXPECT(m->mnt_flags & MNTF_READONLY);
		KT_EXPECT(m->mnt_flags & MNTF_NOATIME);
		KT_EXPECT(!sb_rdonly(m->mnt_sb));
		KT_EXPECT_EQ(mt_mount(nullptr, "/mt_new", nullptr, MSF_REMOUNT | MSF_STRICTATIME), 0);
		KT_EXPECT(!(m->mnt_flags & (MNTF_NOATIME | MNTF_RELATIME | MNTF_READONLY)));
	}
	/* Two types in one call fail; nosuid is stripped before the check. */
	KT_EXPECT_EQ(mt_mount(nullptr, "/mt_new", nullptr, MSF_SHARED | MSF_SLAVE), -EINVAL);
	KT_EXPECT_EQ(mt_mount(nullptr, "/mt_new", nullptr, MSF_SHARED | MSF_NOSUID), 0);
	if (m) {
		KT_EXPECT(IS_MNT_SHARED(real_mount(m)) && real_mount(m)->mnt_group_id);
		KT_EXPECT_EQ(mt_mount(nullptr, "/mt_new", nullptr, MSF_PRIVATE | MSF_REC), 0);
		KT_EXPECT(!IS_MNT_SHARED(real_mount(m)) && !real_mount(m)->mnt_group_id);
	}
	KT_EXPECT_EQ(mt_umount("/mt_new", 0x10), -EINVAL);
	KT_EXPECT_EQ(mt_umount("/", 0), -EINVAL);	/* the locked root */
	KT_EXPECT_EQ(mt_umount("/mt_new", 0), 0);
	KT_EXPECT_EQ(mt_umount("/mt_new", 0), -EINVAL);	/* not a mount any more */
	KT_EXPECT_EQ(sys_rmdir(kt_user("/mt_new")), 0);
	mt_leave(&e);
}

/* An expiring unmount asks twice; a mount in use is busy. */
KST_IN_TASK(mount_umount_expire)
{
	struct mt_env e;
	struct path held;

	if (!KT_EXPECT(mt_enter(&e)))
		return;
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_exp"), 0755), 0);
	KT_EXPECT_EQ(mt_mount("none", "/mt_exp", "ramfs", 0), 0);

	KT_EXPECT_EQ(mt_umount("/mt_exp", UMNT_EXPIRE | UMNT_DETACH), -EINVAL);
	KT_EXPECT_EQ(mt_umount("/mt_exp", UMNT_EXPIRE | UMNT_FORCE), -EINVAL);
	if (KT_EXPECT_EQ(kern_path("/mt_exp", LK_FOLLOW, &held), 0)) {
		KT_EXPECT_EQ(mt_umount("/mt_exp", UMNT_EXPIRE), -EBUSY);
		KT_EXPECT_EQ(mt_umount("/mt_exp", 0), -EBUSY);
		path_put(&held);
	}
	KT_EXPECT_EQ(mt_umount("/mt_exp", UMNT_EXPIRE), -EAGAIN);
	KT_EXPECT_EQ(mt_umount("/mt_exp", UMNT_EXPIRE), 0);
	KT_EXPECT(mt_mnt_of("/mt_exp") == e.root.mnt);

	/* A use between the two calls (a lookup) clears the mark. */
	KT_EXPECT_EQ(mt_mount("none", "/mt_exp", "ramfs", 0), 0);
	KT_EXPECT_EQ(mt_umount("/mt_exp", UMNT_EXPIRE), -EAGAIN);
	KT_EXPECT(mt_is_mount_root("/mt_exp"));
	KT_EXPECT_EQ(mt_umount("/mt_exp", UMNT_EXPIRE), -EAGAIN);
	KT_EXPECT_EQ(mt_umount("/mt_exp", UMNT_DETACH), 0);
	KT_EXPECT(mt_mnt_of("/mt_exp") == e.root.mnt);
	KT_EXPECT_EQ(sys_rmdir(kt_user("/mt_exp")), 0);
	mt_leave(&e);
}

/* Unmounting one's own root without detaching makes it read-only. */
KST_IN_TASK(mount_umount_own_root_remounts_readonly)
{
	struct mt_env e;
	struct path p;

	if (!KT_EXPECT(mt_enter(&e)))
		return;
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_root"), 0755), 0);
	KT_EXPECT_EQ(mt_mount("none", "/mt_root", "ramfs", 0), 0);
	if (KT_EXPECT_EQ(kern_path("/mt_root", LK_FOLLOW, &p), 0)) {
		set_fs_root(current->fs, &p);
		KT_EXPECT(!sb_rdonly(p.mnt->mnt_sb));
		KT_EXPECT_EQ(mt_umount("/", UMNT_EXPIRE), -EINVAL);
		KT_EXPECT_EQ(mt_umount("/", 0), 0);
		KT_EXPECT(sb_rdonly(p.mnt->mnt_sb));
		KT_EXPECT(is_mounted(p.mnt));
		set_fs_root(current->fs, &e.root);
		path_put(&p);
	}
	KT_EXPECT_EQ(mt_umount("/mt_root", 0), 0);
	KT_EXPECT_EQ(sys_rmdir(kt_user("/mt_root")), 0);
	mt_leave(&e);
}

/* Moves: a mount below itself loops; a real move carries the tree. */
KST_IN_TASK(mount_move)
{
	struct mt_env e;

	if (!KT_EXPECT(mt_enter(&e)))
		return;
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_mv"), 0755), 0);
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_mv2"), 0755), 0);
	KT_EXPECT_EQ(mt_mount("none", "/mt_mv", "ramfs", 0), 0);
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_mv/sub"), 0755), 0);
	KT_EXPECT_EQ(mt_mount("none", "/mt_mv/sub", "ramfs", 0), 0);
	struct vfsmount *m = mt_mnt_of("/mt_mv"), *sub = mt_mnt_of("/mt_mv/sub");

	KT_EXPECT_EQ(mt_mount("/mt_mv", "/mt_mv/sub", nullptr, MSF_MOVE), -ELOOP);
	KT_EXPECT_EQ(mt_mount("/", "/mt_mv2", nullptr, MSF_MOVE), -EINVAL);
	KT_EXPECT_EQ(mt_mount("/mt_mv/sub", "/mt_mv2", nullptr, MSF_MOVE | MSF_BIND), 0);
	KT_EXPECT_EQ(mt_umount("/mt_mv2", 0), 0);		/* that was a bind */

	KT_EXPECT_EQ(mt_mount("/mt_mv", "/mt_mv2", nullptr, MSF_MOVE), 0);
	KT_EXPECT(mt_mnt_of("/mt_mv") == e.root.mnt);
	KT_EXPECT(mt_mnt_of("/mt_mv2") == m);
	KT_EXPECT(mt_mnt_of("/mt_mv2/sub") == sub);
	KT_EXPECT(m && real_mount(m)->mnt_parent == real_mount(e.root.mnt));
	KT_EXPECT_EQ(mt_umount("/mt_mv2", 0), -EBUSY);	/* a child is on it */
	KT_EXPECT_EQ(mt_umount("/mt_mv2", UMNT_DETACH), 0);
	KT_EXPECT(mt_mnt_of("/mt_mv2") == e.root.mnt);
	KT_EXPECT_EQ(sys_rmdir(kt_user("/mt_mv")), 0);
	KT_EXPECT_EQ(sys_rmdir(kt_user("/mt_mv2")), 0);
	mt_leave(&e);
}

/* The namespace's limit: a bind that would pass it is refused and
 * leaves no reservation behind. */
KST_IN_TASK(mount_max_refuses_bind)
{
	struct mt_env e;
	struct mnt_namespace *ns = current_mnt_ns();
	unsigned int saved = sysctl_mount_max;

	if (!KT_EXPECT(mt_enter(&e)))
		return;
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_max"), 0755), 0);
	unsigned int before = ns->mounts;

	sysctl_mount_max = 1;
	KT_EXPECT_EQ(mt_mount("/mt_max", "/mt_max", nullptr, MSF_BIND), -ENOSPC);
	KT_EXPECT_EQ(mt_mount("none", "/mt_max", "ramfs", 0), -ENOSPC);
	KT_EXPECT_EQ(ns->pending_mounts, 0);
	KT_EXPECT_EQ(ns->mounts, before);
	sysctl_mount_max = before + 1;
	KT_EXPECT_EQ(mt_mount("/mt_max", "/mt_max", nullptr, MSF_BIND), 0);
	KT_EXPECT_EQ(ns->mounts, before + 1);
	KT_EXPECT_EQ(mt_mount("/mt_max", "/mt_max", nullptr, MSF_BIND), -ENOSPC);
	sysctl_mount_max = saved;
	KT_EXPECT_EQ(mt_umount("/mt_max", 0), 0);
	KT_EXPECT_EQ(ns->mounts, before);
	KT_EXPECT_EQ(sys_rmdir(kt_user("/mt_max")), 0);
	mt_leave(&e);
}

/* A slave gets one copy of a mount made under any peer of its master;
 * mounts under the slave stay there; unmounting takes the copies along. */
KST_IN_TASK(mount_propagation_peers_and_slaves)
{
	struct mt_env e;
	struct path d = {}, f = {};

	if (!KT_EXPECT(mt_enter(&e)))
		return;
	static const char *const dirs[] = { "/mt_u", "/mt_s", "/mt_q", "/mt_p" };

	for (const char *dir : dirs)
		KT_EXPECT_EQ(sys_mkdir(kt_user(dir), 0755), 0);
	KT_EXPECT_EQ(mt_mount("none", "/mt_p", "ramfs", 0), 0);
	KT_EXPECT_EQ(mt_mount(nullptr, "/mt_p", nullptr, MSF_SHARED), 0);
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_p/d"), 0755), 0);
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_p/f"), 0755), 0);
	/* q is a peer of p; s starts as one and becomes a slave; u stays
	 * private. */
	KT_EXPECT_EQ(mt_mount("/mt_p", "/mt_q", nullptr, MSF_BIND), 0);
	KT_EXPECT_EQ(mt_mount("/mt_p", "/mt_s", nullptr, MSF_BIND), 0);
	KT_EXPECT_EQ(mt_mount(nullptr, "/mt_s", nullptr, MSF_SLAVE), 0);
	KT_EXPECT_EQ(mt_mount("/mt_p", "/mt_u", nullptr, MSF_BIND), 0);
	KT_EXPECT_EQ(mt_mount(nullptr, "/mt_u", nullptr, MSF_PRIVATE), 0);
	struct vfsmount *p = mt_mnt_of("/mt_p"), *q = mt_mnt_of("/mt_q");
	struct vfsmount *s = mt_mnt_of("/mt_s"), *u = mt_mnt_of("/mt_u");

	if (!KT_EXPECT(p && q && s && u && kern_path("/mt_p/d", 0, &d) == 0 &&
		       kern_path("/mt_p/f", 0, &f) == 0))
		goto out;
	KT_EXPECT(real_mount(p)->mnt_group_id &&
		  real_mount(q)->mnt_group_id == real_mount(p)->mnt_group_id);
	KT_EXPECT(!IS_MNT_SHARED(real_mount(s)) && !real_mount(s)->mnt_group_id);
	KT_EXPECT(real_mount(s)->mnt_master == real_mount(p) ||
		  real_mount(s)->mnt_master == real_mount(q));

	/* Made under the peer that is not s's master. */
	KT_EXPECT_EQ(mt_mount("none", real_mount(s)->mnt_master == real_mount(p) ? "/mt_q/d" : "/mt_p/d",
			      "ramfs", 0), 0);
	KT_EXPECT_EQ(mt_children_at(p, d.dentry), 1);
	KT_EXPECT_EQ(mt_children_at(q, d.dentry), 1);
	KT_EXPECT_EQ(mt_children_at(s, d.dentry), 1);
	KT_EXPECT_EQ(mt_children_at(u, d.dentry), 0);
	KT_EXPECT(mt_is_mount_root("/mt_s/d"));

	/* Nothing flows back from the slave. */
	KT_EXPECT_EQ(mt_mount("none", "/mt_s/f", "ramfs", 0), 0);
	KT_EXPECT_EQ(mt_children_at(s, f.dentry), 1);
	KT_EXPECT_EQ(mt_children_at(p, f.dentry), 0);
	KT_EXPECT_EQ(mt_children_at(q, f.dentry), 0);
	KT_EXPECT_EQ(mt_umount("/mt_s/f", 0), 0);

	/* Unmounting under a peer takes every copy along. */
	KT_EXPECT_EQ(mt_umount("/mt_p/d", 0), 0);
	KT_EXPECT_EQ(mt_children_at(p, d.dentry), 0);
	KT_EXPECT_EQ(mt_children_at(q, d.dentry), 0);
	KT_EXPECT_EQ(mt_children_at(s, d.dentry), 0);
out:
	if (d.mnt)
		path_put(&d);
	if (f.mnt)
		path_put(&f);
	for (const char *dir : dirs) {
		KT_EXPECT_EQ(mt_umount(dir, 0), 0);
		KT_EXPECT_EQ(sys_rmdir(kt_user(dir)), 0);
	}
	mt_leave(&e);
}

/* pivot_root puts the new root where the old one was and the old one
 * below it. */
KST_IN_TASK(mount_pivot_root)
{
	struct mt_env e;
	struct path a;

	if (!KT_EXPECT(mt_enter(&e)))
		return;
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_pa"), 0755), 0);
	KT_EXPECT_EQ(mt_mount("none", "/mt_pa", "ramfs", 0), 0);
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_pa/new"), 0755), 0);
	KT_EXPECT_EQ(mt_mount("none", "/mt_pa/new", "ramfs", 0), 0);
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_pa/new/old"), 0755), 0);
	struct vfsmount *b = mt_mnt_of("/mt_pa/new");

	if (!KT_EXPECT_EQ(kern_path("/mt_pa", LK_FOLLOW, &a), 0))
		goto out;
	/* The first namespace's root has no parent to swap under. */
	KT_EXPECT_EQ(SyS_pivot_root(kt_user("/mt_pa/new"), kt_user("/mt_pa/new/old")), -EINVAL);
	set_fs_root(current->fs, &a);
	set_fs_pwd(current->fs, &a);
	KT_EXPECT_EQ(SyS_pivot_root(kt_user("/new"), kt_user("/")), -EBUSY);
	KT_EXPECT_EQ(SyS_pivot_root(kt_user("/new"), kt_user("/nowhere")), -ENOENT);
	KT_EXPECT_EQ(SyS_pivot_root(kt_user("/new"), kt_user("/new/old")), 0);
	KT_EXPECT(b && real_mount(b)->mnt_parent == real_mount(e.root.mnt));
	KT_EXPECT(real_mount(a.mnt)->mnt_parent == real_mount(b));
	/* Roots are moved on the process list, which this task is not on. */
	set_fs_root(current->fs, &e.root);
	set_fs_pwd(current->fs, &e.root);
	KT_EXPECT(mt_mnt_of("/mt_pa") == b);
	KT_EXPECT(mt_mnt_of("/mt_pa/old") == a.mnt);
	path_put(&a);
	KT_EXPECT_EQ(mt_umount("/mt_pa/old", 0), 0);
out:
	KT_EXPECT_EQ(mt_umount("/mt_pa", UMNT_DETACH), 0);
	KT_EXPECT_EQ(sys_rmdir(kt_user("/mt_pa")), 0);
	mt_leave(&e);
}

/* Names never link or move from one mount to another, even of the same
 * file system. */
KST_IN_TASK(mount_link_and_rename_across_mounts)
{
	struct mt_env e;

	if (!KT_EXPECT(mt_enter(&e)))
		return;
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_x"), 0755), 0);
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_y"), 0755), 0);
	KT_EXPECT_EQ(mt_mount("none", "/mt_x", "ramfs", 0), 0);
	KT_EXPECT_EQ(sys_mknod(kt_user("/mt_x/f"), S_IFREG | 0644, 0), 0);
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_x/d"), 0755), 0);
	KT_EXPECT_EQ(mt_mount("/mt_x", "/mt_y", nullptr, MSF_BIND), 0);

	KT_EXPECT_EQ(sys_link(kt_user("/mt_x/f"), kt_user("/mt_f")), -EXDEV);
	KT_EXPECT_EQ(sys_link(kt_user("/mt_x/f"), kt_user("/mt_y/g")), -EXDEV);
	KT_EXPECT_EQ(sys_rename(kt_user("/mt_x/d"), kt_user("/mt_d")), -EXDEV);
	KT_EXPECT_EQ(sys_rename(kt_user("/mt_x/f"), kt_user("/mt_y/g")), -EXDEV);
	/* Within one mount both work. */
	KT_EXPECT_EQ(sys_link(kt_user("/mt_x/f"), kt_user("/mt_x/g")), 0);
	KT_EXPECT_EQ(sys_rename(kt_user("/mt_y/g"), kt_user("/mt_y/h")), 0);
	KT_EXPECT_EQ(sys_unlink(kt_user("/mt_x/h")), 0);

	KT_EXPECT_EQ(mt_umount("/mt_y", 0), 0);
	KT_EXPECT_EQ(mt_umount("/mt_x", 0), 0);
	KT_EXPECT_EQ(sys_rmdir(kt_user("/mt_x")), 0);
	KT_EXPECT_EQ(sys_rmdir(kt_user("/mt_y")), 0);
	mt_leave(&e);
}

/* A copied namespace has its own tree over the same file systems, takes
 * the task's root and working directory along, and goes with its last
 * reference. */
KST_IN_TASK(mount_namespace_copy)
{
	struct mt_env e;
	struct mnt_namespace *ns = current_mnt_ns();

	if (!KT_EXPECT(mt_enter(&e)))
		return;
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_ns"), 0755), 0);
	KT_EXPECT_EQ(mt_mount("none", "/mt_ns", "ramfs", 0), 0);
	KT_EXPECT_EQ(mt_mount(nullptr, "/mt_ns", nullptr, MSF_SHARED), 0);
	struct vfsmount *m = mt_mnt_of("/mt_ns");

	KT_EXPECT(copy_mnt_ns(0, ns, ns->user_ns, nullptr) == ns);
	put_mnt_ns(ns);

	struct fs_struct *fs = copy_fs_struct(current->fs);
	struct mnt_namespace *copy = copy_mnt_ns(CLONE_NEWNS, ns, ns->user_ns, fs);

	if (KT_EXPECT(fs && !IS_ERR(copy))) {
		KT_EXPECT(copy != ns && copy->seq > ns->seq);
		KT_EXPECT(copy->root != ns->root);
		KT_EXPECT(copy->root->mnt.mnt_sb == ns->root->mnt.mnt_sb);
		KT_EXPECT_EQ(copy->mounts, ns->mounts);
		KT_EXPECT(fs->root.mnt == &copy->root->mnt);
		KT_EXPECT(fs->pwd.mnt == &copy->root->mnt);
		struct mount *c;
		int peers = 0;

		list_for_each_entry(c, &copy->list, mnt_list) {
			KT_EXPECT(c->mnt_ns == copy);
			if (m && c->mnt.mnt_sb == m->mnt_sb) {
				/* Same owner: a shared mount stays a peer. */
				KT_EXPECT_EQ(c->mnt_group_id, real_mount(m)->mnt_group_id);
				peers++;
			}
		}
		KT_EXPECT_EQ(peers, 1);
		put_mnt_ns(copy);
	}
	if (fs)
		free_fs_struct(fs);
	KT_EXPECT(m && list_empty(&real_mount(m)->mnt_share));
	KT_EXPECT_EQ(mt_umount("/mt_ns", 0), 0);
	KT_EXPECT_EQ(sys_rmdir(kt_user("/mt_ns")), 0);
	mt_leave(&e);
}

/* Unbindable mounts are neither bound nor copied along; a mount does not
 * leave a shared parent by a move. */
KST_IN_TASK(mount_unbindable_and_shared_parent)
{
	struct mt_env e;

	if (!KT_EXPECT(mt_enter(&e)))
		return;
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_ub"), 0755), 0);
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_ub2"), 0755), 0);
	KT_EXPECT_EQ(mt_mount("none", "/mt_ub", "ramfs", 0), 0);
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_ub/c"), 0755), 0);
	KT_EXPECT_EQ(mt_mount("none", "/mt_ub/c", "ramfs", 0), 0);
	KT_EXPECT_EQ(mt_mount(nullptr, "/mt_ub/c", nullptr, MSF_UNBINDABLE), 0);

	KT_EXPECT_EQ(mt_mount("/mt_ub/c", "/mt_ub2", nullptr, MSF_BIND), -EINVAL);
	KT_EXPECT_EQ(mt_mount("/mt_ub", "/mt_ub2", nullptr, MSF_BIND | MSF_REC), 0);
	KT_EXPECT(mt_is_mount_root("/mt_ub2") && !mt_is_mount_root("/mt_ub2/c"));
	KT_EXPECT_EQ(mt_umount("/mt_ub2", 0), 0);

	KT_EXPECT_EQ(mt_mount(nullptr, "/mt_ub", nullptr, MSF_SHARED), 0);
	KT_EXPECT_EQ(mt_mount("/mt_ub/c", "/mt_ub2", nullptr, MSF_MOVE), -EINVAL);
	KT_EXPECT_EQ(mt_umount("/mt_ub/c", 0), 0);
	KT_EXPECT_EQ(mt_umount("/mt_ub", 0), 0);
	KT_EXPECT_EQ(sys_rmdir(kt_user("/mt_ub")), 0);
	KT_EXPECT_EQ(sys_rmdir(kt_user("/mt_ub2")), 0);
	mt_leave(&e);
}

/* A copy for a less privileged owner receives from the shared mounts as a
 * slave and cannot loosen what they enforce. */
KST_IN_TASK(mount_namespace_copy_for_other_owner)
{
	struct mt_env e;
	struct mnt_namespace *ns = current_mnt_ns();
	struct user_namespace child = {};

	child.count.set(1);
	child.parent = &init_user_ns;
	child.level = init_user_ns.level + 1;
	memcpy(child.ucount_max, init_user_ns.ucount_max, sizeof(child.ucount_max));
	if (!KT_EXPECT(mt_enter(&e)))
		return;
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_un"), 0755), 0);
	KT_EXPECT_EQ(mt_mount("none", "/mt_un", "ramfs", MSF_NOSUID), 0);
	KT_EXPECT_EQ(mt_mount(nullptr, "/mt_un", nullptr, MSF_SHARED), 0);
	struct vfsmount *m = mt_mnt_of("/mt_un");
	struct mnt_namespace *copy = copy_mnt_ns(CLONE_NEWNS, ns, &child, nullptr);

	if (KT_EXPECT(m && !IS_ERR(copy))) {
		struct mount *c;
		int found = 0;

		KT_EXPECT(copy->user_ns == &child);
		list_for_each_entry(c, &copy->list, mnt_list) {
			if (c->mnt.mnt_sb != m->mnt_sb)
				continue;
			found++;
			KT_EXPECT(c->mnt_master == real_mount(m));
			KT_EXPECT(!IS_MNT_SHARED(c) && !c->mnt_group_id);
			KT_EXPECT(c->mnt.mnt_flags & MNTF_LOCKED);
			KT_EXPECT(c->mnt.mnt_flags & MNTF_LOCK_ATIME);
			KT_EXPECT(c->mnt.mnt_flags & MNTF_LOCK_NOSUID);
			KT_EXPECT(!(c->mnt.mnt_flags & MNTF_LOCK_NODEV));
		}
		KT_EXPECT_EQ(found, 1);
		put_mnt_ns(copy);
		KT_EXPECT(list_empty(&real_mount(m)->mnt_slave_list));
	}
	KT_EXPECT_EQ(child.count.read(), 1);
	KT_EXPECT_EQ(mt_umount("/mt_un", 0), 0);
	KT_EXPECT_EQ(sys_rmdir(kt_user("/mt_un")), 0);
	mt_leave(&e);
}

/* Mounts on an expiry list go at the second scan that finds them unused
 * since the first. */
KST_IN_TASK(mount_expiry_list)
{
	struct mt_env e;
	LIST_HEAD(expiry);

	if (!KT_EXPECT(mt_enter(&e)))
		return;
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_el"), 0755), 0);
	KT_EXPECT_EQ(mt_mount("none", "/mt_el", "ramfs", 0), 0);
	struct vfsmount *m = mt_mnt_of("/mt_el");

	if (KT_EXPECT(m && m != e.root.mnt)) {
		KT_EXPECT_EQ(may_umount_tree(m), 1);
		KT_EXPECT_EQ(may_umount(m), 1);
		mnt_set_expiry(m, &expiry);
		mark_mounts_for_expiry(&expiry);
		KT_EXPECT(mt_is_mount_root("/mt_el"));	/* a use */
		mark_mounts_for_expiry(&expiry);
		KT_EXPECT(is_mounted(m));		/* looking would be a use */
		mark_mounts_for_expiry(&expiry);
		KT_EXPECT(mt_mnt_of("/mt_el") == e.root.mnt);
		KT_EXPECT(list_empty(&expiry));
	}
	KT_EXPECT_EQ(sys_rmdir(kt_user("/mt_el")), 0);
	mt_leave(&e);
}

KOVRA_END_DECLS

namespace {

int mt_root_tries[2];

/* Refuses whatever it is given. */
struct dentry *mt_refuse_mount(struct file_system_type *type, int flags, const char *dev,
			       void *data)
{
	mt_root_tries[0]++;
	return (struct dentry *)ERR_PTR(-EINVAL);
}

/* Mounts only read-only. */
struct dentry *mt_ro_mount(struct file_system_type *type, int flags, const char *dev, void *data)
{
	mt_root_tries[1]++;
	if (!(flags & MSF_RDONLY))
		return (struct dentry *)ERR_PTR(-EACCES);
	return mount_nodev(type, flags, nullptr, ramfs_fill_super);
}

struct file_system_type mt_refuse_fs = {
	.name = "mt_refuse",
	.fs_flags = FSTYPE_REQUIRES_DEV,
	.mount = mt_refuse_mount,
	.kill_sb = kill_litter_super,
};

struct file_system_type mt_ro_fs = {
	.name = "mt_ro",
	.fs_flags = FSTYPE_REQUIRES_DEV,
	.mount = mt_ro_mount,
	.kill_sb = kill_litter_super,
};

} // namespace

KOVRA_BEGIN_DECLS

/* The root mount tries the listed types in order, read-write first when
 * asked, then all of them read-only. */
KST_IN_TASK(mount_block_root_tries_types)
{
	struct mt_env e;
	char *saved_names = root_fs_names;
	unsigned long saved_dev = ROOT_DEV;
	char names[] = "mt_refuse,mt_ro";
	long made;

	if (!KT_EXPECT(mt_enter(&e)))
		return;
	if (!KT_EXPECT(!register_filesystem(&mt_refuse_fs) && !register_filesystem(&mt_ro_fs)))
		goto out;
	made = sys_mkdir(kt_user("/root"), 0700);

	KT_EXPECT(made == 0 || made == -EEXIST);
	root_fs_names = names;
	kt_capture(true);
	mount_block_root((char *)"mt-dev", 0);
	kt_capture(false);
	root_fs_names = saved_names;
	/* Both refused read-write; the second took the read-only round. */
	KT_EXPECT_EQ(mt_root_tries[0], 2);
	KT_EXPECT_EQ(mt_root_tries[1], 2);
	KT_EXPECT(strstr(kt_log_text, "VFS: Mounted root (") != nullptr);
	{
		struct vfsmount *m = mt_mnt_of("/root");

		KT_EXPECT(m && m->mnt_sb->s_type == &mt_ro_fs && sb_rdonly(m->mnt_sb));
	}
	/* Mounting the root moved the working directory onto it. */
	KT_EXPECT_EQ(sys_chdir(kt_user("/")), 0);
	KT_EXPECT_EQ(mt_umount("/root", 0), 0);
	if (made == 0)
		KT_EXPECT_EQ(sys_rmdir(kt_user("/root")), 0);
out:
	ROOT_DEV = saved_dev;
	unregister_filesystem(&mt_ro_fs);
	unregister_filesystem(&mt_refuse_fs);
	mt_leave(&e);
}


static int mt_count_mount(struct vfsmount *m, void *arg)
{
	(*(int *)arg)++;
	return 0;
}

/* A collected copy holds the subtree and nothing of the namespace; a
 * root below the namespace's counts as chrooted; a subtree is looked up in
 * a mount of its own. */
KST_IN_TASK(mount_collect_chroot_and_subtree)
{
	struct mt_env e;
	struct path p;
	int n = 0;

	if (!KT_EXPECT(mt_enter(&e)))
		return;
	KT_EXPECT(!current_chrooted());
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_co"), 0755), 0);
	KT_EXPECT_EQ(mt_mount("none", "/mt_co", "ramfs", 0), 0);
	KT_EXPECT_EQ(sys_mkdir(kt_user("/mt_co/in"), 0755), 0);
	KT_EXPECT_EQ(mt_mount("none", "/mt_co/in", "ramfs", 0), 0);
	if (KT_EXPECT_EQ(kern_path("/mt_co", LK_FOLLOW, &p), 0)) {
		struct vfsmount *tree = collect_mounts(&p);

		if (KT_EXPECT(!IS_ERR(tree))) {
			KT_EXPECT(tree != p.mnt && tree->mnt_sb == p.mnt->mnt_sb);
			KT_EXPECT(!real_mount(tree)->mnt_ns);
			KT_EXPECT_EQ(iterate_mounts(mt_count_mount, &n, tree), 0);
			KT_EXPECT_EQ(n, 2);
			drop_collected_mounts(tree);
		}
		set_fs_root(current->fs, &p);
		KT_EXPECT(current_chrooted());
		set_fs_root(current->fs, &e.root);
		path_put(&p);
	}
	KT_EXPECT_EQ(mt_umount("/mt_co", UMNT_DETACH), 0);
	KT_EXPECT_EQ(sys_rmdir(kt_user("/mt_co")), 0);

	struct vfsmount *m = vfs_kern_mount(get_fs_type("ramfs"), 0, "ramfs", nullptr);

	if (KT_EXPECT(!IS_ERR_OR_NULL(m))) {
		struct dentry *d = mount_subtree(m, ".");

		if (KT_EXPECT(!IS_ERR(d))) {
			struct super_block *sb = d->d_sb;

			KT_EXPECT(d == sb->s_root);
			dput(d);
			deactivate_locked_super(sb);
		}
	}
	mt_leave(&e);
}

KOVRA_END_DECLS
