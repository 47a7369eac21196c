/* Host stand-ins for the interrupt-polling tests. */
#ifndef IRQPOLL_ENV_H
#define IRQPOLL_ENV_H

namespace kovra {
/* Raises of the poll softirq so far. */
extern int irqpoll_host_raises;
/* Runs on every msleep, playing what happens meanwhile. */
extern void (*irqpoll_host_sleep_hook)(void);
extern int irqpoll_host_sleeps;
}

#endif
