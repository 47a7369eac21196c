/* Generic interrupt chips: controllers that are a block of 32-bit registers
 * with one bit per line.  The register-bit operations below fill the
 * chip types' operation tables; the set-up binds a chip to a fixed range
 * of lines or, through a domain, to each virq as the domain maps it.
 * Every chip sits on gc_list so that system suspend, resume and shutdown
 * reach its chip-wide hooks. */
#include "internals.h"
#include <kovra/irq_generic_chip.h>
#include <kovra/irqdomain.h>
#include <kovra/bitops.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/slab.h>
#include <asm/io.h>

KOVRA_BEGIN_DECLS

/* Every generic chip, in set-up order. */
static DEFINE_RAW_SPINLOCK(gc_lock);
static struct list_head gc_list __guarded_by(gc_lock) = LIST_HEAD_INIT(gc_list);

static u32 irq_reg_readl(struct irq_chip_generic *gc, unsigned long reg_offset)
{
	void __iomem *addr = (u8 __iomem *)gc->reg_base + reg_offset;

	return gc->reg_readl ? gc->reg_readl(addr) : readl(addr);
}

static void irq_reg_writel(struct irq_chip_generic *gc, u32 val, unsigned long reg_offset)
{
	void __iomem *addr = (u8 __iomem *)gc->reg_base + reg_offset;

	if (gc->reg_writel)
		gc->reg_writel(val, addr);
	else
		writel(val, addr);
}

u32 irq_readl_be(void __iomem *addr)
{
	return __builtin_bswap32(readl(addr));
}

void irq_writel_be(u32 val, void __iomem *addr)
{
	writel(__builtin_bswap32(val), addr);
}

/* ------------------------------------------------ register-bit operations */

/* The callers hold the line's descriptor lock with interrupts off, so the
 * chip lock is taken plainly. */
void irq_gc_noop(struct irq_data *d) {}

/* The cache a type uses is the chip's own field or the type's, both inside
 * the chip and written only under its lock. */
static void irq_gc_cache_set(struct irq_chip_generic *gc, struct irq_chip_type *ct, u32 mask)
	__must_hold(gc->lock)
{
	*ct->mask_cache |= mask;
}

static void irq_gc_cache_clr(struct irq_chip_generic *gc, struct irq_chip_type *ct, u32 mask)
	__must_hold(gc->lock)
{
	*ct->mask_cache &= ~mask;
}

static u32 irq_gc_cache(struct irq_chip_generic *gc, struct irq_chip_type *ct)
	__must_hold(gc->lock)
{
	return *ct->mask_cache;
}

void irq_gc_mask_disable_reg(struct irq_data *d)
{
	struct irq_chip_generic *gc = (struct irq_chip_generic *)irq_data_get_irq_chip_data(d);
	struct irq_chip_type *ct = irq_data_get_chip_type(d);

	raw_spin_lock(&gc->lock);
	irq_reg_writel(gc, d->mask, ct->regs.disable);
	irq_gc_cache_clr(gc, ct, d->mask);
	raw_spin_unlock(&gc->lock);
}

void irq_gc_mask_set_bit(struct irq_data *d)
{
	struct irq_chip_generic *gc = (struct irq_chip_generic *)irq_data_get_irq_chip_data(d);
	struct irq_chip_type *ct = irq_data_get_chip_type(d);

	raw_spin_lock(&gc->lock);
	irq_gc_cache_set(gc, ct, d->mask);
	irq_reg_writel(gc, irq_gc_cache(gc, ct), ct->regs.mask);
	raw_spin_unlock(&gc->lock);
}

void irq_gc_mask_clr_bit(struct irq_data *d)
{
	struct irq_chip_generic *gc = (struct irq_chip_generic *)irq_data_get_irq_chip_data(d);
	struct irq_chip_type *ct = irq_data_get_chip_type(d);

	raw_spin_lock(&gc->lock);
	irq_gc_cache_clr(gc, ct, d->mask);
	irq_reg_writel(gc, irq_gc_cache(gc, ct), ct->regs.mask);
	raw_spin_unlock(&gc->lock);
}

