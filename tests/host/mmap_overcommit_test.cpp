// Overcommit accounting: the three modes with their formulas, the limit,
// the settings that exclude each other, and the reserves following memory
// going on- and offline.
#include <gtest/gtest.h>
#include <string>
#include <kovra/errno.h>
#include <kovra/memory.h>
#include <kovra/mm.h>
#include <kovra/notifier.h>
#include <kovra/swap.h>
#include <kovra/sysctl.h>
#include <kovra/watermark.h>
#include <mmap_env.h>

using namespace kovra;

namespace {

// The log without the level marks.
std::string plain(const std::string &s)
{
	std::string out;

	for (size_t i = 0; i < s.size(); i++) {
		if (s[i] == '\001') {
			i++;
			continue;
		}
		out += s[i];
	}
	return out;
}

class Overcommit : public ::testing::Test {
protected:
	void SetUp() override
	{
		mmap_host_reset();
		static bool once;
		if (!once) {
			mmap_init();
			init_reserve_notifier();
			once = true;
		}
		settle();
		totalram_pages = 100000;
		totalreserve_pages = 1000;
		total_swap_pages = 0;
		nr_swap_pages.set(0);
		mmap_host.free_pages = 50000;
		mmap_host.file_pages = 10000;
		mmap_host.shmem_pages = 2000;
		mmap_host.slab_reclaimable = 500;
		mmap_host.hugetlb_pages = 0;
		sysctl_overcommit_ratio = 50;
		sysctl_overcommit_kbytes = 0;
		sysctl_admin_reserve_kbytes = 8192;
		sysctl_user_reserve_kbytes = 131072;
		host_log.clear();
	}
	// Nothing committed.
	void settle()
	{
		vm_unacct_memory((long)vm_memory_committed());
	}
	struct mm_struct mm = {};
};

TEST_F(Overcommit, AlwaysChargesAndNeverRefuses)
{
	sysctl_overcommit_memory = OVERCOMMIT_ALWAYS;
	EXPECT_EQ(__vm_enough_memory(nullptr, 1L << 40, 0), 0);
	EXPECT_EQ(vm_memory_committed(), 1UL << 40);
}

TEST_F(Overcommit, HeuristicIgnoresTheCommittedTotal)
{
	sysctl_overcommit_memory = OVERCOMMIT_GUESS;
	// free = 50000 + 10000 - 2000 + 0 + 500 = 58500, less the 1000 reserved
	// and, without the capability, the 2048-page admin reserve: 55452.
	EXPECT_EQ(__vm_enough_memory(nullptr, 55451, 0), 0);
	EXPECT_EQ(__vm_enough_memory(nullptr, 55451, 0), 0);	// the total does not count
	EXPECT_EQ(vm_memory_committed(), 2UL * 55451);
	EXPECT_EQ(__vm_enough_memory(nullptr, 55452, 0), -ENOMEM);
	EXPECT_EQ(__vm_enough_memory(nullptr, 57499, 1), 0);	// no admin reserve
	EXPECT_EQ(__vm_enough_memory(nullptr, 57500, 1), -ENOMEM);
	// The refusals were not charged.
	EXPECT_EQ(vm_memory_committed(), 2UL * 55451 + 57499);

	// Nothing above the reserved pages: refused outright.
	mmap_host.free_pages = 0;
	mmap_host.file_pages = mmap_host.shmem_pages;
	mmap_host.slab_reclaimable = 1000;
	EXPECT_EQ(__vm_enough_memory(nullptr, 1, 1), -ENOMEM);
}

TEST_F(Overcommit, NeverChargesUpToTheLimit)
{
	sysctl_overcommit_memory = OVERCOMMIT_NEVER;
	// 100000 * 50 / 100, less the admin reserve of 2048 pages.
	EXPECT_EQ(vm_commit_limit(), 50000UL);
	EXPECT_EQ(__vm_enough_memory(nullptr, 47951, 0), 0);
	EXPECT_EQ(__vm_enough_memory(nullptr, 1, 0), -ENOMEM);
	EXPECT_EQ(vm_memory_committed(), 47951UL);
	EXPECT_EQ(__vm_enough_memory(nullptr, 2048, 1), 0);	// the admin may use his reserve
	settle();

	// A large process keeps back up to the user reserve (32768 pages),
	// a thirty-second of its size below that; a kernel thread nothing.
	mm.total_vm = 32UL * 10000;
	EXPECT_EQ(__vm_enough_memory(&mm, 37952, 0), -ENOMEM);
	EXPECT_EQ(__vm_enough_memory(&mm, 37951, 0), 0);
	settle();
	mm.total_vm = 1UL << 40;
	EXPECT_EQ(__vm_enough_memory(&mm, 47952 - 32768, 0), -ENOMEM);
	EXPECT_EQ(__vm_enough_memory(&mm, 47951 - 32768, 0), 0);
}

TEST_F(Overcommit, LimitFromKbytesOrRatioPlusSwap)
{
	total_swap_pages = 300;
	mmap_host.hugetlb_pages = 20000;
	EXPECT_EQ(vm_commit_limit(), (100000UL - 20000) * 50 / 100 + 300);
	sysctl_overcommit_kbytes = 4096;
	EXPECT_EQ(vm_commit_limit(), 1024UL + 300);
}

TEST_F(Overcommit, RatioAndKbytesExcludeEachOther)
{
	struct ctl_table ratio = {};
	struct ctl_table kbytes = {};
	size_t len;
	loff_t pos = 0;

	ratio.data = &sysctl_overcommit_ratio;
	kbytes.data = &sysctl_overcommit_kbytes;
	len = 4096;
	EXPECT_EQ(overcommit_kbytes_handler(&kbytes, 1, nullptr, &len, &pos), 0);
	EXPECT_EQ(sysctl_overcommit_kbytes, 4096UL);
	EXPECT_EQ(sysctl_overcommit_ratio, 0);
	len = 70;
	EXPECT_EQ(overcommit_ratio_handler(&ratio, 1, nullptr, &len, &pos), 0);
	EXPECT_EQ(sysctl_overcommit_ratio, 70);
	EXPECT_EQ(sysctl_overcommit_kbytes, 0UL);
	// Reading changes nothing.
	EXPECT_EQ(overcommit_kbytes_handler(&kbytes, 0, nullptr, &len, &pos), 0);
	EXPECT_EQ(sysctl_overcommit_ratio, 70);
}

struct reserve_case {
	const char *what;
	unsigned long action, user_before, admin_before, free_pages;
	unsigned long user_after, admin_after;
	const char *log;
};

TEST_F(Overcommit, ReservesFollowMemoryHotplug)
{
	const reserve_case cases[] = {
		{ "online recomputes small reserves", MEM_ONLINE, 1000, 100, 1UL << 20, 131072, 8192, "" },
		{ "online keeps 0 and capped values", MEM_ONLINE, 0, 8192, 1UL << 20, 0, 8192, "" },
		{ "offline below the user reserve", MEM_OFFLINE, 131072, 100, 1000, 125, 100,
		  "mmap: vm.user_reserve_kbytes reset to 125\n" },
		{ "offline below both", MEM_OFFLINE, 131072, 8192, 1000, 125, 125,
		  "mmap: vm.user_reserve_kbytes reset to 125\nmmap: vm.admin_reserve_kbytes reset to 125\n" },
		{ "other actions", MEM_GOING_OFFLINE, 5, 5, 0, 5, 5, "" },
	};
	ASSERT_NE(mmap_host.memory_notifier, nullptr);
	for (const auto &c : cases) {
		sysctl_user_reserve_kbytes = c.user_before;
		sysctl_admin_reserve_kbytes = c.admin_before;
		mmap_host.free_pages = c.free_pages;
		host_log.clear();
		EXPECT_EQ(mmap_host.memory_notifier->notifier_call(mmap_host.memory_notifier, c.action,
								   nullptr),
			  NOTIFY_OK) << c.what;
		EXPECT_EQ(sysctl_user_reserve_kbytes, c.user_after) << c.what;
		EXPECT_EQ(sysctl_admin_reserve_kbytes, c.admin_after) << c.what;
		EXPECT_EQ(plain(host_log), c.log) << c.what;
	}
}

} // namespace
