/* What the files of the interrupt core share among themselves: the core
 * state word, the settings accessors, and the functions one file calls in
 * another.  Both flag words change only under the descriptor lock. */
#ifndef KERNEL_IRQ_INTERNALS_H
#define KERNEL_IRQ_INTERNALS_H

#include <kovra/kernel.h>
#include <kovra/irq.h>
#include <kovra/irqdesc.h>
#include <kovra/interrupt.h>
#include <kovra/kernel_stat.h>
#include <kovra/mutex.h>
#include <kovra/percpu.h>
#include <kovra/spinlock.h>

/* Core state word (core_internal_state__do_not_mess_with_it). */
enum {
	IRQS_AUTODETECT = 0x00000001,
	IRQS_SPURIOUS_DISABLED = 0x00000002,
	IRQS_POLL_INPROGRESS = 0x00000008,
	IRQS_ONESHOT = 0x00000020,
	IRQS_REPLAY = 0x00000040,
	IRQS_WAITING = 0x00000080,
	IRQS_PENDING = 0x00000200,
	IRQS_SUSPENDED = 0x00000800,
};

#define istate core_internal_state__do_not_mess_with_it

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------ settings */

static inline void irq_settings_clr_and_set(struct irq_desc *desc, u32 clr, u32 set)
{
	desc->status_use_accessors &= ~(clr & IRQF_MODIFY_MASK);
	desc->status_use_accessors |= (set & IRQF_MODIFY_MASK);
}
static inline bool irq_settings_has(const struct irq_desc *desc, u32 bit)
{
	return desc->status_use_accessors & bit;
}
static inline void irq_settings_set(struct irq_desc *desc, u32 bit) { desc->status_use_accessors |= bit; }
static inline void irq_settings_clr(struct irq_desc *desc, u32 bit) { desc->status_use_accessors &= ~bit; }
static inline bool irq_settings_is_per_cpu_devid(const struct irq_desc *d) { return irq_settings_has(d, IRQ_PER_CPU_DEVID); }
static inline bool irq_settings_is_level(const struct irq_desc *d) { return irq_settings_has(d, IRQ_LEVEL); }
static inline bool irq_settings_can_request(const struct irq_desc *d) { return !irq_settings_has(d, IRQ_NOREQUEST); }
static inline bool irq_settings_can_autoenable(const struct irq_desc *d) { return !irq_settings_has(d, IRQ_NOAUTOEN); }
static inline bool irq_settings_can_thread(const struct irq_desc *d) { return !irq_settings_has(d, IRQ_NOTHREAD); }
static inline bool irq_settings_is_nested_thread(const struct irq_desc *d) { return irq_settings_has(d, IRQ_NESTED_THREAD); }
static inline bool irq_settings_disable_unlazy(const struct irq_desc *d) { return irq_settings_has(d, IRQ_DISABLE_UNLAZY); }
static inline u32 irq_settings_get_trigger_mask(const struct irq_desc *d)
{
	return d->status_use_accessors & IRQ_TYPE_SENSE_MASK;
}
static inline void irq_settings_set_trigger_mask(struct irq_desc *d, u32 mask)
{
	d->status_use_accessors &= ~IRQ_TYPE_SENSE_MASK;
	d->status_use_accessors |= mask & IRQ_TYPE_SENSE_MASK;
}

/* ----------------------------------------------------------- counting */

static inline void kstat_incr_irqs_this_cpu(struct irq_desc *desc)
{
	__this_cpu_write(*desc->kstat_irqs, __this_cpu_read(*desc->kstat_irqs) + 1);
	__this_cpu_write(kstat.irqs_sum, __this_cpu_read(kstat.irqs_sum) + 1);
}

/* ------------------------------------------------------ bus lock pair */

static inline void chip_bus_lock(struct irq_desc *desc)
{
	if (unlikely(desc->irq_data.chip->irq_bus_lock))
		desc->irq_data.chip->irq_bus_lock(&desc->irq_data);
}
static inline void chip_bus_sync_unlock(struct irq_desc *desc)
{
	if (unlikely(desc->irq_data.chip->irq_bus_sync_unlock))
		desc->irq_data.chip->irq_bus_sync_unlock(&desc->irq_data);
}

/* Chip slots, as const tables are installed through irq_set_chip. */
static inline struct irq_chip *desc_chip(struct irq_desc *desc) { return desc->irq_data.chip; }

static inline int irq_desc_get_node(struct irq_desc *desc)
{
	return (int)desc->irq_common_data.node;
}

static inline bool irq_desc_has_no_chip(struct irq_desc *desc)
{
	return desc->irq_data.chip == &no_irq_chip;
}

extern struct mutex sparse_irq_lock;
/* The "irqaffinity=" option: the default mask of new lines. */
int irq_affinity_setup(char *str);

/* Flow handler helpers and handler running. */
irqreturn_t handle_irq_event(struct irq_desc *desc);
irqreturn_t handle_irq_event_percpu(struct irq_desc *desc);
irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc, unsigned int *flags);
void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action);
int __irq_set_trigger(struct irq_desc *desc, unsigned long flags);
void __irq_do_set_handler(struct irq_desc *desc, irq_flow_handler_t handle, int is_chained,
			  const char *name);
void print_irq_desc(unsigned int irq, struct irq_desc *desc);
bool irq_may_run(struct irq_desc *desc);
/* The action of chained lines, which run no handlers of their own. */
extern struct irqaction chained_action;

/* Registration internals. */
struct irqaction *__free_irq(unsigned int irq, void *dev_id);
void irq_finalize_oneshot(struct irq_desc *desc, struct irqaction *action);
/* Creates the handler thread of an action (of its forced secondary when
 * secondary is set); 0 or the thread creation's error. */
int setup_irq_thread(struct irqaction *new_, unsigned int irq, bool secondary);
int setup_affinity(struct irq_desc *desc, struct cpumask *mask);
bool __irq_can_set_affinity(struct irq_desc *desc);
void __synchronize_hardirq(struct irq_desc *desc);

/* Services of the spurious detection, suspend and /proc parts. */
extern bool noirqdebug;
void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret);
bool irq_wait_for_poll(struct irq_desc *desc);
void check_irq_resend(struct irq_desc *desc);
void irq_pm_install_action(struct irq_desc *desc, struct irqaction *action);
void irq_pm_remove_action(struct irq_desc *desc, struct irqaction *action);
bool irq_pm_check_wakeup(struct irq_desc *desc);
void register_irq_proc(unsigned int irq, struct irq_desc *desc);
void unregister_irq_proc(unsigned int irq, struct irq_desc *desc);
void register_handler_proc(unsigned int irq, struct irqaction *action);
void unregister_handler_proc(unsigned int irq, struct irqaction *action);
/* The action of a chained line: it never runs. */
extern struct irqaction chained_action;
/* Width of the number column of /proc/interrupts for nr lines. */
int irq_proc_column_width(int nr);
/* Allocates a domain's level, and its parents' when the domain asks for
 * that, for virqs that already have descriptors; the caller holds the
 * domain mutex. */
int irq_domain_alloc_irqs_recursive(struct irq_domain *domain, unsigned int irq_base,
				    unsigned int nr_irqs, void *arg);
KOVRA_END_DECLS

#endif
