/* Interrupt lines as the controllers see them: the per-level binding of a
 * line to its chip (irq_data), the data shared by every level, the chip
 * operation table, the settings and state words, the flow handlers and the
 * functions that bind chip, handler, trigger and data to a line. */
#ifndef KOVRA_IRQ_H
#define KOVRA_IRQ_H

#include <kovra/types.h>
#include <kovra/cpumask.h>
#include <kovra/irqreturn.h>

struct irq_desc;
struct irq_data;
struct irq_domain;
struct msi_desc;
struct msi_msg;
struct device;
struct module;
struct seq_file;

typedef void (*irq_flow_handler_t)(struct irq_desc *desc);

/* Trigger types (the low four bits of the settings and of request flags). */
#define IRQ_TYPE_NONE		0x00000000
#define IRQ_TYPE_EDGE_RISING	0x00000001
#define IRQ_TYPE_EDGE_FALLING	0x00000002
#define IRQ_TYPE_EDGE_BOTH	(IRQ_TYPE_EDGE_FALLING | IRQ_TYPE_EDGE_RISING)
#define IRQ_TYPE_LEVEL_HIGH	0x00000004
#define IRQ_TYPE_LEVEL_LOW	0x00000008
#define IRQ_TYPE_LEVEL_MASK	(IRQ_TYPE_LEVEL_LOW | IRQ_TYPE_LEVEL_HIGH)
#define IRQ_TYPE_SENSE_MASK	0x0000000f
#define IRQ_TYPE_DEFAULT	IRQ_TYPE_SENSE_MASK
#define IRQ_TYPE_PROBE		0x00000010

/* Settings of a line (status_use_accessors). */
#define IRQ_LEVEL		0x00000100
#define IRQ_PER_CPU		0x00000200
#define IRQ_NOPROBE		0x00000400
#define IRQ_NOREQUEST		0x00000800
#define IRQ_NOAUTOEN		0x00001000
#define IRQ_NO_BALANCING	0x00002000
#define IRQ_MOVE_PCNTXT		0x00004000
#define IRQ_NESTED_THREAD	0x00008000
#define IRQ_NOTHREAD		0x00010000
#define IRQ_PER_CPU_DEVID	0x00020000
#define IRQ_IS_POLLED		0x00040000
#define IRQ_DISABLE_UNLAZY	0x00080000

/* The settings that irq_modify_status may change. */
#define IRQF_MODIFY_MASK                                                     \
	(IRQ_TYPE_SENSE_MASK | IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOAUTOEN |  \
	 IRQ_MOVE_PCNTXT | IRQ_LEVEL | IRQ_NO_BALANCING | IRQ_PER_CPU |      \
	 IRQ_NESTED_THREAD | IRQ_NOTHREAD | IRQ_PER_CPU_DEVID |              \
	 IRQ_IS_POLLED | IRQ_DISABLE_UNLAZY)
static_assert(IRQF_MODIFY_MASK == 0xfff0f);

#define IRQ_NO_BALANCING_MASK (IRQ_PER_CPU | IRQ_NO_BALANCING)

/* State of a line as the chip sees it (state_use_accessors). */
#define IRQD_TRIGGER_MASK		0xf
#define IRQD_SETAFFINITY_PENDING	(1u << 8)
#define IRQD_ACTIVATED			(1u << 9)
#define IRQD_NO_BALANCING		(1u << 10)
#define IRQD_PER_CPU			(1u << 11)
#define IRQD_AFFINITY_SET		(1u << 12)
#define IRQD_LEVEL			(1u << 13)
#define IRQD_WAKEUP_STATE		(1u << 14)
#define IRQD_MOVE_PCNTXT		(1u << 15)
#define IRQD_IRQ_DISABLED		(1u << 16)
#define IRQD_IRQ_MASKED			(1u << 17)
#define IRQD_IRQ_INPROGRESS		(1u << 18)
#define IRQD_WAKEUP_ARMED		(1u << 19)
#define IRQD_FORWARDED_TO_VCPU		(1u << 20)
#define IRQD_AFFINITY_MANAGED		(1u << 21)
static_assert(IRQD_AFFINITY_MANAGED == 0x200000);

/* Results of a chip's irq_set_affinity and irq_set_type. */
enum {
	IRQ_SET_MASK_OK = 0,
	IRQ_SET_MASK_OK_NOCOPY = 1,
	IRQ_SET_MASK_OK_DONE = 2,
};

