/* The file I/O calls made from user mode, with user buffers and the
 * user address limit: a program of system calls built from a table runs
 * against files of a ramfs instance that the test opened beforehand (the
 * program's task copies the test task's descriptors and directories). */
#include <kovra/kernel.h>
#include <kovra/attr_calls.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kselftest.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/ramfs.h>
#include <kovra/read_write.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/string.h>
#include <kovra/uio.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/resource.h>
#include <uapi/kovra/statbuf.h>
#include <asm/uaccess.h>
#include "sched_tasks.h"
#include "user_mode.h"
#include "vfs_fixture.h"

namespace {

/* A straight-line program: each step loads the call number and six
 * arguments, makes the call and stores its result in the next slot at
 * the end of the data page; a UD2 ends it. */
constexpr unsigned int KRU_SLOTS = 0xe00;	/* data offset of the results */

struct kru_step {
	long nr;
	u64 a[6];
};

struct kru_prog {
	u8 code[KST_USER_PAGE];
	unsigned int len;
};

void kru_emit(struct kru_prog *p, const void *bytes, unsigned int n)
{
	memcpy(p->code + p->len, bytes, n);
	p->len += n;
}

/* movabs $v, reg (0 rax, 2 rdx, 6 rsi, 7 rdi, 8 r8, 9 r9, 10 r10). */
void kru_movabs(struct kru_prog *p, int reg, u64 v)
{
	u8 op[2] = { (u8)(0x48 | (reg >= 8 ? 1 : 0)), (u8)(0xb8 + (reg & 7)) };

	kru_emit(p, op, 2);
	kru_emit(p, &v, 8);
}

bool kru_build(struct kru_prog *p, const struct kru_step *steps, unsigned int n)
{
	static const int regs[6] = { 7, 6, 2, 10, 8, 9 };

	p->len = 0;
	if (n > (KST_USER_PAGE - KRU_SLOTS) / 8 || n * 80 + 2 > sizeof(p->code))
		return false;
	for (unsigned int i = 0; i < n; i++) {
		static const u8 sys[2] = { 0x0f, 0x05 };
		u32 slot = (u32)(KST_USER_DATA + KRU_SLOTS + 8 * i);
		u8 store[4] = { 0x48, 0x89, 0x04, 0x25 };	/* mov %rax, slot */

		kru_movabs(p, 0, (u64)steps[i].nr);
		for (int a = 0; a < 6; a++)
			kru_movabs(p, regs[a], steps[i].a[a]);
		kru_emit(p, sys, 2);
		kru_emit(p, store, 4);
		kru_emit(p, &slot, 4);
	}
	static const u8 ud2[2] = { 0x0f, 0x0b };
	kru_emit(p, ud2, 2);
	return true;
}

long kru_result(const struct kst_user *u, unsigned int i)
{
	return *(const long *)(u->data_out + KRU_SLOTS + 8 * i);
}

/* x86-64 call numbers. */
enum {
	NR_read = 0, NR_write = 1, NR_newfstat = 5, NR_lseek = 8, NR_pread64 = 17,
	NR_readv = 19, NR_access = 21, NR_getdents64 = 217, NR_utimensat = 280,
};

ssize_t kru_count_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	return (ssize_t)count;
}

const struct file_operations kru_counting_fops = { .read = kru_count_read };

/* Data page layout. */
constexpr u64 D = KST_USER_DATA;
constexpr unsigned int OFF_MISSING = 0x10, OFF_SRC = 0x100, OFF_DST = 0x200, OFF_STAT = 0x300,
		       OFF_DENTS = 0x400, OFF_TIMES = 0x500, OFF_IOV = 0x600, OFF_IOBUF = 0x700;
constexpr u64 UNMAPPED = 0x500000;

} // namespace

KOVRA_BEGIN_DECLS

