/* Affinity changes deferred to the interrupt path: a controller that
 * cannot be reprogrammed from process context is moved by the CPU that
 * takes the next interrupt, with the line masked, so that no edge is in
 * flight while it changes. */
#include "internals.h"
#include <kovra/bug.h>

KOVRA_BEGIN_DECLS

void irq_move_masked_irq(struct irq_data *idata)
{
	struct irq_desc *desc = irq_data_to_desc(idata);
	struct irq_data *data = &desc->irq_data;
	struct irq_chip *chip = data->chip;

	if (likely(!irqd_is_setaffinity_pending(data)))
		return;
	irqd_clear(data, IRQD_SETAFFINITY_PENDING);

	if (WARN_ON(irqd_is_per_cpu(data)))
		return;
	if (unlikely(cpumask_empty(&desc->pending_mask)))
		return;
	if (!chip->irq_set_affinity)
		return;

	/* A refusal by the chip is dropped: nobody waits for the result. */
	if (cpumask_any_and(&desc->pending_mask, cpu_online_mask) < (unsigned int)nr_cpu_ids)
		(void)irq_do_set_affinity(data, &desc->pending_mask, false);

	cpumask_clear(&desc->pending_mask);
}

void irq_move_irq(struct irq_data *idata)
{
	struct irq_desc *desc = irq_data_to_desc(idata);
	struct irq_data *data = &desc->irq_data;
	bool masked;

	if (likely(!irqd_is_setaffinity_pending(data)))
		return;
	if (unlikely(irqd_irq_disabled(data)))
		return;

	/* A line masked already (a oneshot line whose thread runs) moves
	 * without touching the mask. */
	masked = irqd_irq_masked(data);
	if (!masked)
		data->chip->irq_mask(data);
	irq_move_masked_irq(data);
	if (!masked)
		data->chip->irq_unmask(data);
}

KOVRA_END_DECLS
