/* Self-tests of kernfs in the image: the node tree (creation errors,
 * inode numbers, renames, removal), removal waiting for active
 * references, concurrent self-removal, coalesced notifications, and a
 * test hierarchy mounted and used through the system calls. */
#include <kovra/kernel.h>
#include <kovra/kernfs.h>
#include <kovra/kselftest.h>
#include <kovra/kthread.h>
#include <kovra/cred.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/poll.h>
#include <kovra/read_write.h>
#include <kovra/readdir.h>
#include <kovra/seq_file.h>
#include <kovra/stat.h>
#include <kovra/attr_calls.h>
#include <kovra/string.h>
#include <kovra/workqueue.h>
#include <uapi/kovra/dirent.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/mman.h>
#include <uapi/kovra/statbuf.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/stat.h>
#include <asm/uaccess.h>
#include "../../fs/kernfs/kernfs-internal.h"
#include "kt_in_task.h"
#include "kthread_wait.h"
#include "log_capture.h"
#include "sched_tasks.h"
#include "vfs_fixture.h"

KOVRA_BEGIN_DECLS

namespace {

int kt_ns_a, kt_ns_b;

bool kt_linked(struct kernfs_node *kn)
{
	return !RB_EMPTY_NODE(&kn->rb);
}

} // namespace

KST_IN_TASK(kernfs_tree)
{
	struct kernfs_root *root = kernfs_create_root(nullptr, 0, nullptr);
	struct kernfs_node *top, *a, *b, *f, *lnk, *e, *tagged, *t1, *t2, *kn;
	char buf[64];

	if (!KT_EXPECT(!IS_ERR(root)))
		return;
	top = root->kn;
	/* The first node of a hierarchy is its root, numbered 1. */
	KT_EXPECT_EQ(top->ino, 1);
	KT_EXPECT_EQ(top->mode, S_IFDIR | 0555);
	KT_EXPECT(kernfs_active(top));

	a = kernfs_create_dir_ns(top, "a", 0755, nullptr, nullptr);
	b = kernfs_create_dir_ns(a, "b", 0700, nullptr, nullptr);
	if (!KT_EXPECT(!IS_ERR(a) && !IS_ERR(b)))
		return;
	KT_EXPECT_EQ(b->mode, S_IFDIR | 0700);
	KT_EXPECT_EQ(a->dir.subdirs, 1);

	static const struct kernfs_ops ops = {};
	f = __kernfs_create_file(a, "f", 0644 | S_IFDIR, 7, &ops, nullptr, nullptr, nullptr);
	if (!KT_EXPECT(!IS_ERR(f)))
		return;
	/* Only the permission bits count; a file is a regular file. */
	KT_EXPECT_EQ(f->mode, S_IFREG | 0644);
	KT_EXPECT_EQ(f->attr.size, 7);

	/* The creation errors. */
	KT_EXPECT_EQ(PTR_ERR(kernfs_create_dir_ns(a, "f", 0755, nullptr, nullptr)), -EEXIST);
	KT_EXPECT_EQ(PTR_ERR(kernfs_create_dir_ns(f, "x", 0755, nullptr, nullptr)), -EINVAL);
	e = kernfs_create_empty_dir(a, "empty");
	if (!KT_EXPECT(!IS_ERR(e)))
		return;
	KT_EXPECT_EQ(PTR_ERR(kernfs_create_dir_ns(e, "x", 0755, nullptr, nullptr)), -ENOENT);

	/* Tags: required in a tagged directory, refused in a plain one. */
	tagged = kernfs_create_dir_ns(top, "tagged", 0755, nullptr, nullptr);
	if (!KT_EXPECT(!IS_ERR(tagged)))
		return;
	kernfs_enable_ns(tagged);
	t1 = kernfs_create_dir_ns(tagged, "n", 0755, nullptr, &kt_ns_a);
	t2 = kernfs_create_dir_ns(tagged, "n", 0755, nullptr, &kt_ns_b);
	KT_EXPECT(!IS_ERR(t1) && !IS_ERR(t2));
	KT_EXPECT_EQ(PTR_ERR(kernfs_create_dir_ns(tagged, "n", 0755, nullptr, &kt_ns_a)), -EEXIST);
	kt_capture(true);
	KT_EXPECT_EQ(PTR_ERR(kernfs_create_dir_ns(tagged, "m", 0755, nullptr, nullptr)), -EINVAL);
	KT_EXPECT_EQ(PTR_ERR(kernfs_create_dir_ns(a, "m", 0755, nullptr, &kt_ns_a)), -EINVAL);
	kt_capture(false);
	KT_EXPECT(strstr(kt_log_text, "kernfs: ns required in 'tagged' for 'm'"));
	KT_EXPECT(strstr(kt_log_text, "kernfs: ns invalid in 'a' for 'm'"));
	kn = kernfs_find_and_get_ns(tagged, "n", &kt_ns_b);
	KT_EXPECT_EQ(kn, t2);
	kernfs_put(kn);

	/* Links, walks and paths. */
	lnk = kernfs_create_link(b, "l", f);
	if (!KT_EXPECT(!IS_ERR(lnk)))
		return;
	KT_EXPECT_EQ(lnk->mode, S_IFLNK | 0777);
	kn = kernfs_walk_and_get_ns(top, "a//b/l", nullptr);
	KT_EXPECT_EQ(kn, lnk);
	kernfs_put(kn);
	KT_EXPECT_EQ(kernfs_path_from_node(lnk, nullptr, buf, sizeof(buf)), 6);
	KT_EXPECT_STREQ(buf, "/a/b/l");
	KT_EXPECT_EQ(kernfs_path_from_node(f, b, buf, sizeof(buf)), 5);
	KT_EXPECT_STREQ(buf, "/../f");
	KT_EXPECT_EQ(kernfs_name(top, buf, sizeof(buf)), 1);
	KT_EXPECT_STREQ(buf, "/");
	kn = kernfs_get_parent(b);
	KT_EXPECT_EQ(kn, a);
	kernfs_put(kn);

	/* Renames. */
	KT_EXPECT_EQ(kernfs_rename_ns(top, a, "x", nullptr), -EINVAL);
	KT_EXPECT_EQ(kernfs_rename_ns(f, a, "f", nullptr), 0);
	KT_EXPECT_EQ(kernfs_rename_ns(f, a, "b", nullptr), -EEXIST);
	KT_EXPECT_EQ(kernfs_rename_ns(f, e, "f", nullptr), -ENOENT);
	KT_EXPECT_EQ(kernfs_rename_ns(f, b, "g", nullptr), 0);
	KT_EXPECT_EQ(f->parent, b);
	KT_EXPECT_STREQ(f->name, "g");
	KT_EXPECT_EQ(kernfs_find_and_get_ns(a, "f", nullptr), nullptr);
	KT_EXPECT_EQ(kernfs_path_from_node(f, nullptr, buf, sizeof(buf)), 6);
	KT_EXPECT_STREQ(buf, "/a/b/g");
	{
		/* Changing only the tag keeps the name's storage. */
		const char *name = t1->name;

		KT_EXPECT_EQ(kernfs_rename_ns(t1, tagged, "n", &kt_ns_b), -EEXIST);
		KT_EXPECT_EQ(kernfs_remove_by_name_ns(tagged, "n", &kt_ns_b), 0);
		KT_EXPECT_EQ(kernfs_rename_ns(t1, tagged, "n", &kt_ns_b), 0);
		KT_EXPECT_EQ(t1->name, name);
		KT_EXPECT_EQ(t1->ns, &kt_ns_b);
	}

	/* Removal: children first, idempotent, the numbers used again. */
	unsigned int b_ino = b->ino;
	kernfs_get(b);
	kernfs_get(lnk);
	KT_EXPECT_EQ(kernfs_remove_by_name_ns(a, "nope", nullptr), -ENOENT);
	kt_capture(true);
	KT_EXPECT_EQ(kernfs_remove_by_name_ns(nullptr, "gone", nullptr), -ENOENT);
	kt_capture(false);
	KT_EXPECT(strstr(kt_log_text, "kernfs: can not remove 'gone', no directory"));
	kernfs_remove(b);
	KT_EXPECT(!kt_linked(b) && !kt_linked(lnk));
	KT_EXPECT(!kernfs_active(b) && !kernfs_active(lnk));
	KT_EXPECT_EQ(a->dir.subdirs, 1);	/* "empty" is left */
	kernfs_remove(b);
	kernfs_remove(nullptr);
	kernfs_put(lnk);
	kernfs_put(b);
	kn = kernfs_create_dir_ns(a, "again", 0755, nullptr, nullptr);
	KT_EXPECT(!IS_ERR(kn) && kn->ino <= b_ino);

	kernfs_destroy_root(root);
}

