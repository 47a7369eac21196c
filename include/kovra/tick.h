/* The tick: each CPU's tick device and its mode, the periodic tick, the
 * one-shot tick of high-resolution and tickless operation, tickless idle,
 * and the broadcast of ticks to CPUs whose device stops in deep idle. */
#ifndef KOVRA_TICK_H
#define KOVRA_TICK_H

#include <kovra/types.h>
#include <kovra/ktime.h>
#include <kovra/hrtimer.h>

struct clock_event_device;
struct cpumask;

enum tick_device_mode {
	TICKDEV_MODE_PERIODIC = 0,
	TICKDEV_MODE_ONESHOT = 1,
};

struct tick_device {
	struct clock_event_device *evtdev;
	enum tick_device_mode mode;
};

enum tick_broadcast_mode {
	TICK_BROADCAST_OFF,
	TICK_BROADCAST_ON,
	TICK_BROADCAST_FORCE,
};

enum tick_broadcast_state {
	TICK_BROADCAST_EXIT = 0,
	TICK_BROADCAST_ENTER = 1,
};

enum tick_nohz_mode {
	NOHZ_MODE_INACTIVE = 0,
	NOHZ_MODE_LOWRES = 1,
	NOHZ_MODE_HIGHRES = 2,
};

struct tick_sched {
	struct hrtimer sched_timer;
	unsigned long check_clocks;
	enum tick_nohz_mode nohz_mode;
	ktime_t last_tick;
	int inidle;
	int tick_stopped;
	unsigned long idle_jiffies;
	unsigned long idle_calls;
	unsigned long idle_sleeps;
	int idle_active;
	ktime_t idle_entrytime;
	ktime_t idle_waketime;
	ktime_t idle_exittime;
	ktime_t idle_sleeptime;
	ktime_t iowait_sleeptime;
	ktime_t sleep_length;
	unsigned long last_jiffies;
	u64 next_timer;
	ktime_t idle_expires;
	int do_timer_last;
	int tick_dep_mask;
};

/* Nobody holds the jiffies duty; no tick device was set up yet. */
#define TICK_DO_TIMER_NONE	-1
#define TICK_DO_TIMER_BOOT	-2

KOVRA_BEGIN_DECLS

/* --- tick devices and the periodic tick --- */
extern int tick_do_timer_cpu;
extern ktime_t tick_next_period;
extern ktime_t tick_period;
void tick_init(void);
void tick_check_new_device(struct clock_event_device *newdev);
bool tick_check_replacement(struct clock_event_device *curdev, struct clock_event_device *newdev);
void tick_install_replacement(struct clock_event_device *dev);
struct tick_device *tick_get_device(int cpu);
void tick_handle_periodic(struct clock_event_device *dev);
void tick_setup_periodic(struct clock_event_device *dev, int broadcast);
int tick_is_oneshot_available(void);
int tick_broadcast_oneshot_control(int state);
void tick_handover_do_timer(void);
void tick_shutdown(unsigned int cpu);
void tick_suspend_local(void);
void tick_resume_local(void);
void tick_suspend(void);
void tick_resume(void);
void tick_freeze(void);
void tick_unfreeze(void);

/* --- one-shot operation --- */
void tick_setup_oneshot(struct clock_event_device *newdev,
			void (*handler)(struct clock_event_device *), ktime_t nextevt);
int tick_program_event(ktime_t expires, int force);
void tick_resume_oneshot(void);
int tick_switch_to_oneshot(void (*handler)(struct clock_event_device *));
int tick_oneshot_mode_active(void);
int tick_init_highres(void);

/* --- tickless idle and the scheduler tick --- */
extern bool tick_nohz_enabled;
extern unsigned long tick_nohz_active;
extern int sched_skew_tick;
void tick_oneshot_notify(void);
void tick_clock_notify(void);
int tick_check_oneshot_change(int allow_nohz);
void tick_setup_sched_timer(void);
void tick_cancel_sched_timer(int cpu);
/* A CPU leaving tickless idle brings jiffies and idle time up to date. */
void tick_irq_enter(void);
/* On leaving an interrupt in idle: re-evaluates the stopped tick. */
void tick_nohz_irq_exit(void);
void tick_nohz_idle_enter(void);
void tick_nohz_idle_exit(void);
ktime_t tick_nohz_get_sleep_length(void);
/* This CPU's tick is stopped. */
bool tick_nohz_tick_stopped(void);
struct tick_sched *tick_get_tick_sched(int cpu);
u64 get_cpu_idle_time_us(int cpu, u64 *last_update_time);
u64 get_cpu_iowait_time_us(int cpu, u64 *last_update_time);

/* --- tick broadcast (the broadcast unit owns these) --- */
/* Non-zero while timekeeping is suspended for system sleep. */
extern int timekeeping_suspended;
void tick_broadcast_init(void);
void tick_install_broadcast_device(struct clock_event_device *dev);
int tick_is_broadcast_device(struct clock_event_device *dev);
struct tick_device *tick_get_broadcast_device(void);
struct cpumask *tick_get_broadcast_mask(void);
struct cpumask *tick_get_broadcast_oneshot_mask(void);
/* The text of /proc/timer_list, into the kernel log (SysRq show-timers). */
void sysrq_timer_list_show(void);
int tick_broadcast_update_freq(struct clock_event_device *dev, u32 freq);
void tick_set_periodic_handler(struct clock_event_device *dev, int broadcast);
int tick_device_uses_broadcast(struct clock_event_device *dev, int cpu);
void tick_broadcast_control(enum tick_broadcast_mode mode);
int __tick_broadcast_oneshot_control(enum tick_broadcast_state state);
/* This CPU's broadcast timer fired while it sat in a deep state. */
bool tick_check_broadcast_expired(void);
void tick_check_oneshot_broadcast_this_cpu(void);
void tick_broadcast_switch_to_oneshot(void);
int tick_broadcast_oneshot_active(void);
bool tick_broadcast_oneshot_available(void);
void tick_shutdown_broadcast_oneshot(unsigned int cpu);
void tick_shutdown_broadcast(unsigned int cpu);
void tick_suspend_broadcast(void);
void tick_resume_broadcast(void);
bool tick_resume_check_broadcast(void);
/* Runs this CPU's tick handler as if its device had fired: 0, -ENODEV
 * without a device, -EINVAL without a handler. */
int tick_receive_broadcast(void);
/* CPU removal: the broadcast duty and the hrtimer pseudo device bound to
 * the dead CPU move to the caller. */
void hotplug_cpu__broadcast_tick_pull(unsigned int deadcpu);
/* Registers the hrtimer pseudo broadcast device "bc_hrtimer". */
void tick_setup_hrtimer_broadcast(void);

KOVRA_END_DECLS

#endif
