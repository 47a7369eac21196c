/*
 * Inter-processor interrupts: sending the reschedule and call-function
 * IPIs through the APIC driver, their handlers on the receiving CPU, and
 * stopping every other CPU for reboot, halt or panic, first with the
 * reboot IPI and then, for CPUs that do not answer, with an NMI.
 */
#include <kovra/delay.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/hardirq.h>
#include <kovra/init.h>
#include <kovra/interrupt.h>
#include <kovra/irqflags.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/reboot.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include <kovra/trace_irq.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/hw_irq.h>
#include <asm/irq_vectors.h>
#include <asm/mce.h>
#include <asm/nmi.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/smp.h>
#include <asm/setup_arch.h>
#include <kovra/start.h>
#include <asm/x86_init_defaults.h>


KOVRA_BEGIN_DECLS

static int stopping_cpu = -1;
bool smp_no_nmi_ipi;

/* --------------------------------------------------------------- send */

void native_smp_send_reschedule(int cpu)
{
	if (unlikely(!cpu_online(cpu))) {
		WARN_ON(1);
		return;
	}
	apic->send_IPI(cpu, RESCHEDULE_VECTOR);
}

void native_send_call_func_single_ipi(int cpu)
{
	apic->send_IPI(cpu, CALL_FUNCTION_SINGLE_VECTOR);
}

void native_send_call_func_ipi(const struct cpumask *mask)
{
	struct cpumask allbutself;

	cpumask_copy(&allbutself, cpu_online_mask);
	cpumask_clear_cpu(smp_processor_id(), &allbutself);

	/* One broadcast instead of a walk, once every online CPU has
	 * finished coming up (a CPU still coming up must not see it). */
	if (cpumask_equal(mask, &allbutself) && cpumask_equal(cpu_online_mask, &cpu_callout_mask))
		apic->send_IPI_allbutself(CALL_FUNCTION_VECTOR);
	else
		apic->send_IPI_mask(mask, CALL_FUNCTION_VECTOR);
}

/* ------------------------------------------------------------ receive */

static inline void __smp_reschedule_interrupt(void)
{
	this_cpu_ptr(&irq_stat)->irq_resched_count++;
	scheduler_ipi();
}

__irq_entry void smp_reschedule_interrupt(struct pt_regs *regs)
{
	irq_enter();
	ack_APIC_irq();
	__smp_reschedule_interrupt();
	irq_exit();
}

__irq_entry void smp_trace_reschedule_interrupt(struct pt_regs *regs)
{
	irq_enter();
	ack_APIC_irq();
	trace_reschedule_entry(RESCHEDULE_VECTOR);
	__smp_reschedule_interrupt();
	trace_reschedule_exit(RESCHEDULE_VECTOR);
	irq_exit();
}

static inline void __smp_call_function_interrupt(void)
{
	generic_smp_call_function_single_interrupt();
	this_cpu_ptr(&irq_stat)->irq_call_count++;
}

__irq_entry void smp_call_function_interrupt(struct pt_regs *regs)
{
	irq_enter();
	ack_APIC_irq();
	__smp_call_function_interrupt();
	irq_exit();
}

__irq_entry void smp_trace_call_function_interrupt(struct pt_regs *regs)
{
	irq_enter();
	ack_APIC_irq();
	trace_call_function_entry(CALL_FUNCTION_VECTOR);
	__smp_call_function_interrupt();
	trace_call_function_exit(CALL_FUNCTION_VECTOR);
	irq_exit();
}

__irq_entry void smp_call_function_single_interrupt(struct pt_regs *regs)
{
	irq_enter();
	ack_APIC_irq();
	__smp_call_function_interrupt();
	irq_exit();
}

__irq_entry void smp_trace_call_function_single_interrupt(struct pt_regs *regs)
{
	irq_enter();
	ack_APIC_irq();
	trace_call_function_single_entry(CALL_FUNCTION_SINGLE_VECTOR);
	__smp_call_function_interrupt();
	trace_call_function_single_exit(CALL_FUNCTION_SINGLE_VECTOR);
	irq_exit();
}

__irq_entry void smp_reboot_interrupt(struct pt_regs *regs)
{
	irq_enter();
	ack_APIC_irq();
	stop_this_cpu(nullptr);
}

/* ----------------------------------------------------- stopping CPUs */

static int smp_stop_nmi_callback(unsigned int val, struct pt_regs *regs)
{
	/* The stopping CPU takes its own NMI too: claim it and go on. */
	if (smp_processor_id() == __atomic_load_n(&stopping_cpu, __ATOMIC_RELAXED))
		return NMI_HANDLED;

	stop_this_cpu(nullptr);
}

/* Waits while other CPUs are online, 1 us per step, for ever when wait is
 * set. */
static void wait_for_others(int wait, unsigned long steps)
{
	while (num_online_cpus() > 1 && (wait || steps--))
		udelay(1);
}

void native_stop_other_cpus(int wait)
{
	unsigned long flags;

	if (reboot_force)
		return;

	if (num_online_cpus() > 1) {
		int old = -1;

		/* Only the first CPU to get here stops the others. */
		if (!__atomic_compare_exchange_n(&stopping_cpu, &old, smp_processor_id(), false,
						 __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return;

		__atomic_thread_fence(__ATOMIC_RELEASE);
		apic->send_IPI_allbutself(REBOOT_VECTOR);

		/* The reboot vector is taken only with interrupts on. */
		wait_for_others(wait, 1000000);
	}

	if (num_online_cpus() > 1 && !smp_no_nmi_ipi) {
		if (register_nmi_handler(NMI_LOCAL, smp_stop_nmi_callback, NMI_FLAG_FIRST, "smp_stop"))
			goto finish;

		__atomic_thread_fence(__ATOMIC_RELEASE);
		pr_emerg("Shutting down cpus with NMI\n");
		apic->send_IPI_allbutself(NMI_VECTOR);

		wait_for_others(wait, 10000);
	}

finish:
	local_irq_save(flags);
	disable_local_APIC();
	mcheck_cpu_clear(this_cpu_ptr(&cpu_info));
	local_irq_restore(flags);
}

void smp_send_stop(void)
{
	smp_ops.stop_other_cpus(0);
}

static int __init nonmi_ipi_setup(char *str)
{
	smp_no_nmi_ipi = true;
	return 1;
}
__setup("nonmi_ipi", nonmi_ipi_setup);

struct smp_ops smp_ops = {
	.smp_prepare_boot_cpu = native_smp_prepare_boot_cpu,
	.smp_prepare_cpus = native_smp_prepare_cpus,
	.smp_cpus_done = native_smp_cpus_done,
	.stop_other_cpus = native_stop_other_cpus,
	.crash_stop_other_cpus = kdump_nmi_shootdown_cpus,
	.smp_send_reschedule = native_smp_send_reschedule,
	.cpu_up = native_cpu_up,
	.cpu_disable = native_cpu_disable,
	.cpu_die = native_cpu_die,
	.play_dead = native_play_dead,
	.send_call_func_ipi = native_send_call_func_ipi,
	.send_call_func_single_ipi = native_send_call_func_single_ipi,
};

/* The generic start-up and idle code reach the bring-up operations here. */
void smp_prepare_boot_cpu(void)
{
	smp_ops.smp_prepare_boot_cpu();
}

void smp_prepare_cpus(unsigned int max_cpus)
{
	smp_ops.smp_prepare_cpus(max_cpus);
}

void play_dead(void)
{
	smp_ops.play_dead();
}

KOVRA_END_DECLS
