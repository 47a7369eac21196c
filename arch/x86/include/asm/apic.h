/*
 * The local APIC: its registers, the driver record through which every
 * access, IPI and destination calculation goes, the processor registration
 * and the set-up, teardown and save/restore of each CPU's APIC.
 */
#ifndef ASM_X86_APIC_H
#define ASM_X86_APIC_H

#include <kovra/types.h>
#include <kovra/bitmap.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>

struct cpumask;
struct pt_regs;

/* ------------------------------------------------------------ registers */

#define APIC_ID		0x20
/* Lowest-priority delivery in the message and HyperTransport formats. */
#define APIC_DELIVERY_MODE_LOWEST	1
#define APIC_LVR	0x30
#define		APIC_LVR_MASK		0xFF00FF
#define		GET_APIC_VERSION(x)	((x) & 0xFFu)
#define		GET_APIC_MAXLVT(x)	(((x) >> 16) & 0xFFu)
#define		APIC_INTEGRATED(x)	((x) & 0xF0u)
#define APIC_TASKPRI	0x80
#define		APIC_TPRI_MASK		0xFFu
#define APIC_EOI	0xB0
#define		APIC_EOI_ACK		0x0
#define APIC_LDR	0xD0
#define		APIC_LDR_MASK		(0xFFu << 24)
#define		SET_APIC_LOGICAL_ID(x)	(((x) << 24))
#define APIC_DFR	0xE0
#define		APIC_DFR_FLAT		0xFFFFFFFFul
#define APIC_SPIV	0xF0
#define		APIC_SPIV_FOCUS_DISABLED	(1 << 9)
#define		APIC_SPIV_APIC_ENABLED		(1 << 8)
#define APIC_ISR	0x100
#define APIC_ISR_NR	0x8
#define APIC_TMR	0x180
#define APIC_RRR	0xC0
#define APIC_IRR	0x200
#define APIC_ESR	0x280
#define APIC_LVTCMCI	0x2F0
#define APIC_ICR	0x300
#define		APIC_DEST_SELF		0x40000
#define		APIC_DEST_ALLINC	0x80000
#define		APIC_DEST_ALLBUT	0xC0000
#define		APIC_ICR_BUSY		0x01000
#define		APIC_DEST_LOGICAL	0x00800
#define		APIC_DEST_PHYSICAL	0x00000
#define		APIC_INT_LEVELTRIG	0x08000
#define		APIC_INT_ASSERT		0x04000
#define		APIC_DM_FIXED		0x00000
#define		APIC_DM_LOWEST		0x00100
#define		APIC_DM_NMI		0x00400
#define		APIC_DM_INIT		0x00500
#define		APIC_DM_EXTINT		0x00700
#define		APIC_DM_STARTUP		0x00600
#define		APIC_DM_REMRD		0x00300
#define		APIC_ICR_RR_MASK	0x30000
#define		APIC_ICR_RR_INPROG	0x10000
#define		APIC_ICR_RR_VALID	0x20000
#define		APIC_VECTOR_MASK	0x000FF
#define APIC_ICR2	0x310
#define APIC_LVTT	0x320
#define APIC_LVTTHMR	0x330
#define APIC_LVTPC	0x340
#define APIC_LVT0	0x350
#define APIC_LVT1	0x360
#define APIC_LVTERR	0x370
#define APIC_TMICT	0x380
#define APIC_TMCCT	0x390
#define APIC_TDCR	0x3E0
#define APIC_SELF_IPI	0x3F0
#define APIC_EILVTn(n)	(0x500 + 0x10 * (n))
#define		APIC_EILVT_NR_MAX	4
#define		APIC_EILVT_MASKED	(1 << 16)
#define		APIC_LVT_MASKED		(1 << 16)
#define		APIC_LVT_LEVEL_TRIGGER	(1 << 15)
#define		APIC_LVT_REMOTE_IRR	(1 << 14)
#define		APIC_INPUT_POLARITY	(1 << 13)
#define		APIC_SEND_PENDING	(1 << 12)
#define		SET_APIC_DELIVERY_MODE(x, y)	(((x) & ~0x700u) | ((y) << 8))
#define			APIC_MODE_FIXED		0x0
#define			APIC_MODE_NMI		0x4
#define			APIC_MODE_EXTINT	0x7

