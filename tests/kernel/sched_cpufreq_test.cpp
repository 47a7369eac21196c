/* Self-tests of the schedutil governor through a test policy: a table of
 * three frequencies, a driver that records what it is asked, and the
 * governor's hook called with times the test chooses (with interrupts
 * off, so that the scheduler's own calls on this CPU cannot come in
 * between), or by the scheduler itself for a busy task. */
#include <kovra/kernel.h>
#include <kovra/cpufreq.h>
#include <kovra/irqflags.h>
#include <kovra/kselftest.h>
#include <kovra/ktime.h>
#include <kovra/sched.h>
#include <kovra/sched/cpufreq.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <asm/processor.h>
#include "sched_tasks.h"
#include "../../kernel/sched/cpufreq_schedutil.h"

KOVRA_BEGIN_DECLS

namespace {

#define KST_F_LOW	1000000U
#define KST_F_MID	1500000U
#define KST_F_MAX	2000000U

/* Far past any run-queue clock: the scheduler's own calls, with today's
 * clock, fall inside the rate limit of a decision made at these times. */
#define KST_T0		(1ULL << 62)
#define KST_MS		1000000ULL

struct kst_su_freq_driver {
	struct cpufreq_driver drv;
	int fast_switches;
	unsigned int last_fast;

	int targets;
	unsigned int last_index;
} kst_su_fd;

struct cpufreq_frequency_table kst_su_table[] = {
	{ 0, 0, KST_F_LOW },
	{ 0, 0, KST_F_MID },
	{ 0, 0, KST_F_MAX },
	{ 0, 0, CPUFREQ_TABLE_END },
};

struct cpufreq_policy kst_su_policy;

unsigned int kst_su_fast_switch(struct cpufreq_policy *policy, unsigned int target)
{
	kst_su_fd.fast_switches++;
	kst_su_fd.last_fast = target;
	return target;
}

int kst_su_target_index(struct cpufreq_policy *policy, unsigned int index)
{
	kst_su_fd.targets++;
	kst_su_fd.last_index = index;
	return 0;
}

/* The test policy over the caller's CPU, at cur kHz, with the governor
 * initialised on it; false (the test skips) when a real driver is in
 * place. */
bool kst_su_policy_init(struct kselftest_ctx *__kst_ctx, bool fast, unsigned int cur)
{
	memset(&kst_su_fd, 0, sizeof(kst_su_fd));
	strscpy(kst_su_fd.drv.name, "kst_freq", sizeof(kst_su_fd.drv.name));
	kst_su_fd.drv.fast_switch = kst_su_fast_switch;
	kst_su_fd.drv.target_index = kst_su_target_index;
	if (cpufreq_register_driver(&kst_su_fd.drv)) {
		KT_SKIP("a frequency driver is registered");
		return false;
	}
	memset(&kst_su_policy, 0, sizeof(kst_su_policy));
	cpumask_copy(&kst_su_policy.cpus, cpumask_of((unsigned int)smp_processor_id()));
	kst_su_policy.cpu = (unsigned int)smp_processor_id();
	kst_su_policy.cpuinfo.min_freq = KST_F_LOW;
	kst_su_policy.cpuinfo.max_freq = KST_F_MAX;
	kst_su_policy.min = KST_F_LOW;
	kst_su_policy.max = KST_F_MAX;
	kst_su_policy.cur = cur;
	kst_su_policy.freq_table = kst_su_table;
	kst_su_policy.fast_switch_possible = fast;
	int ret = schedutil_gov.init(&kst_su_policy);

	KT_EXPECT_EQ(ret, 0);
	if (ret) {
		cpufreq_unregister_driver(&kst_su_fd.drv);
		return false;
	}
	KT_EXPECT_EQ(kst_su_policy.fast_switch_enabled, fast);
	return true;
}

/* Installs the hook: with interrupts off, the scheduler's first calls
 * come only after the test's, and then at times inside their rate
 * limit. */
void kst_su_policy_start(struct kselftest_ctx *__kst_ctx)
{
	KT_EXPECT_EQ(schedutil_gov.start(&kst_su_policy), 0);
}

void kst_su_policy_stop(struct kselftest_ctx *__kst_ctx)
{
	schedutil_gov.stop(&kst_su_policy);
	schedutil_gov.exit(&kst_su_policy);
	KT_EXPECT_EQ(kst_su_policy.fast_switch_enabled, false);
	cpufreq_unregister_driver(&kst_su_fd.drv);
}

struct sugov_policy *kst_su_sg_policy(void)
{
	return (struct sugov_policy *)kst_su_policy.governor_data;
}

/* Writes the tunable as sysfs does; the store's result. */
ssize_t kst_su_set_rate_limit(const char *text)
{
	struct kobject *kobj = &kst_su_sg_policy()->tunables->attr_set.kobj;
	struct attribute *attr = kobj->ktype->default_attrs[0];

	return kobj->ktype->sysfs_ops->store(kobj, attr, text, strlen(text));
}

/* The installed hook of this CPU, called as the scheduler would. */
void kst_su_update(u64 time, unsigned int flags)
{
	struct sugov_cpu *sg_cpu = sugov_cpu_of(smp_processor_id());

	sg_cpu->update_util.func(&sg_cpu->update_util, time, flags);
}

} // namespace

