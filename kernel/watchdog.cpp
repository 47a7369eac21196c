/* The lockup detectors.  Each watched CPU runs a high-resolution timer that
 * wakes its real-time thread "watchdog/%u"; the thread stamps the time it
 * last ran.  A timer run that finds the stamp older than twice the
 * threshold reports a soft lockup: kernel code looping on that CPU without
 * letting the thread in.  The hard detector is a cycle counter whose
 * overflow NMI checks that the timer ran since the previous overflow: a
 * CPU looping with interrupts off.  Healthy long-running code resets both
 * through the touch functions. */
#define pr_fmt(fmt) "NMI watchdog: " fmt

#include <kovra/nmi.h>
#include <kovra/bitops.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/hrtimer.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/kstrtox.h>
#include <kovra/kthread.h>
#include <kovra/module.h>
#include <kovra/mutex.h>
#include <kovra/panic.h>
#include <kovra/percpu.h>
#include <kovra/perf_event.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/sched_clock.h>
#include <kovra/smpboot.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/sysctl.h>
#include <kovra/taint.h>
#include <asm/hw_irq.h>
#include <asm/ipi.h>
#include <asm/qel_para.h>
#include <asm/traps.h>

KOVRA_BEGIN_DECLS

#define NMI_WATCHDOG_ENABLED_BIT	0
#define SOFT_WATCHDOG_ENABLED_BIT	1
#define NMI_WATCHDOG_ENABLED		(1UL << NMI_WATCHDOG_ENABLED_BIT)
#define SOFT_WATCHDOG_ENABLED		(1UL << SOFT_WATCHDOG_ENABLED_BIT)

/* Serialises the sysctl writers, suspend and start-up, inside the CPU-
 * hotplug read side. */
static DEFINE_MUTEX(watchdog_proc_mutex);

unsigned long watchdog_enabled = NMI_WATCHDOG_ENABLED | SOFT_WATCHDOG_ENABLED;
int watchdog_thresh = 10;
int softlockup_panic;
int hardlockup_panic;
int sysctl_softlockup_all_cpu_backtrace;
int sysctl_hardlockup_all_cpu_backtrace;
static int watchdog_running __guarded_by(watchdog_proc_mutex);
static int watchdog_suspended __guarded_by(watchdog_proc_mutex);
static u64 sample_period;

struct cpumask watchdog_cpumask;
unsigned long *watchdog_cpumask_bits = cpumask_bits(&watchdog_cpumask);

/* Bit 0: an all-CPU back trace is being printed (soft) or was (hard). */
static unsigned long soft_lockup_nmi_warn;
static unsigned long hardlockup_allcpu_dumped;
/* CPU 0's error making its counter, so that the others stay quiet about
 * the same one. */
static long cpu0_err;

static struct perf_event_attr wd_hw_attr = {
	.type = PERF_TYPE_HARDWARE,
	.config = PERF_COUNT_HW_CPU_CYCLES,
	.bp_type = 0,
	.disabled = 1,
	.pinned = 1,
	.exclude_kernel = 0,
	.bp_addr = 0,
	.bp_len = 0,
	.sample_period = 0,
};

static DEFINE_PER_CPU(unsigned long, watchdog_touch_ts);
static DEFINE_PER_CPU(struct task_struct *, softlockup_watchdog);
static DEFINE_PER_CPU(struct hrtimer, watchdog_hrtimer);
static DEFINE_PER_CPU(bool, softlockup_touch_sync);
static DEFINE_PER_CPU(bool, soft_watchdog_warn);
static DEFINE_PER_CPU(unsigned long, hrtimer_interrupts);
static DEFINE_PER_CPU(unsigned long, soft_lockup_hrtimer_cnt);
static DEFINE_PER_CPU(struct task_struct *, softlockup_task_ptr_saved);
static DEFINE_PER_CPU(bool, hard_watchdog_warn);
static DEFINE_PER_CPU(bool, watchdog_nmi_touch);
static DEFINE_PER_CPU(unsigned long, hrtimer_interrupts_saved);
static DEFINE_PER_CPU(struct perf_event *, watchdog_ev);