KST_IN_TASK(kernfs_create_deactivated)
{
	struct kernfs_root *root = kernfs_create_root(nullptr, KERNFS_ROOT_CREATE_DEACTIVATED, nullptr);
	struct kernfs_node *d, *sub;

	if (!KT_EXPECT(!IS_ERR(root)))
		return;
	KT_EXPECT(!kernfs_active(root->kn));
	d = kernfs_create_dir_ns(root->kn, "d", 0755, nullptr, nullptr);
	sub = kernfs_create_dir_ns(d, "sub", 0755, nullptr, nullptr);
	if (!KT_EXPECT(!IS_ERR(d) && !IS_ERR(sub)))
		return;
	KT_EXPECT(!kernfs_active(d) && !kernfs_active(sub));
	KT_EXPECT_EQ(kernfs_get_active(d), nullptr);
	kernfs_activate(root->kn);
	KT_EXPECT(kernfs_active(root->kn) && kernfs_active(d) && kernfs_active(sub));
	KT_EXPECT(sub->flags & KERNFS_ACTIVATED);
	KT_EXPECT_EQ(kernfs_get_active(d), d);
	kernfs_put_active(d);
	kernfs_destroy_root(root);
}

namespace {

/* A thread in one of the node's operations: holds an active reference
 * until told to let go. */
struct kt_holder {
	struct kernfs_node *kn;
	int held;
	int release;
	int done;
};

int kt_hold_active(void *data)
{
	struct kt_holder *h = (struct kt_holder *)data;

	if (kernfs_get_active(h->kn)) {
		WRITE_ONCE(h->held, 1);
		while (!READ_ONCE(h->release))
			kst_yield();
		kernfs_put_active(h->kn);
	}
	WRITE_ONCE(h->done, 1);
	kt_sleep_until_stopped();
	return 0;
}

struct kt_remover {
	struct kernfs_node *kn;
	int started;
	int done;
};

int kt_remove(void *data)
{
	struct kt_remover *r = (struct kt_remover *)data;

	WRITE_ONCE(r->started, 1);
	kernfs_remove(r->kn);
	WRITE_ONCE(r->done, 1);
	kt_sleep_until_stopped();
	return 0;
}

} // namespace

