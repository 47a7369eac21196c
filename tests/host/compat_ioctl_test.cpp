/* The 32-bit ioctl table: sorted as start-up sorts it, every entry found
 * (the smallest and the largest, whose estimated start can be either end),
 * and commands outside it not found. */
#include <gtest/gtest.h>
#include <kovra/compat_ioctl.h>
#include <kovra/sort.h>

using namespace kovra;

namespace {

class CompatIoctlTable : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		sort(ioctl_pointer, ioctl_pointer_nr, sizeof(*ioctl_pointer), init_sys32_ioctl_cmp,
		     nullptr);
	}
};

/* The inverse of the spread: cmd is recovered bit by bit from the low
 * end, each bit depending only on lower ones. */
u32 unspread(u32 x)
{
	u32 cmd = 0;

	for (int bit = 0; bit < 32; bit++) {
		u32 guess = cmd | (x & (1u << bit)) ;
		if ((compat_ioctl_xform(guess) ^ x) & (1u << bit))
			guess ^= 1u << bit;
		cmd = guess;
	}
	return cmd;
}

TEST_F(CompatIoctlTable, SortedAscendingUnsigned)
{
	for (unsigned int i = 1; i < ioctl_pointer_nr; i++)
		EXPECT_LT(ioctl_pointer[i - 1], ioctl_pointer[i]) << "at " << i;
	/* The comparison is unsigned: top-bit values sort last. */
	EXPECT_GE(ioctl_pointer[ioctl_pointer_nr - 1], 0x80000000u);
}

TEST_F(CompatIoctlTable, FirstLastAndEveryEntryFound)
{
	u32 first = unspread(ioctl_pointer[0]);
	u32 last = unspread(ioctl_pointer[ioctl_pointer_nr - 1]);

	ASSERT_EQ(compat_ioctl_xform(first), ioctl_pointer[0]);
	ASSERT_EQ(compat_ioctl_xform(last), ioctl_pointer[ioctl_pointer_nr - 1]);
	EXPECT_TRUE(compat_ioctl_check_table(first));
	EXPECT_TRUE(compat_ioctl_check_table(last));
	for (unsigned int i = 0; i < ioctl_pointer_nr; i++)
		EXPECT_TRUE(compat_ioctl_check_table(unspread(ioctl_pointer[i]))) << "at " << i;
}

TEST_F(CompatIoctlTable, GenericCommandsPresentOthersAbsent)
{
	static const u32 present[] = { 0x5450, 0x5451, 0x5421, 0x5452, 0x5460, 0x1, 0x2, 0x541b };
	/* Translated, handled before the table, or unknown. */
	static const u32 absent[] = { 0x2285, 0x541e, 0x8008743f, 0x402c5828, 0x40049409,
				      0x0, 0xffffffff, 0x1234 };

	for (u32 cmd : present)
		EXPECT_TRUE(compat_ioctl_check_table(cmd)) << std::hex << cmd;
	for (u32 cmd : absent)
		EXPECT_FALSE(compat_ioctl_check_table(cmd)) << std::hex << cmd;
}

/* Values just beside the smallest and largest entries are not found, and
 * the walk does not run off either end. */
TEST_F(CompatIoctlTable, NeighboursOfTheEndsNotFound)
{
	u32 lo = ioctl_pointer[0];
	u32 hi = ioctl_pointer[ioctl_pointer_nr - 1];

	if (lo > 0)
		EXPECT_FALSE(compat_ioctl_check_table(unspread(lo - 1)));
	if (hi < 0xffffffffu)
		EXPECT_FALSE(compat_ioctl_check_table(unspread(hi + 1)));
}

} // namespace
