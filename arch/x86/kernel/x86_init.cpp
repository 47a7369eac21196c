/* Platform hook tables with the defaults of a standard PC, the legacy
 * features taken from the boot protocol's sub-architecture, and the I/O
 * delay used after slow port accesses. */
#include <asm/dma.h>
#include <kovra/delay.h>
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/ioport.h>
#include <kovra/device.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/e820.h>
#include <asm/io.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/x86_init.h>
#include <asm/x86_init_defaults.h>

KOVRA_BEGIN_DECLS

void x86_init_noop(void) {}
void x86_init_uint_noop(unsigned int unused) {}
int iommu_init_noop(void) { return 0; }
void iommu_shutdown_noop(void) {}
void default_nmi_init(void) {}
int default_i8042_detect(void) { return 1; }

/* System control port B: the NMI reason bits. */
unsigned char default_get_nmi_reason(void)
{
	return inb(0x61);
}

/* The legacy VGA and BIOS hole, which memory-type tracking leaves alone. */
bool is_ISA_range(u64 start, u64 end)
{
	return start >= 0xa0000 && end <= 0x100000;
}

struct x86_init_ops x86_init __initdata = {
	.resources = {
		.probe_roms = probe_roms,
		.reserve_resources = reserve_standard_io_resources,
		.memory_setup = default_machine_specific_memory_setup,
	},
	.mpparse = {
		.mpc_record = x86_init_uint_noop,
		.setup_ioapic_ids = x86_init_noop,
		.mpc_apic_id = default_mpc_apic_id,
		.smp_read_mpc_oem = default_smp_read_mpc_oem,
		.mpc_oem_pci_bus = nullptr,
		.mpc_oem_bus_info = default_mpc_oem_bus_info,
		.find_smp_config = default_find_smp_config,
		.get_smp_config = default_get_smp_config,
	},
	.irqs = {
		.pre_vector_init = init_ISA_irqs,
		.intr_init = native_init_IRQ,
		.trap_init = x86_init_noop,
	},
	.oem = {
		.arch_setup = x86_init_noop,
		.banner = default_banner,
	},
	.paging = {
		.pagetable_init = paging_init,
	},
	.timers = {
		.setup_percpu_clockev = setup_boot_APIC_clock,
		.timer_init = hpet_time_init,
		.wallclock_init = x86_init_noop,
	},
	.iommu = {
		.iommu_init = iommu_init_noop,
	},
	.pci = {
		.arch_init = nullptr,
		.init = pci_acpi_init,
		.init_irq = pcibios_irq_init,
		.fixup_irqs = pcibios_fixup_irqs,
	},
};

struct x86_cpuinit_ops x86_cpuinit = {
	.setup_percpu_clockev = setup_secondary_APIC_clock,
	.early_percpu_clock_init = x86_init_noop,
	.fixup_cpu_id = nullptr,
};

struct x86_platform_ops x86_platform __ro_after_init = {
	.calibrate_cpu = native_calibrate_cpu,
	.calibrate_tsc = native_calibrate_tsc,
	.get_wallclock = mach_get_cmos_time,
	.set_wallclock = mach_set_rtc_mmss,
	.iommu_shutdown = iommu_shutdown_noop,
	.is_untracked_pat_range = is_ISA_range,
	.nmi_init = default_nmi_init,
	.get_nmi_reason = default_get_nmi_reason,
	.i8042_detect = default_i8042_detect,
	.save_sched_clock_state = tsc_save_sched_clock_state,
	.restore_sched_clock_state = tsc_restore_sched_clock_state,
	.apic_post_init = nullptr,
	.legacy = {},
	.set_legacy_features = nullptr,
};

struct x86_msi_ops x86_msi __ro_after_init = {
	.setup_msi_irqs = native_setup_msi_irqs,
	.teardown_msi_irq = native_teardown_msi_irq,
	.teardown_msi_irqs = default_teardown_msi_irqs,
	.restore_msi_irqs = default_restore_msi_irqs,
};

struct x86_io_apic_ops x86_io_apic_ops __ro_after_init = {
	.read = native_io_apic_read,
	.disable = native_disable_io_apic,
};

int arch_setup_msi_irqs(struct pci_dev *dev, int nvec, int type)
{
	return x86_msi.setup_msi_irqs(dev, nvec, type);
}

void arch_teardown_msi_irq(unsigned int irq)
{
	x86_msi.teardown_msi_irq(irq);
}

void arch_teardown_msi_irqs(struct pci_dev *dev)
{
	x86_msi.teardown_msi_irqs(dev);
}

void arch_restore_msi_irqs(struct pci_dev *dev)
{
	x86_msi.restore_msi_irqs(dev);
}

/* ------------------------------------------------ legacy devices */

static void i8237A_resume(void)
{
	static const u8 page_port[8] = { 0x87, 0x83, 0x81, 0x82, 0, 0x8b, 0x89, 0x8a };
	unsigned long flags = claim_dma_lock();

	/* Reset both controllers. */
	outb(0, 0x0d);
	outb(0, 0xda);

	for (int ch = 0; ch < 8; ch++) {
		unsigned int addr_port, count_port;

		if (ch < 4) {
			addr_port = 2 * ch;
			count_port = 2 * ch + 1;
		} else {
			addr_port = 0xc0 + 4 * (ch - 4);
			count_port = 0xc2 + 4 * (ch - 4);
		}
		if (ch != 4)
			outb(0, page_port[ch]);
		outb(0, addr_port);
		outb(0, addr_port);
		/* A count of one transfer is written as 0. */
		outb(0, count_port);
		outb(0, count_port);
	}

	/* Unmask the cascade to the first controller. */
	outb(0, 0xd4);
	release_dma_lock(flags);
}

