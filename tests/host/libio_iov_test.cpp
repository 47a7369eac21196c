/* The I/O iterator over user, kernel and page-fragment segments: the walk
 * and its cursor, faults as short counts, the checksumming copies and the
 * queries. */
#include <gtest/gtest.h>
#include <vector>
#include <iov_env.h>
#include <pools_pages.h>
#include <kovra/uio.h>
#include <kovra/bvec.h>
#include <kovra/mm.h>
#include <kovra/gfp.h>
#include <kovra/slab.h>
#include <kovra/mm_util.h>
#include <kovra/errno.h>
#include <asm/checksum.h>

using namespace kovra;

namespace {

struct IovIter : ::testing::Test {
	void SetUp() override { iov_host_reset(); }
	void TearDown() override { EXPECT_EQ(iov_host.pagefault_depth, 0); }
};

std::vector<unsigned char> pattern(size_t n, int seed = 1)
{
	std::vector<unsigned char> v(n);
	for (size_t k = 0; k < n; k++)
		v[k] = (unsigned char)(k * 7 + seed);
	return v;
}

/* Each kind of segment array, built over the same segment lengths, and
 * how to read what ended up in segment k. */
enum Kind { USER, KERNEL, PAGES };

struct Segs {
	Kind kind;
	std::vector<std::vector<unsigned char>> bufs;
	std::vector<struct iovec> iov;
	std::vector<struct kvec> kv;
	std::vector<struct bio_vec> bv;