KST_IN_TASK(kernfs_remove_waits_for_active)
{
	static const struct kernfs_ops ops = {};
	struct kernfs_root *root = kernfs_create_root(nullptr, 0, nullptr);
	struct kernfs_node *d, *f;
	struct task_struct *th, *tr;
	struct kt_holder h = {};
	struct kt_remover r = {};

	if (!KT_EXPECT(!IS_ERR(root)))
		return;
	d = kernfs_create_dir_ns(root->kn, "d", 0755, nullptr, nullptr);
	f = __kernfs_create_file(d, "f", 0644, 0, &ops, nullptr, nullptr, nullptr);
	if (!KT_EXPECT(!IS_ERR(d) && !IS_ERR(f)))
		return;
	kernfs_get(f);

	h.kn = f;
	th = kthread_run(kt_hold_active, &h, "kt-kernfs-hold");
	if (!KT_EXPECT(!IS_ERR(th)))
		return;
	KT_EXPECT(kt_wait_until([&] { return READ_ONCE(h.held) == 1; }));

	r.kn = d;
	tr = kthread_run(kt_remove, &r, "kt-kernfs-rm");
	if (!KT_EXPECT(!IS_ERR(tr))) {
		WRITE_ONCE(h.release, 1);
		kthread_stop(th);
		return;
	}
	/* Deactivated at once, so no new caller gets in; but not unlinked
	 * while the holder runs. */
	KT_EXPECT(kt_wait_until([&] { return READ_ONCE(r.started) && !kernfs_active(f); }));
	KT_EXPECT(kt_stays_false([&] { return READ_ONCE(r.done) == 1; }));
	KT_EXPECT_EQ(kernfs_get_active(f), nullptr);
	KT_EXPECT(kt_linked(f));

	WRITE_ONCE(h.release, 1);
	KT_EXPECT(kt_wait_until([&] { return READ_ONCE(r.done) == 1; }));
	KT_EXPECT(!kt_linked(f));
	KT_EXPECT_EQ(f->active.read_relaxed(), KN_DEACTIVATED_BIAS);
	kthread_stop(th);
	kthread_stop(tr);
	kernfs_put(f);
	kernfs_destroy_root(root);
}

namespace {

/* Two operations of one node both asking to remove it. */
struct kt_suicide {
	struct kernfs_node *kn;
	int *ready;		/* shared: both hold their active reference */
	int *winner_may_return;
	int result;		/* 0 pending, 1 true, 2 false */
	int returned;
};

int kt_remove_self(void *data)
{
	struct kt_suicide *s = (struct kt_suicide *)data;
	bool won;

	if (!kernfs_get_active(s->kn)) {
		WRITE_ONCE(s->returned, 1);
		kt_sleep_until_stopped();
		return 0;
	}
	__atomic_fetch_add(s->ready, 1, __ATOMIC_SEQ_CST);
	while (__atomic_load_n(s->ready, __ATOMIC_SEQ_CST) < 2)
		kst_yield();
	won = kernfs_remove_self(s->kn);
	WRITE_ONCE(s->result, won ? 1 : 2);
	/* The winner's operation goes on for a while after the removal. */
	if (won)
		while (!READ_ONCE(*s->winner_may_return))
			kst_yield();
	kernfs_put_active(s->kn);
	WRITE_ONCE(s->returned, 1);
	kt_sleep_until_stopped();
	return 0;
}

} // namespace

KST_IN_TASK(kernfs_remove_self_once)
{
	static const struct kernfs_ops ops = {};
	struct kernfs_root *root = kernfs_create_root(nullptr, 0, nullptr);
	struct kernfs_node *f;
	struct kt_suicide s[2] = {};
	struct task_struct *t[2];
	int ready = 0, may_return = 0;

	if (!KT_EXPECT(!IS_ERR(root)))
		return;
	f = __kernfs_create_file(root->kn, "self", 0644, 0, &ops, nullptr, nullptr, nullptr);
	if (!KT_EXPECT(!IS_ERR(f)))
		return;
	kernfs_get(f);
	for (int i = 0; i < 2; i++) {
		s[i].kn = f;
		s[i].ready = &ready;
		s[i].winner_may_return = &may_return;
		t[i] = kthread_run(kt_remove_self, &s[i], "kt-kernfs-self");
		if (!KT_EXPECT(!IS_ERR(t[i])))
			return;
	}

	/* The winner has its answer; the loser waits for the winner's
	 * operation to end. */
	KT_EXPECT(kt_wait_until([&] { return READ_ONCE(s[0].result) == 1 || READ_ONCE(s[1].result) == 1; }));
	int w = READ_ONCE(s[0].result) == 1 ? 0 : 1;
	KT_EXPECT(!kt_linked(f));
	KT_EXPECT(kt_stays_false([&] { return READ_ONCE(s[1 - w].returned) == 1; }));
	KT_EXPECT_EQ(READ_ONCE(s[1 - w].result), 0);

	WRITE_ONCE(may_return, 1);
	KT_EXPECT(kt_wait_until([&] { return READ_ONCE(s[0].returned) && READ_ONCE(s[1].returned); }));
	KT_EXPECT_EQ(s[w].result, 1);
	KT_EXPECT_EQ(s[1 - w].result, 2);
	KT_EXPECT(f->flags & KERNFS_SUICIDED);
	KT_EXPECT_EQ(f->active.read_relaxed(), KN_DEACTIVATED_BIAS);
	for (int i = 0; i < 2; i++)
		kthread_stop(t[i]);
	kernfs_put(f);
	kernfs_destroy_root(root);
}

