/*
 * Device-interrupt dispatch and the architecture's own system interrupts:
 * from the vector to the interrupt descriptor, the platform and
 * posted-interrupt vectors, the irq_work self-interrupt, and the per-CPU
 * counters of every kind of architecture interrupt.
 */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/hardirq.h>
#include <kovra/irq_work.h>
#include <kovra/irqdesc.h>
#include <kovra/jiffies.h>
#include <kovra/printk.h>
#include <asm/hw_irq.h>
#include <asm/page.h>
#include <asm/ptrace.h>
#include <asm/setup_arch.h>
#include <asm/traps.h>
#include <asm/irq.h>
#include <asm/trace_events.h>
#include <asm/processor.h>
#include <asm/cpufeatures.h>
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/traps.h>
#include <kovra/cpumask.h>
#include <kovra/delay.h>
#include <asm/x86_init_defaults.h>
#include <kovra/errno.h>
#include <kovra/irqdesc.h>
#include <kovra/spinlock.h>
#include <kovra/interrupt.h>
#include <kovra/seq_file.h>
#include <asm/irq_vectors.h>


KOVRA_BEGIN_DECLS

DEFINE_PER_CPU_SHARED_ALIGNED(irq_cpustat_t, irq_stat);
DEFINE_PER_CPU(vector_irq_t, vector_irq);
DEFINE_PER_CPU(struct pt_regs *, irq_regs);
/* Local APIC errors and spurious PIC interrupts, shown as "ERR". */
atomic_t irq_err_count;
/* -1 while no interrupt or softirq runs on the CPU. */
DEFINE_PER_CPU(int, irq_count) = -1;
/* The top of the boot CPU's interrupt stack in the template copy. */
DEFINE_PER_CPU(unsigned long *, irq_stack_ptr) =
	(unsigned long *)(init_per_cpu__irq_stack_union + IRQ_STACK_SIZE);

void (*x86_platform_ipi_callback)(void);

static void dummy_handler(void)
{
}
static void (*qel_posted_intr_wakeup_handler)(void) = dummy_handler;

bool handle_irq(struct irq_desc *desc, struct pt_regs *regs)
{
	if (IS_ERR_OR_NULL(desc))
		return false;
	generic_handle_irq_desc(desc);
	return true;
}

void ack_bad_irq(unsigned int irq)
{
	if (printk_ratelimit())
		printk(KERN_ERR "unexpected IRQ trap at vector %02x\n", irq);
	ack_APIC_irq();
}

/* At most 10 messages every 5 seconds. */
static bool no_handler_ratelimit(void)
{
	static unsigned long begin;
	static int printed;

	if (!begin || jiffies - begin > __msecs_to_jiffies(5000)) {
		begin = jiffies ? jiffies : 1;
		printed = 0;
	}
	return printed++ < 10;
}

__irq_entry unsigned int do_IRQ(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);
	unsigned int vector = ~regs->orig_ax;
	struct irq_desc *desc;

	irq_enter();
	exit_idle();

	desc = this_cpu_read(vector_irq[vector]);
	if (!handle_irq(desc, regs)) {
		ack_APIC_irq();
		if (desc == VECTOR_RETRIGGERED)
			this_cpu_write(vector_irq[vector], VECTOR_UNUSED);
		else if (no_handler_ratelimit())
			printk(KERN_EMERG "%s: %d.%d No irq handler for vector\n", __func__,
			       smp_processor_id(), vector);
	}

	irq_exit();
	set_irq_regs(old_regs);
	return 1;
}

static void inc_irq_stat(unsigned int irq_cpustat_t::*counter)
{
	irq_cpustat_t *s = this_cpu_ptr(&irq_stat);

	s->*counter += 1;
}

void __smp_x86_platform_ipi(void)
{
	inc_irq_stat(&irq_cpustat_t::x86_platform_ipis);
	if (x86_platform_ipi_callback)
		x86_platform_ipi_callback();
}

__irq_entry void smp_x86_platform_ipi(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);

	irq_enter();
	exit_idle();
	ack_APIC_irq();
	__smp_x86_platform_ipi();
	irq_exit();
	set_irq_regs(old_regs);
}


