/* khugepaged's decisions over one 2 MiB range, fed with descriptions of
 * its 512 entries, the choice of the target node, and its tunables'
 * parser. */
#include <gtest/gtest.h>
#include <kovra/khugepaged.h>
#include <kovra/errno.h>
#include <climits>
#include <cstring>
#include <vector>

using namespace kovra;

namespace {

constexpr int NR = 512;
constexpr unsigned int DEF_NONE = 511;
constexpr unsigned int DEF_SWAP = 64;

khugepaged_pte_info none_pte()
{
	khugepaged_pte_info p{};
	p.kind = KHUGEPAGED_PTE_NONE;
	return p;
}

khugepaged_pte_info swap_pte()
{
	khugepaged_pte_info p{};
	p.kind = KHUGEPAGED_PTE_SWAP;
	return p;
}

/* A present anonymous page that nothing else holds. */
khugepaged_pte_info page_pte(bool writable = true, bool referenced = true)
{
	khugepaged_pte_info p{};
	p.kind = KHUGEPAGED_PTE_PRESENT;
	p.writable = writable;
	p.referenced = referenced;
	return p;
}

struct ScanOutcome {
	int result;
	khugepaged_scan_state st;
	int stopped_at;		/* entry that ended the scan, or NR */
};

/* Runs the range as the scanner does: entry by entry, the first failure
 * ends it, the verdict only after all 512. */
ScanOutcome scan(const std::vector<khugepaged_pte_info> &ptes, bool armed = false,
		 unsigned int max_none = DEF_NONE, unsigned int max_swap = DEF_SWAP)
{
	ScanOutcome o{SCAN_SUCCEED, {}, NR};

	EXPECT_EQ(ptes.size(), (size_t)NR);
	for (int i = 0; i < NR; i++) {
		o.result = khugepaged_scan_pte(&o.st, &ptes[i], armed, max_none, max_swap);
		if (o.result != SCAN_SUCCEED) {
			o.stopped_at = i;
			return o;
		}
	}
	o.result = khugepaged_scan_verdict(&o.st);
	return o;
}

std::vector<khugepaged_pte_info> range_of(khugepaged_pte_info p)
{
	return std::vector<khugepaged_pte_info>(NR, p);
}

TEST(KhugepagedScan, AllEmptyRefusedAtDefaultOnTheLastEntry)
{
	ScanOutcome o = scan(range_of(none_pte()));

	EXPECT_EQ(o.result, SCAN_EXCEED_NONE_PTE);
	EXPECT_EQ(o.stopped_at, NR - 1);
	EXPECT_EQ(o.st.none_or_zero, DEF_NONE);
}

TEST(KhugepagedScan, OnePagePlus511EmptyPassesTheScan)
{
	auto r = range_of(none_pte());

	r[300] = page_pte();
	ScanOutcome o = scan(r);
	EXPECT_EQ(o.result, SCAN_SUCCEED);
	EXPECT_EQ(o.st.none_or_zero, 511U);
	EXPECT_EQ(o.st.referenced, 1U);
	/* Too few referenced entries for the collapse's swap-in step. */
	EXPECT_LT(o.st.referenced, (unsigned int)NR / 2);
}

struct Case {
	const char *name;
	std::vector<std::pair<int, khugepaged_pte_info>> changes;	/* over all-writable-young */
	bool armed;
	unsigned int max_none;
	unsigned int max_swap;
	int want;
	int stop;	/* entry expected to end the scan; NR when it ran through */
};

khugepaged_pte_info with(khugepaged_pte_info p, bool khugepaged_pte_info::*field)
{
	p.*field = true;
	return p;
}

std::vector<std::pair<int, khugepaged_pte_info>> swapped(int n)
{
	std::vector<std::pair<int, khugepaged_pte_info>> v;

	for (int i = 0; i < n; i++)
		v.push_back({i * 7, swap_pte()});
	return v;
}

TEST(KhugepagedScan, DecisionTable)
{
	const Case cases[] = {
		{"full writable range", {}, false, DEF_NONE, DEF_SWAP, SCAN_SUCCEED, NR},
		{"no empty entry allowed", {{17, none_pte()}}, false, 0, DEF_SWAP,
		 SCAN_EXCEED_NONE_PTE, 17},
		{"user-fault area with a hole", {{5, none_pte()}}, true, DEF_NONE, DEF_SWAP,
		 SCAN_EXCEED_NONE_PTE, 5},
		{"user-fault area without holes", {}, true, DEF_NONE, DEF_SWAP, SCAN_SUCCEED, NR},
		{"64 swapped entries", swapped(64), false, DEF_NONE, DEF_SWAP, SCAN_SUCCEED, NR},
		{"65 swapped entries", swapped(65), false, DEF_NONE, DEF_SWAP,
		 SCAN_EXCEED_SWAP_PTE, 64 * 7},
		{"one extra pin", {{100, with(page_pte(), &khugepaged_pte_info::bad_count)}}, false,
		 DEF_NONE, DEF_SWAP, SCAN_PAGE_COUNT, 100},
		{"special frame", {{3, with(page_pte(), &khugepaged_pte_info::page_null)}}, false,
		 DEF_NONE, DEF_SWAP, SCAN_PAGE_NULL, 3},
		{"part of a huge page", {{4, with(page_pte(), &khugepaged_pte_info::compound)}},
		 false, DEF_NONE, DEF_SWAP, SCAN_PAGE_COMPOUND, 4},
		{"distant node", {{6, with(page_pte(), &khugepaged_pte_info::scan_abort)}}, false,
		 DEF_NONE, DEF_SWAP, SCAN_SCAN_ABORT, 6},
		{"off the LRU", {{7, with(page_pte(), &khugepaged_pte_info::not_lru)}}, false,
		 DEF_NONE, DEF_SWAP, SCAN_PAGE_LRU, 7},
		{"locked page", {{8, with(page_pte(), &khugepaged_pte_info::locked)}}, false,
		 DEF_NONE, DEF_SWAP, SCAN_PAGE_LOCK, 8},
		{"file page", {{9, with(page_pte(), &khugepaged_pte_info::not_anon)}}, false,
		 DEF_NONE, DEF_SWAP, SCAN_PAGE_ANON, 9},
		/* The first failing entry decides, and within an entry the
		 * tests go in their order. */
		{"first failure wins",
		 {{20, with(page_pte(), &khugepaged_pte_info::bad_count)},
		  {10, with(page_pte(), &khugepaged_pte_info::locked)}},
		 false, DEF_NONE, DEF_SWAP, SCAN_PAGE_LOCK, 10},
		{"compound before locked",
		 {{11, with(with(page_pte(), &khugepaged_pte_info::locked),
			    &khugepaged_pte_info::compound)}},
		 false, DEF_NONE, DEF_SWAP, SCAN_PAGE_COMPOUND, 11},
	};

	for (const Case &c : cases) {
		auto r = range_of(page_pte());

		for (const auto &ch : c.changes)
			r[ch.first] = ch.second;
		ScanOutcome o = scan(r, c.armed, c.max_none, c.max_swap);
		EXPECT_EQ(o.result, c.want) << c.name;
		EXPECT_EQ(o.stopped_at, c.stop) << c.name;
	}
}

TEST(KhugepagedScan, ReadOnlyAndUnreferencedRanges)
{
	EXPECT_EQ(scan(range_of(page_pte(false, true))).result, SCAN_PAGE_RO);
	EXPECT_EQ(scan(range_of(page_pte(true, false))).result, SCAN_LACK_REFERENCED_PAGE);

	/* One writable entry is enough. */
	auto r = range_of(page_pte(false, true));
	r[511] = page_pte(true, false);
	EXPECT_EQ(scan(r).result, SCAN_SUCCEED);
}

/* ------------------------------------------------------------ tmpfs */

int shmem_scan(int present, int swap, unsigned int max_none, int bad_at = -1,
	       int compound_at = -1)
{
	khugepaged_shmem_state st{};
	int seen = 0;

	for (int i = 0; i < present + swap; i++) {
		khugepaged_slot_info s{};

		s.swap = i >= present;
		s.bad_count = i == bad_at;
		s.compound = i == compound_at;
		int r = khugepaged_shmem_slot(&st, &s, DEF_SWAP);
		if (r != SCAN_SUCCEED)
			return r;
		seen++;
	}
	EXPECT_EQ(seen, present + swap);
	EXPECT_EQ(st.present, (unsigned int)present);
	return khugepaged_shmem_verdict(&st, max_none);
}

TEST(KhugepagedShmemScan, DecisionTable)
{
	struct {
		const char *name;
		int present, swap;
		unsigned int max_none;
		int bad_at, compound_at;
		int want;
	} cases[] = {
		{"300 of 512 at the default", 300, 0, DEF_NONE, -1, -1, SCAN_SUCCEED},
		{"300 of 512 with max_ptes_none 200", 300, 0, 200, -1, -1, SCAN_EXCEED_NONE_PTE},
		{"312 of 512 with max_ptes_none 200", 312, 0, 200, -1, -1, SCAN_SUCCEED},
		{"empty range", 0, 0, DEF_NONE, -1, -1, SCAN_EXCEED_NONE_PTE},
		{"one page", 1, 0, DEF_NONE, -1, -1, SCAN_SUCCEED},
		{"64 swapped", 400, 64, DEF_NONE, -1, -1, SCAN_SUCCEED},
		{"65 swapped", 400, 65, DEF_NONE, -1, -1, SCAN_EXCEED_SWAP_PTE},
		{"a pinned page", 512, 0, DEF_NONE, 200, -1, SCAN_PAGE_COUNT},
		{"a huge page", 512, 0, DEF_NONE, -1, 0, SCAN_PAGE_COMPOUND},
	};

	for (const auto &c : cases)
		EXPECT_EQ(shmem_scan(c.present, c.swap, c.max_none, c.bad_at, c.compound_at), c.want)
			<< c.name;
}

/* ------------------------------------------------------------ nodes */

TEST(KhugepagedNode, MostLoadedThenRoundRobinAmongEquals)
{
	int last = -1;
	int load[4] = {0, 0, 0, 0};

	EXPECT_EQ(khugepaged_pick_node(load, 4, &last), 0);

	int skewed[4] = {1, 5, 2, 0};
	last = -1;
	EXPECT_EQ(khugepaged_pick_node(skewed, 4, &last), 1);
	EXPECT_EQ(last, 1);

	int even[4] = {3, 0, 3, 3};
	last = -1;
	EXPECT_EQ(khugepaged_pick_node(even, 4, &last), 0);
	EXPECT_EQ(khugepaged_pick_node(even, 4, &last), 2);
	EXPECT_EQ(khugepaged_pick_node(even, 4, &last), 3);
	EXPECT_EQ(khugepaged_pick_node(even, 4, &last), 0);
}

/* ------------------------------------------------------------ tunables */

TEST(KhugepagedTunables, StoreTable)
{
	struct {
		const char *text;
		unsigned long long min, max;
		ssize_t want;
		unsigned int value;	/* after the store (starts at 77) */
	} cases[] = {
		{"0", 1, UINT_MAX, -EINVAL, 77},		/* pages_to_scan */
		{"1", 1, UINT_MAX, 1, 1},
		{"4294967295\n", 1, UINT_MAX, 11, UINT_MAX},
		{"4294967296", 1, UINT_MAX, -EINVAL, 77},
		{"512", 0, 511, -EINVAL, 77},			/* max_ptes_none */
		{"511\n", 0, 511, 4, 511},
		{"0", 0, 511, 1, 0},
		{"abc", 0, 511, -EINVAL, 77},
		{"-1", 0, 511, -EINVAL, 77},
		{"99999999999999999999999", 0, UINT_MAX, -EINVAL, 77},	/* parser overflow */
	};

	for (const auto &c : cases) {
		unsigned int var = 77;

		EXPECT_EQ(khugepaged_tunable_store(&var, c.text, strlen(c.text), c.min, c.max), c.want)
			<< c.text;
		EXPECT_EQ(var, c.value) << c.text;
	}
}

} // namespace
