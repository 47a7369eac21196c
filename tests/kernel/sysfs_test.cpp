/* Self-tests of sysfs in the image: a small fixture object below
 * /sys/kernel with text, preallocated and binary attributes, groups with
 * their modes, visibility and failure undo, duplicate names, links, and
 * the files as a mounted /sys shows them through the system calls. */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/kobject.h>
#include <kovra/kselftest.h>
#include <kovra/mount.h>
#include <kovra/pnode.h>
#include <kovra/sched.h>
#include <kovra/fs_struct.h>
#include <asm/uaccess.h>
#include <kovra/namei.h>
#include <kovra/poll.h>
#include <kovra/read_write.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/statfs.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include <kovra/workqueue.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/poll.h>
#include <uapi/kovra/statbuf.h>
#include <asm/page.h>
#include "kt_sysfs_mount.h"
#include "log_capture.h"
#include "sched_tasks.h"
#include "vfs_fixture.h"

KOVRA_BEGIN_DECLS

/* What the fixture's routines saw. */
static struct {
	int stores;
	size_t store_count;
	bool store_terminated;
	int shows;
	char blob_written[100];
} kts;

static ssize_t kts_big_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	/* Claims more than the page holds. */
	memset(buf, 'b', 4095);
	kts.shows++;
	return 5000;
}

static ssize_t kts_text_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	kts.shows++;
	return sprintf(buf, "value %s\n", attr->attr.name);
}

static ssize_t kts_fail_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return -EIO;
}

static ssize_t kts_sink_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
			      size_t count)
{
	kts.stores++;
	kts.store_count = count;
	kts.store_terminated = buf[count] == '\0';
	return count;
}

static struct kobj_attribute kts_big = { { "big", 0444 }, kts_big_show, nullptr };
static struct kobj_attribute kts_ro = { { "ro", 0444 }, kts_text_show, nullptr };
static struct kobj_attribute kts_fail = { { "fail", 0444 }, kts_fail_show, nullptr };
static struct kobj_attribute kts_sink = { { "sink", 0644 }, kts_text_show, kts_sink_store };
static struct kobj_attribute kts_pre = { { "pre", SYSFS_PREALLOC | 0644 }, kts_text_show,
					 kts_sink_store };
static struct kobj_attribute kts_prefail = { { "prefail", SYSFS_PREALLOC | 0444 },
					     kts_fail_show, nullptr };

static ssize_t kts_blob_read(struct file *file, struct kobject *kobj, struct bin_attribute *attr,
			     char *buf, loff_t off, size_t count)
{
	for (size_t i = 0; i < count; i++)
		buf[i] = (char)(off + i);
	return count;
}

static ssize_t kts_blob_write(struct file *file, struct kobject *kobj,
			      struct bin_attribute *attr, char *buf, loff_t off, size_t count)
{
	memcpy(kts.blob_written + off, buf, count);
	return count;
}

static struct bin_attribute kts_blob = {
	.attr = { "blob", 0644 },
	.size = 100,
	.read = kts_blob_read,
	.write = kts_blob_write,
};

static struct attribute *kts_default_attrs[] = {
	&kts_big.attr, &kts_ro.attr, &kts_fail.attr, &kts_sink.attr,
	&kts_pre.attr, &kts_prefail.attr, nullptr,
};

static void kts_release(struct kobject *kobj)
{
	kfree(kobj);
}

static const struct kobj_type kts_ktype = {
	.release = kts_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.default_attrs = kts_default_attrs,
};

static const struct kobj_type kts_bare_ktype = { .release = kts_release };

/* The fixture /sys/kernel/<name> with its default files and the blob. */
static struct kobject *kts_make(const char *name, const struct kobj_type *ktype)
{
	struct kobject *kobj = (struct kobject *)kzalloc(sizeof(*kobj), GFP_KERNEL);

	if (!kobj)
		return nullptr;
	if (kobject_init_and_add(kobj, ktype, kernel_kobj, "%s", name)) {
		kobject_put(kobj);
		return nullptr;
	}
	return kobj;
}

static void kts_drop(struct kobject *kobj)
{
	kobject_del(kobj);
	kobject_put(kobj);
}

static struct kernfs_node *kts_find(struct kobject *kobj, const char *path)
{
	return kernfs_walk_and_get_ns(kobj->sd, path, nullptr);
}

