/* Bit search, bitmap operations, regions, mappings, text forms, CPU and
 * node masks. */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <kovra/bitmap.h>
#include <kovra/cpumask.h>
#include <kovra/nodemask.h>
#include <kovra/errno.h>
#include <asm/page.h>

namespace kovra {
extern unsigned int libds_next_random;
extern const char *libds_fault_user_ptr;
}

using namespace kovra;

namespace {

/* A bitmap with a plain bool model beside it. */
struct bm {
	unsigned int nbits;
	std::vector<unsigned long> w;
	explicit bm(unsigned int n) : nbits(n), w(BITS_TO_LONGS(n) + 1, 0) {}
	unsigned long *p() { return w.data(); }
	bool get(unsigned int i) const { return (w[i / 64] >> (i % 64)) & 1; }
	void set(unsigned int i) { w[i / 64] |= 1UL << (i % 64); }
};

std::vector<bool> bits_of(const bm &b)
{
	std::vector<bool> out(b.nbits);
	for (unsigned int i = 0; i < b.nbits; i++)
		out[i] = b.get(i);
	return out;
}

void randomise(bm &b, std::mt19937_64 &rng, int density)
{
	for (auto &x : b.w)
		x = 0;
	for (unsigned int i = 0; i < b.nbits; i++)
		if ((int)(rng() % 100) < density)
			b.set(i);
}

/* Sets every spare bit above nbits (and the guard word after it). */
void dirty_spares(bm &b)
{
	for (unsigned int i = b.nbits; i < b.w.size() * 64; i++)
		b.set(i);
}

TEST(FindBit, EdgeCases)
{
	const unsigned int sizes[] = { 1, 63, 64, 65, 127, 128, 130, 200 };
	for (unsigned int size : sizes) {
		bm b(size);
		dirty_spares(b);
		/* Spare bits are never reported. */
		EXPECT_EQ(find_first_bit(b.p(), size), size) << size;
		EXPECT_EQ(find_next_bit(b.p(), size, 0), size) << size;
		EXPECT_EQ(find_last_bit(b.p(), size), size) << size;
		EXPECT_EQ(find_first_zero_bit(b.p(), size), 0u) << size;

		b.set(0);
		EXPECT_EQ(find_first_bit(b.p(), size), 0u);
		EXPECT_EQ(find_next_bit(b.p(), size, 0), 0u);
		EXPECT_EQ(find_next_bit(b.p(), size, 1), size);
		EXPECT_EQ(find_last_bit(b.p(), size), 0u);

		b.set(size - 1);
		EXPECT_EQ(find_next_bit(b.p(), size, 1), size > 1 ? size - 1 : size) << size;
		EXPECT_EQ(find_next_bit(b.p(), size, size - 1), size - 1) << size;
		EXPECT_EQ(find_next_bit(b.p(), size, size), size);
		EXPECT_EQ(find_next_bit(b.p(), size, size + 100), size);
		EXPECT_EQ(find_last_bit(b.p(), size), size - 1) << size;

		/* All ones within size: no zero, also not in the spare bits. */
		for (unsigned int i = 0; i < size; i++)
			b.set(i);
		EXPECT_EQ(find_first_zero_bit(b.p(), size), size) << size;
		EXPECT_EQ(find_next_zero_bit(b.p(), size, 0), size) << size;
		EXPECT_EQ(find_next_zero_bit(b.p(), size, size - 1), size) << size;
	}
	unsigned long zero = 0;
	EXPECT_EQ(find_last_bit(&zero, 0), 0u);
	EXPECT_EQ(find_first_bit(&zero, 0), 0u);
}

TEST(FindBit, RandomAgainstModel)
{
	std::mt19937_64 rng(11);
	for (int round = 0; round < 200; round++) {
		bm b(1 + rng() % 300);
		randomise(b, rng, (int)(rng() % 30));
		dirty_spares(b);
		auto m = bits_of(b);
		unsigned int n = b.nbits;
		for (unsigned int off = 0; off <= n + 2; off++) {
			unsigned int want = n, wantz = n;
			for (unsigned int i = off; i < n; i++)
				if (m[i]) {
					want = i;
					break;
				}
			for (unsigned int i = off; i < n; i++)
				if (!m[i]) {
					wantz = i;
					break;
				}
			ASSERT_EQ(find_next_bit(b.p(), n, off), want);
			ASSERT_EQ(find_next_zero_bit(b.p(), n, off), wantz);
		}
		unsigned int last = n;
		for (unsigned int i = 0; i < n; i++)
			if (m[i])
				last = i;
		ASSERT_EQ(find_last_bit(b.p(), n), last);
		unsigned int bit, count = 0;
		for_each_set_bit(bit, b.p(), n) {
			ASSERT_TRUE(m[bit]);
			count++;
		}
		ASSERT_EQ((int)count, bitmap_weight(b.p(), n));
	}
}

TEST(Bitmap, WordOperationsAgainstModel)
{
	std::mt19937_64 rng(12);
	for (int round = 0; round < 300; round++) {
		unsigned int n = 1 + rng() % 260;
		bm a(n), b(n), d(n);
		randomise(a, rng, 50);
		randomise(b, rng, (int)(rng() % 100));
		dirty_spares(a);
		dirty_spares(b);
		auto ma = bits_of(a), mb = bits_of(b);

		bool any = false;
		for (unsigned int i = 0; i < n; i++)
			any |= ma[i] && mb[i];
		ASSERT_EQ(bitmap_and(d.p(), a.p(), b.p(), n) != 0, any);
		for (unsigned int i = 0; i < n; i++)
			ASSERT_EQ(d.get(i), ma[i] && mb[i]);
		ASSERT_EQ(bitmap_intersects(a.p(), b.p(), n) != 0, any);

		any = false;
		for (unsigned int i = 0; i < n; i++)
			any |= ma[i] && !mb[i];
		ASSERT_EQ(bitmap_andnot(d.p(), a.p(), b.p(), n) != 0, any);
		for (unsigned int i = 0; i < n; i++)
			ASSERT_EQ(d.get(i), ma[i] && !mb[i]);
		ASSERT_EQ(bitmap_subset(a.p(), b.p(), n) != 0, !any);

		bitmap_or(d.p(), a.p(), b.p(), n);
		for (unsigned int i = 0; i < n; i++)
			ASSERT_EQ(d.get(i), ma[i] || mb[i]);
		bitmap_xor(d.p(), a.p(), b.p(), n);
		for (unsigned int i = 0; i < n; i++)
			ASSERT_EQ(d.get(i), ma[i] != mb[i]);
		bitmap_complement(d.p(), a.p(), n);
		for (unsigned int i = 0; i < n; i++)
			ASSERT_EQ(d.get(i), !ma[i]);

		int weight = 0;
		for (unsigned int i = 0; i < n; i++)
			weight += ma[i];
		ASSERT_EQ(bitmap_weight(a.p(), n), weight);
		ASSERT_EQ(bitmap_equal(a.p(), b.p(), n) != 0, ma == mb);
		bitmap_copy(d.p(), a.p(), n);
		dirty_spares(d);
		ASSERT_TRUE(bitmap_equal(a.p(), d.p(), n));
		ASSERT_EQ(bitmap_empty(a.p(), n) != 0, weight == 0);
		ASSERT_EQ(bitmap_full(a.p(), n) != 0, weight == (int)n);

		/* Shifts, in place and out of place, including past the end. */
		unsigned int shift = rng() % (n + 70);
		bm s(n);
		bitmap_shift_right(s.p(), a.p(), shift, n);
		for (unsigned int i = 0; i < n; i++)
			ASSERT_EQ(s.get(i), i + shift < n && ma[i + shift]) << "n " << n << " shift " << shift;
		/* The vacated top and the spare bits come out clear. */
		for (unsigned int i = n; i < BITS_TO_LONGS(n) * 64; i++)
			ASSERT_FALSE(s.get(i));
		ASSERT_EQ(s.w.back(), 0UL) << "wrote past the bitmap";

		bm l = a;
		bitmap_shift_left(l.p(), l.p(), shift, n);
		for (unsigned int i = 0; i < n; i++)
			ASSERT_EQ(l.get(i), i >= shift && ma[i - shift]) << "n " << n << " shift " << shift;
		ASSERT_EQ(l.w.back(), a.w.back()) << "wrote past the bitmap";

		/* set/clear of a range. */
		unsigned int start = rng() % n, len = rng() % (n - start + 1);
		d = a;
		bitmap_set(d.p(), start, len);
		for (unsigned int i = 0; i < n; i++)
			ASSERT_EQ(d.get(i), ma[i] || (i >= start && i < start + len));
		bitmap_clear(d.p(), start, len);
		for (unsigned int i = 0; i < n; i++)
			ASSERT_EQ(d.get(i), ma[i] && !(i >= start && i < start + len));
	}
}

TEST(Bitmap, FillZeroAndAtomicBitops)
{
	bm b(100);
	dirty_spares(b);
	bitmap_zero(b.p(), 100);
	EXPECT_EQ(b.w[0], 0UL);
	EXPECT_EQ(b.w[1], 0UL);
	bitmap_fill(b.p(), 100);
	EXPECT_EQ(b.w[0], ~0UL);
	EXPECT_EQ(b.w[1], (1UL << 36) - 1);

	unsigned long w[2] = { 0, 0 };
	EXPECT_FALSE(test_and_set_bit(70, w));
	EXPECT_TRUE(test_and_set_bit(70, w));
	EXPECT_TRUE(test_bit(70, w));
	change_bit(3, w);
	EXPECT_EQ(w[0], 8UL);
	EXPECT_TRUE(test_and_clear_bit(3, w));
	EXPECT_FALSE(test_and_change_bit(0, w));
	EXPECT_TRUE(__test_and_clear_bit(0, w));
	__set_bit(127, w);
	EXPECT_EQ(w[1], (1UL << 63) | (1UL << 6));
	EXPECT_EQ(fls64(0), 0);
	EXPECT_EQ(fls64(1UL << 63), 64);
	EXPECT_EQ(kovra::ffs(0), 0);
	EXPECT_EQ(kovra::ffs(0x18), 4);
	EXPECT_EQ(kovra::fls(0x18), 5);
	EXPECT_EQ(__ffs(0x18), 3UL);
	EXPECT_EQ(__fls(0x18), 4UL);
	EXPECT_EQ(ffz(0x7), 3UL);
}

TEST(Bitmap, SoftwareWeightsAndMemweight)
{
	std::mt19937_64 rng(13);
	for (int i = 0; i < 1000; i++) {
		u64 v = rng();
		ASSERT_EQ(__sw_hweight8(v & 0xff), (unsigned)__builtin_popcount(v & 0xff));
		ASSERT_EQ(__sw_hweight16(v & 0xffff), (unsigned)__builtin_popcount(v & 0xffff));
		ASSERT_EQ(__sw_hweight32((u32)v), (unsigned)__builtin_popcount((u32)v));
		ASSERT_EQ(__sw_hweight64(v), (unsigned long)__builtin_popcountll(v));
	}
	alignas(8) unsigned char buf[64];
	for (auto &c : buf)
		c = (unsigned char)rng();
	/* Unaligned start and end around whole words. */
	for (size_t off = 0; off < 9; off++)
		for (size_t len = 0; len + off <= sizeof(buf); len += 7) {
			size_t want = 0;
			for (size_t k = off; k < off + len; k++)
				want += __builtin_popcount(buf[k]);
			ASSERT_EQ(memweight(buf + off, len), want) << off << "+" << len;
		}
}

TEST(Bitmap, Regions)
{
	unsigned long map[4] = { 0, 0, 0, 0 };
	__set_bit(2, map);
	EXPECT_EQ(bitmap_find_free_region(map, 256, 3), 8);
	EXPECT_EQ(map[0], 0xff04UL);
	EXPECT_EQ(bitmap_allocate_region(map, 8, 3), -EBUSY);
	EXPECT_EQ(bitmap_allocate_region(map, 16, 4), 0);
	EXPECT_EQ(map[0], 0xffffff04UL);
	/* A region of two whole words. */
	EXPECT_EQ(bitmap_find_free_region(map, 256, 7), 128);
	EXPECT_EQ(map[2], ~0UL);
	EXPECT_EQ(map[3], ~0UL);
	EXPECT_EQ(bitmap_find_free_region(map, 256, 7), -ENOMEM);
	bitmap_release_region(map, 128, 7);
	EXPECT_EQ(map[2], 0UL);
	EXPECT_EQ(map[3], 0UL);
	bitmap_release_region(map, 8, 3);
	EXPECT_EQ(map[0], 0xffff0004UL);
	/* A region must fit entirely. */
	unsigned long small = 0;
	EXPECT_EQ(bitmap_find_free_region(&small, 12, 3), 0);
	EXPECT_EQ(bitmap_find_free_region(&small, 12, 3), -ENOMEM);
}

TEST(Bitmap, NextZeroArea)
{
	unsigned long map[2] = { 0, 0 };
	bitmap_set(map, 0, 10);
	bitmap_set(map, 20, 5);
	/* The run after 10 is too short for 12, the next fits. */
	EXPECT_EQ(bitmap_find_next_zero_area(map, 128, 0, 12, 0), 25UL);
	EXPECT_EQ(bitmap_find_next_zero_area(map, 128, 0, 8, 0), 10UL);
	/* Aligned to 16: [16, 20) is clear, bit 20 is not in it. */
	EXPECT_EQ(bitmap_find_next_zero_area(map, 128, 0, 4, 15), 16UL);
	EXPECT_EQ(bitmap_find_next_zero_area(map, 128, 0, 5, 15), 32UL);
	/* Alignment with an offset: index + 2 is a multiple of 8. */
	EXPECT_EQ(bitmap_find_next_zero_area_off(map, 128, 0, 4, 7, 2), 14UL);
	/* More than the free space: a result past size. */
	EXPECT_GT(bitmap_find_next_zero_area(map, 128, 0, 200, 0), 128UL);
	EXPECT_GT(bitmap_find_next_zero_area(map, 64, 60, 10, 0), 64UL);
}

TEST(Bitmap, Mappings)
{
	unsigned long src = 0, old = 0, new_ = 0, dst = 0;
	__set_bit(4, &src);
	__set_bit(5, &src);
	__set_bit(7, &src);
	__set_bit(4, &old);
	__set_bit(5, &old);
	__set_bit(0, &new_);
	bitmap_remap(&dst, &src, &old, &new_, 64);
	EXPECT_EQ(dst, 0x81UL);
	EXPECT_EQ(bitmap_bitremap(5, &old, &new_, 64), 0);
	EXPECT_EQ(bitmap_bitremap(7, &old, &new_, 64), 7);

	/* The n-th bit of old goes to the (n mod weight)-th bit of new. */
	old = 0xf0;
	new_ = 0x300;
	src = 0xf1;
	bitmap_remap(&dst, &src, &old, &new_, 64);
	EXPECT_EQ(dst, 0x301UL);
	/* Empty new: identity. */
	unsigned long none = 0;
	bitmap_remap(&dst, &src, &old, &none, 64);
	EXPECT_EQ(dst, src);
	/* In place: left alone. */
	unsigned long same = 0xf1;
	bitmap_remap(&same, &same, &old, &new_, 64);
	EXPECT_EQ(same, 0xf1UL);

	EXPECT_EQ(bitmap_pos_to_ord(&old, 6, 64), 2);
	EXPECT_EQ(bitmap_pos_to_ord(&old, 3, 64), -1);
	EXPECT_EQ(bitmap_pos_to_ord(&old, 70, 64), -1);
	EXPECT_EQ(bitmap_ord_to_pos(&old, 3, 64), 7u);
	EXPECT_EQ(bitmap_ord_to_pos(&old, 4, 64), 64u);

	/* onto: bit m of orig lands on the m-th set bit of relmap. */
	unsigned long orig = 0x5, relmap = 0xf0;
	bitmap_onto(&dst, &orig, &relmap, 64);
	EXPECT_EQ(dst, 0x50UL);

	unsigned long big[2] = { 0x1, 0x2 };
	unsigned long fold[2] = { ~0UL, ~0UL };
	bitmap_fold(fold, big, 10, 128);
	/* 0 -> 0, 65 -> 5. */
	EXPECT_EQ(fold[0], 0x21UL);
	EXPECT_EQ(fold[1], 0UL);
	bitmap_fold(fold, big, 0, 128);
	EXPECT_EQ(fold[0], 0UL);
}

TEST(Bitmap, U32Arrays)
{
	unsigned long map[2] = { ~0UL, ~0UL };
	const u32 in[3] = { 0x11111111, 0x22222222, 0x33333333 };
	/* 100 bits: the last word keeps its bits from 36 up. */
	EXPECT_EQ(bitmap_from_u32array(map, 100, in, 3), 96u);
	EXPECT_EQ(map[0], 0x2222222211111111UL);
	EXPECT_EQ(map[1], (~0UL << 36) | 0x33333333UL);

	u32 out[5];
	for (auto &o : out)
		o = 0xdeadbeef;
	EXPECT_EQ(bitmap_to_u32array(out, 5, map, 100), 100u);
	EXPECT_EQ(out[0], 0x11111111u);
	EXPECT_EQ(out[1], 0x22222222u);
	EXPECT_EQ(out[2], 0x33333333u);
	EXPECT_EQ(out[3], 0u);
	EXPECT_EQ(out[4], 0u);
	EXPECT_EQ(bitmap_to_u32array(out, 1, map, 100), 32u);
}

struct parse_case {
	const char *text;
	int nbits;
	int ret;
	std::vector<unsigned int> bits;
};

std::vector<unsigned int> set_bits(const unsigned long *map, unsigned int n)
{
	std::vector<unsigned int> out;
	unsigned int bit;
	for_each_set_bit(bit, map, n)
		out.push_back(bit);
	return out;
}

TEST(BitmapText, ParseHexChunks)
{
	const parse_case cases[] = {
		{ "ff,00000001", 64, 0, { 0, 32, 33, 34, 35, 36, 37, 38, 39 } },
		{ "1,00000000", 64, 0, { 32 } },
		{ "1,00000000", 32, -EOVERFLOW, {} },
		{ "123456789", 64, -EOVERFLOW, {} },
		{ "000000001", 64, 0, { 0 } },
		{ "0,0,5", 8, 0, { 0, 2 } },
		{ "  a  ", 8, 0, { 1, 3 } },
		{ "1 2", 32, -EINVAL, {} },
		{ "1,", 32, 0, { 0 } },
		{ ",1", 32, -EINVAL, {} },
		{ "", 32, -EINVAL, {} },
		{ "xyz", 32, -EINVAL, {} },
		{ "100", 8, -EOVERFLOW, {} },
		{ "ff", 8, 0, { 0, 1, 2, 3, 4, 5, 6, 7 } },
	};
	for (auto &c : cases) {
		unsigned long map[2] = { ~0UL, ~0UL };
		int ret = bitmap_parse(c.text, strlen(c.text), map, c.nbits);
		EXPECT_EQ(ret, c.ret) << '"' << c.text << '"';
		if (!c.ret) {
			EXPECT_EQ(set_bits(map, c.nbits), c.bits) << '"' << c.text << '"';
		}
	}
	/* A NUL ends the input before buflen does. */
	unsigned long map = 0;
	EXPECT_EQ(bitmap_parse("3\0ff", 4, &map, 64), 0);
	EXPECT_EQ(map, 3UL);
}

TEST(BitmapText, ParseList)
{
	const parse_case cases[] = {
		{ "0-3,8", 16, 0, { 0, 1, 2, 3, 8 } },
		{ "3-1", 16, -EINVAL, {} },
		{ "0-16", 16, -ERANGE, {} },
		{ "16", 16, -ERANGE, {} },
		{ "15", 16, 0, { 15 } },
		{ " 5 ", 16, 0, { 5 } },
		{ "1 2", 16, -EINVAL, {} },
		{ "1- 2", 16, -EINVAL, {} },
		{ "-5", 16, -EINVAL, {} },
		{ "5-", 16, -EINVAL, {} },
		{ "1--2", 16, -EINVAL, {} },
		{ "1-2-3", 16, -EINVAL, {} },
		{ "x", 16, -EINVAL, {} },
		{ "", 16, 0, {} },
		{ ",,", 16, 0, {} },
		{ "1,,3", 16, 0, { 1, 3 } },
		{ "0-1023:2/256", 1024, 0, { 0, 1, 256, 257, 512, 513, 768, 769 } },
		/* The group position starts afresh for every range. */
		{ "0-4:1/3,5-9:1/3", 16, 0, { 0, 3, 5, 8 } },
		{ "0-9:3/2", 16, -EINVAL, {} },
		{ "0-9:0/4", 16, 0, {} },
		/* A number too large for any bitmap must not wrap round. */
		{ "4294967297", 16, -ERANGE, {} },
		{ "0-99999999999999999999", 16, -ERANGE, {} },
		/* Group syntax only in the full a-b:u/g form. */
		{ "0-9/2", 16, -EINVAL, {} },
		{ "0-9:2", 16, -EINVAL, {} },
		{ "5:1/2", 16, -EINVAL, {} },
		{ "0-9:1/", 16, -EINVAL, {} },
		{ "2\n5", 16, 0, { 2 } },
	};
	for (auto &c : cases) {
		unsigned long map[16];
		for (auto &w : map)
			w = ~0UL;
		int ret = bitmap_parselist(c.text, map, c.nbits);
		EXPECT_EQ(ret, c.ret) << '"' << c.text << '"';
		if (!c.ret) {
			EXPECT_EQ(set_bits(map, c.nbits), c.bits) << '"' << c.text << '"';
		}
	}
}

TEST(BitmapText, UserForms)
{
	const char text[] = "1-3,7";
	unsigned long map = 0;
	EXPECT_EQ(bitmap_parselist_user(text, sizeof(text) - 1, &map, 64), 0);
	EXPECT_EQ(map, 0x8eUL);

	/* A fault part-way: -EFAULT with what was read so far. */
	libds_fault_user_ptr = text + 3;
	EXPECT_EQ(bitmap_parselist_user(text, sizeof(text) - 1, &map, 64), -EFAULT);
	libds_fault_user_ptr = nullptr;

	/* Not in the user address space at all. */
	const char *kernel_addr = (const char *)0xffff888000000000UL;
	EXPECT_EQ(bitmap_parselist_user(kernel_addr, 4, &map, 64), -EFAULT);
	EXPECT_EQ(bitmap_parse_user(kernel_addr, 4, &map, 64), -EFAULT);

	const char hex[] = "f0";
	EXPECT_EQ(bitmap_parse_user(hex, 2, &map, 64), 0);
	EXPECT_EQ(map, 0xf0UL);

	struct cpumask m;
	EXPECT_EQ(cpulist_parse("0,511", &m), 0);
	EXPECT_EQ(cpumask_weight(&m), 2u);
	EXPECT_EQ(cpumask_last(&m), 511u);
}

/* A page-aligned buffer, so that the room of a pointer into it is known. */
struct page_buf {
	char *base;
	page_buf() { base = (char *)aligned_alloc(PAGE_SIZE, 2 * PAGE_SIZE); }
	~page_buf() { free(base); }
};

TEST(BitmapText, PrintToPageBuf)
{
	page_buf pb;
	unsigned long map[2] = { 0x27, 0 };
	/* Either form through the formatted-output engine. */
	EXPECT_EQ(bitmap_print_to_pagebuf(true, pb.base, map, 16), 6);
	EXPECT_STREQ(pb.base, "0-2,5\n");
	EXPECT_EQ(bitmap_print_to_pagebuf(false, pb.base, map, 16), 5);
	EXPECT_STREQ(pb.base, "0027\n");
	map[1] = 1;
	EXPECT_EQ(bitmap_print_to_pagebuf(false, pb.base, map, 72), 21);
	EXPECT_STREQ(pb.base, "01,00000000,00000027\n");

	/* The room ends at the page boundary. */
	char *near_end = pb.base + PAGE_SIZE - 4;
	EXPECT_EQ(bitmap_print_to_pagebuf(true, near_end, map, 72), 3);
	EXPECT_STREQ(near_end, "0-2");
	EXPECT_EQ(bitmap_print_to_pagebuf(true, pb.base + PAGE_SIZE - 1, map, 72), 0);
}

TEST(BitmapText, ListRoundTrip)
{
	std::mt19937_64 rng(14);
	page_buf pb;
	for (int round = 0; round < 300; round++) {
		unsigned int n = 1 + rng() % 700;
		bm b(n), back(n);
		randomise(b, rng, (int)(rng() % 100));
		ASSERT_GT(bitmap_print_to_pagebuf(true, pb.base, b.p(), n), 0);
		ASSERT_EQ(bitmap_parselist(pb.base, back.p(), n), 0) << pb.base;
		ASSERT_TRUE(bitmap_equal(b.p(), back.p(), n)) << pb.base;

		ASSERT_GT(bitmap_print_to_pagebuf(false, pb.base, b.p(), n), 0);
		std::string hex(pb.base);
		ASSERT_EQ(hex.back(), '\n');
		hex.pop_back();
		ASSERT_EQ(bitmap_parse(hex.c_str(), hex.size(), back.p(), n), 0) << hex;
		ASSERT_TRUE(bitmap_equal(b.p(), back.p(), n)) << hex;
	}
}

/* CPU and node masks. */

class Masks : public ::testing::Test {
protected:
	void SetUp() override
	{
		nr_cpu_ids = 8;
		cpumask_clear(&__cpu_online_mask);
		for (auto &m : node_to_cpumask_map)
			cpumask_clear(m);
	}
	void TearDown() override { nr_cpu_ids = NR_CPUS; }
};

TEST_F(Masks, LocalSpreadCountsTheNodeFirst)
{
	/* Online CPUs 0, 2, 5, 6; node 1 holds 5 and 6. */
	for (int cpu : { 0, 2, 5, 6 })
		set_cpu_online(cpu, true);
	cpumask_set_cpu(5, node_to_cpumask_map[1]);
	cpumask_set_cpu(6, node_to_cpumask_map[1]);
	cpumask_set_cpu(7, node_to_cpumask_map[1]); /* offline */

	const unsigned int node_first[] = { 5, 6, 0, 2 };
	for (unsigned int i = 0; i < 8; i++)
		EXPECT_EQ(cpumask_local_spread(i, 1), node_first[i % 4]) << i;
	EXPECT_EQ(cpumask_local_spread(5, 1), 6u);
	const unsigned int in_order[] = { 0, 2, 5, 6 };
	for (unsigned int i = 0; i < 8; i++)
		EXPECT_EQ(cpumask_local_spread(i, NUMA_NO_NODE), in_order[i % 4]) << i;
}

TEST_F(Masks, NextAndAndAnyBut)
{
	struct cpumask a, b;
	cpumask_clear(&a);
	cpumask_clear(&b);
	for (int cpu : { 1, 3, 4, 7 })
		cpumask_set_cpu(cpu, &a);
	for (int cpu : { 3, 7 })
		cpumask_set_cpu(cpu, &b);
	EXPECT_EQ(cpumask_next_and(-1, &a, &b), 3u);
	EXPECT_EQ(cpumask_next_and(3, &a, &b), 7u);
	EXPECT_GE(cpumask_next_and(7, &a, &b), (unsigned int)nr_cpu_ids);
	EXPECT_EQ(cpumask_first_and(&a, &b), 3u);
	EXPECT_EQ(cpumask_any_but(&a, 1), 3u);
	EXPECT_EQ(cpumask_any_but(&a, 2), 1u);
	struct cpumask one;
	cpumask_clear(&one);
	cpumask_set_cpu(4, &one);
	EXPECT_GE(cpumask_any_but(&one, 4), (unsigned int)nr_cpu_ids);

	std::vector<int> seen;
	int cpu;
	for_each_cpu_and(cpu, &a, &b)
		seen.push_back(cpu);
	EXPECT_EQ(seen, (std::vector<int>{ 3, 7 }));
	cpumask_t all = CPU_MASK_ALL;
	EXPECT_TRUE(cpumask_full(&all));
	cpumask_t none = CPU_MASK_NONE;
	EXPECT_TRUE(cpumask_empty(&none));
}

TEST(Nodemask, NextInWrapsAndRandomPicksByOrdinal)
{
	nodemask_t m = NODE_MASK_NONE;
	EXPECT_EQ(node_random(&m), NUMA_NO_NODE);
	EXPECT_EQ(next_node_in(3, m), MAX_NUMNODES);

	node_set(2, m);
	node_set(9, m);
	node_set(63, m);
	EXPECT_EQ(next_node_in(2, m), 9);
	EXPECT_EQ(next_node_in(63, m), 2);
	EXPECT_EQ(next_node_in(40, m), 63);
	EXPECT_EQ(nodes_weight(m), 3);
	EXPECT_EQ(first_unset_node(m), 0);

	/* The (r mod weight)-th member. */
	const struct {
		unsigned int r;
		int node;
	} picks[] = { { 0, 2 }, { 1, 9 }, { 2, 63 }, { 3, 2 }, { 0xffffffff, 2 } };
	for (auto &p : picks) {
		libds_next_random = p.r;
		EXPECT_EQ(node_random(&m), p.node) << p.r;
	}

	std::vector<int> seen;
	int node;
	for_each_node_mask(node, m)
		seen.push_back(node);
	EXPECT_EQ(seen, (std::vector<int>{ 2, 9, 63 }));
	nodemask_t parsed;
	EXPECT_EQ(nodelist_parse("2,9,63", parsed), 0);
	EXPECT_TRUE(nodes_equal(parsed, m));
}

} // namespace
