/* The interrupt descriptor: one per kernel interrupt number, holding the
 * line's controller binding, flow handler, handlers, nesting counters,
 * statistics and affinity. */
#ifndef KOVRA_IRQDESC_H
#define KOVRA_IRQDESC_H

#include <kovra/types.h>
#include <kovra/irq.h>
#include <kovra/kobject.h>
#include <kovra/spinlock_types.h>
#include <kovra/wait.h>

struct irqaction;
struct irq_affinity_notify;
struct proc_dir_entry;

/* The numbers that may ever exist, and those usable from boot. */
#define IRQ_BITMAP_BITS 41220
#define NR_IRQS 33024
static_assert(IRQ_BITMAP_BITS == 0xa104 && NR_IRQS == 0x8100);

struct irq_desc {
	struct irq_common_data irq_common_data;
	struct irq_data irq_data;
	unsigned int *kstat_irqs;		/* per-CPU */
	irq_flow_handler_t handle_irq;
	struct irqaction *action;
	unsigned int status_use_accessors;
	unsigned int core_internal_state__do_not_mess_with_it;
	unsigned int depth;
	unsigned int wake_depth;
	unsigned int irq_count;
	unsigned long last_unhandled;
	unsigned int irqs_unhandled;
	atomic_t threads_handled;
	int threads_handled_last;
	raw_spinlock_t lock;
	struct cpumask *percpu_enabled;
	const struct cpumask *percpu_affinity;
	const struct cpumask *affinity_hint;
	struct irq_affinity_notify *affinity_notify;
	struct cpumask pending_mask;
	unsigned long threads_oneshot;
	atomic_t threads_active;
	wait_queue_head_t wait_for_threads;
	unsigned int nr_actions;
	unsigned int no_suspend_depth;
	unsigned int cond_suspend_depth;
	unsigned int force_resume_depth;
	struct proc_dir_entry *dir;
	struct rcu_head rcu;
	struct kobject kobj;
	struct module *owner;
	const char *name;
};

KOVRA_BEGIN_DECLS
struct irq_desc *irq_to_desc(unsigned int irq);
int generic_handle_irq(unsigned int irq);
void irq_lock_sparse(void);
void irq_unlock_sparse(void);
struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus,
				     unsigned int check);
void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus);
int irq_sysfs_init(void);

static inline struct irq_desc *irq_data_to_desc(struct irq_data *data)
{
	return container_of(data->common, struct irq_desc, irq_common_data);
}
static inline unsigned int irq_desc_get_irq(struct irq_desc *desc) { return desc->irq_data.irq; }
static inline struct irq_data *irq_desc_get_irq_data(struct irq_desc *desc) { return &desc->irq_data; }
static inline struct irq_chip *irq_desc_get_chip(struct irq_desc *desc) { return desc->irq_data.chip; }
static inline void *irq_desc_get_chip_data(struct irq_desc *desc) { return desc->irq_data.chip_data; }
static inline void *irq_desc_get_handler_data(struct irq_desc *desc)
{
	return desc->irq_common_data.handler_data;
}

/* The architecture's entry code calls the line's flow handler. */
static inline void generic_handle_irq_desc(struct irq_desc *desc)
{
	desc->handle_irq(desc);
}

static inline bool irq_has_action(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc && desc->action != nullptr;
}

/* Kinds of check of __irq_get_desc_lock. */
enum {
	_IRQ_DESC_CHECK,
	_IRQ_DESC_PERCPU,
};
#define IRQ_GET_DESC_CHECK_GLOBAL (1u << _IRQ_DESC_CHECK)
#define IRQ_GET_DESC_CHECK_PERCPU ((1u << _IRQ_DESC_CHECK) | (1u << _IRQ_DESC_PERCPU))

static inline struct irq_desc *irq_get_desc_lock(unsigned int irq, unsigned long *flags,
						 unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, false, check);
}
static inline void irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags)
{
	__irq_put_desc_unlock(desc, flags, false);
}
static inline struct irq_desc *irq_get_desc_buslock(unsigned int irq, unsigned long *flags,
						    unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, true, check);
}
static inline void irq_put_desc_busunlock(struct irq_desc *desc, unsigned long flags)
{
	__irq_put_desc_unlock(desc, flags, true);
}

KOVRA_END_DECLS

#endif
