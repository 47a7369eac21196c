/*
 * The page-table dump: the range builder's lines, sizes, attribute
 * columns and region markers, the line limit of the ESPfix region, the
 * walk over fake tables with the hypervisor hole, and the W+X count.
 */
#include <gtest/gtest.h>
#include <kovra/kernel.h>
#include <asm/pgtable.h>
#include <asm/ptdump.h>
#include <string.h>
#include <string>
#include <vector>
#include "shim/pageattr_env.h"

namespace kovra {
extern std::string host_log;
extern int host_warn_count;
extern char host_last_warning[512];
extern std::string host_seq_text;
} // namespace kovra

using namespace kovra;

namespace {

constexpr pteval_t RW_X_LARGE = 0x1e3UL;		/* P RW A D PSE G */
constexpr pteval_t RW_NX_4K = 0x8000000000000063UL;	/* P RW A D NX */
constexpr pteval_t RO_X_4K = 0x161UL;			/* P A D G */

/* The log without level markers, one string per line. */
std::vector<std::string> log_lines()
{
	std::vector<std::string> out;
	std::string cur;

	for (size_t i = 0; i < host_log.size(); i++) {
		char c = host_log[i];
		if (c == '\001') {
			i++;
			continue;
		}
		if (c == '\n') {
			out.push_back(cur);
			cur.clear();
		} else {
			cur += c;
		}
	}
	if (!cur.empty())
		out.push_back(cur);
	return out;
}

bool has_line(const std::string &want)
{
	for (auto &l : log_lines())
		if (l == want)
			return true;
	return false;
}

unsigned long table()
{
	unsigned long p = host_pa_alloc_table();
	EXPECT_NE(p, 0UL);
	return p;
}

class PtDump : public ::testing::Test {
protected:
	pgd_t pgd[PTRS_PER_PGD];

	void SetUp() override
	{
		if (!host_pa_setup())
			GTEST_SKIP() << "no address space for the fake memory";
		memset(pgd, 0, sizeof(pgd));
		memset(init_level4_pgt, 0, sizeof(pgd_t) * PTRS_PER_PGD);
		vmalloc_base = 0xffffc90000000000UL;
		vmemmap_base = 0xffffea0000000000UL;
		pt_dump_init();
		host_log.clear();
	}

	/* The pmd table of the first 1 GiB of top-level slot idx of t. */
	pmd_t *pmd_table(pgd_t *t, unsigned long idx)
	{
		pud_t *pud = (pud_t *)table();
		pmd_t *pmd = (pmd_t *)table();
		t[idx] = __pgd(__pa(pud) | _KERNPG_TABLE);
		pud[0] = __pud(__pa(pmd) | _KERNPG_TABLE);
		return pmd;
	}