/* A test hierarchy mounted through a file-system type of its own. */

namespace {

struct kt_kernfs_state {
	struct kernfs_root *root;
	bool new_sb;
	char written[4200];
	size_t write_len;
	int writes;
	char zero_after;
	int read_calls;
};
struct kt_kernfs_state kt_kfs;

int kt_seq_show(struct seq_file *sf, void *v)
{
	seq_puts(sf, "seq-show\n");
	return 0;
}

ssize_t kt_direct_read(struct kernfs_open_file *of, char *buf, size_t bytes, loff_t off)
{
	static const char text[] = "direct-text";
	size_t n = sizeof(text) - 1;

	kt_kfs.read_calls++;
	if (off >= (loff_t)n)
		return 0;
	n = min_t(size_t, n - off, bytes);
	memcpy(buf, text + off, n);
	return n;
}

ssize_t kt_write(struct kernfs_open_file *of, char *buf, size_t bytes, loff_t off)
{
	kt_kfs.writes++;
	kt_kfs.write_len = bytes;
	memcpy(kt_kfs.written, buf, min_t(size_t, bytes, sizeof(kt_kfs.written)));
	kt_kfs.zero_after = buf[bytes];
	if (bytes && buf[0] == '!')
		return -EINVAL;
	return bytes;
}

const struct kernfs_ops kt_seq_ops = { .seq_show = kt_seq_show, .write = kt_write };
const struct kernfs_ops kt_direct_ops = { .read = kt_direct_read, .write = kt_write };
const struct kernfs_ops kt_atomic_ops = {
	.read = kt_direct_read, .atomic_write_len = 4096, .prealloc = true, .write = kt_write
};
const struct kernfs_ops kt_bad_ops = { .seq_show = kt_seq_show, .prealloc = true };

struct dentry *kt_kernfs_mount(struct file_system_type *type, int flags, const char *dev,
			       void *data)
{
	return kernfs_mount_ns(type, flags, kt_kfs.root, 0x6b746673, &kt_kfs.new_sb, nullptr);
}

struct file_system_type kt_kernfs_type = {
	.name = "kt_kernfs",
	.mount = kt_kernfs_mount,
	.kill_sb = kernfs_kill_sb,
};

/* An owner that lets the system calls make, move and remove
 * directories. */
int kt_mkdir(struct kernfs_node *parent, const char *name, umode_t mode)
{
	return PTR_ERR_OR_ZERO(kernfs_create_dir_ns(parent, name, mode, nullptr, nullptr));
}

int kt_rmdir(struct kernfs_node *kn)
{
	/* The call holds an active reference on kn: removal must not wait
	 * for it. */
	kernfs_break_active_protection(kn);
	kernfs_remove(kn);
	kernfs_unbreak_active_protection(kn);
	return 0;
}

int kt_rename(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name)
{
	return kernfs_rename_ns(kn, new_parent, new_name, nullptr);
}

struct kernfs_syscall_ops kt_scops = {
	.mkdir = kt_mkdir,
	.rmdir = kt_rmdir,
	.rename = kt_rename,
};

long kt_open(const char *name, int flags)
{
	return SyS_open(kt_user(name), flags, 0);
}

short kt_poll(long fd)
{
	struct pollfd p = { (int)fd, POLLIN | POLLPRI, 0 };

	if (SyS_poll(kt_user(&p), 1, 0) < 0)
		return -1;
	return p.revents;
}

/* The names getdents64 gives in reads of bufsize bytes, until it gives
 * nothing; "" after a failed call. */
int kt_list(long fd, unsigned int bufsize, char names[][16], int max)
{
	char buf[512];
	int n = 0;

	while (true) {
		long got = sys_getdents64((unsigned int)fd, kt_user((struct kovra_dirent64 *)buf), bufsize);

		if (got < 0)
			return -1;
		if (got == 0)
			return n;
		for (long off = 0; off < got;) {
			struct kovra_dirent64 *de = (struct kovra_dirent64 *)(buf + off);

			if (n < max)
				strscpy(names[n], de->d_name, 16);
			n++;
			off += de->d_reclen;
		}
	}
}

bool kt_listed(char names[][16], int n, const char *name)
{
	int seen = 0;

	for (int i = 0; i < n; i++)
		seen += strcmp(names[i], name) == 0;
	return seen == 1;
}

} // namespace

