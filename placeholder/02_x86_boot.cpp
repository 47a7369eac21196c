/* x86 start-up, boot setup and time sources: the parts that are not built
 * yet.
 *
 * The crash dump's stop of the other CPUs: not built yet.  A crash finds no
 * other CPU to stop.
 *
 * File systems, devices, ACPI, security, tracing, performance events and
 * consoles: not built yet. Each start-up step finds nothing to do.
 *
 * Start-up steps of this architecture that are not built yet: paravirtual
 * clocks, the vsyscall page,
 * chipset quirks, CPU maps, code patching, the HPET and the TSC. Each finds nothing to do: no HPET is enabled, so the PIT
 * drives the tick; the TSC's set-up registers a stand-in clocksource
 * counting the raw scheduler clock, so that the clocks advance with
 * nanosecond resolution once it is selected.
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
 */
#include <asm/qel_para.h>
#include <asm/acpi.h>
#include <asm/vgtod.h>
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


void vsmp_init(void) {}

void qelclock_init(void) {}

/* No paravirtual clock runs, so no CPU has a record to show user space. */
struct pvclock_vcpu_time_info *pvclock_pvti_cpu0_va(void)
{
	return nullptr;
}

void early_quirks(void) {}


void qel_guest_init(void) {}

/* Without the paravirtual clock the host never says it paused us. */
bool qel_check_and_clear_guest_paused(void)
{
	return false;
}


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


struct pt_regs;
KOVRA_BEGIN_DECLS

void crash_smp_send_stop(void) {}

/* The crash shutdown: not built yet.  The machine is shut down as for a
 * restart, without saving the crashed state. */
void native_machine_crash_shutdown(struct pt_regs *regs)
{
	native_machine_shutdown();
}


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void kdump_nmi_shootdown_cpus(void) {}


KOVRA_END_DECLS

#include <kovra/root_dev.h>
#include <asm/setup_arch.h>
KOVRA_BEGIN_DECLS

/* The initial RAM disk's change of root and the sleep wake-up code: not
 * built yet; their settings only. */
int real_root_dev;
unsigned long acpi_realmode_flags;

KOVRA_END_DECLS
