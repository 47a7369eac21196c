/* Clocksources: the registry ordered by rating, the conversion set-up, the
 * selection of the timekeeper's clocksource, the watchdog that demotes
 * counters drifting against a trusted one, and the sysfs files.
 *
 * Selection and registration sleep (clocksource_mutex), so the watchdog,
 * which runs from a timer, leaves its verdicts to a work item and a
 * short-lived thread. */
#include <kovra/clocksource.h>
#include <kovra/timekeeping.h>
#include <kovra/tick.h>
#include <kovra/timer.h>
#include <kovra/workqueue.h>
#include <kovra/kthread.h>
#include <kovra/sched.h>
#include <kovra/mutex.h>
#include <kovra/spinlock.h>
#include <kovra/list.h>
#include <kovra/cpumask.h>
#include <kovra/percpu.h>
#include <kovra/device.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/nodemask.h>
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

static LIST_HEAD(clocksource_list);
static DEFINE_MUTEX(clocksource_mutex);
static struct clocksource *curr_clocksource;
static char override_name[CS_NAME_LEN];
static int finished_booting;

/* 62.5 ms of skew in one half-second pass demotes a clocksource. */
#define WATCHDOG_INTERVAL	(HZ >> 1)
#define WATCHDOG_THRESHOLD	(NSEC_PER_SEC >> 4)

static void clocksource_watchdog_work(struct work_struct *work);

static struct clocksource *watchdog;
static LIST_HEAD(watchdog_list);
static struct timer_list watchdog_timer;
static DEFINE_SPINLOCK(watchdog_lock);
static int watchdog_running;
static atomic_t watchdog_reset_pending;
static struct work_struct watchdog_work = {
	0, LIST_HEAD_INIT(watchdog_work.entry), clocksource_watchdog_work
};

/* ------------------------------------------------------ conversion set-up */

void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	u64 tmp = 0;
	u32 sft, sftacc = 32;

	/* Bits the product of maxsec and from needs beyond 32: the multiplier
	 * must leave them free so that maxsec seconds of cycles convert in
	 * 64 bits. */
	tmp = ((u64)maxsec * from) >> 32;
	while (tmp) {
		tmp >>= 1;
		sftacc--;
	}

	for (sft = 32; sft > 0; sft--) {
		tmp = (u64)to << sft;
		tmp += from / 2;
		tmp /= from;
		if ((tmp >> sftacc) == 0)
			break;
	}
	*mult = (u32)tmp;
	*shift = sft;
}

u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cyc)
{
	u64 max_nsecs, max_cycles;

	/* The adjusted multiplier may be up to maxadj larger: keep the
	 * product within 64 bits for it, and convert with the smallest one
	 * so that the result holds whatever NTP does. */
	max_cycles = ULLONG_MAX / ((u64)mult + maxadj);
	if (max_cycles > mask)
		max_cycles = mask;
	max_nsecs = clocksource_cyc2ns(max_cycles, mult - maxadj, shift);
	if (max_cyc)
		*max_cyc = max_cycles;
	return max_nsecs >> 1;
}

static u32 clocksource_max_adjustment(struct clocksource *cs)
{
	return (u32)((u64)cs->mult * 11 / 100);
}

static bool mult_adj_overflows(u32 mult, u32 maxadj)
{
	return (u64)mult + maxadj > 0xffffffffULL || mult < maxadj;
}

