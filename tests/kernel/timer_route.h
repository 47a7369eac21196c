/* Which way start-up routed the timer (IRQ 0).  It takes the IO-APIC pin
 * only when 40 ms of busy waiting saw more than four ticks there; a loaded
 * host can hold the emulated timer back that long, and the check then
 * rightly goes on to the virtual wire (the local APIC's chip on LINT0) or
 * to ExtINT from the 8259A (the timer taken off io_apic_irqs).  The
 * self-tests judge the route it took. */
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
