/* Self-tests of the 32-bit system-call wrappers, called as the 32-bit table
 * calls them (zero-extended 32-bit arguments, user addresses below 4 GiB)
 * from a task with user pages, against a file of a fresh ramfs: split
 * 64-bit offsets and lengths, the stat64 record and its device encoding,
 * and the old mmap's argument block. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/kdev_t.h>
#include <kovra/kselftest.h>
#include <kovra/read_write.h>
#include <kovra/sched.h>
#include <kovra/file.h>
#include <kovra/stat.h>
#include <kovra/string.h>
#include <uapi/kovra/mman.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/openflags.h>
#include <asm/ia32.h>
#include <asm/processor.h>
#include <asm/uaccess.h>
#include "user_mode.h"
#include "vfs_fixture.h"

KOVRA_BEGIN_DECLS

namespace {

#define IA_BUF		((u32)KST_USER_DATA)
#define IA_STAT		((u32)KST_USER_DATA + 0x100)
#define IA_MMAP		((u32)KST_USER_DATA + 0x200)
#define IA_NAME		((u32)KST_USER_DATA + 0x300)

bool ia_fstat(int fd, struct stat64 *st)
{
	return sys32_fstat64(fd, IA_STAT) == 0 &&
	       !copy_from_user(st, (const void __user *)(unsigned long)IA_STAT, sizeof(*st));
}

void ia32_calls(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct vfx_ramfs env;
	struct stat64 st;
	char buf[4] = {};
	int fd;

	if (!KT_EXPECT(vfx_ramfs_enter(&env)))
		return;
	fd = (int)SyS_open(kt_user("f"), O_CREAT | O_RDWR | O_LARGEFILE, 0600);
	if (!KT_EXPECT(fd >= 0))
		goto out;
	KT_EXPECT_EQ(sys_pwrite64(fd, kt_user("abc"), 3, 0x100000010LL), 3);
	/* From here on the buffers are user memory, reached as a 32-bit
	 * program's calls reach them. */
	set_fs(USER_DS);

	/* pread with offset low 0x10, high 1 reads at 0x100000010. */
	KT_EXPECT_EQ(sys32_pread(fd, IA_BUF, 3, 0x10, 1), 3);
	KT_EXPECT(!copy_from_user(buf, (const void __user *)(unsigned long)IA_BUF, 3));
	KT_EXPECT(!memcmp(buf, "abc", 3));
	/* The high half alone decides: at 0x10 the file is a hole. */
	KT_EXPECT_EQ(sys32_pread(fd, IA_BUF, 3, 0x10, 0), 3);
	KT_EXPECT(!copy_from_user(buf, (const void __user *)(unsigned long)IA_BUF, 3));
	KT_EXPECT(!memcmp(buf, "\0\0\0", 3));
	/* pwrite splits the same way. */
	KT_EXPECT(!copy_to_user((void __user *)(unsigned long)IA_BUF, "xyz", 3));
	KT_EXPECT_EQ(sys32_pwrite(fd, IA_BUF, 3, 0x20, 1), 3);
	KT_EXPECT(!clear_user((void __user *)(unsigned long)IA_BUF, 3));
	KT_EXPECT_EQ(sys32_pread(fd, IA_BUF, 3, 0x20, 1), 3);
	KT_EXPECT(!copy_from_user(buf, (const void __user *)(unsigned long)IA_BUF, 3));
	KT_EXPECT(!memcmp(buf, "xyz", 3));

	/* stat64: the size beyond 4 GiB, the inode number in both fields. */
	if (KT_EXPECT(ia_fstat(fd, &st))) {
		struct kstat k;

		KT_EXPECT_EQ(st.st_size, 0x100000023LL);
		KT_EXPECT_EQ(vfs_fstat(fd, &k), 0);
		KT_EXPECT_EQ(st.st_ino, k.ino);
		KT_EXPECT_EQ(st.__st_ino, (u32)k.ino);
		KT_EXPECT_EQ(st.st_mode, (u32)k.mode);
		KT_EXPECT_EQ(st.st_dev, huge_encode_dev(k.dev));
		KT_EXPECT_EQ(st.st_nlink, 1u);
	}
	KT_EXPECT(!copy_to_user((void __user *)(unsigned long)IA_NAME, "f", 2));
	memset(&st, 0, sizeof(st));
	KT_EXPECT_EQ(sys32_stat64(IA_NAME, IA_STAT), 0);
	KT_EXPECT(!copy_from_user(&st, (const void __user *)(unsigned long)IA_STAT, sizeof(st)));
	KT_EXPECT_EQ(st.st_size, 0x100000023LL);
	KT_EXPECT_EQ(sys32_fstatat((u32)AT_FDCWD, IA_NAME, IA_STAT, 0), 0);
	KT_EXPECT_EQ(sys32_stat64(IA_NAME + 1, IA_STAT), -ENOENT);	/* "" */

	/* Lengths split over two registers. */
	KT_EXPECT_EQ(sys32_ftruncate64(fd, 0x5, 2), 0);
	if (KT_EXPECT(ia_fstat(fd, &st)))
		KT_EXPECT_EQ(st.st_size, 0x200000005LL);
	KT_EXPECT_EQ(sys32_truncate64(IA_NAME, 0x7, 1), 0);
	if (KT_EXPECT(ia_fstat(fd, &st)))
		KT_EXPECT_EQ(st.st_size, 0x100000007LL);

	/* The old mmap: the offset must be page-aligned. */
	{
		struct mmap_arg_struct32 a = { 0, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS,
					       (u32)-1, 4097 };
		long addr;

		KT_EXPECT(!copy_to_user((void __user *)(unsigned long)IA_MMAP, &a, sizeof(a)));
		KT_EXPECT_EQ(sys32_mmap(IA_MMAP), -EINVAL);
		a.offset = 0;
		KT_EXPECT(!copy_to_user((void __user *)(unsigned long)IA_MMAP, &a, sizeof(a)));
		addr = sys32_mmap(IA_MMAP);
		KT_EXPECT(addr > 0 && !(addr & ~PAGE_MASK));
	}

	/* A record that would end beyond the user limit is refused whole,
	 * and so is an argument block that cannot be read. */
	{
		struct kstat k = {};
		unsigned long end = TASK_SIZE_MAX;

		KT_EXPECT_EQ(cp_stat64((struct stat64 __user *)(end - 95), &k), -EFAULT);
		KT_EXPECT_EQ(sys32_mmap(0x10), -EFAULT);
	}
	set_fs(KERNEL_DS);

	__close_fd(current->files, fd);
out:
	vfx_ramfs_leave(&env);
}

} // namespace

KSELFTEST(ia32_wrappers_split_offsets_stat64_and_old_mmap)
{
	KT_EXPECT(kst_run_before_user(__kst_ctx, ia32_calls));
}

/* Device numbers in stat64: minor bits 0-7, the major, minor bits 8-19. */
KSELFTEST(ia32_stat64_device_encoding)
{
	static const struct {
		u32 major, minor;
		u64 encoded;
	} cases[] = {
		{ 8, 0x12345, 0x12300845 },
		{ 0, 0, 0 },
		{ 1, 3, 0x103 },
		{ 0xfff, 0xfffff, 0xffffffff },
	};

	for (const auto &c : cases)
		kselftest_checkf(__kst_ctx, huge_encode_dev(MKDEV(c.major, c.minor)) == c.encoded,
				 __FILE__, __LINE__, "%x:%x gives %llx", c.major, c.minor,
				 (unsigned long long)huge_encode_dev(MKDEV(c.major, c.minor)));
}

KOVRA_END_DECLS
