/* Self-tests of the file-system core over a small file system made of raw
 * operations: its root is a directory whose lookup finds nothing (or what
 * a test added), its inodes come from the inode cache. */
#include <kovra/kselftest.h>
#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <kovra/fs_pin.h>
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/sched.h>
#include <kovra/completion.h>
#include <kovra/stringhash.h>
#include <kovra/slab.h>
#include <kovra/rcupdate.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"

namespace {

struct vt_state {
	int lookups;		/* calls of the directory's lookup */
	bool block_lookup;	/* lookup waits for go */
	bool block_fill;	/* the iget racer waits for go */
	struct completion go;
	volatile int done;
	struct super_block *sb;
	struct dentry *root;
	struct dentry *found[2];
	struct inode *inodes[2];
	int kill_order[3];
	int kills;
} vt;

struct dentry *vt_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	vt.lookups++;
	if (vt.block_lookup)
		wait_for_completion(&vt.go);
	d_add(dentry, nullptr);
	return nullptr;
}

const struct inode_operations vt_dir_iops = { .lookup = vt_lookup };

int vt_fill_super(struct super_block *sb, void *data, int silent)
{
	struct inode *inode = new_inode(sb);

	if (!inode)
		return -ENOMEM;
	inode->i_ino = 1;
	inode->i_mode = S_IFDIR | 0755;
	inode->i_op = &vt_dir_iops;
	sb->s_root = d_make_root(inode);
	return sb->s_root ? 0 : -ENOMEM;
}

struct dentry *vt_mount(struct file_system_type *type, int flags, const char *dev, void *data)
{
	return mount_nodev(type, flags, data, vt_fill_super);
}

struct file_system_type vt_fs = {
	.name = "vfstest",
	.fs_flags = 0,
	.mount = vt_mount,
	.kill_sb = kill_anon_super,
};

/* The lookup path of a walk that found nothing in the cache. */
struct dentry *vt_slow_lookup(struct dentry *dir, const char *name)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	struct qstr q;
	struct dentry *dentry;

	q.name = (const unsigned char *)name;
	q.hash_len = hashlen_string(dir, name);
	dentry = d_alloc_parallel(dir, &q, &wq);
	if (IS_ERR(dentry))
		return dentry;
	if (d_in_lookup(dentry)) {
		struct dentry *res = dir->d_inode->i_op->lookup(dir->d_inode, dentry, 0);

		d_lookup_done(dentry);
		if (res) {
			dput(dentry);
			dentry = res;
		}
	}
	return dentry;
}

void vt_reset(void)
{
	memset(&vt, 0, sizeof(vt));
	init_completion(&vt.go);
}

/* Registers the type and mounts a fresh instance, with the test state
 * reset. */
struct vfsmount *vt_mount_it(int flags)
{
	struct vfsmount *m;

	vt_reset();
	if (register_filesystem(&vt_fs))
		return nullptr;
	m = vfs_kern_mount(&vt_fs, MSF_KERNMOUNT | flags, "vfstest", nullptr);
	if (IS_ERR(m)) {
		unregister_filesystem(&vt_fs);
		return nullptr;
	}
	real_mount(m)->mnt_ns = MNT_NS_INTERNAL;
	vt.sb = m->mnt_sb;
	vt.root = m->mnt_root;
	return m;
}

void vt_unmount_it(struct vfsmount *m)
{
	kern_unmount(m);
	unregister_filesystem(&vt_fs);
}

/* A hashed entry under parent with a new inode of that mode. */
struct dentry *vt_add_inode(struct dentry *parent, const char *name, umode_t mode)
{
	struct dentry *d = d_alloc_name(parent, name);
	struct inode *inode;

	if (!d)
		return nullptr;
	inode = new_inode(vt.sb);
	if (!inode) {
		dput(d);
		return nullptr;
	}
	inode->i_ino = get_next_ino();
	inode->i_mode = mode;
	if (S_ISDIR(mode))
		inode->i_op = &vt_dir_iops;
	d_add(d, inode);
	return d;
}

/* Attaches child on (parent, where), as a mount call would. */
bool vt_attach(struct vfsmount *child, struct vfsmount *parent, struct dentry *where)
{
	struct mountpoint *mp;

	namespace_lock();
	mp = get_mountpoint(where);
	if (!IS_ERR(mp)) {
		lock_mount_hash();
		attach_mnt(real_mount(child), real_mount(parent), mp);
		put_mountpoint(mp);
		unlock_mount_hash();
	}
	namespace_unlock();
	return !IS_ERR(mp);
}

} // namespace

KSELFTEST(vfs_filesystem_registry)
{
	struct file_system_type twin = {};
	struct file_system_type *fs;
	char *buf;

	twin.name = "vfstest";
	twin.mount = vt_mount;
	twin.kill_sb = kill_anon_super;

	KT_EXPECT_EQ(register_filesystem(&vt_fs), 0);
	KT_EXPECT_EQ(register_filesystem(&vt_fs), -EBUSY);
	KT_EXPECT_EQ(register_filesystem(&twin), -EBUSY);
	KT_EXPECT_EQ(unregister_filesystem(&twin), -EINVAL);

	fs = get_fs_type("vfstest");
	KT_EXPECT(fs == &vt_fs);
	if (fs)
		put_filesystem(fs);
	/* A sub-type needs a type that declares them. */
	KT_EXPECT(get_fs_type("vfstest.sub") == nullptr);
	vt_fs.fs_flags = FSTYPE_HAS_SUBTYPE;
	fs = get_fs_type("vfstest.sub");
	KT_EXPECT(fs == &vt_fs);
	if (fs)
		put_filesystem(fs);
	vt_fs.fs_flags = 0;
	KT_EXPECT(get_fs_type("vfstes") == nullptr);

	buf = (char *)kzalloc(4096, GFP_KERNEL);
	if (KT_EXPECT(buf)) {
		int n = get_filesystem_list(buf);
		int lines = 0;

		KT_EXPECT_EQ(n, (int)strlen(buf));
		KT_EXPECT(strstr(buf, "nodev\tvfstest\n") != nullptr);
		for (int i = 0; i < n; i++)
			lines += buf[i] == '\n';
		KT_EXPECT_EQ(sys_sysfs(3, 0, 0), lines);
		kfree(buf);
	}
	KT_EXPECT_EQ(sys_sysfs(4, 0, 0), -EINVAL);

	KT_EXPECT_EQ(unregister_filesystem(&vt_fs), 0);
	KT_EXPECT(vt_fs.next == nullptr);
	KT_EXPECT(get_fs_type("vfstest") == nullptr);
}