void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	u64 sec;

	if (freq) {
		sec = cs->mask;
		sec /= freq;
		sec /= scale;
		if (!sec)
			sec = 1;
		else if (sec > 600 && cs->mask > 0xffffffffULL)
			sec = 600;
		clocks_calc_mult_shift(&cs->mult, &cs->shift, freq, NSEC_PER_SEC / scale,
				       (u32)(sec * scale));
	}

	cs->maxadj = clocksource_max_adjustment(cs);
	while (freq && mult_adj_overflows(cs->mult, cs->maxadj)) {
		cs->mult >>= 1;
		cs->shift--;
		cs->maxadj = clocksource_max_adjustment(cs);
	}

	WARN_ONCE((u64)cs->mult + cs->maxadj > 0xffffffffULL,
		  "timekeeping: Clocksource %s might overflow on 11%% adjustment\n", cs->name);

	cs->max_idle_ns = clocks_calc_max_nsecs(cs->mult, cs->shift, cs->maxadj, cs->mask,
						&cs->max_cycles);

	pr_info("clocksource: %s: mask: 0x%llx max_cycles: 0x%llx, max_idle_ns: %lld ns\n",
		cs->name, (unsigned long long)cs->mask, (unsigned long long)cs->max_cycles,
		(long long)cs->max_idle_ns);
}

/* ------------------------------------------------------------- watchdog */

static void clocksource_watchdog_work(struct work_struct *work)
{
	struct task_struct *t;

	/* Selection takes clocksource_mutex, which the timer cannot. */
	t = kthread_create_on_node(clocksource_watchdog_kthread, nullptr, NUMA_NO_NODE, "%s",
				   "kwatchdog");
	if (!IS_ERR(t))
		wake_up_process(t);
}

static void __clocksource_unstable(struct clocksource *cs)
{
	cs->flags &= ~(CLOCK_SOURCE_VALID_FOR_HRES | CLOCK_SOURCE_WATCHDOG);
	cs->flags |= CLOCK_SOURCE_UNSTABLE;
	if (finished_booting)
		schedule_work(&watchdog_work);
}

void clocksource_mark_unstable(struct clocksource *cs)
{
	unsigned long flags;

	spin_lock_irqsave(&watchdog_lock, flags);
	if (!(cs->flags & CLOCK_SOURCE_UNSTABLE)) {
		/* Also a clocksource that was never registered. */
		if (!cs->wd_list.next || list_empty(&cs->wd_list))
			list_add(&cs->wd_list, &watchdog_list);
		__clocksource_unstable(cs);
	}
	spin_unlock_irqrestore(&watchdog_lock, flags);
}

/* Cycles since last, as nanoseconds; a counter that looks to have gone
 * backwards counts as no time. */
static s64 watchdog_delta_ns(struct clocksource *cs, cycle_t now, cycle_t last)
{
	cycle_t delta = (now - last) & cs->mask;

	if (delta & ~(cs->mask >> 1))
		delta = 0;
	return clocksource_cyc2ns(delta, cs->mult, cs->shift);
}