__irq_entry void smp_trace_x86_platform_ipi(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);

	irq_enter();
	exit_idle();
	ack_APIC_irq();
	trace_x86_platform_ipi_entry(X86_PLATFORM_IPI_VECTOR);
	__smp_x86_platform_ipi();
	trace_x86_platform_ipi_exit(X86_PLATFORM_IPI_VECTOR);
	irq_exit();
	set_irq_regs(old_regs);
}

void qel_set_posted_intr_wakeup_handler(void (*handler)(void))
{
	qel_posted_intr_wakeup_handler = handler ? handler : dummy_handler;
}

/* The notification itself is consumed by the hypervisor's state. */
__irq_entry void smp_qel_posted_intr_ipi(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);

	ack_APIC_irq();
	irq_enter();
	exit_idle();
	inc_irq_stat(&irq_cpustat_t::qel_posted_intr_ipis);
	irq_exit();
	set_irq_regs(old_regs);
}

__irq_entry void smp_qel_posted_intr_wakeup_ipi(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);

	ack_APIC_irq();
	irq_enter();
	exit_idle();
	inc_irq_stat(&irq_cpustat_t::qel_posted_intr_wakeup_ipis);
	qel_posted_intr_wakeup_handler();
	irq_exit();
	set_irq_regs(old_regs);
}

static void __smp_irq_work_interrupt(void)
{
	inc_irq_stat(&irq_cpustat_t::apic_irq_work_irqs);
	irq_work_run();
}

__irq_entry void smp_irq_work_interrupt(struct pt_regs *regs)
{
	irq_enter();
	ack_APIC_irq();
	__smp_irq_work_interrupt();
	irq_exit();
}

__irq_entry void smp_trace_irq_work_interrupt(struct pt_regs *regs)
{
	irq_enter();
	ack_APIC_irq();
	trace_irq_work_entry(IRQ_WORK_VECTOR);
	__smp_irq_work_interrupt();
	trace_irq_work_exit(IRQ_WORK_VECTOR);
	irq_exit();
}

bool arch_irq_work_has_interrupt(void)
{
	return boot_cpu_data.x86_capability[0] & (1u << 9);
}

/* Without a local APIC the work waits for the next timer tick. */
void arch_irq_work_raise(void)
{
	if (!arch_irq_work_has_interrupt())
		return;
	apic->send_IPI_self(IRQ_WORK_VECTOR);
	apic_wait_icr_idle();
}


/* One per-CPU row of /proc/interrupts. */
struct arch_irq_row {
	const char *label;
	size_t offset;		/* of the counter in irq_cpustat_t */
	const char *desc;
};

#define IRQ_ROW(label, field, desc) { label, __builtin_offsetof(irq_cpustat_t, field), desc }

static const struct arch_irq_row arch_irq_rows_head[] = {
	IRQ_ROW("NMI", __nmi_count, "  Non-maskable interrupts\n"),
	IRQ_ROW("LOC", apic_timer_irqs, "  Local timer interrupts\n"),
	IRQ_ROW("SPU", irq_spurious_count, "  Spurious interrupts\n"),
	IRQ_ROW("PMI", apic_perf_irqs, "  Performance monitoring interrupts\n"),
	IRQ_ROW("IWI", apic_irq_work_irqs, "  IRQ work interrupts\n"),
	IRQ_ROW("RTR", icr_read_retry_count, "  APIC ICR read retries\n"),
};

static const struct arch_irq_row arch_irq_row_plt =
	IRQ_ROW("PLT", x86_platform_ipis, "  Platform interrupts\n");

static const struct arch_irq_row arch_irq_rows_ipi[] = {
	IRQ_ROW("RES", irq_resched_count, "  Rescheduling interrupts\n"),
	IRQ_ROW("CAL", irq_call_count, "  Function call interrupts\n"),
	IRQ_ROW("TLB", irq_tlb_count, "  TLB shootdowns\n"),
	IRQ_ROW("TRM", irq_thermal_count, "  Thermal event interrupts\n"),
	IRQ_ROW("THR", irq_threshold_count, "  Threshold APIC interrupts\n"),
	IRQ_ROW("DFR", irq_deferred_error_count, "  Deferred Error APIC interrupts\n"),
};

static const struct arch_irq_row arch_irq_row_hyp =
	IRQ_ROW("HYP", irq_hv_callback_count, "  Hypervisor callback interrupts\n");

