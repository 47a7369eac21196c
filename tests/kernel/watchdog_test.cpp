/* Self-tests of the lockup and hung-task detectors, set through their
 * kernel.* sysctl handlers as a write to /proc/sys does: a thread looping
 * with interrupts on is reported as a soft lockup exactly once, the
 * threshold and the switches start and stop the watchdog threads, and a
 * thread asleep uninterruptibly is reported as hung while reports remain.
 * Every wait counts in the guest's own clock. */
#include <kovra/kernel.h>
#include <kovra/completion.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/kstrtox.h>
#include <kovra/kthread.h>
#include <kovra/ktime.h>
#include <kovra/nmi.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/sysctl.h>
#include <kovra/taint.h>
#include <kovra/timekeeping.h>
#include <kovra/timer.h>
#include <asm/uaccess.h>
#include "log_capture.h"
#include "sched_tasks.h"

/* Sleeps in short steps until cond holds or ns of the guest's time
 * passed. */
template <typename Cond>
static bool kwd_wait(Cond cond, s64 ns)
{
	ktime_t end = ktime_add_ns(ktime_get(), ns);

	while (!cond()) {
		if (ktime_get() > end)
			return cond();
		schedule_timeout_interruptible(HZ / 10);
	}
	return true;
}

KOVRA_BEGIN_DECLS

namespace {

/* The row kernel.<name>. */
struct ctl_table *kwd_row(const char *name)
{
	for (struct ctl_table *t = sysctl_base_table[0].child; t && t->procname; t++)
		if (!strcmp(t->procname, name))
			return t;
	return nullptr;
}

/* A read or write of the row through its handler, with a kernel buffer. */
int kwd_io(const char *name, int write, char *buf, size_t *len)
{
	struct ctl_table *t = kwd_row(name);
	mm_segment_t fs = get_fs();
	loff_t pos = 0;
	int err;

	if (!t)
		return -ENOENT;
	set_fs(KERNEL_DS);
	err = t->proc_handler(t, write, kt_user(buf), len, &pos);
	set_fs(fs);
	return err;
}

int kwd_write(const char *name, const char *value)
{
	char buf[32];
	size_t len = strlen(value);

	strscpy(buf, value, sizeof(buf));
	return kwd_io(name, 1, buf, &len);
}

long kwd_read(const char *name)
{
	char buf[32] = {};
	size_t len = sizeof(buf) - 1;

	if (kwd_io(name, 0, buf, &len))
		return -999;
	return simple_strtol(buf, nullptr, 10);
}

/* A live thread of that name, with a reference; null if none. */
struct task_struct *kwd_find(const char *comm)
{
	struct task_struct *p, *found = nullptr;

	rcu_read_lock();
	for_each_process(p) {
		if (!p->exit_state && !strcmp(p->comm, comm)) {
			get_task_struct(p);
			found = p;
			break;
		}
	}
	rcu_read_unlock();
	return found;
}

bool kwd_thread_exists(const char *comm)
{
	struct task_struct *p = kwd_find(comm);

	if (p)
		put_task_struct(p);
	return p != nullptr;
}

/* The CPU's watchdog thread ran its set-up: it is real-time again. */
bool kwd_watchdog_armed(unsigned int cpu)
{
	char name[24];
	struct task_struct *p;
	bool armed;

	snprintf(name, sizeof(name), "watchdog/%u", cpu);
	p = kwd_find(name);
	armed = p && p->policy == SCHED_FIFO;
	if (p)
		put_task_struct(p);
	return armed;
}

int kwd_count(const char *text, const char *what)
{
	int n = 0;

	for (const char *p = strstr(text, what); p; p = strstr(p + 1, what))
		n++;
	return n;
}

struct completion kwd_spun;

/* Loops with interrupts on and never gives the CPU up: until the report
 * came and then for three more sample periods (0.4 s each at a threshold
 * of 1), when a detector that repeats itself within one episode would
 * have reported again.  Not longer: any console output on this CPU (a
 * message from a timer under a slow host, say) touches the watchdog and
 * rightly starts a new episode, which may be reported two seconds
 * later. */
int kwd_spin_fn(void *arg)
{
	ktime_t limit = ktime_add_ns(ktime_get(), 30 * NSEC_PER_SEC), end = limit;

	while (ktime_get() < end) {
		if (end == limit && strstr(kt_log_text, "BUG: soft lockup"))
			end = ktime_add_ns(ktime_get(), 1500 * NSEC_PER_MSEC);
		cpu_relax();
	}
	complete(&kwd_spun);
	while (!kthread_should_stop()) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (!kthread_should_stop())
			schedule();
		__set_current_state(TASK_RUNNING);
	}
	return 0;
}

