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
#include <kovra/signal.h>
#include <uapi/kovra/signal.h>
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
	const u8 *raw;		/* instead of a call: these bytes (no result) */
	unsigned int raw_len;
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

		if (steps[i].raw) {
			kru_emit(p, steps[i].raw, steps[i].raw_len);
			continue;
		}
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
	NR_read = 0, NR_write = 1, NR_newfstat = 5, NR_lseek = 8, NR_mmap = 9, NR_pread64 = 17,
	NR_pwrite64 = 18, NR_fork = 57, NR_wait4 = 61,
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

/* A write beyond the file-size limit also sends SIGXFSZ, whose default
 * action would end the program before its UD2: the program runs with it
 * blocked, and the end of the run looks for it pending. */
bool kru_xfsz_pending;

void kru_block_xfsz(struct kst_user *u)
{
	sigset_t blocked = current_blocked();

	sigaddset(&blocked, SIGXFSZ);
	set_current_blocked(&blocked);
}

/* The program's task still holds copies of the test's descriptors (and
 * its mappings) while it exits after the run: the test waits until it is
 * gone before the instance is unmounted. */
void kru_wait_gone(void)
{
	kst_reap_children();
}

void kru_note_xfsz(struct kst_user *u)
{
	kru_xfsz_pending = sigismember(&current->pending.signal, SIGXFSZ);
}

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
	fa = (int)SyS_open(kt_user("f"), O_CREAT | O_RDWR, 0644);
	fb = (int)SyS_open(kt_user("g"), O_CREAT | O_RDWR, 0644);
	sys_mkdir(kt_user("d"), 0755);
	SyS_close((unsigned)SyS_open(kt_user("d/x"), O_CREAT | O_RDWR, 0644));
	fc = (int)SyS_open(kt_user("d"), O_RDONLY | O_DIRECTORY, 0);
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
		struct iovec iov[2] = { { (void __user *)(D + OFF_IOBUF), 4 },
					{ (void __user *)(D + OFF_IOBUF + 0x10), 4 } };

		memcpy(data + OFF_TIMES, omit, sizeof(omit));
		memcpy(data + OFF_IOV, iov, sizeof(iov));
	}
	memset(&u, 0, sizeof(u));
	u.code = prog.code;
	u.code_len = prog.len;
	u.data = data;
	u.data_len = sizeof(data);
	u.prepare = kru_block_xfsz;
	u.at_end = kru_note_xfsz;
	kru_xfsz_pending = false;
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
	KT_EXPECT(kru_xfsz_pending);
	KT_EXPECT_EQ(kru_result(&u, 16), -EINVAL);
	KT_EXPECT_EQ(kru_result(&u, 17), -EFAULT);
	KT_EXPECT_EQ(kru_result(&u, 18), -EFAULT);
out:
	kru_wait_gone();
	vfx_task_end();
	flush_delayed_fput();
	kern_unmount(mnt);
}

/* A shared mapping of a ramfs file and write(2) see each other's bytes; a
 * private one keeps its writes; the access modes of the descriptor bound
 * what may be mapped. */