void clocksource_watchdog(unsigned long data)
{
	struct clocksource *cs;
	cycle_t csnow, wdnow;
	s64 wd_nsec, cs_nsec;
	int next_cpu, reset_pending;
	unsigned long flags;

	spin_lock_irqsave(&watchdog_lock, flags);
	if (!watchdog_running)
		goto out;

	reset_pending = watchdog_reset_pending.read_relaxed();

	list_for_each_entry(cs, &watchdog_list, wd_list) {
		if (cs->flags & CLOCK_SOURCE_UNSTABLE) {
			if (finished_booting)
				schedule_work(&watchdog_work);
			continue;
		}

		/* Both reads back to back with interrupts off, so that they
		 * describe one instant. */
		csnow = cs->read(cs);
		wdnow = watchdog->read(watchdog);

		if (!(cs->flags & CLOCK_SOURCE_WATCHDOG) ||
		    watchdog_reset_pending.read_relaxed()) {
			cs->flags |= CLOCK_SOURCE_WATCHDOG;
			cs->wd_last = wdnow;
			cs->cs_last = csnow;
			continue;
		}

		wd_nsec = watchdog_delta_ns(watchdog, wdnow, cs->wd_last);
		cs_nsec = watchdog_delta_ns(cs, csnow, cs->cs_last);
		cs->cs_last = csnow;
		cs->wd_last = wdnow;

		if (watchdog_reset_pending.read_relaxed())
			continue;

		if ((cs_nsec > wd_nsec ? cs_nsec - wd_nsec : wd_nsec - cs_nsec) > WATCHDOG_THRESHOLD) {
			pr_warn("clocksource: timekeeping watchdog on CPU%d: Marking clocksource '%s' as unstable because the skew is too large:\n",
				smp_processor_id(), cs->name);
			pr_warn("clocksource:                       '%s' wd_now: %llx wd_last: %llx mask: %llx\n",
				watchdog->name, (unsigned long long)wdnow,
				(unsigned long long)cs->wd_last, (unsigned long long)watchdog->mask);
			pr_warn("clocksource:                       '%s' cs_now: %llx cs_last: %llx mask: %llx\n",
				cs->name, (unsigned long long)csnow, (unsigned long long)cs->cs_last,
				(unsigned long long)cs->mask);
			__clocksource_unstable(cs);
			continue;
		}

		if (!(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES) &&
		    (cs->flags & CLOCK_SOURCE_IS_CONTINUOUS) &&
		    (watchdog->flags & CLOCK_SOURCE_IS_CONTINUOUS)) {
			cs->flags |= CLOCK_SOURCE_VALID_FOR_HRES;
			if (!finished_booting)
				continue;
			/* A clocksource that became usable for one-shot mode may
			 * now win the selection; the current one lets the tick
			 * switch modes. */
			if (cs != curr_clocksource) {
				cs->flags |= CLOCK_SOURCE_RESELECT;
				schedule_work(&watchdog_work);
			} else {
				tick_clock_notify();
			}
		}
	}

	if (reset_pending)
		watchdog_reset_pending.dec_relaxed();

	/* Rotate the check over the online CPUs.  A pass run while the timer
	 * is still armed (not from the timer) leaves it as it is. */
	if (!timer_pending(&watchdog_timer)) {
		next_cpu = (int)cpumask_next(smp_processor_id(), cpu_online_mask);
		if (next_cpu >= nr_cpu_ids)
			next_cpu = (int)cpumask_first(cpu_online_mask);
		watchdog_timer.expires += WATCHDOG_INTERVAL;
		add_timer_on(&watchdog_timer, next_cpu);
	}
out:
	spin_unlock_irqrestore(&watchdog_lock, flags);
}

static void clocksource_start_watchdog(void)
{
	if (watchdog_running || !watchdog || list_empty(&watchdog_list))
		return;
	watchdog_timer.entry.pprev = nullptr;
	watchdog_timer.function = clocksource_watchdog;
	watchdog_timer.data = 0;
	watchdog_timer.flags = 0;
	watchdog_timer.expires = jiffies + WATCHDOG_INTERVAL;
	add_timer_on(&watchdog_timer, (int)cpumask_first(cpu_online_mask));
	watchdog_running = 1;
}

static void clocksource_stop_watchdog(void)
{
	if (!watchdog_running || (watchdog && !list_empty(&watchdog_list)))
		return;
	del_timer(&watchdog_timer);
	watchdog_running = 0;
}

static void clocksource_reset_watchdog(void)
{
	struct clocksource *cs;

	list_for_each_entry(cs, &watchdog_list, wd_list)
		cs->flags &= ~CLOCK_SOURCE_WATCHDOG;
}

void clocksource_touch_watchdog(void)
{
	watchdog_reset_pending.inc_relaxed();
}

static void clocksource_enqueue_watchdog(struct clocksource *cs)
{
	unsigned long flags;

	spin_lock_irqsave(&watchdog_lock, flags);
	if (cs->flags & CLOCK_SOURCE_MUST_VERIFY) {
		list_add(&cs->wd_list, &watchdog_list);
		cs->flags &= ~CLOCK_SOURCE_WATCHDOG;
	} else {
		/* A trusted clocksource: a watchdog candidate, not watched. */
		INIT_LIST_HEAD(&cs->wd_list);
		if (cs->flags & CLOCK_SOURCE_IS_CONTINUOUS)
			cs->flags |= CLOCK_SOURCE_VALID_FOR_HRES;
	}
	spin_unlock_irqrestore(&watchdog_lock, flags);
}