KST_IN_TASK(vfs_unmount_returns_entries_and_inodes)
{
	long dentries = get_nr_dentry(), inodes = get_nr_inodes();
	struct vfsmount *m;
	struct dentry *d, *neg;

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;
	KT_EXPECT(vt.sb->s_flags & MSF_BORN);
	KT_EXPECT(vt.sb->s_flags & MSF_ACTIVE);
	KT_EXPECT_EQ(MAJOR(vt.sb->s_dev), 0);
	KT_EXPECT(d_is_dir(vt.root));
	KT_EXPECT(vt.root->d_name.len == 1 && vt.root->d_name.name[0] == '/');

	/* A positive child, left cached on the LRU at count 0. */
	d = vt_add_inode(vt.root, "file", S_IFREG | 0644);
	if (KT_EXPECT(d)) {
		KT_EXPECT(d_is_reg(d));
		dput(d);
		KT_EXPECT_EQ(d_count(d), 0);
		KT_EXPECT(vfx_dentry_flags(d) & DENTRY_ON_LRU);
		KT_EXPECT(get_nr_dentry_unused() > 0);
	}
	/* A negative one from a lookup. */
	neg = vt_slow_lookup(vt.root, "missing");
	if (KT_EXPECT(!IS_ERR(neg))) {
		KT_EXPECT(d_is_negative(neg));
		KT_EXPECT(!d_unhashed(neg));
		dput(neg);
	}
	KT_EXPECT_EQ(vt.lookups, 1);
	/* Cached: the second walk needs no lookup. */
	neg = vt_slow_lookup(vt.root, "missing");
	KT_EXPECT_EQ(vt.lookups, 1);
	if (!IS_ERR(neg))
		dput(neg);

	KT_EXPECT(get_nr_dentry() > dentries);
	vt_unmount_it(m);
	KT_EXPECT_EQ(get_nr_dentry(), dentries);
	KT_EXPECT_EQ(get_nr_inodes(), inodes);
}

KST_IN_TASK(vfs_names_inline_and_external)
{
	static const struct {
		unsigned int len;
		bool inline_;
	} cases[] = { { 1, true }, { 31, true }, { 32, false }, { 200, false } };
	struct vfsmount *m;
	char name[256];

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;
	for (const auto &c : cases) {
		struct dentry *d, *found;
		struct qstr q;

		memset(name, 'a' + c.len % 26, c.len);
		name[c.len] = 0;
		d = d_alloc_name(vt.root, name);
		if (!KT_EXPECT(d))
			continue;
		KT_EXPECT_EQ(d->d_name.name == d->d_iname, c.inline_);
		KT_EXPECT_EQ(d->d_name.len, c.len);
		KT_EXPECT_EQ(d->d_name.name[c.len], 0);
		d_add(d, nullptr);

		/* Found by name, not by a prefix or a longer name. */
		q.name = (const unsigned char *)name;
		q.hash_len = hashlen_string(vt.root, name);
		found = d_lookup(vt.root, &q);
		KT_EXPECT(found == d);
		dput(found);
		name[c.len - 1] ^= 1;
		q.hash_len = hashlen_create(full_name_hash(vt.root, name, c.len), c.len);
		KT_EXPECT(d_lookup(vt.root, &q) == nullptr);
		name[c.len - 1] ^= 1;
		q.hash_len = hashlen_create(q.hash, c.len - 1);
		KT_EXPECT(__d_lookup(vt.root, &q) == nullptr);
		dput(d);
	}
	vt_unmount_it(m);
}

namespace {

void vt_racer_lookup(void *arg)
{
	long i = (long)arg;

	vt.found[i] = vt_slow_lookup(vt.root, "racer");
	__atomic_fetch_add(&vt.done, 1, __ATOMIC_RELEASE);
}

} // namespace

KSELFTEST(vfs_parallel_lookups_share_one_lookup)
{
	struct vfsmount *m;

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;
	vt.block_lookup = true;
	KT_EXPECT(kst_start_task(vt_racer_lookup, (void *)0L, "vt_look0") != nullptr);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(vt.lookups, 1);
	KT_EXPECT(kst_start_task(vt_racer_lookup, (void *)1L, "vt_look1") != nullptr);
	kst_run_until_all_sleep();
	/* The second one waits on the first one's entry, not in lookup. */
	KT_EXPECT_EQ(vt.lookups, 1);
	KT_EXPECT_EQ(vt.done, 0);
	complete(&vt.go);
	KT_EXPECT(kst_wait_tasks(&vt.done, 2));
	KT_EXPECT_EQ(vt.lookups, 1);
	KT_EXPECT(!IS_ERR_OR_NULL(vt.found[0]) && vt.found[0] == vt.found[1]);
	if (!IS_ERR_OR_NULL(vt.found[0])) {
		KT_EXPECT_EQ(d_count(vt.found[0]), 2);
		KT_EXPECT(!d_in_lookup(vt.found[0]));
		dput(vt.found[0]);
		dput(vt.found[1]);
	}
	vt_unmount_it(m);
}

