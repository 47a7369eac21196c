/* The tick as interrupt entry and exit and the idle loop see it: periodic
 * or tickless, with broadcast around deep idle states. */
#ifndef KOVRA_TICK_H
#define KOVRA_TICK_H

#include <kovra/types.h>

enum tick_broadcast_mode {
	TICK_BROADCAST_OFF,
	TICK_BROADCAST_ON,
	TICK_BROADCAST_FORCE,
};

KOVRA_BEGIN_DECLS
/* A CPU leaving tickless idle brings jiffies and idle time up to date. */
void tick_irq_enter(void);
/* On leaving an interrupt in idle: re-evaluates the stopped tick. */
void tick_nohz_irq_exit(void);
/* This CPU's tick is stopped. */
bool tick_nohz_tick_stopped(void);
/* Non-zero while timekeeping is suspended for system sleep. */
extern int timekeeping_suspended;
void tick_nohz_idle_enter(void);
void tick_nohz_idle_exit(void);
/* This CPU's broadcast timer fired while it sat in a deep state. */
bool tick_check_broadcast_expired(void);
void tick_broadcast_control(enum tick_broadcast_mode mode);
/* Enter (1) or leave (0) broadcast mode around a deep idle state. */
int tick_broadcast_oneshot_control(int state);
/* The timekeeper's clocksource changed or became usable for one-shot mode:
 * the tick re-evaluates whether it can switch modes. */
void tick_clock_notify(void);
/* This CPU's tick runs in one-shot mode. */
int tick_oneshot_mode_active(void);
KOVRA_END_DECLS

#endif
