/* Self-tests of debugfs in the image: entries made, refused, renamed and
 * removed; the typed files read and written through the file layer; a
 * removal that waits for a reader inside a proxied operation, and the
 * open file refusing everything after it; the mount options. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/debugfs.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kthread.h>
#include <kovra/libfs.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/printk.h>
#include <kovra/read_write.h>
#include <kovra/rwsem.h>
#include <kovra/seq_file.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/timer.h>
#include <asm/uaccess.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/poll.h>
#include <uapi/kovra/stat.h>
#include "kthread_wait.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

/* A mount of the one debugfs super block, for opening entries. */
static struct vfsmount *kt_dbg_mount(void)
{
	struct file_system_type *type = get_fs_type("debugfs");
	struct vfsmount *m;

	if (!type)
		return (struct vfsmount *)ERR_PTR(-ENODEV);
	m = kern_mount(type);
	put_filesystem(type);
	return m;
}

static struct file *kt_dbg_open(struct vfsmount *m, struct dentry *d, int flags)
{
	struct path path = { m, d };

	return dentry_open(&path, flags, current_cred());
}

static void kt_dbg_close(struct file *f)
{
	fput(f);
	flush_delayed_fput();
}

/* Read or write with a kernel buffer through the file layer. */
static ssize_t kt_dbg_io(struct file *f, char *buf, size_t n, loff_t *pos, bool write)
{
	mm_segment_t old = get_fs();
	ssize_t r;

	set_fs(KERNEL_DS);
	r = write ? vfs_write(f, (const char __user *)buf, n, pos)
		  : vfs_read(f, (char __user *)buf, n, pos);
	set_fs(old);
	return r;
}

/* The whole text of a fresh open (NUL-terminated in buf), or the error of
 * the open or of the first failing read. */
static ssize_t kt_dbg_read_text(struct vfsmount *m, struct dentry *d, char *buf, size_t size)
{
	struct file *f = kt_dbg_open(m, d, O_RDWR);
	size_t total = 0;
	loff_t pos = 0;
	ssize_t r;

	if (IS_ERR(f))
		return PTR_ERR(f);
	do {
		r = kt_dbg_io(f, buf + total, size - 1 - total, &pos, false);
		if (r > 0)
			total += (size_t)r;
	} while (r > 0 && total < size - 1);
	buf[total] = '\0';
	kt_dbg_close(f);
	return r < 0 ? r : (ssize_t)total;
}

/* One write of text to a fresh open. */
static ssize_t kt_dbg_write_text(struct vfsmount *m, struct dentry *d, const char *text)
{
	struct file *f = kt_dbg_open(m, d, O_RDWR);
	char buf[64];
	loff_t pos = 0;
	ssize_t r;

	if (IS_ERR(f))
		return PTR_ERR(f);
	strscpy(buf, text, sizeof(buf));
	r = kt_dbg_io(f, buf, strlen(buf), &pos, true);
	kt_dbg_close(f);
	return r;
}

static const struct file_operations kt_dbg_empty_fops = {};

