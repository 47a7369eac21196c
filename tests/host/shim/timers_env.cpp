/* Host stand-ins for the timer wheel and hrtimer tests: one online CPU,
 * a clock the test moves, softirqs recorded instead of run, the tick
 * layer in low-resolution periodic mode, and a running task that never
 * sleeps. */
#include "timers_env.h"
#include <kovra/cpumask.h>
#include <kovra/hrtimer.h>
#include <kovra/interrupt.h>
#include <kovra/jiffies.h>
#include <kovra/ktime.h>
#include <kovra/percpu.h>
#include <kovra/posix-timers.h>
#include <kovra/preempt.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include <kovra/tick.h>
#include <kovra/timekeeping.h>
#include <kovra/timer.h>
#include <kovra/timerfd.h>
#include <kovra/irq_work.h>

unsigned long kovra_host_irqflags = 0x200;

namespace kovra {

// RCU is not under test: the tick has nothing to tell it.
void rcu_check_callbacks(int user) {}

struct cpumask __cpu_possible_mask;
struct cpumask __cpu_online_mask;
struct cpumask __cpu_present_mask;
struct cpumask __cpu_active_mask;
int nr_cpu_ids = 1;
cpumask_var_t node_to_cpumask_map[MAX_NUMNODES];
void dump_stack(void) {}

/* The tick counter under its two names, as the jiffies clock source
 * defines it. */
u64 jiffies_64;
asm(".globl _ZN5kovra7jiffiesE\n\t.set _ZN5kovra7jiffiesE, _ZN5kovra10jiffies_64E");

/* Conversions at 250 Hz (timekeeping's own are not linked here). */
unsigned long __msecs_to_jiffies(const unsigned int m) { return ((unsigned long)m + 3) / 4; }
unsigned int jiffies_to_msecs(const unsigned long j) { return (unsigned int)(j * 4); }

ktime_t timers_host_now;
int timers_host_timer_raised;
static void (*timer_action)(struct softirq_action *);

ktime_t ktime_get(void) { return timers_host_now; }
ktime_t ktime_get_with_offset(enum tk_offsets offs) { return timers_host_now; }
ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real,
				     ktime_t *offs_boot, ktime_t *offs_tai)
{
	*offs_real = *offs_boot = *offs_tai = 0;
	return timers_host_now;
}

void open_softirq(int nr, void (*action)(struct softirq_action *))
{
	if (nr == TIMER_SOFTIRQ)
		timer_action = action;
}

void raise_softirq(unsigned int nr)
{
	if (nr == TIMER_SOFTIRQ)
		timers_host_timer_raised++;
}

void timers_host_run_timer_softirq(void)
{
	timer_action(nullptr);
}

/* The task and the scheduler. */
static struct task_struct host_current;
struct task_struct *get_current(void) { return &host_current; }
int wake_up_process(struct task_struct *p) { return 1; }
void schedule(void) {}
void scheduler_tick(void) {}
/* The tick's CPU-time accounting and CPU-time timers: nothing to charge. */
void account_process_tick(struct task_struct *p, int user_tick) {}
void run_posix_cpu_timers(struct task_struct *tsk) {}
int get_nohz_timer_target(void) { return 0; }
void wake_up_nohz_cpu(int cpu) {}
void irq_work_tick(void) {}

/* The tick layer: periodic, low resolution, never switching. */
unsigned long tick_nohz_active;
int tick_check_oneshot_change(int allow_nohz) { return 0; }
int tick_program_event(ktime_t expires, int force) { return 0; }
int tick_init_highres(void) { return -EINVAL; }
void tick_setup_sched_timer(void) {}
void tick_cancel_sched_timer(int cpu) {}
struct tick_device *tick_get_device(int cpu) { return nullptr; }
int on_each_cpu(smp_call_func_t func, void *info, int wait)
{
	func(info);
	return 0;
}
struct workqueue_struct *system_wq;
bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	return true;
}
// No timer descriptor exists to be told that the clock was set.
void timerfd_clock_was_set(void) {}

void timers_host_reset(unsigned long j)
{
	cpumask_clear(&__cpu_possible_mask);
	cpumask_clear(&__cpu_online_mask);
	cpumask_set_cpu(0, &__cpu_possible_mask);
	cpumask_set_cpu(0, &__cpu_online_mask);
	jiffies_64 = j;
	timers_host_now = 1000000000;
	timers_host_timer_raised = 0;
	__preempt_count = 0;
	memset(&timer_bases, 0, sizeof(timer_bases));
	init_timers();
	hrtimers_init();
	host_warn_count = 0;
	host_log.clear();
}

} // namespace kovra