KST_IN_TASK(rw_calls_from_user_mode)
{
	static struct kst_user u;
	static struct kru_prog prog;
	static u8 data[KST_USER_PAGE];
	char opts[1] = "";
	struct vfsmount *mnt;
	struct path root;
	struct rlimit saved;
	mm_segment_t old_fs;
	struct file *counting;
	int fa, fb, fc;

	mnt = kern_mount_data(&ramfs_fs_type, opts);
	if (!KT_EXPECT(!IS_ERR(mnt)))
		return;
	root = { mnt, mnt->mnt_root };
	vfx_task_begin(&root);
	old_fs = get_fs();
	set_fs(KERNEL_DS);
	fa = (int)SyS_open("f", O_CREAT | O_RDWR, 0644);
	fb = (int)SyS_open("g", O_CREAT | O_RDWR, 0644);
	sys_mkdir("d", 0755);
	SyS_close((unsigned)SyS_open("d/x", O_CREAT | O_RDWR, 0644));
	fc = (int)SyS_open("d", O_RDONLY | O_DIRECTORY, 0);
	set_fs(old_fs);
	KT_EXPECT(fa >= 0 && fb >= 0 && fc >= 0);
	counting = __fcheck_files(current->files, (unsigned)fb);
	counting->f_op = &kru_counting_fops;

	const u64 A = (u64)fa, B = (u64)fb, C = (u64)fc;
	const struct kru_step steps[] = {
		/* 0 */ { NR_write, { A, D + OFF_SRC, 11 } },
		/* 1 */ { NR_lseek, { A, 0, 0 } },
		/* 2 */ { NR_read, { A, D + OFF_DST, 64 } },
		/* 3 */ { NR_read, { B, D, 0x80000000UL } },
		/* 4 */ { NR_pread64, { 999, D, 1, (u64)-1L } },
		/* 5 */ { NR_readv, { A, D + OFF_IOV, 1025 } },
		/* 6 */ { NR_lseek, { A, 0, 5 } },
		/* 7 */ { NR_access, { D, 8 } },
		/* 8 */ { NR_lseek, { A, 0, 0 } },
		/* 9 */ { NR_read, { A, UNMAPPED, 11 } },
		/* 10 */ { NR_newfstat, { A, D + OFF_STAT } },
		/* 11 */ { NR_getdents64, { C, D + OFF_DENTS, 64 } },
		/* 12 */ { NR_utimensat, { (u64)(long)AT_FDCWD, D + OFF_MISSING, D + OFF_TIMES, 0 } },
		/* 13 */ { NR_readv, { A, D + OFF_IOV, 2 } },
		/* 14 */ { NR_write, { A, D + OFF_SRC, 11 } },	/* at 8, limit 16 */
		/* 15 */ { NR_write, { A, D + OFF_SRC, 11 } },
		/* 16 */ { NR_getdents64, { C, D + OFF_DENTS, 16 } },
		/* 17 */ { NR_getdents64, { C, UNMAPPED, 64 } },
		/* 18 */ { NR_read, { A, (u64)-4096L, 16 } },
	};
	if (!KT_EXPECT(kru_build(&prog, steps, ARRAY_SIZE(steps))))
		goto out;

	memset(data, 0, sizeof(data));
	strcpy((char *)data, "f");
	strcpy((char *)data + OFF_MISSING, "missing");
	memcpy(data + OFF_SRC, "user bytes!", 11);
	{
		struct timespec omit[2] = { { 0, UTIME_OMIT }, { 0, UTIME_OMIT } };
		struct iovec iov[2] = { { (void *)(D + OFF_IOBUF), 4 },
					{ (void *)(D + OFF_IOBUF + 0x10), 4 } };

		memcpy(data + OFF_TIMES, omit, sizeof(omit));
		memcpy(data + OFF_IOV, iov, sizeof(iov));
	}
	memset(&u, 0, sizeof(u));
	u.code = prog.code;
	u.code_len = prog.len;
	u.data = data;
	u.data_len = sizeof(data);
	saved = current->signal->rlim[RLIMIT_FSIZE];
	current->signal->rlim[RLIMIT_FSIZE].rlim_cur = 16;
	KT_EXPECT(kst_run_user(&u));
	current->signal->rlim[RLIMIT_FSIZE] = saved;

	KT_EXPECT_EQ(kru_result(&u, 0), 11);
	KT_EXPECT_EQ(kru_result(&u, 2), 11);
	KT_EXPECT(!memcmp(u.data_out + OFF_DST, "user bytes!", 11));
	KT_EXPECT_EQ(kru_result(&u, 3), (long)MAX_RW_COUNT);
	KT_EXPECT_EQ(kru_result(&u, 4), -EINVAL);
	KT_EXPECT_EQ(kru_result(&u, 5), -EINVAL);
	KT_EXPECT_EQ(kru_result(&u, 6), -EINVAL);
	KT_EXPECT_EQ(kru_result(&u, 7), -EINVAL);
	KT_EXPECT_EQ(kru_result(&u, 9), -EFAULT);
	KT_EXPECT_EQ(kru_result(&u, 10), 0);
	KT_EXPECT_EQ(((const struct stat *)(u.data_out + OFF_STAT))->st_size, 11);
	/* "." and ".." fit, "x" does not. */
	KT_EXPECT_EQ(kru_result(&u, 11), 48);
	KT_EXPECT_EQ(*(const u16 *)(u.data_out + OFF_DENTS + 16), 24);
	KT_EXPECT_EQ(kru_result(&u, 12), -ENOENT);
	KT_EXPECT_EQ(kru_result(&u, 13), 8);
	KT_EXPECT(!memcmp(u.data_out + OFF_IOBUF, "user", 4));
	KT_EXPECT(!memcmp(u.data_out + OFF_IOBUF + 0x10, " byt", 4));
	KT_EXPECT_EQ(kru_result(&u, 14), 8);
	KT_EXPECT_EQ(kru_result(&u, 15), -EFBIG);
	KT_EXPECT_EQ(kru_result(&u, 16), -EINVAL);
	KT_EXPECT_EQ(kru_result(&u, 17), -EFAULT);
	KT_EXPECT_EQ(kru_result(&u, 18), -EFAULT);
out:
	vfx_task_end();
	flush_delayed_fput();
	kern_unmount(mnt);
}

KOVRA_END_DECLS