KST_IN_TASK(debugfs_entries)
{
	struct dentry *dir, *a, *sub = nullptr, *deep = nullptr, *f = nullptr, *l, *sz, *moved;
	struct vfsmount *m = kt_dbg_mount();
	char target[8] = "a";
	char buf[16];

	if (!KT_EXPECT(!IS_ERR(m)))
		return;
	dir = debugfs_create_dir("kt_debugfs", nullptr);
	if (!KT_EXPECT(dir))
		goto out;
	KT_EXPECT_EQ(d_inode(dir)->i_mode, S_IFDIR | 0755);
	KT_EXPECT_EQ(dir->d_parent, m->mnt_root);
	KT_EXPECT(debugfs_initialized());

	/* A null table: reads as empty, discards writes. */
	a = debugfs_create_file("a", 0600, dir, nullptr, nullptr);
	if (!KT_EXPECT(a))
		goto out_dir;
	KT_EXPECT_EQ(d_inode(a)->i_mode, S_IFREG | 0600);
	KT_EXPECT_EQ(kt_dbg_write_text(m, a, "xyz"), 3);
	KT_EXPECT_EQ(kt_dbg_read_text(m, a, buf, sizeof(buf)), 0);

	/* The same name again, or a parent that is an error: nothing. */
	KT_EXPECT_EQ(debugfs_create_file("a", 0644, dir, nullptr, &kt_dbg_empty_fops), nullptr);
	KT_EXPECT_EQ(debugfs_create_dir("a", dir), nullptr);
	KT_EXPECT(simple_positive(a) && d_inode(a)->i_mode == (S_IFREG | 0600));
	KT_EXPECT_EQ(debugfs_create_dir("e", (struct dentry *)ERR_PTR(-ENOMEM)), nullptr);
	KT_EXPECT_EQ(debugfs_create_u8("e", 0644, (struct dentry *)ERR_PTR(-EIO), nullptr),
		     nullptr);
	KT_EXPECT_EQ(PTR_ERR(debugfs_create_devm_seqfile(nullptr, "e",
							  (struct dentry *)ERR_PTR(-EIO), nullptr)),
		     -ENOENT);

	sz = debugfs_create_file_size("sz", 0444, dir, nullptr, &kt_dbg_empty_fops, 12345);
	KT_EXPECT(sz && d_inode(sz)->i_size == 12345);

	/* The link keeps its own copy of the target. */
	l = debugfs_create_symlink("l", dir, target);
	target[0] = 'z';
	if (KT_EXPECT(l)) {
		KT_EXPECT_EQ(d_inode(l)->i_mode, S_IFLNK | 0777);
		KT_EXPECT_STREQ(d_inode(l)->i_link, "a");
	}

	sub = debugfs_create_dir("sub", dir);
	deep = debugfs_create_dir("deep", sub);
	f = debugfs_create_file("f", 0644, deep, nullptr, &kt_dbg_empty_fops);
	if (!KT_EXPECT(sub && deep && f))
		goto out_dir;
	KT_EXPECT_EQ(d_inode(dir)->i_nlink, 3);

	/* A directory with children stays. */
	debugfs_remove(dir);
	KT_EXPECT(simple_positive(dir));

	/* Renames onto a name in use and into the own subtree fail. */
	KT_EXPECT_EQ(debugfs_rename(dir, a, dir, "l"), nullptr);
	KT_EXPECT_EQ(debugfs_rename(dir, sub, deep, "x"), nullptr);
	KT_EXPECT(simple_positive(sub) && sub->d_parent == dir);
	moved = debugfs_rename(dir, a, deep, "moved");
	KT_EXPECT_EQ(moved, a);
	KT_EXPECT(a->d_parent == deep && !strcmp((const char *)a->d_name.name, "moved"));
	KT_EXPECT_EQ(debugfs_create_file("a", 0644, dir, nullptr, nullptr) != nullptr, true);

	/* Everything below goes, nested directories included. */
	dget(f);
	dget(deep);
	dget(dir);
out_dir:
	debugfs_remove_recursive(dir);
	if (dir && f && deep) {
		KT_EXPECT(!simple_positive(f) && !simple_positive(deep) && !simple_positive(dir));
		dput(f);
		dput(deep);
		dput(dir);
	}
	/* Null and error pointers are ignored. */
	debugfs_remove(nullptr);
	debugfs_remove_recursive((struct dentry *)ERR_PTR(-ENOMEM));
out:
	kern_unmount(m);
}

/* ------------------------------------------------------- typed files */

static u8 kt_u8;
static u16 kt_u16;
static u32 kt_u32;
static u64 kt_u64;
static unsigned long kt_ulong;
static size_t kt_size;
static atomic_t kt_atomic;

