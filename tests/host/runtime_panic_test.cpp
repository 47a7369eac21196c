/* The taint string, warnings and their report, and the panic path with
 * its restart timeouts (death tests: a restart ends the process). */
#include <gtest/gtest.h>
#include <string>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/debug_locks.h>
#include <kovra/notifier.h>
#include <kovra/panic.h>
#include <kovra/printk.h>
#include <kovra/taint.h>

namespace kovra {
extern std::string runtime_log;
extern unsigned long host_udelay_total;
}

using namespace kovra;

namespace {

size_t count(const std::string &s, const std::string &what)
{
	size_t n = 0;
	for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + 1))
		n++;
	return n;
}

class Panic : public ::testing::Test {
protected:
	void SetUp() override
	{
		runtime_log.clear();
		tainted_mask = 0;
		debug_locks = 1;
		panic_on_warn = 0;
		panic_timeout = 0;
		host_udelay_total = 0;
		oops_id = 0;
	}
};

TEST_F(Panic, TaintString)
{
	static const struct {
		unsigned long mask;
		const char *text;
	} cases[] = {
		{ 0, "Not tainted" },
		{ 1UL << TAINT_WARN, "Tainted:         W      " },
		{ (1UL << TAINT_FORCED_MODULE) | (1UL << TAINT_LIVEPATCH), "Tainted: F             K" },
		{ 0xfffeUL, "Tainted: FSRMBUDAWCIOELK" },
		{ (1UL << TAINT_DIE) | (1UL << TAINT_USER), "Tainted:      UD        " },
	};
	for (const auto &c : cases) {
		tainted_mask = c.mask;
		EXPECT_STREQ(print_tainted(), c.text);
		EXPECT_EQ(get_taint(), c.mask);
	}
	/* The ninth position after the label is the warning's. */
	tainted_mask = 0;
	add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
	EXPECT_EQ(print_tainted()[sizeof("Tainted: ") - 1 + 8], 'W');
	EXPECT_TRUE(test_taint(TAINT_WARN));
	EXPECT_FALSE(test_taint(TAINT_DIE));
}

TEST_F(Panic, TaintThatMakesLockingUnreliableSaysSoOnce)
{
	add_taint(TAINT_BAD_PAGE, LOCKDEP_STILL_OK);
	EXPECT_TRUE(runtime_log.empty());
	EXPECT_EQ(debug_locks, 1);
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	EXPECT_EQ(runtime_log, KERN_WARNING "Disabling lock debugging due to kernel taint\n");
	EXPECT_EQ(debug_locks, 0);
	add_taint(TAINT_USER, LOCKDEP_NOW_UNRELIABLE);
	EXPECT_EQ(count(runtime_log, "Disabling lock debugging"), 1u);
	EXPECT_EQ(get_taint(), (1UL << TAINT_BAD_PAGE) | (1UL << TAINT_DIE) | (1UL << TAINT_USER));
}

bool warn_once_site(bool cond)
{
	return WARN_ON_ONCE(cond);
}

TEST_F(Panic, WarningReportAndTaint)
{
	int line = __LINE__ + 1;
	EXPECT_TRUE(WARN(true, "bad value %d\n", 17));

	std::string expect_loc =
		"WARNING: CPU: 0 PID: 0 at tests/host/runtime_panic_test:" + std::to_string(line) + " ";
	size_t cut = runtime_log.find(KERN_WARNING "------------[ cut here ]------------\n");
	size_t where = runtime_log.find(KERN_WARNING + expect_loc);
	size_t msg = runtime_log.find(KERN_CONT "bad value 17\n");
	size_t mods = runtime_log.find("Modules linked in:\n");
	size_t trace = runtime_log.find("Call Trace:\n");
	size_t end = runtime_log.find(KERN_WARNING "---[ end trace 1716151413121110 ]---\n");
	ASSERT_NE(cut, std::string::npos) << runtime_log;
	ASSERT_NE(where, std::string::npos) << runtime_log;
	ASSERT_NE(msg, std::string::npos) << runtime_log;
	ASSERT_NE(end, std::string::npos) << runtime_log;
	EXPECT_LT(cut, where);
	EXPECT_LT(where, msg);
	EXPECT_LT(msg, mods);
	EXPECT_LT(mods, trace);
	EXPECT_LT(trace, end);
	EXPECT_STREQ(print_tainted(), "Tainted:         W      ");

	/* The next report counts on from the random start. */
	runtime_log.clear();
	EXPECT_FALSE(WARN(false, "not printed"));
	EXPECT_TRUE(runtime_log.empty());
	WARN_ON(1);
	EXPECT_NE(runtime_log.find("---[ end trace 1716151413121111 ]---"), std::string::npos);
	EXPECT_EQ(runtime_log.find(KERN_CONT), std::string::npos);
}