/* Asleep uninterruptibly until stopped. */
int kwd_hung_fn(void *arg)
{
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

} // namespace

KST_IN_TASK(watchdog_soft_lockup_reported_once)
{
	unsigned int cpu = (unsigned int)smp_processor_id();
	struct task_struct *k;
	char want[64], who[40];
	const char *line;

	snprintf(who, sizeof(who), "watchdog/%u", cpu);
	KT_EXPECT(kwd_thread_exists(who));
	KT_EXPECT_EQ(kwd_read("soft_watchdog"), 1);
	/* No cycle counter can be made yet: the hard detector switched
	 * itself off. */
	KT_EXPECT_EQ(kwd_read("nmi_watchdog"), 0);
	KT_EXPECT_EQ(kwd_read("watchdog_thresh"), 10);

	init_completion(&kwd_spun);
	k = kthread_create(kwd_spin_fn, nullptr, "kwd_spin");
	if (!KT_EXPECT(!IS_ERR(k)))
		return;
	kthread_bind(k, cpu);
	KT_EXPECT_REPORT("BUG: soft lockup - CPU#");
	kt_capture(true);
	/* Two seconds without the watchdog thread are a lockup now.  The
	 * threads restart with the new setting, each at its next run: the
	 * loop starts once this CPU's has. */
	KT_EXPECT_EQ(kwd_write("watchdog_thresh", "1"), 0);
	KT_EXPECT(kwd_wait([&] { return kwd_watchdog_armed(cpu); }, 30 * NSEC_PER_SEC));
	wake_up_process(k);
	wait_for_completion(&kwd_spun);
	KT_EXPECT_EQ(kwd_write("watchdog_thresh", "10"), 0);
	kt_capture(false);

	snprintf(want, sizeof(want), "BUG: soft lockup - CPU#%u stuck for ", cpu);
	KT_EXPECT_EQ(kwd_count(kt_log_text, want), 1);
	/* The report names the looping thread. */
	line = strstr(kt_log_text, want);
	snprintf(who, sizeof(who), "s! [kwd_spin:%d]\n", k->pid);
	KT_EXPECT(line && strstr(line, who) && strstr(line, who) < strchr(line, '\n'));
	KT_EXPECT(test_taint(TAINT_SOFTLOCKUP));
	kthread_stop(k);
}

/* A stopped thread leaves the task list once it has run its exit, and the
 * hard detector gives up in the threads' set-up: on one CPU both happen
 * after the write returns, so each is waited for. */
