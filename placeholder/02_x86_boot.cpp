/* x86 start-up, boot setup and time sources: the parts that are not built
 * yet.
 *
 * Secondary-CPU bring-up and take-down, and the crash shoot-down: not built
 * yet.  Only the boot CPU runs: there is nothing to prepare, no CPU can be
 * started (it fails as one that never answers), none is taken down, a crash
 * finds no other CPU to stop, and none waits to be stopped in an NMI.
 *
 * File systems, devices, ACPI, security, tracing, performance events and
 * consoles: not built yet. Each start-up step finds nothing to do.
 *
 * Start-up steps of this architecture that are not built yet: the real-mode
 * trampoline, paravirtual clocks, the vsyscall page,
 * chipset quirks, CPU maps, code patching, the HPET and the TSC. Each finds nothing to do: no HPET is enabled, so the PIT
 * drives the tick; the TSC's set-up registers a stand-in clocksource
 * counting the raw scheduler clock, so that the clocks advance with
 * nanosecond resolution once it is selected.  Until
 * secondary processors can be started, the SMP preparation registers a
 * boot processor no table listed, lets it through its own set-up and sets
 * up its local APIC as a uniprocessor system would.
 *
 * Defaults of the platform hook tables whose owners are not built yet:
 * interrupt controllers, timers, PCI, MSI, the CMOS clock, TSC
 * calibration, the paravirtual banner and delays. Each finds nothing or
 * refuses.
 *
 * Native operations of the paravirtual tables whose owners are not built yet:
 * the TSC scheduler clock, thread-local segments, the 64-bit system-call
 * return and queued spin locks. Only the boot CPU runs and no user task
 * exists.
 *
 * The real-mode trampoline (processor start-up and resume): not built yet.
 * Its words that the kernel page-table set-up fills in exist so that the
 * trampoline finds them set when it arrives; there is no CR4 word to keep up
 * to date without it.
 *
 * The idle routines and stopping other CPUs on this architecture: not built
 * yet. Only the boot CPU runs, so there is no other CPU to stop. */
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/smp.h>
#include <asm/topology.h>
#include <asm/tsc.h>
#include <kovra/delay.h>
#include <kovra/bitops.h>
#include <asm/smp.h>
#include <asm/tsc.h>
#include <kovra/sched.h>
#include <asm/paravirt.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/ktime.h>
#include <kovra/start.h>
#include <kovra/cpumask.h>
#include <kovra/notifier.h>
#include <kovra/err.h>
#include <asm/setup_arch.h>
#include <asm/irq.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/desc.h>
#include <asm/hw_irq.h>
#include <asm/msr.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include <asm/io.h>
#include <asm/mc146818rtc.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/x86_init.h>
#include <kovra/timekeeping.h>
#include <kovra/clocksource.h>
#include <asm/pgtable.h>
#include <kovra/dmi.h>
#include <asm/x86_init_defaults.h>
#include <asm/hpet.h>
#include <kovra/interrupt.h>
#include <asm/io.h>
#include <kovra/jiffies.h>
#include <kovra/sched_clock.h>
#include <asm/reboot.h>
#include <asm/smp.h>
#include <asm/fixmap.h>
#include <asm/pgtable_types.h>
#include <asm/paravirt.h>
#include <kovra/panic.h>
#include <kovra/smp.h>


struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

void prepare_namespace(void) {}

int root_mountflags = MS_RDONLY;

struct file;

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

DECLARE_PER_CPU(char[EXCEPTION_STACKS_SIZE], exception_stacks);

/* The paravirtual asynchronous page fault never happens on bare hardware. */
void do_async_page_fault(struct pt_regs *regs, unsigned long error_code)
{
	do_page_fault(regs, error_code);
}

/* No CPU's APIC id has been read: every entry is the "none" value, so the
 * NUMA set-up finds no node through APIC ids. */
struct early_apicid_map {
	u16 map[NR_CPUS];
};

struct early_acpiid_map {
	u32 map[NR_CPUS];
};

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void reserve_real_mode(void) {}

void vsmp_init(void) {}

void qelclock_init(void) {}

void early_quirks(void) {}


void qel_guest_init(void) {}


KOVRA_END_DECLS

struct pt_regs;
KOVRA_BEGIN_DECLS