/* Data shared by all levels of one interrupt, first in its descriptor. */
struct irq_common_data {
	unsigned int state_use_accessors;
	unsigned int node;
	void *handler_data;
	struct msi_desc *msi_desc;
	struct cpumask affinity;
};

/* One level of an interrupt's hierarchy: its chip, domain and hwirq. */
struct irq_data {
	u32 mask;
	unsigned int irq;
	unsigned long hwirq;
	struct irq_common_data *common;
	struct irq_chip *chip;
	struct irq_domain *domain;
	struct irq_data *parent_data;
	void *chip_data;
};

/* A chip's operations on one line. */
struct irq_chip {
	struct device *parent_device;
	const char *name;
	unsigned int (*irq_startup)(struct irq_data *data);
	void (*irq_shutdown)(struct irq_data *data);
	void (*irq_enable)(struct irq_data *data);
	void (*irq_disable)(struct irq_data *data);
	void (*irq_ack)(struct irq_data *data);
	void (*irq_mask)(struct irq_data *data);
	void (*irq_mask_ack)(struct irq_data *data);
	void (*irq_unmask)(struct irq_data *data);
	void (*irq_eoi)(struct irq_data *data);
	int (*irq_set_affinity)(struct irq_data *data, const struct cpumask *dest, bool force);
	int (*irq_retrigger)(struct irq_data *data);
	int (*irq_set_type)(struct irq_data *data, unsigned int flow_type);
	int (*irq_set_wake)(struct irq_data *data, unsigned int on);
	void (*irq_bus_lock)(struct irq_data *data);
	void (*irq_bus_sync_unlock)(struct irq_data *data);
	void (*irq_cpu_online)(struct irq_data *data);
	void (*irq_cpu_offline)(struct irq_data *data);
	void (*irq_suspend)(struct irq_data *data);
	void (*irq_resume)(struct irq_data *data);
	void (*irq_pm_shutdown)(struct irq_data *data);
	void (*irq_calc_mask)(struct irq_data *data);
	void (*irq_print_chip)(struct irq_data *data, struct seq_file *p);
	int (*irq_request_resources)(struct irq_data *data);
	void (*irq_release_resources)(struct irq_data *data);
	void (*irq_compose_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	void (*irq_write_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	int (*irq_get_irqchip_state)(struct irq_data *data, int which, bool *state);
	int (*irq_set_irqchip_state)(struct irq_data *data, int which, bool state);
	int (*irq_set_vcpu_affinity)(struct irq_data *data, void *vcpu_info);
	void (*ipi_send_single)(struct irq_data *data, unsigned int cpu);
	void (*ipi_send_mask)(struct irq_data *data, const struct cpumask *dest);
	unsigned long flags;
};

/* Chip flags. */
#define IRQCHIP_SET_TYPE_MASKED		(1UL << 0)
#define IRQCHIP_EOI_IF_HANDLED		(1UL << 1)
#define IRQCHIP_MASK_ON_SUSPEND		(1UL << 2)
#define IRQCHIP_ONOFFLINE_ENABLED	(1UL << 3)
#define IRQCHIP_SKIP_SET_WAKE		(1UL << 4)
#define IRQCHIP_ONESHOT_SAFE		(1UL << 5)
#define IRQCHIP_EOI_THREADED		(1UL << 6)

/* State accessors of one level (the state lives in the shared data). */
static inline unsigned int *__irqd_state(const struct irq_data *d)
{
	return &d->common->state_use_accessors;
}
static inline unsigned int irqd_get(const struct irq_data *d, unsigned int bit)
{
	return *__irqd_state(d) & bit;
}
static inline void irqd_set(struct irq_data *d, unsigned int bits) { *__irqd_state(d) |= bits; }
static inline void irqd_clear(struct irq_data *d, unsigned int bits) { *__irqd_state(d) &= ~bits; }

static inline bool irqd_is_setaffinity_pending(const struct irq_data *d) { return irqd_get(d, IRQD_SETAFFINITY_PENDING); }
static inline bool irqd_is_per_cpu(const struct irq_data *d) { return irqd_get(d, IRQD_PER_CPU); }
static inline bool irqd_can_balance(const struct irq_data *d) { return !irqd_get(d, IRQD_PER_CPU | IRQD_NO_BALANCING); }
static inline bool irqd_affinity_was_set(const struct irq_data *d) { return irqd_get(d, IRQD_AFFINITY_SET); }
static inline bool irqd_is_level_type(const struct irq_data *d) { return irqd_get(d, IRQD_LEVEL); }
static inline bool irqd_is_wakeup_set(const struct irq_data *d) { return irqd_get(d, IRQD_WAKEUP_STATE); }
static inline bool irqd_can_move_in_process_context(const struct irq_data *d) { return irqd_get(d, IRQD_MOVE_PCNTXT); }
static inline bool irqd_irq_disabled(const struct irq_data *d) { return irqd_get(d, IRQD_IRQ_DISABLED); }
static inline bool irqd_irq_masked(const struct irq_data *d) { return irqd_get(d, IRQD_IRQ_MASKED); }
static inline bool irqd_irq_inprogress(const struct irq_data *d) { return irqd_get(d, IRQD_IRQ_INPROGRESS); }
static inline bool irqd_is_wakeup_armed(const struct irq_data *d) { return irqd_get(d, IRQD_WAKEUP_ARMED); }
static inline bool irqd_is_forwarded_to_vcpu(const struct irq_data *d) { return irqd_get(d, IRQD_FORWARDED_TO_VCPU); }
static inline bool irqd_affinity_is_managed(const struct irq_data *d) { return irqd_get(d, IRQD_AFFINITY_MANAGED); }
static inline bool irqd_is_activated(const struct irq_data *d) { return irqd_get(d, IRQD_ACTIVATED); }
static inline void irqd_set_chained_irq_inprogress(struct irq_data *d) { irqd_set(d, IRQD_IRQ_INPROGRESS); }
static inline void irqd_clr_chained_irq_inprogress(struct irq_data *d) { irqd_clear(d, IRQD_IRQ_INPROGRESS); }

static inline u32 irqd_get_trigger_type(const struct irq_data *d)
{
	return irqd_get(d, IRQD_TRIGGER_MASK);
}
/* Only the trigger bits change. */
static inline void irqd_set_trigger_type(struct irq_data *d, u32 type)
{
	*__irqd_state(d) = (*__irqd_state(d) & ~IRQD_TRIGGER_MASK) | (type & IRQD_TRIGGER_MASK);
}

static inline unsigned long irqd_to_hwirq(const struct irq_data *d) { return d->hwirq; }
static inline struct irq_chip *irq_data_get_irq_chip(const struct irq_data *d) { return d->chip; }
static inline void *irq_data_get_irq_chip_data(const struct irq_data *d) { return d->chip_data; }
static inline void *irq_data_get_irq_handler_data(const struct irq_data *d) { return d->common->handler_data; }
static inline struct cpumask *irq_data_get_affinity_mask(const struct irq_data *d) { return &d->common->affinity; }
static inline struct msi_desc *irq_data_get_msi_desc(const struct irq_data *d) { return d->common->msi_desc; }

KOVRA_BEGIN_DECLS
/* The chip of lines that have none, and the chip of lines that need no
 * controller handling. */
extern const struct irq_chip no_irq_chip;
extern const struct irq_chip dummy_irq_chip;

/* Binding a line (-EINVAL, or no effect, for a missing line). */
int irq_set_chip(unsigned int irq, const struct irq_chip *chip);
int irq_set_handler_data(unsigned int irq, void *data);
int irq_set_chip_data(unsigned int irq, void *data);
int irq_set_irq_type(unsigned int irq, unsigned int type);
int irq_set_msi_desc(unsigned int irq, struct msi_desc *entry);
int irq_set_msi_desc_off(unsigned int irq_base, unsigned int irq_offset, struct msi_desc *entry);
void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained,
		       const char *name);
void irq_set_chip_and_handler_name(unsigned int irq, const struct irq_chip *chip,
				   irq_flow_handler_t handle, const char *name);
void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data);
void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set);
struct irq_data *irq_get_irq_data(unsigned int irq);