static const struct arch_irq_row arch_irq_rows_posted[] = {
	IRQ_ROW("PIN", qel_posted_intr_ipis, "  Posted-interrupt notification event\n"),
	IRQ_ROW("PIW", qel_posted_intr_wakeup_ipis, "  Posted-interrupt wakeup event\n"),
};

static void show_arch_row(struct seq_file *p, int prec, const char *label,
			  unsigned int (*count)(unsigned int cpu, size_t arg), size_t arg,
			  const char *desc)
{
	int j;

	seq_printf(p, "%*s: ", prec, label);
	for_each_online_cpu(j)
		seq_printf(p, "%10u ", count((unsigned int)j, arg));
	seq_puts(p, desc);
}

static unsigned int irq_stat_field(unsigned int cpu, size_t offset)
{
	return *(const unsigned int *)((const char *)&per_cpu(irq_stat, cpu) + offset);
}

static unsigned int mce_exceptions(unsigned int cpu, size_t unused)
{
	return mce_exception_count_of(cpu);
}

static unsigned int mce_polls(unsigned int cpu, size_t unused)
{
	return mce_poll_count_of(cpu);
}

static void show_arch_rows(struct seq_file *p, int prec, const struct arch_irq_row *rows,
			   size_t n)
{
	for (size_t i = 0; i < n; i++)
		show_arch_row(p, prec, rows[i].label, irq_stat_field, rows[i].offset, rows[i].desc);
}

int arch_show_interrupts(struct seq_file *p, int prec)
{
	show_arch_rows(p, prec, arch_irq_rows_head, ARRAY_SIZE(arch_irq_rows_head));
	if (x86_platform_ipi_callback)
		show_arch_rows(p, prec, &arch_irq_row_plt, 1);
	show_arch_rows(p, prec, arch_irq_rows_ipi, ARRAY_SIZE(arch_irq_rows_ipi));
	show_arch_row(p, prec, "MCE", mce_exceptions, 0, "  Machine check exceptions\n");
	show_arch_row(p, prec, "MCP", mce_polls, 0, "  Machine check polls\n");
	if (test_bit(HYPERVISOR_CALLBACK_VECTOR, used_vectors))
		show_arch_rows(p, prec, &arch_irq_row_hyp, 1);
	seq_printf(p, "%*s: %10u\n", prec, "ERR", (unsigned int)irq_err_count.read_relaxed());
	seq_printf(p, "%*s: %10u\n", prec, "MIS", (unsigned int)irq_mis_count.read_relaxed());
	show_arch_rows(p, prec, arch_irq_rows_posted, ARRAY_SIZE(arch_irq_rows_posted));
	return 0;
}

u64 arch_irq_stat_cpu(unsigned int cpu)
{
	const irq_cpustat_t *s = &per_cpu(irq_stat, cpu);
	u64 sum = s->__nmi_count;

	sum += s->apic_timer_irqs;
	sum += s->irq_spurious_count;
	sum += s->apic_perf_irqs;
	sum += s->apic_irq_work_irqs;
	sum += s->icr_read_retry_count;
	if (x86_platform_ipi_callback)
		sum += s->x86_platform_ipis;
	sum += s->irq_resched_count;
	sum += s->irq_call_count;
	sum += s->irq_thermal_count;
	sum += s->irq_threshold_count;
	sum += mce_exception_count_of(cpu);
	sum += mce_poll_count_of(cpu);
	return sum;
}

u64 arch_irq_stat(void)
{
	return (unsigned int)irq_err_count.read_relaxed();
}

/* ------------------------------------------------- CPU offline support */

/* Whether the other online CPUs have room for the vectors this one holds;
 * read without the vector lock, as a snapshot. */
