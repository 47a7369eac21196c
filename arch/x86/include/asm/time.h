/* Time start-up glue of this architecture: the tick on IRQ 0 and the
 * device that drives it. */
#ifndef ASM_X86_TIME_H
#define ASM_X86_TIME_H

#include <kovra/types.h>
#include <kovra/irqreturn.h>

struct clock_event_device;
struct pt_regs;

KOVRA_BEGIN_DECLS
/* The system-wide tick device: the HPET's legacy timer or the PIT. */
extern struct clock_event_device *global_clock_event;

void x86_late_time_init(void);
void setup_default_timer_irq(void);
irqreturn_t timer_interrupt(int irq, void *dev_id);
/* The instruction pointer a profiling tick is charged to. */
unsigned long profile_pc(struct pt_regs *regs);
KOVRA_END_DECLS

#endif