static bool kts_exists(struct kobject *kobj, const char *path)
{
	struct kernfs_node *kn = kts_find(kobj, path);

	kernfs_put(kn);
	return kn != nullptr;
}

static umode_t kts_mode(struct kobject *kobj, const char *path)
{
	struct kernfs_node *kn = kts_find(kobj, path);
	umode_t mode = kn ? kn->mode & 07777 : 0;

	kernfs_put(kn);
	return mode;
}

static struct kobj_attribute kts_g1a = { { "g1a", 0444 }, kts_text_show, nullptr };
static struct kobj_attribute kts_g2a = { { "g2a", 0444 }, kts_text_show, nullptr };
static struct kobj_attribute kts_wide = { { "wide", 0666 }, kts_text_show, kts_sink_store };
static struct kobj_attribute kts_exec = { { "exec", 0755 }, kts_text_show, kts_sink_store };
static struct attribute *kts_g1_attrs[] = { &kts_g1a.attr, nullptr };
static struct attribute *kts_g2_attrs[] = { &kts_g2a.attr, nullptr };
static struct attribute *kts_mode_attrs[] = { &kts_wide.attr, &kts_exec.attr, nullptr };
static struct bin_attribute *kts_bin_attrs[] = { &kts_blob, nullptr };
static const struct attribute_group kts_g1 = { .attrs = kts_g1_attrs };
static const struct attribute_group kts_g2 = { .name = "g2", .attrs = kts_g2_attrs };
/* Neither text nor binary attributes: refused. */
static const struct attribute_group kts_g3 = { .name = "g3" };
static const struct attribute_group kts_modes = { .attrs = kts_mode_attrs };
static const struct attribute_group kts_bins = { .bin_attrs = kts_bin_attrs };

KSELFTEST(sysfs_groups_fail_whole_and_modes_are_masked)
{
	const struct attribute_group *groups[] = { &kts_g1, &kts_g2, &kts_g3, nullptr };
	struct kobject *kobj = kts_make("kt_sysfs_groups", &kts_ktype);

	if (!KT_EXPECT(kobj))
		return;
	KT_EXPECT(kts_exists(kobj, "big"));

	/* The third group fails: nothing of the first two stays. */
	KT_EXPECT_WARNING("fs/sysfs/group");
	KT_EXPECT_EQ(sysfs_create_groups(kobj, groups), -EINVAL);
	KT_EXPECT(!kts_exists(kobj, "g1a"));
	KT_EXPECT(!kts_exists(kobj, "g2"));
	KT_EXPECT(!kts_exists(kobj, "g3"));
	KT_EXPECT(kts_exists(kobj, "big"));

	groups[2] = nullptr;
	KT_EXPECT_EQ(sysfs_create_groups(kobj, groups), 0);
	KT_EXPECT(kts_exists(kobj, "g1a"));
	KT_EXPECT(kts_exists(kobj, "g2/g2a"));
	sysfs_remove_groups(kobj, groups);
	KT_EXPECT(!kts_exists(kobj, "g1a"));
	KT_EXPECT(!kts_exists(kobj, "g2"));

	/* Modes outside 0664 are warned about and masked. */
	KT_EXPECT_WARNING("fs/sysfs/group");
	KT_EXPECT_WARNING("fs/sysfs/group");
	kt_capture(true);
	KT_EXPECT_EQ(sysfs_create_group(kobj, &kts_modes), 0);
	kt_capture(false);
	KT_EXPECT_EQ(kts_mode(kobj, "wide"), 0664);
	KT_EXPECT_EQ(kts_mode(kobj, "exec"), 0644);
	KT_EXPECT(strstr(kt_log_text, "Attribute wide: Invalid permissions 0666"));
	KT_EXPECT(strstr(kt_log_text, "Attribute exec: Invalid permissions 0755"));
	sysfs_remove_group(kobj, &kts_modes);
	KT_EXPECT(!kts_exists(kobj, "wide"));

	/* A named group that was never made: a warning and nothing else. */
	KT_EXPECT_WARNING("fs/sysfs/group");
	kt_capture(true);
	sysfs_remove_group(kobj, &kts_g2);
	kt_capture(false);
	KT_EXPECT(strstr(kt_log_text, "sysfs group 'g2' not found for kobject 'kt_sysfs_groups'"));
	KT_EXPECT_EQ(sysfs_merge_group(kobj, &kts_g2), -ENOENT);
	KT_EXPECT_EQ(sysfs_add_link_to_group(kobj, "g2", kobj, "self"), -ENOENT);
	kts_drop(kobj);
}