KST_IN_TASK(debugfs_number_files)
{
	typedef struct dentry *(*create_t)(const char *, umode_t, struct dentry *);
	static const struct {
		const char *name;
		create_t create;
		umode_t mode;
		long long preset;	/* stored before, through the setter's width */
		const char *write;	/* null: no write */
		long write_result;
		const char *read;	/* null: the read fails with read_result */
		long read_result;
	} cases[] = {
#define U8(m) [](const char *n, umode_t md, struct dentry *p) { return debugfs_create_u8(n, md, p, &kt_u8); }
#define X8(m) [](const char *n, umode_t md, struct dentry *p) { return debugfs_create_x8(n, md, p, &kt_u8); }
#define U16(m) [](const char *n, umode_t md, struct dentry *p) { return debugfs_create_u16(n, md, p, &kt_u16); }
#define X16(m) [](const char *n, umode_t md, struct dentry *p) { return debugfs_create_x16(n, md, p, &kt_u16); }
#define U32(m) [](const char *n, umode_t md, struct dentry *p) { return debugfs_create_u32(n, md, p, &kt_u32); }
#define X32(m) [](const char *n, umode_t md, struct dentry *p) { return debugfs_create_x32(n, md, p, &kt_u32); }
#define U64(m) [](const char *n, umode_t md, struct dentry *p) { return debugfs_create_u64(n, md, p, &kt_u64); }
#define X64(m) [](const char *n, umode_t md, struct dentry *p) { return debugfs_create_x64(n, md, p, &kt_u64); }
#define UL(m) [](const char *n, umode_t md, struct dentry *p) { return debugfs_create_ulong(n, md, p, &kt_ulong); }
#define SZ(m) [](const char *n, umode_t md, struct dentry *p) { return debugfs_create_size_t(n, md, p, &kt_size); }
#define AT(m) [](const char *n, umode_t md, struct dentry *p) { return debugfs_create_atomic_t(n, md, p, &kt_atomic); }
		{ "u8 300", U8(), 0644, 0, "300", 3, "44\n", 0 },
		{ "u8 hex", U8(), 0644, 0, "0x1F", 4, "31\n", 0 },
		{ "u8 text", U8(), 0644, 5, "abc", 3, "0\n", 0 },
		{ "x8", X8(), 0644, 0, "255", 3, "0xff\n", 0 },
		{ "u16", U16(), 0644, 0, "70000", 5, "4464\n", 0 },
		{ "x16 ten", X16(), 0444, 10, nullptr, 0, "0x000a\n", 0 },
		{ "x32", X32(), 0644, 42, nullptr, 0, "0x0000002a\n", 0 },
		{ "u32 octal", U32(), 0644, 0, "010", 3, "8\n", 0 },
		{ "x64 one", X64(), 0644, 1, nullptr, 0, "0x0000000000000001\n", 0 },
		{ "u64 minus one", U64(), 0644, 0, "-1", 2, "18446744073709551615\n", 0 },
		{ "ulong", UL(), 0644, 0, "123456789012", 12, "123456789012\n", 0 },
		{ "size_t", SZ(), 0644, 7, nullptr, 0, "7\n", 0 },
		{ "atomic_t", AT(), 0644, -3, nullptr, 0, "-3\n", 0 },
		{ "atomic_t write", AT(), 0644, 0, "-7", 2, "-7\n", 0 },
		{ "read-only", U32(), 0444, 9, "5", -EACCES, "9\n", 0 },
		{ "write-only", U32(), 0200, 0, "5", 1, nullptr, -EACCES },
#undef U8
#undef X8
#undef U16
#undef X16
#undef U32
#undef X32
#undef U64
#undef X64
#undef UL
#undef SZ
#undef AT
	};
	struct vfsmount *m = kt_dbg_mount();
	struct dentry *dir;
	char buf[64];

	if (!KT_EXPECT(!IS_ERR(m)))
		return;
	dir = debugfs_create_dir("kt_debugfs_numbers", nullptr);
	if (!KT_EXPECT(dir)) {
		kern_unmount(m);
		return;
	}
	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		struct dentry *d = cases[i].create("v", cases[i].mode, dir);

		if (!KT_EXPECT(d))
			continue;
		kt_u8 = (u8)cases[i].preset;
		kt_u16 = (u16)cases[i].preset;
		kt_u32 = (u32)cases[i].preset;
		kt_u64 = (u64)cases[i].preset;
		kt_ulong = (unsigned long)cases[i].preset;
		kt_size = (size_t)cases[i].preset;
		kt_atomic.set((int)cases[i].preset);
		if (cases[i].write)
			KT_EXPECT_EQ(kt_dbg_write_text(m, d, cases[i].write), cases[i].write_result);
		if (cases[i].mode == 0200)
			KT_EXPECT_EQ(kt_u32, 5);
		ssize_t r = kt_dbg_read_text(m, d, buf, sizeof(buf));
		if (cases[i].read) {
			if (!KT_EXPECT_EQ(r, strlen(cases[i].read)) ||
			    !KT_EXPECT_STREQ(buf, cases[i].read))
				pr_info("case %s\n", cases[i].name);
		} else {
			KT_EXPECT_EQ(r, cases[i].read_result);
		}
		debugfs_remove(d);
	}
	debugfs_remove_recursive(dir);
	kern_unmount(m);
}