KST_IN_TASK(rw_file_mapping_from_user_mode)
{
	/* mov %rax, %rbx; movb $'Z', 1(%rbx) */
	static const u8 poke[] = { 0x48, 0x89, 0xc3, 0xc6, 0x43, 0x01, 0x5a };
	/* movzbl 2(%rbx), %ecx; mov %rcx, D + 0xd00 */
	static const u8 peek[] = { 0x0f, 0xb6, 0x4b, 0x02, 0x48, 0x89, 0x0c, 0x25,
				   0x00, 0x1d, 0x40, 0x00 };
	/* In the child of a fork (rax 0): movb $'C', 3(%rbx); exit with the
	 * byte read back (movzbl 3(%rbx), %edi). */
	static const u8 child_pokes[] = { 0x48, 0x85, 0xc0, 0x75, 0x0f, 0xc6, 0x43, 0x03, 0x43,
					  0xb8, 0x3c, 0x00, 0x00, 0x00, 0x0f, 0xb6, 0x7b, 0x03,
					  0x0f, 0x05 };
	/* Split the shared area: mprotect(rbx + 4096, 4096, PROT_READ) to
	 * D + 0xd88, then munmap(rbx, 4096) to D + 0xd90. */
	static const u8 split[] = { 0x48, 0x8d, 0xbb, 0x00, 0x10, 0x00, 0x00,
				    0xbe, 0x00, 0x10, 0x00, 0x00, 0xba, 0x01, 0x00, 0x00, 0x00,
				    0xb8, 0x0a, 0x00, 0x00, 0x00, 0x0f, 0x05,
				    0x48, 0x89, 0x04, 0x25, 0x88, 0x1d, 0x40, 0x00,
				    0x48, 0x89, 0xdf, 0xbe, 0x00, 0x10, 0x00, 0x00,
				    0xb8, 0x0b, 0x00, 0x00, 0x00, 0x0f, 0x05,
				    0x48, 0x89, 0x04, 0x25, 0x90, 0x1d, 0x40, 0x00 };
	/* mov %rax, %rbx; movb $'P', (%rbx) */
	static const u8 poke_private[] = { 0x48, 0x89, 0xc3, 0xc6, 0x03, 0x50 };
	static struct kst_user u;
	static struct kru_prog prog;
	static u8 data[KST_USER_PAGE];
	static char fill[5000];
	char opts[1] = "";
	struct vfsmount *mnt;
	struct path root;
	mm_segment_t old_fs;
	char got[4] = {};
	int fd, ro, wo;

	mnt = kern_mount_data(&ramfs_fs_type, opts);
	if (!KT_EXPECT(!IS_ERR(mnt)))
		return;
	root = { mnt, mnt->mnt_root };
	vfx_task_begin(&root);
	old_fs = get_fs();
	set_fs(KERNEL_DS);
	fd = (int)SyS_open(kt_user("f"), O_CREAT | O_RDWR, 0644);
	memset(fill, 'a', sizeof(fill));
	KT_EXPECT_EQ(sys_write((unsigned)fd, kt_user(fill), sizeof(fill)), (long)sizeof(fill));
	ro = (int)SyS_open(kt_user("f"), O_RDONLY, 0);
	wo = (int)SyS_open(kt_user("f"), O_WRONLY, 0);
	set_fs(old_fs);
	KT_EXPECT(fd >= 0 && ro >= 0 && wo >= 0);

	const u64 F = (u64)fd;
	const struct kru_step steps[] = {
		/* 0 */ { NR_mmap, { 0, 8192, 3, 1, F, 0 } },	/* RW, shared */
		/* 1 */ { 0, {}, poke, sizeof(poke) },
		/* 2 */ { NR_pwrite64, { F, D + OFF_SRC, 1, 2 } },
		/* 3 */ { 0, {}, peek, sizeof(peek) },
		/* 4 */ { NR_fork, {} },
		/* 5 */ { 0, {}, child_pokes, sizeof(child_pokes) },
		/* 6 */ { NR_wait4, { (u64)-1L, D + 0xd80, 0, 0 } },
		/* 7 */ { 0, {}, split, sizeof(split) },
		/* 8 */ { NR_mmap, { 0, 4096, 3, 2, F, 0 } },	/* RW, private */
		/* 9 */ { 0, {}, poke_private, sizeof(poke_private) },
		/* 10 */ { NR_mmap, { 0, 4096, 3, 1, (u64)ro, 0 } },
		/* 11 */ { NR_mmap, { 0, 4096, 1, 2, (u64)wo, 0 } },
		/* 12 */ { NR_mmap, { 0, 4096, 1, 1, (u64)ro, 0 } },	/* read-only shared */
	};
	if (!KT_EXPECT(kru_build(&prog, steps, ARRAY_SIZE(steps))))
		goto out;
	memset(data, 0, sizeof(data));
	data[OFF_SRC] = 'Q';
	memset(&u, 0, sizeof(u));
	u.code = prog.code;
	u.code_len = prog.len;
	u.data = data;
	u.data_len = sizeof(data);
	KT_EXPECT(kst_run_user(&u));
	kru_wait_gone();

	KT_EXPECT((unsigned long)kru_result(&u, 0) < TASK_SIZE_MAX);
	KT_EXPECT_EQ(kru_result(&u, 2), 1);
	KT_EXPECT_EQ(u.data_out[0xd00], 'Q');		/* write(2) seen in the mapping */
	KT_EXPECT_EQ(*(const long *)(u.data_out + 0xd88), 0);	/* split by mprotect */
	KT_EXPECT_EQ(*(const long *)(u.data_out + 0xd90), 0);	/* and cut by munmap */
	KT_EXPECT((unsigned long)kru_result(&u, 8) < TASK_SIZE_MAX);
	KT_EXPECT_EQ(kru_result(&u, 10), -EACCES);
	KT_EXPECT_EQ(kru_result(&u, 11), -EACCES);
	KT_EXPECT((unsigned long)kru_result(&u, 12) < TASK_SIZE_MAX);
	set_fs(KERNEL_DS);
	KT_EXPECT_EQ(sys_pread64((unsigned)fd, kt_user(got), 4, 0), 4);
	set_fs(old_fs);
	KT_EXPECT_EQ(got[1], 'Z');			/* the mapping's store in the file */
	KT_EXPECT_EQ(got[0], 'a');			/* the private copy stayed private */
	KT_EXPECT_EQ(got[2], 'Q');
	KT_EXPECT_EQ(kru_result(&u, 6), kru_result(&u, 4));	/* the child reaped */
	KT_EXPECT_EQ(*(const int *)(u.data_out + 0xd80), 'C' << 8);
	KT_EXPECT_EQ(got[3], 'C');			/* its copy of the mapping was shared */
	KT_EXPECT_EQ(file_inode(__fcheck_files(current->files, (unsigned)fd))
					      ->i_mapping->i_mmap_writable.read_relaxed(),
		     0);
out:
	kru_wait_gone();
	vfx_task_end();
	flush_delayed_fput();
	kern_unmount(mnt);
}

KOVRA_END_DECLS
