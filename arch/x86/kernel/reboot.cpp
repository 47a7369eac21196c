/* Restarting, halting and powering off the machine on x86: the machine_
 * entry points dispatch through a replaceable table whose native forms try
 * a chain of reset methods until one works, and the NMI shoot-down that
 * stops every other processor before an emergency restart or a crash
 * dump. */
#include <kovra/kernel.h>
#include <kovra/acpi.h>
#include <kovra/cpumask.h>
#include <kovra/delay.h>
#include <kovra/dmi.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/printk.h>
#include <kovra/reboot.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/start.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/desc.h>
#include <asm/hpet.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/irq_vectors.h>
#include <asm/mc146818rtc.h>
#include <asm/nmi.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/reboot.h>
#include <asm/setup_arch.h>
#include <asm/smp.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/x86_init.h>

KOVRA_BEGIN_DECLS

enum reboot_type reboot_type = BOOT_ACPI;
int reboot_force;
int reboot_emergency;
static bool port_cf9_safe;

void (*pm_power_off)(void);

/* ------------------------------------------------------------ quirks */

/* Each quirk row picks a method; a change is logged once per row. */
static int __init set_reboot_method(const struct dmi_system_id *d, enum reboot_type type,
				    const char *name, const char *plural)
{
	if (reboot_type != type) {
		reboot_type = type;
		pr_info("reboot: %s series board detected. Selecting %s-method for reboot%s.\n",
			d->ident, name, plural);
	}
	return 0;
}

static int __init set_acpi_reboot(const struct dmi_system_id *d)
{
	return set_reboot_method(d, BOOT_ACPI, "ACPI", "s");
}

static int __init set_bios_reboot(const struct dmi_system_id *d)
{
	return set_reboot_method(d, BOOT_BIOS, "BIOS", "s");
}

static int __init set_pci_reboot(const struct dmi_system_id *d)
{
	return set_reboot_method(d, BOOT_CF9_FORCE, "PCI", "s");
}

/* The keyboard row's message says "reboot", not "reboots". */
static int __init set_kbd_reboot(const struct dmi_system_id *d)
{
	return set_reboot_method(d, BOOT_KBD, "KBD", "");
}

#define Q(fn, id, ...) { fn, id, { __VA_ARGS__ }, nullptr }
#define SV(s) DMI_MATCH(DMI_SYS_VENDOR, s)
#define PN(s) DMI_MATCH(DMI_PRODUCT_NAME, s)
#define BV(s) DMI_MATCH(DMI_BOARD_VENDOR, s)
#define BN(s) DMI_MATCH(DMI_BOARD_NAME, s)

static const struct dmi_system_id reboot_dmi_table[] __initconst = {
	Q(set_kbd_reboot, "Acer Aspire One A110", SV("Acer"), PN("AOA110")),
	Q(set_pci_reboot, "Apple MacBook5", SV("Apple Inc."), PN("MacBook5")),
	Q(set_pci_reboot, "Apple MacBookPro5", SV("Apple Inc."), PN("MacBookPro5")),
	Q(set_pci_reboot, "Apple Macmini3,1", SV("Apple Inc."), PN("Macmini3,1")),
	Q(set_pci_reboot, "Apple iMac9,1", SV("Apple Inc."), PN("iMac9,1")),
	Q(set_pci_reboot, "Apple iMac10,1", SV("Apple Inc."), PN("iMac10,1")),
	Q(set_pci_reboot, "ASRock Q1900DC-ITX", BV("ASRock"), BN("Q1900DC-ITX")),
	Q(set_bios_reboot, "ASUS P4S800", BV("ASUSTeK Computer INC."), BN("P4S800")),
	Q(set_pci_reboot, "Certec BPC600", SV("Certec"), PN("BPC600")),
	Q(set_bios_reboot, "Dell DXP061", SV("Dell Inc."), PN("Dell DXP061")),
	Q(set_bios_reboot, "Dell E520", SV("Dell Inc."), PN("Dell DM061")),
	Q(set_pci_reboot, "Dell Latitude E5410", SV("Dell Inc."), PN("Latitude E5410")),
	Q(set_pci_reboot, "Dell Latitude E5420", SV("Dell Inc."), PN("Latitude E5420")),
	Q(set_pci_reboot, "Dell Latitude E6320", SV("Dell Inc."), PN("Latitude E6320")),
	Q(set_pci_reboot, "Dell Latitude E6420", SV("Dell Inc."), PN("Latitude E6420")),
	Q(set_bios_reboot, "Dell OptiPlex 330", SV("Dell Inc."), PN("OptiPlex 330"), BN("0KP561")),
	Q(set_bios_reboot, "Dell OptiPlex 360", SV("Dell Inc."), PN("OptiPlex 360"), BN("0T656F")),
	Q(set_bios_reboot, "Dell OptiPlex 745", SV("Dell Inc."), PN("OptiPlex 745")),
	Q(set_bios_reboot, "Dell OptiPlex 745", SV("Dell Inc."), PN("OptiPlex 745"), BN("0MM599")),
	Q(set_bios_reboot, "Dell OptiPlex 745", SV("Dell Inc."), PN("OptiPlex 745"), BN("0KW626")),
	Q(set_bios_reboot, "Dell OptiPlex 760", SV("Dell Inc."), PN("OptiPlex 760"), BN("0G919G")),
	Q(set_pci_reboot, "Dell OptiPlex 990", SV("Dell Inc."), PN("OptiPlex 990")),
	Q(set_bios_reboot, "Dell PowerEdge 300", SV("Dell Computer Corporation"), PN("PowerEdge 300/")),
	Q(set_bios_reboot, "Dell PowerEdge 1300", SV("Dell Computer Corporation"), PN("PowerEdge 1300/")),
	Q(set_bios_reboot, "Dell PowerEdge 2400", SV("Dell Computer Corporation"), PN("PowerEdge 2400")),
	Q(set_pci_reboot, "Dell PowerEdge C6100", SV("Dell"), PN("C6100")),
	Q(set_pci_reboot, "Dell Precision M6600", SV("Dell Inc."), PN("Precision M6600")),
	Q(set_bios_reboot, "Dell Precision T5400", SV("Dell Inc."), PN("Precision WorkStation T5400")),
	Q(set_bios_reboot, "Dell Precision T7400", SV("Dell Inc."), PN("Precision WorkStation T7400")),
	Q(set_bios_reboot, "Dell XPS710", SV("Dell Inc."), PN("Dell XPS710")),
	Q(set_acpi_reboot, "Dell OptiPlex 7450 AIO", SV("Dell Inc."), PN("OptiPlex 7450 AIO")),
	Q(set_bios_reboot, "HP Compaq Laptop", SV("Hewlett-Packard"), PN("HP Compaq")),
	Q(set_bios_reboot, "Sony VGN-Z540N", SV("Sony Corporation"), PN("VGN-Z540N")),
	{ nullptr, nullptr, {}, nullptr },
};