static bool kt_bool;

KST_IN_TASK(debugfs_bool_blob_array_files)
{
	static const struct {
		const char *write;
		long result;
		bool after;
	} bool_cases[] = {
		{ "on", 2, true }, { "0", 1, false }, { "Yes", 3, true }, { "off", 3, false },
		{ "1\n", 2, true }, { "maybe", -EINVAL, true }, { "no", 2, false },
		{ "N", 1, false }, { "Oz", -EINVAL, false },
	};
	static u32 arr3[] = { 1, 22, 333 };
	static u32 arr_max[] = { 4294967295u };
	static char blob_bytes[] = "blob\0bytes";
	static struct debugfs_blob_wrapper blob = { blob_bytes, sizeof(blob_bytes) - 1 };
	struct vfsmount *m = kt_dbg_mount();
	struct dentry *dir, *d;
	char buf[64];

	if (!KT_EXPECT(!IS_ERR(m)))
		return;
	dir = debugfs_create_dir("kt_debugfs_more", nullptr);
	if (!KT_EXPECT(dir)) {
		kern_unmount(m);
		return;
	}

	kt_bool = false;
	d = debugfs_create_bool("b", 0644, dir, &kt_bool);
	if (KT_EXPECT(d)) {
		KT_EXPECT_EQ(kt_dbg_read_text(m, d, buf, sizeof(buf)), 2);
		KT_EXPECT_STREQ(buf, "N\n");
		for (const auto &c : bool_cases) {
			KT_EXPECT_EQ(kt_dbg_write_text(m, d, c.write), c.result);
			KT_EXPECT_EQ(kt_bool, c.after);
		}
		kt_bool = true;
		KT_EXPECT_EQ(kt_dbg_read_text(m, d, buf, sizeof(buf)), 2);
		KT_EXPECT_STREQ(buf, "Y\n");
	}
	d = debugfs_create_bool("bro", 0444, dir, &kt_bool);
	if (KT_EXPECT(d))
		KT_EXPECT(kt_dbg_write_text(m, d, "0") < 0 && kt_bool);

	d = debugfs_create_u32_array("a0", 0444, dir, arr3, 0);
	KT_EXPECT(d && kt_dbg_read_text(m, d, buf, sizeof(buf)) == 0);
	d = debugfs_create_u32_array("a3", 0444, dir, arr3, 3);
	if (KT_EXPECT(d)) {
		KT_EXPECT_EQ(kt_dbg_read_text(m, d, buf, sizeof(buf)), 9);
		KT_EXPECT_STREQ(buf, "1 22 333\n");
	}
	d = debugfs_create_u32_array("amax", 0444, dir, arr_max, 1);
	if (KT_EXPECT(d)) {
		KT_EXPECT_EQ(kt_dbg_read_text(m, d, buf, sizeof(buf)), 11);
		KT_EXPECT_STREQ(buf, "4294967295\n");
	}

	d = debugfs_create_blob("blob", 0444, dir, &blob);
	if (KT_EXPECT(d)) {
		KT_EXPECT_EQ(kt_dbg_read_text(m, d, buf, sizeof(buf)), 10);
		KT_EXPECT(!memcmp(buf, "blob\0bytes", 10));
	}
	debugfs_remove_recursive(dir);
	kern_unmount(m);
}

