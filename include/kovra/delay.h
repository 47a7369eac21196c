/* Short busy-wait delays and the delay loop's calibration. */
#ifndef KOVRA_DELAY_H
#define KOVRA_DELAY_H

#include <kovra/types.h>
#include <asm/delay.h>

KOVRA_BEGIN_DECLS
/* Loops of the delay routine per jiffy, as last calibrated. */
extern unsigned long loops_per_jiffy;
/* The "lpj=" value, 0 when not given. */
extern unsigned long preset_lpj;
/* Called once the calibration is done; nothing to do on this architecture. */
void calibration_delay_done(void);

static inline void mdelay(unsigned long msecs)
{
	while (msecs--)
		udelay(1000);
}
KOVRA_END_DECLS

#endif