KST_IN_TASK(kernfs_mount_and_files)
{
	struct kernfs_node *top, *dir, *sub, *seqf, *direct, *atomic, *bad, *lnk, *tagged, *mnt_tag;
	struct vfsmount *m, *m2;
	struct path root_path;
	mm_segment_t old_fs;
	char buf[5000];
	char names[16][16];
	struct stat st;
	long fd, fd2;
	int n;

	kt_kfs = {};
	kt_kfs.root = kernfs_create_root(nullptr, 0, nullptr);
	if (!KT_EXPECT(!IS_ERR(kt_kfs.root)))
		return;
	top = kt_kfs.root->kn;
	dir = kernfs_create_dir_ns(top, "dir", 0755, nullptr, nullptr);
	sub = kernfs_create_dir_ns(dir, "sub", 0755, nullptr, nullptr);
	seqf = __kernfs_create_file(dir, "seq", 0644, 4096, &kt_seq_ops, nullptr, nullptr, nullptr);
	direct = __kernfs_create_file(dir, "direct", 0600, 0, &kt_direct_ops, nullptr, nullptr, nullptr);
	atomic = __kernfs_create_file(dir, "atomic", 0600, 0, &kt_atomic_ops, nullptr, nullptr, nullptr);
	bad = __kernfs_create_file(dir, "bad", 0644, 0, &kt_bad_ops, nullptr, nullptr, nullptr);
	lnk = kernfs_create_link(sub, "link", seqf);
	tagged = kernfs_create_dir_ns(top, "tagged", 0755, nullptr, nullptr);
	if (!KT_EXPECT(!IS_ERR(dir) && !IS_ERR(sub) && !IS_ERR(seqf) && !IS_ERR(direct) &&
		       !IS_ERR(atomic) && !IS_ERR(bad) && !IS_ERR(lnk) && !IS_ERR(tagged)))
		return;
	kernfs_enable_ns(tagged);
	/* Only the untagged mount's children of "tagged" show: none here,
	 * since the mount's tag is null and every child has one. */
	mnt_tag = kernfs_create_dir_ns(tagged, "other", 0755, nullptr, &kt_ns_a);
	KT_EXPECT(!IS_ERR(mnt_tag));

	/* Two internal mounts of one hierarchy share the super block; the
	 * first is the test task's root. */
	m = kern_mount(&kt_kernfs_type);
	if (!KT_EXPECT(!IS_ERR(m)))
		return;
	KT_EXPECT(kt_kfs.new_sb);
	m2 = kern_mount(&kt_kernfs_type);
	if (!KT_EXPECT(!IS_ERR(m2))) {
		kern_unmount(m);
		return;
	}
	KT_EXPECT(!kt_kfs.new_sb);
	KT_EXPECT_EQ(m2->mnt_sb, m->mnt_sb);
	KT_EXPECT_EQ(m->mnt_sb->s_magic, 0x6b746673);
	KT_EXPECT_EQ(kernfs_root_from_sb(m->mnt_sb), kt_kfs.root);
	KT_EXPECT_EQ(kernfs_node_from_dentry(m->mnt_root), top);
	KT_EXPECT_EQ(kernfs_pin_sb(kt_kfs.root, &kt_ns_a), nullptr);
	{
		struct super_block *sb = kernfs_pin_sb(kt_kfs.root, nullptr);

		KT_EXPECT_EQ(sb, m->mnt_sb);
		if (!IS_ERR_OR_NULL(sb))
			deactivate_super(sb);
	}
	{
		struct dentry *dd = kernfs_node_dentry(lnk, m->mnt_sb);

		if (KT_EXPECT(!IS_ERR(dd))) {
			KT_EXPECT_EQ(kernfs_dentry_node(dd), lnk);
			KT_EXPECT_STREQ((const char *)dd->d_name.name, "link");
			dput(dd);
		}
	}
	root_path.mnt = m;
	root_path.dentry = m->mnt_root;
	vfx_task_begin(&root_path);
	old_fs = get_fs();
	set_fs(KERNEL_DS);

	/* Inodes from nodes: modes, sizes, link counts. */
	KT_EXPECT_EQ(sys_newstat(kt_user("/dir"), kt_user(&st)), 0);
	KT_EXPECT_EQ(st.st_mode, S_IFDIR | 0755);
	KT_EXPECT_EQ(st.st_nlink, 3);		/* "sub" and the two names */
	KT_EXPECT_EQ(st.st_ino, dir->ino);
	KT_EXPECT_EQ(sys_newstat(kt_user("/dir/seq"), kt_user(&st)), 0);
	KT_EXPECT_EQ(st.st_mode, S_IFREG | 0644);
	KT_EXPECT_EQ(st.st_size, 4096);
	KT_EXPECT_EQ(sys_newstat(kt_user("/nothing"), kt_user(&st)), -ENOENT);
	KT_EXPECT_EQ(sys_mkdir(kt_user("/dir/new"), 0755), -EPERM);

	/* The link text follows the tree. */
	n = sys_readlink(kt_user("/dir/sub/link"), kt_user(buf), sizeof(buf));
	KT_EXPECT_EQ(n, 6);
	buf[n > 0 ? n : 0] = '\0';
	KT_EXPECT_STREQ(buf, "../seq");
	KT_EXPECT_EQ(kernfs_rename_ns(seqf, top, "seq2", nullptr), 0);
	n = sys_readlink(kt_user("/dir/sub/link"), kt_user(buf), sizeof(buf));
	buf[n > 0 ? n : 0] = '\0';
	KT_EXPECT_STREQ(buf, "../../seq2");
	KT_EXPECT_EQ(sys_newstat(kt_user("/dir/seq"), kt_user(&st)), -ENOENT);
	KT_EXPECT_EQ(sys_newstat(kt_user("/seq2"), kt_user(&st)), 0);
	KT_EXPECT_EQ(kernfs_rename_ns(seqf, dir, "seq", nullptr), 0);

	/* Listing: every entry once, by reads of any size, then nothing. */
	fd = kt_open("/dir", O_RDONLY | O_DIRECTORY);
	if (KT_EXPECT(fd >= 0)) {
		n = kt_list(fd, 512, names, 16);
		KT_EXPECT_EQ(n, 7);
		static const char *const want[] = { ".", "..", "sub", "seq", "direct",
						    "atomic", "bad" };
		for (const char *w : want)
			KT_EXPECT(kt_listed(names, n < 16 ? n : 16, w));
		KT_EXPECT_EQ(sys_lseek((unsigned int)fd, 0, 1), 0x7FFFFFFF);
		KT_EXPECT_EQ(kt_list(fd, 512, names, 16), 0);
		KT_EXPECT_EQ(sys_lseek((unsigned int)fd, 0, 0), 0);
		/* 32 bytes hold one entry. */
		n = kt_list(fd, 32, names, 16);
		KT_EXPECT_EQ(n, 7);
		for (const char *w : want)
			KT_EXPECT(kt_listed(names, n < 16 ? n : 16, w));
		SyS_close((unsigned int)fd);
	}
	fd = kt_open("/tagged", O_RDONLY | O_DIRECTORY);
	if (KT_EXPECT(fd >= 0)) {
		KT_EXPECT_EQ(kt_list(fd, 512, names, 16), 2);
		SyS_close((unsigned int)fd);
	}

	/* A sequential file. */
	fd = kt_open("/dir/seq", O_RDWR);
	if (KT_EXPECT(fd >= 0)) {
		memset(buf, 0, 64);
		KT_EXPECT_EQ(sys_read((unsigned int)fd, kt_user(buf), 64), 9);
		KT_EXPECT_STREQ(buf, "seq-show\n");
		KT_EXPECT_EQ(sys_read((unsigned int)fd, kt_user(buf), 64), 0);
		/* Writes reach the owner with a NUL after them. */
		kt_kfs.zero_after = 'x';
		KT_EXPECT_EQ(sys_write((unsigned int)fd, kt_user("abc"), 3), 3);
		KT_EXPECT_EQ(kt_kfs.write_len, 3);
		KT_EXPECT_EQ(kt_kfs.zero_after, 0);
		KT_EXPECT(memcmp(kt_kfs.written, "abc", 3) == 0);
		SyS_close((unsigned int)fd);
	}

	/* A direct file: reads of at most 4096 bytes, writes cut to 4096, a
	 * failed write keeps the position. */
	fd = kt_open("/dir/direct", O_RDWR);
	if (KT_EXPECT(fd >= 0)) {
		memset(buf, 0, 64);
		KT_EXPECT_EQ(sys_read((unsigned int)fd, kt_user(buf), 6), 6);
		KT_EXPECT_EQ(sys_read((unsigned int)fd, kt_user(buf + 6), 64), 5);
		KT_EXPECT_STREQ(buf, "direct-text");
		KT_EXPECT_EQ(sys_lseek((unsigned int)fd, 0, 0), 0);
		memset(buf, 'w', sizeof(buf));
		KT_EXPECT_EQ(sys_write((unsigned int)fd, kt_user(buf), 5000), 4096);
		KT_EXPECT_EQ(kt_kfs.write_len, 4096);
		KT_EXPECT_EQ(kt_kfs.zero_after, 0);
		KT_EXPECT_EQ(sys_lseek((unsigned int)fd, 0, 1), 4096);
		KT_EXPECT_EQ(sys_write((unsigned int)fd, kt_user("!x"), 2), -EINVAL);
		KT_EXPECT_EQ(sys_lseek((unsigned int)fd, 0, 1), 4096);
		SyS_close((unsigned int)fd);
	}
	fd = kt_open("/dir/atomic", O_RDWR);
	if (KT_EXPECT(fd >= 0)) {
		int writes = kt_kfs.writes;

		KT_EXPECT_EQ(sys_write((unsigned int)fd, kt_user(buf), 5000), -E2BIG);
		KT_EXPECT_EQ(kt_kfs.writes, writes);
		KT_EXPECT_EQ(sys_write((unsigned int)fd, kt_user(buf), 4096), 4096);
		KT_EXPECT_EQ(kt_kfs.zero_after, 0);
		SyS_close((unsigned int)fd);
	}
	KT_EXPECT_EQ(kt_open("/dir/bad", O_RDONLY), -EINVAL);

	/* Poll: a file never read reports a change at once; reading re-arms
	 * it until the next notification. */
	fd = kt_open("/dir/seq", O_RDONLY);
	if (KT_EXPECT(fd >= 0)) {
		KT_EXPECT_EQ(kt_poll(fd), POLLIN | POLLERR | POLLPRI);
		KT_EXPECT_EQ(sys_read((unsigned int)fd, kt_user(buf), 64), 9);
		KT_EXPECT_EQ(kt_poll(fd), POLLIN);
		int before = seqf->attr.open->event.read_relaxed();
		kernfs_notify(seqf);
		KT_EXPECT(kt_wait_until([&] { return seqf->attr.open->event.read_relaxed() == before + 1; }));
		KT_EXPECT_EQ(kt_poll(fd), POLLIN | POLLERR | POLLPRI);
		KT_EXPECT_EQ(sys_lseek((unsigned int)fd, 0, 0), 0);
		KT_EXPECT_EQ(sys_read((unsigned int)fd, kt_user(buf), 64), 9);
		KT_EXPECT_EQ(kt_poll(fd), POLLIN);

		/* Ten notifications queued before the work can run count as
		 * one: the work is first held up inside a notification of
		 * another node, past its event count but before the tree
		 * lock.  The run for the notification above may still be
		 * before that lock (the count moved first): queued again, the
		 * work waits for that run, which would wait for this test, so
		 * it is let finish first. */
		fd2 = kt_open("/dir/direct", O_RDONLY);
		if (KT_EXPECT(fd2 >= 0)) {
			int d_before = direct->attr.open->event.read_relaxed();

			flush_workqueue(system_wq);
			before = seqf->attr.open->event.read_relaxed();
			mutex_lock(&kernfs_mutex);
			kernfs_notify(direct);
			/* Half a minute: the CPU that runs the notification may
			 * be held back by the host. */
			KT_EXPECT(kt_turns_until([&] { return direct->attr.open->event.read_relaxed() == d_before + 1; },
						 30 * NSEC_PER_SEC));
			for (int i = 0; i < 10; i++)
				kernfs_notify(seqf);
			mutex_unlock(&kernfs_mutex);
			KT_EXPECT(kt_wait_until([&] { return seqf->attr.open->event.read_relaxed() != before; }));
			KT_EXPECT(kt_wait_until([&] { return READ_ONCE(seqf->attr.notify_next) == nullptr; }));
			/* Nothing more comes. */
			KT_EXPECT(kt_stays_false([&] { return seqf->attr.open->event.read_relaxed() > before + 1; }));
			KT_EXPECT_EQ(seqf->attr.open->event.read_relaxed(), before + 1);
			SyS_close((unsigned int)fd2);
		}
		SyS_close((unsigned int)fd);
	}

	/* Mode changes are kept in the node and outlive the inode. */
	KT_EXPECT_EQ(sys_chmod(kt_user("/dir/direct"), 0640), 0);
	KT_EXPECT_EQ(direct->mode, S_IFREG | 0640);
	KT_EXPECT_EQ(sys_newstat(kt_user("/dir/direct"), kt_user(&st)), 0);
	KT_EXPECT_EQ(st.st_mode, S_IFREG | 0640);

	/* Removal: an open file refuses reads and still closes; the name is
	 * gone for lookups. */
	fd = kt_open("/dir/direct", O_RDONLY);
	if (KT_EXPECT(fd >= 0)) {
		kernfs_remove(direct);
		KT_EXPECT_EQ(sys_read((unsigned int)fd, kt_user(buf), 64), -ENODEV);
		KT_EXPECT_EQ(kt_poll(fd), POLLIN | POLLERR | POLLPRI);
		KT_EXPECT_EQ(SyS_close((unsigned int)fd), 0);
	}
	KT_EXPECT_EQ(kt_open("/dir/direct", O_RDONLY), -ENOENT);
	fd = kt_open("/dir", O_RDONLY | O_DIRECTORY);
	if (KT_EXPECT(fd >= 0)) {
		n = kt_list(fd, 512, names, 16);
		KT_EXPECT_EQ(n, 6);
		KT_EXPECT(!kt_listed(names, n < 16 ? n : 16, "direct"));
		SyS_close((unsigned int)fd);
	}

	/* With an owner's callbacks, mkdir, rename and rmdir reach it. */
	kt_kfs.root->syscall_ops = &kt_scops;
	KT_EXPECT_EQ(sys_mkdir(kt_user("/dir/new"), 0700), 0);
	KT_EXPECT_EQ(sys_newstat(kt_user("/dir/new"), kt_user(&st)), 0);
	KT_EXPECT_EQ(st.st_mode, S_IFDIR | 0700);
	KT_EXPECT_EQ(sys_rename(kt_user("/dir/new"), kt_user("/dir/sub/moved")), 0);
	KT_EXPECT_EQ(sys_newstat(kt_user("/dir/new"), kt_user(&st)), -ENOENT);
	KT_EXPECT_EQ(sys_newstat(kt_user("/dir/sub/moved"), kt_user(&st)), 0);
	KT_EXPECT_EQ(sys_renameat2(AT_FDCWD, kt_user("/dir/sub/moved"), AT_FDCWD, kt_user("/dir/x"), 1), -EINVAL);
	KT_EXPECT_EQ(sys_rmdir(kt_user("/dir/sub/moved")), 0);
	KT_EXPECT_EQ(sys_newstat(kt_user("/dir/sub/moved"), kt_user(&st)), -ENOENT);
	KT_EXPECT_EQ(kernfs_find_and_get_ns(sub, "moved", nullptr), nullptr);
	kt_kfs.root->syscall_ops = nullptr;

	/* A later name shows despite an earlier failed lookup. */
	KT_EXPECT_EQ(sys_newstat(kt_user("/dir/late"), kt_user(&st)), -ENOENT);
	KT_EXPECT(!IS_ERR(kernfs_create_dir_ns(dir, "late", 0700, nullptr, nullptr)));
	KT_EXPECT_EQ(sys_newstat(kt_user("/dir/late"), kt_user(&st)), 0);

	set_fs(old_fs);
	vfx_task_end();
	flush_delayed_fput();
	kern_unmount(m2);
	kern_unmount(m);
	KT_EXPECT(kt_wait_until([&] { return list_empty(&kt_kfs.root->supers); }));
	kernfs_destroy_root(kt_kfs.root);
}