static void clocksource_select_watchdog(bool fallback)
{
	struct clocksource *cs, *old_wd, *best;
	unsigned long flags;

	spin_lock_irqsave(&watchdog_lock, flags);
	old_wd = watchdog;

	/* The best trusted clocksource, the first of equal ones; a fallback
	 * must be another one than the current. */
	best = nullptr;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (cs->flags & CLOCK_SOURCE_MUST_VERIFY)
			continue;
		if (fallback && cs == old_wd)
			continue;
		if (!best || cs->rating > best->rating)
			best = cs;
	}
	watchdog = best ? best : old_wd;

	/* A new reference invalidates every stored pair of readings. */
	if (watchdog != old_wd)
		clocksource_reset_watchdog();

	clocksource_start_watchdog();
	spin_unlock_irqrestore(&watchdog_lock, flags);
}

static void clocksource_dequeue_watchdog(struct clocksource *cs)
{
	unsigned long flags;

	spin_lock_irqsave(&watchdog_lock, flags);
	if (cs != watchdog && (cs->flags & CLOCK_SOURCE_MUST_VERIFY)) {
		list_del_init(&cs->wd_list);
		clocksource_stop_watchdog();
	}
	spin_unlock_irqrestore(&watchdog_lock, flags);
}

static void clocksource_enqueue(struct clocksource *cs);

static bool clocksource_listed(struct clocksource *cs)
{
	struct clocksource *tmp;

	list_for_each_entry(tmp, &clocksource_list, list)
		if (tmp == cs)
			return true;
	return false;
}

static int __clocksource_watchdog_kthread(void)
{
	struct clocksource *cs, *tmp;
	unsigned long flags;
	LIST_HEAD(unstable);
	int select = 0;

	spin_lock_irqsave(&watchdog_lock, flags);
	list_for_each_entry_safe(cs, tmp, &watchdog_list, wd_list) {
		if (cs->flags & CLOCK_SOURCE_UNSTABLE) {
			list_del_init(&cs->wd_list);
			list_add(&cs->wd_list, &unstable);
			select = 1;
		}
		if (cs->flags & CLOCK_SOURCE_RESELECT) {
			cs->flags &= ~CLOCK_SOURCE_RESELECT;
			select = 1;
		}
	}
	clocksource_stop_watchdog();
	spin_unlock_irqrestore(&watchdog_lock, flags);

	/* Demoted clocksources sink to the end of the list; one that its
	 * driver gave up on before registering it stays off the list. */
	list_for_each_entry_safe(cs, tmp, &unstable, wd_list) {
		bool listed = clocksource_listed(cs);

		list_del_init(&cs->wd_list);
		if (listed)
			list_del(&cs->list);
		cs->rating = 0;
		if (listed)
			clocksource_enqueue(cs);
	}
	return select;
}

int clocksource_watchdog_kthread(void *data)
{
	mutex_lock(&clocksource_mutex);
	if (__clocksource_watchdog_kthread())
		clocksource_select();
	mutex_unlock(&clocksource_mutex);
	return 0;
}

static bool clocksource_is_watchdog(struct clocksource *cs)
{
	return cs == watchdog;
}

/* ------------------------------------------------------------ selection */

static void __clocksource_select(bool skipcur)
{
	bool oneshot = tick_oneshot_mode_active();
	struct clocksource *best = nullptr, *cs;

	if (!finished_booting || list_empty(&clocksource_list))
		return;

	list_for_each_entry(cs, &clocksource_list, list) {
		if (skipcur && cs == curr_clocksource)
			continue;
		if (oneshot && !(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES))
			continue;
		best = cs;
		break;
	}

	list_for_each_entry(cs, &clocksource_list, list) {
		if (skipcur && cs == curr_clocksource)
			continue;
		if (strncmp(cs->name, override_name, CS_NAME_LEN - 1) != 0)
			continue;
		if (oneshot && !(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES)) {
			if (cs->flags & CLOCK_SOURCE_UNSTABLE) {
				pr_warn("clocksource: Override clocksource %s is unstable and not HRT compatible - cannot switch while in HRT/NOHZ mode\n",
					cs->name);
				override_name[0] = 0;
			} else {
				pr_info("clocksource: Override clocksource %s is not currently HRT compatible - deferring\n",
					cs->name);
			}
		} else {
			best = cs;
		}
		break;
	}

	if (best && curr_clocksource != best && !timekeeping_notify(best)) {
		pr_info("clocksource: Switched to clocksource %s\n", best->name);
		curr_clocksource = best;
	}
}

