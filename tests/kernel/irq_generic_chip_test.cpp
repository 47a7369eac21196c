/* Self-tests of generic interrupt chips on a register block in RAM: the
 * register-bit operations and the shared mask cache, wake-up arming, the
 * alternative chip types, the chip-wide power hooks, and the chips of a
 * domain bound as it maps hwirqs. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/interrupt.h>
#include <kovra/irq.h>
#include <kovra/irq_generic_chip.h>
#include <kovra/irqdesc.h>
#include <kovra/irqdomain.h>
#include <kovra/irqflags.h>
#include <kovra/device.h>
#include <kovra/kselftest.h>
#include <kovra/printk.h>
#include <kovra/nodemask.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

namespace {

/* The register block: one word per register. */
enum { R_ENABLE, R_DISABLE, R_MASK, R_ACK, R_EOI, R_TYPE, R_MASK2, R_NREGS };

u32 kgc_regs[R_NREGS];

void kgc_set_regs(struct irq_chip_type *ct, unsigned long mask_reg)
{
	ct->regs.enable = R_ENABLE * 4;
	ct->regs.disable = R_DISABLE * 4;
	ct->regs.mask = mask_reg * 4;
	ct->regs.ack = R_ACK * 4;
	ct->regs.eoi = R_EOI * 4;
	ct->regs.type = R_TYPE * 4;
}

/* Runs a chip operation on a line the way the core does: under the
 * descriptor lock with interrupts off. */
void kgc_op(void (*op)(struct irq_data *), unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned long flags;

	raw_spin_lock_irqsave(&desc->lock, flags);
	op(&desc->irq_data);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

u32 kgc_cache(struct irq_chip_generic *gc)
{
	unsigned long flags;
	u32 v;

	raw_spin_lock_irqsave(&gc->lock, flags);
	v = gc->mask_cache;
	raw_spin_unlock_irqrestore(&gc->lock, flags);
	return v;
}

char kgc_hooks[8];

void kgc_hook(char c)
{
	size_t n = strlen(kgc_hooks);

	if (n < sizeof(kgc_hooks) - 1)
		kgc_hooks[n] = c;
}

unsigned int kgc_hook_irq;

void kgc_irq_suspend(struct irq_data *d)
{
	kgc_hook('s');
	kgc_hook_irq = d->irq;
}
void kgc_irq_resume(struct irq_data *d) { kgc_hook('r'); }
void kgc_gc_suspend(struct irq_chip_generic *gc) { kgc_hook('S'); }
void kgc_gc_resume(struct irq_chip_generic *gc) { kgc_hook('R'); }

irqreturn_t kgc_handler(int irq, void *dev_id)
{
	(*(int *)dev_id)++;
	return IRQ_HANDLED;
}

} // namespace