static bool kts_show_g1a;

static umode_t kts_visible(struct kobject *kobj, struct attribute *attr, int n)
{
	return kts_show_g1a ? attr->mode : 0;
}

static const struct attribute_group kts_vis = { .is_visible = kts_visible,
						.attrs = kts_g1_attrs };
static const struct attribute_group kts_vis_named = { .name = "vis",
						      .is_visible = kts_visible,
						      .attrs = kts_g1_attrs };

KSELFTEST(sysfs_group_visibility_and_update)
{
	struct kobject *kobj = kts_make("kt_sysfs_vis", &kts_ktype);

	if (!KT_EXPECT(kobj))
		return;
	/* Nothing visible: only the named directory. */
	kts_show_g1a = false;
	KT_EXPECT_EQ(sysfs_create_group(kobj, &kts_vis_named), 0);
	KT_EXPECT(kts_exists(kobj, "vis"));
	KT_EXPECT(!kts_exists(kobj, "vis/g1a"));
	/* Updating a named group whose directory exists is refused. */
	KT_EXPECT_WARNING("fs/sysfs/dir");
	kt_capture(true);
	KT_EXPECT_EQ(sysfs_update_group(kobj, &kts_vis_named), -EEXIST);
	kt_capture(false);
	sysfs_remove_group(kobj, &kts_vis_named);
	KT_EXPECT(!kts_exists(kobj, "vis"));

	KT_EXPECT_EQ(sysfs_create_group(kobj, &kts_vis), 0);
	KT_EXPECT(!kts_exists(kobj, "g1a"));
	kts_show_g1a = true;
	KT_EXPECT_EQ(sysfs_update_group(kobj, &kts_vis), 0);
	KT_EXPECT(kts_exists(kobj, "g1a"));
	kts_show_g1a = false;
	KT_EXPECT_EQ(sysfs_update_group(kobj, &kts_vis), 0);
	KT_EXPECT(!kts_exists(kobj, "g1a"));
	KT_EXPECT(kts_exists(kobj, "big"));
	kts_drop(kobj);
}