	/* One finished range of delta bytes: its printed size field. */
	std::string size_of_range(unsigned long delta)
	{
		struct pg_state st = {};
		st.to_dmesg = true;
		host_log.clear();
		st.start_address = st.current_address = 0x1000000;
		note_page(nullptr, &st, __pgprot(RW_NX_4K), 4);
		st.current_address = 0x1000000 + delta;
		note_page(nullptr, &st, __pgprot(0), 4);
		auto lines = log_lines();
		if (lines.size() != 2)
			return "?";
		std::string l = lines[1];
		/* "0x...-0x...   " is 2 * 18 + 1 + 3 wide, the size 10 more. */
		std::string size = l.substr(40, 10);
		size.erase(0, size.find_first_not_of(' '));
		return size;
	}
};

TEST_F(PtDump, SizeUnits)
{
	struct {
		unsigned long delta;
		const char *want;
	} cases[] = {
		{ 2UL << 20, "2M" },
		{ 4096, "4K" },
		{ 12UL << 10, "12K" },
		{ 1536UL << 10, "1536K" },
		{ 1UL << 30, "1G" },
		{ 512UL << 30, "512G" },
		{ 100, "100B" },
	};
	for (auto &c : cases)
		EXPECT_EQ(size_of_range(c.delta), c.want) << c.delta;
}

TEST_F(PtDump, WalkPrintsRangesWithTheirColumns)
{
	pmd_t *pmd = pmd_table(pgd, 1);
	pte_t *pte = (pte_t *)table();

	pmd[0] = __pmd((16UL << 20) | RW_X_LARGE);
	pmd[1] = __pmd(__pa(pte) | _KERNPG_TABLE);
	for (int i = 0; i < 3; i++)
		pte[i] = __pte(((32UL << 20) + i * 4096) | RW_NX_4K);
	/* A 2 MiB leaf and 4 KiB entries with the same bits: two lines. */
	pmd[3] = __pmd((18UL << 20) | 0x8000000000000063UL | _PAGE_PSE);
	pte_t *pte2 = (pte_t *)table();
	pmd[4] = __pmd(__pa(pte2) | _KERNPG_TABLE);
	for (int i = 0; i < 512; i++)
		pte2[i] = __pte(((40UL << 20) + i * 4096) | 0x8000000000000063UL | _PAGE_PSE);

	ptdump_walk_pgd_level(nullptr, pgd);

	EXPECT_TRUE(has_line("---[ User Space ]---"));
	EXPECT_TRUE(has_line("0x0000000000000000-0x0000008000000000         512G"
			     "                               pgd"));
	EXPECT_TRUE(has_line("0x0000008000000000-0x0000008000200000           2M"
			     "     RW         PSE     GLB x  pmd"));
	EXPECT_TRUE(has_line("0x0000008000200000-0x0000008000203000          12K"
			     "     RW                     NX pte"));
	EXPECT_TRUE(has_line("0x0000008000203000-0x0000008000400000        2036K"
			     "                               pte"));
	EXPECT_TRUE(has_line("0x0000008000600000-0x0000008000800000           2M"
			     "     RW         PSE         NX pmd"));
	EXPECT_TRUE(has_line("0x0000008000800000-0x0000008000a00000           2M"
			     "     RW             PAT     NX pte"));
	EXPECT_TRUE(has_line("---[ Kernel Space ]---"));
	EXPECT_TRUE(has_line("---[ ESPfix Area ]---"));
	/* The last range ends at the top of the address space. */
	EXPECT_EQ(log_lines().back().substr(0, 37), "0xffffff0000000000-0x0000000000000000");
}

TEST_F(PtDump, MarkersFollowTheLayout)
{
	EXPECT_EQ(address_markers[LOW_KERNEL_NR].start_address, page_offset_base);
	EXPECT_EQ(address_markers[VMALLOC_START_NR].start_address, vmalloc_base);
	EXPECT_EQ(address_markers[VMEMMAP_START_NR].start_address, vmemmap_base);
	EXPECT_STREQ(address_markers[ESPFIX_START_NR].name, "ESPfix Area");
	EXPECT_EQ(address_markers[ESPFIX_START_NR].max_lines, 16UL);
}

/* n + 1 ranges end inside the ESPfix region; lines beyond 16 are skipped. */
static std::vector<std::string> espfix_ranges(int n)
{
	struct pg_state st = {};
	unsigned long base = address_markers[ESPFIX_START_NR].start_address;

	host_log.clear();
	st.to_dmesg = true;
	st.level = 4;
	st.marker = &address_markers[ESPFIX_START_NR];
	st.start_address = base;
	st.current_prot = __pgprot(RO_X_4K);
	for (int i = 1; i <= n; i++) {
		st.current_address = base + i * 4096UL;
		note_page(nullptr, &st, __pgprot(i % 2 ? 0 : RO_X_4K), 4);
	}
	st.current_address = address_markers[ESPFIX_START_NR + 1].start_address;
	note_page(nullptr, &st, __pgprot(RW_NX_4K), 4);
	return log_lines();
}

TEST_F(PtDump, EspfixPrintsSixteenLinesAndCountsTheRest)
{
	auto lines = espfix_ranges(19);
	ASSERT_EQ(lines.size(), 18UL);
	EXPECT_EQ(lines[16], "... 4 entries skipped ... ");
	EXPECT_EQ(lines[17], "---[ EFI Runtime Services ]---");

	lines = espfix_ranges(16);
	ASSERT_EQ(lines.size(), 18UL);
	EXPECT_EQ(lines[16], "... 1 entry skipped ... ");

	lines = espfix_ranges(15);
	ASSERT_EQ(lines.size(), 17UL);
	EXPECT_EQ(lines[16], "---[ EFI Runtime Services ]---");
}

TEST_F(PtDump, CheckPassesWithoutWritableExecutablePages)
{
	pmd_t *pmd = pmd_table(init_level4_pgt, 300);
	pmd[0] = __pmd((16UL << 20) | 0x80000000000001e3UL);
	pmd[1] = __pmd((18UL << 20) | 0x1e1UL);	/* read-only, executable */

	int warnings = host_warn_count;
	ptdump_walk_pgd_level_checkwx();
	auto lines = log_lines();
	ASSERT_EQ(lines.size(), 1UL);
	EXPECT_EQ(lines[0], "x86/mm: Checked W+X mappings: passed, no W+X pages found.");
	EXPECT_EQ(host_warn_count, warnings);
}

TEST_F(PtDump, CheckCountsWritableExecutablePagesAndWarnsOnce)
{
	pmd_t *pmd = pmd_table(init_level4_pgt, 300);
	pte_t *pte = (pte_t *)table();
	pmd[0] = __pmd(__pa(pte) | _KERNPG_TABLE);
	for (int i = 0; i < 512; i++)
		pte[i] = __pte((i * 4096UL) | RW_NX_4K);
	pte[7] = __pte(0x7000 | 0x63);
	pte[8] = __pte(0x8000 | 0x63);
	/* A second W+X range elsewhere. */
	pmd[5] = __pmd((20UL << 20) | RW_X_LARGE);

	int warnings = host_warn_count;
	ptdump_walk_pgd_level_checkwx();
	EXPECT_TRUE(has_line("x86/mm: Checked W+X mappings: FAILED, 514 W+X pages found."))
		<< host_log;
	EXPECT_LE(host_warn_count - warnings, 1);
	if (host_warn_count > warnings) {
		EXPECT_NE(strstr(host_last_warning, "x86/mm: Found insecure W+X mapping at address "), nullptr);
	}
}

/*
 * Many views of one last-level table, as the ESPfix area has: the check
 * passes over tables with no writable and executable entry, and must
 * still end the ranges around them where a full walk would and count the
 * writable and executable pages of every view of a table that has some.
 */
struct AliasCase {
	const char *name;
	int wx_first;		/* pmd[0] a table of 512 W+X pages */
	int views;		/* pmd[1..views] one table */
	pteval_t stack;		/* its entry 16 n (others empty) */
	pteval_t tail;		/* its last entry, when non-zero */
	int wx_after;		/* pmd[views + 1] a W+X 2 MiB page */
	unsigned long want;
};

TEST_F(PtDump, AliasedTablesCountAsAFullWalk)
{
	static const AliasCase cases[] = {
		{ "clean views alone", 0, 64, RO_X_4K, 0, 0, 0 },
		{ "clean views then a W+X page", 0, 64, RO_X_4K, 0, 1, 512 },
		{ "W+X table then clean views", 1, 8, RO_X_4K, 0, 0, 512 },
		{ "W+X table, NX views with an executable tail, W+X page", 1, 8, RW_NX_4K, RO_X_4K, 1, 1024 },
		{ "views with a W+X entry each", 0, 10, 0x63, 0, 0, 320 },
		{ "W+X everywhere", 1, 3, 0x63, 0x63, 1, 512 + 3 * 33 + 512 },
	};

	for (const AliasCase &c : cases) {
		SCOPED_TRACE(c.name);
		memset(init_level4_pgt, 0, sizeof(pgd_t) * PTRS_PER_PGD);
		pmd_t *pmd = pmd_table(init_level4_pgt, 300);
		pte_t *view = (pte_t *)table();

		if (c.wx_first) {
			pte_t *wx = (pte_t *)table();
			for (int i = 0; i < 512; i++)
				wx[i] = __pte((i * 4096UL) | 0x63);
			pmd[0] = __pmd(__pa(wx) | _KERNPG_TABLE);
		}
		for (int i = 0; i < 512; i += 16)
			view[i] = __pte((i * 4096UL) | c.stack);
		if (c.tail)
			view[511] = __pte(0x1ff000UL | c.tail);
		for (int i = 1; i <= c.views; i++)
			pmd[i] = __pmd(__pa(view) | _KERNPG_TABLE);
		if (c.wx_after)
			pmd[c.views + 1] = __pmd((64UL << 20) | RW_X_LARGE);

		host_log.clear();
		ptdump_walk_pgd_level_checkwx();
		std::string want = c.want ? "x86/mm: Checked W+X mappings: FAILED, " + std::to_string(c.want) +
						    " W+X pages found."
					  : "x86/mm: Checked W+X mappings: passed, no W+X pages found.";
		EXPECT_TRUE(has_line(want)) << host_log;
	}
}

TEST_F(PtDump, HypervisorHoleReadsAsEmpty)
{
	unsigned long first = pgd_index(page_offset_base);
	pud_t *pud = (pud_t *)table();

	pud[0] = __pud(0x1e3UL);	/* 1 GiB, writable and executable */
	init_level4_pgt[first - 1] = __pgd(__pa(pud) | _KERNPG_TABLE);
	init_level4_pgt[first - 16] = __pgd(__pa(pud) | _KERNPG_TABLE);
	ptdump_walk_pgd_level_checkwx();
	EXPECT_TRUE(has_line("x86/mm: Checked W+X mappings: passed, no W+X pages found."));

	host_log.clear();
	init_level4_pgt[first - 17] = __pgd(__pa(pud) | _KERNPG_TABLE);
	ptdump_walk_pgd_level_checkwx();
	EXPECT_TRUE(has_line("x86/mm: Checked W+X mappings: FAILED, 262144 W+X pages found."))
		<< host_log;
}

TEST_F(PtDump, FileOutputGoesToTheSequenceFile)
{
	host_seq_text.clear();
	ptdump_walk_pgd_level((struct seq_file *)this, nullptr);
	EXPECT_TRUE(host_log.empty());
	EXPECT_EQ(host_seq_text.rfind("---[ User Space ]---\n", 0), 0UL);
}

} // namespace
