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

/* The local APIC and the legacy PIC. */
void exit_idle(void);
void apic_send_irq_work_self(void);
void legacy_pic_init(int auto_eoi);
/* Masks every line of the legacy PIC, and restores the saved masks. */
void legacy_pic_mask_all(void);
void legacy_pic_restore_mask(void);
void legacy_irq_set_chip_and_handler(unsigned int irq);
extern atomic_t irq_err_count, irq_mis_count;

static inline struct pt_regs *set_irq_regs(struct pt_regs *new_regs)
{
	struct pt_regs *old = this_cpu_read(irq_regs);

	this_cpu_write(irq_regs, new_regs);
	return old;
}
KOVRA_END_DECLS

#endif
