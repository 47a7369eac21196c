/* Which way start-up routed the timer (IRQ 0): the IO-APIC pin where its
 * check saw the ticks come there, else the virtual wire (the local APIC's
 * chip on LINT0) or ExtINT from the 8259A (the timer taken off
 * io_apic_irqs), and the 8259A alone without an IO-APIC.  The self-tests
 * judge the route it took; the IO-APIC tests check that it took the pin
 * the board wires. */
#ifndef TESTS_KERNEL_TIMER_ROUTE_H
#define TESTS_KERNEL_TIMER_ROUTE_H

#include <kovra/irq.h>
#include <kovra/string.h>
#include <asm/io_apic.h>

/* The chip the timer's route gives it. */
static inline const char *kt_timer_chip(void)
{
	if (!(io_apic_irqs & 1))
		return "XT-PIC";
	if (!strcmp(irq_get_irq_data(0)->chip->name, "local-APIC"))
		return "local-APIC";
	return "IO-APIC";
}

#endif