/* More registers than one page of text: the listing is completed by the
 * sequential file's retry with a larger buffer. */
#define KT_NREGS 300

static u32 kt_regs_mem[KT_NREGS];
static char kt_reg_names[KT_NREGS][8];
static struct debugfs_reg32 kt_regs[KT_NREGS];

KST_IN_TASK(debugfs_regset_listing)
{
	static char text[KT_NREGS * 20];
	struct debugfs_regset32 regset = { kt_regs, KT_NREGS, kt_regs_mem };
	struct vfsmount *m = kt_dbg_mount();
	struct dentry *d;
	char last[32];

	if (!KT_EXPECT(!IS_ERR(m)))
		return;
	for (int i = 0; i < KT_NREGS; i++) {
		snprintf(kt_reg_names[i], sizeof(kt_reg_names[i]), "r%03d", i);
		kt_regs[i] = { kt_reg_names[i], (unsigned long)i * 4 };
		kt_regs_mem[i] = 0x10000u * (u32)i + 1;
	}
	d = debugfs_create_regset32("kt_regset", 0400, nullptr, &regset);
	if (KT_EXPECT(d)) {
		/* "rNNN = 0x%08x\n": 18 bytes a register. */
		KT_EXPECT_EQ(kt_dbg_read_text(m, d, text, sizeof(text)), KT_NREGS * 18);
		KT_EXPECT(!strncmp(text, "r000 = 0x00000001\nr001 = 0x00010001\n", 36));
		snprintf(last, sizeof(last), "r%03d = 0x%08x\n", KT_NREGS - 1,
			 0x10000u * (KT_NREGS - 1) + 1);
		KT_EXPECT_STREQ(text + (KT_NREGS - 1) * 18, last);
	}
	debugfs_remove(d);
	kern_unmount(m);
}

/* ------------------------------------------------ removal protection */

static struct {
	int entered;		/* the blocking read is running */
	int go;			/* and may return */
	int gets;		/* calls of the counting getter */
	int releases;
} kt_prot;

static ssize_t kt_block_read(struct file *file, char __user *buf, size_t size, loff_t *ppos)
{
	WRITE_ONCE(kt_prot.entered, 1);
	while (!READ_ONCE(kt_prot.go))
		kst_yield();
	memcpy((char *)buf, "data", 4);
	return 4;
}

static unsigned int kt_poll(struct file *file, struct poll_table_struct *wait)
{
	return POLLIN;
}

static loff_t kt_llseek(struct file *file, loff_t offset, int whence)
{
	return 0;
}

static int kt_release(struct inode *inode, struct file *file)
{
	kt_prot.releases++;
	return 0;
}

static const struct file_operations kt_block_fops = {
	.llseek = kt_llseek,
	.read = kt_block_read,
	.poll = kt_poll,
	.release = kt_release,
};

static int kt_count_get(void *data, u64 *val)
{
	kt_prot.gets++;
	*val = 7;
	return 0;
}

static int kt_count_open(struct inode *inode, struct file *file)
{
	return simple_attr_open(inode, file, kt_count_get, nullptr, "%llu\n");
}

static const struct file_operations kt_count_fops = {
	.llseek = generic_file_llseek,
	.read = debugfs_attr_read,
	.write = debugfs_attr_write,
	.open = kt_count_open,
	.release = simple_attr_release,
};

KOVRA_END_DECLS

