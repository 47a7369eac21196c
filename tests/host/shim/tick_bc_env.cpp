/* Host stand-ins for the tick-broadcast tests: four online CPUs of which
 * CPU 0 runs, per-CPU tick devices the test fills, a clock the test sets,
 * and the clock-event core reduced to recording what it was asked. */
#include "tick_bc_env.h"
#include <kovra/kernel.h>
#include <kovra/clockchips.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/hrtimer.h>
#include <kovra/interrupt.h>
#include <kovra/module.h>
#include <kovra/rcupdate.h>
#include <kovra/tick.h>
#include <kovra/sched.h>

unsigned long kovra_host_irqflags = 0x200;

namespace kovra {

struct cpumask __cpu_possible_mask;
struct cpumask __cpu_online_mask;
struct cpumask __cpu_present_mask;
struct cpumask __cpu_active_mask;
int nr_cpu_ids = 4;
cpumask_var_t node_to_cpumask_map[MAX_NUMNODES];

static struct task_struct host_current;
struct task_struct *get_current(void) { return &host_current; }

ktime_t tick_next_period;
ktime_t tick_period = 4000000;

struct tick_device bc_host_td[4];
ktime_t bc_host_now;
int bc_host_notifies;
int bc_host_periodic_setups;
int bc_host_local_programs;
ktime_t bc_host_local_expiry;

ktime_t ktime_get(void) { return bc_host_now; }

struct tick_device *tick_get_device(int cpu) { return &bc_host_td[cpu]; }

void tick_clock_notify(void) { bc_host_notifies++; }

void tick_handle_periodic(struct clock_event_device *dev) {}

void tick_setup_periodic(struct clock_event_device *dev, int broadcast)
{
	bc_host_periodic_setups++;
	tick_set_periodic_handler(dev, broadcast);
	clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
}

int tick_program_event(ktime_t expires, int force)
{
	bc_host_local_programs++;
	bc_host_local_expiry = expires;
	return 0;
}

void clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state)
{
	dev->state_use_accessors = state;
}

void clockevents_shutdown(struct clock_event_device *dev)
{
	dev->state_use_accessors = CLOCK_EVT_STATE_SHUTDOWN;
	dev->next_event = KTIME_MAX;
}

int clockevents_program_event(struct clock_event_device *dev, ktime_t expires, bool force)
{
	dev->next_event = expires;
	return 0;
}

int clockevents_tick_resume(struct clock_event_device *dev) { return 0; }

void clockevents_exchange_device(struct clock_event_device *old, struct clock_event_device *new_)
{
	if (old)
		old->state_use_accessors = CLOCK_EVT_STATE_DETACHED;
	new_->state_use_accessors = CLOCK_EVT_STATE_SHUTDOWN;
}

void clockevents_handle_noop(struct clock_event_device *dev) {}

int __clockevents_update_freq(struct clock_event_device *dev, u32 freq) { return 0; }

void clockevents_register_device(struct clock_event_device *dev) {}

bool try_module_get(struct module *module) { return true; }

int __irq_set_affinity(unsigned int irq, const struct cpumask *cpumask, bool force) { return 0; }

void rcu_irq_enter(void) {}
void rcu_irq_exit(void) {}

void hrtimer_init(struct hrtimer *timer, clockid_t which_clock, enum hrtimer_mode mode) {}
void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 delta_ns, enum hrtimer_mode mode) {}
int hrtimer_try_to_cancel(struct hrtimer *timer) { return 0; }

void bc_host_reset(void)
{
	cpumask_clear(&__cpu_online_mask);
	for (int cpu = 0; cpu < 4; cpu++) {
		cpumask_set_cpu(cpu, &__cpu_online_mask);
		bc_host_td[cpu] = {};
	}
	bc_host_now = 1000000000;
	bc_host_notifies = 0;
	bc_host_periodic_setups = 0;
	bc_host_local_programs = 0;
	bc_host_local_expiry = 0;
}

} // namespace kovra
