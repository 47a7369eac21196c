/* Back traces of other CPUs through NMIs: the requester marks the CPUs it
 * wants, raises an NMI on them, and each marked CPU prints its own trace
 * from its NMI handler (into its NMI message buffer) and clears its mark.
 * Only one such request runs at a time. */
#include <asm/delay.h>
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/nmi.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/printk_nmi.h>
#include <asm/ptrace.h>
#include <kovra/sched.h>
#include <asm/traps.h>
#include <asm/x86_init_defaults.h>

KOVRA_BEGIN_DECLS

static cpumask_t backtrace_mask;
static unsigned long backtrace_flag;

void nmi_trigger_cpumask_backtrace(const cpumask_t *mask, bool exclude_self,
				   void (*raise)(cpumask_t *mask))
{
	int this_cpu;

	preempt_disable();
	this_cpu = smp_processor_id();

	if (__atomic_fetch_or(&backtrace_flag, 1UL, __ATOMIC_ACQUIRE) & 1) {
		/* Someone else's request is running and will print. */
		preempt_enable();
		return;
	}

	backtrace_mask = *mask;
	if (exclude_self)
		cpumask_clear_cpu(this_cpu, &backtrace_mask);

	/* This CPU need not interrupt itself. */
	if (cpumask_test_cpu(this_cpu, &backtrace_mask))
		nmi_cpu_backtrace(nullptr);

	if (cpumask_first(&backtrace_mask) < (unsigned int)nr_cpu_ids) {
		pr_info("Sending NMI from CPU %d to CPUs %*pbl:\n", this_cpu, nr_cpumask_bits,
			cpumask_bits(&backtrace_mask));
		raise(&backtrace_mask);
	}

	/* Up to ten seconds for the others to answer. */
	for (int i = 0; i < 10 * 1000; i++) {
		if (cpumask_first(&backtrace_mask) >= (unsigned int)nr_cpu_ids)
			break;
		udelay(1000);
		touch_softlockup_watchdog();
	}

	/* Their traces went to the NMI buffers. */
	printk_nmi_flush();
	__atomic_fetch_and(&backtrace_flag, ~1UL, __ATOMIC_RELEASE);
	preempt_enable();
}

bool nmi_cpu_backtrace(struct pt_regs *regs)
{
	int cpu = smp_processor_id();

	if (!cpumask_test_cpu(cpu, &backtrace_mask))
		return false;

	if (regs && cpu_in_idle(regs->ip)) {
		pr_warn("NMI backtrace for cpu %d skipped: idling at pc %#lx\n", cpu, regs->ip);
	} else {
		pr_warn("NMI backtrace for cpu %d\n", cpu);
		if (regs)
			show_regs(regs);
		else
			dump_stack();
	}
	cpumask_clear_cpu(cpu, &backtrace_mask);
	return true;
}

KOVRA_END_DECLS
