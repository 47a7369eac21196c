/* The chips of lines that have no controller binding yet (no_irq_chip)
 * and of lines that need no controller handling at all (dummy_irq_chip). */
#include "internals.h"
#include <kovra/printk.h>
#include <asm/irq.h>

KOVRA_BEGIN_DECLS

/* An interrupt on a line nobody set up. */
static void ack_bad(struct irq_data *data)
{
	struct irq_desc *desc = irq_data_to_desc(data);

	print_irq_desc(data->irq, desc);
	ack_bad_irq(data->irq);
}

static void noop(struct irq_data *data) {}

static unsigned int noop_ret(struct irq_data *data)
{
	return 0;
}

const struct irq_chip no_irq_chip = {
	.name = "none",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = ack_bad,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

const struct irq_chip dummy_irq_chip = {
	.name = "dummy",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = noop,
	.irq_mask = noop,
	.irq_unmask = noop,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

KOVRA_END_DECLS
