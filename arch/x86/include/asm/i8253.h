/* The i8253/8254 programmable interval timer as a clock event device. */
#ifndef ASM_X86_I8253_H
#define ASM_X86_I8253_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>
#include <kovra/jiffies.h>

#define PIT_TICK_RATE	1193182UL
#define PIT_CH0		0x40
#define PIT_CH2		0x42
#define PIT_MODE	0x43
/* The periodic latch: one tick at HZ, rounded. */
#define PIT_LATCH	((PIT_TICK_RATE + HZ / 2) / HZ)

struct clock_event_device;

KOVRA_BEGIN_DECLS
/* Around every PIT port sequence, shared with the PIT's other users. */
extern raw_spinlock_t i8253_lock;
extern struct clock_event_device i8253_clockevent;
void clockevent_i8253_init(bool oneshot);
/* The PIT as the global tick device. */
void setup_pit_timer(void);
KOVRA_END_DECLS

#endif
