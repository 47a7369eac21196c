/* The firmware memory map: the normaliser, range editing, the "mem" and
 * "memmap" options, the page-frame limits, the PCI window and the default
 * memory set-up from the boot parameter block. */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <stdlib.h>
#include <string.h>

#include <kovra/errno.h>
#include <asm/e820.h>
#include <asm/setup.h>
#include <asm/x86_init.h>

namespace kovra {
extern std::string host_log;

/* What the code under test reads of the rest of start-up. */
struct boot_params boot_params;
unsigned long max_pfn;
struct x86_init_ops x86_init;

/* Setup data lives in host memory: its "physical address" is its address. */
int host_memremap_calls, host_memunmap_calls;
void *early_memremap(u64 phys_addr, unsigned long size)
{
	host_memremap_calls++;
	return (void *)phys_addr;
}
void early_memunmap(void *addr, unsigned long size)
{
	host_memunmap_calls++;
}
} // namespace kovra

using namespace kovra;

namespace {

struct Range {
	u64 addr, size;
	u32 type;
	bool operator==(const Range &o) const
	{
		return addr == o.addr && size == o.size && type == o.type;
	}
};

std::ostream &operator<<(std::ostream &os, const Range &r)
{
	char buf[80];
	snprintf(buf, sizeof(buf), "{%#llx+%#llx t%u}", (unsigned long long)r.addr,
		 (unsigned long long)r.size, r.type);
	return os << buf;
}

std::vector<Range> ranges(const struct e820map *m)
{
	std::vector<Range> v;
	for (u32 i = 0; i < m->nr_map; i++)
		v.push_back({ m->map[i].addr, m->map[i].size, m->map[i].type });
	return v;
}

void load(struct e820map *m, const std::vector<Range> &v)
{
	m->nr_map = 0;
	for (auto &r : v)
		__e820_add_region(m, r.addr, r.size, r.type);
}

void sanitize(struct e820map *m)
{
	u32 nr = m->nr_map;
	ASSERT_EQ(sanitize_e820_map(m->map, E820_X_MAX, &nr), 0);
	m->nr_map = nr;
}

bool logged(const char *text)
{
	return host_log.find(text) != std::string::npos;
}

constexpr u32 RAM = E820_RAM, RSV = E820_RESERVED, ACPI = E820_ACPI, PRAM = E820_PRAM;
constexpr u64 M = 1ULL << 20, G = 1ULL << 30;

struct E820 : ::testing::Test {
	void SetUp() override
	{
		e820->nr_map = 0;
		e820_saved->nr_map = 0;
		memset(&kovra::boot_params, 0, sizeof(kovra::boot_params));
		max_pfn = 0;
		pci_mem_start = 0xaeedbabe;
		host_log.clear();
	}
};

/* ---------------------------------------------------------- normaliser */

TEST_F(E820, SanitiserTable)
{
	struct Case {
		const char *what;
		std::vector<Range> in, out;
	} cases[] = {
		{ "reserved inside RAM splits it",
		  { { 0, 0x10000000, RAM }, { 0x8000000, 0x1000000, RSV } },
		  { { 0, 0x8000000, RAM }, { 0x8000000, 0x1000000, RSV },
		    { 0x9000000, 0x7000000, RAM } } },
		{ "adjacent RAM merges",
		  { { 0x1000, 0x1000, RAM }, { 0, 0x1000, RAM } },
		  { { 0, 0x2000, RAM } } },
		{ "adjacent legacy persistent memory stays apart",
		  { { 0, 0x1000, PRAM }, { 0x1000, 0x1000, PRAM } },
		  { { 0, 0x1000, PRAM }, { 0x1000, 0x1000, PRAM } } },
		{ "overlapping legacy persistent memory is cut at every point",
		  { { 0, 0x2000, PRAM }, { 0x1000, 0x2000, PRAM } },
		  { { 0, 0x1000, PRAM }, { 0x1000, 0x1000, PRAM }, { 0x2000, 0x1000, PRAM } } },
		{ "higher type wins over a partial overlap",
		  { { 0, 0x3000, RSV }, { 0x1000, 0x3000, RAM } },
		  { { 0, 0x3000, RSV }, { 0x3000, 0x1000, RAM } } },
		{ "nested types",
		  { { 0, 0x3000, RSV }, { 0x1000, 0x1000, ACPI } },
		  { { 0, 0x1000, RSV }, { 0x1000, 0x1000, ACPI }, { 0x2000, 0x1000, RSV } } },
		{ "zero-sized entries and duplicates go, the rest is sorted",
		  { { 0x5000, 0x1000, RAM }, { 0x9000, 0, RSV }, { 0x5000, 0x1000, RAM },
		    { 0, 0x1000, RSV } },
		  { { 0, 0x1000, RSV }, { 0x5000, 0x1000, RAM } } },
		{ "an entry near the top of the address space",
		  { { ~0ULL - 0x1fff, 0x1000, RSV }, { 0, 0x1000, RAM } },
		  { { 0, 0x1000, RAM }, { ~0ULL - 0x1fff, 0x1000, RSV } } },
	};
	for (auto &c : cases) {
		load(e820, c.in);
		sanitize(e820);
		EXPECT_EQ(ranges(e820), c.out) << c.what;
	}
}

TEST_F(E820, SanitiserRefusesAndLeavesTheMapAlone)
{
	struct Case {
		const char *what;
		std::vector<Range> in;
	} cases[] = {
		{ "one entry", { { 0x1000, 0x1000, RAM } } },
		{ "no entry", {} },
		{ "an end that wraps", { { 0, 0x1000, RAM }, { ~0ULL - 0xfff, 0x1001, RSV },
					 { 0x1000, 0x1000, RAM } } },
	};
	for (auto &c : cases) {
		load(e820, c.in);
		u32 nr = e820->nr_map;
		EXPECT_EQ(sanitize_e820_map(e820->map, E820_X_MAX, &nr), -1) << c.what;
		EXPECT_EQ(nr, c.in.size()) << c.what;
		EXPECT_EQ(ranges(e820), c.in) << c.what;
	}
}

TEST_F(E820, SanitiserStopsWhenTheOutputIsFull)
{
	/* Three pieces come out of two entries; only two fit. */
	load(e820, { { 0, 0x10000, RAM }, { 0x4000, 0x1000, RSV } });
	u32 nr = 2;
	EXPECT_EQ(sanitize_e820_map(e820->map, 2, &nr), 0);
	EXPECT_EQ(nr, 2u);
	EXPECT_EQ(ranges(e820)[0], (Range{ 0, 0x4000, RAM }));
	EXPECT_EQ(ranges(e820)[1], (Range{ 0x4000, 0x1000, RSV }));
}

TEST_F(E820, SanitiserWithMoreEntriesThanItsCapacityIsFatal)
{
	load(e820, { { 0, 0x1000, RAM }, { 0x2000, 0x1000, RAM }, { 0x4000, 0x1000, RAM } });
	u32 nr = 3;
	EXPECT_DEATH(sanitize_e820_map(e820->map, 2, &nr), "BUG");
}

/* ------------------------------------------------------------ editing */

TEST_F(E820, AddingToAFullMapDropsTheRange)
{
	for (int i = 0; i < E820_X_MAX; i++)
		e820_add_region((u64)i * 0x2000, 0x1000, RAM);
	e820_add_region(0x10000000, 0x1000, RSV);
	EXPECT_EQ(e820->nr_map, (u32)E820_X_MAX);
	EXPECT_TRUE(logged("e820: too many entries; ignoring [mem 0x10000000-0x10000fff]"))
		<< host_log;
}

TEST_F(E820, UpdateRangeSplitsAndRetypes)
{
	struct Case {
		const char *what;
		std::vector<Range> in;
		u64 start, size;
		u64 changed;
		std::vector<Range> out;
	} cases[] = {
		{ "inside one entry", { { 0, 0x10000, RAM }, { 0x20000, 0x1000, RSV } },
		  0x4000, 0x1000, 0x1000,
		  { { 0, 0x4000, RAM }, { 0x4000, 0x1000, RSV }, { 0x5000, 0xb000, RAM },
		    { 0x20000, 0x1000, RSV } } },
		{ "head of an entry", { { 0x1000, 0x3000, RAM }, { 0x8000, 0x1000, ACPI } },
		  0, 0x2000, 0x1000,
		  { { 0x1000, 0x1000, RSV }, { 0x2000, 0x2000, RAM }, { 0x8000, 0x1000, ACPI } } },
		{ "tail of an entry and a whole one",
		  { { 0, 0x3000, RAM }, { 0x3000, 0x1000, ACPI }, { 0x4000, 0x1000, RAM } },
		  0x2000, 0x3000, 0x2000,
		  { { 0, 0x2000, RAM }, { 0x2000, 0x1000, RSV }, { 0x3000, 0x1000, ACPI },
		    { 0x4000, 0x1000, RSV } } },
		{ "to the end of the address space",
		  { { 0, 0x3000, RAM }, { 0x10000, 0x1000, RAM } },
		  0x2000, ~0ULL, 0x2000,
		  { { 0, 0x2000, RAM }, { 0x2000, 0x1000, RSV }, { 0x10000, 0x1000, RSV } } },
	};
	for (auto &c : cases) {
		load(e820, c.in);
		EXPECT_EQ(e820_update_range(c.start, c.size, RAM, RSV), c.changed) << c.what;
		sanitize(e820);
		EXPECT_EQ(ranges(e820), c.out) << c.what;
	}
	EXPECT_TRUE(logged("e820: update [mem 0x00004000-0x00004fff] usable ==> reserved\n"))
		<< host_log;
}

TEST_F(E820, UpdateRangeOfTheSavedMapLeavesTheWorkingMap)
{
	load(e820, { { 0, 0x10000, RAM } });
	load(e820_saved, { { 0, 0x10000, RAM } });
	EXPECT_EQ(__e820_update_range(e820_saved, 0x1000, 0x1000, RAM, RSV), 0x1000u);
	EXPECT_EQ(ranges(e820), (std::vector<Range>{ { 0, 0x10000, RAM } }));
	EXPECT_EQ(e820_saved->nr_map, 3u);
}

TEST_F(E820, UpdateRangeToTheSameTypeIsFatal)
{
	load(e820, { { 0, 0x10000, RAM } });
	EXPECT_DEATH(e820_update_range(0, 0x1000, RAM, RAM), "BUG");
}

TEST_F(E820, RemoveRange)
{
	struct Case {
		const char *what;
		u64 start, size;
		u32 old_type;
		int checktype;
		u64 removed;
		std::vector<Range> out;
	} cases[] = {
		{ "a hole in RAM", 0x2000, 0x1000, RAM, 1, 0x1000,
		  { { 0, 0x2000, RAM }, { 0x3000, 0x1000, RAM }, { 0x4000, 0x1000, RSV },
		    { 0x5000, 0x3000, RAM } } },
		{ "only RAM, across a reserved entry", 0x3000, 0x3000, RAM, 1, 0x2000,
		  { { 0, 0x3000, RAM }, { 0x4000, 0x1000, RSV }, { 0x6000, 0x2000, RAM } } },
		{ "every type", 0x3000, 0x3000, 0, 0, 0x3000,
		  { { 0, 0x3000, RAM }, { 0x6000, 0x2000, RAM } } },
		{ "everything from an address on", 0x1000, ~0ULL, RAM, 1, 0x3000 + 0x3000,
		  { { 0, 0x1000, RAM }, { 0x4000, 0x1000, RSV } } },
	};
	for (auto &c : cases) {
		load(e820, { { 0, 0x4000, RAM }, { 0x4000, 0x1000, RSV }, { 0x5000, 0x3000, RAM } });
		EXPECT_EQ(e820_remove_range(c.start, c.size, c.old_type, c.checktype), c.removed)
			<< c.what;
		sanitize(e820);
		EXPECT_EQ(ranges(e820), c.out) << c.what;
	}
}

TEST_F(E820, AnyAndAllMapped)
{
	load(e820, { { 0, 0x2000, RAM }, { 0x2000, 0x1000, RSV }, { 0x3000, 0x1000, RAM },
		     { 0x8000, 0x1000, RAM } });
	EXPECT_TRUE(e820_all_mapped(0x1000, 0x4000, 0));
	EXPECT_FALSE(e820_all_mapped(0x1000, 0x4000, RAM));
	EXPECT_TRUE(e820_all_mapped(0x3000, 0x4000, RAM));
	EXPECT_FALSE(e820_all_mapped(0x3000, 0x9000, 0));
	EXPECT_TRUE(e820_any_mapped(0x1fff, 0x2001, RSV));
	EXPECT_FALSE(e820_any_mapped(0x4000, 0x8000, 0));
	EXPECT_FALSE(e820_any_mapped(0, 0x8000, ACPI));
}

/* ------------------------------------------------------------ options */

TEST_F(E820, MemOptionRemovesRamAboveTheSize)
{
	char val[] = "1G";
	load(e820, { { 0, 0x9fc00, RAM }, { 0x100000, 2 * G, RAM }, { 3 * G, 0x1000, RSV } });
	EXPECT_EQ(parse_memopt(val), 0);
	sanitize(e820);
	EXPECT_EQ(ranges(e820), (std::vector<Range>{ { 0, 0x9fc00, RAM },
						     { 0x100000, G - 0x100000, RAM },
						     { 3 * G, 0x1000, RSV } }));
}

TEST_F(E820, MemOptionRefusals)
{
	std::vector<Range> map = { { 0, 0x9fc00, RAM }, { 0x100000, G, RAM } };
	char zero[] = "0", junk[] = "junk", nopentium[] = "nopentium";

	load(e820, map);
	EXPECT_EQ(parse_memopt(nullptr), -EINVAL);
	EXPECT_EQ(parse_memopt(zero), -EINVAL);
	EXPECT_EQ(parse_memopt(junk), -EINVAL);
	EXPECT_EQ(parse_memopt(nopentium), -EINVAL);
	EXPECT_EQ(ranges(e820), map);
	EXPECT_TRUE(logged("mem=nopentium ignored! (only supported on x86_32)\n"));
}

TEST_F(E820, MemmapExactmapWithTwoRanges)
{
	char val[] = "exactmap,640K@0,1G@1M";
	load(e820, { { 0, 0x9fc00, RAM }, { 0x100000, 0x7ff00000, RAM },
		     { 0xfec00000, 0x1000, RSV } });
	EXPECT_EQ(parse_memmap_opt(val), 0);
	finish_e820_parsing();
	EXPECT_EQ(saved_max_pfn, 0x80000u);
	EXPECT_EQ(ranges(e820), (std::vector<Range>{ { 0, 0xa0000, RAM }, { M, G, RAM } }));
	EXPECT_TRUE(logged("e820: user-defined physical RAM map:\n"));
	EXPECT_TRUE(logged("user: [mem 0x0000000000100000-0x00000000400fffff] usable\n"))
		<< host_log;
}

TEST_F(E820, MemmapExactmapWithOneRangePanics)
{
	char val[] = "exactmap,640K@0";
	load(e820, { { 0, 0x9fc00, RAM }, { 0x100000, G, RAM } });
	EXPECT_DEATH(
		{
			parse_memmap_opt(val);
			finish_e820_parsing();
		},
		"Invalid user supplied memory map");
}

TEST_F(E820, MemmapElements)
{
	char val[] = "4K#0x7000,8K$0x10000,1M!4G,huh,3M,0x1000@0x200000";
	load(e820, { { 0, 0x9fc00, RAM }, { M, 15 * M, RAM } });
	/* "huh" is refused, which makes the option malformed; the other
	 * elements still apply. */
	EXPECT_EQ(parse_memmap_opt(val), -EINVAL);
	sanitize(e820);
	EXPECT_EQ(ranges(e820), (std::vector<Range>{ { 0, 0x7000, RAM },
						     { 0x7000, 0x1000, ACPI },
						     { 0x8000, 0x8000, RAM },
						     { 0x10000, 0x2000, RSV },
						     { 0x12000, 0x9fc00 - 0x12000, RAM },
						     { M, 2 * M, RAM },
						     { 4 * G, M, PRAM } }));
}

/* Values that are not numbers, or that name nothing, are refused and leave
 * the map as it was; none is read as size or address 0. */
TEST_F(E820, MalformedMemoryOptionsLeaveTheMapAlone)
{
	struct {
		const char *opt, *val;
	} cases[] = {
		{ "mem", "abc" },	  { "mem", "K" },	    { "mem", "0" },
		{ "memmap", "abc" },	  { "memmap", "1G@abc" },   { "memmap", "1G@" },
		{ "memmap", "1G@1Gx" },   { "memmap", "0" },	    { "memmap", "1G$x" },
		{ "memmap", "0x8000000000000000@0x8000000000000000" },
	};
	std::vector<Range> map = { { 0, 0x9fc00, RAM }, { M, G, RAM } };

	for (auto &c : cases) {
		std::string v = c.val;
		load(e820, map);
		host_log.clear();
		int ret = strcmp(c.opt, "mem") == 0 ? parse_memopt(&v[0]) : parse_memmap_opt(&v[0]);
		EXPECT_EQ(ret, -EINVAL) << c.opt << "=" << c.val;
		EXPECT_EQ(ranges(e820), map) << c.opt << "=" << c.val;
	}
}

/* A list long enough to fill the table: the user's ranges that no longer
 * fit are refused, the firmware RAM at the top and the image stay. */
TEST_F(E820, MemmapListThatFillsTheTableRefusesTheUsersRanges)
{
	std::string val;
	for (int i = 0; i < 200; i++) {
		char el[48];
		snprintf(el, sizeof(el), "%s4K$%#llx", i ? "," : "", 32 * M + i * 0x10000ULL);
		val += el;
	}
	load(e820, { { 0, 0x9fc00, RAM }, { M, 2 * G - M, RAM }, { 4 * G, G, RAM } });
	EXPECT_EQ(parse_memmap_opt(&val[0]), -EINVAL);
	finish_e820_parsing();
	ASSERT_GE(e820->nr_map, 3u);
	ASSERT_LT(e820->nr_map, (u32)E820_X_MAX);
	EXPECT_TRUE(logged("e820: too many entries; ignoring [mem 0x"));
	/* Firmware RAM at both ends and the image at 16 MiB are intact. */
	EXPECT_EQ(ranges(e820).back(), (Range{ 4 * G, G, RAM }));
	EXPECT_TRUE(e820_all_mapped(16 * M, 32 * M, RAM));
	EXPECT_EQ(e820->map[e820->nr_map - 2].addr + e820->map[e820->nr_map - 2].size, 2 * G);
	EXPECT_EQ(e820->map[e820->nr_map - 2].type, RAM);
	/* The ranges that fit are reserved, in order from the first. */
	EXPECT_FALSE(e820_any_mapped(32 * M, 32 * M + 0x1000, RAM));
	EXPECT_TRUE(e820_any_mapped(32 * M, 32 * M + 0x1000, RSV));
}

/* The machine as e820_check_user_map sees it: RAM below 256 MiB only. */
std::vector<u64> probed;
bool ram_below_256m(u64 phys)
{
	probed.push_back(phys);
	return phys < 256 * M;
}

struct UserMap : E820 {
	void SetUp() override
	{
		/* Edits an earlier test left unjudged are dropped. */
		e820_check_user_map(0, ~0ULL, ram_below_256m);
		E820::SetUp();
		probed.clear();
		load(e820, firmware);
	}