/* A chip on eight fixed lines with a shared mask cache. */
KSELFTEST(irq_gc_register_bits_and_the_mask_cache)
{
	int base = irq_alloc_descs(-1, 0, 8, NUMA_NO_NODE);
	struct irq_chip_generic *gc;
	struct irq_chip_type *ct;
	unsigned long flags;
	int runs = 0;

	if (!KT_EXPECT(base >= 0))
		return;
	memset(kgc_regs, 0, sizeof(kgc_regs));
	/* What the hardware holds at set-up is read into the cache. */
	kgc_regs[R_MASK] = 0x100;
	gc = irq_alloc_generic_chip("kgc", 1, (unsigned int)base, kgc_regs, handle_level_irq);
	if (!KT_EXPECT(gc != nullptr)) {
		irq_free_descs((unsigned int)base, 8);
		return;
	}
	ct = gc->chip_types;
	kgc_set_regs(ct, R_MASK);
	ct->chip.irq_mask = irq_gc_mask_set_bit;
	ct->chip.irq_unmask = irq_gc_mask_clr_bit;
	ct->chip.irq_ack = irq_gc_ack_set_bit;
	ct->chip.irq_set_wake = irq_gc_set_wake;
	gc->wake_enabled = 1u << 2;
	irq_setup_generic_chip(gc, 0xff, IRQ_GC_INIT_MASK_CACHE, IRQ_NOREQUEST, 0);
	KT_EXPECT_EQ(kgc_cache(gc), 0x100);
	KT_EXPECT_EQ(gc->irq_cnt, 8);
	KT_EXPECT(ct->mask_cache == &gc->mask_cache);
	KT_EXPECT(irq_get_irq_data((unsigned int)base + 5)->chip_data == gc);
	KT_EXPECT(irq_get_irq_data((unsigned int)base + 5)->chip == &ct->chip);
	KT_EXPECT_EQ(irq_get_irq_data((unsigned int)base + 5)->mask, 0x20);
	KT_EXPECT(irq_to_desc((unsigned int)base + 5)->handle_irq == handle_level_irq);

	/* The whole cache goes to the mask register on every change. */
	kgc_regs[R_MASK] = 0;
	raw_spin_lock_irqsave(&gc->lock, flags);
	gc->mask_cache = 0;
	raw_spin_unlock_irqrestore(&gc->lock, flags);
	kgc_op(irq_gc_mask_set_bit, (unsigned int)base + 3);
	KT_EXPECT_EQ(kgc_regs[R_MASK], 0x8);
	kgc_op(irq_gc_mask_set_bit, (unsigned int)base + 5);
	KT_EXPECT_EQ(kgc_regs[R_MASK], 0x28);
	kgc_op(irq_gc_mask_clr_bit, (unsigned int)base + 3);
	KT_EXPECT_EQ(kgc_regs[R_MASK], 0x20);
	KT_EXPECT_EQ(kgc_cache(gc), 0x20);

	/* The single-register operations write the line's bit (or its
	 * inverse) and keep the cache in step where they say so. */
	static const struct {
		const char *name;
		void (*op)(struct irq_data *);
		int reg;
		u32 value;
		u32 cache;
	} cases[] = {
		{ "ack set", irq_gc_ack_set_bit, R_ACK, 0x40, 0x20 },
		{ "ack clear", irq_gc_ack_clr_bit, R_ACK, ~0x40u, 0x20 },
		{ "eoi", irq_gc_eoi, R_EOI, 0x40, 0x20 },
		{ "unmask through enable", irq_gc_unmask_enable_reg, R_ENABLE, 0x40, 0x60 },
		{ "mask through disable", irq_gc_mask_disable_reg, R_DISABLE, 0x40, 0x20 },
	};
	for (const auto &c : cases) {
		memset(kgc_regs, 0, sizeof(kgc_regs));
		kgc_op(c.op, (unsigned int)base + 6);
		if (!KT_EXPECT_EQ(kgc_regs[c.reg], c.value) || !KT_EXPECT_EQ(kgc_cache(gc), c.cache))
			printk(KERN_ERR "# irq_gc: case %s\n", c.name);
	}
	memset(kgc_regs, 0, sizeof(kgc_regs));
	kgc_op(irq_gc_mask_disable_reg_and_ack, (unsigned int)base + 1);
	KT_EXPECT_EQ(kgc_regs[R_MASK], 0x2);
	KT_EXPECT_EQ(kgc_regs[R_ACK], 0x2);
	kgc_op(irq_gc_noop, (unsigned int)base + 1);

	/* Only lines the owner allows can be armed for wake-up. */
	KT_EXPECT_EQ(irq_set_irq_wake((unsigned int)base + 3, 1), -EINVAL);
	KT_EXPECT(!irqd_is_wakeup_set(irq_get_irq_data((unsigned int)base + 3)));
	KT_EXPECT_EQ(irq_set_irq_wake((unsigned int)base + 2, 1), 0);
	raw_spin_lock_irqsave(&gc->lock, flags);
	KT_EXPECT_EQ(gc->wake_active, 0x4);
	raw_spin_unlock_irqrestore(&gc->lock, flags);
	KT_EXPECT_EQ(irq_set_irq_wake((unsigned int)base + 2, 0), 0);
	raw_spin_lock_irqsave(&gc->lock, flags);
	KT_EXPECT_EQ(gc->wake_active, 0);
	raw_spin_unlock_irqrestore(&gc->lock, flags);

	/* The level flow drives the chip's registers. */
	if (KT_EXPECT_EQ(request_irq((unsigned int)base + 4, kgc_handler, 0, "kgc", &runs), 0)) {
		memset(kgc_regs, 0, sizeof(kgc_regs));
		local_irq_save(flags);
		generic_handle_irq((unsigned int)base + 4);
		local_irq_restore(flags);
		KT_EXPECT_EQ(runs, 1);
		KT_EXPECT_EQ(kgc_regs[R_ACK], 0x10);
		/* Masked and acked, then unmasked: only line 5 stays masked. */
		KT_EXPECT_EQ(kgc_regs[R_MASK], 0x20);
		free_irq((unsigned int)base + 4, &runs);
	}

	irq_remove_generic_chip(gc, 0xff, 0, 0);
	KT_EXPECT(irq_get_irq_data((unsigned int)base + 5)->chip == &no_irq_chip);
	KT_EXPECT(irq_get_irq_data((unsigned int)base + 5)->chip_data == nullptr);
	KT_EXPECT(irq_to_desc((unsigned int)base + 5)->handle_irq == handle_bad_irq);
	kfree(gc);
	irq_free_descs((unsigned int)base, 8);
}