/* 1.25 times the current speed scaled by utilisation, resolved upwards in
 * the table and within the limits; the same raw value keeps the last
 * choice. */
KSELFTEST(sched_schedutil_next_frequency)
{
	static const struct {
		unsigned int cur;
		unsigned long util, max;
		unsigned int raw, resolved;
	} cases[] = {
		{ KST_F_MAX, 512, 1024, 1250000, KST_F_MID },
		{ KST_F_MAX, 1024, 1024, 2500000, KST_F_MAX },
		{ KST_F_LOW, 100, 1024, 122070, KST_F_LOW },
		{ KST_F_MID, 700, 1024, 1281738, KST_F_MID },
		{ KST_F_MID, 900, 1024, 1647949, KST_F_MAX },
		{ 1000003, 1, 1, 1250003, KST_F_MID },	/* a quarter truncated first */
	};
	unsigned long flags;

	if (!kst_su_policy_init(__kst_ctx, true, KST_F_MAX))
		return;
	struct sugov_cpu *sg_cpu = sugov_cpu_of(smp_processor_id());
	struct sugov_policy *sg_policy = kst_su_sg_policy();

	local_irq_save(flags);
	kst_su_policy_start(__kst_ctx);
	for (const auto &c : cases) {
		kst_su_policy.cur = c.cur;
		sg_policy->next_freq = U32_MAX;
		unsigned int f = get_next_freq(sg_cpu, c.util, c.max);
		kselftest_checkf(__kst_ctx, f == c.resolved && sg_cpu->cached_raw_freq == c.raw,
				 __FILE__, __LINE__, "%u kHz at %lu/%lu: raw %u, %u kHz", c.cur,
				 c.util, c.max, sg_cpu->cached_raw_freq, f);
	}
	/* The raw value of the last choice keeps the choice; a forgotten
	 * choice is resolved again. */
	kst_su_policy.cur = KST_F_MAX;
	sg_policy->next_freq = KST_F_LOW;
	sg_cpu->cached_raw_freq = 1250000;
	KT_EXPECT_EQ(get_next_freq(sg_cpu, 512, 1024), KST_F_LOW);
	sg_policy->next_freq = U32_MAX;
	KT_EXPECT_EQ(get_next_freq(sg_cpu, 512, 1024), KST_F_MID);
	local_irq_restore(flags);
	kst_su_policy_stop(__kst_ctx);
}

/* Real-time work asks the maximum at once; rate_limit_us 10000 lets two
 * updates 5 ms apart make one decision; a change of limits forces the
 * next one; a bad tunable is refused and changes nothing. */
KSELFTEST(sched_schedutil_rate_limit_and_real_time)
{
	unsigned long flags;

	if (!kst_su_policy_init(__kst_ctx, true, KST_F_LOW))
		return;
	struct sugov_policy *sg_policy = kst_su_sg_policy();

	KT_EXPECT_EQ(sg_policy->tunables->rate_limit_us, 1000);
	KT_EXPECT_EQ(kst_su_set_rate_limit("ten"), -EINVAL);
	KT_EXPECT_EQ(sg_policy->tunables->rate_limit_us, 1000);
	KT_EXPECT_EQ(kst_su_set_rate_limit("10000\n"), 6);
	KT_EXPECT_EQ(sg_policy->tunables->rate_limit_us, 10000);
	KT_EXPECT_EQ(sg_policy->freq_update_delay_ns, 10 * (s64)KST_MS);

	local_irq_save(flags);
	kst_su_policy_start(__kst_ctx);
	kst_su_update(KST_T0, SCHED_CPUFREQ_RT);
	KT_EXPECT_EQ(kst_su_fd.fast_switches, 1);
	KT_EXPECT_EQ(kst_su_fd.last_fast, KST_F_MAX);
	KT_EXPECT_EQ(kst_su_policy.cur, KST_F_MAX);
	KT_EXPECT_EQ(sg_policy->last_freq_update_time, KST_T0);

	/* 5 ms later: no decision, whatever the flags ask. */
	kst_su_update(KST_T0 + 5 * KST_MS, SCHED_CPUFREQ_IOWAIT);
	KT_EXPECT_EQ(sg_policy->last_freq_update_time, KST_T0);
	KT_EXPECT_EQ(kst_su_fd.fast_switches, 1);
	/* A full window later a decision is made; the same frequency is not
	 * asked of the driver again. */
	kst_su_update(KST_T0 + 10 * KST_MS, SCHED_CPUFREQ_DL);
	KT_EXPECT_EQ(sg_policy->last_freq_update_time, KST_T0 + 10 * KST_MS);
	KT_EXPECT_EQ(kst_su_fd.fast_switches, 1);

	/* Lower limits: the next update, 1 ms on, decides and asks again. */
	kst_su_policy.max = KST_F_MID;
	schedutil_gov.limits(&kst_su_policy);
	kst_su_update(KST_T0 + 11 * KST_MS, SCHED_CPUFREQ_RT);
	KT_EXPECT_EQ(sg_policy->last_freq_update_time, KST_T0 + 11 * KST_MS);
	KT_EXPECT_EQ(kst_su_fd.fast_switches, 2);
	KT_EXPECT_EQ(kst_su_fd.last_fast, KST_F_MID);
	local_irq_restore(flags);
	kst_su_policy_stop(__kst_ctx);
}