namespace {

int kt_map_faults;

int kt_map_fault(struct vm_area_struct *vma, struct vm_fault *vmf)
{
	struct page *page = alloc_page(GFP_KERNEL);

	if (!page)
		return VMF_OOM;
	memset(page_address(page), 'k', PAGE_SIZE);
	vmf->page = page;
	kt_map_faults++;
	return 0;
}

void kt_map_close(struct vm_area_struct *vma) {}

const struct vm_operations_struct kt_map_vm_ops = { .fault = kt_map_fault };
const struct vm_operations_struct kt_map_close_vm_ops = {
	.close = kt_map_close, .fault = kt_map_fault
};

int kt_map(struct kernfs_open_file *of, struct vm_area_struct *vma)
{
	vma->vm_ops = &kt_map_vm_ops;
	return 0;
}

int kt_map_with_close(struct kernfs_open_file *of, struct vm_area_struct *vma)
{
	vma->vm_ops = &kt_map_close_vm_ops;
	return 0;
}

const struct kernfs_ops kt_map_ops = { .mmap = kt_map };
const struct kernfs_ops kt_map_close_ops = { .mmap = kt_map_with_close };

struct file *kt_open_node(struct vfsmount *m, const char *name)
{
	struct path path;
	struct file *f;

	if (vfs_path_lookup(m->mnt_root, m, name, 0, &path))
		return nullptr;
	f = dentry_open(&path, O_RDONLY, current_cred());
	path_put(&path);
	return IS_ERR(f) ? nullptr : f;
}

/* Mapping a file whose owner maps it: faults reach the owner through the
 * forwarders; a mapping whose operations have a close is refused; removal
 * with a live mapping completes. */
void kt_kernfs_mmap(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct kernfs_node *map, *mapclose;
	struct vfsmount *m;
	struct file *f, *fc;
	unsigned long addr;
	char c = 0;

	kt_kfs = {};
	kt_map_faults = 0;
	kt_kfs.root = kernfs_create_root(nullptr, 0, nullptr);
	if (!KT_EXPECT(!IS_ERR(kt_kfs.root)))
		return;
	map = __kernfs_create_file(kt_kfs.root->kn, "map", 0644, PAGE_SIZE, &kt_map_ops, nullptr,
				   nullptr, nullptr);
	mapclose = __kernfs_create_file(kt_kfs.root->kn, "mapclose", 0644, PAGE_SIZE,
					&kt_map_close_ops, nullptr, nullptr, nullptr);
	if (!KT_EXPECT(!IS_ERR(map) && !IS_ERR(mapclose)))
		return;
	KT_EXPECT(map->flags & KERNFS_HAS_MMAP);
	m = kern_mount(&kt_kernfs_type);
	if (!KT_EXPECT(!IS_ERR(m)))
		return;
	f = kt_open_node(m, "map");
	fc = kt_open_node(m, "mapclose");
	if (KT_EXPECT(f && fc)) {
		struct kernfs_open_file *of =
			(struct kernfs_open_file *)((struct seq_file *)f->private_data)->private_;

		addr = vm_mmap(f, 0, PAGE_SIZE, PROT_READ, MAP_SHARED, 0);
		if (KT_EXPECT(!IS_ERR_VALUE(addr))) {
			KT_EXPECT(of->mmapped);
			KT_EXPECT(of->vm_ops == &kt_map_vm_ops);
			KT_EXPECT_EQ(copy_from_user(&c, (const void __user *)addr, 1), 0);
			KT_EXPECT_EQ(c, 'k');
			KT_EXPECT_EQ(kt_map_faults, 1);
			/* Removal waits for no mapping but tears it down. */
			kernfs_remove(map);
			KT_EXPECT(!kernfs_active(map));
			vm_munmap(addr, PAGE_SIZE);
		}
		KT_EXPECT_EQ(vm_mmap(fc, 0, PAGE_SIZE, PROT_READ, MAP_SHARED, 0),
			     (unsigned long)-EINVAL);
	}
	if (f)
		fput(f);
	if (fc)
		fput(fc);
	flush_delayed_fput();
	kern_unmount(m);
	KT_EXPECT(kt_wait_until([&] { return list_empty(&kt_kfs.root->supers); }));
	kernfs_destroy_root(kt_kfs.root);
}

} // namespace

KSELFTEST(kernfs_mmap)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, kt_kernfs_mmap));
}

KOVRA_END_DECLS