/* Two chip types with their own mask registers, the switch between them
 * by trigger type, and the chip-wide hooks of suspend and resume. */
KSELFTEST(irq_gc_types_per_type_caches_and_power_hooks)
{
	int base = irq_alloc_descs(-1, 0, 2, NUMA_NO_NODE);
	struct irq_chip_generic *gc;
	struct irq_chip_type *ct;
	struct irq_data *d;

	if (!KT_EXPECT(base >= 0))
		return;
	memset(kgc_regs, 0, sizeof(kgc_regs));
	kgc_regs[R_MASK] = 0x3;
	kgc_regs[R_MASK2] = 0x1;
	gc = irq_alloc_generic_chip("kgc2", 2, (unsigned int)base, kgc_regs, handle_level_irq);
	if (!KT_EXPECT(gc != nullptr)) {
		irq_free_descs((unsigned int)base, 2);
		return;
	}
	ct = gc->chip_types;
	KT_EXPECT_STREQ(ct[0].chip.name, "kgc2");
	kgc_set_regs(&ct[0], R_MASK);
	kgc_set_regs(&ct[1], R_MASK2);
	ct[0].type = IRQ_TYPE_LEVEL_MASK;
	ct[1].type = IRQ_TYPE_EDGE_BOTH;
	ct[1].handler = handle_edge_irq;
	ct[0].chip.irq_mask = ct[1].chip.irq_mask = irq_gc_mask_set_bit;
	ct[0].chip.irq_suspend = kgc_irq_suspend;
	ct[0].chip.irq_resume = kgc_irq_resume;
	gc->suspend = kgc_gc_suspend;
	gc->resume = kgc_gc_resume;
	irq_setup_generic_chip(gc, 0x3, (enum irq_gc_flags)(IRQ_GC_INIT_MASK_CACHE |
							   IRQ_GC_MASK_CACHE_PER_TYPE), 0, 0);
	KT_EXPECT(ct[0].mask_cache == &ct[0].mask_cache_priv);
	KT_EXPECT(ct[1].mask_cache == &ct[1].mask_cache_priv);
	KT_EXPECT_EQ(*ct[0].mask_cache, 0x3);
	KT_EXPECT_EQ(*ct[1].mask_cache, 0x1);

	d = irq_get_irq_data((unsigned int)base + 1);
	KT_EXPECT_EQ(irq_setup_alt_chip(d, IRQ_TYPE_EDGE_RISING), 0);
	KT_EXPECT(d->chip == &ct[1].chip);
	KT_EXPECT(irq_to_desc((unsigned int)base + 1)->handle_irq == handle_edge_irq);
	KT_EXPECT_EQ(irq_setup_alt_chip(d, IRQ_TYPE_PROBE), -EINVAL);
	KT_EXPECT(d->chip == &ct[1].chip);
	/* The edge type's own register and cache. */
	kgc_op(irq_gc_mask_set_bit, (unsigned int)base + 1);
	KT_EXPECT_EQ(kgc_regs[R_MASK2], 0x3);
	KT_EXPECT_EQ(kgc_regs[R_MASK], 0x3);
	KT_EXPECT_EQ(*ct[0].mask_cache, 0x3);

	/* Suspend: the first type's line hook, then the chip's; resume the
	 * other way round; the chip's first line stands for it. */
	memset(kgc_hooks, 0, sizeof(kgc_hooks));
	KT_EXPECT_EQ(irq_gc_syscore_ops.suspend(), 0);
	irq_gc_syscore_ops.resume();
	KT_EXPECT_STREQ(kgc_hooks, "sSRr");
	KT_EXPECT_EQ(kgc_hook_irq, (unsigned int)base);

	irq_remove_generic_chip(gc, 0x3, 0, 0);
	memset(kgc_hooks, 0, sizeof(kgc_hooks));
	irq_gc_suspend();
	KT_EXPECT_STREQ(kgc_hooks, "");
	kfree(gc);
	irq_free_descs((unsigned int)base, 2);
}

/* A domain's chips: one per 32 hwirqs, bound to virqs as the domain maps,
 * big-endian registers. */
