/* What interrupt entry and exit ask of the tick code. */
#ifndef KOVRA_TICK_H
#define KOVRA_TICK_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* A CPU leaving tickless idle brings jiffies and idle time up to date. */
void tick_irq_enter(void);
/* On leaving an interrupt in idle: re-evaluates the stopped tick. */
void tick_nohz_irq_exit(void);
/* This CPU's tick is stopped. */
bool tick_nohz_tick_stopped(void);
KOVRA_END_DECLS

#endif