KST_IN_TASK(watchdog_sysctls_start_and_stop_the_threads)
{
	unsigned int cpu = (unsigned int)smp_processor_id();
	char who[40];

	snprintf(who, sizeof(who), "watchdog/%u", cpu);
	KT_EXPECT(kwd_thread_exists(who));

	/* Threshold 0 stops both detectors and their threads; the switch
	 * itself stays on. */
	KT_EXPECT_EQ(kwd_write("watchdog_thresh", "0"), 0);
	KT_EXPECT(kwd_wait([&] { return !kwd_thread_exists(who); }, 30 * NSEC_PER_SEC));
	KT_EXPECT_EQ(kwd_read("watchdog"), 1);
	KT_EXPECT_EQ(kwd_write("watchdog_thresh", "10"), 0);
	KT_EXPECT(kwd_thread_exists(who));
	KT_EXPECT_EQ(kwd_write("watchdog_thresh", "61"), -EINVAL);
	KT_EXPECT_EQ(watchdog_thresh, 10);

	/* The soft switch alone (the hard one is off already) stops them;
	 * "watchdog" switches both back on, and the hard one off again as
	 * its counter still cannot be made. */
	KT_EXPECT_EQ(kwd_write("soft_watchdog", "0"), 0);
	KT_EXPECT_EQ(kwd_read("watchdog"), 0);
	KT_EXPECT(kwd_wait([&] { return !kwd_thread_exists(who); }, 30 * NSEC_PER_SEC));
	KT_EXPECT_EQ(kwd_write("watchdog", "1"), 0);
	KT_EXPECT(kwd_thread_exists(who));
	KT_EXPECT_EQ(kwd_read("soft_watchdog"), 1);
	KT_EXPECT(kwd_wait([&] { return kwd_read("nmi_watchdog") == 0; }, 30 * NSEC_PER_SEC));

	/* While suspended, every setting refuses changes. */
	if (KT_EXPECT_EQ(lockup_detector_suspend(), 0)) {
		KT_EXPECT_EQ(kwd_write("watchdog_thresh", "5"), -EAGAIN);
		KT_EXPECT_EQ(kwd_write("watchdog", "0"), -EAGAIN);
		KT_EXPECT_EQ(kwd_write("watchdog_cpumask", "0"), -EAGAIN);
		KT_EXPECT(kwd_thread_exists(who));
		lockup_detector_resume();
	}
	KT_EXPECT_EQ(watchdog_thresh, 10);
	KT_EXPECT_EQ(kwd_read("watchdog"), 1);

	/* The mask keeps only possible CPUs. */
	KT_EXPECT_EQ(kwd_write("watchdog_cpumask", "0-511"), 0);
	KT_EXPECT(cpumask_equal(&watchdog_cpumask, cpu_possible_mask));
	KT_EXPECT(kwd_thread_exists(who));
}

KST_IN_TASK(hung_task_reports_an_uninterruptible_sleeper)
{
	unsigned long old_timeout = sysctl_hung_task_timeout_secs;
	int old_warnings = sysctl_hung_task_warnings;
	struct task_struct *khung = kwd_find("khungtaskd");
	struct task_struct *k;
	char want[80], value[24];
	unsigned long passes;

	if (!KT_EXPECT(khung != nullptr))
		return;
	k = kthread_run(kwd_hung_fn, nullptr, "kwd_hung");
	if (!KT_EXPECT(!IS_ERR(k))) {
		put_task_struct(khung);
		return;
	}
	snprintf(want, sizeof(want), "INFO: task kwd_hung:%d blocked for more than 1 seconds.\n",
		 k->pid);

	kt_capture(true);
	/* Every hung thread is reported on every pass; a pass each second. */
	KT_EXPECT_EQ(kwd_write("hung_task_warnings", "-1"), 0);
	KT_EXPECT_EQ(kwd_write("hung_task_timeout_secs", "1"), 0);
	KT_EXPECT(kwd_wait([&] {
		if (strstr(kt_log_text, want))
			return true;
		/* Other threads asleep so long are reported too. */
		if (strlen(kt_log_text) > sizeof(kt_log_text) * 3 / 4)
			kt_log_clear();
		return false;
	}, 30 * NSEC_PER_SEC));
	KT_EXPECT(strstr(kt_log_text, "\"echo 0 > /proc/sys/kernel/hung_task_timeout_secs\" "
				      "disables this message.\n"));

	/* No reports left: the thread stays blocked pass after pass, and
	 * nothing is said. */
	KT_EXPECT_EQ(kwd_write("hung_task_warnings", "0"), 0);
	kt_log_clear();
	passes = khung->nvcsw;
	KT_EXPECT(kwd_wait([&] { return khung->nvcsw >= passes + 3; }, 30 * NSEC_PER_SEC));
	KT_EXPECT(strstr(kt_log_text, "blocked for more than") == nullptr);
	KT_EXPECT_EQ(k->last_switch_count, k->nvcsw + k->nivcsw);

	snprintf(value, sizeof(value), "%lu", old_timeout);
	KT_EXPECT_EQ(kwd_write("hung_task_timeout_secs", value), 0);
	snprintf(value, sizeof(value), "%d", old_warnings);
	KT_EXPECT_EQ(kwd_write("hung_task_warnings", value), 0);
	kt_capture(false);
	kthread_stop(k);
	put_task_struct(khung);
}

KOVRA_END_DECLS
