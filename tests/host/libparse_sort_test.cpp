/* Heapsort against a model, binary search, and the relative exception
 * table: sort, search and trim. */
#include <gtest/gtest.h>
#include <kovra/sort.h>
#include <kovra/bsearch.h>
#include <kovra/extable.h>
#include <algorithm>
#include <random>
#include <string.h>
#include <vector>

using namespace kovra;

namespace {

int cmp_calls;

int cmp_int(const void *a, const void *b)
{
	cmp_calls++;
	int x, y;
	memcpy(&x, a, sizeof(x));
	memcpy(&y, b, sizeof(y));
	return x < y ? -1 : x > y;
}

int cmp_u64(const void *a, const void *b)
{
	u64 x, y;
	memcpy(&x, a, sizeof(x));
	memcpy(&y, b, sizeof(y));
	return x < y ? -1 : x > y;
}

/* 3-byte records compared by their first two bytes (big-endian). */
int cmp_rec3(const void *a, const void *b)
{
	const u8 *x = (const u8 *)a, *y = (const u8 *)b;
	int kx = x[0] << 8 | x[1], ky = y[0] << 8 | y[1];
	return kx < ky ? -1 : kx > ky;
}

TEST(LibparseSort, TrivialSizesMakeNoCalls)
{
	int one = 5;
	cmp_calls = 0;
	kovra::sort(nullptr, 0, sizeof(int), cmp_int, nullptr);
	kovra::sort(&one, 1, sizeof(int), cmp_int, nullptr);
	EXPECT_EQ(cmp_calls, 0);
	EXPECT_EQ(one, 5);
}

TEST(LibparseSort, IntsAgainstModel)
{
	std::mt19937 rng(7);
	for (int iter = 0; iter < 300; iter++) {
		size_t n = rng() % 200;
		std::vector<int> v(n);
		for (int &x : v)
			x = (int)(rng() % (iter % 3 == 0 ? 5 : 100000)) - 50; /* many duplicates too */
		if (iter == 1)
			std::sort(v.begin(), v.end());
		if (iter == 2)
			std::sort(v.rbegin(), v.rend());
		std::vector<int> model = v;
		std::sort(model.begin(), model.end());
		kovra::sort(v.data(), v.size(), sizeof(int), cmp_int, nullptr);
		ASSERT_EQ(v, model) << "iteration " << iter;
	}
}

TEST(LibparseSort, WideAndOddElementsUnaligned)
{
	std::mt19937 rng(99);
	/* 8-byte elements at an odd address. */
	std::vector<u8> raw(1 + 8 * 101);
	std::vector<u64> model(101);
	for (size_t i = 0; i < model.size(); i++) {
		model[i] = ((u64)rng() << 32) | rng();
		memcpy(&raw[1 + 8 * i], &model[i], 8);
	}
	kovra::sort(&raw[1], model.size(), 8, cmp_u64, nullptr);
	std::sort(model.begin(), model.end());
	for (size_t i = 0; i < model.size(); i++) {
		u64 x;
		memcpy(&x, &raw[1 + 8 * i], 8);
		ASSERT_EQ(x, model[i]);
	}

	/* 3-byte records: the payload byte travels with its key. */
	std::vector<u8> recs;
	for (int i = 0; i < 97; i++) {
		int key = (int)(rng() % 60000);
		recs.push_back((u8)(key >> 8));
		recs.push_back((u8)key);
		recs.push_back((u8)((key * 7) & 0xff));
	}
	kovra::sort(recs.data(), recs.size() / 3, 3, cmp_rec3, nullptr);
	for (size_t i = 0; i < recs.size(); i += 3) {
		int key = recs[i] << 8 | recs[i + 1];
		ASSERT_EQ(recs[i + 2], (u8)((key * 7) & 0xff));
		if (i)
			ASSERT_LE(cmp_rec3(&recs[i - 3], &recs[i]), 0);
	}

	/* 4-byte elements at an odd address. */
	std::vector<u8> raw4(1 + 4 * 50);
	std::vector<int> m4(50);
	for (size_t i = 0; i < m4.size(); i++) {
		m4[i] = (int)rng();
		memcpy(&raw4[1 + 4 * i], &m4[i], 4);
	}
	kovra::sort(&raw4[1], m4.size(), 4, cmp_int, nullptr);
	std::sort(m4.begin(), m4.end());
	for (size_t i = 0; i < m4.size(); i++) {
		int x;
		memcpy(&x, &raw4[1 + 4 * i], 4);
		ASSERT_EQ(x, m4[i]);
	}
}

int swap_calls;
void counting_swap(void *a, void *b, int size)
{
	swap_calls++;
	ASSERT_EQ(size, (int)sizeof(int));
	std::swap(*(int *)a, *(int *)b);
}

TEST(LibparseSort, CallerSwap)
{
	std::vector<int> v = { 5, 3, 9, 1, 7, 2 };
	swap_calls = 0;
	kovra::sort(v.data(), v.size(), sizeof(int), cmp_int, counting_swap);
	EXPECT_EQ(v, (std::vector<int>{ 1, 2, 3, 5, 7, 9 }));
	EXPECT_GT(swap_calls, 0);
}

TEST(LibparseBsearch, FindsAndMisses)
{
	std::vector<int> v;
	for (int i = 0; i < 1024; i++)
		v.push_back(i * 2);
	for (int key = -1; key <= 2048; key++) {
		void *p = kovra::bsearch(&key, v.data(), v.size(), sizeof(int), cmp_int);
		if (key >= 0 && key % 2 == 0 && key < 2048) {
			ASSERT_EQ(p, &v[key / 2]);
		} else {
			ASSERT_EQ(p, nullptr) << key;
		}
	}
	int small = -100;
	cmp_calls = 0;
	EXPECT_EQ(kovra::bsearch(&small, v.data(), v.size(), sizeof(int), cmp_int), nullptr);
	EXPECT_LE(cmp_calls, 11);
	EXPECT_EQ(kovra::bsearch(&small, v.data(), 0, sizeof(int), cmp_int), nullptr);

	std::vector<int> dup = { 1, 3, 3, 3, 5 };
	int three = 3;
	int *hit = (int *)kovra::bsearch(&three, dup.data(), dup.size(), sizeof(int), cmp_int);
	ASSERT_NE(hit, nullptr);
	EXPECT_EQ(*hit, 3);
}

/* An exception table inside a fake image: targets are addresses in a text
 * area, and each field holds the distance from itself. */
struct fake_image {
	u8 text[4096];
	exception_table_entry table[256]; /* near its targets, as in an image */