KSELFTEST(sysfs_duplicates_links_and_missing_operations)
{
	struct kobject *kobj = kts_make("kt_sysfs_dup", &kts_ktype);
	struct kobject *other = kts_make("kt_sysfs_other", &kts_ktype);
	struct kobject *bare, *twin;

	if (!KT_EXPECT(kobj && other))
		return;

	/* A second file of one name: the parent's path in the warning. */
	KT_EXPECT_WARNING("fs/sysfs/dir");
	kt_capture(true);
	KT_EXPECT_EQ(sysfs_create_file(kobj, &kts_sink.attr), -EEXIST);
	kt_capture(false);
	KT_EXPECT(strstr(kt_log_text,
			 "sysfs: cannot create duplicate filename '/kernel/kt_sysfs_dup/sink'"));

	/* A second object of one name under one parent. */
	KT_EXPECT_WARNING("fs/sysfs/dir");
	KT_EXPECT_WARNING("lib/kobject");
	kt_capture(true);
	twin = kts_make("kt_sysfs_dup", &kts_ktype);
	kt_capture(false);
	KT_EXPECT(!twin);
	KT_EXPECT(strstr(kt_log_text,
			 "sysfs: cannot create duplicate filename '/kernel/kt_sysfs_dup'"));

	/* Text files need the type's show and store pair. */
	bare = kts_make("kt_sysfs_bare", &kts_bare_ktype);
	KT_EXPECT(bare);
	if (bare) {
		KT_EXPECT_WARNING("fs/sysfs/file");
		kt_capture(true);
		KT_EXPECT_EQ(sysfs_create_file(bare, &kts_ro.attr), -EINVAL);
		kt_capture(false);
		KT_EXPECT(strstr(kt_log_text,
				 "missing sysfs attribute operations for kobject: kt_sysfs_bare"));
		kts_drop(bare);
	}

	/* Links point at directories, and only renamed for their target. */
	KT_EXPECT_EQ(sysfs_create_link(kobj, other, "peer"), 0);
	struct kernfs_node *kn = kts_find(kobj, "peer");
	KT_EXPECT(kn && kernfs_type(kn) == KERNFS_LINK && kn->symlink.target_kn == other->sd);
	kernfs_put(kn);
	KT_EXPECT_WARNING("fs/sysfs/dir");
	kt_capture(true);
	KT_EXPECT_EQ(sysfs_create_link(kobj, other, "peer"), -EEXIST);
	kt_capture(false);
	KT_EXPECT_EQ(sysfs_create_link_nowarn(kobj, other, "peer"), -EEXIST);
	KT_EXPECT_EQ(sysfs_rename_link(kobj, kobj, "peer", "mate"), -EINVAL);
	KT_EXPECT_EQ(sysfs_rename_link(kobj, other, "missing", "mate"), -ENOENT);
	KT_EXPECT_EQ(sysfs_rename_link(kobj, other, "peer", "mate"), 0);
	KT_EXPECT(kts_exists(kobj, "mate") && !kts_exists(kobj, "peer"));
	sysfs_remove_link(kobj, "mate");
	KT_EXPECT(!kts_exists(kobj, "mate"));

	/* An entry of another directory, linked by its own name. */
	KT_EXPECT_EQ(__compat_only_sysfs_link_entry_to_kobj(kobj, other, "nothere"), -ENOENT);
	KT_EXPECT_EQ(sysfs_create_bin_file(other, &kts_blob), 0);
	KT_EXPECT_EQ(__compat_only_sysfs_link_entry_to_kobj(kobj, other, "blob"), 0);
	kn = kts_find(kobj, "blob");
	KT_EXPECT(kn && kernfs_type(kn) == KERNFS_LINK);
	kernfs_put(kn);

	/* A target whose directory went: no link. */
	kobject_del(other);
	KT_EXPECT_EQ(sysfs_create_link(kobj, other, "gone"), -ENOENT);
	kobject_put(other);
	kts_drop(kobj);
}

