/* Host stand-in for tests of the interrupt core without /proc or a timer
 * wheel: lines and handlers get no directories, the clock stands still and
 * the stuck-line poll timer never runs. */
#include <kovra/interrupt.h>
#include <kovra/jiffies.h>
#include <kovra/timer.h>
#include "../../../kernel/irq/internals.h"

namespace kovra {

volatile unsigned long jiffies;

int mod_timer(struct timer_list *timer, unsigned long expires)
{
	return 0;
}

void register_irq_proc(unsigned int irq, struct irq_desc *desc) {}
void unregister_irq_proc(unsigned int irq, struct irq_desc *desc) {}
void register_handler_proc(unsigned int irq, struct irqaction *action) {}
void unregister_handler_proc(unsigned int irq, struct irqaction *action) {}

} // namespace kovra
