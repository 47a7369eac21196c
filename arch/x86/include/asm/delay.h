/* Busy-wait delays with interchangeable back ends: a counted loop, the
 * time-stamp counter, or AMD's MWAITX timer. */
#ifndef ASM_X86_DELAY_H
#define ASM_X86_DELAY_H

#include <kovra/types.h>

/* Delays are scaled so that 2^32 xloops are one second. */
#define UDELAY_XLOOPS_PER_USEC	0x10C7UL	/* 2^32 / 10^6, rounded up */
#define NDELAY_XLOOPS_PER_NSEC	5UL		/* 2^32 / 10^9, rounded up */

KOVRA_BEGIN_DECLS
/* Waits `loops` units of the active back end (loop passes or TSC cycles). */
void __delay(unsigned long loops);
void __const_udelay(unsigned long xloops);
void __udelay(unsigned long usecs);
void __ndelay(unsigned long nsecs);
/* Switches to the TSC back end, only while the counted loop is active. */
void use_tsc_delay(void);
/* Waits with MWAITX instead of spinning. */
void use_mwaitx_delay(void);
/* 0 with the TSC in *timer_value while the TSC back end is active, else -1. */
int read_current_timer(unsigned long *timer_value);
/* The number of back-end units __const_udelay waits for xloops at a given
 * loops-per-jiffy value: never 0. */
unsigned long delay_xloops_to_loops(unsigned long xloops, unsigned long lpj);

/* At least usecs microseconds. */
void udelay(unsigned long usecs);
static inline void ndelay(unsigned long nsecs) { __ndelay(nsecs); }
KOVRA_END_DECLS

#endif
