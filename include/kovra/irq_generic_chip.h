/* Generic interrupt chips: a block of 32-bit registers with one bit per
 * line (enable, disable, mask, ack, eoi, type, polarity), described once
 * and bound either to a fixed range of interrupt numbers or, through a
 * domain, to the virqs the domain maps. */
#ifndef KOVRA_IRQ_GENERIC_CHIP_H
#define KOVRA_IRQ_GENERIC_CHIP_H

#include <kovra/types.h>
#include <kovra/irq.h>
#include <kovra/list.h>
#include <kovra/spinlock_types.h>
#include <kovra/iomap.h>

struct irq_domain;
struct irq_domain_ops;
struct syscore_ops;

/* Register offsets from the chip's base. */
struct irq_chip_regs {
	unsigned long enable;
	unsigned long disable;
	unsigned long mask;
	unsigned long ack;
	unsigned long eoi;
	unsigned long type;
	unsigned long polarity;
};

/* One flow type of a generic chip: its own operation table and register
 * set.  mask_cache points at the chip's shared cache or at this type's
 * own one (IRQ_GC_MASK_CACHE_PER_TYPE); either lives inside the chip and
 * is guarded by the chip's lock. */
struct irq_chip_type {
	struct irq_chip chip;
	struct irq_chip_regs regs;
	irq_flow_handler_t handler;
	u32 type;
	u32 mask_cache_priv;
	u32 *mask_cache;
};

struct irq_chip_generic {
	/* Guards the register read-modify-write cycles and the caches below;
	 * taken inside the descriptor lock of the line operated on, and
	 * inside gc_lock by nobody. */
	raw_spinlock_t lock;
	void __iomem *reg_base;
	u32 (*reg_readl)(void __iomem *addr);
	void (*reg_writel)(u32 val, void __iomem *addr);
	void (*suspend)(struct irq_chip_generic *gc);
	void (*resume)(struct irq_chip_generic *gc);
	unsigned int irq_base;
	unsigned int irq_cnt;
	u32 mask_cache __guarded_by(lock);
	u32 type_cache;
	u32 polarity_cache;
	u32 wake_enabled;
	u32 wake_active __guarded_by(lock);
	unsigned int num_ct;
	void *private_;
	unsigned long installed;
	unsigned long unused;
	struct irq_domain *domain;
	/* In gc_list, under gc_lock. */
	struct list_head list;
	struct irq_chip_type chip_types[];
};

/* Set-up flags. */
enum irq_gc_flags {
	IRQ_GC_INIT_MASK_CACHE = 1 << 0,
	IRQ_GC_INIT_NESTED_LOCK = 1 << 1,
	IRQ_GC_MASK_CACHE_PER_TYPE = 1 << 2,
	IRQ_GC_NO_MASK = 1 << 3,
	IRQ_GC_BE_IO = 1 << 4,
};
static_assert(IRQ_GC_BE_IO == 0x10);

/* The generic chips of a domain, one per irqs_per_chip hwirqs; the
 * pointer array is followed by the chips in the same allocation. */
struct irq_domain_chip_generic {
	unsigned int irqs_per_chip;
	unsigned int num_chips;
	unsigned int irq_flags_to_clear;
	unsigned int irq_flags_to_set;
	enum irq_gc_flags gc_flags;
	struct irq_chip_generic *gc[];
};

KOVRA_BEGIN_DECLS
/* Register-bit operations for the chip types' tables; each runs with the
 * line's descriptor lock held. */
void irq_gc_noop(struct irq_data *d);
void irq_gc_mask_disable_reg(struct irq_data *d);
void irq_gc_mask_set_bit(struct irq_data *d);
void irq_gc_mask_clr_bit(struct irq_data *d);
void irq_gc_unmask_enable_reg(struct irq_data *d);
void irq_gc_ack_set_bit(struct irq_data *d);
void irq_gc_ack_clr_bit(struct irq_data *d);
void irq_gc_mask_disable_reg_and_ack(struct irq_data *d);
void irq_gc_eoi(struct irq_data *d);
int irq_gc_set_wake(struct irq_data *d, unsigned int on);

/* Big-endian register access, for IRQ_GC_BE_IO. */
u32 irq_readl_be(void __iomem *addr);
void irq_writel_be(u32 val, void __iomem *addr);

/* Fixed ranges: a zeroed chip with num_ct types (null when memory ran
 * out), set up on the lines of msk (bit 0 is irq_base), and taken off
 * them again. */
struct irq_chip_generic *irq_alloc_generic_chip(const char *name, int num_ct,
						unsigned int irq_base, void __iomem *reg_base,
						irq_flow_handler_t handler);
void irq_setup_generic_chip(struct irq_chip_generic *gc, u32 msk, enum irq_gc_flags flags,
			    unsigned int clr, unsigned int set);
void irq_remove_generic_chip(struct irq_chip_generic *gc, u32 msk, unsigned int clr,
			     unsigned int set);
/* Switches a line to the first chip type serving type; 0 or -EINVAL. */
int irq_setup_alt_chip(struct irq_data *d, unsigned int type);

/* Domains: the chips of every hwirq of d (0, -EBUSY, -EINVAL, -ENOMEM),
 * the chip serving one hwirq (null when none), and the domain operations
 * that bind lines to them as the domain maps. */
int __irq_alloc_domain_generic_chips(struct irq_domain *d, int irqs_per_chip, int num_ct,
				     const char *name, irq_flow_handler_t handler,
				     unsigned int clr, unsigned int set, enum irq_gc_flags gcflags);
struct irq_chip_generic *irq_get_domain_generic_chip(struct irq_domain *d, unsigned int hw_irq);
int irq_map_generic_chip(struct irq_domain *d, unsigned int virq, unsigned long hw_irq);
void irq_unmap_generic_chip(struct irq_domain *d, unsigned int virq);
extern const struct irq_domain_ops irq_generic_chip_ops;

/* The system-core hooks of every generic chip, in set-up order. */
int irq_gc_suspend(void);
void irq_gc_resume(void);
void irq_gc_shutdown(void);
extern struct syscore_ops irq_gc_syscore_ops;
KOVRA_END_DECLS

static inline struct irq_chip_type *irq_data_get_chip_type(struct irq_data *d)
{
	return container_of(d->chip, struct irq_chip_type, chip);
}

#endif