/* An I/O-wait wake-up asks the maximum on the next evaluation; the boost
 * halves on each later one and is gone after more than a tick without
 * updates. */
KSELFTEST(sched_schedutil_iowait_boost)
{
	static const struct {
		u64 at_ms;
		unsigned int flags;
		unsigned long boost_after;
	} steps[] = {
		{ 0, SCHED_CPUFREQ_IOWAIT, KST_F_MAX / 2 },
		{ 1, 0, KST_F_MAX / 4 },
		{ 2, 0, KST_F_MAX / 8 },
		{ 7, 0, 0 },			/* 5 ms idle: cleared */
		{ 8, SCHED_CPUFREQ_IOWAIT, KST_F_MAX / 2 },
		{ 9, SCHED_CPUFREQ_IOWAIT, KST_F_MAX / 2 },	/* back to the maximum */
	};
	unsigned long flags;

	if (!kst_su_policy_init(__kst_ctx, true, KST_F_MID))
		return;
	struct sugov_cpu *sg_cpu = sugov_cpu_of(smp_processor_id());

	KT_EXPECT_EQ(kst_su_set_rate_limit("0"), 1);
	local_irq_save(flags);
	kst_su_policy_start(__kst_ctx);
	KT_EXPECT_EQ(sg_cpu->iowait_boost_max, KST_F_MAX);
	for (const auto &s : steps) {
		kst_su_update(KST_T0 + s.at_ms * KST_MS, s.flags);
		kselftest_checkf(__kst_ctx, sg_cpu->iowait_boost == s.boost_after, __FILE__,
				 __LINE__, "at %llu ms: boost %lu", (unsigned long long)s.at_ms,
				 sg_cpu->iowait_boost);
		/* A full boost counts as a wholly busy CPU, whatever its load:
		 * 1.25 times 1.5 GHz resolves to the maximum. */
		if (!s.at_ms)
			KT_EXPECT(kst_su_fd.fast_switches == 1 && kst_su_fd.last_fast == KST_F_MAX);
	}
	local_irq_restore(flags);
	kst_su_policy_stop(__kst_ctx);
}

/* Without fast switching the decision goes through interrupt work and a
 * work item; no decision is made until the driver was called. */
KST_IN_TASK(sched_schedutil_slow_path)
{
	unsigned long flags;

	if (!kst_su_policy_init(__kst_ctx, false, KST_F_LOW))
		return;
	struct sugov_policy *sg_policy = kst_su_sg_policy();

	local_irq_save(flags);
	kst_su_policy_start(__kst_ctx);
	kst_su_update(KST_T0, SCHED_CPUFREQ_RT);
	KT_EXPECT(sg_policy->work_in_progress);
	KT_EXPECT_EQ(sg_policy->next_freq, KST_F_MAX);
	KT_EXPECT_EQ(kst_su_fd.fast_switches, 0);
	kst_su_update(KST_T0 + 10 * KST_MS, SCHED_CPUFREQ_RT);
	KT_EXPECT_EQ(sg_policy->last_freq_update_time, KST_T0);
	local_irq_restore(flags);

	/* The work ends the wait; the bound is on the guest's clock. */
	ktime_t end = ktime_add_ns(ktime_get(), 30 * NSEC_PER_SEC);

	while (READ_ONCE(sg_policy->work_in_progress) && ktime_get() < end)
		schedule_timeout_uninterruptible(1);
	KT_EXPECT(!READ_ONCE(sg_policy->work_in_progress));
	KT_EXPECT_EQ(kst_su_fd.targets, 1);
	KT_EXPECT_EQ(kst_su_fd.last_index, 2);
	KT_EXPECT_EQ(kst_su_policy.cur, KST_F_MAX);

	/* Decisions are made again. */
	local_irq_save(flags);
	kst_su_update(KST_T0 + 20 * KST_MS, SCHED_CPUFREQ_RT);
	KT_EXPECT_EQ(sg_policy->last_freq_update_time, KST_T0 + 20 * KST_MS);
	local_irq_restore(flags);
	kst_su_policy_stop(__kst_ctx);
}