	void set(exception_table_entry &e, unsigned long insn, unsigned long fixup, unsigned long handler)
	{
		e.insn = (int)(insn - (unsigned long)&e.insn);
		e.fixup = (int)(fixup - (unsigned long)&e.fixup);
		e.handler = (int)(handler - (unsigned long)&e.handler);
	}
	unsigned long at(int off) const { return (unsigned long)&text[off]; }
};

TEST(LibparseExtable, SortKeepsTargets)
{
	fake_image img;
	std::mt19937 rng(3);
	const int n = 200;
	std::vector<int> offs(n);
	for (int i = 0; i < n; i++)
		offs[i] = i * 10;
	std::shuffle(offs.begin(), offs.end(), rng);
	for (int i = 0; i < n; i++)
		img.set(img.table[i], img.at(offs[i]), img.at(offs[i] + 3), img.at(4000 + offs[i] % 7));

	sort_extable(img.table, img.table + n);

	for (int i = 0; i < n; i++) {
		const exception_table_entry *e = &img.table[i];
		ASSERT_EQ(ex_to_insn(e), img.at(i * 10));
		ASSERT_EQ(ex_fixup_addr(e), img.at(i * 10 + 3));
		ASSERT_EQ(ex_handler_addr(e), img.at(4000 + (i * 10) % 7));
	}

	const exception_table_entry *first = img.table, *last = first + n - 1;
	for (int i = 0; i < n; i++)
		ASSERT_EQ(search_extable(first, last, img.at(i * 10)), &img.table[i]);
	EXPECT_EQ(search_extable(first, last, img.at(5)), nullptr);
	EXPECT_EQ(search_extable(first, last, img.at(0) - 1), nullptr);
	EXPECT_EQ(search_extable(first, last, img.at(2000)), nullptr);
	EXPECT_EQ(search_extable(first, last, ~0UL), nullptr);
	EXPECT_EQ(search_extable(first, last, 0), nullptr);

	/* One-entry and empty ranges. */
	EXPECT_EQ(search_extable(first + 3, first + 3, img.at(30)), first + 3);
	EXPECT_EQ(search_extable(first + 3, first + 3, img.at(40)), nullptr);
	EXPECT_EQ(search_extable(first + 3, first + 2, img.at(30)), nullptr);
}

TEST(LibparseExtable, FarTargetsCompareWithoutOverflow)
{
	/* Instructions more than 2 GiB apart: a subtraction in an int would
	 * order them wrongly. */
	std::vector<exception_table_entry> t(2);
	unsigned long base = (unsigned long)&t[0];
	t[0].insn = 0x7fff0000;  /* far above */
	t[1].insn = -0x7fff0000; /* far below */
	t[0].fixup = t[1].fixup = t[0].handler = t[1].handler = 0;
	unsigned long hi = base + 0x7fff0000, lo = base + 12 - 0x7fff0000;
	sort_extable(t.data(), t.data() + 2);
	EXPECT_EQ(ex_to_insn(&t[0]), lo);
	EXPECT_EQ(ex_to_insn(&t[1]), hi);
	EXPECT_EQ(search_extable(&t[0], &t[1], hi), &t[1]);
}

TEST(LibparseExtable, TrimStartupEntries)
{
	fake_image img;
	/* A sorted table; 200 is just past the first area tried. */
	const int offs[6] = { 100, 150, 200, 300, 400, 1199 };
	for (int i = 0; i < 6; i++)
		img.set(img.table[i], img.at(offs[i]), 0, 0);
	const exception_table_entry *tab = img.table;
	unsigned int num = 6;
	trim_extable_range(&tab, &num, img.at(100), 100);
	EXPECT_EQ(tab, &img.table[2]);
	EXPECT_EQ(num, 4u);

	/* Trailing entries in the area. */
	tab = img.table;
	num = 6;
	trim_extable_range(&tab, &num, img.at(400), 1000);
	EXPECT_EQ(tab, &img.table[0]);
	EXPECT_EQ(num, 4u);

	/* Every entry in the area: nothing is left. */
	tab = img.table;
	num = 6;
	trim_extable_range(&tab, &num, img.at(0), 4096);
	EXPECT_EQ(num, 0u);
}

} // namespace