KSELFTEST(irq_gc_domain_chips_bind_as_hwirqs_are_mapped)
{
	struct irq_domain *d = irq_domain_add_linear(nullptr, 40, &irq_generic_chip_ops, nullptr);
	struct irq_domain *bare = irq_domain_add_linear(nullptr, 8, &irq_generic_chip_ops, nullptr);
	struct irq_chip_generic *gc;
	struct irq_chip_type *ct;
	unsigned int v3, v35;
	int spare;

	if (!KT_EXPECT(d != nullptr && bare != nullptr)) {
		if (d)
			irq_domain_remove(d);
		if (bare)
			irq_domain_remove(bare);
		return;
	}
	KT_EXPECT_EQ(__irq_alloc_domain_generic_chips(d, 32, 1, "kgc-dom", handle_level_irq, 0,
						      IRQ_NOPROBE, IRQ_GC_BE_IO), 0);
	KT_EXPECT_EQ(__irq_alloc_domain_generic_chips(d, 32, 1, "kgc-dom", handle_level_irq, 0, 0,
						      (enum irq_gc_flags)0), -EBUSY);
	if (!KT_EXPECT(d->gc != nullptr))
		goto out;
	KT_EXPECT_EQ(d->gc->num_chips, 2);
	KT_EXPECT_STREQ(d->name, "kgc-dom");
	KT_EXPECT_EQ(d->gc->gc[1]->irq_base, 32);
	KT_EXPECT(irq_get_domain_generic_chip(d, 33) == d->gc->gc[1]);
	KT_EXPECT(irq_get_domain_generic_chip(d, 64) == nullptr);
	KT_EXPECT(irq_get_domain_generic_chip(bare, 1) == nullptr);

	gc = d->gc->gc[0];
	ct = gc->chip_types;
	KT_EXPECT(gc->reg_writel == irq_writel_be);
	KT_EXPECT(gc->domain == d);
	memset(kgc_regs, 0, sizeof(kgc_regs));
	gc->reg_base = kgc_regs;
	gc->unused = 1UL << 7;
	kgc_set_regs(ct, R_MASK);
	ct->chip.irq_mask = irq_gc_mask_set_bit;
	ct->chip.irq_unmask = irq_gc_mask_clr_bit;
	KT_EXPECT(ct->mask_cache == nullptr);
	/* The first mapping loads the cache (the owner's flags asked for
	 * no load, so it stays 0). */
	kgc_regs[R_MASK] = 0xdeadbeef;
	v3 = irq_create_mapping(d, 3);
	KT_EXPECT(v3 != 0);
	KT_EXPECT_EQ(gc->installed, 1UL << 3);
	KT_EXPECT_EQ(irq_get_irq_data(v3)->mask, 0x8);
	KT_EXPECT(irq_get_irq_data(v3)->chip == &ct->chip);
	KT_EXPECT(irq_get_irq_data(v3)->chip_data == gc);
	KT_EXPECT(irq_to_desc(v3)->status_use_accessors & IRQ_NOPROBE);
	KT_EXPECT(ct->mask_cache == &gc->mask_cache);
	KT_EXPECT_EQ(kgc_cache(gc), 0);
	kgc_op(irq_gc_mask_set_bit, v3);
	KT_EXPECT_EQ(kgc_regs[R_MASK], 0x08000000);
	KT_EXPECT_EQ(irq_readl_be(&kgc_regs[R_MASK]), 0x8);

	v35 = irq_create_mapping(d, 35);
	KT_EXPECT(v35 != 0);
	KT_EXPECT_EQ(d->gc->gc[1]->installed, 1UL << 3);

	/* Refusals: mapped already, marked unused, beyond the chips, and a
	 * domain without chips. */
	spare = irq_alloc_desc(NUMA_NO_NODE);
	if (KT_EXPECT(spare >= 0)) {
		KT_EXPECT_EQ(irq_map_generic_chip(d, (unsigned int)spare, 3), -EBUSY);
		KT_EXPECT_EQ(irq_map_generic_chip(d, (unsigned int)spare, 7), -ENOTSUPP);
		KT_EXPECT_EQ(irq_map_generic_chip(d, (unsigned int)spare, 64), -EINVAL);
		KT_EXPECT_EQ(irq_map_generic_chip(bare, (unsigned int)spare, 1), -ENODEV);
		irq_free_desc((unsigned int)spare);
	}
	KT_EXPECT_EQ(irq_create_mapping(d, 7), 0);

	/* Unmapping frees the slot for the next mapping. */
	irq_dispose_mapping(v3);
	KT_EXPECT_EQ(gc->installed, 0);
	v3 = irq_create_mapping(d, 3);
	KT_EXPECT(v3 != 0);
	irq_dispose_mapping(v3);
	irq_dispose_mapping(v35);

	/* The chips leave the power hooks' list before the domain goes. */
	for (unsigned int i = 0; i < d->gc->num_chips; i++)
		irq_remove_generic_chip(d->gc->gc[i], 0, 0, 0);
	kfree(d->gc);
	d->gc = nullptr;
out:
	irq_domain_remove(d);
	irq_domain_remove(bare);
}

KOVRA_END_DECLS