void clocksource_select(void)
{
	__clocksource_select(false);
}

static void clocksource_select_fallback(void)
{
	__clocksource_select(true);
}

static int __init clocksource_done_booting(void)
{
	mutex_lock(&clocksource_mutex);
	curr_clocksource = clocksource_default_clock();
	finished_booting = 1;
	/* Verdicts reached during start-up were held back until now. */
	__clocksource_watchdog_kthread();
	clocksource_select();
	mutex_unlock(&clocksource_mutex);
	return 0;
}
fs_initcall(clocksource_done_booting);

/* --------------------------------------------------------- registration */

static void clocksource_enqueue(struct clocksource *cs)
{
	struct list_head *entry = &clocksource_list;
	struct clocksource *tmp;

	/* After every clocksource of the same or a higher rating. */
	list_for_each_entry(tmp, &clocksource_list, list) {
		if (tmp->rating < cs->rating)
			break;
		entry = &tmp->list;
	}
	list_add(&cs->list, entry);
}

int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	__clocksource_update_freq_scale(cs, scale, freq);

	mutex_lock(&clocksource_mutex);
	clocksource_enqueue(cs);
	clocksource_enqueue_watchdog(cs);
	clocksource_select();
	clocksource_select_watchdog(false);
	mutex_unlock(&clocksource_mutex);
	return 0;
}

void clocksource_change_rating(struct clocksource *cs, int rating)
{
	mutex_lock(&clocksource_mutex);
	list_del(&cs->list);
	cs->rating = rating;
	clocksource_enqueue(cs);
	clocksource_select();
	clocksource_select_watchdog(false);
	mutex_unlock(&clocksource_mutex);
}

static int clocksource_unbind(struct clocksource *cs)
{
	if (clocksource_is_watchdog(cs)) {
		clocksource_select_watchdog(true);
		if (clocksource_is_watchdog(cs))
			return -EBUSY;
	}

	if (cs == curr_clocksource) {
		clocksource_select_fallback();
		if (curr_clocksource == cs)
			return -EBUSY;
	}
	clocksource_dequeue_watchdog(cs);
	list_del_init(&cs->list);
	return 0;
}

int clocksource_unregister(struct clocksource *cs)
{
	int ret = 0;

	mutex_lock(&clocksource_mutex);
	if (clocksource_listed(cs))
		ret = clocksource_unbind(cs);
	mutex_unlock(&clocksource_mutex);
	return ret;
}

void clocksource_suspend(void)
{
	struct clocksource *cs;

	list_for_each_entry_reverse(cs, &clocksource_list, list)
		if (cs->suspend)
			cs->suspend(cs);
}

void clocksource_resume(void)
{
	struct clocksource *cs;

	list_for_each_entry(cs, &clocksource_list, list)
		if (cs->resume)
			cs->resume(cs);
	clocksource_touch_watchdog();
}

/* ---------------------------------------------------------------- sysfs */

ssize_t sysfs_show_current_clocksources(struct device *dev, struct device_attribute *attr,
					char *buf)
{
	ssize_t count;

	mutex_lock(&clocksource_mutex);
	count = snprintf(buf, PAGE_SIZE, "%s\n",
			 curr_clocksource ? curr_clocksource->name : "");
	mutex_unlock(&clocksource_mutex);
	return count;
}

/* A name of 1 to 31 bytes with at most one trailing newline. */
ssize_t sysfs_get_uname(const char *buf, char *dst, size_t cnt)
{
	size_t ret = cnt;

	if (!cnt || cnt >= CS_NAME_LEN)
		return -EINVAL;
	if (buf[cnt - 1] == '\n')
		cnt--;
	if (cnt > 0)
		memcpy(dst, buf, cnt);
	dst[cnt] = 0;
	return (ssize_t)ret;
}

