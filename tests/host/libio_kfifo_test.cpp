/* Byte, element and record FIFOs: sizes, wrapping slots and counters,
 * user copies that fault, records cut and skipped, and scatter-gather
 * descriptions of the free and filled parts. */
#include <gtest/gtest.h>
#include <vector>
#include <iov_env.h>
#include <pools_pages.h>
#include <kovra/kfifo.h>
#include <kovra/scatterlist.h>
#include <kovra/mm.h>
#include <kovra/gfp.h>
#include <kovra/errno.h>
#include <string.h>

using namespace kovra;

namespace {

struct Kfifo : ::testing::Test {
	void SetUp() override { iov_host_reset(); }
};

TEST_F(Kfifo, SizesRoundToPowersOfTwo)
{
	struct __kfifo f;
	struct { unsigned size; size_t esize; int ret; unsigned mask; } alloc_cases[] = {
		{ 100, 1, 0, 127 }, { 128, 1, 0, 127 }, { 2, 4, 0, 1 }, { 3, 8, 0, 3 },
		{ 1, 1, -EINVAL, 0 }, { 0, 1, -EINVAL, 0 },
	};
	for (auto c : alloc_cases) {
		EXPECT_EQ(__kfifo_alloc(&f, c.size, c.esize, GFP_KERNEL), c.ret) << c.size;
		EXPECT_EQ(f.mask, c.mask);
		EXPECT_EQ(f.in, 0u);
		EXPECT_EQ(f.esize, c.esize);
		if (!c.ret)
			EXPECT_NE(f.data, nullptr);
		__kfifo_free(&f);
		EXPECT_EQ(f.data, nullptr);
	}

	char buf[100];
	struct { unsigned size; size_t esize; int ret; unsigned mask; } init_cases[] = {
		{ 100, 1, 0, 63 }, { 64, 1, 0, 63 }, { 100, 4, 0, 15 }, { 100, 40, 0, 1 },
		{ 100, 60, -EINVAL, 0 }, { 1, 1, -EINVAL, 0 },
	};
	for (auto c : init_cases) {
		EXPECT_EQ(__kfifo_init(&f, buf, c.size, c.esize), c.ret) << c.size << "/" << c.esize;
		EXPECT_EQ(f.mask, c.mask);
	}
}

TEST_F(Kfifo, InOutWrapAroundTheRing)
{
	unsigned char buf[16];
	struct __kfifo f;
	unsigned char in[20], out[20];

	for (int k = 0; k < 20; k++)
		in[k] = (unsigned char)(100 + k);
	ASSERT_EQ(__kfifo_init(&f, buf, 16, 1), 0);
	f.in = f.out = 12;
	EXPECT_EQ(__kfifo_in(&f, in, 10), 10u);
	EXPECT_EQ(memcmp(buf + 12, in, 4), 0);
	EXPECT_EQ(memcmp(buf, in + 4, 6), 0);
	EXPECT_EQ(__kfifo_out_peek(&f, out, 20), 10u);
	EXPECT_EQ(f.out, 12u);
	EXPECT_EQ(__kfifo_out(&f, out, 20), 10u);
	EXPECT_EQ(memcmp(out, in, 10), 0);

	/* Only the free room goes in; counters wrap past 2^32. */
	f.in = f.out = 0xfffffffa;
	EXPECT_EQ(__kfifo_in(&f, in, 20), 16u);
	EXPECT_EQ(__kfifo_used(&f), 16u);
	EXPECT_EQ(f.in, 10u);
	EXPECT_EQ(__kfifo_in(&f, in, 1), 0u);
	EXPECT_EQ(__kfifo_out(&f, out, 3), 3u);
	EXPECT_EQ(__kfifo_used(&f), 13u);
	EXPECT_EQ(memcmp(out, in, 3), 0);
	EXPECT_EQ(__kfifo_out(&f, out, 20), 13u);
	EXPECT_EQ(memcmp(out, in + 3, 13), 0);
}

TEST_F(Kfifo, ElementsOfSeveralBytes)
{
	struct __kfifo f;
	u32 in[6] = { 1, 2, 3, 4, 5, 6 }, out[6] = {};

	ASSERT_EQ(__kfifo_alloc(&f, 4, sizeof(u32), GFP_KERNEL), 0);
	f.in = f.out = 3;
	EXPECT_EQ(__kfifo_in(&f, in, 6), 4u);
	EXPECT_EQ(__kfifo_out(&f, out, 6), 4u);
	EXPECT_EQ(memcmp(out, in, 16), 0);
	__kfifo_free(&f);
}

TEST_F(Kfifo, UserCopiesCommitWhatWasCopied)
{
	std::vector<unsigned char> user(64);
	for (int k = 0; k < 64; k++)
		user[k] = (unsigned char)k;
	struct __kfifo f;
	unsigned copied;

	ASSERT_EQ(__kfifo_alloc(&f, 16, 2, GFP_KERNEL), 0);
	f.in = f.out = 14;	/* the copy wraps after 2 elements */
	EXPECT_EQ(__kfifo_from_user(&f, user.data(), 21, &copied), 0);
	EXPECT_EQ(copied, 20u);
	EXPECT_EQ(__kfifo_used(&f), 10u);

	/* A fault in the second part: the first part's elements and the
	 * whole ones before the fault count. */
	f.in = f.out = 14;
	iov_host.fault_from = (unsigned long)user.data() + 7;
	EXPECT_EQ(__kfifo_from_user(&f, user.data(), 20, &copied), -EFAULT);
	EXPECT_EQ(copied, 6u);
	EXPECT_EQ(__kfifo_used(&f), 3u);
	/* A fault in the first part: whole elements before it. */
	f.in = f.out = 0;
	EXPECT_EQ(__kfifo_from_user(&f, user.data(), 20, &copied), -EFAULT);
	EXPECT_EQ(copied, 6u);
	EXPECT_EQ(__kfifo_used(&f), 3u);

	std::vector<unsigned char> dst(64, 0xee);
	iov_host.fault_from = (unsigned long)dst.data() + 3;
	EXPECT_EQ(__kfifo_to_user(&f, dst.data(), 64, &copied), -EFAULT);
	EXPECT_EQ(copied, 2u);
	EXPECT_EQ(__kfifo_used(&f), 2u);
	iov_host.fault_from = ~0UL;
	EXPECT_EQ(__kfifo_to_user(&f, dst.data(), 64, &copied), 0);
	EXPECT_EQ(copied, 4u);
	EXPECT_EQ(memcmp(dst.data(), user.data() + 2, 4), 0);
	__kfifo_free(&f);
}

TEST_F(Kfifo, RecordsCutPeekAndSkip)
{
	struct __kfifo f;
	std::vector<unsigned char> rec(300), out(300);
	for (int k = 0; k < 300; k++)
		rec[k] = (unsigned char)(k * 3);

	EXPECT_EQ(__kfifo_max_r(300, 1), 255u);
	EXPECT_EQ(__kfifo_max_r(70000, 2), 65535u);
	EXPECT_EQ(__kfifo_max_r(12, 2), 12u);

	ASSERT_EQ(__kfifo_alloc(&f, 512, 1, GFP_KERNEL), 0);
	f.in = f.out = 500;	/* header and data wrap */
	EXPECT_EQ(__kfifo_in_r(&f, rec.data(), 300, 1), 255u);
	EXPECT_EQ(__kfifo_used(&f), 256u);
	EXPECT_EQ(__kfifo_len_r(&f, 1), 255u);
	EXPECT_EQ(__kfifo_in_r(&f, rec.data(), 10, 1), 10u);
	/* no room for 250 + 1 in the 245 left */
	EXPECT_EQ(__kfifo_in_r(&f, rec.data(), 250, 1), 0u);

	EXPECT_EQ(__kfifo_out_peek_r(&f, out.data(), 4, 1), 4u);
	EXPECT_EQ(__kfifo_used(&f), 267u);
	EXPECT_EQ(__kfifo_out_r(&f, out.data(), 4, 1), 4u);	/* the rest is dropped */
	EXPECT_EQ(memcmp(out.data(), rec.data(), 4), 0);
	EXPECT_EQ(__kfifo_used(&f), 11u);
	EXPECT_EQ(__kfifo_out_r(&f, out.data(), 300, 1), 10u);
	EXPECT_EQ(__kfifo_out_r(&f, out.data(), 300, 1), 0u);
	EXPECT_EQ(__kfifo_out_peek_r(&f, out.data(), 300, 1), 0u);

	/* Two-byte headers: low byte first, both wrapping. */
	f.in = f.out = 511;
	EXPECT_EQ(__kfifo_in_r(&f, rec.data(), 258, 2), 258u);
	unsigned char *d = (unsigned char *)f.data;
	EXPECT_EQ(d[511], 258 & 0xff);
	EXPECT_EQ(d[0], 258 >> 8);
	EXPECT_EQ(__kfifo_len_r(&f, 2), 258u);
	__kfifo_skip_r(&f, 2);
	EXPECT_EQ(__kfifo_used(&f), 0u);
	__kfifo_free(&f);
}

TEST_F(Kfifo, RecordUserCopiesCommitNothingOnFault)
{
	struct __kfifo f;
	std::vector<unsigned char> user(64, 7), dst(64);
	unsigned copied = 99;

	ASSERT_EQ(__kfifo_alloc(&f, 64, 1, GFP_KERNEL), 0);
	iov_host.fault_from = (unsigned long)user.data() + 5;
	EXPECT_EQ(__kfifo_from_user_r(&f, user.data(), 10, &copied, 1), -EFAULT);
	EXPECT_EQ(copied, 0u);
	EXPECT_EQ(__kfifo_used(&f), 0u);
	iov_host.fault_from = ~0UL;
	EXPECT_EQ(__kfifo_from_user_r(&f, user.data(), 10, &copied, 1), 0);
	EXPECT_EQ(copied, 10u);
	EXPECT_EQ(__kfifo_used(&f), 11u);
	EXPECT_EQ(__kfifo_from_user_r(&f, user.data(), 60, &copied, 1), 0);
	EXPECT_EQ(copied, 0u);	/* no room: nothing, and no error */

	iov_host.fault_from = (unsigned long)dst.data() + 3;
	EXPECT_EQ(__kfifo_to_user_r(&f, dst.data(), 64, &copied, 1), -EFAULT);
	EXPECT_EQ(copied, 0u);
	EXPECT_EQ(__kfifo_used(&f), 11u);
	iov_host.fault_from = ~0UL;
	EXPECT_EQ(__kfifo_to_user_r(&f, dst.data(), 4, &copied, 1), 0);
	EXPECT_EQ(copied, 4u);
	EXPECT_EQ(__kfifo_used(&f), 0u);	/* the whole record went */
	EXPECT_EQ(__kfifo_to_user_r(&f, dst.data(), 4, &copied, 1), 0);
	EXPECT_EQ(copied, 0u);
	__kfifo_free(&f);
}

/* A ring in 4 contiguous pages of the stand-in allocator. */
struct DmaKfifo : Kfifo {
	struct page *pages;
	struct __kfifo f;
	struct scatterlist sg[4];
	void SetUp() override
	{
		Kfifo::SetUp();
		pages = alloc_pages(GFP_KERNEL, 2);
		ASSERT_EQ(__kfifo_init(&f, page_address(pages), 4 * 4096, 1), 0);
		sg_init_table(sg, 4);
	}
	void TearDown() override { __free_pages(pages, 2); }
};

TEST_F(DmaKfifo, PrepareDescribesFreeAndFilledParts)
{
	/* Free space from 10000 over the end to 2000: two entries. */
	f.in = f.out = 10000;
	EXPECT_EQ(__kfifo_dma_in_prepare(&f, sg, 4, 8384), 2u);
	EXPECT_EQ(sg_page(&sg[0]), pages + 2);
	EXPECT_EQ(sg[0].offset, 10000u - 8192);
	EXPECT_EQ(sg[0].length, 16384u - 10000);
	EXPECT_EQ(sg_page(&sg[1]), pages);
	EXPECT_EQ(sg[1].offset, 0u);
	EXPECT_EQ(sg[1].length, 2000u);

	/* Contiguous pages make one entry; one entry allowed: one. */
	f.in = f.out = 100;
	EXPECT_EQ(__kfifo_dma_in_prepare(&f, sg, 4, 12000), 1u);
	EXPECT_EQ(sg[0].length, 12000u);
	f.in = f.out = 16000;
	EXPECT_EQ(__kfifo_dma_in_prepare(&f, sg, 1, 1000), 1u);
	EXPECT_EQ(__kfifo_dma_in_prepare(&f, sg, 0, 1000), 0u);
	EXPECT_EQ(__kfifo_dma_in_prepare(&f, sg, 4, 0), 0u);

	/* The filled part, limited by what is there. */
	f.out = 16000;
	f.in = 16500;
	EXPECT_EQ(__kfifo_dma_out_prepare(&f, sg, 4, 9999), 2u);
	EXPECT_EQ(sg[0].length, 384u);
	EXPECT_EQ(sg[1].length, 116u);
}

TEST_F(DmaKfifo, RecordPrepareLeavesRoomForHeader)
{
	f.in = f.out = 0;
	EXPECT_EQ(__kfifo_dma_in_prepare_r(&f, sg, 4, 100, 2), 1u);
	EXPECT_EQ(sg[0].offset, 2u);
	EXPECT_EQ(sg[0].length, 100u);
	__kfifo_dma_in_finish_r(&f, 100, 2);
	EXPECT_EQ(__kfifo_used(&f), 102u);
	EXPECT_EQ(__kfifo_len_r(&f, 2), 100u);

	EXPECT_EQ(__kfifo_dma_out_prepare_r(&f, sg, 4, 100, 2), 1u);
	EXPECT_EQ(sg[0].offset, 2u);
	EXPECT_EQ(__kfifo_dma_out_prepare_r(&f, sg, 4, 101, 2), 0u);
	__kfifo_dma_out_finish_r(&f, 2);
	EXPECT_EQ(__kfifo_used(&f), 0u);

	f.in = f.out = 0;
	EXPECT_EQ(__kfifo_dma_in_prepare_r(&f, sg, 4, 16383, 2), 0u);	/* no room for header */
	EXPECT_DEATH(__kfifo_dma_in_prepare_r(&f, sg, 0, 10, 1), "BUG");
	EXPECT_DEATH(__kfifo_dma_out_prepare_r(&f, sg, 0, 10, 1), "BUG");
}

} // namespace