int check_irq_vectors_for_cpu_disable(void)
{
	unsigned int this_cpu = (unsigned int)smp_processor_id();
	unsigned int count = 0, cpu, available = 0;
	struct cpumask online_new, affinity_new;

	cpumask_copy(&online_new, cpu_online_mask);
	cpumask_clear_cpu(this_cpu, &online_new);

	for (int vector = FIRST_EXTERNAL_VECTOR; vector < NR_VECTORS; vector++) {
		struct irq_desc *desc = __this_cpu_read(vector_irq[vector]);
		struct irq_data *data;

		if (desc == VECTOR_UNUSED || desc == VECTOR_RETRIGGERED)
			continue;
		data = irq_desc_get_irq_data(desc);
		raw_spin_lock(&desc->lock);
		cpumask_copy(&affinity_new, irq_data_get_affinity_mask(data));
		raw_spin_unlock(&desc->lock);
		cpumask_clear_cpu(this_cpu, &affinity_new);

		if (desc->action && !irqd_is_per_cpu(data) &&
		    (cpumask_empty(&affinity_new) || !cpumask_subset(&affinity_new, &online_new)))
			count++;
	}

	for_each_online_cpu(cpu) {
		if (cpu == this_cpu)
			continue;
		for (int vector = FIRST_EXTERNAL_VECTOR; vector < first_system_vector; vector++) {
			if (!test_bit(vector, used_vectors) &&
			    per_cpu(vector_irq, cpu)[vector] == VECTOR_UNUSED)
				available++;
		}
	}

	if (count > available) {
		pr_warn("CPU %d disable failed: CPU has %u vectors assigned and there are only %u available.\n",
			this_cpu, count, available);
		return -ERANGE;
	}
	return 0;
}

/* Runs on the CPU going offline, after it left the online mask, with
 * interrupts off: every interrupt aimed only at it moves elsewhere, and
 * one raised meanwhile is sent again from its new home. */
void fixup_irqs(void)
{
	unsigned int irq;
	static int warned;
	struct irq_desc *desc;
	struct irq_data *data;
	struct irq_chip *chip;

	for (irq = 0; irq < (unsigned int)nr_irqs; irq++) {
		int break_affinity = 0, set_affinity = 1;
		const struct cpumask *affinity;

		desc = irq_to_desc(irq);
		if (!desc || irq == 2)
			continue;

		raw_spin_lock(&desc->lock);
		data = irq_desc_get_irq_data(desc);
		affinity = irq_data_get_affinity_mask(data);
		if (!desc->action || irqd_is_per_cpu(data) ||
		    cpumask_subset(affinity, cpu_online_mask)) {
			raw_spin_unlock(&desc->lock);
			continue;
		}

		irq_force_complete_move(desc);

		if (cpumask_any_and(affinity, cpu_online_mask) >= (unsigned int)nr_cpu_ids) {
			break_affinity = 1;
			affinity = cpu_online_mask;
		}

		chip = data->chip;
		if (!chip) {
			raw_spin_unlock(&desc->lock);
			continue;
		}
		if (!irqd_can_move_in_process_context(data) && chip->irq_mask)
			chip->irq_mask(data);

		if (chip->irq_set_affinity) {
			int ret = chip->irq_set_affinity(data, affinity, true);

			if (ret == -ENOSPC)
				pr_crit("IRQ %d set affinity failed because there are no available vectors.  The device assigned to this IRQ is unstable.\n",
					irq);
		} else if (!(warned++)) {
			set_affinity = 0;
		}

		if (!irqd_can_move_in_process_context(data) && !irqd_irq_masked(data) &&
		    chip->irq_unmask)
			chip->irq_unmask(data);

		raw_spin_unlock(&desc->lock);

		if (break_affinity && set_affinity)
			pr_notice("Broke affinity for irq %i\n", irq);
		else if (!set_affinity)
			pr_notice("Cannot set affinity for irq %i\n", irq);
	}

	/* An interrupt the old home accepted but did not yet serve. */
	udelay(1000);

	for (int vector = FIRST_EXTERNAL_VECTOR; vector < NR_VECTORS; vector++) {
		desc = __this_cpu_read(vector_irq[vector]);
		if (desc == VECTOR_UNUSED || desc == VECTOR_RETRIGGERED)
			continue;
		if (apic_read(APIC_IRR + (vector / 32 * 0x10)) & (1U << (vector % 32))) {
			raw_spin_lock(&desc->lock);
			data = irq_desc_get_irq_data(desc);
			chip = data->chip;
			if (chip && chip->irq_retrigger) {
				chip->irq_retrigger(data);
				__this_cpu_write(vector_irq[vector], VECTOR_RETRIGGERED);
			}
			raw_spin_unlock(&desc->lock);
		}
		if (__this_cpu_read(vector_irq[vector]) != VECTOR_RETRIGGERED)
			__this_cpu_write(vector_irq[vector], VECTOR_UNUSED);
	}
}

KOVRA_END_DECLS