#define APIC_DEFAULT_PHYS_BASE	0xfee00000UL
#define BAD_APICID		0xFFFFu
#define MAX_LOCAL_APIC		32768

/* Delivery and destination modes of device interrupts. */
#define dest_Fixed		0
#define dest_LowestPrio		1

/* A bitmap of APIC ids. */
typedef struct physid_mask {
	DECLARE_BITMAP(mask, MAX_LOCAL_APIC);
} physid_mask_t;
static_assert(sizeof(physid_mask_t) == 4096);

/* ---------------------------------------------------- the driver record */

struct apic {
	const char *name;

	int (*probe)(void);
	int (*acpi_madt_oem_check)(char *oem_id, char *oem_table_id);
	int (*apic_id_valid)(int apicid);
	int (*apic_id_registered)(void);

	u32 irq_delivery_mode;
	u32 irq_dest_mode;

	const struct cpumask *(*target_cpus)(void);

	int disable_esr;

	int dest_logical;
	unsigned long (*check_apicid_used)(physid_mask_t *map, int apicid);

	void (*vector_allocation_domain)(int cpu, struct cpumask *retmask,
					 const struct cpumask *mask);
	void (*init_apic_ldr)(void);

	void (*ioapic_phys_id_map)(physid_mask_t *phys_map, physid_mask_t *retmap);

	void (*setup_apic_routing)(void);
	int (*cpu_present_to_apicid)(int mps_cpu);
	void (*apicid_to_cpu_present)(int phys_apicid, physid_mask_t *retmap);
	int (*check_phys_apicid_present)(int phys_apicid);
	int (*phys_pkg_id)(int cpuid_apic, int index_msb);

	unsigned int (*get_apic_id)(unsigned long x);
	unsigned long (*set_apic_id)(unsigned int id);

	int (*cpu_mask_to_apicid_and)(const struct cpumask *cpumask,
				      const struct cpumask *andmask, unsigned int *apicid);

	void (*send_IPI)(int cpu, int vector);
	void (*send_IPI_mask)(const struct cpumask *mask, int vector);
	void (*send_IPI_mask_allbutself)(const struct cpumask *mask, int vector);
	void (*send_IPI_allbutself)(int vector);
	void (*send_IPI_all)(int vector);
	void (*send_IPI_self)(int vector);

	int (*wakeup_secondary_cpu)(int apicid, unsigned long start_eip);

	void (*inquire_remote_apic)(int apicid);

	u32 (*read)(u32 reg);
	void (*write)(u32 reg, u32 v);
	void (*eoi_write)(u32 reg, u32 v);
	u64 (*icr_read)(void);
	void (*icr_write)(u32 low, u32 high);
	void (*wait_icr_idle)(void);
	u32 (*safe_wait_icr_idle)(void);
};

/* x2apic_state values. */
enum {
	X2APIC_OFF,
	X2APIC_ON,
	X2APIC_DISABLED,
};

/* Interrupt-remapping answers. */
#define IRQ_REMAP_XAPIC_MODE	0
#define IRQ_REMAP_X2APIC_MODE	1

/* Saved local APIC state across system sleep. */
struct apic_pm_state_s {
	int active;
	u32 apic_id;
	u32 apic_taskpri;
	u32 apic_ldr;
	u32 apic_dfr;
	u32 apic_spiv;
	u32 apic_lvtt;
	u32 apic_lvtpc;
	u32 apic_lvt0;
	u32 apic_lvt1;
	u32 apic_lvterr;
	u32 apic_tmict;
	u32 apic_tdcr;
	u32 apic_thmr;
	u32 apic_cmci;
};