void irq_gc_unmask_enable_reg(struct irq_data *d)
{
	struct irq_chip_generic *gc = (struct irq_chip_generic *)irq_data_get_irq_chip_data(d);
	struct irq_chip_type *ct = irq_data_get_chip_type(d);

	raw_spin_lock(&gc->lock);
	irq_reg_writel(gc, d->mask, ct->regs.enable);
	irq_gc_cache_set(gc, ct, d->mask);
	raw_spin_unlock(&gc->lock);
}

void irq_gc_ack_set_bit(struct irq_data *d)
{
	struct irq_chip_generic *gc = (struct irq_chip_generic *)irq_data_get_irq_chip_data(d);
	struct irq_chip_type *ct = irq_data_get_chip_type(d);

	raw_spin_lock(&gc->lock);
	irq_reg_writel(gc, d->mask, ct->regs.ack);
	raw_spin_unlock(&gc->lock);
}

void irq_gc_ack_clr_bit(struct irq_data *d)
{
	struct irq_chip_generic *gc = (struct irq_chip_generic *)irq_data_get_irq_chip_data(d);
	struct irq_chip_type *ct = irq_data_get_chip_type(d);

	raw_spin_lock(&gc->lock);
	irq_reg_writel(gc, ~d->mask, ct->regs.ack);
	raw_spin_unlock(&gc->lock);
}

void irq_gc_mask_disable_reg_and_ack(struct irq_data *d)
{
	struct irq_chip_generic *gc = (struct irq_chip_generic *)irq_data_get_irq_chip_data(d);
	struct irq_chip_type *ct = irq_data_get_chip_type(d);

	raw_spin_lock(&gc->lock);
	irq_reg_writel(gc, d->mask, ct->regs.mask);
	irq_reg_writel(gc, d->mask, ct->regs.ack);
	raw_spin_unlock(&gc->lock);
}

void irq_gc_eoi(struct irq_data *d)
{
	struct irq_chip_generic *gc = (struct irq_chip_generic *)irq_data_get_irq_chip_data(d);
	struct irq_chip_type *ct = irq_data_get_chip_type(d);

	raw_spin_lock(&gc->lock);
	irq_reg_writel(gc, d->mask, ct->regs.eoi);
	raw_spin_unlock(&gc->lock);
}

/* Only lines the owner declared able to wake the system can be armed. */
int irq_gc_set_wake(struct irq_data *d, unsigned int on)
{
	struct irq_chip_generic *gc = (struct irq_chip_generic *)irq_data_get_irq_chip_data(d);

	if (!(d->mask & gc->wake_enabled))
		return -EINVAL;
	raw_spin_lock(&gc->lock);
	if (on)
		gc->wake_active |= d->mask;
	else
		gc->wake_active &= ~d->mask;
	raw_spin_unlock(&gc->lock);
	return 0;
}

/* ------------------------------------------------------------- set-up */

static void irq_init_generic_chip(struct irq_chip_generic *gc, const char *name, int num_ct,
				  unsigned int irq_base, void __iomem *reg_base,
				  irq_flow_handler_t handler)
{
	raw_spin_lock_init(&gc->lock);
	gc->num_ct = (unsigned int)num_ct;
	gc->irq_base = irq_base;
	gc->reg_base = reg_base;
	gc->chip_types->chip.name = name;
	gc->chip_types->handler = handler;
}

static size_t irq_gc_size(int num_ct)
{
	return sizeof(struct irq_chip_generic) + (size_t)num_ct * sizeof(struct irq_chip_type);
}

