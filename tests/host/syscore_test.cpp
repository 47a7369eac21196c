/* System-core operations: suspend newest first, resume oldest first, and
 * a failing suspend resuming only those already suspended. */
#include <gtest/gtest.h>
#include <string>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/pm_wakeup.h>

using namespace kovra;

/* The walks run with interrupts off, as on the last CPU. */
unsigned long kovra_host_irqflags = 0;

namespace kovra {
bool initcall_debug;
static bool wakeup_pending;
bool pm_wakeup_pending(void)
{
	return wakeup_pending;
}
}

namespace {

std::string trail;
int fail_suspend_of;

template <int N> int suspend_n(void)
{
	trail += "s" + std::to_string(N);
	return N == fail_suspend_of ? -EIO : 0;
}

template <int N> void resume_n(void)
{
	trail += "r" + std::to_string(N);
}

template <int N> void shutdown_n(void)
{
	trail += "d" + std::to_string(N);
}

class Syscore : public ::testing::Test {
protected:
	struct syscore_ops ops[3] = {
		{ {}, suspend_n<1>, resume_n<1>, shutdown_n<1> },
		{ {}, suspend_n<2>, resume_n<2>, shutdown_n<2> },
		{ {}, suspend_n<3>, resume_n<3>, shutdown_n<3> },
	};

	void SetUp() override
	{
		trail.clear();
		fail_suspend_of = 0;
		wakeup_pending = false;
		for (auto &o : ops)
			register_syscore_ops(&o);
	}

	void TearDown() override
	{
		for (auto &o : ops)
			unregister_syscore_ops(&o);
	}
};

TEST_F(Syscore, SuspendsNewestFirstAndResumesOldestFirst)
{
	EXPECT_EQ(syscore_suspend(), 0);
	syscore_resume();
	EXPECT_EQ(trail, "s3s2s1r1r2r3");
}

TEST_F(Syscore, SuspendsThreeTwoOneAndWhenTwoFailsOnlyThreeResumes)
{
	fail_suspend_of = 2;
	EXPECT_EQ(syscore_suspend(), -EIO);
	EXPECT_EQ(trail, "s3s2r3");
}

TEST_F(Syscore, PendingWakeupRefusesAtOnce)
{
	wakeup_pending = true;
	EXPECT_EQ(syscore_suspend(), -EBUSY);
	EXPECT_EQ(trail, "");
}

TEST_F(Syscore, ShutdownNewestFirstSkippingAbsentOnes)
{
	ops[1].shutdown = nullptr;
	syscore_shutdown();
	EXPECT_EQ(trail, "d3d1");
}

} // namespace