#undef Q
#undef SV
#undef PN
#undef BV
#undef BN

static int __init reboot_init(void)
{
	/* A "reboot=" choice overrides the quirks. */
	if (reboot_default) {
		int rv = dmi_check_system(reboot_dmi_table);

		if (!rv && efi_reboot_required())
			reboot_type = BOOT_EFI;
	}
	return 0;
}
core_initcall(reboot_init);

/* ------------------------------------------------------------ shoot-down */

static int crashing_cpu = -1;
static nmi_shootdown_cb shootdown_callback;
static int waiting_for_crash_ipi;
static int crash_ipi_issued;

static int crash_nmi_callback(unsigned int val, struct pt_regs *regs)
{
	int cpu = raw_smp_processor_id();

	/* The crashing CPU sees its own broadcast too. */
	if (cpu == crashing_cpu)
		return NMI_HANDLED;
	local_irq_disable();
	shootdown_callback(cpu, regs);
	__atomic_sub_fetch(&waiting_for_crash_ipi, 1, __ATOMIC_SEQ_CST);
	native_halt();
	for (;;)
		cpu_relax();
	return NMI_HANDLED;
}

void nmi_shootdown_cpus(nmi_shootdown_cb callback)
{
	unsigned long msecs;

	local_irq_disable();
	crashing_cpu = raw_smp_processor_id();
	shootdown_callback = callback;
	__atomic_store_n(&waiting_for_crash_ipi, (int)num_online_cpus() - 1, __ATOMIC_SEQ_CST);
	if (register_nmi_handler(NMI_LOCAL, crash_nmi_callback, NMI_FLAG_FIRST, "crash"))
		return;
	/* The handler must see the callback before any CPU takes the NMI. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	apic->send_IPI_allbutself(NMI_VECTOR);
	/* Releases CPUs already in NMI context, spinning on the reason lock. */
	__atomic_store_n(&crash_ipi_issued, 1, __ATOMIC_RELEASE);

	msecs = 1000;
	while (__atomic_load_n(&waiting_for_crash_ipi, __ATOMIC_SEQ_CST) > 0 && msecs) {
		mdelay(1);
		msecs--;
	}
	/* The handler stays registered: the stopped CPUs never return. */
}

void run_crash_ipi_callback(struct pt_regs *regs)
{
	if (__atomic_load_n(&crash_ipi_issued, __ATOMIC_ACQUIRE))
		crash_nmi_callback(0, regs);
}

void nmi_panic_self_stop(struct pt_regs *regs)
{
	for (;;) {
		run_crash_ipi_callback(regs);
		cpu_relax();
	}
}

/* ------------------------------------------------------------ reset methods */

#define X86_CR4_VMXE_BIT 13

/* A processor in VMX operation ignores INIT and would not reset. */
static void cpu_emergency_vmxoff(void)
{
	if (boot_cpu_has(X86_FEATURE_VMX) && (__read_cr4() & (1UL << X86_CR4_VMXE_BIT))) {
		__asm__ __volatile__("vmxoff" ::: "cc", "memory");
		cr4_clear_bits(1UL << X86_CR4_VMXE_BIT);
	}
}