	Segs(Kind k, std::vector<size_t> lens) : kind(k)
	{
		for (size_t l : lens) {
			if (k == PAGES) {
				struct page *pg = alloc_page(GFP_KERNEL);
				memset(page_address(pg), 0, 4096);
				bv.push_back({ pg, (unsigned)l, 100 });
			} else {
				bufs.emplace_back(l, 0);
			}
		}
		for (auto &b : bufs) {
			iov.push_back({ b.data(), b.size() });
			kv.push_back({ b.data(), b.size() });
		}
	}
	~Segs()
	{
		for (auto &b : bv)
			put_page(b.bv_page);
	}
	void init(struct iov_iter *i, int dir, size_t count)
	{
		if (kind == USER)
			iov_iter_init(i, dir, iov.data(), iov.size(), count);
		else if (kind == KERNEL)
			iov_iter_kvec(i, dir | ITER_KVEC, kv.data(), kv.size(), count);
		else
			iov_iter_bvec(i, dir | ITER_BVEC, bv.data(), bv.size(), count);
	}
	unsigned char *data(size_t k)
	{
		if (kind == PAGES)
			return (unsigned char *)page_address(bv[k].bv_page) + bv[k].bv_offset;
		return bufs[k].data();
	}
	/* The segments' bytes in order. */
	std::vector<unsigned char> all(std::vector<size_t> lens)
	{
		std::vector<unsigned char> v;
		for (size_t k = 0; k < lens.size(); k++)
			v.insert(v.end(), data(k), data(k) + lens[k]);
		return v;
	}
};

class IovKinds : public IovIter, public ::testing::WithParamInterface<Kind> {};

TEST_P(IovKinds, CopyFillsSkipsEmptyAndLeavesCursor)
{
	std::vector<size_t> lens = { 10, 0, 200 };
	Segs s(GetParam(), lens);
	struct iov_iter i;
	auto src = pattern(100);

	s.init(&i, READ, 210);
	EXPECT_EQ(copy_to_iter(src.data(), 100, &i), 100u);
	EXPECT_EQ(i.nr_segs, 1u);
	EXPECT_EQ(i.iov_offset, 90u);
	EXPECT_EQ(i.count, 110u);
	auto got = s.all(lens);
	EXPECT_TRUE(std::equal(src.begin(), src.end(), got.begin()));
	EXPECT_EQ(got[100], 0);

	/* The rest and then some: only count is moved. */
	auto more = pattern(500, 9);
	EXPECT_EQ(copy_to_iter(more.data(), 500, &i), 110u);
	EXPECT_EQ(i.count, 0u);
	EXPECT_EQ(copy_to_iter(more.data(), 500, &i), 0u);
}

TEST_P(IovKinds, ExactFillMovesToNextSegment)
{
	std::vector<size_t> lens = { 16, 16 };
	Segs s(GetParam(), lens);
	struct iov_iter i;
	auto src = pattern(32);

	s.init(&i, READ, 32);
	EXPECT_EQ(copy_to_iter(src.data(), 16, &i), 16u);
	EXPECT_EQ(i.iov_offset, 0u);
	EXPECT_EQ(i.nr_segs, 1u);
	EXPECT_EQ(iov_iter_single_seg_count(&i), 16u);
	EXPECT_EQ(copy_to_iter(src.data() + 16, 16, &i), 16u);
	EXPECT_EQ(s.all(lens), src);
}

/* readv and writev of a file without vector methods step segment by
 * segment: advancing by an empty segment's count (0) must leave it. */
TEST_P(IovKinds, AdvanceByNothingLeavesAnEmptySegment)
{
	std::vector<size_t> lens = { 0, 5, 0, 0 };
	Segs s(GetParam(), lens);
	struct iov_iter i;

	s.init(&i, WRITE, 5);
	EXPECT_EQ(iov_iter_single_seg_count(&i), 0u);
	iov_iter_advance(&i, 0);
	EXPECT_EQ(i.nr_segs, 3u);
	EXPECT_EQ(i.count, 5u);
	EXPECT_EQ(iov_iter_single_seg_count(&i), 5u);
	iov_iter_advance(&i, 5);
	EXPECT_EQ(i.count, 0u);
	EXPECT_EQ(i.nr_segs, 0u);
}

TEST_P(IovKinds, CopyFromAndZeroAndAdvance)
{
	std::vector<size_t> lens = { 7, 300, 13 };
	Segs s(GetParam(), lens);
	struct iov_iter i;
	auto src = pattern(320, 3);

	s.init(&i, READ, 320);
	ASSERT_EQ(copy_to_iter(src.data(), 320, &i), 320u);

	std::vector<unsigned char> back(320);
	s.init(&i, WRITE, 320);
	iov_iter_advance(&i, 5);
	EXPECT_EQ(iov_iter_single_seg_count(&i), 2u);
	EXPECT_EQ(copy_from_iter(back.data(), 310, &i), 310u);
	EXPECT_TRUE(std::equal(back.begin(), back.begin() + 310, src.begin() + 5));
	EXPECT_EQ(i.count, 5u);

	s.init(&i, READ, 320);
	iov_iter_advance(&i, 6);
	EXPECT_EQ(iov_iter_zero(3, &i), 3u);
	auto got = s.all(lens);
	EXPECT_EQ(got[5], src[5]);
	EXPECT_EQ(got[6] | got[7] | got[8], 0);
	EXPECT_EQ(got[9], src[9]);
}

/* Partial sums folded at each portion's offset give the whole buffer's
 * checksum, whatever the split (odd offsets included). */
TEST_P(IovKinds, ChecksummingCopiesMatchWholeSum)
{
	std::vector<size_t> lens = { 3, 0, 5, 64, 1, 77 };
	Segs s(GetParam(), lens);
	struct iov_iter i;
	auto src = pattern(150, 5);
	__wsum want = csum_partial(src.data(), 150, 0);

	__wsum sum = 0;
	s.init(&i, READ, 150);
	EXPECT_EQ(csum_and_copy_to_iter(src.data(), 150, &sum, &i), 150u);
	EXPECT_EQ(csum_fold(sum), csum_fold(want));
	EXPECT_EQ(s.all(lens), src);

	std::vector<unsigned char> back(150);
	sum = 0;
	s.init(&i, WRITE, 150);
	EXPECT_EQ(csum_and_copy_from_iter(back.data(), 150, &sum, &i), 150u);
	EXPECT_EQ(csum_fold(sum), csum_fold(want));
	EXPECT_EQ(back, src);
}

TEST_P(IovKinds, CopyFromUserAtomicDoesNotAdvance)
{
	std::vector<size_t> lens = { 20, 20 };
	Segs s(GetParam(), lens);
	struct iov_iter i;
	auto src = pattern(40);

	s.init(&i, READ, 40);
	ASSERT_EQ(copy_to_iter(src.data(), 40, &i), 40u);
	s.init(&i, WRITE, 40);
	iov_iter_advance(&i, 10);
	struct page *pg = alloc_page(GFP_KERNEL);
	EXPECT_EQ(iov_iter_copy_from_user_atomic(pg, &i, 4000, 25), 25u);
	EXPECT_EQ(i.count, 30u);
	EXPECT_EQ(memcmp((char *)page_address(pg) + 4000, src.data() + 10, 25), 0);
	put_page(pg);
}

INSTANTIATE_TEST_SUITE_P(Kinds, IovKinds, ::testing::Values(USER, KERNEL, PAGES));

TEST_F(IovIter, UserFaultGivesShortCountAndAdvancesByIt)
{
	std::vector<unsigned char> mem(128);
	unsigned char *a = mem.data(), *b = mem.data() + 64;
	struct iovec v[2] = { { a, 64 }, { b, 64 } };
	struct iov_iter i;
	auto src = pattern(128);

	iov_host.fault_from = (unsigned long)a + 5;
	iov_iter_init(&i, READ, v, 2, 128);
	EXPECT_EQ(copy_to_iter(src.data(), 128, &i), 5u);
	EXPECT_EQ(i.iov_offset, 5u);
	EXPECT_EQ(i.count, 123u);
	EXPECT_EQ(i.nr_segs, 2u);

	/* A faulting portion of a checksumming copy counts as not copied. */
	iov_host.fault_from = (unsigned long)b + 10;
	iov_iter_init(&i, READ, v, 2, 128);
	__wsum sum = 0;
	EXPECT_EQ(csum_and_copy_to_iter(src.data(), 128, &sum, &i), 64u);
	EXPECT_EQ(csum_fold(sum), csum_fold(csum_partial(src.data(), 64, 0)));
	EXPECT_EQ(i.nr_segs, 1u);
	EXPECT_EQ(i.iov_offset, 0u);
}

TEST_F(IovIter, KernelAddressingTurnsUserVectorIntoKernelOne)
{
	char buf[8];
	struct iovec v = { buf, sizeof(buf) };
	struct iov_iter i;

	iov_host.kernel_ds = true;
	iov_iter_init(&i, WRITE, &v, 1, 8);
	EXPECT_EQ(i.type, WRITE | ITER_KVEC);
	iov_host.kernel_ds = false;
	iov_iter_init(&i, WRITE, &v, 1, 8);
	EXPECT_EQ(i.type, WRITE);
	EXPECT_TRUE(iter_is_iovec(&i));
}

TEST_F(IovIter, BvecCountPastFragmentsWarns)
{
	Segs s(PAGES, { 10 });
	struct iov_iter i;
	char buf[20] = {};

	iov_iter_bvec(&i, READ | ITER_BVEC, s.bv.data(), 1, 20);
	EXPECT_EQ(copy_to_iter(buf, 20, &i), 10u);
	EXPECT_EQ(host_warn_count, 1);
}

TEST_F(IovIter, SetupKindMismatchIsFatal)
{
	struct kvec kv = {};
	struct iov_iter i;

	EXPECT_DEATH(iov_iter_kvec(&i, READ, &kv, 1, 0), "BUG");
	EXPECT_DEATH(iov_iter_bvec(&i, READ | ITER_KVEC, nullptr, 0, 0), "BUG");
}

TEST_F(IovIter, ImportSingleRangeCapsLength)
{
	struct iovec v;
	struct iov_iter i;

	ASSERT_EQ(import_single_range(READ, (void *)0x10000, 0x80000000UL, &v, &i), 0);
	EXPECT_EQ(i.count, 0x7ffff000u);
	EXPECT_EQ(v.iov_len, 0x7ffff000u);
	EXPECT_EQ(import_single_range(READ, (void *)0x7ffffffff000UL, 0x2000, &v, &i), -EFAULT);
}

TEST_F(IovIter, ImportIovecUsesCallersArrayOrHandsOverNewOne)
{
	char a[10], b[20];
	struct iovec user[9];
	for (int k = 0; k < 9; k++)
		user[k] = { k & 1 ? b : a, (size_t)(k & 1 ? 20 : 10) };
	struct iovec fast[UIO_FASTIOV], *iov = fast;
	struct iov_iter i;

	ASSERT_EQ(import_iovec(READ, user, 2, UIO_FASTIOV, &iov, &i), 0);
	EXPECT_EQ(iov, nullptr);
	EXPECT_EQ(i.count, 30u);
	EXPECT_EQ(i.iov, fast);

	iov = fast;
	ASSERT_EQ(import_iovec(READ, user, 9, UIO_FASTIOV, &iov, &i), 0);
	ASSERT_NE(iov, nullptr);
	EXPECT_NE(iov, fast);
	EXPECT_EQ(i.iov, iov);
	EXPECT_EQ(i.count, 5 * 10u + 4 * 20u);
	kfree(iov);

	/* A failure frees the new array and leaves nothing to free. */
	iov = fast;
	iov_host.fault_from = (unsigned long)&user[0];
	EXPECT_EQ(import_iovec(READ, user, 9, UIO_FASTIOV, &iov, &i), -EFAULT);
	EXPECT_EQ(iov, nullptr);
}

TEST_F(IovIter, DupIterCopiesTheSegmentArray)
{
	Segs s(KERNEL, { 4, 8 });
	struct iov_iter i, d;

	s.init(&i, WRITE, 12);
	iov_iter_advance(&i, 5);
	const void *arr = dup_iter(&d, &i, GFP_KERNEL);
	ASSERT_NE(arr, nullptr);
	EXPECT_EQ(d.kvec, arr);
	EXPECT_NE(arr, (const void *)i.kvec);
	EXPECT_EQ(d.count, 7u);
	EXPECT_EQ(d.iov_offset, 1u);
	EXPECT_EQ(d.kvec[0].iov_base, s.kv[1].iov_base);
	kfree(arr);
}

struct AlignCase {
	std::vector<std::pair<unsigned long, size_t>> segs; /* address, length */
	size_t skip, count;
	unsigned long align, gap;
	int npages, npages_max2;
};

TEST_F(IovIter, AlignmentAndPageCounts)
{
	const AlignCase cases[] = {
		/* one aligned segment */
		{ { { 0x10000, 0x2000 } }, 0, 0x2000, 0x12000, 0, 2, 2 },
		/* a later segment's start shows in the gap only after a gap */
		{ { { 0x10000, 0x1000 }, { 0x20200, 0x1000 } }, 0, 0x2000, 0x31200, 0x22200, 3, 2 },
		/* the cursor's offset counts; count cuts the last portion */
		{ { { 0x10000, 0x1000 }, { 0x30000, 0x5000 } }, 0x10, 0x2ff0, 0x32ff0, 0x32ff0, 3, 2 },
		/* an unaligned start crossing pages */
		{ { { 0x10ffe, 4 } }, 0, 4, 0x10ffe | 4, 0, 2, 2 },
	};
	for (const auto &c : cases) {
		std::vector<struct iovec> v;
		for (auto &s : c.segs)
			v.push_back({ (void *)s.first, s.second });
		struct iov_iter i;
		iov_iter_init(&i, READ, v.data(), v.size(), c.count + c.skip);
		iov_iter_advance(&i, c.skip);
		EXPECT_EQ(iov_iter_alignment(&i), c.align);
		EXPECT_EQ(iov_iter_gap_alignment(&i), c.gap);
		EXPECT_EQ(iov_iter_npages(&i, 100), c.npages);
		EXPECT_EQ(iov_iter_npages(&i, 2), c.npages_max2);
		EXPECT_EQ(i.count, c.count);
	}
	struct iov_iter e;
	iov_iter_init(&e, READ, nullptr, 0, 0);
	EXPECT_EQ(iov_iter_alignment(&e), 0u);
	EXPECT_EQ(iov_iter_gap_alignment(&e), 0u);
	EXPECT_EQ(iov_iter_npages(&e, 5), 0);
}

TEST_F(IovIter, GetPagesOfUserSegment)
{
	struct iovec v = { (void *)(0x40000 + 100), 10000 };
	struct iov_iter i;
	struct page *pages[4];
	size_t start;

	iov_iter_init(&i, READ, &v, 1, 10000);
	EXPECT_EQ(iov_iter_get_pages(&i, pages, 10000, 1, &start), 3996);
	EXPECT_EQ(start, 100u);
	EXPECT_EQ(iov_host.gup_start, 0x40000u);
	EXPECT_EQ(iov_host.gup_nr, 1);
	EXPECT_EQ(iov_host.gup_write, 1);
	EXPECT_EQ(i.count, 10000u);
	put_page(pages[0]);

	/* Fewer pages pinned: whole pages of them. */
	iov_host.gup_limit = 2;
	EXPECT_EQ(iov_iter_get_pages(&i, pages, 10000, 4, &start), 2 * 4096 - 100);
	put_page(pages[0]);
	put_page(pages[1]);

	/* No page at all is a fault, not a negative length. */
	iov_host.gup_limit = 0;
	EXPECT_EQ(iov_iter_get_pages(&i, pages, 10000, 4, &start), -EFAULT);

	iov_host.gup_limit = -1;
	struct page **arr = nullptr;
	EXPECT_EQ(iov_iter_get_pages_alloc(&i, &arr, 5000, &start), 5000);
	ASSERT_NE(arr, nullptr);
	EXPECT_EQ(iov_host.gup_nr, 2);
	put_page(arr[0]);
	put_page(arr[1]);
	kvfree(arr);

	/* Kernel segments have no pages to hand out. */
	Segs s(KERNEL, { 8 });
	s.init(&i, READ, 8);
	EXPECT_EQ(iov_iter_get_pages(&i, pages, 8, 1, &start), -EFAULT);
}

TEST_F(IovIter, GetPagesOfFragment)
{
	Segs s(PAGES, { 300, 50 });
	struct iov_iter i;
	struct page *pages[2];
	size_t start;

	s.init(&i, WRITE, 350);
	iov_iter_advance(&i, 20);
	EXPECT_EQ(iov_iter_get_pages(&i, pages, 1000, 2, &start), 280);
	EXPECT_EQ(start, 120u);
	EXPECT_EQ(pages[0], s.bv[0].bv_page);
	EXPECT_EQ(page_ref_count(pages[0]), 2);
	put_page(pages[0]);
}

TEST_F(IovIter, FaultInReadableTouchesEveryPage)
{
	/* 100 bytes before a page boundary, then 2 pages further. */
	std::vector<unsigned char> mem(5 * 4096);
	unsigned long base = ((unsigned long)mem.data() + 4095) & ~4095UL;
	struct iovec v = { (void *)(base + 4000), 8300 };
	struct iov_iter i;

	iov_iter_init(&i, WRITE, &v, 1, 8300);
	EXPECT_EQ(iov_iter_fault_in_readable(&i, 8300), 0);
	std::vector<unsigned long> want = { base + 4000, base + 8096, base + 12192, base + 12299 };
	EXPECT_EQ(iov_host.touched, want);

	iov_host.fault_from = base + 8192;
	EXPECT_EQ(iov_iter_fault_in_readable(&i, 8300), -EFAULT);
	Segs s(KERNEL, { 4 });
	s.init(&i, WRITE, 4);
	EXPECT_EQ(iov_iter_fault_in_readable(&i, 4), 0);
}

} // namespace