/* Primitive state changes, descriptor lock held. */
int irq_startup(struct irq_desc *desc, bool resend);
void irq_shutdown(struct irq_desc *desc);
void irq_enable(struct irq_desc *desc);
void irq_disable(struct irq_desc *desc);
void irq_percpu_enable(struct irq_desc *desc, unsigned int cpu);
void irq_percpu_disable(struct irq_desc *desc, unsigned int cpu);
void mask_irq(struct irq_desc *desc);
void unmask_irq(struct irq_desc *desc);
void unmask_threaded_irq(struct irq_desc *desc);
void mask_ack_irq(struct irq_desc *desc);

/* Flow handlers. */
void handle_simple_irq(struct irq_desc *desc);
void handle_untracked_irq(struct irq_desc *desc);
void handle_level_irq(struct irq_desc *desc);
void handle_fasteoi_irq(struct irq_desc *desc);
void handle_edge_irq(struct irq_desc *desc);
void handle_percpu_irq(struct irq_desc *desc);
void handle_percpu_devid_irq(struct irq_desc *desc);
void handle_bad_irq(struct irq_desc *desc);
void handle_nested_irq(unsigned int irq);

/* Chips of a lower level that only forward to their parent level. */
void irq_chip_ack_parent(struct irq_data *data);
void irq_chip_mask_parent(struct irq_data *data);
void irq_chip_unmask_parent(struct irq_data *data);
void irq_chip_eoi_parent(struct irq_data *data);
void irq_chip_enable_parent(struct irq_data *data);
void irq_chip_disable_parent(struct irq_data *data);
int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force);
int irq_chip_set_type_parent(struct irq_data *data, unsigned int type);
int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on);
int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info);
int irq_chip_retrigger_hierarchy(struct irq_data *data);
int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg);
int irq_chip_pm_get(struct irq_data *data);
int irq_chip_pm_put(struct irq_data *data);

