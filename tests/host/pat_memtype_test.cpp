/* Memory-type tracking over a fake memory map (RAM at 1-2 MiB and 3-4
 * MiB, everything else device memory): the conflict rules of the interval
 * tree, shrinking and freeing, RAM pages marked in their flags, mixed and
 * untracked ranges, the MTRR fall-back for write-back, I/O reservations
 * with their direct-map fix-up, user mappings of frames, and the tree
 * against a brute-force model under random traffic. */
#include <gtest/gtest.h>
#include <random>
#include <string>
#include "pat_env.h"

#include <kovra/errno.h>
#include <kovra/mm.h>
#include <kovra/seq_file.h>
#include <asm/pat.h>
#include "../../arch/x86/mm/pat_internal.h"

namespace kovra {
extern std::string host_log;
extern int host_warn_count;
}

using namespace kovra;

namespace {

constexpr enum page_cache_mode WB = _PAGE_CACHE_MODE_WB, WC = _PAGE_CACHE_MODE_WC,
				UCM = _PAGE_CACHE_MODE_UC_MINUS, UC = _PAGE_CACHE_MODE_UC,
				WT = _PAGE_CACHE_MODE_WT, WP = _PAGE_CACHE_MODE_WP;

constexpr u64 DEV = 0xfed00000;		/* device memory */
constexpr u64 RAM = 0x100000;		/* RAM, frames 0x100-0x1ff */

/* Everything reserved in a test is freed again through this list, so the
 * tree is empty between tests. */
class PatMemtype : public ::testing::Test {
protected:
	std::vector<std::pair<u64, u64>> held;