/* A grace period that the remover could not finish at once is finished
 * by a work item after a tick: wait in time, not in turns, and long
 * enough for a host that holds the other CPUs back for seconds. */
template <typename Cond>
static bool kt_dbg_wait_ticks(Cond cond)
{
	ktime_t end = ktime_add_ns(ktime_get(), 30 * NSEC_PER_SEC);

	while (!cond() && ktime_get() < end)
		msleep(1);
	return cond();
}

KOVRA_BEGIN_DECLS

struct kt_dbg_reader {
	struct file *file;
	ssize_t result;
	char buf[8];
	int done;
};

static int kt_dbg_reader_fn(void *data)
{
	struct kt_dbg_reader *r = (struct kt_dbg_reader *)data;
	loff_t pos = 0;

	r->result = r->file->f_op->read(r->file, (char __user *)r->buf, 4, &pos);
	WRITE_ONCE(r->done, 1);
	kt_sleep_until_stopped();
	return 0;
}

struct kt_dbg_remover {
	struct dentry *dentry;
	int done;
};

static int kt_dbg_remover_fn(void *data)
{
	struct kt_dbg_remover *r = (struct kt_dbg_remover *)data;

	debugfs_remove_recursive(r->dentry);
	WRITE_ONCE(r->done, 1);
	kt_sleep_until_stopped();
	return 0;
}

KST_IN_TASK(debugfs_removal_waits_for_reader)
{
	struct vfsmount *m = kt_dbg_mount();
	struct dentry *dir, *sub, *d, *attr;
	struct kt_dbg_reader rd = {};
	struct kt_dbg_remover rm = {};
	struct task_struct *th, *tr;
	struct file *f, *fa, *again;
	char buf[16];
	loff_t pos = 0;

	if (!KT_EXPECT(!IS_ERR(m)))
		return;
	kt_prot = {};
	dir = debugfs_create_dir("kt_debugfs_rm", nullptr);
	sub = debugfs_create_dir("sub", dir);
	d = debugfs_create_file("f", 0444, sub, nullptr, &kt_block_fops);
	attr = debugfs_create_file_unsafe("attr", 0444, dir, nullptr, &kt_count_fops);
	if (!KT_EXPECT(dir && sub && d && attr))
		goto out;

	f = kt_dbg_open(m, d, O_RDONLY);
	fa = kt_dbg_open(m, attr, O_RDONLY);
	if (!KT_EXPECT(!IS_ERR(f) && !IS_ERR(fa)))
		goto out;
	dget(d);
	rd.file = f;
	th = kthread_run(kt_dbg_reader_fn, &rd, "kt-dbg-read");
	if (!KT_EXPECT(!IS_ERR(th)))
		goto out;
	KT_EXPECT(kt_wait_until([&] { return READ_ONCE(kt_prot.entered) == 1; }));

	/* Unlinked at once, but the removal waits for the read. */
	rm.dentry = dir;
	tr = kthread_run(kt_dbg_remover_fn, &rm, "kt-dbg-rm");
	if (!KT_EXPECT(!IS_ERR(tr))) {
		WRITE_ONCE(kt_prot.go, 1);
		kthread_stop(th);
		goto out;
	}
	KT_EXPECT(kt_wait_until([&] { return d_unlinked(d); }));
	KT_EXPECT(!kt_wait_until([&] { return READ_ONCE(rm.done) == 1; }));
	KT_EXPECT_EQ(READ_ONCE(rd.done), 0);

	WRITE_ONCE(kt_prot.go, 1);
	KT_EXPECT(kt_dbg_wait_ticks([&] { return READ_ONCE(rm.done) == 1; }));
	KT_EXPECT_EQ(rd.result, 4);
	KT_EXPECT(!memcmp(rd.buf, "data", 4));

	/* Afterwards every operation is refused, and the open fails. */
	KT_EXPECT_EQ(kt_dbg_io(f, buf, 4, &pos, false), -EIO);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), POLLHUP);
	KT_EXPECT_EQ(f->f_op->llseek(f, 0, 0), -EIO);
	KT_EXPECT_EQ(f->f_op->write, nullptr);
	pos = 0;
	KT_EXPECT_EQ(kt_dbg_io(fa, buf, sizeof(buf), &pos, false), -EIO);
	KT_EXPECT_EQ(kt_prot.gets, 0);
	again = kt_dbg_open(m, d, O_RDONLY);
	KT_EXPECT_EQ(PTR_ERR(again), -ENOENT);
	if (!IS_ERR(again))
		kt_dbg_close(again);

	/* Closing still runs the real release. */
	kt_dbg_close(f);
	kt_dbg_close(fa);
	KT_EXPECT_EQ(kt_prot.releases, 1);
	dput(d);
	kthread_stop(th);
	kthread_stop(tr);
	kern_unmount(m);
	return;
