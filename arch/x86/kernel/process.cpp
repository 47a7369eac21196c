/*
 * Idle routines: what a CPU runs when the idle loop has nothing to
 * schedule (HLT, MWAIT on the task's flag word, or HLT inside a timer
 * broadcast hand-over where AMD's C1E stops the local APIC timer), the
 * idle notifier chain and the "idle=" option.
 */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/notifier.h>
#include <kovra/export.h>
#include <kovra/cpumask.h>
#include <kovra/nmi.h>
#include <asm/nmi.h>
#include <asm/idle.h>
#include <asm/hw_irq.h>
#include <asm/cpufeature.h>
#include <asm/setup_arch.h>
#include <asm/paravirt.h>
#include <asm/msr.h>
#include <asm/special_insns.h>
#include <asm/tsc.h>
#include <asm/smp.h>
#include <asm/processor.h>
#include <asm/apic.h>
#include <kovra/tick.h>
#include <kovra/cpuidle.h>


#define MSR_K8_INT_PENDING_MSG	0xc0010055
#define K8_INTP_C1E_ACTIVE_MASK	0x18000000

KOVRA_BEGIN_DECLS

unsigned long boot_option_idle_override = IDLE_NO_OVERRIDE;
EXPORT_SYMBOL(boot_option_idle_override);

void (*x86_idle)(void);
bool amd_e400_c1e_detected;
static struct cpumask amd_e400_c1e_mask;

static DEFINE_PER_CPU(unsigned char, is_idle);
static ATOMIC_NOTIFIER_HEAD(idle_notifier);

void idle_notifier_register(struct notifier_block *n)
{
	atomic_notifier_chain_register(&idle_notifier, n);
}
EXPORT_SYMBOL_GPL(idle_notifier_register);

void idle_notifier_unregister(struct notifier_block *n)
{
	atomic_notifier_chain_unregister(&idle_notifier, n);
}
EXPORT_SYMBOL_GPL(idle_notifier_unregister);

void enter_idle(void)
{
	this_cpu_write(is_idle, 1);
	atomic_notifier_call_chain(&idle_notifier, IDLE_START, nullptr);
}

/* One locked instruction: a nested interrupt announces the end once. */
void __exit_idle(void)
{
	unsigned char *p = this_cpu_ptr(&is_idle);

	if (!(__atomic_fetch_and(p, (unsigned char)~1, __ATOMIC_SEQ_CST) & 1))
		return;
	atomic_notifier_call_chain(&idle_notifier, IDLE_END, nullptr);
}

/* Interrupt entry: only the idle task can be in an announced idle period. */
void exit_idle(void)
{
	if (current->pid)
		return;
	__exit_idle();
}

void arch_cpu_idle_enter(void)
{
	local_touch_nmi();
	enter_idle();
}

void arch_cpu_idle_exit(void)
{
	__exit_idle();
}

void arch_cpu_idle_dead(void)
{
	play_dead();
}

/* Until identification chooses a routine, the plain halt is the safe one. */
void __cpuidle arch_cpu_idle(void)
{
	void (*idle)(void) = x86_idle;

	if (!idle)
		idle = default_idle;
	idle();
}

void __cpuidle default_idle(void)
{
	arch_safe_halt();
}
EXPORT_SYMBOL(default_idle);

bool xen_set_default_idle(void)
{
	bool ret = !!x86_idle;

	x86_idle = default_idle;
	return ret;
}

static inline void __monitor(const void *eax, unsigned long ecx, unsigned long edx)
{
	__asm__ __volatile__("monitor" :: "a"(eax), "c"(ecx), "d"(edx));
}

static inline void __sti_mwait(unsigned long eax, unsigned long ecx)
{
	__asm__ __volatile__("sti; mwait" :: "a"(eax), "c"(ecx));
}

static inline void clflush_word(volatile void *p)
{
	__asm__ __volatile__("clflush %0" : "+m"(*(volatile char *)p));
}

