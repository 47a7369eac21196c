/* Cache modes and entry bits: the tables before any PAT value is known,
 * their rebuild from the standard, errata and no-PAT register values, the
 * slot binding, and the protection helpers built on them. */
#include <gtest/gtest.h>
#include <string.h>
#include <string>

#include <asm/pat.h>
#include <asm/pgtable_types.h>

namespace kovra {
extern std::string host_log;
}

using namespace kovra;

namespace {

constexpr enum page_cache_mode WB = _PAGE_CACHE_MODE_WB, WC = _PAGE_CACHE_MODE_WC,
				UCM = _PAGE_CACHE_MODE_UC_MINUS, UC = _PAGE_CACHE_MODE_UC,
				WT = _PAGE_CACHE_MODE_WT, WP = _PAGE_CACHE_MODE_WP;

class PatTables : public ::testing::Test {
protected:
	static u16 saved_c2p[_PAGE_CACHE_MODE_NUM];
	static u8 saved_p2c[8];

	static void SetUpTestSuite()
	{
		memcpy(saved_c2p, __cachemode2pte_tbl, sizeof(saved_c2p));
		memcpy(saved_p2c, __pte2cachemode_tbl, sizeof(saved_p2c));
	}
	void SetUp() override
	{
		memcpy(__cachemode2pte_tbl, saved_c2p, sizeof(saved_c2p));
		memcpy(__pte2cachemode_tbl, saved_p2c, sizeof(saved_p2c));
		host_log.clear();
	}
};
u16 PatTables::saved_c2p[_PAGE_CACHE_MODE_NUM];
u8 PatTables::saved_p2c[8];

/* The bits of every PAT slot, slot 0 first. */
constexpr unsigned long slot_bits[8] = { 0, 0x8, 0x10, 0x18, 0x80, 0x88, 0x90, 0x98 };

TEST_F(PatTables, BeforeAnyPatValuePwtAndPcdMeanWhatTheyMeanAlone)
{
	const enum page_cache_mode slot_mode[8] = { WB, UCM, UCM, UC, WB, UCM, UCM, UC };
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(pgprot2cachemode(__pgprot(slot_bits[i])), slot_mode[i]) << "slot " << i;

	/* Modes the processor cannot give without PAT fall back to UC-. */
	EXPECT_EQ(cachemode2protval(WB), 0u);
	EXPECT_EQ(cachemode2protval(WC), 0x10u);
	EXPECT_EQ(cachemode2protval(UCM), 0x10u);
	EXPECT_EQ(cachemode2protval(UC), 0x18u);
	EXPECT_EQ(cachemode2protval(WT), 0x10u);
	EXPECT_EQ(cachemode2protval(WP), 0x10u);
}

struct PatValueCase {
	const char *name;
	u64 pat;
	unsigned long bits[6];		/* WB, WC, UC-, UC, WT, WP */
	const char *config;
};

TEST_F(PatTables, RebuiltFromRegisterValues)
{
	const PatValueCase cases[] = {
		/* WP is absent and keeps its earlier bits; each mode present
		 * twice takes its lower slot. */
		{ "standard", PAT_VALUE_DEFAULT, { 0, 0x8, 0x10, 0x18, 0x98, 0x10 },
		  "WB  WC  UC- UC  WB  WC  UC- WT  " },
		/* Slot 7 is UC: no write-through, WT stays on UC-'s bits. */
		{ "errata", PAT_VALUE_ERRATA, { 0, 0x8, 0x10, 0x18, 0x10, 0x10 },
		  "WB  WC  UC- UC  WB  WC  UC- UC  " },
		/* Without PAT: WC gets UC-'s bits, WT PWT alone. */
		{ "none", PAT_VALUE_NONE, { 0, 0x10, 0x10, 0x18, 0x8, 0x10 },
		  "WB  WT  UC- UC  WB  WT  UC- UC  " },
	};
	for (const auto &c : cases) {
		SetUp();
		__init_cache_modes(c.pat);
		for (int m = 0; m < 6; m++)
			EXPECT_EQ(cachemode2protval((enum page_cache_mode)m), c.bits[m])
				<< c.name << " mode " << m;
		EXPECT_EQ(host_log, std::string("\x01" "6x86/PAT: Configuration [0-7]: ") + c.config + "\n")
			<< c.name;

		/* Every slot reads back as the type the register gives it. */
		for (int i = 0; i < 8; i++) {
			static const enum page_cache_mode type_mode[8] = { UC, WC, WB, WB, WT, WP, WB, UCM };
			EXPECT_EQ(pgprot2cachemode(__pgprot(slot_bits[i])),
				  type_mode[(c.pat >> (8 * i)) & 7]) << c.name << " slot " << i;
		}
		/* And every mode the register offers survives the round trip. */
		for (int m = 0; m < 6; m++) {
			enum page_cache_mode pcm = (enum page_cache_mode)m;
			unsigned long bits = cachemode2protval(pcm);
			if (pgprot2cachemode(__pgprot(bits)) != pcm)
				continue;	/* not offered: falls back */
			EXPECT_EQ(pgprot2cachemode(__pgprot(bits | 0x8000000000000163UL)), pcm)
				<< "other bits do not matter";
		}
	}
}

TEST_F(PatTables, ReservedTypesCountAsWriteBack)
{
	__init_cache_modes(0x0302010600070106ULL);
	EXPECT_EQ(pgprot2cachemode(__pgprot(slot_bits[6])), WB);
	EXPECT_EQ(pgprot2cachemode(__pgprot(slot_bits[7])), WB);
	EXPECT_NE(host_log.find("WB  WC  UC- UC  WB  WC  WB  WB  "), std::string::npos) << host_log;
}

TEST_F(PatTables, SlotBinding)
{
	update_cache_mode_entry(7, WT);
	EXPECT_EQ(cachemode2protval(WT), 0x98u);
	EXPECT_EQ(pgprot2cachemode(__pgprot(0x98)), WT);
	update_cache_mode_entry(5, WC);
	EXPECT_EQ(cachemode2protval(WC), 0x88u);
}

TEST_F(PatTables, SlotZeroIsWriteBackOrNothing)
{
	EXPECT_DEATH(update_cache_mode_entry(0, UC), "kernel BUG");
}

TEST_F(PatTables, Names)
{
	const char *names[] = { "write-back", "write-combining", "uncached-minus", "uncached",
				"write-through", "write-protected", "broken", "broken" };
	for (int m = 0; m < 8; m++)
		EXPECT_STREQ(cattr_name((enum page_cache_mode)m), names[m]);
}

TEST_F(PatTables, WriteCombineAndWriteThroughProtectionsOrTheirBits)
{
	__init_cache_modes(PAT_VALUE_DEFAULT);
	EXPECT_EQ(pgprot_val(pgprot_writecombine(__pgprot(0x8000000000000163UL))),
		  0x8000000000000163UL | 0x8);
	EXPECT_EQ(pgprot_val(pgprot_writethrough(__pgprot(0x63))), 0x63UL | 0x98);
	/* Bits already present stay. */
	EXPECT_EQ(pgprot_val(pgprot_writecombine(__pgprot(0x10))), 0x18UL);
}

} // namespace