static struct syscore_ops i8237_syscore_ops = {
	.suspend = nullptr,
	.resume = i8237A_resume,
	.shutdown = nullptr,
};

static int __init i8237A_init_ops(void)
{
	register_syscore_ops(&i8237_syscore_ops);
	return 0;
}
device_initcall(i8237A_init_ops);

static int __init add_pcspkr(void)
{
	struct platform_device *pd = platform_device_register_simple("pcspkr", -1, nullptr, 0);
	return IS_ERR(pd) ? (int)PTR_ERR(pd) : 0;
}
device_initcall(add_pcspkr);

static int found(u64 start, u64 end, void *data)
{
	return 1;
}

static int __init register_e820_pmem(void)
{
	struct platform_device *pdev;
	int rc;

	rc = walk_iomem_res_desc(IORES_DESC_PERSISTENT_MEMORY_LEGACY, RESF_MEM, 0, (u64)-1,
				 nullptr, found);
	if (rc <= 0)
		return 0;

	/* Its driver is loaded on demand by the device's name. */
	pdev = platform_device_alloc("e820_pmem", -1);
	if (!pdev)
		return -ENOMEM;
	rc = platform_device_add(pdev);
	if (rc)
		platform_device_put(pdev);
	return rc;
}
device_initcall(register_e820_pmem);

/* Sub-architectures of the boot protocol. */
#define X86_SUBARCH_PC 0
#define X86_SUBARCH_LGUEST 1
#define X86_SUBARCH_XEN 2
#define X86_SUBARCH_INTEL_MID 3
#define X86_SUBARCH_CE4100 4

void __init x86_early_init_platform_quirks(void)
{
	x86_platform.legacy.rtc = 1;
	x86_platform.legacy.reserve_bios_regions = 0;
	x86_platform.legacy.devices.pnpbios = 1;

	switch (boot_params.hdr.hardware_subarch) {
	case X86_SUBARCH_PC:
		x86_platform.legacy.reserve_bios_regions = 1;
		break;
	case X86_SUBARCH_LGUEST:
	case X86_SUBARCH_XEN:
	case X86_SUBARCH_INTEL_MID:
	case X86_SUBARCH_CE4100:
		x86_platform.legacy.devices.pnpbios = 0;
		x86_platform.legacy.rtc = 0;
		break;
	}

	if (x86_platform.set_legacy_features)
		x86_platform.set_legacy_features();
}

/* ------------------------------------------------------------ I/O delay */

#define IO_DELAY_TYPE_0X80 0
#define IO_DELAY_TYPE_0XED 1
#define IO_DELAY_TYPE_UDELAY 2
#define IO_DELAY_TYPE_NONE 3

int io_delay_type __read_mostly = IO_DELAY_TYPE_0X80;
static bool io_delay_override __initdata;

void native_io_delay(void)
{
	switch (io_delay_type) {
	default:
	case IO_DELAY_TYPE_0X80:
		__asm__ __volatile__("outb %al, $0x80");
		break;
	case IO_DELAY_TYPE_0XED:
		__asm__ __volatile__("outb %al, $0xed");
		break;
	case IO_DELAY_TYPE_UDELAY:
		udelay(2);
		break;
	case IO_DELAY_TYPE_NONE:
		break;
	}
}

int __init dmi_io_delay_0xed_port(const struct dmi_system_id *id)
{
	if (io_delay_type == IO_DELAY_TYPE_0X80) {
		pr_notice("%s: using 0xed I/O delay port\n", dmi_system_id_ident(id));
		io_delay_type = IO_DELAY_TYPE_0XED;
	}
	return 0;
}

/* Boards whose firmware uses port 0x80 for its own purposes. */
static const struct dmi_system_id io_delay_0xed_port_dmi_table[] __initconst = {
	DMI_IO_DELAY_BOARD("Compaq Presario V6000", "Quanta", "30B7"),
	DMI_IO_DELAY_BOARD("HP Pavilion dv9000z", "Quanta", "30B9"),
	DMI_IO_DELAY_BOARD("HP Pavilion dv6000", "Quanta", "30B8"),
	DMI_IO_DELAY_BOARD("HP Pavilion tx1000", "Quanta", "30BF"),
	DMI_IO_DELAY_BOARD("Presario F700", "Quanta", "30D3"),
	{}
};

void __init io_delay_init(void)
{
	if (!io_delay_override)
		dmi_check_system(io_delay_0xed_port_dmi_table);
}

static int __init io_delay_param(char *s)
{
	if (!s)
		return -EINVAL;

	if (!strcmp(s, "0x80"))
		io_delay_type = IO_DELAY_TYPE_0X80;
	else if (!strcmp(s, "0xed"))
		io_delay_type = IO_DELAY_TYPE_0XED;
	else if (!strcmp(s, "udelay"))
		io_delay_type = IO_DELAY_TYPE_UDELAY;
	else if (!strcmp(s, "none"))
		io_delay_type = IO_DELAY_TYPE_NONE;
	else
		return -EINVAL;

	io_delay_override = true;
	return 0;
}
early_param("io_delay", io_delay_param);

KOVRA_END_DECLS