namespace {

void vt_racer_iget(void *arg)
{
	long i = (long)arg;
	struct inode *inode = iget_locked(vt.sb, 42);

	vt.inodes[i] = inode;
	if (inode && inode_is_new(inode)) {
		/* Reading the inode from the medium. */
		if (vt.block_fill)
			wait_for_completion(&vt.go);
		inode->i_mode = S_IFREG;
		unlock_new_inode(inode);
	}
	__atomic_fetch_add(&vt.done, 1, __ATOMIC_RELEASE);
}

} // namespace

KSELFTEST(vfs_iget_races_return_one_inode)
{
	struct vfsmount *m;
	long inodes;

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;
	inodes = get_nr_inodes();
	vt.block_fill = true;
	KT_EXPECT(kst_start_task(vt_racer_iget, (void *)0L, "vt_iget0") != nullptr);
	kst_run_until_all_sleep();
	KT_EXPECT(kst_start_task(vt_racer_iget, (void *)1L, "vt_iget1") != nullptr);
	kst_run_until_all_sleep();
	/* The second one waits for the first one's inode to be read. */
	KT_EXPECT_EQ(vt.done, 0);
	complete(&vt.go);
	KT_EXPECT(kst_wait_tasks(&vt.done, 2));
	KT_EXPECT(vt.inodes[0] && vt.inodes[0] == vt.inodes[1]);
	KT_EXPECT_EQ(get_nr_inodes(), inodes + 1);
	if (vt.inodes[0]) {
		KT_EXPECT_EQ(vt.inodes[0]->i_count.read(), 2);
		KT_EXPECT(!(vfx_inode_state(vt.inodes[0]) & INODE_NEW));
		KT_EXPECT(ilookup(vt.sb, 42) == vt.inodes[0]);
		iput(vt.inodes[0]);
		iput(vt.inodes[0]);
		iput(vt.inodes[1]);
		/* Cached at count 0 on the LRU, found again. */
		KT_EXPECT(vfx_inode_state(vt.inodes[0]) & INODE_REFERENCED);
		KT_EXPECT(ilookup(vt.sb, 42) == vt.inodes[0]);
		iput(vt.inodes[0]);
	}
	KT_EXPECT(ilookup(vt.sb, 4242) == nullptr);
	vt_unmount_it(m);
}

KST_IN_TASK(vfs_bad_inodes_fail_and_iget_failed_starts_afresh)
{
	struct vfsmount *m;
	struct inode *inode;

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;

	inode = iget_locked(vt.sb, 7);
	if (KT_EXPECT(inode)) {
		KT_EXPECT(vfx_inode_state(inode) & INODE_NEW);
		ihold(inode);
		iget_failed(inode);
		/* Unhashed: our reference keeps a bad inode nobody finds. */
		KT_EXPECT(is_bad_inode(inode));
		KT_EXPECT(inode_unhashed(inode));
		KT_EXPECT_EQ(inode->i_mode, S_IFREG);
		KT_EXPECT_EQ(inode->i_op->permission(inode, 0), -EIO);
		KT_EXPECT_EQ(PTR_ERR(inode->i_op->lookup(inode, nullptr, 0)), -EIO);
		KT_EXPECT_EQ(inode->i_op->mkdir(inode, nullptr, 0), -EIO);
		KT_EXPECT_EQ(inode->i_fop->open(inode, nullptr), -EIO);

		struct inode *fresh = iget_locked(vt.sb, 7);

		if (KT_EXPECT(fresh)) {
			KT_EXPECT(fresh != inode);
			KT_EXPECT(vfx_inode_state(fresh) & INODE_NEW);
			KT_EXPECT(!is_bad_inode(fresh));
			unlock_new_inode(fresh);
			iput(fresh);
		}
		iput(inode);
	}
	vt_unmount_it(m);
}

KST_IN_TASK(vfs_inode_numbers)
{
	struct vfsmount *m;
	struct inode *inode;
	unsigned int a, b, c;
	unsigned long n;

	/* Numbers come from a per-CPU batch: consecutive, except where a
	 * batch runs out and the next starts wherever the shared counter
	 * stands (other CPUs took batches meanwhile).  Of two steps at most
	 * one crosses. */
	a = get_next_ino();
	b = get_next_ino();
	c = get_next_ino();
	KT_EXPECT(a != 0 && b != 0 && c != 0);
	KT_EXPECT(b == a + 1 || c == b + 1);

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;
	/* Above the reserved range, skipping numbers in use. */
	inode = iget_locked(vt.sb, 1001);
	if (KT_EXPECT(inode))
		unlock_new_inode(inode);
	n = iunique(vt.sb, 1000);
	KT_EXPECT_EQ(n, 1002);
	KT_EXPECT(iunique(vt.sb, 5000) > 5000);
	iput(inode);
	vt_unmount_it(m);
}