TEST_F(Panic, WarnOnceReportsOnceButAlwaysReturnsTheCondition)
{
	EXPECT_FALSE(warn_once_site(false));
	EXPECT_TRUE(runtime_log.empty());
	EXPECT_TRUE(warn_once_site(true));
	EXPECT_TRUE(warn_once_site(true));
	EXPECT_EQ(count(runtime_log, "[ cut here ]"), 1u);
}

TEST_F(Panic, WarningWithOtherTaintOrWithoutLocation)
{
	EXPECT_TRUE(WARN_TAINT(1, TAINT_FIRMWARE_WORKAROUND, "firmware\n"));
	EXPECT_TRUE(test_taint(TAINT_FIRMWARE_WORKAROUND));
	EXPECT_FALSE(test_taint(TAINT_WARN));

	runtime_log.clear();
	__warn(nullptr, 0, (void *)0x1010, TAINT_WARN, nullptr, nullptr);
	EXPECT_NE(runtime_log.find(KERN_WARNING "WARNING: CPU: 0 PID: 0 at host_fn+0x10/0x100\n"),
		  std::string::npos)
		<< runtime_log;

	/* With registers the registers are shown, not the stack. */
	runtime_log.clear();
	__warn("kernel/cpu.cpp", 3, nullptr, TAINT_WARN, (struct pt_regs *)0x8, nullptr);
	EXPECT_NE(runtime_log.find("at kernel/cpu:3 "), std::string::npos) << runtime_log;
	EXPECT_NE(runtime_log.find("RIP: host"), std::string::npos);
	EXPECT_EQ(runtime_log.find("Call Trace:"), std::string::npos);
}

int panic_notified;
int panic_notifier(struct notifier_block *nb, unsigned long action, void *data)
{
	printk("<notifier %lu: %s>", action, (const char *)data);
	return NOTIFY_DONE;
}
struct notifier_block panic_nb = { panic_notifier, nullptr, 0 };

using PanicDeathTest = Panic;

TEST_F(PanicDeathTest, RestartAtOnceWithNegativeTimeout)
{
	EXPECT_EXIT(
		{
			panic_timeout = -1;
			atomic_notifier_chain_register(&panic_notifier_list, &panic_nb);
			panic("boom %d", 42);
		},
		::testing::ExitedWithCode(7),
		"Kernel panic - not syncing: boom 42\n.*<nmi_flush><crash_kexec><smp_send_stop>"
		"<notifier 0: boom 42><nmi_flush><kmsg_dump 1><console_flush><restart>");
}

TEST_F(PanicDeathTest, PostNotifierCrashKernelOrder)
{
	EXPECT_EXIT(
		{
			panic_timeout = -1;
			crash_kexec_post_notifiers = true;
			atomic_notifier_chain_register(&panic_notifier_list, &panic_nb);
			panic("late");
		},
		::testing::ExitedWithCode(7),
		"<crash_smp_send_stop><notifier 0: late><nmi_flush><kmsg_dump 1><crash_kexec>");
}

long blinks;
long count_blink(int state)
{
	/* The fifth toggle comes 800 ms into the wait. */
	if (++blinks == 5)
		printk("<5 blinks after %lu us>", host_udelay_total);
	return 0;
}

TEST_F(PanicDeathTest, RestartAfterTheTimeoutWhileBlinking)
{
	EXPECT_EXIT(
		{
			panic_timeout = 1;
			panic_blink = count_blink;
			panic("slow");
		},
		::testing::ExitedWithCode(7),
		"Rebooting in 1 seconds..<5 blinks after 800000 us><restart>");
}

TEST_F(PanicDeathTest, NoDumpAfterAnOopsAndLongMessagesAreCut)
{
	std::string long_msg(2000, 'x');
	EXPECT_EXIT(
		{
			panic_timeout = -1;
			add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
			panic("%s", long_msg.c_str());
		},
		::testing::ExitedWithCode(7),
		"Kernel panic - not syncing: x{255}x{255}x{255}x{255}x{3}\n<nmi_flush>");
}

TEST_F(PanicDeathTest, PanicOnWarnPanicsOnce)
{
	EXPECT_EXIT(
		{
			panic_timeout = -1;
			panic_on_warn = 1;
			WARN_ON(1);
		},
		::testing::ExitedWithCode(7), "Kernel panic - not syncing: panic_on_warn set ...\n");
}

/* Panics the first time it is called: the panic goes on inside the
 * panic, and its own call of this notifier returns. */
int panic_again(struct notifier_block *nb, unsigned long action, void *data)
{
	static bool once;

	if (!once) {
		once = true;
		panic("again");
	}
	return NOTIFY_DONE;
}
struct notifier_block again_nb = { panic_again, nullptr, 0 };

TEST_F(PanicDeathTest, PanicInsideThePanicGoesOn)
{
	EXPECT_EXIT(
		{
			panic_timeout = -1;
			atomic_notifier_chain_register(&panic_notifier_list, &again_nb);
			panic("first");
		},
		::testing::ExitedWithCode(7), "not syncing: first\n.*not syncing: again\n");
}

} // namespace