out:
	debugfs_remove_recursive(dir);
	kern_unmount(m);
}

static int kt_automounts;

static struct vfsmount *kt_automount(void *data)
{
	kt_automounts++;
	return (struct vfsmount *)ERR_PTR((long)data);
}

/* Crossing an automount point asks the callback, with its data, for the
 * mount to put there; its error ends the walk. */
KST_IN_TASK(debugfs_automount_point)
{
	struct vfsmount *m = kt_dbg_mount();
	struct dentry *d;
	struct path path;

	if (!KT_EXPECT(!IS_ERR(m)))
		return;
	kt_automounts = 0;
	d = debugfs_create_automount("kt_auto", nullptr, kt_automount, (void *)(long)-ENOKEY);
	if (KT_EXPECT(d)) {
		KT_EXPECT(d_inode(d)->i_flags & S_AUTOMOUNT);
		KT_EXPECT_EQ(d_inode(d)->i_nlink, 3);
		KT_EXPECT_EQ(vfs_path_lookup(m->mnt_root, m, "kt_auto/x", 0, &path), -ENOKEY);
		KT_EXPECT_EQ(kt_automounts, 1);
	}
	debugfs_remove(d);
	kern_unmount(m);
}

/* Options given at a remount are shown back; a remount without "mode="
 * makes the root 0700 again while owner and group stay. */
KST_IN_TASK(debugfs_mount_options_shown)
{
	static const struct {
		const char *options;
		int result;
		const char *shown;
		umode_t mode;
	} cases[] = {
		{ "uid=1000,gid=1000,mode=0755,foo=1", 0, ",uid=1000,gid=1000,mode=755", 0755 },
		{ "", 0, ",uid=1000,gid=1000", 0700 },
		{ "mode=7777777", 0, ",uid=1000,gid=1000,mode=7777", 07777 },
		/* The parse starts from mode 0700; the root keeps its mode. */
		{ "gid=3000000000", -EINVAL, ",uid=1000,gid=1000", 07777 },
		{ "uid=0x0,gid=00", 0, "", 0700 },
	};
	struct vfsmount *m = kt_dbg_mount();
	struct super_block *sb;
	char shown[64], options[64];

	if (!KT_EXPECT(!IS_ERR(m)))
		return;
	sb = m->mnt_sb;
	KT_EXPECT_EQ(sb->s_magic, DEBUGFS_MAGIC);
	for (const auto &c : cases) {
		struct seq_file s = {};
		int flags = 0;

		strscpy(options, c.options, sizeof(options));
		down_write(&sb->s_umount);
		KT_EXPECT_EQ(sb->s_op->remount_fs(sb, &flags, options), c.result);
		up_write(&sb->s_umount);
		s.buf = shown;
		s.size = sizeof(shown);
		KT_EXPECT_EQ(sb->s_op->show_options(&s, sb->s_root), 0);
		shown[s.count] = '\0';
		KT_EXPECT_STREQ(shown, c.shown);
		KT_EXPECT_EQ(d_inode(sb->s_root)->i_mode, S_IFDIR | c.mode);
	}
	kern_unmount(m);
}

KOVRA_END_DECLS
