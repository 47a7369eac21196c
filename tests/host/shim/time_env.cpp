/* Host stand-ins for the time tests: see time_env.h. */
#include "time_env.h"
#include <kovra/clockchips.h>
#include <kovra/cpumask.h>
#include <kovra/nmi.h>
#include <kovra/printk.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/hrtimer.h>
#include <kovra/kthread.h>
#include <kovra/module.h>
#include <kovra/mutex.h>
#include <kovra/notifier.h>
#include <kovra/rtc.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/capability.h>
#include <kovra/stop_machine.h>
#include <kovra/cpu.h>
#include <kovra/tick.h>
#include <kovra/timekeeping.h>
#include <kovra/timekeeper_internal.h>
#include <kovra/timer.h>
#include <kovra/timex.h>
#include <kovra/uaccess.h>
#include <kovra/workqueue.h>
#include <string.h>

unsigned long kovra_host_irqflags = 0x200;

namespace kovra {

struct cpumask __cpu_possible_mask = { { 3UL } };
struct cpumask __cpu_online_mask = { { 3UL } };
int nr_cpu_ids = 2;

cycle_t host_counter_read(struct clocksource *cs)
{
	return container_of(cs, struct host_counter_cs, cs)->value;
}

struct timespec host_persistent_clock;
int host_update_persistent_result = -ENODEV;
int host_update_persistent_calls;
struct timespec host_update_persistent_last;
bool host_capable = true;
int host_clock_was_set_calls;
int host_clock_was_set_delayed_calls;
int host_tick_clock_notify_calls;
int host_oneshot_mode;
int host_vsyscall_tz_calls;
unsigned long host_calc_global_load_ticks;
struct delayed_work *host_last_dwork;
unsigned long host_last_dwork_delay;
int host_work_queued;
struct timer_list *host_last_timer;
int host_timer_cpu = -1;
int host_timers_added;
int host_timers_deleted;
const void *host_fault_user_ptr;

void read_persistent_clock(struct timespec *ts) { *ts = host_persistent_clock; }

int update_persistent_clock(struct timespec now)
{
	host_update_persistent_calls++;
	host_update_persistent_last = now;
	return host_update_persistent_result;
}

int rtc_set_ntp_time(struct timespec now) { return -ENODEV; }

bool capable(int cap) { return host_capable; }

int security_settime64(const struct timespec *ts, const struct timezone *tz)
{
	return capable(CAP_SYS_TIME) ? 0 : -EPERM;
}

void clock_was_set(void) { host_clock_was_set_calls++; }
void clock_was_set_delayed(void) { host_clock_was_set_delayed_calls++; }
void tick_clock_notify(void) { host_tick_clock_notify_calls++; }
/* Suspend and resume stop and restart hardware the host does not have. */
void tick_suspend(void) {}
void tick_resume(void) {}
void clockevents_suspend(void) {}
void clockevents_resume(void) {}
void hrtimers_resume(void) {}
void touch_softlockup_watchdog(void) {}

int printk_deferred(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}
int tick_oneshot_mode_active(void) { return host_oneshot_mode; }
void update_vsyscall(struct timekeeper *tk) {}
void update_vsyscall_tz(void) { host_vsyscall_tz_calls++; }
void calc_global_load(unsigned long ticks) { host_calc_global_load_ticks += ticks; }

int host_stop_machine_calls;

int stop_machine(int (*fn)(void *), void *data, const struct cpumask *cpus)
{
	host_stop_machine_calls++;
	return fn(data);
}

static void host_adjtimex(unsigned modes, int status, long constant)
{
	struct timex t = {};
	struct timespec ts = { 0, 0 };
	s32 tai = 0;

	t.modes = modes;
	t.status = status;
	t.constant = constant;
	t.tick = 10000;
	__do_adjtimex(&t, &ts, &tai);
}

void host_ntp_reset(void)
{
	/* Turning the PLL off resets the leap state. */
	host_adjtimex(ADJ_STATUS, STA_PLL, 0);
	host_adjtimex(ADJ_STATUS, 0, 0);
	host_adjtimex(ADJ_FREQUENCY | ADJ_TICK | ADJ_TIMECONST | ADJ_MICRO, 0, -2);
	ntp_clear();
}
bool try_module_get(struct module *module) { return true; }
void module_put(struct module *module) {}

void __mutex_init(struct mutex *lock, const char *name, void *key) { lock->count.set(1); }
void mutex_lock(struct mutex *lock) { lock->count.set(0); }
void mutex_unlock(struct mutex *lock) { lock->count.set(1); }

struct workqueue_struct *system_wq;
struct workqueue_struct *system_power_efficient_wq;

bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	host_work_queued++;
	return true;
}

/* The items' timers are never armed here: the test looks at what was
 * queued. */
void delayed_work_timer_fn(unsigned long data) {}

bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			   unsigned long delay)
{
	host_last_dwork = dwork;
	host_last_dwork_delay = delay;
	return true;
}

struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
					   const char namefmt[], ...)
{
	return (struct task_struct *)ERR_PTR(-ENOMEM);
}

int wake_up_process(struct task_struct *p) { return 1; }

void add_timer_on(struct timer_list *timer, int cpu)
{
	host_last_timer = timer;
	host_timer_cpu = cpu;
	host_timers_added++;
}

int del_timer(struct timer_list *timer)
{
	host_timers_deleted++;
	return 1;
}

/* The paravirtual-clock chain: one list, called in order. */
int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *nb)
{
	nb->next = nh->head;
	nh->head = nb;
	return 0;
}

int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *nb)
{
	for (struct notifier_block **p = &nh->head; *p; p = &(*p)->next) {
		if (*p == nb) {
			*p = nb->next;
			return 0;
		}
	}
	return -ENOENT;
}

int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v)
{
	for (struct notifier_block *nb = nh->head; nb; nb = nb->next)
		nb->notifier_call(nb, val, v);
	return 0;
}

int subsys_system_register(struct bus_type *subsys, const struct attribute_group **groups)
{
	return 0;
}
int device_register(struct device *dev) { return 0; }
int device_create_file(struct device *dev, const struct device_attribute *attr) { return 0; }

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	if (from == host_fault_user_ptr) {
		::memset(to, 0, n);
		return n;
	}
	::memcpy(to, from, n);
	return 0;
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (to == host_fault_user_ptr)
		return n;
	::memcpy(to, from, n);
	return 0;
}

} // namespace kovra
