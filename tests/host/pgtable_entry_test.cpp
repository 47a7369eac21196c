/* Page-table entries: what the predicates say of each kind of entry, the
 * software changes of an entry, swap-type entries in and out of a pte, and
 * the user protections with and without no-execute. */
#include <gtest/gtest.h>
#include <string>

#include <kovra/swapops.h>
#include <asm/cpufeature.h>
#include <asm/pgtable.h>
#include <asm/setup_arch.h>

namespace kovra {
struct cpuinfo_x86 boot_cpu_data;
unsigned int force_personality32;
extern std::string host_log;
void x86_configure_nx(void);
void x86_report_nx(void);
} // namespace kovra

using namespace kovra;

namespace {

constexpr u64 NX = 1UL << 63;

struct EntryCase {
	u64 v;
	bool none, present, protnone;
};

TEST(PgtableEntry, EmptyPresentAndProtnone)
{
	const EntryCase cases[] = {
		{ 0, true, false, false },
		/* The processor may set Accessed and Dirty on a cleared entry. */
		{ 0x20, true, false, false },
		{ 0x40, true, false, false },
		{ 0x60, true, false, false },
		{ 0x1, false, true, false },
		{ 0x8000000000000163, false, true, false },
		/* Kept but inaccessible. */
		{ 0x120, false, true, true },
		{ 0x121, false, true, false },
		/* A swap-type entry. */
		{ 0x4200, false, false, false },
		{ 0x80, false, false, false },
	};
	for (const auto &c : cases) {
		pte_t pte = __pte(c.v);
		pmd_t pmd = __pmd(c.v);
		EXPECT_EQ(pte_none(pte), c.none) << std::hex << c.v;
		EXPECT_EQ(pmd_none(pmd), c.none) << std::hex << c.v;
		EXPECT_EQ(pud_none(__pud(c.v)), c.none) << std::hex << c.v;
		EXPECT_EQ(pte_present(pte), c.present) << std::hex << c.v;
		EXPECT_EQ(pmd_present(pmd), c.present) << std::hex << c.v;
		EXPECT_EQ(pte_protnone(pte), c.protnone) << std::hex << c.v;
	}
	/* The top level has no Accessed-and-Dirty exception. */
	EXPECT_FALSE(pgd_none(__pgd(0x60)));
}

TEST(PgtableEntry, BadUpperEntries)
{
	/* Kernel and user table pointers are good, leaves and odd flags bad. */
	EXPECT_FALSE(pmd_bad(__pmd(0x123456000 | 0x63)));
	EXPECT_FALSE(pmd_bad(__pmd(0x123456000 | 0x67)));
	EXPECT_TRUE(pmd_bad(__pmd(0x123400000 | 0xe3)));
	EXPECT_TRUE(pmd_bad(__pmd(0x123456000 | 0x61)));
	EXPECT_TRUE(pmd_bad(__pmd(0x123456000 | 0x63 | NX)));
	EXPECT_FALSE(pgd_bad(__pgd(0x123456000 | 0x67)));
	EXPECT_TRUE(pgd_bad(__pgd(0x123456000 | 0x163)));

	EXPECT_FALSE(pud_bad(__pud(0x123456000 | 0x67)));
	EXPECT_FALSE(pud_bad(__pud(0x123456000 | 0x63)));
	EXPECT_TRUE(pud_bad(__pud(0x40000000 | 0xe7)));
	EXPECT_TRUE(pud_bad(__pud(0x123456000 | 0x67 | NX)));
	EXPECT_TRUE(pud_bad(__pud(0x123456000 | 0x167)));
}

TEST(PgtableEntry, LeavesReadTheirFlagsWithTheirOwnMask)
{
	/* A 2 MiB leaf with the large PAT bit (12) and bit 20 set. */
	u64 v = 0x12345600000UL | 0x1e3 | (1UL << 12) | (1UL << 20) | NX;
	pmd_t pmd = __pmd(v);
	EXPECT_EQ(pmd_flags(pmd), 0x1e3 | (1UL << 12) | (1UL << 20) | NX);
	EXPECT_EQ(pmd_pfn(pmd), 0x12345600000UL >> 12);
	EXPECT_TRUE(pmd_large(pmd));
	EXPECT_TRUE(pmd_trans_huge(pmd));
	EXPECT_FALSE(pmd_trans_huge(pmd_mkdevmap(pmd)));
	EXPECT_TRUE(pmd_devmap(pmd_mkdevmap(pmd)));
	/* A table pointer's bit 12 is part of the frame. */
	pmd_t table = __pmd(0x123457000UL | 0x63);
	EXPECT_EQ(pmd_flags(table), 0x63UL);
	EXPECT_EQ(pmd_pfn(table), 0x123457UL);

	pud_t pud = __pud(0x1c0000000UL | 0xe3 | (1UL << 29));
	EXPECT_EQ(pud_flags(pud), 0xe3UL | (1UL << 29));
	EXPECT_EQ(pud_pfn(pud), 0x1c0000000UL >> 12);
	EXPECT_TRUE(pud_present(pud));
	EXPECT_FALSE(pud_present(__pud(0x1c0000000UL | 0xe2)));

	/* Moving the PAT bit between the two positions. */
	EXPECT_EQ(protval_4k_2_large(0x80 | 0x63), (1UL << 12) | 0x63);
	EXPECT_EQ(protval_large_2_4k((1UL << 12) | 0xe3), 0x80UL | 0x63);
	EXPECT_EQ(protval_large_2_4k(0xe3), 0x63UL);
}

TEST(PgtableEntry, SoftwareChanges)
{
	pte_t p = __pte(0x1000 | 0x25);
	/* Dirty by the kernel is soft-dirty too; clean keeps soft-dirty. */
	EXPECT_EQ(pte_val(pte_mkdirty(p)), 0x1000UL | 0x25 | 0x840);
	EXPECT_EQ(pte_val(pte_mkclean(pte_mkdirty(p))), 0x1000UL | 0x25 | 0x800);
	EXPECT_TRUE(pte_young(pte_mkyoung(pte_mkold(p))));
	EXPECT_FALSE(pte_young(pte_mkold(p)));
	EXPECT_FALSE(pte_write(pte_wrprotect(pte_mkwrite(p))));
	EXPECT_TRUE(pte_exec(pte_mkexec(__pte(0x1001 | NX))));

	/* A protection change keeps the frame, caching, special, accessed,
	 * dirty and soft-dirty bits. */
	pte_t old = __pte(0x7000 | 0x1 | 0x2 | 0x8 | 0x10 | 0x20 | 0x40 | 0x200 | 0x800);
	pte_t n = pte_modify(old, __pgprot(0x1 | 0x4 | NX));
	EXPECT_EQ(pte_val(n), 0x7000UL | 0x8 | 0x10 | 0x20 | 0x40 | 0x200 | 0x800 | 0x1 | 0x4 | NX);
}

TEST(PgtableEntry, SwapEntriesRoundTrip)
{
	const unsigned long types[] = { 0, 1, 17, MAX_SWAPFILES - 1, SWP_HWPOISON, SWP_MIGRATION_READ,
					SWP_MIGRATION_WRITE };
	const unsigned long offsets[] = { 0, 1, 0x12345, (1UL << 32) + 7, (1UL << 50) - 1 };

	for (unsigned long type : types) {
		for (unsigned long offset : offsets) {
			swp_entry_t e = swp_entry(type, offset);
			pte_t pte = swp_entry_to_pte(e);

			EXPECT_EQ(swp_type(e), type);
			EXPECT_EQ(swp_offset(e), offset);
			/* Neither present nor PROTNONE, and recognised as swap. */
			EXPECT_EQ(pte_val(pte) & 0x101, 0UL);
			EXPECT_FALSE(pte_present(pte));
			if (type || offset)
				EXPECT_TRUE(is_swap_pte(pte));
			EXPECT_EQ(pte_to_swp_entry(pte).val, e.val);

			/* The soft-dirty mark rides along and is no part of it. */
			pte_t sd = pte_swp_mksoft_dirty(pte);
			EXPECT_TRUE(pte_swp_soft_dirty(sd));
			EXPECT_FALSE(pte_swp_soft_dirty(pte));
			EXPECT_EQ(pte_to_swp_entry(sd).val, e.val);
			EXPECT_TRUE(is_swap_pte(sd));
		}
	}
	/* Where the fields sit in a pte. */
	EXPECT_EQ(pte_val(swp_entry_to_pte(swp_entry(3, 5))), (3UL << 9) | (5UL << 14));
	EXPECT_EQ(swp_entry(3, 5).val, (3UL << 57) | 5);

	EXPECT_TRUE(is_migration_entry(swp_entry(SWP_MIGRATION_READ, 9)));
	EXPECT_TRUE(is_write_migration_entry(swp_entry(SWP_MIGRATION_WRITE, 9)));
	EXPECT_FALSE(is_write_migration_entry(swp_entry(SWP_MIGRATION_READ, 9)));
	EXPECT_TRUE(is_hwpoison_entry(swp_entry(SWP_HWPOISON, 9)));
	EXPECT_FALSE(non_swap_entry(swp_entry(MAX_SWAPFILES - 1, 9)));
	EXPECT_TRUE(non_swap_entry(swp_entry(MAX_SWAPFILES, 9)));
}

const u64 protection_values[16] = {
	0x120, 0x8000000000000025, 0x8000000000000025, 0x8000000000000025,
	0x25, 0x25, 0x25, 0x25,
	0x120, 0x8000000000000025, 0x8000000000000027, 0x8000000000000027,
	0x25, 0x25, 0x27, 0x27,
};

class PgtableNx : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
		__supported_pte_mask = ~0UL;
		host_log.clear();
	}
};

TEST_F(PgtableNx, ProtectionMapWithNx)
{
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_NX);
	x86_configure_nx();
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(pgprot_val(protection_map[i]), protection_values[i]) << i;
	EXPECT_TRUE(__supported_pte_mask & NX);
	x86_report_nx();
	EXPECT_NE(host_log.find("NX (Execute Disable) protection: active\n"), std::string::npos);
}

TEST_F(PgtableNx, ProtectionMapWithoutNx)
{
	x86_configure_nx();
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(pgprot_val(protection_map[i]), protection_values[i] & ~NX) << i;
	EXPECT_FALSE(__supported_pte_mask & NX);
	/* A present leaf loses the bit the processor lacks. */
	EXPECT_EQ(pte_val(pfn_pte(0x1234, __pgprot(0x8000000000000163))), 0x1234000UL | 0x163);
	x86_report_nx();
	EXPECT_NE(host_log.find("Notice: NX (Execute Disable) protection missing in CPU!\n"),
		  std::string::npos);

	/* Coming back is possible too (each processor configures it). */
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_NX);
	x86_configure_nx();
	EXPECT_EQ(pgprot_val(protection_map[1]), 0x8000000000000025UL);
}

} // namespace
