/* Host stand-ins for the interrupt-polling tests: one CPU, a jiffies
 * counter the test moves, softirq raises counted (the test runs the
 * handler), and sleeps that run a hook playing the softirq. */
#include <kovra/cpumask.h>
#include <kovra/cpuhotplug.h>
#include <kovra/interrupt.h>
#include <kovra/jiffies.h>
#include <kovra/timer.h>
#include "irqpoll_env.h"

namespace kovra {

volatile unsigned long jiffies;
int irqpoll_host_raises, irqpoll_host_sleeps;
void (*irqpoll_host_sleep_hook)(void);

void __raise_softirq_irqoff(unsigned int nr)
{
	if (nr == IRQ_POLL_SOFTIRQ)
		irqpoll_host_raises++;
}

void open_softirq(int nr, void (*action)(struct softirq_action *)) { (void)nr; (void)action; }

int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
			int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
			bool multi_instance)
{
	return (int)state;
}

void msleep(unsigned int msecs)
{
	irqpoll_host_sleeps++;
	if (irqpoll_host_sleep_hook)
		irqpoll_host_sleep_hook();
}

} // namespace kovra
