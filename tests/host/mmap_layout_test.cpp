// The mmap layout a new program gets: bottom-up or top-down, where each
// base lies, and how the stack limit, the personality and randomisation
// move it.
#include <gtest/gtest.h>
#include <string>
#include <kovra/mm.h>
#include <kovra/sched.h>
#include <uapi/kovra/personality.h>
#include <mmap_env.h>

using namespace kovra;

namespace {

constexpr unsigned long MiB = 1UL << 20;

class Layout : public ::testing::Test {
protected:
	void SetUp() override
	{
		mmap_host_reset();
		mm = current->mm;
		sysctl_legacy_va_layout = 0;
	}
	void addr32(bool on, unsigned int personality = 0)
	{
		if (on)
			set_ti_thread_flag(&current->thread_info, TIF_ADDR32);
		else
			clear_ti_thread_flag(&current->thread_info, TIF_ADDR32);
		current->personality = personality;
	}
	struct mm_struct *mm;
};

TEST_F(Layout, SmallStackLimitStillLeavesTheMinimumGapAndRandomRange)
{
	mmap_host.rlim_cur[RLIMIT_STACK] = 1 * MiB;
	current->flags |= PF_RANDOMIZE;
	mmap_host.random = ~0UL;	// the largest offsets everywhere
	arch_pick_mmap_layout(mm);

	unsigned long rnd = ((1UL << mmap_rnd_bits) - 1) << 12;
	EXPECT_EQ(mm->get_unmapped_area, arch_get_unmapped_area_topdown);
	EXPECT_EQ(mm->mmap_base, TASK_SIZE_64 - (128 * MiB + 0x3fffff000UL) - rnd);
	EXPECT_GE(TASK_SIZE_64 - mm->mmap_base, 128 * MiB + 0x3fffff000UL);
	EXPECT_EQ(mm->mmap_legacy_base, 0x2aaaaaaab000UL + rnd);
}

TEST_F(Layout, WithoutRandomisationTheBasesAreFixed)
{
	mmap_host.rlim_cur[RLIMIT_STACK] = 8 * MiB;
	mmap_host.random = 0x123456789UL;	// not asked for
	arch_pick_mmap_layout(mm);
	EXPECT_EQ(mm->mmap_base, TASK_SIZE_64 - 128 * MiB);
	EXPECT_EQ(mm->mmap_legacy_base, 0x2aaaaaaab000UL);
}

struct legacy_case {
	const char *what;
	unsigned long stack;
	unsigned int personality;
	int sysctl;
	bool legacy;
};

TEST_F(Layout, LegacyLayoutChoice)
{
	const legacy_case cases[] = {
		{ "unlimited stack", RLIM_INFINITY, 0, 0, true },
		{ "compatible-layout personality", 8 * MiB, ADDR_COMPAT_LAYOUT, 0, true },
		{ "legacy_va_layout set", 8 * MiB, 0, 1, true },
		{ "a finite stack", 8 * MiB, 0, 0, false },
	};
	for (const auto &c : cases) {
		mmap_host.rlim_cur[RLIMIT_STACK] = c.stack;
		current->personality = c.personality;
		sysctl_legacy_va_layout = c.sysctl;
		arch_pick_mmap_layout(mm);
		EXPECT_EQ(mm->get_unmapped_area == arch_get_unmapped_area, c.legacy) << c.what;
		if (c.legacy) {
			EXPECT_EQ(mm->mmap_base, mm->mmap_legacy_base) << c.what;
		}
	}
}

struct size_case {
	const char *what;
	bool addr32;
	unsigned int personality;
	unsigned long task_size, unmapped_base, max_gap;
};

TEST_F(Layout, ThirtyTwoBitTasksAndTheGapCeiling)
{
	const size_case cases[] = {
		{ "64-bit", false, 0, 0x7ffffffff000UL, 0x2aaaaaaab000UL, 0x6aaaaaaa9d52UL },
		{ "32-bit", true, 0, 0xffffe000UL, 0x55555000UL, 0xd5553aa9UL },
		{ "32-bit, 3 GiB", true, ADDR_LIMIT_3GB, 0xc0000000UL, 0x40000000UL, 0xa0000000UL },
	};
	for (const auto &c : cases) {
		addr32(c.addr32, c.personality);
		EXPECT_EQ(TASK_SIZE, c.task_size) << c.what;
		EXPECT_EQ(TASK_UNMAPPED_BASE, c.unmapped_base) << c.what;
		// A huge finite stack limit is held to five sixths of the space.
		mmap_host.rlim_cur[RLIMIT_STACK] = RLIM_INFINITY - 1;
		arch_pick_mmap_layout(mm);
		EXPECT_EQ(mm->mmap_base, PAGE_ALIGN(c.task_size - c.max_gap)) << c.what;
	}
}

TEST_F(Layout, RandomOffsetsFollowTheTaskKind)
{
	mmap_host.random = ~0UL;
	EXPECT_EQ(arch_mmap_rnd(), ((1UL << 28) - 1) << 12);
	addr32(true);
	EXPECT_EQ(arch_mmap_rnd(), ((1UL << 8) - 1) << 12);
}

} // namespace
