/* Device and system interrupt vectors: the per-CPU vector table, the
 * counters, and the interrupt core's services the dispatch uses. */
#ifndef ASM_HW_IRQ_H
#define ASM_HW_IRQ_H

#include <kovra/types.h>
#include <kovra/percpu.h>
#include <asm/irq.h>
#include <asm/irq_vectors.h>
#include <asm/apic.h>

struct irq_desc;
struct pt_regs;

/* A vector whose interrupt was retriggered while its CPU went offline. */
#define VECTOR_RETRIGGERED ((struct irq_desc *)~0UL)
#define VECTOR_UNUSED nullptr

typedef struct irq_desc *vector_irq_t[NR_VECTORS];

struct irq_data;
struct irq_domain;
struct cpumask;
struct pci_dev;
struct device;
struct msi_desc;
struct msi_msg;
struct IO_APIC_route_entry;

/* What the chips below the vector domain read of a line's vector. */
struct irq_cfg {
	unsigned int dest_apicid;
	u8 vector;
	u8 old_vector;
};

enum irq_alloc_type {
	X86_IRQ_ALLOC_TYPE_IOAPIC = 1,
	X86_IRQ_ALLOC_TYPE_HPET,
	X86_IRQ_ALLOC_TYPE_MSI,
	X86_IRQ_ALLOC_TYPE_MSIX,
	X86_IRQ_ALLOC_TYPE_DMAR,
	X86_IRQ_ALLOC_TYPE_UV,
};

/* Consecutive vectors for a multi-line request. */
#define X86_IRQ_ALLOC_CONTIGUOUS_VECTORS 0x1

/* An allocation request travelling down the domain hierarchy. */
struct irq_alloc_info {
	enum irq_alloc_type type;
	u32 flags;
	const struct cpumask *mask;
	union {
		struct {
			int hpet_id;
			int hpet_index;
			void *hpet_data;
		};
		struct {
			struct pci_dev *msi_dev;
			unsigned long msi_hwirq;
		};
		struct {
			int ioapic_id;
			int ioapic_pin;
			int ioapic_node;
			u32 ioapic_trigger : 1;
			u32 ioapic_polarity : 1;
			u32 ioapic_valid : 1;
			struct IO_APIC_route_entry *ioapic_entry;
		};
		struct {
			int dmar_id;
			void *dmar_data;
		};
		struct {
			int ht_pos;
			int ht_idx;
			struct pci_dev *ht_dev;
			void *ht_update;
		};
		struct msi_desc *desc;
	};
};


typedef struct {
	unsigned int __softirq_pending;
	unsigned int __nmi_count;
	unsigned int apic_timer_irqs;
	unsigned int irq_spurious_count;
	unsigned int icr_read_retry_count;
	unsigned int qel_posted_intr_ipis;
	unsigned int qel_posted_intr_wakeup_ipis;
	unsigned int x86_platform_ipis;
	unsigned int apic_perf_irqs;
	unsigned int apic_irq_work_irqs;
	unsigned int irq_resched_count;
	unsigned int irq_call_count;
	unsigned int irq_tlb_count;
	unsigned int irq_thermal_count;
	unsigned int irq_threshold_count;
	unsigned int irq_deferred_error_count;
	unsigned int irq_hv_callback_count;
} irq_cpustat_t;
static_assert(sizeof(irq_cpustat_t) == 17 * 4);

KOVRA_BEGIN_DECLS
DECLARE_PER_CPU(vector_irq_t, vector_irq);
DECLARE_PER_CPU_SHARED_ALIGNED(irq_cpustat_t, irq_stat);
DECLARE_PER_CPU(struct pt_regs *, irq_regs);
DECLARE_PER_CPU(int, irq_count);
DECLARE_PER_CPU(unsigned long *, irq_stack_ptr);

extern char irq_entries_start[];
extern void (*x86_platform_ipi_callback)(void);


unsigned int do_IRQ(struct pt_regs *regs);
bool handle_irq(struct irq_desc *desc, struct pt_regs *regs);
/* CPU offline: 0, or -ERANGE when the other CPUs lack room for this CPU's
 * vectors; then, on the CPU that left the online mask, moving them. */
int check_irq_vectors_for_cpu_disable(void);
void fixup_irqs(void);
void alloc_system_vector(int vector);
int vector_used_by_percpu_irq(unsigned int vector);
u64 arch_irq_stat_cpu(unsigned int cpu);
u64 arch_irq_stat(void);
void arch_irq_work_raise(void);
/* The CPU has a local APIC, so irq_work can raise its own interrupt. */
bool arch_irq_work_has_interrupt(void);
void qel_set_posted_intr_wakeup_handler(void (*handler)(void));
void init_IRQ(void);
void native_init_IRQ(void);
void init_ISA_irqs(void);

/* The vector domain: every device line's vector on its target CPUs. */
extern struct irq_domain *x86_vector_domain;
struct irq_cfg *irqd_cfg(struct irq_data *irq_data);
struct irq_cfg *irq_cfg(unsigned int irq);
void init_irq_alloc_info(struct irq_alloc_info *info, const struct cpumask *mask);
void copy_irq_alloc_info(struct irq_alloc_info *dst, struct irq_alloc_info *src);
void apic_ack_edge(struct irq_data *data);
int apic_set_affinity(struct irq_data *irq_data, const struct cpumask *dest, bool force);
int apic_retrigger_irq(struct irq_data *irq_data);
void irq_complete_move(struct irq_cfg *cfg);
void send_cleanup_vector(struct irq_cfg *cfg);
void irq_force_complete_move(struct irq_desc *desc);
void setup_vector_irq(int cpu);
void lock_vector_lock(void);
void unlock_vector_lock(void);
void smp_irq_move_cleanup_interrupt(struct pt_regs *regs);
/* The message and HyperTransport domains stacked on the vector domain,
 * and the IO-APICs' early set-up. */
void arch_init_msi_domain(struct irq_domain *parent);
void arch_init_htirq_domain(struct irq_domain *parent);
/* A PCI MSI domain on an interrupt-remapping parent. */
struct irq_domain *arch_create_msi_irq_domain(struct irq_domain *parent);
/* The message that reaches the line's vector on its target CPU. */
void irq_msi_compose_msg(struct irq_data *data, struct msi_msg *msg);
/* The PCI MSI callbacks that other PCI MSI domains share. */
int pci_msi_prepare(struct irq_domain *domain, struct device *dev, int nvec,
		    struct irq_alloc_info *arg);
void pci_msi_set_desc(struct irq_alloc_info *arg, struct msi_desc *desc);
int arch_early_ioapic_init(void);

/* The local APIC and the legacy PIC. */
void exit_idle(void);
void legacy_pic_init(int auto_eoi);
/* Masks every line of the legacy PIC, and restores the saved masks. */
void legacy_pic_mask_all(void);
void legacy_pic_restore_mask(void);
void legacy_irq_set_chip_and_handler(unsigned int irq);
extern atomic_t irq_err_count, irq_mis_count;
void reboot_interrupt(void);
void qel_posted_intr_ipi(void);
void qel_posted_intr_wakeup_ipi(void);

/* The registers of the interrupted context, while an interrupt is handled. */
static inline struct pt_regs *get_irq_regs(void)
{
	return this_cpu_read(irq_regs);
}

static inline struct pt_regs *set_irq_regs(struct pt_regs *new_regs)
{
	struct pt_regs *old = this_cpu_read(irq_regs);

	this_cpu_write(irq_regs, new_regs);
	return old;
}
KOVRA_END_DECLS

/* Interrupt entry code, in a text section of its own. */
#define __irq_entry __section(".irqentry.text")

#endif