KST_IN_TASK(vfs_freeze_and_thaw)
{
	struct vfsmount *m;

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;
	KT_EXPECT_EQ(thaw_super(vt.sb), -EINVAL);
	KT_EXPECT_EQ(freeze_super(vt.sb), 0);
	KT_EXPECT_EQ(vt.sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	KT_EXPECT_EQ(freeze_super(vt.sb), -EBUSY);
	/* Writers cannot enter a frozen instance. */
	KT_EXPECT_EQ(__sb_start_write(vt.sb, SB_FREEZE_WRITE, false), 0);
	KT_EXPECT_EQ(thaw_super(vt.sb), 0);
	KT_EXPECT_EQ(vt.sb->s_writers.frozen, SB_UNFROZEN);
	KT_EXPECT_EQ(thaw_super(vt.sb), -EINVAL);
	KT_EXPECT_EQ(__sb_start_write(vt.sb, SB_FREEZE_WRITE, false), 1);
	__sb_end_write(vt.sb, SB_FREEZE_WRITE);
	/* Balanced: the freezes' references are all gone. */
	KT_EXPECT_EQ(vt.sb->s_active.read(), 1);
	vt_unmount_it(m);

	/* A read-only instance is frozen at once. */
	m = vt_mount_it(MSF_RDONLY);
	if (!KT_EXPECT(m))
		return;
	KT_EXPECT_EQ(freeze_super(vt.sb), 0);
	KT_EXPECT_EQ(vt.sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	KT_EXPECT_EQ(__sb_start_write(vt.sb, SB_FREEZE_WRITE, false), 1);
	__sb_end_write(vt.sb, SB_FREEZE_WRITE);
	KT_EXPECT_EQ(thaw_super(vt.sb), 0);
	KT_EXPECT_EQ(vt.sb->s_writers.frozen, SB_UNFROZEN);
	vt_unmount_it(m);
}

KSELFTEST(vfs_anonymous_devices_lowest_first)
{
	dev_t d[3];

	for (auto &dev : d)
		KT_EXPECT_EQ(get_anon_bdev(&dev), 0);
	KT_EXPECT_EQ(MAJOR(d[0]), 0);
	KT_EXPECT(MINOR(d[0]) != 0);
	KT_EXPECT_EQ(d[1], d[0] + 1);
	KT_EXPECT_EQ(d[2], d[1] + 1);
	free_anon_bdev(d[0]);
	KT_EXPECT_EQ(get_anon_bdev(&d[0]), 0);
	KT_EXPECT_EQ(d[1], d[0] + 1);
	for (auto dev : d)
		free_anon_bdev(dev);
}

KST_IN_TASK(vfs_mount_ids_are_reused_lowest_first)
{
	struct vfsmount *m[5];
	int ids[3];

	KT_EXPECT_EQ(register_filesystem(&vt_fs), 0);
	for (int i = 0; i < 3; i++) {
		m[i] = kern_mount(&vt_fs);
		if (!KT_EXPECT(!IS_ERR(m[i])))
			return;
		ids[i] = real_mount(m[i])->mnt_id;
	}
	KT_EXPECT_EQ(ids[1], ids[0] + 1);
	KT_EXPECT_EQ(ids[2], ids[1] + 1);
	kern_unmount(m[1]);
	m[3] = kern_mount(&vt_fs);
	m[4] = kern_mount(&vt_fs);
	if (KT_EXPECT(!IS_ERR(m[3]) && !IS_ERR(m[4]))) {
		KT_EXPECT_EQ(real_mount(m[3])->mnt_id, ids[1]);
		KT_EXPECT_EQ(real_mount(m[4])->mnt_id, ids[2] + 1);
	}
	kern_unmount(m[0]);
	kern_unmount(m[2]);
	kern_unmount(m[3]);
	kern_unmount(m[4]);
	KT_EXPECT_EQ(unregister_filesystem(&vt_fs), 0);
}

KST_IN_TASK(vfs_writers_block_the_read_only_switch)
{
	struct vfsmount *m;
	struct mount *mnt;

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;
	mnt = real_mount(m);
	KT_EXPECT_EQ(mnt_want_write(m), 0);
	KT_EXPECT_EQ(mnt_get_writers(mnt), 1);
	KT_EXPECT_EQ(mnt_make_readonly(mnt), -EBUSY);
	KT_EXPECT_EQ(sb_prepare_remount_readonly(vt.sb), -EBUSY);
	KT_EXPECT(!(m->mnt_flags & (MNTF_READONLY | MNTF_WRITE_HOLD)));
	KT_EXPECT_EQ(vt.sb->s_readonly_remount, 0);
	mnt_drop_write(m);
	KT_EXPECT_EQ(mnt_make_readonly(mnt), 0);
	KT_EXPECT(__mnt_is_readonly(m));
	KT_EXPECT_EQ(mnt_want_write(m), -EROFS);
	KT_EXPECT_EQ(mnt_get_writers(mnt), 0);
	__mnt_unmake_readonly(mnt);
	KT_EXPECT_EQ(mnt_want_write(m), 0);
	mnt_drop_write(m);

	/* The remount to read-only, with the instance's own lock. */
	down_write(&vt.sb->s_umount);
	KT_EXPECT_EQ(do_remount_sb(vt.sb, MSF_RDONLY, nullptr, 0), 0);
	up_write(&vt.sb->s_umount);
	KT_EXPECT(sb_rdonly(vt.sb));
	KT_EXPECT_EQ(vt.sb->s_readonly_remount, 0);
	KT_EXPECT_EQ(mnt_want_write(m), -EROFS);
	vt_unmount_it(m);
}

namespace {

void vt_pin_kill(struct fs_pin *p, int n)
{
	vt.kill_order[vt.kills++] = n;
	pin_remove(p);
}

void vt_pin_kill0(struct fs_pin *p) { vt_pin_kill(p, 0); }
void vt_pin_kill1(struct fs_pin *p) { vt_pin_kill(p, 1); }
void vt_pin_kill2(struct fs_pin *p) { vt_pin_kill(p, 2); }

} // namespace

/* Takes or releases the RCU read lock on some paths only: not checked. */
KST_IN_TASK(vfs_pins_are_killed_newest_first)
	__no_thread_safety_analysis
{
	void (*kills[3])(struct fs_pin *) = { vt_pin_kill0, vt_pin_kill1, vt_pin_kill2 };
	struct fs_pin pins[3];
	struct vfsmount *m;

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;
	for (int i = 0; i < 3; i++) {
		init_fs_pin(&pins[i], kills[i]);
		pin_insert(&pins[i], m);
	}
	mnt_pin_kill(real_mount(m));
	KT_EXPECT_EQ(vt.kills, 3);
	KT_EXPECT_EQ(vt.kill_order[0], 2);
	KT_EXPECT_EQ(vt.kill_order[1], 1);
	KT_EXPECT_EQ(vt.kill_order[2], 0);
	KT_EXPECT(hlist_empty(&vt.sb->s_pins));
	for (auto &p : pins)
		KT_EXPECT_EQ(p.done, 1);
	/* A removed pin is not killed again. */
	rcu_read_lock();
	pin_kill(&pins[0]);
	KT_EXPECT_EQ(vt.kills, 3);
	vt_unmount_it(m);
}

KST_IN_TASK(vfs_attach_lookup_and_umount_tree)
{
	struct vfsmount *m, *child, *found;
	struct dentry *sub;
	struct path path;
	long dentries = get_nr_dentry();

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;
	sub = vt_add_inode(vt.root, "sub", S_IFDIR | 0755);
	if (!KT_EXPECT(sub))
		return;

	child = vfs_kern_mount(&vt_fs, MSF_KERNMOUNT, "child", nullptr);
	if (!KT_EXPECT(!IS_ERR(child)))
		return;
	KT_EXPECT(vt_attach(child, m, sub));
	KT_EXPECT(d_mountpoint(sub));

	path.mnt = m;
	path.dentry = sub;
	found = lookup_mnt(&path);
	KT_EXPECT(found == child);
	KT_EXPECT_EQ(mnt_get_count(real_mount(m)), 2);
	mntput(found);
	KT_EXPECT(have_submounts(vt.root));
	/* The child's root lies under (m, sub); m's root does not. */
	KT_EXPECT(is_path_reachable(real_mount(child), child->mnt_root, &path));
	KT_EXPECT(!is_path_reachable(real_mount(m), vt.root, &path));

	namespace_lock();
	lock_mount_hash();
	umount_tree(real_mount(child), UMOUNT_SYNC);
	unlock_mount_hash();
	/* Kills the pin: the mountpoint goes, the tree's reference with it. */
	namespace_unlock();

	KT_EXPECT(!d_mountpoint(sub));
	KT_EXPECT(lookup_mnt(&path) == nullptr);
	KT_EXPECT_EQ(mnt_get_count(real_mount(m)), 1);
	KT_EXPECT(!have_submounts(vt.root));
	dput(sub);
	vt_unmount_it(m);
	KT_EXPECT_EQ(get_nr_dentry(), dentries);
}

KST_IN_TASK(vfs_mountpoint_marks_and_ancestry)
{
	struct vfsmount *m;
	struct dentry *a, *b;

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;
	a = d_alloc_name(vt.root, "a");
	if (!KT_EXPECT(a))
		return;
	d_add(a, nullptr);
	b = d_alloc_name(a, "b");
	if (!KT_EXPECT(b))
		return;
	d_add(b, nullptr);

	KT_EXPECT(is_subdir(b, vt.root));
	KT_EXPECT(!is_subdir(vt.root, b));
	KT_EXPECT(d_ancestor(vt.root, b) == a);
	KT_EXPECT(d_ancestor(b, a) == nullptr);

	KT_EXPECT_EQ(d_set_mounted(b), 0);
	KT_EXPECT_EQ(d_set_mounted(b), -EBUSY);
	spin_lock(&b->d_lock);
	b->d_flags &= ~DENTRY_MOUNTED;
	spin_unlock(&b->d_lock);
	/* An unhashed ancestor: the name is gone. */
	d_drop(a);
	KT_EXPECT_EQ(d_set_mounted(b), -ENOENT);
	KT_EXPECT(!d_mountpoint(b));

	dput(b);
	dput(a);
	vt_unmount_it(m);
}

KST_IN_TASK(vfs_dput_and_d_delete)
{
	struct vfsmount *m;
	struct dentry *d, *parent;
	struct inode *inode;
	long dentries;

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;

	/* An unhashed entry dies at its last reference and lets its
	 * parent go with it. */
	parent = d_alloc_name(vt.root, "p");
	if (!KT_EXPECT(parent))
		return;
	d = d_alloc_name(parent, "c");
	if (!KT_EXPECT(d))
		return;
	dentries = get_nr_dentry();
	KT_EXPECT_EQ(d_count(parent), 2);
	dput(parent);
	dput(d);
	KT_EXPECT_EQ(get_nr_dentry(), dentries - 2);

	/* With a second holder the entry is unhashed but stays positive;
	 * alone it becomes negative and stays hashed. */
	d = vt_add_inode(vt.root, "gone", S_IFREG);
	if (!KT_EXPECT(d))
		return;
	inode = d->d_inode;
	dget(d);
	d_delete(d);
	KT_EXPECT(d_unhashed(d));
	KT_EXPECT(d->d_inode == inode);
	dput(d);
	dput(d);

	d = vt_add_inode(vt.root, "neg", S_IFREG);
	if (!KT_EXPECT(d))
		return;
	d_delete(d);
	KT_EXPECT(!d_unhashed(d));
	KT_EXPECT(d->d_inode == nullptr);
	KT_EXPECT(d_is_negative(d));
	dput(d);

	/* A disconnected entry is never cached. */
	dentries = get_nr_dentry();
	d = d_alloc_name(vt.root, "disc");
	if (KT_EXPECT(d)) {
		d_add(d, nullptr);
		spin_lock(&d->d_lock);
		d->d_flags |= DENTRY_DISCONNECTED;
		spin_unlock(&d->d_lock);
		dput(d);
		KT_EXPECT_EQ(get_nr_dentry(), dentries);
	}

	/* shrink_dcache_parent empties the cached subtree ("neg" and
	 * "cached"), the root staying. */
	d = d_alloc_name(vt.root, "cached");
	if (KT_EXPECT(d)) {
		dentries = get_nr_dentry();
		d_add(d, nullptr);
		dput(d);
		KT_EXPECT_EQ(get_nr_dentry(), dentries);
		shrink_dcache_parent(vt.root);
		KT_EXPECT_EQ(get_nr_dentry(), dentries - 2);
		KT_EXPECT(list_empty(&vt.root->d_subdirs));
		KT_EXPECT_EQ(d_count(vt.root), 2);
	}
	vt_unmount_it(m);
}

KST_IN_TASK(vfs_shrinker_gives_a_second_chance)
{
	struct shrink_control sc = {};
	struct vfsmount *m;
	struct inode *inode;
	struct dentry *d;
	long dentries;
	unsigned long freed;

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;
	inode = iget_locked(vt.sb, 50);
	if (!KT_EXPECT(inode))
		return;
	unlock_new_inode(inode);
	iput(inode);
	d = d_alloc_name(vt.root, "lru");
	if (!KT_EXPECT(d))
		return;
	d_add(d, nullptr);
	dput(d);
	dentries = get_nr_dentry();

	sc.gfp_mask = GFP_KERNEL;
	sc.nr_to_scan = 100;
	KT_EXPECT_EQ(super_cache_count(&vt.sb->s_shrink, &sc), 2);
	/* Without file-system calls allowed the scan does nothing. */
	sc.gfp_mask = GFP_NOFS;
	KT_EXPECT_EQ(super_cache_scan(&vt.sb->s_shrink, &sc), SHRINK_STOP);

	/* First pass: both were used since they entered the LRU. */
	sc.gfp_mask = GFP_KERNEL;
	sc.nr_to_scan = 100;
	freed = super_cache_scan(&vt.sb->s_shrink, &sc);
	KT_EXPECT_EQ(freed, 0);
	KT_EXPECT(!(vfx_dentry_flags(d) & DENTRY_REFERENCED));
	KT_EXPECT(!(vfx_inode_state(inode) & INODE_REFERENCED));
	KT_EXPECT_EQ(get_nr_dentry(), dentries);

	sc.nr_to_scan = 100;
	freed = super_cache_scan(&vt.sb->s_shrink, &sc);
	KT_EXPECT_EQ(freed, 2);
	KT_EXPECT_EQ(get_nr_dentry(), dentries - 1);
	KT_EXPECT(ilookup(vt.sb, 50) == nullptr);
	KT_EXPECT_EQ(super_cache_count(&vt.sb->s_shrink, &sc), 0);
	vt_unmount_it(m);
}

KST_IN_TASK(vfs_invalidate_inodes_leaves_busy_ones)
{
	struct vfsmount *m;
	struct inode *busy, *idle;

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;
	busy = iget_locked(vt.sb, 60);
	idle = iget_locked(vt.sb, 61);
	if (!KT_EXPECT(busy && idle))
		return;
	unlock_new_inode(busy);
	unlock_new_inode(idle);
	iput(idle);
	KT_EXPECT_EQ(invalidate_inodes(vt.sb, false), 1);
	KT_EXPECT(ilookup(vt.sb, 61) == nullptr);
	KT_EXPECT(ilookup(vt.sb, 60) == busy);
	KT_EXPECT(!(vfx_inode_state(busy) & INODE_FREEING));
	iput(busy);
	iput(busy);
	vt_unmount_it(m);
}

namespace {

struct dentry *vt_mount_single(struct file_system_type *type, int flags, const char *dev,
			       void *data)
{
	return mount_single(type, flags, data, vt_fill_super);
}

struct file_system_type vt_single_fs = {
	.name = "vfstest1",
	.fs_flags = 0,
	.mount = vt_mount_single,
	.kill_sb = kill_anon_super,
};

} // namespace

KST_IN_TASK(vfs_single_instance_is_shared)
{
	struct vfsmount *a, *b;

	KT_EXPECT_EQ(register_filesystem(&vt_single_fs), 0);
	a = kern_mount(&vt_single_fs);
	b = kern_mount(&vt_single_fs);
	if (KT_EXPECT(!IS_ERR(a) && !IS_ERR(b))) {
		KT_EXPECT(a != b);
		KT_EXPECT(a->mnt_sb == b->mnt_sb);
		KT_EXPECT(a->mnt_root == b->mnt_root);
		KT_EXPECT_EQ(a->mnt_sb->s_active.read(), 2);
		kern_unmount(a);
		KT_EXPECT(b->mnt_sb->s_root != nullptr);
		kern_unmount(b);
	}
	KT_EXPECT_EQ(unregister_filesystem(&vt_single_fs), 0);
}

KST_IN_TASK(vfs_invalidate_detaches_mounts_below)
{
	struct vfsmount *m, *child;
	struct dentry *top, *below;

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;
	top = vt_add_inode(vt.root, "top", S_IFDIR | 0755);
	if (!KT_EXPECT(top))
		return;
	below = vt_add_inode(top, "below", S_IFDIR | 0755);
	if (!KT_EXPECT(below))
		return;

	child = vfs_kern_mount(&vt_fs, MSF_KERNMOUNT, "child", nullptr);
	if (!KT_EXPECT(!IS_ERR(child)))
		return;
	KT_EXPECT(vt_attach(child, m, below));
	dput(below);

	d_invalidate(top);
	KT_EXPECT(d_unhashed(top));
	KT_EXPECT(list_empty(&top->d_subdirs));
	KT_EXPECT(!have_submounts(vt.root));
	KT_EXPECT_EQ(mnt_get_count(real_mount(m)), 1);
	dput(top);
	vt_unmount_it(m);
}

namespace {

void vt_count_super(struct super_block *sb, void *arg)
{
	if (sb == vt.sb)
		++*(int *)arg;
}

} // namespace

KST_IN_TASK(vfs_live_instances_are_found)
{
	struct vfsmount *m;
	struct super_block *sb;
	int seen = 0;

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;
	iterate_supers(vt_count_super, &seen);
	KT_EXPECT_EQ(seen, 1);
	iterate_supers_type(&vt_fs, vt_count_super, &seen);
	KT_EXPECT_EQ(seen, 2);

	sb = user_get_super(vt.sb->s_dev);
	KT_EXPECT(sb == vt.sb);
	if (sb) {
		/* Held shared: a writer would have to wait. */
		KT_EXPECT(!down_write_trylock(&sb->s_umount));
		drop_super(sb);
	}
	KT_EXPECT(user_get_super(MKDEV(0, 0xfffff)) == nullptr);

	/* A name removed but still open blocks the switch to read-only. */
	vt.sb->s_remove_count.inc_relaxed();
	KT_EXPECT_EQ(sb_prepare_remount_readonly(vt.sb), -EBUSY);
	vt.sb->s_remove_count.dec_relaxed();
	vt_unmount_it(m);

	seen = 0;
	iterate_supers(vt_count_super, &seen);
	KT_EXPECT_EQ(seen, 0);
}

KST_IN_TASK(vfs_litter_unmount_drops_pinned_entries)
{
	long dentries = get_nr_dentry(), inodes = get_nr_inodes();
	struct vfsmount *m;
	struct dentry *dir, *file;

	vt_fs.kill_sb = kill_litter_super;
	m = vt_mount_it(0);
	if (KT_EXPECT(m)) {
		/* In-memory file systems keep one reference on every entry. */
		dir = vt_add_inode(vt.root, "dir", S_IFDIR | 0755);
		file = dir ? vt_add_inode(dir, "file", S_IFREG | 0644) : nullptr;
		KT_EXPECT(dir && file);
		KT_EXPECT_EQ(get_nr_dentry(), dentries + 3);
		vt_unmount_it(m);
	}
	vt_fs.kill_sb = kill_anon_super;
	KT_EXPECT_EQ(get_nr_dentry(), dentries);
	KT_EXPECT_EQ(get_nr_inodes(), inodes);
}

namespace {

const char *vt_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	return "target";
}

const struct inode_operations vt_link_iops = { .get_link = vt_get_link };
const struct inode_operations vt_noop_iops = {};

} // namespace

KST_IN_TASK(vfs_entry_types_follow_the_inode)
{
	static const struct {
		umode_t mode;
		const struct inode_operations *iops;
		unsigned int flags;
		unsigned int type;
	} cases[] = {
		{ S_IFDIR | 0755, &vt_dir_iops, 0, DENTRY_DIRECTORY_TYPE },
		{ S_IFDIR | 0755, &vt_noop_iops, 0, DENTRY_AUTODIR_TYPE },
		{ S_IFREG | 0644, &vt_noop_iops, 0, DENTRY_REGULAR_TYPE },
		/* A link body makes a symlink whatever the mode says. */
		{ S_IFREG | 0644, &vt_link_iops, 0, DENTRY_SYMLINK_TYPE },
		{ S_IFLNK | 0777, &vt_link_iops, 0, DENTRY_SYMLINK_TYPE },
		{ S_IFCHR | 0600, &vt_noop_iops, 0, DENTRY_SPECIAL_TYPE },
		{ S_IFIFO | 0600, &vt_noop_iops, 0, DENTRY_SPECIAL_TYPE },
		{ S_IFDIR | 0755, &vt_dir_iops, S_AUTOMOUNT, DENTRY_DIRECTORY_TYPE | DENTRY_NEED_AUTOMOUNT },
	};
	struct vfsmount *m;

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;
	KT_EXPECT_EQ(d_flags_for_inode(nullptr), DENTRY_MISS_TYPE);
	for (const auto &c : cases) {
		struct inode *inode = new_inode(vt.sb);

		if (!KT_EXPECT(inode))
			continue;
		inode->i_mode = c.mode;
		inode->i_op = c.iops;
		inode->i_flags = c.flags;
		/* Twice: the second answer comes from the cached i_opflags. */
		KT_EXPECT_EQ(d_flags_for_inode(inode), c.type);
		KT_EXPECT_EQ(d_flags_for_inode(inode), c.type);
		iput(inode);
	}
	vt_unmount_it(m);
}

KST_IN_TASK(vfs_lock_free_lookup_and_aliases)
{
	struct vfsmount *m;
	struct dentry *d, *dir, *other, *alias;
	struct qstr q;
	unsigned seq = 0;

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;
	d = vt_add_inode(vt.root, "rcu", S_IFREG | 0644);
	if (!KT_EXPECT(d))
		return;
	q.name = (const unsigned char *)"rcu";
	q.hash_len = hashlen_string(vt.root, "rcu");

	rcu_read_lock();
	KT_EXPECT(__d_lookup_rcu(vt.root, &q, &seq) == d);
	KT_EXPECT(!read_seqcount_retry(&d->d_seq, seq));
	rcu_read_unlock();
	/* Dropping moves the count: a walker that saw it hashed notices. */
	d_drop(d);
	KT_EXPECT(read_seqcount_retry(&d->d_seq, seq));
	rcu_read_lock();
	KT_EXPECT(__d_lookup_rcu(vt.root, &q, &seq) == nullptr);
	rcu_read_unlock();

	/* The unhashed alias of the same name comes back, rehashed. */
	other = d_alloc_name(vt.root, "rcu");
	if (KT_EXPECT(other)) {
		alias = d_exact_alias(other, d->d_inode);
		KT_EXPECT(alias == d);
		if (alias) {
			KT_EXPECT(!d_unhashed(alias));
			KT_EXPECT(d_lookup(vt.root, &q) == alias);
			dput(alias);
			dput(alias);
		}
		/* Now hashed: no alias to hand back. */
		KT_EXPECT(d_exact_alias(other, d->d_inode) == nullptr);
		dput(other);
	}
	dput(d);

	/* A directory has one alias. */
	dir = vt_add_inode(vt.root, "dir", S_IFDIR | 0755);
	other = d_alloc_name(vt.root, "dir2");
	if (KT_EXPECT(dir && other)) {
		ihold(dir->d_inode);
		KT_EXPECT_EQ(d_instantiate_no_diralias(other, dir->d_inode), -EBUSY);
		KT_EXPECT(d_really_is_negative(other));
		dput(other);
		dput(dir);
	}
	vt_unmount_it(m);
}

KST_IN_TASK(vfs_clones_and_tree_copies)
{
	struct vfsmount *m, *child;
	struct mount *clone, *copy, *sub_copy;
	struct dentry *sub;
	long dentries = get_nr_dentry();

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;

	/* A copy for a less privileged owner locks what was set. */
	m->mnt_flags |= MNTF_NOSUID | MNTF_READONLY;
	clone = clone_mnt(real_mount(m), vt.root, CLM_UNPRIVILEGED);
	if (KT_EXPECT(!IS_ERR(clone))) {
		int f = clone->mnt.mnt_flags;

		KT_EXPECT(f & MNTF_LOCK_ATIME);
		KT_EXPECT(f & MNTF_LOCK_NOSUID);
		KT_EXPECT(f & MNTF_LOCK_READONLY);
		KT_EXPECT(!(f & (MNTF_LOCK_NODEV | MNTF_LOCK_NOEXEC)));
		KT_EXPECT(f & MNTF_LOCKED);
		KT_EXPECT(clone->mnt.mnt_sb == vt.sb);
		KT_EXPECT(clone->mnt_id != real_mount(m)->mnt_id);
		KT_EXPECT_EQ(vt.sb->s_active.read(), 2);
		mntput(&clone->mnt);
		KT_EXPECT_EQ(vt.sb->s_active.read(), 1);
	}
	m->mnt_flags &= ~(MNTF_NOSUID | MNTF_READONLY);

	/* A tree copy brings the mount below along, at the same place. */
	sub = vt_add_inode(vt.root, "sub", S_IFDIR | 0755);
	child = vfs_kern_mount(&vt_fs, MSF_KERNMOUNT, "child", nullptr);
	if (!KT_EXPECT(sub && !IS_ERR(child)))
		return;
	KT_EXPECT(vt_attach(child, m, sub));
	namespace_lock();
	copy = copy_tree(real_mount(m), vt.root, CLM_PRIVATE);
	namespace_unlock();
	if (KT_EXPECT(!IS_ERR(copy))) {
		KT_EXPECT(!list_empty(&copy->mnt_mounts));
		sub_copy = list_first_entry(&copy->mnt_mounts, struct mount, mnt_child);
		KT_EXPECT(sub_copy->mnt_mountpoint == sub);
		KT_EXPECT(sub_copy->mnt_parent == copy);
		KT_EXPECT(sub_copy->mnt.mnt_sb == child->mnt_sb);
		KT_EXPECT(__lookup_mnt(&copy->mnt, sub) == sub_copy);

		namespace_lock();
		lock_mount_hash();
		umount_tree(copy, UMOUNT_SYNC);
		unlock_mount_hash();
		namespace_unlock();
	}
	KT_EXPECT_EQ(child->mnt_sb->s_active.read(), 1);

	namespace_lock();
	lock_mount_hash();
	umount_tree(real_mount(child), UMOUNT_SYNC);
	unlock_mount_hash();
	namespace_unlock();
	dput(sub);
	vt_unmount_it(m);
	KT_EXPECT_EQ(get_nr_dentry(), dentries);
}

KST_IN_TASK(vfs_final_put_writes_dirty_times_and_caches)
{
	struct vfsmount *m;
	struct inode *inode;

	m = vt_mount_it(0);
	if (!KT_EXPECT(m))
		return;
	inode = iget_locked(vt.sb, 70);
	if (!KT_EXPECT(inode))
		return;
	unlock_new_inode(inode);
	spin_lock(&inode->i_lock);
	inode->i_state |= INODE_DIRTY_TIME;
	spin_unlock(&inode->i_lock);
	iput(inode);
	/* The times went to writeback; the inode stayed, cached. */
	KT_EXPECT(!(vfx_inode_state(inode) & INODE_DIRTY_TIME));
	KT_EXPECT(vfx_inode_state(inode) & INODE_REFERENCED);
	KT_EXPECT_EQ(inode->i_count.read(), 0);
	KT_EXPECT(ilookup(vt.sb, 70) == inode);
	/* Without links it goes at the last put. */
	inode->__i_nlink = 0;
	vt.sb->s_remove_count.inc_relaxed();
	iput(inode);
	KT_EXPECT(ilookup(vt.sb, 70) == nullptr);
	KT_EXPECT_EQ(vt.sb->s_remove_count.read(), 0);
	vt_unmount_it(m);
}