/* The calls below run in a task with sysfs mounted on /kt_sys. */
KST_IN_TASK(sysfs_files_through_system_calls)
{
	struct kobject *kobj = kts_make("kt_sysfs_io", &kts_ktype);
	struct kt_sysfs_mount e;
	struct statfs st;
	char *buf;
	long fd, n;

	if (!KT_EXPECT(kobj))
		return;
	buf = (char *)kzalloc(8192, GFP_KERNEL);
	if (!KT_EXPECT(buf) || !kt_sysfs_mount_enter(__kst_ctx, &e, "/kt_sys")) {
		kfree(buf);
		kts_drop(kobj);
		return;
	}
	KT_EXPECT_EQ(sysfs_create_bin_file(kobj, &kts_blob), 0);
	KT_EXPECT_EQ(sys_statfs(kt_user("/kt_sys"), kt_user(&st)), 0);
	KT_EXPECT_EQ(st.f_type, SYSFS_MAGIC);

	/* A show claiming 5000 bytes reads as 4095. */
	kt_capture(true);
	fd = SyS_open(kt_user("/kt_sys/kernel/kt_sysfs_io/big"), O_RDONLY, 0);
	KT_EXPECT(fd >= 0);
	n = sys_read((unsigned)fd, kt_user(buf), 8192);
	kt_capture(false);
	KT_EXPECT_EQ(n, 4095);
	KT_EXPECT_EQ(buf[4094], 'b');
	KT_EXPECT(strstr(kt_log_text, "fill_read_buffer: "));
	KT_EXPECT(strstr(kt_log_text, "returned bad count"));
	SyS_close((unsigned)fd);

	/* Errors of show reach the reader, also through the preallocated
	 * buffer; a preallocated read at an offset gets the rest. */
	struct {
		const char *path;
		loff_t pos;
		long result;
		const char *text;
	} reads[] = {
		{ "/kt_sys/kernel/kt_sysfs_io/fail", 0, -EIO, nullptr },
		{ "/kt_sys/kernel/kt_sysfs_io/prefail", 0, -EIO, nullptr },
		{ "/kt_sys/kernel/kt_sysfs_io/ro", 0, 9, "value ro\n" },
		{ "/kt_sys/kernel/kt_sysfs_io/pre", 0, 10, "value pre\n" },
		{ "/kt_sys/kernel/kt_sysfs_io/pre", 6, 4, "pre\n" },
		{ "/kt_sys/kernel/kt_sysfs_io/pre", 10, 0, "" },
	};
	for (auto &r : reads) {
		fd = SyS_open(kt_user(r.path), O_RDONLY, 0);
		KT_EXPECT(fd >= 0);
		memset(buf, 0, 64);
		n = sys_pread64((unsigned)fd, kt_user(buf), 64, r.pos);
		KT_EXPECT_EQ(n, r.result);
		if (r.text)
			KT_EXPECT_STREQ(buf, r.text);
		SyS_close((unsigned)fd);
	}

	/* Writes: at most 4096 bytes, terminated; none for an empty write. */
	fd = SyS_open(kt_user("/kt_sys/kernel/kt_sysfs_io/sink"), O_WRONLY, 0);
	KT_EXPECT(fd >= 0);
	memset(buf, 'w', 5000);
	kts.stores = 0;
	KT_EXPECT_EQ(sys_write((unsigned)fd, kt_user(buf), 5000), 4096);
	KT_EXPECT_EQ(kts.stores, 1);
	KT_EXPECT_EQ(kts.store_count, 4096u);
	KT_EXPECT(kts.store_terminated);
	KT_EXPECT_EQ(sys_write((unsigned)fd, kt_user(buf), 0), 0);
	KT_EXPECT_EQ(kts.stores, 1);
	SyS_close((unsigned)fd);

	/* No write bit: no writing, even for the privileged. */
	KT_EXPECT_EQ(SyS_open(kt_user("/kt_sys/kernel/kt_sysfs_io/ro"), O_WRONLY, 0), -EACCES);
	KT_EXPECT_EQ(SyS_open(kt_user("/kt_sys/kernel/kt_sysfs_io/ro"), O_RDWR, 0), -EACCES);

	/* The binary attribute is 100 bytes long. */
	fd = SyS_open(kt_user("/kt_sys/kernel/kt_sysfs_io/blob"), O_RDWR, 0);
	KT_EXPECT(fd >= 0);
	KT_EXPECT_EQ(sys_pread64((unsigned)fd, kt_user(buf), 50, 80), 20);
	KT_EXPECT_EQ(buf[0], 80);
	KT_EXPECT_EQ(buf[19], 99);
	KT_EXPECT_EQ(sys_pread64((unsigned)fd, kt_user(buf), 50, 100), 0);
	KT_EXPECT_EQ(sys_pwrite64((unsigned)fd, kt_user("xyz"), 3, 100), -EFBIG);
	KT_EXPECT_EQ(sys_pwrite64((unsigned)fd, kt_user("xyz"), 3, 98), 2);
	KT_EXPECT_EQ(kts.blob_written[98], 'x');
	KT_EXPECT_EQ(kts.blob_written[99], 'y');
	SyS_close((unsigned)fd);

	/* A change notice reaches a poller of a read file. */
	fd = SyS_open(kt_user("/kt_sys/kernel/kt_sysfs_io/ro"), O_RDONLY, 0);
	KT_EXPECT(fd >= 0);
	KT_EXPECT_EQ(sys_read((unsigned)fd, kt_user(buf), 64), 9);
	struct pollfd pfd = { (int)fd, POLLIN | POLLPRI, 0 };
	KT_EXPECT_EQ(SyS_poll(kt_user(&pfd), 1, 0), 1);
	KT_EXPECT_EQ(pfd.revents & (POLLERR | POLLPRI), 0);
	sysfs_notify(kobj, nullptr, "ro");
	/* Pollers are woken from the system work queue. */
	flush_workqueue(system_wq);
	pfd.revents = 0;
	KT_EXPECT_EQ(SyS_poll(kt_user(&pfd), 1, 5000), 1);
	KT_EXPECT_EQ(pfd.revents & (POLLERR | POLLPRI), POLLERR | POLLPRI);
	SyS_close((unsigned)fd);

	/* Directories come only from objects. */
	KT_EXPECT_EQ(sys_mkdir(kt_user("/kt_sys/kernel/kt_sysfs_io/sub"), 0755), -EPERM);

	/* Removing the file while it is open: the open file reads no more. */
	fd = SyS_open(kt_user("/kt_sys/kernel/kt_sysfs_io/ro"), O_RDONLY, 0);
	KT_EXPECT(fd >= 0);
	sysfs_remove_file(kobj, &kts_ro.attr);
	KT_EXPECT_EQ(sys_read((unsigned)fd, kt_user(buf), 64), -ENODEV);
	SyS_close((unsigned)fd);
	KT_EXPECT_EQ(SyS_open(kt_user("/kt_sys/kernel/kt_sysfs_io/ro"), O_RDONLY, 0), -ENOENT);

	kt_sysfs_mount_leave(__kst_ctx, &e);
	kfree(buf);
	kts_drop(kobj);
}