ssize_t sysfs_override_clocksource(struct device *dev, struct device_attribute *attr,
				   const char *buf, size_t count)
{
	ssize_t ret;

	mutex_lock(&clocksource_mutex);
	ret = sysfs_get_uname(buf, override_name, count);
	if (ret >= 0)
		clocksource_select();
	mutex_unlock(&clocksource_mutex);
	return ret;
}

ssize_t sysfs_unbind_clocksource(struct device *dev, struct device_attribute *attr,
				 const char *buf, size_t count)
{
	struct clocksource *cs;
	char name[CS_NAME_LEN];
	ssize_t ret;

	ret = sysfs_get_uname(buf, name, count);
	if (ret < 0)
		return ret;

	ret = -ENODEV;
	mutex_lock(&clocksource_mutex);
	list_for_each_entry(cs, &clocksource_list, list) {
		if (strcmp(cs->name, name))
			continue;
		ret = clocksource_unbind(cs);
		break;
	}
	mutex_unlock(&clocksource_mutex);
	return ret ? ret : (ssize_t)count;
}

ssize_t sysfs_show_available_clocksources(struct device *dev, struct device_attribute *attr,
					  char *buf)
{
	struct clocksource *src;
	ssize_t count = 0;

	mutex_lock(&clocksource_mutex);
	list_for_each_entry(src, &clocksource_list, list) {
		/* In one-shot mode only what could be switched to.  The list
		 * is cut at one page, keeping room for the newline. */
		if (!tick_oneshot_mode_active() || (src->flags & CLOCK_SOURCE_VALID_FOR_HRES))
			count += scnprintf(buf + count, (size_t)(PAGE_SIZE - 1 - count), "%s ",
					   src->name);
	}
	mutex_unlock(&clocksource_mutex);
	count += scnprintf(buf + count, (size_t)(PAGE_SIZE - count), "\n");
	return count;
}

static DEVICE_ATTR(current_clocksource, 0644, sysfs_show_current_clocksources,
		   sysfs_override_clocksource);
static DEVICE_ATTR(unbind_clocksource, 0200, nullptr, sysfs_unbind_clocksource);
static DEVICE_ATTR(available_clocksource, 0444, sysfs_show_available_clocksources, nullptr);

static struct bus_type clocksource_subsys = {
	"clocksource", "clocksource",
};

static struct device device_clocksource;

static int __init init_clocksource_sysfs(void)
{
	int error = subsys_system_register(&clocksource_subsys, nullptr);

	device_clocksource.id = 0;
	device_clocksource.bus = &clocksource_subsys;
	if (!error)
		error = device_register(&device_clocksource);
	if (!error)
		error = device_create_file(&device_clocksource, &dev_attr_current_clocksource);
	if (!error)
		error = device_create_file(&device_clocksource, &dev_attr_unbind_clocksource);
	if (!error)
		error = device_create_file(&device_clocksource, &dev_attr_available_clocksource);
	return error;
}
device_initcall(init_clocksource_sysfs);

/* ---------------------------------------------------------- boot options */

static int __init boot_override_clocksource(char *str)
{
	mutex_lock(&clocksource_mutex);
	if (str)
		strlcpy(override_name, str, sizeof(override_name));
	mutex_unlock(&clocksource_mutex);
	return 1;
}
__setup("clocksource=", boot_override_clocksource);

static int __init boot_override_clock(char *str)
{
	if (!strcmp(str, "pmtmr")) {
		pr_warn("clocksource: clock=pmtmr is deprecated - use clocksource=acpi_pm\n");
		return boot_override_clocksource((char *)"acpi_pm");
	}
	pr_warn("clocksource: clock= boot option is deprecated - use clocksource=xyz\n");
	return boot_override_clocksource(str);
}
__setup("clock=", boot_override_clock);

KOVRA_END_DECLS