#define for_each_watchdog_cpu(cpu) for_each_cpu_and((cpu), cpu_online_mask, &watchdog_cpumask)

/* ------------------------------------------------------- boot options */

static int __init hardlockup_panic_setup(char *str)
{
	if (!strncmp(str, "panic", 5))
		hardlockup_panic = 1;
	else if (!strncmp(str, "nopanic", 7))
		hardlockup_panic = 0;
	else if (!strncmp(str, "0", 1))
		watchdog_enabled &= ~NMI_WATCHDOG_ENABLED;
	else if (!strncmp(str, "1", 1))
		watchdog_enabled |= NMI_WATCHDOG_ENABLED;
	return 1;
}
__setup("nmi_watchdog=", hardlockup_panic_setup);

static int __init softlockup_panic_setup(char *str)
{
	softlockup_panic = (int)simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("softlockup_panic=", softlockup_panic_setup);

static int __init nowatchdog_setup(char *str)
{
	watchdog_enabled = 0;
	return 1;
}
__setup("nowatchdog", nowatchdog_setup);

static int __init nosoftlockup_setup(char *str)
{
	watchdog_enabled &= ~SOFT_WATCHDOG_ENABLED;
	return 1;
}
__setup("nosoftlockup", nosoftlockup_setup);

static int __init softlockup_all_cpu_backtrace_setup(char *str)
{
	sysctl_softlockup_all_cpu_backtrace = !!simple_strtol(str, nullptr, 0);
	return 1;
}
__setup("softlockup_all_cpu_backtrace=", softlockup_all_cpu_backtrace_setup);

static int __init hardlockup_all_cpu_backtrace_setup(char *str)
{
	sysctl_hardlockup_all_cpu_backtrace = !!simple_strtol(str, nullptr, 0);
	return 1;
}
__setup("hardlockup_all_cpu_backtrace=", hardlockup_all_cpu_backtrace_setup);

/* -------------------------------------------------------------- time */

/* The soft limit is twice the threshold. */
static int get_softlockup_thresh(void)
{
	return watchdog_thresh * 2;
}

/* Units of 2^30 ns of the running clock: near enough to seconds, and a
 * shift instead of a division. */
static unsigned long get_timestamp(void)
{
	return (unsigned long)(running_clock() >> 30);
}

/* The timer runs five times in each soft limit. */
static void set_sample_period(void)
{
	sample_period = (u64)get_softlockup_thresh() * ((u64)NSEC_PER_SEC / 5);
}

static void __touch_watchdog(void)
{
	__this_cpu_write(watchdog_touch_ts, get_timestamp());
}

/* ---------------------------------------------------------- touching */

void touch_softlockup_watchdog_sched(void)
{
	/* 0 restarts the measurement at the next timer run. */
	raw_cpu_write(watchdog_touch_ts, 0UL);
}

void touch_softlockup_watchdog(void)
{
	touch_softlockup_watchdog_sched();
}

void touch_all_softlockup_watchdogs(void)
{
	unsigned int cpu;

	/* The mask may change meanwhile; a stale CPU is touched harmlessly. */
	for_each_watchdog_cpu(cpu)
		per_cpu(watchdog_touch_ts, cpu) = 0;
}

void touch_softlockup_watchdog_sync(void)
{
	__this_cpu_write(softlockup_touch_sync, true);
	__this_cpu_write(watchdog_touch_ts, 0UL);
}

void touch_nmi_watchdog(void)
{
	raw_cpu_write(watchdog_nmi_touch, true);
	touch_softlockup_watchdog();
}

/* ------------------------------------------------------ hard detector */

static bool is_hardlockup(void)
{
	unsigned long hrint = __this_cpu_read(hrtimer_interrupts);

	if (__this_cpu_read(hrtimer_interrupts_saved) == hrint)
		return true;
	__this_cpu_write(hrtimer_interrupts_saved, hrint);
	return false;
}

static void trigger_allbutself_cpu_backtrace(void)
{
	arch_trigger_cpumask_backtrace(cpu_online_mask, true);
}

/* The cycle counter overflowed (in NMI context): the timer should have run
 * at least once since the last overflow. */
static void watchdog_overflow_callback(struct perf_event *event, struct perf_sample_data *data,
				       struct pt_regs *regs)
{
	/* Never throttled. */
	event->hw.interrupts = 0;

	if (__this_cpu_read(watchdog_nmi_touch)) {
		__this_cpu_write(watchdog_nmi_touch, false);
		return;
	}
	if (is_hardlockup()) {
		int this_cpu = smp_processor_id();

		if (__this_cpu_read(hard_watchdog_warn))
			return;
		pr_emerg("Watchdog detected hard LOCKUP on cpu %d", this_cpu);
		print_modules();
		if (regs)
			show_regs(regs);
		else
			dump_stack();
		if (sysctl_hardlockup_all_cpu_backtrace &&
		    !test_and_set_bit(0, &hardlockup_allcpu_dumped))
			trigger_allbutself_cpu_backtrace();
		if (hardlockup_panic)
			nmi_panic(regs, "Hard LOCKUP");
		__this_cpu_write(hard_watchdog_warn, true);
		return;
	}
	__this_cpu_write(hard_watchdog_warn, false);
}

static int watchdog_nmi_enable(unsigned int cpu)
{
	struct perf_event *event = per_cpu(watchdog_ev, cpu);
	long err;

	if (!(watchdog_enabled & NMI_WATCHDOG_ENABLED))
		return 0;
	/* Kept from an earlier run: switching it on again is all it needs
	 * (an active counter stays as it is). */
	if (event) {
		perf_event_enable(event);
		return 0;
	}

	wd_hw_attr.sample_period = hw_nmi_get_sample_period(watchdog_thresh);
	event = perf_event_create_kernel_counter(&wd_hw_attr, (int)cpu, nullptr,
						 watchdog_overflow_callback, nullptr);
	if (cpu == 0 && IS_ERR(event))
		cpu0_err = PTR_ERR(event);
	if (!IS_ERR(event)) {
		/* Said once: by CPU 0, or by the first that succeeds after it
		 * failed. */
		if (cpu == 0 || cpu0_err)
			pr_info("enabled on all CPUs, permanently consumes one hw-PMU counter.\n");
		per_cpu(watchdog_ev, cpu) = event;
		perf_event_enable(event);
		return 0;
	}

	/* Every CPU's thread releases its counter once it sees the bit
	 * clear. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	clear_bit(NMI_WATCHDOG_ENABLED_BIT, &watchdog_enabled);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	err = PTR_ERR(event);
	if (cpu > 0 && err == cpu0_err)
		return (int)err;
	if (err == -EOPNOTSUPP)
		pr_info("disabled (cpu%i): not supported (no LAPIC?)\n", cpu);
	else if (err == -ENOENT)
		pr_warn("disabled (cpu%i): hardware events not enabled\n", cpu);
	else
		pr_err("disabled (cpu%i): unable to create perf event: %ld\n", cpu, err);
	pr_info("Shutting down hard lockup detector on all cpus\n");
	return (int)err;
}

static void watchdog_nmi_disable(unsigned int cpu)
{
	struct perf_event *event = per_cpu(watchdog_ev, cpu);

	if (event) {
		perf_event_disable(event);
		per_cpu(watchdog_ev, cpu) = nullptr;
		perf_event_release_kernel(event);
	}
	if (cpu == 0)
		cpu0_err = 0;
}

void hardlockup_detector_disable(void)
{
	clear_bit(NMI_WATCHDOG_ENABLED_BIT, &watchdog_enabled);
}

/* ------------------------------------------------------ soft detector */

/* The time since the stamp once it is past the soft limit, else 0. */
static int is_softlockup(unsigned long touch_ts)
{
	unsigned long now = get_timestamp();

	if ((watchdog_enabled & SOFT_WATCHDOG_ENABLED) && watchdog_thresh) {
		if (time_after(now, touch_ts + (unsigned long)get_softlockup_thresh()))
			return (int)(now - touch_ts);
	}
	return 0;
}

static enum hrtimer_restart watchdog_timer_fn(struct hrtimer *hrtimer)
{
	unsigned long touch_ts = __this_cpu_read(watchdog_touch_ts);
	struct pt_regs *regs = get_irq_regs();
	int all_cpu_backtrace = sysctl_softlockup_all_cpu_backtrace;
	int duration;

	/* Feeds the hard detector. */
	__this_cpu_write(hrtimer_interrupts, __this_cpu_read(hrtimer_interrupts) + 1);
	wake_up_process(__this_cpu_read(softlockup_watchdog));
	hrtimer_forward_now(hrtimer, ns_to_ktime(sample_period));

	if (touch_ts == 0) {
		if (unlikely(__this_cpu_read(softlockup_touch_sync))) {
			/* Touched where the scheduler clock may be stale. */
			__this_cpu_write(softlockup_touch_sync, false);
			sched_clock_tick();
		}
		qel_check_and_clear_guest_paused();
		__touch_watchdog();
		return HRTIMER_RESTART;
	}

	duration = is_softlockup(touch_ts);
	if (!duration) {
		__this_cpu_write(soft_watchdog_warn, false);
		return HRTIMER_RESTART;
	}

	/* The host held this virtual CPU back: not a lockup. */
	if (qel_check_and_clear_guest_paused())
		return HRTIMER_RESTART;

	if (__this_cpu_read(soft_watchdog_warn)) {
		/* Another task took over the CPU: start a new episode, so that
		 * it can be reported after a quiet period of its own. */
		if (__this_cpu_read(softlockup_task_ptr_saved) != current) {
			__this_cpu_write(soft_watchdog_warn, false);
			__touch_watchdog();
		}
		return HRTIMER_RESTART;
	}

	if (all_cpu_backtrace) {
		/* Another CPU is reporting: its back traces include ours. */
		if (test_and_set_bit(0, &soft_lockup_nmi_warn)) {
			__this_cpu_write(soft_watchdog_warn, true);
			return HRTIMER_RESTART;
		}
	}

	pr_emerg("BUG: soft lockup - CPU#%d stuck for %us! [%s:%d]\n", smp_processor_id(),
		 (unsigned int)duration, current->comm, current->pid);
	__this_cpu_write(softlockup_task_ptr_saved, current);
	print_modules();
	if (regs)
		show_regs(regs);
	else
		dump_stack();

	if (all_cpu_backtrace) {
		trigger_allbutself_cpu_backtrace();
		clear_bit(0, &soft_lockup_nmi_warn);
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
	}
	/* A console that prints the report touches this CPU's watchdog (the
	 * serial one does, so that long output is no lockup).  The report's
	 * own output must not end the episode it reports, or the same lockup
	 * would be reported again each period: the stamp stays as found. */
	__this_cpu_write(watchdog_touch_ts, touch_ts);

	add_taint(TAINT_SOFTLOCKUP, LOCKDEP_STILL_OK);
	if (softlockup_panic)
		panic("softlockup: hung tasks");
	__this_cpu_write(soft_watchdog_warn, true);
	return HRTIMER_RESTART;
}

/* ---------------------------------------------------------- threads */

static void watchdog_set_prio(unsigned int policy, unsigned int prio)
{
	struct sched_param param = { .sched_priority = (int)prio };

	sched_setscheduler(current, (int)policy, &param);
}

/* On the thread's own CPU: setup and unpark. */
static void watchdog_enable(unsigned int cpu)
{
	struct hrtimer *hrtimer = per_cpu_ptr(&watchdog_hrtimer, cpu);

	hrtimer_init(hrtimer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	hrtimer->function = watchdog_timer_fn;
	/* A failure switches only the hard detector off. */
	(void)watchdog_nmi_enable(cpu);
	hrtimer_start(hrtimer, ns_to_ktime(sample_period), HRTIMER_MODE_REL_PINNED);
	watchdog_set_prio(SCHED_FIFO, MAX_RT_PRIO - 1);
	__touch_watchdog();
}

/* Park, and the cleanup of a stopped thread.  The CPU is named, not taken
 * from where the thread runs: a thread stopped while its CPU is offline
 * runs its cleanup elsewhere. */
static void watchdog_disable(unsigned int cpu)
{
	watchdog_set_prio(SCHED_NORMAL, 0);
	hrtimer_cancel(per_cpu_ptr(&watchdog_hrtimer, cpu));
	watchdog_nmi_disable(cpu);
}

static void watchdog_cleanup(unsigned int cpu, bool online)
{
	watchdog_disable(cpu);
}

static int watchdog_should_run(unsigned int cpu)
{
	return __this_cpu_read(hrtimer_interrupts) != __this_cpu_read(soft_lockup_hrtimer_cnt);
}

static void watchdog(unsigned int cpu)
{
	__this_cpu_write(soft_lockup_hrtimer_cnt, __this_cpu_read(hrtimer_interrupts));
	__touch_watchdog();
	/* The hard detector may have been switched off elsewhere, after a
	 * counter failed on another CPU. */
	if (!(watchdog_enabled & NMI_WATCHDOG_ENABLED))
		watchdog_nmi_disable(cpu);
}

static struct smp_hotplug_thread watchdog_threads = {
	.store = &softlockup_watchdog,
	.list = {},
	.thread_should_run = watchdog_should_run,
	.thread_fn = watchdog,
	.create = nullptr,
	.setup = watchdog_enable,
	.cleanup = watchdog_cleanup,
	.park = watchdog_disable,
	.unpark = watchdog_enable,
	.cpumask = {},
	.selfparking = false,
	.thread_comm = "watchdog/%u",
};

static int watchdog_park_threads(void)
{
	unsigned int cpu;
	int ret = 0;

	for_each_watchdog_cpu(cpu) {
		ret = kthread_park(per_cpu(softlockup_watchdog, cpu));
		if (ret)
			break;
	}
	return ret;
}

static void watchdog_unpark_threads(void)
{
	unsigned int cpu;

	for_each_watchdog_cpu(cpu)
		kthread_unpark(per_cpu(softlockup_watchdog, cpu));
}

static void watchdog_disable_all_cpus(void) __must_hold(watchdog_proc_mutex)
{
	if (watchdog_running) {
		watchdog_running = 0;
		smpboot_unregister_percpu_thread(&watchdog_threads);
	}
}

/* Starts the threads, or restarts them so that their setup picks up
 * changed settings. */
static int watchdog_enable_all_cpus(void) __must_hold(watchdog_proc_mutex)
{
	int err = 0;

	if (!watchdog_running) {
		err = smpboot_register_percpu_thread_cpumask(&watchdog_threads, &watchdog_cpumask);
		if (err)
			pr_err("Failed to create watchdog threads, disabled\n");
		else
			watchdog_running = 1;
	} else {
		err = watchdog_park_threads();
		if (!err)
			watchdog_unpark_threads();
		if (err) {
			watchdog_disable_all_cpus();
			pr_err("Failed to update lockup detectors, disabled\n");
		}
	}
	if (err)
		watchdog_enabled = 0;
	return err;
}

static int proc_watchdog_update(void) __must_hold(watchdog_proc_mutex)
{
	int err = 0;

	if (watchdog_enabled && watchdog_thresh)
		err = watchdog_enable_all_cpus();
	else
		watchdog_disable_all_cpus();
	return err;
}

/* ----------------------------------------------------------- sysctls */

/* "watchdog", "nmi_watchdog" and "soft_watchdog" share watchdog_enabled:
 * a read tells whether any of the switch's bits is set, a write of 0 or 1
 * clears or sets them all. */
static int proc_watchdog_common(unsigned long which, struct ctl_table *table, int write,
				void __user *buffer, size_t *lenp, loff_t *ppos)
{
	struct ctl_table t = *table;
	unsigned long old, new_;
	int value, err;

	t.data = &value;
	t.maxlen = sizeof(value);
	get_online_cpus();
	mutex_lock(&watchdog_proc_mutex);
	if (watchdog_suspended) {
		err = -EAGAIN;
		goto out;
	}
	value = (READ_ONCE(watchdog_enabled) & which) ? 1 : 0;
	err = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (err || !write)
		goto out;
	/* A counter failing on another CPU may clear the hard bit meanwhile. */
	old = READ_ONCE(watchdog_enabled);
	do {
		new_ = value ? old | which : old & ~which;
	} while (!__atomic_compare_exchange_n(&watchdog_enabled, &old, new_, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
	if (old != new_)
		err = proc_watchdog_update();
out:
	mutex_unlock(&watchdog_proc_mutex);
	put_online_cpus();
	return err;
}

int proc_watchdog(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		  loff_t *ppos)
{
	return proc_watchdog_common(NMI_WATCHDOG_ENABLED | SOFT_WATCHDOG_ENABLED, table, write,
				    buffer, lenp, ppos);
}

int proc_nmi_watchdog(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		      loff_t *ppos)
{
	return proc_watchdog_common(NMI_WATCHDOG_ENABLED, table, write, buffer, lenp, ppos);
}

int proc_soft_watchdog(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		       loff_t *ppos)
{
	return proc_watchdog_common(SOFT_WATCHDOG_ENABLED, table, write, buffer, lenp, ppos);
}

int proc_watchdog_thresh(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			 loff_t *ppos)
{
	int err, old;

	get_online_cpus();
	mutex_lock(&watchdog_proc_mutex);
	if (watchdog_suspended) {
		err = -EAGAIN;
		goto out;
	}
	old = READ_ONCE(watchdog_thresh);
	err = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (err || !write || old == READ_ONCE(watchdog_thresh))
		goto out;
	set_sample_period();
	err = proc_watchdog_update();
	if (err) {
		watchdog_thresh = old;
		set_sample_period();
	}
out:
	mutex_unlock(&watchdog_proc_mutex);
	put_online_cpus();
	return err;
}

int proc_watchdog_cpumask(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			  loff_t *ppos)
{
	int err;

	get_online_cpus();
	mutex_lock(&watchdog_proc_mutex);
	if (watchdog_suspended) {
		err = -EAGAIN;
		goto out;
	}
	err = proc_do_large_bitmap(table, write, buffer, lenp, ppos);
	if (!err && write) {
		cpumask_and(&watchdog_cpumask, &watchdog_cpumask, cpu_possible_mask);
		/* The write itself succeeded: a failure here is only told. */
		if (watchdog_running &&
		    smpboot_update_cpumask_percpu_thread(&watchdog_threads, &watchdog_cpumask))
			pr_err("cpumask update failed\n");
	}
out:
	mutex_unlock(&watchdog_proc_mutex);
	put_online_cpus();
	return err;
}

/* ------------------------------------------------ suspend and start-up */

int lockup_detector_suspend(void)
{
	int ret = 0;

	get_online_cpus();
	mutex_lock(&watchdog_proc_mutex);
	if (watchdog_running && !watchdog_suspended)
		ret = watchdog_park_threads();
	if (ret == 0) {
		watchdog_suspended++;
	} else {
		watchdog_disable_all_cpus();
		pr_err("Failed to suspend lockup detectors, disabled\n");
		watchdog_enabled = 0;
	}
	mutex_unlock(&watchdog_proc_mutex);
	/* The hotplug read side stays held until the resume that pairs with
	 * a success; after a failure there is none. */
	if (ret)
		put_online_cpus();
	return ret;
}

void lockup_detector_resume(void)
{
	mutex_lock(&watchdog_proc_mutex);
	watchdog_suspended--;
	if (watchdog_running && !watchdog_suspended)
		watchdog_unpark_threads();
	mutex_unlock(&watchdog_proc_mutex);
	put_online_cpus();
}

void __init lockup_detector_init(void)
{
	set_sample_period();
	cpumask_copy(&watchdog_cpumask, cpu_possible_mask);
	mutex_lock(&watchdog_proc_mutex);
	if (watchdog_enabled)
		(void)watchdog_enable_all_cpus();
	mutex_unlock(&watchdog_proc_mutex);
}

KOVRA_END_DECLS