KOVRA_BEGIN_DECLS

/* The chosen driver and the records it is chosen from. */
extern struct apic *apic;
extern struct apic apic_flat;
extern struct apic apic_physflat;
extern struct apic apic_x2apic_phys;
extern struct apic apic_x2apic_cluster;
extern struct apic apic_noop;
/* The Xen paravirtual driver, first in the probe list. */
extern struct apic xen_pv_apic;
/* The ordered probe list (null-terminated by its bound). */
extern struct apic *const __apicdrivers[];
extern struct apic *const *const __apicdrivers_end;

extern int x2apic_mode;
extern int x2apic_phys;
extern int x2apic_state;
extern physid_mask_t phys_cpu_present_map;

/* Discovery and registration. */
extern unsigned long mp_lapic_addr;
extern unsigned long apic_phys;
extern unsigned int boot_cpu_physical_apicid;
extern u8 boot_cpu_apic_version;
extern unsigned int max_physical_apicid;
extern unsigned int num_processors;
extern unsigned int disabled_cpus;
extern unsigned int disabled_cpu_apicid;
extern int cpuid_to_apicid[];
extern int nr_logical_cpuids;
DECLARE_PER_CPU(u16, x86_cpu_to_apicid);
DECLARE_PER_CPU(u16, x86_bios_cpu_apicid);
DECLARE_PER_CPU(u32, x86_cpu_to_acpiid);
extern u16 *x86_cpu_to_apicid_early_ptr;
extern u16 *x86_bios_cpu_apicid_early_ptr;
extern u32 *x86_cpu_to_acpiid_early_ptr;
DECLARE_PER_CPU(u32, x86_cpu_to_logical_apicid);
DECLARE_PER_CPU(struct cpumask, cpus_in_cluster);
DECLARE_PER_CPU(struct cpumask, ipi_mask);

/* Set-up state. */
extern int disable_apic;
extern unsigned int apic_verbosity;
extern int apic_extnmi;
extern struct apic_pm_state_s apic_pm_state;
extern u32 eilvt_offsets[APIC_EILVT_NR_MAX];

#define APIC_QUIET	0
#define APIC_VERBOSE	1
#define APIC_DEBUG	2

