/* The time-stamp counter as a clock. */
#ifndef ASM_X86_TSC_H
#define ASM_X86_TSC_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* The processor clock in kHz, 0 until calibrated. */
extern unsigned int cpu_khz;
/* Non-zero once the TSC has been found unfit as a clock. */
int check_tsc_unstable(void);
/* The counter cannot be trusted as a clock from now on. */
void mark_tsc_unstable(const char *reason);
KOVRA_END_DECLS

#endif
