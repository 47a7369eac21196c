/* Platform hook tables: the steps and services that differ between PC
 * platforms and hypervisors.  Detection code replaces single slots before
 * their first use; callers always go through the tables. */
#ifndef ASM_X86_X86_INIT_H
#define ASM_X86_X86_INIT_H

#include <kovra/types.h>

struct mpc_bus;
struct mpc_cpu;
struct mpc_table;
struct pci_dev;
struct cpuinfo_x86;
struct timespec;

/* Resource set-up at start-up. */
struct x86_init_resources {
	void (*probe_roms)(void);
	void (*reserve_resources)(void);
	/* Fills the firmware memory map; returns the name of its source. */
	const char *(*memory_setup)(void);
};

/* MP configuration table parsing. */
struct x86_init_mpparse {
	void (*mpc_record)(unsigned int mode);
	void (*setup_ioapic_ids)(void);
	int (*mpc_apic_id)(struct mpc_cpu *m);
	void (*smp_read_mpc_oem)(struct mpc_table *mpc);
	void (*mpc_oem_pci_bus)(struct mpc_bus *m);
	void (*mpc_oem_bus_info)(struct mpc_bus *m, char *name);
	void (*find_smp_config)(void);
	void (*get_smp_config)(unsigned int early);
};

/* Interrupt controller and trap set-up. */
struct x86_init_irqs {
	void (*pre_vector_init)(void);
	void (*intr_init)(void);
	void (*trap_init)(void);
};

/* Platform-specific set-up and the boot banner. */
struct x86_init_oem {
	void (*arch_setup)(void);
	void (*banner)(void);
};

/* Kernel page-table set-up. */
struct x86_init_paging {
	void (*pagetable_init)(void);
};

/* Timer set-up. */
struct x86_init_timers {
	void (*setup_percpu_clockev)(void);
	void (*timer_init)(void);
	void (*wallclock_init)(void);
};

struct x86_init_iommu {
	int (*iommu_init)(void);
};

struct x86_init_pci {
	int (*arch_init)(void);
	int (*init)(void);
	void (*init_irq)(void);
	void (*fixup_irqs)(void);
};

/* Steps used only during start-up; freed with start-up memory. */
struct x86_init_ops {
	struct x86_init_resources resources;
	struct x86_init_mpparse mpparse;
	struct x86_init_irqs irqs;
	struct x86_init_oem oem;
	struct x86_init_paging paging;
	struct x86_init_timers timers;
	struct x86_init_iommu iommu;
	struct x86_init_pci pci;
};

/* Per-CPU start-up of secondary processors. */
struct x86_cpuinit_ops {
	void (*setup_percpu_clockev)(void);
	void (*early_percpu_clock_init)(void);
	void (*fixup_cpu_id)(struct cpuinfo_x86 *c, int node);
};

/* Legacy devices and firmware areas this platform has. */
struct x86_legacy_devices {
	unsigned int pnpbios : 1;
};

struct x86_legacy_features {
	int rtc;
	int reserve_bios_regions;
	struct x86_legacy_devices devices;
};

/* Services used at run time; read-only after start-up. */
struct x86_platform_ops {
	unsigned long (*calibrate_cpu)(void);
	unsigned long (*calibrate_tsc)(void);
	void (*get_wallclock)(struct timespec *ts);
	int (*set_wallclock)(const struct timespec *ts);
	void (*iommu_shutdown)(void);
	bool (*is_untracked_pat_range)(u64 start, u64 end);
	void (*nmi_init)(void);
	unsigned char (*get_nmi_reason)(void);
	int (*i8042_detect)(void);
	void (*save_sched_clock_state)(void);
	void (*restore_sched_clock_state)(void);
	void (*apic_post_init)(void);
	struct x86_legacy_features legacy;
	void (*set_legacy_features)(void);
};

/* MSI set-up. */
struct x86_msi_ops {
	int (*setup_msi_irqs)(struct pci_dev *dev, int nvec, int type);
	void (*teardown_msi_irq)(unsigned int irq);
	void (*teardown_msi_irqs)(struct pci_dev *dev);
	void (*restore_msi_irqs)(struct pci_dev *dev);
};

/* IO-APIC register access. */
struct x86_io_apic_ops {
	unsigned int (*read)(unsigned int apic, unsigned int reg);
	void (*disable)(void);
};

KOVRA_BEGIN_DECLS
extern struct x86_init_ops x86_init;
extern struct x86_cpuinit_ops x86_cpuinit;
extern struct x86_platform_ops x86_platform;
extern struct x86_msi_ops x86_msi;
extern struct x86_io_apic_ops x86_io_apic_ops;

void x86_init_noop(void);
void x86_init_uint_noop(unsigned int unused);
int iommu_init_noop(void);
void iommu_shutdown_noop(void);
void default_nmi_init(void);
int default_i8042_detect(void);
unsigned char default_get_nmi_reason(void);
bool is_ISA_range(u64 start, u64 end);
void x86_early_init_platform_quirks(void);
KOVRA_END_DECLS

#endif