/* Prints only when the APIC verbosity is at least v. */
#define apic_printk(v, s, ...) \
	do { if ((v) <= apic_verbosity) printk(s, ##__VA_ARGS__); } while (0)

#define APIC_EXTNMI_BSP		0
#define APIC_EXTNMI_ALL		1
#define APIC_EXTNMI_NONE	2

/* Register access through the chosen driver. */
static inline u32 apic_read(u32 reg)
{
	return apic->read(reg);
}

static inline void apic_write(u32 reg, u32 val)
{
	apic->write(reg, val);
}

static inline void apic_eoi(void)
{
	apic->eoi_write(APIC_EOI, APIC_EOI_ACK);
}

static inline u64 apic_icr_read(void)
{
	return apic->icr_read();
}

static inline void apic_icr_write(u32 low, u32 high)
{
	apic->icr_write(low, high);
}

static inline void apic_wait_icr_idle(void)
{
	apic->wait_icr_idle();
}

static inline u32 safe_apic_wait_icr_idle(void)
{
	return apic->safe_wait_icr_idle();
}

void ack_APIC_irq(void);
int lapic_get_maxlvt(void);
unsigned int read_apic_id(void);
int hard_smp_processor_id(void);

/* The memory-mapped and MSR accessors of the drivers. */
u32 native_apic_mem_read(u32 reg);
void native_apic_mem_write(u32 reg, u32 v);
u32 native_apic_msr_read(u32 reg);
void native_apic_msr_write(u32 reg, u32 v);
void native_apic_msr_eoi_write(u32 reg, u32 v);
u64 native_apic_icr_read(void);
void native_apic_icr_write(u32 low, u32 id);
u64 native_x2apic_icr_read(void);
void native_x2apic_icr_write(u32 low, u32 id);
void native_apic_wait_icr_idle(void);
u32 native_safe_apic_wait_icr_idle(void);
void native_x2apic_wait_icr_idle(void);
u32 native_safe_x2apic_wait_icr_idle(void);

/* Callbacks several drivers share. */
int default_apic_id_valid(int apicid);
int x2apic_apic_id_valid(int apicid);
int x2apic_apic_id_registered(void);
int flat_apic_id_registered(void);
unsigned int flat_get_apic_id(unsigned long x);
unsigned long set_apic_id(unsigned int id);
unsigned int x2apic_get_apic_id(unsigned long id);
unsigned long x2apic_set_apic_id(unsigned int id);
int flat_phys_pkg_id(int cpuid_apic, int index_msb);
int x2apic_phys_pkg_id(int cpuid_apic, int index_msb);
const struct cpumask *online_target_cpus(void);
void flat_init_apic_ldr(void);
void default_init_apic_ldr(void);
int default_cpu_mask_to_apicid_and(const struct cpumask *cpumask, const struct cpumask *andmask,
				   unsigned int *apicid);
int flat_cpu_mask_to_apicid_and(const struct cpumask *cpumask, const struct cpumask *andmask,
				unsigned int *apicid);
void default_vector_allocation_domain(int cpu, struct cpumask *retmask,
				      const struct cpumask *mask);
void flat_vector_allocation_domain(int cpu, struct cpumask *retmask, const struct cpumask *mask);
unsigned long default_check_apicid_used(physid_mask_t *map, int apicid);
void default_ioapic_phys_id_map(physid_mask_t *phys_map, physid_mask_t *retmap);
void physid_set_mask_of_physid(int physid, physid_mask_t *map);
int default_cpu_present_to_apicid(int mps_cpu);
int default_check_phys_apicid_present(int phys_apicid);
void default_inquire_remote_apic(int apicid);
int x2apic_fadt_phys_mode(bool verbose);
int x2apic_cpu_mask_to_apicid_and(const struct cpumask *cpumask, const struct cpumask *andmask,
				  unsigned int *apicid);

/* Selection. */
int default_acpi_madt_oem_check(char *oem_id, char *oem_table_id);
void default_setup_apic_routing(void);
void apic_set_eoi_write(void (*eoi_write)(u32 reg, u32 v));
bool x2apic_enabled(void);

/* Discovery, x2APIC mode and processor registration. */
void check_x2apic(void);
void register_lapic_address(unsigned long address);
void init_apic_mappings(void);
void enable_IR_x2apic(void);
void x2apic_setup(void);
void __x2apic_enable(void);
void __x2apic_disable(void);
int __generic_processor_info(int apicid, int version, bool enabled);
int generic_processor_info(int apicid, int version);
int apic_is_clustered_box(void);
/* The APIC timer's input in Hz per tick, when the bus clock is known. */
extern unsigned int lapic_timer_frequency;
/* Rescales the TSC-deadline timers after the TSC's frequency changed. */
void lapic_update_tsc_freq(void);

/* Set-up, teardown and the APIC's own interrupts. */
void init_bsp_APIC(void);
int APIC_init_uniprocessor(void);
int apic_bsp_setup(bool upmode);
void apic_ap_setup(void);
void setup_local_APIC(void);
void lapic_setup_esr(void);
void sync_Arb_IDs(void);
void clear_local_APIC(void);
void disable_local_APIC(void);
void lapic_shutdown(void);
void disconnect_bsp_APIC(int virt_wire_setup);
int setup_APIC_eilvt(u8 offset, u8 vector, u8 msg_type, u8 mask);
void smp_spurious_interrupt(struct pt_regs *regs);
void smp_error_interrupt(struct pt_regs *regs);
void smp_trace_spurious_interrupt(struct pt_regs *regs);
void smp_trace_error_interrupt(struct pt_regs *regs);
int lapic_suspend(void);
void lapic_resume(void);

KOVRA_END_DECLS

#endif