unsigned long kaslr_offset(void)
{
	return (unsigned long)_text - __START_KERNEL;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

KOVRA_END_DECLS

struct thread_struct;

struct qspinlock;

struct cpumask;

struct mm_struct;
KOVRA_BEGIN_DECLS



/* No thread has TLS descriptors yet: there is nothing to load. */
void native_load_tls(struct thread_struct *t, unsigned int cpu) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

u32 *trampoline_cr4_features;

KOVRA_END_DECLS

struct pt_regs;
KOVRA_BEGIN_DECLS

void crash_smp_send_stop(void) {}

/* A CPU that lost the race for the panic stays here. */
void nmi_panic_self_stop(struct pt_regs *regs)
{
	for (;;)
		cpu_relax();
}


void __inquire_remote_apic(int apicid) {}

/* Until processors are brought up, the possible processors are the ones
 * the firmware tables registered; a boot processor they did not list is
 * registered here. */
void prefill_possible_map(void)
{
	if (!num_processors && boot_cpu_has(X86_FEATURE_APIC)) {
		pr_warn("smpboot: Boot CPU (id %d) not listed by BIOS\n", hard_smp_processor_id());
		if (apic->cpu_present_to_apicid(0) == BAD_APICID &&
		    apic->apic_id_valid((int)boot_cpu_physical_apicid))
			generic_processor_info((int)boot_cpu_physical_apicid, boot_cpu_apic_version);
	}
	if (!num_processors)
		num_processors = 1;
}

/* The boot processor lets itself through its own set-up. */
void smp_prepare_boot_cpu(void)
{
	cpumask_set_cpu(0, &cpu_callout_mask);
}

/* The part of the SMP preparation that no other processor needs: CPU 0's
 * record and the boot processor's local APIC, set up as when SMP is not
 * possible until secondary processors can be started. */
void smp_prepare_cpus(unsigned int max_cpus)
{
	int cpu;

	smp_store_boot_cpu_info();
	for_each_possible_cpu(cpu) {
		cpumask_clear(topology_sibling_cpumask(cpu));
		cpumask_clear(topology_core_cpumask(cpu));
		cpumask_clear(cpu_llc_shared_mask(cpu));
	}
	set_cpu_sibling_map(0);

	if (!test_bit(hard_smp_processor_id(), phys_cpu_present_map.mask)) {
		pr_warn("smpboot: weird, boot CPU (#%d) not listed by the BIOS\n",
			hard_smp_processor_id());
		set_bit(hard_smp_processor_id(), phys_cpu_present_map.mask);
	}
	if (!smp_found_config && !acpi_lapic) {
		pr_notice("smpboot: SMP motherboard not detected\n");
		disable_ioapic_support();
		if (APIC_init_uniprocessor())
			pr_notice("smpboot: Local APIC not detected. Using dummy APIC emulation.\n");
		return;
	}
	if (!boot_cpu_has(X86_FEATURE_APIC)) {
		if (!disable_apic)
			pr_err("smpboot: BIOS bug, local APIC #%d not detected!...\n",
			       hard_smp_processor_id());
		disable_ioapic_support();
		return;
	}
	default_setup_apic_routing();
	apic_bsp_setup(false);
	pr_info("smpboot: CPU%d: ", 0);
	print_cpu_info(&cpu_data(0));
}


/* No CPU goes offline yet. */
void play_dead(void)
{
	for (;;)
		native_halt();
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void native_smp_prepare_boot_cpu(void) {}

void native_smp_prepare_cpus(unsigned int max_cpus) {}

void native_smp_cpus_done(unsigned int max_cpus) {}

int native_cpu_up(unsigned int cpu, struct task_struct *tidle)
{
	return -EIO;
}

/* The boot CPU cannot go. */
int native_cpu_disable(void)
{
	return -EBUSY;
}

void native_cpu_die(unsigned int cpu) {}

void native_play_dead(void)
{
	for (;;)
		__asm__ __volatile__("cli; hlt");
}

void kdump_nmi_shootdown_cpus(void) {}

void run_crash_ipi_callback(struct pt_regs *regs) {}

/* No secondary CPU would be started anyway. */
void arch_disable_smp_support(void) {}

KOVRA_END_DECLS
