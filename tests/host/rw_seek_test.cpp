/* The checks before a read or write, the seek operations and the vector
 * helpers, on a file made by hand. */
#include <gtest/gtest.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/kdev_t.h>
#include <kovra/read_write.h>
#include <kovra/uio.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <asm/uaccess.h>
#include "rw_env.h"

using namespace kovra;

namespace {

/* A regular file of `size` bytes on a super block that allows `maxbytes`. */
struct fake_file {
	struct super_block sb{};
	struct inode *inode;
	struct address_space mapping{};
	struct file file{};

	fake_file(loff_t size, loff_t maxbytes = 1LL << 40)
	{
		inode = rw_host_inode();
		sb.s_maxbytes = maxbytes;
		inode->i_sb = &sb;
		inode->i_mode = S_IFREG | 0644;
		inode->i_size = size;
		mapping.host = inode;
		file.f_inode = inode;
		file.f_mapping = &mapping;
		file.f_mode = FILE_MODE_READ | FILE_MODE_WRITE | FILE_MODE_LSEEK;
		spin_lock_init(&file.f_lock);
	}
	~fake_file() { rw_host_inode_free(inode); }
};

struct verify_case {
	const char *what;
	bool unsigned_offset;
	loff_t pos;
	size_t count;
	int want;
};

const verify_case verify_cases[] = {
	{ "plain", false, 0, 100, 0 },
	{ "negative count", false, 0, (size_t)-1, -EINVAL },
	{ "negative position", false, -1, 1, -EINVAL },
	{ "end wraps past the top", false, 0x7fffffffffffff00LL, 0x200, -EINVAL },
	{ "end exactly at the top", false, 0x7fffffffffffff00LL, 0xff, 0 },
	{ "unsigned: top-bit position", true, (loff_t)0x8000000000000000ULL, 0x100, 0 },
	{ "unsigned: end would pass 2^64", true, -16, 16, -EOVERFLOW },
	{ "unsigned: end just below 2^64", true, -16, 15, 0 },
	{ "unsigned: signed wrap allowed", true, 0x7fffffffffffff00LL, 0x200, 0 },
};

class VerifyArea : public ::testing::TestWithParam<verify_case> {};

TEST_P(VerifyArea, Result)
{
	const verify_case &c = GetParam();
	fake_file f(0);
	loff_t pos = c.pos;

	if (c.unsigned_offset)
		f.file.f_mode |= FILE_MODE_UNSIGNED_OFFSET;
	rw_host_reset();
	EXPECT_EQ(rw_verify_area(READ, &f.file, &pos, c.count), c.want) << c.what;
	/* The security modules are asked only once the range is good. */
	EXPECT_EQ(rw_host.permission_calls, c.want ? 0 : 1) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyArea, ::testing::ValuesIn(verify_cases));

TEST(VerifyArea, MandatoryLockCheckedForItsRange)
{
	fake_file f(0);
	struct file_lock_context *ctx = (struct file_lock_context *)&f;	/* any non-null */
	loff_t pos = 10;

	rw_host_reset();
	f.inode->i_flctx = ctx;
	f.sb.s_flags = MSF_MANDLOCK;
	f.inode->i_mode = S_IFREG | S_ISGID | 0644;	/* set-group-id, no group exec */
	rw_host.mandatory_result = -EAGAIN;
	EXPECT_EQ(rw_verify_area(WRITE, &f.file, &pos, 5), -EAGAIN);
	EXPECT_EQ(rw_host.mandatory_start, 10);
	EXPECT_EQ(rw_host.mandatory_end, 14);
	EXPECT_EQ(rw_host.mandatory_type, 1);
	/* Group execute turns the bit into a plain set-group-id. */
	f.inode->i_mode |= S_IXGRP;
	EXPECT_EQ(rw_verify_area(WRITE, &f.file, &pos, 5), 0);
	f.inode->i_flctx = nullptr;
}

TEST(VerifyArea, SecurityRefusalReturned)
{
	fake_file f(0);
	loff_t pos = 0;

	rw_host_reset();
	rw_host.permission_result = -EACCES;
	EXPECT_EQ(rw_verify_area(WRITE, &f.file, &pos, 1), -EACCES);
	EXPECT_EQ(rw_host.permission_mask, PERM_WRITE);
}

struct seek_case {
	const char *what;
	int kind;		/* 0 generic, 1 default, 2 fixed 50, 3 no SEEK_END */
	loff_t start, offset;
	int whence;
	loff_t want, pos_after;
};

/* A 100-byte file with s_maxbytes 1000, starting at `start`. */
const seek_case seek_cases[] = {
	{ "set", 0, 0, 40, SEEK_SET, 40, 40 },
	{ "cur", 0, 10, 5, SEEK_CUR, 15, 15 },
	{ "cur by 0 tells", 0, 10, 0, SEEK_CUR, 10, 10 },
	{ "end", 0, 0, -10, SEEK_END, 90, 90 },
	{ "data inside", 0, 0, 50, SEEK_DATA, 50, 50 },
	{ "data at the end", 0, 0, 100, SEEK_DATA, -ENXIO, 0 },
	{ "hole inside is the end", 0, 0, 3, SEEK_HOLE, 100, 100 },
	{ "hole at the end", 0, 0, 100, SEEK_HOLE, -ENXIO, 0 },
	{ "negative", 0, 7, -1, SEEK_SET, -EINVAL, 7 },
	{ "beyond s_maxbytes", 0, 7, 1001, SEEK_SET, -EINVAL, 7 },
	{ "at s_maxbytes", 0, 7, 1000, SEEK_SET, 1000, 1000 },
	{ "unknown whence sets", 0, 0, 9, 7, 9, 9 },
	{ "default: beyond s_maxbytes", 1, 0, 5000, SEEK_SET, 5000, 5000 },
	{ "default: negative", 1, 3, -5, SEEK_CUR, -EINVAL, 3 },
	{ "default: hole", 1, 0, 1, SEEK_HOLE, 100, 100 },
	{ "default: data at the end", 1, 0, 100, SEEK_DATA, -ENXIO, 0 },
	{ "default: end", 1, 0, 1, SEEK_END, 101, 101 },
	{ "fixed: end is the size", 2, 0, -1, SEEK_END, 49, 49 },
	{ "fixed: data refused", 2, 0, 0, SEEK_DATA, -EINVAL, 0 },
	{ "fixed: beyond the size", 2, 0, 51, SEEK_SET, -EINVAL, 0 },
	{ "no end: end refused", 3, 0, 0, SEEK_END, -EINVAL, 0 },
	{ "no end: far is fine", 3, 0, 1LL << 50, SEEK_SET, 1LL << 50, 1LL << 50 },
};

class Seek : public ::testing::TestWithParam<seek_case> {};

TEST_P(Seek, ResultAndPosition)
{
	const seek_case &c = GetParam();
	fake_file f(100, 1000);
	loff_t got = 0;

	f.file.f_pos = c.start;
	f.file.f_version = 5;
	switch (c.kind) {
	case 0: got = generic_file_llseek(&f.file, c.offset, c.whence); break;
	case 1: got = default_llseek(&f.file, c.offset, c.whence); break;
	case 2: got = fixed_size_llseek(&f.file, c.offset, c.whence, 50); break;
	case 3: got = no_seek_end_llseek(&f.file, c.offset, c.whence); break;
	}
	EXPECT_EQ(got, c.want) << c.what;
	EXPECT_EQ(f.file.f_pos, c.pos_after) << c.what;
	/* A moved position makes cached directory cursors stale. */
	EXPECT_EQ(f.file.f_version, c.pos_after != c.start ? 0u : 5u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, Seek, ::testing::ValuesIn(seek_cases));

TEST(Seek, UnsignedOffsetsAllowNegativePositions)
{
	fake_file f(100, OFFSET_MAX);

	f.file.f_mode |= FILE_MODE_UNSIGNED_OFFSET;
	EXPECT_EQ(vfs_setpos(&f.file, -4096, OFFSET_MAX), -4096);
	EXPECT_EQ(default_llseek(&f.file, -8192, SEEK_SET), -8192);
}

TEST(Seek, VfsLlseekNeedsTheModeAndAnOperation)
{
	static const struct file_operations with = { .llseek = noop_llseek };
	static const struct file_operations without = {};
	fake_file f(100);

	f.file.f_pos = 33;
	f.file.f_op = &with;
	EXPECT_EQ(vfs_llseek(&f.file, 5, SEEK_SET), 33);
	f.file.f_op = &without;
	EXPECT_EQ(vfs_llseek(&f.file, 5, SEEK_SET), -ESPIPE);
	f.file.f_op = &with;
	f.file.f_mode &= ~FILE_MODE_LSEEK;
	EXPECT_EQ(vfs_llseek(&f.file, 5, SEEK_SET), -ESPIPE);
}

TEST(IovShorten, CutsTheLastSegmentNeeded)
{
	struct iovec iov[3] = { { nullptr, 10 }, { nullptr, 20 }, { nullptr, 30 } };

	EXPECT_EQ(iov_shorten(iov, 3, 25), 2u);
	EXPECT_EQ(iov[0].iov_len, 10u);
	EXPECT_EQ(iov[1].iov_len, 15u);
	EXPECT_EQ(iov[2].iov_len, 30u);
	EXPECT_EQ(iov_shorten(iov, 3, 10), 1u);
	EXPECT_EQ(iov[0].iov_len, 10u);
	EXPECT_EQ(iov_shorten(iov, 0, 10), 0u);
}

TEST(IovShorten, ShortVectorUnchanged)
{
	struct iovec iov[2] = { { nullptr, 10 }, { nullptr, 20 } };

	EXPECT_EQ(iov_shorten(iov, 2, 100), 2u);
	EXPECT_EQ(iov[0].iov_len, 10u);
	EXPECT_EQ(iov[1].iov_len, 20u);
}

TEST(Uvector, LimitsLengthsAndTheTotal)
{
	struct iovec fast[8], *used = nullptr;
	static struct iovec big[1025];
	char byte;

	for (auto &v : big)
		v = { &byte, 1 };
	EXPECT_EQ(rw_copy_check_uvector(READ, big, 0, 8, fast, &used), 0);
	EXPECT_EQ(used, fast);
	EXPECT_EQ(rw_copy_check_uvector(READ, big, 1025, 8, fast, &used), -EINVAL);
	EXPECT_EQ(rw_copy_check_uvector(READ, big, 1024, 8, fast, &used), 1024);
	EXPECT_NE(used, fast);
	kfree(used);

	/* The total stops at MAX_RW_COUNT; later segments become empty. */
	struct iovec v[3] = { { &byte, 0x70000000 }, { &byte, 0x70000000 }, { &byte, 5 } };
	EXPECT_EQ(rw_copy_check_uvector(-1, v, 3, 8, fast, &used), (ssize_t)MAX_RW_COUNT);
	EXPECT_EQ(fast[1].iov_len, MAX_RW_COUNT - 0x70000000);
	EXPECT_EQ(fast[2].iov_len, 0u);

	/* A negative length is refused even after good ones. */
	v[2].iov_len = (size_t)-2;
	EXPECT_EQ(rw_copy_check_uvector(-1, v, 3, 8, fast, &used), -EINVAL);
}

TEST(Uvector, AddressesCheckedUnlessAskedNot)
{
	struct iovec fast[8], *used;
	struct iovec v[1] = { { (void *)0x7ffffffff000UL, 0x2000 } };

	rw_host_reset();
	EXPECT_EQ(rw_copy_check_uvector(READ, v, 1, 8, fast, &used), -EFAULT);
	EXPECT_EQ(rw_copy_check_uvector(-1, v, 1, 8, fast, &used), 0x2000);
}

TEST(DeviceNumbers, BothEncodings)
{
	EXPECT_EQ(new_encode_dev(MKDEV(8, 1)), 0x801u);
	EXPECT_EQ(old_encode_dev(MKDEV(8, 1)), 0x801u);
	EXPECT_EQ(new_encode_dev(MKDEV(259, 65536)), 0x10010300u);
	EXPECT_EQ(new_decode_dev(0x10010300u), MKDEV(259, 65536));
}

} // namespace
