/* Boot-time mappings through the fixed-map window: slot choice and the
 * pages a request covers, the limits (eight slots, 64 pages, no empty or
 * wrapping ranges), release by pointer and size, the leak check, and the
 * switch to the normal fixed-map setter. */
#include <gtest/gtest.h>
#include <map>
#include <string>

#include <kovra/start.h>
#include <asm/early_ioremap.h>
#include <asm/fixmap.h>

namespace kovra {
struct host_fixmap_entry {
	phys_addr_t phys;
	pgprotval_t prot;
	bool late;
};
extern std::map<unsigned int, host_fixmap_entry> host_fixmap;
extern int host_fixmap_writes;
extern int host_warn_count;
extern char host_last_warning[512];
int check_early_ioremap_leak(void);
}

using namespace kovra;

namespace {

constexpr unsigned long WINDOW = 0xffffffffff200000UL;

unsigned long slot_base(int s)
{
	return 0xffffffffff7ff000UL - (1535UL - 64 * s) * 4096;
}

class EarlyIoremap : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_fixmap.clear();
		host_fixmap_writes = 0;
		host_warn_count = 0;
		system_state = SYSTEM_BOOTING;
		early_ioremap_setup();
	}
};

TEST_F(EarlyIoremap, SlotsSitInTheWindowInOrder)
{
	EXPECT_EQ(slot_base(0), WINDOW);
	EXPECT_EQ(__fix_to_virt(FIX_BTMAP_END), 0xffffffffff3ff000UL);
	EXPECT_EQ(slot_base(7) + 64 * 4096 - 1, 0xffffffffff3fffffUL);
}

TEST_F(EarlyIoremap, MapsConsecutivePagesAtAscendingAddresses)
{
	char *p = (char *)early_memremap(0x12345678, 0x2000);

	/* Three pages from 0x12345000; the pointer keeps the offset. */
	ASSERT_NE(p, nullptr);
	EXPECT_EQ((unsigned long)p, WINDOW + 0x678);
	ASSERT_EQ(host_fixmap.size(), 3u);
	for (unsigned int i = 0; i < 3; i++) {
		auto &e = host_fixmap.at(FIX_BTMAP_BEGIN - i);
		EXPECT_EQ(e.phys, 0x12345000u + i * 0x1000);
		EXPECT_EQ(e.prot, 0x8000000000000163UL);
		EXPECT_FALSE(e.late);
		EXPECT_EQ(__fix_to_virt(FIX_BTMAP_BEGIN - i), WINDOW + i * 0x1000);
	}

	/* The next request takes the next slot. */
	void *q = early_memremap_ro(0x1000, 1);
	EXPECT_EQ((unsigned long)q, slot_base(1));
	EXPECT_EQ(host_fixmap.at(FIX_BTMAP_BEGIN - 64).prot, 0x8000000000000161UL);

	early_memunmap(p, 0x2000);
	early_iounmap(q, 1);
	EXPECT_TRUE(host_fixmap.empty());
	EXPECT_EQ(host_warn_count, 0);
	EXPECT_EQ(check_early_ioremap_leak(), 0);
}

TEST_F(EarlyIoremap, EightSlotsAndNoMore)
{
	void *p[8];

	for (int i = 0; i < 8; i++) {
		p[i] = early_ioremap(0xfe000000 + i * 0x10000, 16);
		ASSERT_EQ((unsigned long)p[i], slot_base(i));
	}
	EXPECT_EQ(early_ioremap(0xfe100000, 16), nullptr);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_STREQ(host_last_warning, "__early_ioremap(fe100000, 00000010) not found slot\n");
	EXPECT_EQ(check_early_ioremap_leak(), 1);
	EXPECT_NE(strstr(host_last_warning, "early ioremap leak of 8 areas"), nullptr);

	/* A freed slot is the first one taken again. */
	early_iounmap(p[3], 16);
	EXPECT_EQ((unsigned long)early_ioremap(0xfe200000, 16), slot_base(3));
	for (int i = 0; i < 8; i++)
		early_iounmap(p[i], 16);
	EXPECT_TRUE(host_fixmap.empty());
}

TEST_F(EarlyIoremap, OneSlotHoldsSixtyFourPages)
{
	void *p = early_memremap(0x200000, 64 * 4096);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(host_fixmap.size(), 64u);
	early_memunmap(p, 64 * 4096);

	/* Sixty-five pages: too many, whether by size or by offset. */
	EXPECT_EQ(early_memremap(0x200000, 65 * 4096), nullptr);
	EXPECT_EQ(early_memremap(0x200001, 64 * 4096), nullptr);
	EXPECT_EQ(host_warn_count, 2);
	EXPECT_TRUE(host_fixmap.empty());
	EXPECT_EQ(check_early_ioremap_leak(), 0) << "failed requests hold no slot";
}

TEST_F(EarlyIoremap, EmptyAndWrappingRequestsAreRefused)
{
	EXPECT_EQ(early_memremap(0x1000, 0), nullptr);
	EXPECT_EQ(early_memremap(~0ULL - 0xfff, 0x2000), nullptr);
	/* Far too large: refused, not cut short. */
	EXPECT_EQ(early_memremap(0, (1UL << 44) + 0x1000), nullptr);
	EXPECT_EQ(host_warn_count, 3);
	EXPECT_TRUE(host_fixmap.empty());
}

TEST_F(EarlyIoremap, UnmapNeedsThePointerAndSizeHandedOut)
{
	void *p = early_memremap(0x5000, 0x100);

	early_memunmap(p, 0x200);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_NE(strstr(host_last_warning, "size not consistent 00000100"), nullptr) << host_last_warning;
	EXPECT_EQ(host_fixmap.size(), 1u) << "still mapped";

	early_memunmap((char *)p + 1, 0x100);
	EXPECT_EQ(host_warn_count, 2);
	EXPECT_NE(strstr(host_last_warning, "not found slot"), nullptr);

	early_memunmap(p, 0x100);
	EXPECT_EQ(host_warn_count, 2);
	EXPECT_TRUE(host_fixmap.empty());
	EXPECT_EQ(check_early_ioremap_leak(), 0);
}

TEST_F(EarlyIoremap, AfterTheResetTheNormalSetterIsUsed)
{
	early_ioremap_reset();
	void *p = early_memremap(0x7000, 0x10);
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(host_fixmap.at(FIX_BTMAP_BEGIN).late);
	early_memunmap(p, 0x10);
	EXPECT_TRUE(host_fixmap.empty());
}

TEST_F(EarlyIoremap, UseAfterStartUpIsReported)
{
	system_state = SYSTEM_RUNNING;
	void *p = early_memremap(0x7000, 0x10);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(host_warn_count, 1);
	early_memunmap(p, 0x10);
}

} // namespace
