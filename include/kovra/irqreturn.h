/* What an interrupt handler reports; the results of every handler of a
 * line are ORed together. */
#ifndef KOVRA_IRQRETURN_H
#define KOVRA_IRQRETURN_H

enum irqreturn {
	IRQ_NONE = 0,		/* not this device's interrupt */
	IRQ_HANDLED = 1,
	IRQ_WAKE_THREAD = 2,	/* wake the handler thread */
};
typedef enum irqreturn irqreturn_t;

#define IRQ_RETVAL(x) ((x) ? IRQ_HANDLED : IRQ_NONE)

#endif