static struct kobject *kts_self_kobj;
static bool kts_self_removed;

static ssize_t kts_self_store(struct kobject *kobj, struct kobj_attribute *attr,
			      const char *buf, size_t count)
{
	kts_self_removed = sysfs_remove_file_self(kobj, &attr->attr);
	return count;
}

static struct kobj_attribute kts_self = { { "remove", 0200 }, nullptr, kts_self_store };

KST_IN_TASK(sysfs_store_removes_its_own_file)
{
	struct kobject *kobj = kts_make("kt_sysfs_self", &kts_ktype);
	struct kt_sysfs_mount e;
	long fd;

	if (!KT_EXPECT(kobj))
		return;
	kts_self_kobj = kobj;
	KT_EXPECT_EQ(sysfs_create_file(kobj, &kts_self.attr), 0);
	if (!kt_sysfs_mount_enter(__kst_ctx, &e, "/kt_sys")) {
		kts_drop(kobj);
		return;
	}
	fd = SyS_open(kt_user("/kt_sys/kernel/kt_sysfs_self/remove"), O_WRONLY, 0);
	KT_EXPECT(fd >= 0);
	kts_self_removed = false;
	KT_EXPECT_EQ(sys_write((unsigned)fd, kt_user("1"), 1), 1);
	KT_EXPECT(kts_self_removed);
	KT_EXPECT(!kts_exists(kobj, "remove"));
	SyS_close((unsigned)fd);
	kt_sysfs_mount_leave(__kst_ctx, &e);
	kts_drop(kobj);
}

KSELFTEST(sysfs_kernel_directory_attributes)
{
	struct kernfs_node *kn;
	char *buf = (char *)kzalloc(PAGE_SIZE, GFP_KERNEL);
	char want[32];
	ssize_t n;

	if (!KT_EXPECT(buf))
		return;
	KT_EXPECT(kernel_kobj && kernel_kobj->sd);
	KT_EXPECT(kernel_kobj->parent == nullptr);
	static const char *const names[] = { "fscaps", "uevent_seqnum", "profiling",
					     "kexec_loaded", "kexec_crash_loaded",
					     "kexec_crash_size", "vmcoreinfo", "rcu_expedited",
					     "rcu_normal", "notes" };
	for (const char *name : names)
		KT_EXPECT(kts_exists(kernel_kobj, name));

	/* The number shown is the last one handed out. */
	kn = kts_find(kernel_kobj, "uevent_seqnum");
	KT_EXPECT(kn);
	if (kn) {
		n = kobj_sysfs_ops.show(kernel_kobj, (struct attribute *)kn->priv, buf);
		snprintf(want, sizeof(want), "%llu\n", (unsigned long long)uevent_seqnum);
		KT_EXPECT_EQ(n, (ssize_t)strlen(want));
		KT_EXPECT_STREQ(buf, want);
		kernfs_put(kn);
	}

	/* rcu_normal takes an integer in any base, and nothing else. */
	kn = kts_find(kernel_kobj, "rcu_normal");
	KT_EXPECT(kn);
	if (kn) {
		struct attribute *attr = (struct attribute *)kn->priv;
		int old = rcu_normal;

		KT_EXPECT_EQ(kobj_sysfs_ops.store(kernel_kobj, attr, "0x0\n", 4), 4);
		KT_EXPECT_EQ(rcu_normal, 0);
		KT_EXPECT_EQ(kobj_sysfs_ops.store(kernel_kobj, attr, "x", 1), -EINVAL);
		rcu_normal = old;
		kernfs_put(kn);
	}
	kfree(buf);
}

KOVRA_END_DECLS
