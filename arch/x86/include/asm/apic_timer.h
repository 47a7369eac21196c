/* The local APIC timer as each CPU's "lapic" clock event device. */
#ifndef ASM_X86_APIC_TIMER_H
#define ASM_X86_APIC_TIMER_H

#include <kovra/types.h>
#include <kovra/jiffies.h>

/* LVT timer modes and the divide configuration (divide by 16). */
#define APIC_LVT_TIMER_PERIODIC		(1u << 17)
#define APIC_LVT_TIMER_TSCDEADLINE	(2u << 17)
#define APIC_TDR_DIV_16			0x3
#define APIC_DIVISOR			16
/* A deadline device counts in units of 8 TSC cycles. */
#define TSC_DIVISOR			8

/* The calibration: 25 ticks (100 ms), and the PM timer's count over them
 * with a 1 % tolerance (bounds exclusive). */
#define LAPIC_CAL_LOOPS			(HZ / 10)
#define PMTMR_EXPECTED_RATE		357954
#define PMTMR_TOLERANCE			3579
/* Nanoseconds per PM-timer count, shifted left by 22. */
#define PMTMR_MULT_22			0x45D75E0BULL
#define ACPI_PM_OVRRUN			(1UL << 24)

struct clock_event_device;
struct pt_regs;

KOVRA_BEGIN_DECLS
/* Set by "noapictimer" or "nolapic_timer". */
extern int disable_apic_timer;
/* Set by "lapic_timer_c2_ok": the timer stops only in C3 and deeper. */
extern int local_apic_timer_c2_ok;

/* Measures the count-down timer on the boot CPU: 0, or -1 when it is
 * unusable (this CPU's device stays a dummy). */
int calibrate_APIC_clock(void);
void smp_apic_timer_interrupt(struct pt_regs *regs);
void smp_trace_apic_timer_interrupt(struct pt_regs *regs);
/* The profiling rate cannot change the timer: -EINVAL. */
int setup_profiling_timer(unsigned int multiplier);

/* The template and a CPU's device, for the self-tests. */
struct clock_event_device *lapic_clockevent_template(void);
struct clock_event_device *lapic_event_of(int cpu);
/* The LVT timer value for a mode: one-shot (deadline where the CPU has
 * it) or periodic, masked unless irqen. */
u32 lapic_lvtt_value(bool oneshot, bool irqen, bool deadline);
/* The PM-timer cross-check of a calibration: 0 without a PM timer
 * (deltapm 0), else 1, rescaling *delta and *deltatsc when the PM timer
 * saw other than 100 ms. */
long lapic_pm_check(long deltapm, long *delta, long long *deltatsc);
/* Whether the verification saw 23..27 jiffies for 25 timer ticks. */
bool lapic_jiffies_delta_ok(unsigned long deltaj);
/* Whether an input clock of freq per tick (1 MHz or more) can serve. */
bool lapic_frequency_usable(unsigned int freq);
KOVRA_END_DECLS

#endif