struct irq_chip_generic *irq_alloc_generic_chip(const char *name, int num_ct,
						unsigned int irq_base, void __iomem *reg_base,
						irq_flow_handler_t handler)
{
	struct irq_chip_generic *gc =
		(struct irq_chip_generic *)kzalloc(irq_gc_size(num_ct), GFP_KERNEL);

	if (gc)
		irq_init_generic_chip(gc, name, num_ct, irq_base, reg_base, handler);
	return gc;
}

/* Points each type at the cache it uses and, when asked, loads it from the
 * hardware's mask register. */
static void irq_gc_init_mask_cache(struct irq_chip_generic *gc, enum irq_gc_flags flags)
	__must_hold(gc->lock)
{
	struct irq_chip_type *ct = gc->chip_types;
	u32 *mskptr = &gc->mask_cache;
	unsigned long mskreg = ct->regs.mask;

	for (unsigned int i = 0; i < gc->num_ct; i++) {
		if (flags & IRQ_GC_MASK_CACHE_PER_TYPE) {
			mskptr = &ct[i].mask_cache_priv;
			mskreg = ct[i].regs.mask;
		}
		ct[i].mask_cache = mskptr;
		if (flags & IRQ_GC_INIT_MASK_CACHE)
			*mskptr = irq_reg_readl(gc, mskreg);
	}
}

static void irq_gc_list_add(struct irq_chip_generic *gc)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&gc_lock, flags);
	list_add_tail(&gc->list, &gc_list);
	raw_spin_unlock_irqrestore(&gc_lock, flags);
}

void irq_setup_generic_chip(struct irq_chip_generic *gc, u32 msk, enum irq_gc_flags flags,
			    unsigned int clr, unsigned int set)
{
	struct irq_chip_type *ct = gc->chip_types;
	struct irq_chip *chip = &ct->chip;
	unsigned long lflags;
	unsigned int i;

	irq_gc_list_add(gc);
	raw_spin_lock_irqsave(&gc->lock, lflags);
	irq_gc_init_mask_cache(gc, flags);
	raw_spin_unlock_irqrestore(&gc->lock, lflags);

	for (i = gc->irq_base; msk; msk >>= 1, i++) {
		if (!(msk & 1))
			continue;
		if (!(flags & IRQ_GC_NO_MASK)) {
			struct irq_data *d = irq_get_irq_data(i);

			/* A line without a descriptor cannot be bound below
			 * either. */
			if (!d)
				continue;
			if (chip->irq_calc_mask)
				chip->irq_calc_mask(d);
			else
				d->mask = 1u << (i - gc->irq_base);
		}
		irq_set_chip_and_handler(i, chip, ct->handler);
		irq_set_chip_data(i, gc);
		irq_modify_status(i, clr, set);
	}
	gc->irq_cnt = i - gc->irq_base;
}

void irq_remove_generic_chip(struct irq_chip_generic *gc, u32 msk, unsigned int clr,
			     unsigned int set)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&gc_lock, flags);
	list_del(&gc->list);
	raw_spin_unlock_irqrestore(&gc_lock, flags);

	for (unsigned int i = gc->irq_base; msk; msk >>= 1, i++) {
		if (!(msk & 1))
			continue;
		/* Uninstalling the flow handler masks the line. */
		irq_set_handler(i, nullptr);
		irq_set_chip(i, &no_irq_chip);
		irq_set_chip_data(i, nullptr);
		irq_modify_status(i, clr, set);
	}
}

int irq_setup_alt_chip(struct irq_data *d, unsigned int type)
{
	struct irq_chip_generic *gc = (struct irq_chip_generic *)irq_data_get_irq_chip_data(d);
	struct irq_chip_type *ct = gc->chip_types;

	for (unsigned int i = 0; i < gc->num_ct; i++, ct++) {
		if (ct->type & type) {
			d->chip = &ct->chip;
			irq_data_to_desc(d)->handle_irq = ct->handler;
			return 0;
		}
	}
	return -EINVAL;
}

/* ------------------------------------------------------------- domains */