void __cpuidle mwait_idle(void)
{
	struct thread_info *ti = &current->thread_info;

	set_ti_thread_flag(ti, TIF_POLLING_NRFLAG);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (need_resched()) {
		local_irq_enable();
		clear_ti_thread_flag(ti, TIF_POLLING_NRFLAG);
		return;
	}
	if (static_cpu_has_bug(X86_BUG_CLFLUSH_MONITOR)) {
		__asm__ __volatile__("mfence" ::: "memory");
		clflush_word(&ti->flags);
		__asm__ __volatile__("mfence" ::: "memory");
	}
	__monitor(&ti->flags, 0, 0);
	if (!need_resched())
		__sti_mwait(0, 0);
	else
		local_irq_enable();
	clear_ti_thread_flag(ti, TIF_POLLING_NRFLAG);
}

void amd_e400_idle(void)
{
	int cpu = smp_processor_id();

	if (!amd_e400_c1e_detected) {
		u64 val;

		rdmsrl(MSR_K8_INT_PENDING_MSG, val);
		if ((u32)val & K8_INTP_C1E_ACTIVE_MASK) {
			amd_e400_c1e_detected = true;
			if (!boot_cpu_has(X86_FEATURE_NONSTOP_TSC))
				mark_tsc_unstable("TSC halt in AMD C1E");
			pr_info("process: System has AMD C1E enabled\n");
		}
	}
	if (!amd_e400_c1e_detected) {
		default_idle();
		return;
	}
	if (!cpumask_test_cpu(cpu, &amd_e400_c1e_mask)) {
		cpumask_set_cpu(cpu, &amd_e400_c1e_mask);
		tick_broadcast_control(TICK_BROADCAST_FORCE);
		pr_info("process: Switch to broadcast mode on CPU%d\n", cpu);
	}
	tick_broadcast_oneshot_control(1);
	default_idle();
	local_irq_disable();
	tick_broadcast_oneshot_control(0);
	local_irq_enable();
}

void amd_e400_remove_cpu(int cpu)
{
	cpumask_clear_cpu(cpu, &amd_e400_c1e_mask);
}

void select_idle_routine(const struct cpuinfo_x86 *c)
{
	static bool poll_ht_warned;

	if (boot_option_idle_override == IDLE_POLL && smp_num_siblings > 1 && !poll_ht_warned) {
		poll_ht_warned = true;
		pr_warn("process: WARNING: polling idle and HT enabled, performance may degrade\n");
	}
	if (x86_idle || boot_option_idle_override == IDLE_POLL)
		return;
	if (boot_cpu_has_bug(X86_BUG_AMD_E400)) {
		pr_info("process: using AMD E400 aware idle routine\n");
		x86_idle = amd_e400_idle;
	} else if (c->x86_vendor == X86_VENDOR_INTEL && cpu_has(c, X86_FEATURE_MWAIT) &&
		   !boot_cpu_has_bug(X86_BUG_MONITOR)) {
		pr_info("process: using mwait in idle threads\n");
		x86_idle = mwait_idle;
	} else {
		x86_idle = default_idle;
	}
}

void init_amd_e400_c1e_mask(void)
{
	if (x86_idle == amd_e400_idle)
		cpumask_clear(&amd_e400_c1e_mask);
}

static int __init idle_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "poll")) {
		pr_info("process: using polling idle threads\n");
		boot_option_idle_override = IDLE_POLL;
		cpu_idle_poll_ctrl(true);
	} else if (!strcmp(str, "halt")) {
		x86_idle = default_idle;
		boot_option_idle_override = IDLE_HALT;
	} else if (!strcmp(str, "nomwait")) {
		boot_option_idle_override = IDLE_NOMWAIT;
	} else {
		return -1;
	}
	return 0;
}
early_param("idle", idle_setup);

KOVRA_END_DECLS
