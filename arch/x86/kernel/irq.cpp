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

#define __irq_entry __section(".irqentry.text")

KOVRA_BEGIN_DECLS

DEFINE_PER_CPU_SHARED_ALIGNED(irq_cpustat_t, irq_stat);
DEFINE_PER_CPU(vector_irq_t, vector_irq);
DEFINE_PER_CPU(struct pt_regs *, irq_regs);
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
	return (unsigned int)__atomic_load_n(&irq_err_count.counter, __ATOMIC_RELAXED);
}

KOVRA_END_DECLS