namespace {

struct kst_su_busy {
	volatile int done;
	bool reached;
	int rt_error;
} kst_su_busy;

/* Runs until the scheduler's updates brought the policy to the maximum
 * (bounded on the guest's clock); at real-time priority when arg is set. */
void kst_su_busy_fn(void *arg)
{
	if (arg) {
		struct sched_param sp = { .sched_priority = 1 };

		kst_su_busy.rt_error = sched_setscheduler_nocheck(current, SCHED_FIFO, &sp);
	}
	ktime_t end = ktime_add_ns(ktime_get(), 20 * NSEC_PER_SEC);

	while (READ_ONCE(kst_su_policy.cur) != KST_F_MAX && ktime_get() < end)
		cpu_relax();
	kst_su_busy.reached = READ_ONCE(kst_su_policy.cur) == KST_F_MAX;
	kst_su_busy.done = 1;
}

} // namespace

/* A busy CPU climbs to the maximum through the scheduler's own calls of
 * the hook (the load tracking of its fair queue). */
KSELFTEST(sched_schedutil_busy_cpu_reaches_the_maximum)
{
	if (!kst_su_policy_init(__kst_ctx, true, KST_F_LOW))
		return;
	kst_su_policy_start(__kst_ctx);
	memset(&kst_su_busy, 0, sizeof(kst_su_busy));
	KT_EXPECT(kst_start_task_on(kst_su_busy_fn, nullptr, "kst_su_busy", smp_processor_id()));
	KT_EXPECT(kst_wait_tasks(&kst_su_busy.done, 1));
	KT_EXPECT(kst_su_busy.reached);
	KT_EXPECT(kst_su_fd.fast_switches >= 1);
	kst_su_policy_stop(__kst_ctx);
}

namespace {

/* The governor's callback, and the flags the scheduler called it with. */
void (*kst_su_real_func)(struct update_util_data *data, u64 time, unsigned int flags);
unsigned int kst_su_seen_flags;

void kst_su_spy(struct update_util_data *data, u64 time, unsigned int flags)
{
	kst_su_seen_flags |= flags;
	kst_su_real_func(data, time, flags);
}

void kst_su_iowait_fn(void *arg)
{
	set_current_state(TASK_UNINTERRUPTIBLE);
	io_schedule_timeout(2);
	kst_su_busy.done = 1;
}

} // namespace

/* The real-time class calls the hook with its flag, so that a real-time
 * task takes its CPU to the maximum; a task back from an I/O wait is
 * announced by the fair class with the I/O-wait flag. */
KSELFTEST(sched_schedutil_called_for_real_time_and_iowait_tasks)
{
	struct sugov_cpu *sg_cpu = sugov_cpu_of(smp_processor_id());
	unsigned long flags;

	if (!kst_su_policy_init(__kst_ctx, true, KST_F_LOW))
		return;
	local_irq_save(flags);
	kst_su_policy_start(__kst_ctx);
	kst_su_real_func = sg_cpu->update_util.func;
	kst_su_seen_flags = 0;
	sg_cpu->update_util.func = kst_su_spy;
	local_irq_restore(flags);

	memset(&kst_su_busy, 0, sizeof(kst_su_busy));
	KT_EXPECT(kst_start_task_on(kst_su_busy_fn, (void *)1, "kst_su_rt", smp_processor_id()));
	KT_EXPECT(kst_wait_tasks(&kst_su_busy.done, 1));
	KT_EXPECT_EQ(kst_su_busy.rt_error, 0);
	KT_EXPECT(kst_su_busy.reached);
	KT_EXPECT(kst_su_seen_flags & SCHED_CPUFREQ_RT);

	memset(&kst_su_busy, 0, sizeof(kst_su_busy));
	KT_EXPECT(kst_start_task_on(kst_su_iowait_fn, nullptr, "kst_su_io", smp_processor_id()));
	KT_EXPECT(kst_wait_tasks_or_sleepers(&kst_su_busy.done, 1));
	KT_EXPECT(kst_su_seen_flags & SCHED_CPUFREQ_IOWAIT);
	kst_su_policy_stop(__kst_ctx);
}

KOVRA_END_DECLS