int __irq_alloc_domain_generic_chips(struct irq_domain *d, int irqs_per_chip, int num_ct,
				     const char *name, irq_flow_handler_t handler,
				     unsigned int clr, unsigned int set, enum irq_gc_flags gcflags)
{
	struct irq_domain_chip_generic *dgc;
	size_t gc_sz, sz;
	unsigned int numchips;
	u8 *tmp;

	if (d->gc)
		return -EBUSY;
	if (irqs_per_chip <= 0)
		return -EINVAL;
	numchips = DIV_ROUND_UP(d->revmap_size, (unsigned int)irqs_per_chip);
	if (!numchips)
		return -EINVAL;

	gc_sz = irq_gc_size(num_ct);
	sz = sizeof(*dgc) + numchips * sizeof(struct irq_chip_generic *) + numchips * gc_sz;
	dgc = (struct irq_domain_chip_generic *)kzalloc(sz, GFP_KERNEL);
	if (!dgc)
		return -ENOMEM;
	dgc->irqs_per_chip = (unsigned int)irqs_per_chip;
	dgc->num_chips = numchips;
	dgc->irq_flags_to_set = set;
	dgc->irq_flags_to_clear = clr;
	dgc->gc_flags = gcflags;
	d->gc = dgc;

	tmp = (u8 *)dgc + sizeof(*dgc) + numchips * sizeof(struct irq_chip_generic *);
	for (unsigned int i = 0; i < numchips; i++, tmp += gc_sz) {
		struct irq_chip_generic *gc = (struct irq_chip_generic *)tmp;

		dgc->gc[i] = gc;
		irq_init_generic_chip(gc, name, num_ct, i * (unsigned int)irqs_per_chip, nullptr,
				      handler);
		gc->domain = d;
		if (gcflags & IRQ_GC_BE_IO) {
			gc->reg_readl = irq_readl_be;
			gc->reg_writel = irq_writel_be;
		}
		irq_gc_list_add(gc);
	}
	d->name = name;
	return 0;
}

struct irq_chip_generic *irq_get_domain_generic_chip(struct irq_domain *d, unsigned int hw_irq)
{
	struct irq_domain_chip_generic *dgc = d->gc;
	unsigned int idx;

	if (!dgc)
		return nullptr;
	idx = hw_irq / dgc->irqs_per_chip;
	if (idx >= dgc->num_chips)
		return nullptr;
	return dgc->gc[idx];
}

int irq_map_generic_chip(struct irq_domain *d, unsigned int virq, unsigned long hw_irq)
{
	struct irq_data *data = irq_domain_get_irq_data(d, virq);
	struct irq_domain_chip_generic *dgc = d->gc;
	struct irq_chip_generic *gc;
	struct irq_chip_type *ct;
	struct irq_chip *chip;
	unsigned long flags;
	unsigned long idx;

	if (!dgc)
		return -ENODEV;
	idx = hw_irq / dgc->irqs_per_chip;
	if (idx >= dgc->num_chips)
		return -EINVAL;
	gc = dgc->gc[idx];
	idx = hw_irq % dgc->irqs_per_chip;
	if (test_bit((long)idx, &gc->unused))
		return -ENOTSUPP;
	if (test_bit((long)idx, &gc->installed))
		return -EBUSY;
	if (!data)
		return -EINVAL;

	ct = gc->chip_types;
	chip = &ct->chip;
	/* The owner fills the register base after allocation: the caches are
	 * read from the hardware only once the first line is mapped. */
	if (!gc->installed) {
		raw_spin_lock_irqsave(&gc->lock, flags);
		irq_gc_init_mask_cache(gc, dgc->gc_flags);
		raw_spin_unlock_irqrestore(&gc->lock, flags);
	}
	set_bit((long)idx, &gc->installed);
	if (chip->irq_calc_mask)
		chip->irq_calc_mask(data);
	else
		data->mask = 1u << idx;
	irq_domain_set_info(d, virq, hw_irq, chip, gc, ct->handler, nullptr, nullptr);
	irq_modify_status(virq, dgc->irq_flags_to_clear, dgc->irq_flags_to_set);
	return 0;
}