/* Every line's chip hook when this CPU comes online or goes offline. */
void irq_cpu_online(void);
void irq_cpu_offline(void);

/* Per-CPU lines with a per-CPU device cookie. */
int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity);
int irq_set_percpu_devid(unsigned int irq);
int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity);

/* Affinity changes from the interrupt path (the controllers' ack). */
void irq_move_irq(struct irq_data *data);
void irq_move_masked_irq(struct irq_data *data);
int irq_set_affinity_locked(struct irq_data *data, const struct cpumask *mask, bool force);
int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force);

/* Descriptor allocation. */
int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node,
		      struct module *owner, const struct cpumask *affinity);
void irq_free_descs(unsigned int from, unsigned int cnt);
unsigned int irq_get_next_irq(unsigned int offset);
int early_irq_init(void);

extern int nr_irqs;
extern struct cpumask irq_default_affinity;
/* Set by platform quirks: user space may not move any line. */
extern int no_irq_affinity;

#define irq_alloc_descs(irq, from, cnt, node) __irq_alloc_descs(irq, from, cnt, node, nullptr, nullptr)
#define irq_alloc_desc(node) irq_alloc_descs(-1, 0, 1, node)
#define irq_alloc_desc_at(at, node) irq_alloc_descs(at, at, 1, node)
#define irq_alloc_desc_from(from, node) irq_alloc_descs(-1, from, 1, node)
static inline void irq_free_desc(unsigned int irq) { irq_free_descs(irq, 1); }

static inline void irq_set_chip_and_handler(unsigned int irq, const struct irq_chip *chip,
					    irq_flow_handler_t handle)
{
	irq_set_chip_and_handler_name(irq, chip, handle, nullptr);
}
static inline void irq_set_handler(unsigned int irq, irq_flow_handler_t handle)
{
	__irq_set_handler(irq, handle, 0, nullptr);
}
static inline void irq_set_chained_handler(unsigned int irq, irq_flow_handler_t handle)
{
	__irq_set_handler(irq, handle, 1, nullptr);
}
static inline void irq_set_status_flags(unsigned int irq, unsigned long set)
{
	irq_modify_status(irq, 0, set);
}
static inline void irq_clear_status_flags(unsigned int irq, unsigned long clr)
{
	irq_modify_status(irq, clr, 0);
}
static inline void irq_set_percpu_devid_flags(unsigned int irq)
{
	irq_set_status_flags(irq, IRQ_NOAUTOEN | IRQ_PER_CPU | IRQ_NOTHREAD | IRQ_NOPROBE |
				  IRQ_PER_CPU_DEVID);
}
static inline void irq_set_noprobe(unsigned int irq) { irq_modify_status(irq, 0, IRQ_NOPROBE); }
static inline void irq_set_probe(unsigned int irq) { irq_modify_status(irq, IRQ_NOPROBE, 0); }
static inline void irq_set_nested_thread(unsigned int irq, bool nest)
{
	if (nest)
		irq_set_status_flags(irq, IRQ_NESTED_THREAD);
	else
		irq_clear_status_flags(irq, IRQ_NESTED_THREAD);
}

static inline u32 irq_get_trigger_type(unsigned int irq)
{
	struct irq_data *d = irq_get_irq_data(irq);
	return d ? irqd_get_trigger_type(d) : 0;
}

KOVRA_END_DECLS

#endif
