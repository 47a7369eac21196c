/* The pipe-backed iterator: filling a ring of 16 slots with new pages and
 * page-cache pages, truncation on advance, reservations for page lookups,
 * refusals and the consistency check. */
#include <gtest/gtest.h>
#include <vector>
#include <iov_env.h>
#include <pools_pages.h>
#include <kovra/uio.h>
#include <kovra/pipe_fs_i.h>
#include <kovra/mm.h>
#include <kovra/gfp.h>
#include <kovra/mm_util.h>
#include <kovra/errno.h>
#include <string.h>

using namespace kovra;

namespace {

struct PipeIter : ::testing::Test {
	struct pipe_buffer bufs[16];
	struct pipe_inode_info pipe;
	unsigned long pages_before;

	void SetUp() override
	{
		iov_host_reset();
		memset(bufs, 0, sizeof(bufs));
		memset(&pipe, 0, sizeof(pipe));
		pipe.buffers = 16;
		pipe.bufs = bufs;
		pages_before = fake_pages.free_pages;
	}
	/* Empties the ring as a reader would; every page comes back. */
	void TearDown() override
	{
		while (pipe.nrbufs) {
			pipe_buf_release(&pipe, &bufs[pipe.curbuf]);
			pipe.curbuf = (pipe.curbuf + 1) & 15;
			pipe.nrbufs--;
		}
		EXPECT_EQ(fake_pages.free_pages, pages_before);
		EXPECT_EQ(iov_host.pagefault_depth, 0);
	}
	const char *data(int slot) { return (const char *)page_address(bufs[slot].page) + bufs[slot].offset; }
};

TEST_F(PipeIter, CopyAllocatesPagesAndExtendsTheLastOne)
{
	struct iov_iter i;
	std::vector<char> src(5100);
	for (size_t k = 0; k < src.size(); k++)
		src[k] = (char)(k * 13);

	pipe.curbuf = 14;	/* the ring wraps */
	iov_iter_pipe(&i, ITER_PIPE, &pipe, 100000);
	EXPECT_EQ(i.idx, 14);
	ASSERT_EQ(copy_to_iter(src.data(), 5000, &i), 5000u);
	EXPECT_EQ(pipe.nrbufs, 2u);
	EXPECT_EQ(bufs[14].len, 4096u);
	EXPECT_EQ(bufs[15].len, 904u);
	EXPECT_EQ(bufs[14].ops, &default_pipe_buf_ops);
	EXPECT_EQ(i.idx, 15);
	EXPECT_EQ(i.iov_offset, 904u);
	EXPECT_EQ(i.count, 95000u);

	unsigned long free_now = fake_pages.free_pages;
	ASSERT_EQ(copy_to_iter(src.data() + 5000, 100, &i), 100u);
	EXPECT_EQ(fake_pages.free_pages, free_now);
	EXPECT_EQ(bufs[15].len, 1004u);
	EXPECT_EQ(i.iov_offset, 1004u);
	EXPECT_EQ(memcmp(data(14), src.data(), 4096), 0);
	EXPECT_EQ(memcmp(data(15), src.data() + 4096, 1004), 0);

	/* Zeroes go where the data would, wrapping to slot 0. */
	ASSERT_EQ(iov_iter_zero(3500, &i), 3500u);
	EXPECT_EQ(pipe.nrbufs, 3u);
	EXPECT_EQ(bufs[15].len, 4096u);
	EXPECT_EQ(bufs[0].len, 408u);
	EXPECT_EQ(i.idx, 0);
	EXPECT_EQ(data(0)[407], 0);
}

TEST_F(PipeIter, CopyLimitedByCount)
{
	struct iov_iter i;
	char src[64] = {};

	iov_iter_pipe(&i, ITER_PIPE, &pipe, 10);
	EXPECT_EQ(copy_to_iter(src, 64, &i), 10u);
	EXPECT_EQ(i.count, 0u);
	EXPECT_EQ(copy_to_iter(src, 64, &i), 0u);
	EXPECT_EQ(pipe.nrbufs, 1u);
}

TEST_F(PipeIter, PageCachePagesGoInByReference)
{
	struct iov_iter i;
	struct page *a = alloc_page(GFP_KERNEL), *b = alloc_page(GFP_KERNEL);

	iov_iter_pipe(&i, ITER_PIPE, &pipe, 100000);
	EXPECT_EQ(copy_page_to_iter(a, 100, 200, &i), 200u);
	EXPECT_EQ(copy_page_to_iter(a, 300, 50, &i), 50u);
	EXPECT_EQ(pipe.nrbufs, 1u);
	EXPECT_EQ(bufs[0].offset, 100u);
	EXPECT_EQ(bufs[0].len, 250u);
	EXPECT_EQ(bufs[0].ops, &page_cache_pipe_buf_ops);
	EXPECT_EQ(page_ref_count(a), 2);
	EXPECT_EQ(i.iov_offset, 350u);

	/* Another page, or a gap in the same one: a new buffer. */
	EXPECT_EQ(copy_page_to_iter(b, 350, 10, &i), 10u);
	EXPECT_EQ(copy_page_to_iter(b, 400, 10, &i), 10u);
	EXPECT_EQ(pipe.nrbufs, 3u);
	EXPECT_EQ(i.idx, 2);

	/* Copied data never lands in a page-cache page. */
	char x[10] = {};
	EXPECT_EQ(copy_to_iter(x, 10, &i), 10u);
	EXPECT_EQ(pipe.nrbufs, 4u);
	EXPECT_EQ(bufs[3].ops, &default_pipe_buf_ops);
	EXPECT_EQ(iov_iter_alignment(&i), i.count | 10);
	put_page(a);
	put_page(b);
}

TEST_F(PipeIter, FullRingTakesNothing)
{
	struct iov_iter i;
	std::vector<char> src(16 * 4096);

	iov_iter_pipe(&i, ITER_PIPE, &pipe, 1 << 20);
	ASSERT_EQ(copy_to_iter(src.data(), src.size(), &i), src.size());
	EXPECT_EQ(pipe.nrbufs, 16u);
	EXPECT_EQ(copy_to_iter(src.data(), 1, &i), 0u);
	struct page *pg = alloc_page(GFP_KERNEL);
	EXPECT_EQ(copy_page_to_iter(pg, 0, 1, &i), 0u);
	put_page(pg);
	EXPECT_EQ(host_warn_count, 0);

	/* A new iterator on a full ring warns; moving it by nothing keeps
	 * every buffer. */
	iov_iter_pipe(&i, ITER_PIPE, &pipe, 100);
	EXPECT_EQ(host_warn_count, 1);
	iov_iter_advance(&i, 0);
	EXPECT_EQ(pipe.nrbufs, 16u);
	EXPECT_EQ(iov_host.released, 0);
}

TEST_F(PipeIter, AdvanceTruncatesBehindThePosition)
{
	struct iov_iter i;
	struct page *pages[4];
	size_t start;

	iov_iter_pipe(&i, ITER_PIPE, &pipe, 100000);
	/* Reserve three pages' worth for a reader that fills fewer. */
	ASSERT_EQ(iov_iter_get_pages(&i, pages, 10000, 4, &start), 10000);
	EXPECT_EQ(start, 0u);
	EXPECT_EQ(pipe.nrbufs, 3u);
	EXPECT_EQ(i.count, 100000u);
	for (int k = 0; k < 3; k++)
		put_page(pages[k]);

	iov_iter_advance(&i, 5000);
	EXPECT_EQ(pipe.nrbufs, 2u);
	EXPECT_EQ(iov_host.released, 1);
	EXPECT_EQ(bufs[1].len, 904u);
	EXPECT_EQ(i.idx, 1);
	EXPECT_EQ(i.iov_offset, 904u);
	EXPECT_EQ(i.count, 95000u);

	/* The next reservation continues in the shortened buffer. */
	ASSERT_EQ(iov_iter_get_pages(&i, pages, 200, 4, &start), 200);
	EXPECT_EQ(start, 904u);
	EXPECT_EQ(pages[0], bufs[1].page);
	put_page(pages[0]);
	iov_iter_advance(&i, 0);
	EXPECT_EQ(bufs[1].len, 904u);
}

TEST_F(PipeIter, GetPagesAllocAndPageCounts)
{
	struct iov_iter i;
	struct page **arr = nullptr;
	size_t start;
	char x[100] = {};

	iov_iter_pipe(&i, ITER_PIPE, &pipe, 1 << 20);
	EXPECT_EQ(iov_iter_npages(&i, 100), 16);
	EXPECT_EQ(iov_iter_npages(&i, 5), 5);
	ASSERT_EQ(copy_to_iter(x, 100, &i), 100u);
	/* the partly filled page still counts */
	EXPECT_EQ(iov_iter_npages(&i, 100), 16);

	/* Everything that is left: limited by the ring. */
	ssize_t n = iov_iter_get_pages_alloc(&i, &arr, 1 << 20, &start);
	EXPECT_EQ(n, 16 * 4096 - 100);
	EXPECT_EQ(start, 100u);
	ASSERT_NE(arr, nullptr);
	for (int k = 0; k < 16; k++) {
		EXPECT_EQ(arr[k], bufs[k].page);
		put_page(arr[k]);
	}
	kvfree(arr);
	EXPECT_EQ(pipe.nrbufs, 16u);
	/* The reader filled all of it; nothing more fits. */
	iov_iter_advance(&i, n);
	EXPECT_EQ(pipe.nrbufs, 16u);
	EXPECT_EQ(i.idx, 15);
	EXPECT_EQ(i.iov_offset, 4096u);
	EXPECT_EQ(iov_iter_get_pages_alloc(&i, &arr, 10, &start), -EFAULT);
	EXPECT_EQ(host_warn_count, 0);
}

TEST_F(PipeIter, ReadingOperationsRefuse)
{
	struct iov_iter i, d;
	char buf[8];
	__wsum sum = 0;
	struct page *pg = alloc_page(GFP_KERNEL);

	iov_iter_pipe(&i, ITER_PIPE, &pipe, 100);
	EXPECT_EQ(copy_from_iter(buf, 8, &i), 0u);
	EXPECT_EQ(copy_from_iter_nocache(buf, 8, &i), 0u);
	EXPECT_EQ(copy_page_from_iter(pg, 0, 8, &i), 0u);
	EXPECT_EQ(iov_iter_copy_from_user_atomic(pg, &i, 0, 8), 0u);
	EXPECT_EQ(csum_and_copy_to_iter(buf, 8, &sum, &i), 0u);
	EXPECT_EQ(csum_and_copy_from_iter(buf, 8, &sum, &i), 0u);
	EXPECT_EQ(dup_iter(&d, &i, GFP_KERNEL), nullptr);
	EXPECT_EQ(iov_iter_gap_alignment(&i), 0xffffffffUL);
	EXPECT_EQ(host_warn_count, 8);
	EXPECT_EQ(iov_iter_single_seg_count(&i), 100u);
	EXPECT_EQ(pipe.nrbufs, 0u);
	put_page(pg);
	EXPECT_DEATH(iov_iter_pipe(&i, ITER_PIPE | WRITE, &pipe, 1), "BUG");
}

TEST_F(PipeIter, InconsistentIteratorIsReportedAndDoesNothing)
{
	struct iov_iter i;
	char x[10] = {};

	iov_iter_pipe(&i, ITER_PIPE, &pipe, 100);
	ASSERT_EQ(copy_to_iter(x, 10, &i), 10u);
	i.iov_offset = 7;	/* not where the data ends */
	EXPECT_EQ(copy_to_iter(x, 10, &i), 0u);
	EXPECT_NE(host_log.find("idx = 0, offset = 7\n"), std::string::npos);
	EXPECT_NE(host_log.find("curbuf = 0, nrbufs = 1, buffers = 16\n"), std::string::npos);
	EXPECT_EQ(host_warn_count, 1);
	struct page *pages[1];
	size_t start;
	EXPECT_EQ(iov_iter_get_pages(&i, pages, 10, 1, &start), -EFAULT);
	EXPECT_EQ(iov_iter_npages(&i, 4), 0);
	EXPECT_EQ(bufs[0].len, 10u);
}

} // namespace