void irq_unmap_generic_chip(struct irq_domain *d, unsigned int virq)
{
	struct irq_data *data = irq_domain_get_irq_data(d, virq);
	struct irq_chip_generic *gc;
	unsigned long hw_irq;

	if (!data)
		return;
	hw_irq = data->hwirq;
	gc = irq_get_domain_generic_chip(d, (unsigned int)hw_irq);
	if (!gc)
		return;
	clear_bit((long)(hw_irq % d->gc->irqs_per_chip), &gc->installed);
	irq_domain_set_info(d, virq, hw_irq, &no_irq_chip, nullptr, nullptr, nullptr, nullptr);
}

const struct irq_domain_ops irq_generic_chip_ops = {
	.map = irq_map_generic_chip,
	.unmap = irq_unmap_generic_chip,
	.xlate = irq_domain_xlate_onetwocell,
};

/* ---------------------------------------------------------- power hooks */

/* The line that stands for a chip in the chip-wide hooks: its first line,
 * or the virq of its lowest mapped hwirq; none while nothing is mapped. */
static struct irq_data *irq_gc_get_irq_data(struct irq_chip_generic *gc)
{
	unsigned int virq;

	if (!gc->domain)
		return irq_get_irq_data(gc->irq_base);
	if (!gc->installed)
		return nullptr;
	virq = irq_find_mapping(gc->domain, gc->irq_base + (unsigned int)__ffs(gc->installed));
	return virq ? irq_get_irq_data(virq) : nullptr;
}

/* Run on one CPU with interrupts off; the lock only keeps the analysis and
 * a racing set-up honest. */
int irq_gc_suspend(void)
{
	struct irq_chip_generic *gc;

	raw_spin_lock(&gc_lock);
	list_for_each_entry(gc, &gc_list, list) {
		struct irq_chip_type *ct = gc->chip_types;

		if (ct->chip.irq_suspend) {
			struct irq_data *data = irq_gc_get_irq_data(gc);

			if (data)
				ct->chip.irq_suspend(data);
		}
		if (gc->suspend)
			gc->suspend(gc);
	}
	raw_spin_unlock(&gc_lock);
	return 0;
}

void irq_gc_resume(void)
{
	struct irq_chip_generic *gc;

	raw_spin_lock(&gc_lock);
	list_for_each_entry(gc, &gc_list, list) {
		struct irq_chip_type *ct = gc->chip_types;

		if (gc->resume)
			gc->resume(gc);
		if (ct->chip.irq_resume) {
			struct irq_data *data = irq_gc_get_irq_data(gc);

			if (data)
				ct->chip.irq_resume(data);
		}
	}
	raw_spin_unlock(&gc_lock);
}

void irq_gc_shutdown(void)
{
	struct irq_chip_generic *gc;

	raw_spin_lock(&gc_lock);
	list_for_each_entry(gc, &gc_list, list) {
		struct irq_chip_type *ct = gc->chip_types;

		if (ct->chip.irq_pm_shutdown) {
			struct irq_data *data = irq_gc_get_irq_data(gc);

			if (data)
				ct->chip.irq_pm_shutdown(data);
		}
	}
	raw_spin_unlock(&gc_lock);
}

struct syscore_ops irq_gc_syscore_ops = {
	.node = {},
	.suspend = irq_gc_suspend,
	.resume = irq_gc_resume,
	.shutdown = irq_gc_shutdown,
};

static int __init irq_gc_init_ops(void)
{
	register_syscore_ops(&irq_gc_syscore_ops);
	return 0;
}
device_initcall(irq_gc_init_ops);

KOVRA_END_DECLS
