/* Replaying an edge interrupt that arrived while its line was disabled,
 * once the line is enabled again. */
#include <kovra/kernel.h>
#include "internals.h"

KOVRA_BEGIN_DECLS

/* Called with the descriptor lock held, as its callers (startup and
 * enable) are. */
void check_irq_resend(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;

	/* A level line is still asserted: the hardware raises it again. */
	if (irq_settings_is_level(desc)) {
		desc->istate &= ~IRQS_PENDING;
		return;
	}
	if (desc->istate & IRQS_REPLAY)
		return;
	if (desc->istate & IRQS_PENDING) {
		desc->istate &= ~IRQS_PENDING;
		desc->istate |= IRQS_REPLAY;
		/* Without a way to retrigger it in hardware the edge is lost:
		 * there is no replay in software. */
		if (chip->irq_retrigger)
			chip->irq_retrigger(&desc->irq_data);
	}
}

KOVRA_END_DECLS