	void options(const char *mem, const char *memmap)
	{
		std::string m = mem ? mem : "", mm = memmap ? memmap : "";
		if (mem)
			(void)parse_memopt(&m[0]);
		if (memmap)
			(void)parse_memmap_opt(&mm[0]);
		finish_e820_parsing();
		e820_check_user_map(16 * M, 20 * M, ram_below_256m);
	}

	const std::vector<Range> firmware = { { 0, 0x9fc00, RAM }, { M, 255 * M, RAM },
					      { 0xfffc0000, 0x40000, RSV } };
};

/* RAM the user names where the machine has none is taken out again; the
 * firmware RAM under it stays, and firmware RAM itself is never probed. */
TEST_F(UserMap, RamThatDoesNotExistIsIgnored)
{
	struct {
		const char *memmap;
		std::vector<Range> want;
		const char *message;
	} cases[] = {
		{ "1G@64G", firmware, "e820: no memory at [mem 0x1000000000-0x103fffffff]; ignoring it\n" },
		{ "1G@0", firmware, "e820: no memory at [mem 0x00000000-0x3fffffff]; ignoring it\n" },
		/* Inside firmware RAM: nothing to probe. */
		{ "64M@128M", firmware, nullptr },
		/* The second range reaches past 256M: only the firmware RAM
		 * under it is left. */
		{ "exactmap,640K@0,1G@1M", { { 0, 0xa0000, RAM }, { M, 255 * M, RAM } },
		  "e820: no memory at [mem 0x00100000-0x400fffff]; ignoring it\n" },
	};
	for (auto &c : cases) {
		SetUp();
		options(nullptr, c.memmap);
		EXPECT_EQ(ranges(e820), c.want) << c.memmap;
		EXPECT_EQ(logged("no memory at"), c.message != nullptr) << c.memmap;
		if (c.message)
			EXPECT_TRUE(logged(c.message)) << c.memmap << "\n" << host_log;
		for (u64 a : probed)
			EXPECT_FALSE(a >= M && a < 256 * M) << c.memmap << " probed firmware RAM " << a;
	}
}

TEST_F(UserMap, RamThatExistsIsKept)
{
	/* 0x9fc00-0xa0000 is not in the firmware map: probed, and present. */
	options(nullptr, "exactmap,640K@0,100M@1M");
	EXPECT_EQ(ranges(e820), (std::vector<Range>{ { 0, 0xa0000, RAM }, { M, 100 * M, RAM } }));
	EXPECT_FALSE(probed.empty());
	EXPECT_FALSE(logged("ignoring"));
}

/* Too little RAM left outside the image [16M, 20M) for start-up: every
 * edit is taken back with a message; just enough is kept. */
TEST_F(UserMap, TooLittleMemoryIsRefused)
{
	struct {
		const char *mem, *memmap;
		bool kept;
	} cases[] = {
		{ "8M", nullptr, false },
		{ "12M", nullptr, false },
		{ "13M", nullptr, true },
		{ "17M", nullptr, true },
		{ nullptr, "exactmap,640K@0,4M@1M", false },
		{ nullptr, "exactmap,640K@0,8M@16M,4M@32M", false },
		{ nullptr, "exactmap,640K@0,12M@32M", true },
		{ "24M", "exactmap,640K@0,64M@1M", true },
	};
	for (auto &c : cases) {
		SetUp();
		host_log.clear();
		options(c.mem, c.memmap);
		std::string what = std::string(c.mem ? c.mem : "") + " " + (c.memmap ? c.memmap : "");
		EXPECT_EQ(ranges(e820) != firmware, c.kept) << what;
		EXPECT_EQ(logged("start-up needs 12288K; ignoring them"), !c.kept) << what << host_log;
	}
}

/* --------------------------------------------------------- limits, gap */

TEST_F(E820, EndOfRamFrames)
{
	load(e820, { { 0, 0x9fc00, RAM }, { M, 3 * G - M, RAM }, { 3 * G, G, RSV },
		     { 4 * G, 2 * G + 0x1800, RAM } });
	EXPECT_EQ(e820_end_of_ram_pfn(), (6 * G + 0x1000) >> 12);
	EXPECT_EQ(e820_end_of_low_ram_pfn(), (3 * G) >> 12);

	/* RAM reaching past 4 GiB yields 4 GiB itself. */
	load(e820, { { 0, 0x9fc00, RAM }, { M, 5 * G, RAM } });
	EXPECT_EQ(e820_end_of_low_ram_pfn(), 0x100000u);
	EXPECT_TRUE(logged("e820: last_pfn = 0x100000 max_arch_pfn = 0x400000000\n"));

	/* Nothing beyond what the architecture can address. */
	load(e820, { { 0, 0x9fc00, RAM }, { M, (1ULL << 47) - M, RAM } });
	EXPECT_EQ(e820_end_of_ram_pfn(), MAX_ARCH_PFN);
}

TEST_F(E820, SearchGap)
{
	struct Case {
		const char *what;
		std::vector<Range> map;
		unsigned long start_addr;
		unsigned long long end_addr;
		int found;
		unsigned long gapstart, gapsize;
	} cases[] = {
		{ "hole below the firmware area",
		  { { 0, 0x9fc00, RAM }, { M, 2 * G - M, RAM }, { 0xfec00000, 0x1000, RSV } },
		  0, 0, 1, 2 * G, 0xfec00000 - 2 * G },
		{ "equal holes: the lower wins",
		  { { 0, 0x10000000, RAM }, { 0x20000000, 0x10000000, RSV },
		    { 0x40000000, 0xb0000000, RAM } },
		  0, 0, 1, 0x10000000, 0x10000000 },
		{ "an end address below 4 GiB bounds the search",
		  { { 0, 0x40000000, RAM } }, 0, 0x60000000, 1, 0x40000000, 0x20000000 },
		{ "entries ending before the start address are passed over",
		  { { 0, 0x10000000, RAM }, { 0x80000000, 0x10000000, RAM },
		    { 0xa0000000, 0x60000000, RSV } },
		  0x90000000, 0, 1, 0x90000000, 0x10000000 },
		{ "no hole big enough",
		  { { 0, 0xffe00000, RAM } }, 0, 0, 0, 0x10000000, 0x400000 },
	};
	for (auto &c : cases) {
		unsigned long gapstart = 0x10000000, gapsize = 0x400000;

		load(e820, c.map);
		EXPECT_EQ(e820_search_gap(&gapstart, &gapsize, c.start_addr, c.end_addr), c.found)
			<< c.what;
		EXPECT_EQ(gapstart, c.gapstart) << c.what;
		EXPECT_EQ(gapsize, c.gapsize) << c.what;
	}
}

TEST_F(E820, PciWindowAboveRamWhenThereIsNoHole)
{
	load(e820, { { 0, 0xffe00000, RAM }, { 4 * G, G, RAM } });
	max_pfn = (5 * G) >> 12;
	e820_setup_gap();
	EXPECT_EQ(pci_mem_start, 5 * G + M);
	EXPECT_TRUE(logged("e820: cannot find a gap in the 32bit address range\n"
			   "e820: PCI devices with unassigned 32bit BARs may break!\n"));

	load(e820, { { 0, 0x9fc00, RAM }, { M, 2 * G - M, RAM }, { 0xfec00000, 0x1000, RSV } });
	e820_setup_gap();
	EXPECT_EQ(pci_mem_start, 2 * G);
	EXPECT_TRUE(logged("e820: [mem 0x80000000-0xfebfffff] available for PCI devices\n"))
		<< host_log;
}

/* ----------------------------------------------------- memory set-up */

void boot_map(const std::vector<Range> &v)
{
	kovra::boot_params.e820_entries = v.size();
	for (size_t i = 0; i < v.size(); i++) {
		kovra::boot_params.e820_map[i].addr = v[i].addr;
		kovra::boot_params.e820_map[i].size = v[i].size;
		kovra::boot_params.e820_map[i].type = v[i].type;
	}
}

TEST_F(E820, MemorySetupFromTheBootParameterBlock)
{
	boot_map({ { M, G - M, RAM }, { 0, 0x9fc00, RAM }, { 0x9fc00, 0x400, RSV },
		   { 0xf0000, 0x10000, RSV }, { 0xf8000, 0x1000, RSV } });
	x86_init.resources.memory_setup = default_machine_specific_memory_setup;
	setup_memory_map();

	std::vector<Range> want = { { 0, 0x9fc00, RAM }, { 0x9fc00, 0x400, RSV },
				    { 0xf0000, 0x10000, RSV }, { M, G - M, RAM } };
	EXPECT_EQ(kovra::boot_params.e820_entries, 4);
	EXPECT_EQ(ranges(e820), want);
	EXPECT_EQ(ranges(e820_saved), want);
	EXPECT_TRUE(logged("e820: BIOS-provided physical RAM map:\n"));
	EXPECT_TRUE(logged("BIOS-e820: [mem 0x0000000000000000-0x000000000009fbff] usable\n"))
		<< host_log;
	EXPECT_TRUE(logged("BIOS-e820: [mem 0x000000000009fc00-0x000000000009ffff] reserved\n"));
}

TEST_F(E820, MemorySetupFallsBackToTheLegacySizes)
{
	struct Case {
		const char *what;
		std::vector<Range> map;
		u32 alt_mem_k;
		u16 ext_mem_k;
		const char *who;
		u64 high_size;
	} cases[] = {
		{ "one entry, e801 larger", { { 0, 0x9fc00, RAM } }, 65536, 1024, "BIOS-e801",
		  64 * M },
		{ "no entry, 88 larger", {}, 1024, 15360, "BIOS-88", 15 * M },
		{ "an entry that wraps", { { 0, 0x9fc00, RAM }, { ~0ULL - 0xfff, 0x2000, RSV } },
		  2048, 0, "BIOS-e801", 2 * M },
	};
	for (auto &c : cases) {
		memset(&kovra::boot_params, 0, sizeof(kovra::boot_params));
		boot_map(c.map);
		kovra::boot_params.alt_mem_k = c.alt_mem_k;
		kovra::boot_params.screen_info.ext_mem_k = c.ext_mem_k;
		load(e820, { { 0x5000, 0x1000, RSV } });
		EXPECT_STREQ(default_machine_specific_memory_setup(), c.who) << c.what;
		EXPECT_EQ(ranges(e820),
			  (std::vector<Range>{ { 0, 0x9f000, RAM }, { M, c.high_size, RAM } }))
			<< c.what;
	}
}

TEST_F(E820, ExtendedMapFromSetupData)
{
	/* The header claims more entries than the entry holds. */
	const size_t n = 3;
	size_t len = sizeof(struct setup_data) + n * sizeof(struct e820entry);
	struct setup_data *sd = (struct setup_data *)calloc(1, len);
	struct e820entry *ext = (struct e820entry *)sd->data;

	sd->type = SETUP_E820_EXT;
	sd->len = 10 * sizeof(struct e820entry);
	ext[0] = { 8 * G, G, RAM };
	ext[1] = { 4 * G, 4 * G, RAM };
	ext[2] = { 9 * G - 0x1000, 0x1000, RSV };
	load(e820, { { 0, 0x9fc00, RAM }, { M, G, RAM } });
	host_memremap_calls = host_memunmap_calls = 0;

	parse_e820_ext((u64)(uintptr_t)sd, len);
	EXPECT_EQ(ranges(e820), (std::vector<Range>{ { 0, 0x9fc00, RAM }, { M, G, RAM },
						     { 4 * G, 5 * G - 0x1000, RAM },
						     { 9 * G - 0x1000, 0x1000, RSV } }));
	EXPECT_EQ(host_memremap_calls, 1);
	EXPECT_EQ(host_memunmap_calls, 1);
	EXPECT_TRUE(logged("e820: extended physical RAM map:\n"));
	EXPECT_TRUE(logged("extended: [mem 0x0000000100000000-0x000000023fffefff] usable\n"))
		<< host_log;
	free(sd);
}

TEST_F(E820, PrintedTypeNames)
{
	load(e820, { { 0, 0x1000, RAM }, { 0x1000, 0x1000, E820_RESERVED_KERN },
		     { 0x2000, 0x1000, RSV }, { 0x3000, 0x1000, ACPI },
		     { 0x4000, 0x1000, E820_NVS }, { 0x5000, 0x1000, E820_UNUSABLE },
		     { 0x6000, 0x1000, E820_PMEM }, { 0x7000, 0x1000, PRAM },
		     { 0x8000, 0x1000, 99 } });
	e820_print_map("x");
	const char *want =
		"\0016x: [mem 0x0000000000000000-0x0000000000000fff] usable\n"
		"\0016x: [mem 0x0000000000001000-0x0000000000001fff] usable\n"
		"\0016x: [mem 0x0000000000002000-0x0000000000002fff] reserved\n"
		"\0016x: [mem 0x0000000000003000-0x0000000000003fff] ACPI data\n"
		"\0016x: [mem 0x0000000000004000-0x0000000000004fff] ACPI NVS\n"
		"\0016x: [mem 0x0000000000005000-0x0000000000005fff] unusable\n"
		"\0016x: [mem 0x0000000000006000-0x0000000000006fff] persistent (type 7)\n"
		"\0016x: [mem 0x0000000000007000-0x0000000000007fff] persistent (type 12)\n"
		"\0016x: [mem 0x0000000000008000-0x0000000000008fff] type 99\n";
	EXPECT_EQ(host_log, want);
	EXPECT_STREQ(e820_type_to_string(E820_RESERVED_KERN), "System RAM");
	EXPECT_STREQ(e820_type_to_string(E820_NVS), "ACPI Non-volatile Storage");
	EXPECT_STREQ(e820_type_to_string(PRAM), "Persistent Memory (legacy)");
	EXPECT_STREQ(e820_type_to_string(99), "reserved");
}

TEST_F(E820, TablesMoveToExactlySizedHeapCopies)
{
	load(e820, { { 0, 0x9fc00, RAM }, { M, G, RAM } });
	load(e820_saved, { { 0, 0x9fc00, RAM } });
	struct e820map *old = e820, *old_saved = e820_saved;

	e820_reallocate_tables();
	EXPECT_NE(e820, old);
	EXPECT_NE(e820_saved, old_saved);
	EXPECT_EQ(ranges(e820), (std::vector<Range>{ { 0, 0x9fc00, RAM }, { M, G, RAM } }));
	EXPECT_EQ(ranges(e820_saved), (std::vector<Range>{ { 0, 0x9fc00, RAM } }));
	/* Readers stay inside the copies (the sanitizer checks). */
	EXPECT_TRUE(e820_any_mapped(G, G + 1, RAM));
	EXPECT_FALSE(e820_any_mapped(2 * G, 3 * G, 0));

	free(e820);
	free(e820_saved);
	e820 = old;
	e820_saved = old_saved;
}

} // namespace
