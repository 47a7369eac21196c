/* The HPET character device's view of an HPET block: the timers that the
 * platform code keeps for itself and the interrupts of the others. */
#ifndef KOVRA_HPET_H
#define KOVRA_HPET_H

#include <kovra/types.h>

#define HPET_MAX_TIMERS 32

struct hpet_data {
	unsigned long hd_phys_address;
	void *hd_address;
	unsigned short hd_nirqs;
	unsigned int hd_state;		/* timers reserved by the platform */
	unsigned int hd_irq[HPET_MAX_TIMERS];
};

static inline void hpet_reserve_timer(struct hpet_data *hd, int timer)
{
	hd->hd_state |= (1U << timer);
}

KOVRA_BEGIN_DECLS
/* Hands an HPET block to the character device; 0 or a negative error. */
int hpet_alloc(struct hpet_data *hdp);
KOVRA_END_DECLS

#endif