static void vmxoff_nmi(int cpu, struct pt_regs *regs)
{
	cpu_emergency_vmxoff();
}

static void emergency_vmx_disable_all(void)
{
	local_irq_disable();
	if (boot_cpu_has(X86_FEATURE_VMX) && (__read_cr4() & (1UL << X86_CR4_VMXE_BIT))) {
		cpu_emergency_vmxoff();
		nmi_shootdown_cpus(vmxoff_nmi);
	}
}

static inline void kb_wait(void)
{
	for (int i = 0; i < 0x10000; i++) {
		if ((inb(0x64) & 0x02) == 0)
			break;
		udelay(2);
	}
}

/* An empty hook for boards that need work before a keyboard reset. */
static void mach_reboot_fixups(void) {}

static const struct desc_ptr no_idt = {};

void machine_real_restart(unsigned int type)
{
	local_irq_disable();
	/* Register 0x0F 0 asks the BIOS for a cold start; the address with
	 * bit 7 set keeps NMIs masked. */
	spin_lock(&rtc_lock);
	rtc_cmos_write(0x00, 0x8f);
	spin_unlock(&rtc_lock);
	/* The real-mode blob's restart entry stops the processor: there is
	 * no path back to the BIOS from long mode yet, so stop here. */
	for (;;)
		native_halt();
}

static void native_machine_emergency_restart(void)
{
	int orig_reboot_type = reboot_type;
	bool attempt = false;

	if (reboot_emergency)
		emergency_vmx_disable_all();

	/* The BIOS reads this flag at 0x472: 0x1234 skips the memory test. */
	*((unsigned short *)__va(0x472)) = reboot_mode == REBOOT_WARM ? 0x1234 : 0;

	if (efi_capsule_pending(nullptr)) {
		pr_info("reboot: EFI capsule is pending, forcing EFI reboot.\n");
		reboot_type = BOOT_EFI;
	}

	for (;;) {
		switch (reboot_type) {
		case BOOT_ACPI:
			acpi_reboot();
			reboot_type = BOOT_KBD;
			break;
		case BOOT_KBD:
			mach_reboot_fixups();
			for (int i = 0; i < 10; i++) {
				kb_wait();
				udelay(50);
				outb(0xfe, 0x64);
				udelay(50);
			}
			if (!attempt && orig_reboot_type == BOOT_ACPI) {
				attempt = true;
				reboot_type = BOOT_ACPI;
			} else {
				reboot_type = BOOT_EFI;
			}
			break;
		case BOOT_EFI:
			efi_reboot(reboot_mode, nullptr);
			reboot_type = BOOT_BIOS;
			break;
		case BOOT_BIOS:
			machine_real_restart(0);
			reboot_type = BOOT_CF9_SAFE;
			break;
		case BOOT_CF9_FORCE:
			port_cf9_safe = true;
			/* fall through */
			[[fallthrough]];
		case BOOT_CF9_SAFE:
			if (port_cf9_safe) {
				u8 reboot_code = reboot_mode == REBOOT_WARM ? 0x06 : 0x0e;
				u8 cf9 = inb(0xcf9) & ~reboot_code;

				outb(cf9 | 2, 0xcf9);	/* request a hard reset */
				udelay(50);
				outb(cf9 | reboot_code, 0xcf9);
				udelay(50);
			}
			reboot_type = BOOT_TRIPLE;
			break;
		case BOOT_TRIPLE:
			native_load_idt(&no_idt);
			__asm__ __volatile__("int3");
			reboot_type = BOOT_KBD;
			break;
		}
	}
}

void native_machine_shutdown(void)
{
	disable_IO_APIC();
	local_irq_disable();
	smp_ops.stop_other_cpus(1);
	lapic_shutdown();
	hpet_disable();
	x86_platform.iommu_shutdown();
}

static void native_machine_restart(char *cmd)
{
	pr_notice("reboot: machine restart\n");
	if (!reboot_force)
		machine_shutdown();
	reboot_emergency = 0;
	machine_emergency_restart();
}

static void native_machine_halt(void)
{
	machine_shutdown();
	stop_this_cpu(nullptr);
}

static void native_machine_power_off(void)
{
	if (pm_power_off) {
		if (!reboot_force)
			machine_shutdown();
		pm_power_off();
	}
}

struct machine_ops machine_ops = {
	.restart = native_machine_restart,
	.halt = native_machine_halt,
	.power_off = native_machine_power_off,
	.shutdown = native_machine_shutdown,
	.crash_shutdown = native_machine_crash_shutdown,
	.emergency_restart = native_machine_emergency_restart,
};

void machine_power_off(void)
{
	machine_ops.power_off();
}

void machine_shutdown(void)
{
	machine_ops.shutdown();
}

void machine_emergency_restart(void)
{
	reboot_emergency = 1;
	machine_ops.emergency_restart();
}

void machine_restart(char *cmd)
{
	machine_ops.restart(cmd);
}

void machine_halt(void)
{
	machine_ops.halt();
}

void machine_crash_shutdown(struct pt_regs *regs)
{
	machine_ops.crash_shutdown(regs);
}

KOVRA_END_DECLS