	void SetUp() override
	{
		host_pat_reset();
		/* The standard PAT, so that WC, UC- and WT have bits. */
		__init_cache_modes(PAT_VALUE_DEFAULT);
		host_log.clear();
		host_warn_count = 0;
	}
	void TearDown() override
	{
		for (auto it = held.rbegin(); it != held.rend(); ++it)
			EXPECT_EQ(free_memtype(it->first, it->second), 0);
		struct memtype m;
		EXPECT_EQ(rbt_memtype_copy_nth_element(&m, 1), 1) << "tree left non-empty";
	}
	int reserve(u64 s, u64 e, enum page_cache_mode req, enum page_cache_mode *out)
	{
		int ret = reserve_memtype(s, e, req, out);
		if (ret == 0)
			held.push_back({ s, e });
		return ret;
	}
	void forget(u64 s, u64 e)
	{
		for (auto it = held.begin(); it != held.end(); ++it)
			if (it->first == s && it->second == e) {
				held.erase(it);
				return;
			}
	}
};

struct ConflictCase {
	const char *name;
	u64 start, end;
	enum page_cache_mode req;
	bool with_out;
	int ret;
	enum page_cache_mode out;
};

TEST_F(PatMemtype, ConflictRules)
{
	/* The fixture: [DEV, DEV + 0x3000) reserved WC. */
	const ConflictCase cases[] = {
		{ "same range, same type", DEV, DEV + 0x3000, WC, false, 0, WC },
		{ "overlap, same type", DEV + 0x2000, DEV + 0x5000, WC, false, 0, WC },
		{ "overlap, other type", DEV + 0x1000, DEV + 0x2000, UCM, false, -EBUSY, UCM },
		{ "overlap, other type, adopting", DEV + 0x1000, DEV + 0x2000, UCM, true, 0, WC },
		{ "inside, UC", DEV + 0x1000, DEV + 0x1001, UC, false, -EBUSY, UC },
		{ "adjacent after, other type", DEV + 0x3000, DEV + 0x4000, UCM, false, 0, UCM },
		{ "adjacent before, other type", DEV - 0x1000, DEV, UC, false, 0, UC },
		{ "covering, other type", DEV - 0x1000, DEV + 0x4000, WT, false, -EBUSY, WT },
		{ "covering, adopting", DEV - 0x1000, DEV + 0x4000, WT, true, 0, WC },
	};
	for (const auto &c : cases) {
		ASSERT_EQ(reserve(DEV, DEV + 0x3000, WC, nullptr), 0);
		enum page_cache_mode out = (enum page_cache_mode)7;
		host_log.clear();
		EXPECT_EQ(reserve(c.start, c.end, c.req, c.with_out ? &out : nullptr), c.ret) << c.name;
		if (c.with_out)
			EXPECT_EQ(out, c.out) << c.name;
		if (c.ret == -EBUSY)
			EXPECT_NE(host_log.find("x86/PAT: host:7 conflicting memory types"), std::string::npos)
				<< c.name << ": " << host_log;
		if (c.ret == 0)
			EXPECT_EQ(lookup_memtype(c.start), c.out) << c.name;
		TearDown();
		held.clear();
	}
}

TEST_F(PatMemtype, ConflictMessageNamesBothTypes)
{
	ASSERT_EQ(reserve(DEV, DEV + 0x1000, WC, nullptr), 0);
	host_log.clear();
	EXPECT_EQ(reserve(DEV, DEV + 0x1000, UC, nullptr), -EBUSY);
	EXPECT_NE(host_log.find("conflicting memory types fed00000-fed01000 uncached<->write-combining"),
		  std::string::npos) << host_log;
	EXPECT_NE(host_log.find("reserve_memtype failed [mem 0xfed00000-0xfed00fff], track uncached, req uncached"),
		  std::string::npos) << host_log;
}

/* A later record disagreeing with the adopted type is a conflict too. */
TEST_F(PatMemtype, EveryOverlapMustAgreeWithTheAdoptedType)
{
	ASSERT_EQ(reserve(DEV, DEV + 0x1000, WC, nullptr), 0);
	ASSERT_EQ(reserve(DEV + 0x2000, DEV + 0x3000, UCM, nullptr), 0);
	enum page_cache_mode out;
	EXPECT_EQ(reserve(DEV, DEV + 0x3000, WC, &out), -EBUSY);
	EXPECT_EQ(reserve(DEV + 0x1000, DEV + 0x3000, WC, &out), 0);
	EXPECT_EQ(out, UCM);
}

TEST_F(PatMemtype, FreeingWhatWasNeverReserved)
{
	EXPECT_EQ(free_memtype(DEV, DEV + 0x1000), -EINVAL);
	EXPECT_NE(host_log.find("x86/PAT: host:7 freeing invalid memtype [mem 0xfed00000-0xfed00fff]"),
		  std::string::npos) << host_log;

	/* Overlapping but not the same range. */
	ASSERT_EQ(reserve(DEV, DEV + 0x2000, UCM, nullptr), 0);
	EXPECT_EQ(free_memtype(DEV, DEV + 0x1000), -EINVAL);
	EXPECT_EQ(free_memtype(DEV - 0x1000, DEV + 0x2000), -EINVAL);
}

TEST_F(PatMemtype, FreeingTheTailShortensTheRecord)
{
	ASSERT_EQ(reserve(DEV, DEV + 0x4000, UCM, nullptr), 0);
	forget(DEV, DEV + 0x4000);
	EXPECT_EQ(free_memtype(DEV + 0x1000, DEV + 0x4000), 0);

	struct memtype m;
	ASSERT_EQ(rbt_memtype_copy_nth_element(&m, 1), 0);
	EXPECT_EQ(m.start, DEV);
	EXPECT_EQ(m.end, DEV + 0x1000);
	EXPECT_EQ(lookup_memtype(DEV + 0x1000), UCM) << "nothing covers it: the default";
	EXPECT_EQ(free_memtype(DEV, DEV + 0x4000), -EINVAL);
	EXPECT_EQ(free_memtype(DEV, DEV + 0x1000), 0);
}

TEST_F(PatMemtype, DuplicateRecordsAreFreedOneAtATime)
{
	ASSERT_EQ(reserve(DEV, DEV + 0x1000, WC, nullptr), 0);
	ASSERT_EQ(reserve(DEV, DEV + 0x1000, WC, nullptr), 0);
	forget(DEV, DEV + 0x1000);
	EXPECT_EQ(free_memtype(DEV, DEV + 0x1000), 0);
	EXPECT_EQ(lookup_memtype(DEV), WC) << "the second mapping still holds it";
	EXPECT_EQ(reserve(DEV, DEV + 0x1000, UC, nullptr), -EBUSY);
}

TEST_F(PatMemtype, WriteBackOfDeviceMemoryFollowsTheMtrrs)
{
	enum page_cache_mode out;

	/* No MTRR type: uncached-minus. */
	ASSERT_EQ(reserve(DEV, DEV + 0x1000, WB, &out), 0);
	EXPECT_EQ(out, UCM);
	EXPECT_EQ(lookup_memtype(DEV), UCM);

	host_mtrr_type = 6;
	ASSERT_EQ(reserve(DEV + 0x10000, DEV + 0x11000, WB, &out), 0);
	EXPECT_EQ(out, WB);
	/* Other requests are not touched. */
	host_mtrr_type = 0;
	ASSERT_EQ(reserve(DEV + 0x20000, DEV + 0x21000, WC, &out), 0);
	EXPECT_EQ(out, WC);
}

TEST_F(PatMemtype, RamPagesCarryTheirMode)
{
	const unsigned long mask = (1UL << PG_arch_1) | (1UL << PG_uncached);
	const struct {
		enum page_cache_mode req;
		unsigned long flags;
	} cases[] = {
		{ WC, 1UL << PG_arch_1 },
		{ UCM, 1UL << PG_uncached },
		{ WT, mask },
	};
	host_set_page_flags(0x101, 1UL << PG_reserved);
	for (const auto &c : cases) {
		enum page_cache_mode out;
		ASSERT_EQ(reserve_memtype(RAM, RAM + 0x3000, c.req, &out), 0);
		EXPECT_EQ(out, c.req);
		for (unsigned long pfn = 0x100; pfn < 0x103; pfn++)
			EXPECT_EQ(host_page_flags(pfn) & mask, c.flags) << pfn;
		EXPECT_EQ(host_page_flags(0x101) & (1UL << PG_reserved), 1UL << PG_reserved)
			<< "other flags stay";
		EXPECT_EQ(host_page_flags(0x103) & mask, 0u);
		EXPECT_EQ(lookup_memtype(RAM + 0x2000), c.req);

		/* Taken until freed: another request of any mode is refused
		 * and told the mode the pages have. */
		EXPECT_EQ(reserve_memtype(RAM + 0x2000, RAM + 0x4000, WB, &out), -EBUSY);
		EXPECT_EQ(out, c.req);
		EXPECT_EQ(host_page_flags(0x103) & mask, 0u) << "nothing marked on failure";
		EXPECT_EQ(reserve_memtype(RAM, RAM + 0x1000, WP, &out), -EINVAL);
		EXPECT_EQ(out, UCM);

		EXPECT_EQ(free_memtype(RAM, RAM + 0x3000), 0);
		for (unsigned long pfn = 0x100; pfn < 0x103; pfn++)
			EXPECT_EQ(host_page_flags(pfn) & mask, 0u);
		EXPECT_EQ(lookup_memtype(RAM), WB);
	}
	EXPECT_EQ(rbt_memtype_lookup(RAM), nullptr) << "RAM needs no records";
}

TEST_F(PatMemtype, UncachedRamIsRecordedAsUncachedMinus)
{
	enum page_cache_mode out;

	ASSERT_EQ(reserve_memtype(RAM, RAM + 0x1000, UC, &out), 0);
	EXPECT_EQ(out, UCM);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(lookup_memtype(RAM), UCM);
	EXPECT_EQ(free_memtype(RAM, RAM + 0x1000), 0);
}

TEST_F(PatMemtype, MixedRangesAreRefused)
{
	enum page_cache_mode out;

	/* From below 1 MiB into RAM; from RAM into the hole above it; from a
	 * hole across RAM. */
	const std::pair<u64, u64> ranges[] = {
		{ 0xff000, 0x101000 }, { 0x1ff000, 0x201000 }, { 0x2ff000, 0x301000 },
	};
	for (auto &r : ranges) {
		EXPECT_EQ(reserve_memtype(r.first, r.second, WC, &out), -EINVAL) << std::hex << r.first;
		EXPECT_EQ(free_memtype(r.first, r.second), -EINVAL) << std::hex << r.first;
	}
	EXPECT_EQ(pat_pagerange_is_ram(0x100000, 0x200000), 1);
	EXPECT_EQ(pat_pagerange_is_ram(0x200000, 0x300000), 0);
	EXPECT_EQ(pat_pagerange_is_ram(0x0, 0x100000), 0) << "below 1 MiB is never RAM";
	/* A gap after RAM is seen too: its frames are not RAM pages. */
	EXPECT_EQ(pat_pagerange_is_ram(0x3ff000, 0x500000), -1);
	EXPECT_EQ(pat_pagerange_is_ram(0x3ff000, 0x400000), 1);
}

TEST_F(PatMemtype, LegacyWindowIsNeverTracked)
{
	enum page_cache_mode out;

	ASSERT_EQ(reserve_memtype(0xa0000, 0xc0000, UC, &out), 0);
	EXPECT_EQ(out, WB);
	EXPECT_EQ(reserve_memtype(0xa0000, 0xc0000, WC, nullptr), 0);
	EXPECT_EQ(lookup_memtype(0xb8000), WB);
	EXPECT_EQ(free_memtype(0xa0000, 0xc0000), 0);
	EXPECT_EQ(free_memtype(0xa0000, 0x100000), 0) << "nothing to find, nothing to refuse";
	struct memtype m;
	EXPECT_EQ(rbt_memtype_copy_nth_element(&m, 1), 1);
}

TEST_F(PatMemtype, WithoutPatEverythingIsGrantedAndNothingKept)
{
	enum page_cache_mode out;

	__pat_enabled = 0;
	ASSERT_EQ(reserve_memtype(DEV, DEV + 0x1000, WC, &out), 0);
	EXPECT_EQ(out, WC);
	ASSERT_EQ(reserve_memtype(DEV, DEV + 0x1000, UC, &out), 0);
	EXPECT_EQ(out, UC);
	EXPECT_EQ(free_memtype(DEV, DEV + 0x5000), 0);
	struct memtype m;
	EXPECT_EQ(rbt_memtype_copy_nth_element(&m, 1), 1);
}

TEST_F(PatMemtype, RecordsListInAddressOrder)
{
	const u64 starts[] = { DEV + 0x5000, DEV, DEV + 0x9000, DEV + 0x2000, DEV + 0x2000 };
	for (u64 s : starts)
		ASSERT_EQ(reserve(s, s + 0x1000, UCM, nullptr), 0);

	u64 last = 0;
	int n = 0;
	struct memtype m;
	while (rbt_memtype_copy_nth_element(&m, n + 1) == 0) {
		EXPECT_GE(m.start, last);
		EXPECT_EQ(m.type, UCM);
		last = m.start;
		n++;
	}
	EXPECT_EQ(n, 5);
}

TEST_F(PatMemtype, IoReservationsAndTheModesTheyMayGet)
{
	enum page_cache_mode pcm;

	/* WC over a range already mapped write-back cannot be had. */
	host_mtrr_type = 6;
	ASSERT_EQ(reserve(DEV, DEV + 0x1000, WB, nullptr), 0);
	pcm = WC;
	EXPECT_EQ(io_reserve_memtype(DEV, DEV + 0x1000, &pcm), -EBUSY);
	EXPECT_EQ(pcm, WC);

	/* UC- over write-combining gets write-combining. */
	ASSERT_EQ(reserve(DEV + 0x10000, DEV + 0x11000, WC, nullptr), 0);
	pcm = UCM;
	ASSERT_EQ(io_reserve_memtype(DEV + 0x10000, DEV + 0x11000, &pcm), 0);
	held.push_back({ DEV + 0x10000, DEV + 0x11000 });
	EXPECT_EQ(pcm, WC);

	/* WT over write-combining is refused, and nothing is left behind. */
	pcm = WT;
	EXPECT_EQ(io_reserve_memtype(DEV + 0x10000, DEV + 0x11000, &pcm), -EBUSY);

	EXPECT_EQ(arch_io_reserve_memtype_wc(DEV + 0x20000, 0x1000), 0);
	EXPECT_EQ(lookup_memtype(DEV + 0x20000), WC);
	arch_io_free_memtype_wc(DEV + 0x20000, 0x1000);
	EXPECT_EQ(lookup_memtype(DEV + 0x20000), UCM);
	EXPECT_TRUE(host_change_attr_calls.empty()) << "device memory has no direct-map alias";
}

TEST_F(PatMemtype, NewModeRules)
{
	const enum page_cache_mode modes[] = { WB, WC, UCM, UC, WT, WP };
	for (auto req : modes)
		for (auto got : modes) {
			bool refused = (got == WB && (req == UCM || req == WC || req == WT)) ||
				       (req == WT && got == WC);
			EXPECT_EQ(is_new_memtype_allowed(DEV, 0x1000, req, got), !refused)
				<< req << " " << got;
			EXPECT_TRUE(is_new_memtype_allowed(0xa0000, 0x1000, req, got));
		}
}

TEST_F(PatMemtype, RamAliasFollowsTheMode)
{
	enum page_cache_mode pcm = WC;

	ASSERT_EQ(io_reserve_memtype(RAM, RAM + 0x2000, &pcm), 0);
	ASSERT_EQ(host_change_attr_calls.size(), 1u);
	EXPECT_EQ(host_change_attr_calls[0].vaddr, page_offset_base + RAM);
	EXPECT_EQ(host_change_attr_calls[0].size, 0x2000u);
	EXPECT_EQ(host_change_attr_calls[0].pcm, WC);
	io_free_memtype(RAM, RAM + 0x2000);

	/* Reaching past the end of the direct map: cut there, last page
	 * included. */
	host_change_attr_calls.clear();
	EXPECT_EQ(kernel_map_sync_memtype(0x3fe000, 0x10000, UCM), 0);
	ASSERT_EQ(host_change_attr_calls.size(), 1u);
	EXPECT_EQ(host_change_attr_calls[0].size, 0x2000u);

	/* Above the direct map, or not RAM: nothing to do. */
	host_change_attr_calls.clear();
	EXPECT_EQ(kernel_map_sync_memtype(0x400000, 0x1000, UCM), 0);
	EXPECT_EQ(kernel_map_sync_memtype(0x200000, 0x1000, UCM), 0);
	EXPECT_TRUE(host_change_attr_calls.empty());

	/* A failing change undoes the reservation. */
	host_change_attr_ret = -ENOMEM;
	pcm = WC;
	EXPECT_EQ(io_reserve_memtype(RAM, RAM + 0x1000, &pcm), -EBUSY);
	EXPECT_NE(host_log.find("x86/PAT: host:7 ioremap_change_attr failed write-combining for [mem 0x00100000-0x00100fff]"),
		  std::string::npos) << host_log;
	EXPECT_EQ(lookup_memtype(RAM), WB);
}

TEST_F(PatMemtype, UserMappingsOfFrames)
{
	/* Device memory: the protection carries the mode it gets. */
	pgprot_t prot = __pgprot(0x8000000000000027UL | cachemode2protval(UCM));
	ASSERT_EQ(reserve(DEV, DEV + 0x1000, WC, nullptr), 0);
	ASSERT_EQ(reserve_pfn_range(DEV, 0x1000, &prot, 0), 0);
	held.push_back({ DEV, DEV + 0x1000 });
	EXPECT_EQ(pgprot2cachemode(prot), WC);
	EXPECT_EQ(pgprot_val(prot) & ~_PAGE_CACHE_MASK, 0x8000000000000027UL);

	/* Strict: nothing but the asked mode. */
	prot = __pgprot(cachemode2protval(UCM));
	EXPECT_EQ(reserve_pfn_range(DEV, 0x1000, &prot, 1), -EINVAL);
	EXPECT_NE(host_log.find("map pfn expected mapping type uncached-minus for [mem 0xfed00000-0xfed00fff], got write-combining"),
		  std::string::npos) << host_log;

	/* RAM is not counted; the mapping takes the pages' mode. */
	ASSERT_EQ(reserve_memtype(RAM, RAM + 0x1000, WC, nullptr), 0);
	prot = __pgprot(0x27);
	ASSERT_EQ(reserve_pfn_range(RAM, 0x1000, &prot, 0), 0);
	EXPECT_EQ(pgprot2cachemode(prot), WC);
	EXPECT_NE(host_log.find("map pfn RAM range req write-back for [mem 0x00100000-0x00100fff], got write-combining"),
		  std::string::npos) << host_log;
	free_pfn_range(RAM, 0x1000);
	EXPECT_EQ(lookup_memtype(RAM), WC) << "freeing a user mapping leaves RAM alone";
	EXPECT_EQ(free_memtype(RAM, RAM + 0x1000), 0);

	/* Freed through the user path. */
	prot = __pgprot(cachemode2protval(UC));
	ASSERT_EQ(reserve_pfn_range(DEV + 0x8000, 0x2000, &prot, 1), 0);
	EXPECT_EQ(lookup_memtype(DEV + 0x9000), UC);
	free_pfn_range(DEV + 0x8000, 0x2000);
	EXPECT_EQ(lookup_memtype(DEV + 0x9000), UCM);
}

/*
 * Random traffic against a list that applies the same rules by brute
 * force: which requests conflict, what mode an adopting request gets, and
 * what a lookup finds.  This exercises rebalancing with the subtree
 * maximum kept through inserts, erases and shortened records.
 */
TEST_F(PatMemtype, MatchesABruteForceModel)
{
	struct rec { u64 s, e; enum page_cache_mode t; };
	std::vector<rec> model;
	std::mt19937 rng(12345);
	const enum page_cache_mode types[] = { WC, UCM, UC };

	for (int step = 0; step < 4000; step++) {
		u64 s = DEV + (u64)(rng() % 64) * 0x1000;
		u64 e = s + (u64)(1 + rng() % 8) * 0x1000;
		int op = rng() % 10;

		if (op < 5) {
			enum page_cache_mode req = types[rng() % 3], out = WB;
			bool adopt = rng() % 2;
			/* Model: lowest-start overlap decides the adopted type;
			 * every overlap must agree with it. */
			const rec *lowest = nullptr;
			for (auto &r : model)
				if (r.s < e && r.e > s && (!lowest || r.s < lowest->s))
					lowest = &r;
			enum page_cache_mode found = req;
			bool conflict = false;
			if (lowest) {
				if (!adopt && lowest->t != req)
					conflict = true;
				found = lowest->t;
			}
			for (auto &r : model)
				if (r.s < e && r.e > s && r.t != found)
					conflict = true;

			int ret = reserve_memtype(s, e, req, adopt ? &out : nullptr);
			ASSERT_EQ(ret, conflict ? -EBUSY : 0) << "step " << step;
			if (!ret) {
				if (adopt)
					ASSERT_EQ(out, found);
				model.push_back({ s, e, found });
			}
		} else if (op < 8 && !model.empty()) {
			size_t i = rng() % model.size();
			rec r = model[i];
			ASSERT_EQ(free_memtype(r.s, r.e), 0) << "step " << step;
			/* Any record with the same range is as good. */
			model.erase(model.begin() + i);
		} else if (op < 9 && !model.empty()) {
			/* Drop the tail of a record: the first (in start order)
			 * record with an earlier start and the same end, unless
			 * an exact match exists. */
			size_t i = rng() % model.size();
			rec r = model[i];
			if (r.e - r.s < 0x2000)
				continue;
			u64 c = r.s + 0x1000;
			bool exact = false;
			for (auto &x : model)
				exact |= x.s == c && x.e == r.e;
			if (exact)
				continue;
			rec *victim = nullptr;
			for (auto &x : model)
				if (x.s < c && x.e == r.e && (!victim || x.s < victim->s))
					victim = &x;
			/* Several candidates with the same start: the model
			 * cannot tell which the tree picks; they are equal. */
			ASSERT_EQ(free_memtype(c, r.e), 0) << "step " << step;
			victim->e = c;
		} else {
			u64 a = DEV + (u64)(rng() % 72) * 0x1000;
			const rec *lowest = nullptr;
			for (auto &r : model)
				if (r.s < a + 0x1000 && r.e > a && (!lowest || r.s < lowest->s))
					lowest = &r;
			ASSERT_EQ(lookup_memtype(a), lowest ? lowest->t : UCM) << "step " << step;
		}
	}
	for (auto &r : model)
		ASSERT_EQ(free_memtype(r.s, r.e), 0);
}

/* The list file: a header, then every record in address order, until the
 * position passes the last one. */
TEST_F(PatMemtype, MemtypeListFile)
{
	ASSERT_EQ(reserve(DEV + 0x4000, DEV + 0x5000, UC, nullptr), 0);
	ASSERT_EQ(reserve(DEV, DEV + 0x2000, WC, nullptr), 0);

	char buf[512];
	struct seq_file seq = {};
	seq.buf = buf;
	seq.size = sizeof(buf);
	loff_t pos = 0;
	for (void *v = memtype_seq_start(&seq, &pos); v; v = memtype_seq_next(&seq, v, &pos))
		ASSERT_EQ(memtype_seq_show(&seq, v), 0);
	memtype_seq_stop(&seq, nullptr);
	EXPECT_EQ(std::string(buf, seq.count), "PAT memtype list:\n"
						"write-combining @ 0xfed00000-0xfed02000\n"
						"uncached @ 0xfed04000-0xfed05000\n");
	EXPECT_EQ(pos, 3);

	/* Read on from a later position, as a second read() call does. */
	seq.count = 0;
	pos = 2;
	void *v = memtype_seq_start(&seq, &pos);
	ASSERT_NE(v, nullptr);
	memtype_seq_show(&seq, v);
	EXPECT_EQ(std::string(buf, seq.count), "uncached @ 0xfed04000-0xfed05000\n");
	EXPECT_EQ(memtype_seq_next(&seq, nullptr, &pos), nullptr);
}

} // namespace
