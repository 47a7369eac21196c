/*
 * The local APIC of each CPU: where its page lives and whether it is
 * driven through MSRs (x2APIC), its set-up at boot and bring-up, its
 * teardown, save and restore, and its spurious and error interrupts.
 * Every register access goes through the chosen driver.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/delay.h>
#include <kovra/device.h>
#include <kovra/export.h>
#include <kovra/hardirq.h>
#include <kovra/init.h>
#include <kovra/ioport.h>
#include <kovra/irqflags.h>
#include <kovra/panic.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/fixmap.h>
#include <asm/hw_irq.h>
#include <asm/hypervisor.h>
#include <asm/io_apic.h>
#include <asm/irq_remapping.h>
#include <asm/mce.h>
#include <asm/mpspec.h>
#include <asm/msr.h>
#include <asm/perf_event.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/trace_irq_vectors.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <asm/x86_init_defaults.h>

KOVRA_BEGIN_DECLS

unsigned long mp_lapic_addr;
unsigned long apic_phys;
unsigned int boot_cpu_physical_apicid = -1U;
EXPORT_SYMBOL_GPL(boot_cpu_physical_apicid);
u8 boot_cpu_apic_version;
int x2apic_state;

int disable_apic;
unsigned int apic_verbosity;
int apic_extnmi = APIC_EXTNMI_BSP;
struct apic_pm_state_s apic_pm_state;
u32 eilvt_offsets[APIC_EILVT_NR_MAX];

static struct resource lapic_resource = {
	.start = 0, .end = 0, .name = "Local APIC", .flags = RESF_MEM | RESF_BUSY,
};

/* ------------------------------------------------------- register access */

static inline volatile u32 *apic_reg(u32 reg)
{
	return (volatile u32 *)(fix_to_virt(FIX_APIC_BASE) + reg);
}

u32 native_apic_mem_read(u32 reg)
{
	return *apic_reg(reg);
}

void native_apic_mem_write(u32 reg, u32 v)
{
	*apic_reg(reg) = v;
}

u32 native_apic_msr_read(u32 reg)
{
	u64 msr;

	if (reg == APIC_DFR)
		return -1U;
	rdmsrl(APIC_BASE_MSR + (reg >> 4), msr);
	return (u32)msr;
}

void native_apic_msr_write(u32 reg, u32 v)
{
	if (reg == APIC_DFR || reg == APIC_ID || reg == APIC_LDR || reg == APIC_LVR)
		return;
	wrmsr(APIC_BASE_MSR + (reg >> 4), v, 0);
}

void native_apic_msr_eoi_write(u32 reg, u32 v)
{
	wrmsr(APIC_BASE_MSR + (APIC_EOI >> 4), APIC_EOI_ACK, 0);
}

u64 native_apic_icr_read(void)
{
	u32 icr1 = apic_read(APIC_ICR);
	u32 icr2 = apic_read(APIC_ICR2);

	return icr1 | ((u64)icr2 << 32);
}

void native_apic_icr_write(u32 low, u32 id)
{
	unsigned long flags;

	local_irq_save(flags);
	apic_write(APIC_ICR2, SET_APIC_LOGICAL_ID(id));
	apic_write(APIC_ICR, low);
	local_irq_restore(flags);
}

u64 native_x2apic_icr_read(void)
{
	u64 val;

	rdmsrl(APIC_BASE_MSR + (APIC_ICR >> 4), val);
	return val;
}

void native_x2apic_icr_write(u32 low, u32 id)
{
	wrmsrl(APIC_BASE_MSR + (APIC_ICR >> 4), ((u64)id) << 32 | low);
}

void native_apic_wait_icr_idle(void)
{
	while (apic_read(APIC_ICR) & APIC_ICR_BUSY)
		cpu_relax();
}

u32 native_safe_apic_wait_icr_idle(void)
{
	u32 send_status;
	int timeout = 0;

	do {
		send_status = apic_read(APIC_ICR) & APIC_ICR_BUSY;
		if (!send_status)
			break;
		this_cpu_ptr(&irq_stat)->icr_read_retry_count++;
		udelay(100);
	} while (timeout++ < 1000);
	return send_status;
}

/* An x2APIC ICR write is not posted: nothing to wait for. */
void native_x2apic_wait_icr_idle(void)
{
}

u32 native_safe_x2apic_wait_icr_idle(void)
{
	return 0;
}

void ack_APIC_irq(void)
{
	apic_eoi();
}

int lapic_get_maxlvt(void)
{
	return (int)GET_APIC_MAXLVT(apic_read(APIC_LVR));
}

unsigned int read_apic_id(void)
{
	return apic->get_apic_id(apic_read(APIC_ID));
}

int hard_smp_processor_id(void)
{
	return (int)read_apic_id();
}

/* -------------------------------------------- discovery and x2APIC mode */

bool x2apic_enabled(void)
{
	u64 msr;

	if (!boot_cpu_has(X86_FEATURE_X2APIC))
		return false;
	if (rdmsrl_safe(MSR_IA32_APICBASE, &msr))
		return false;
	return msr & MSR_IA32_APICBASE_EXTD;
}

void __x2apic_enable(void)
{
	static bool printed;
	u64 msr;

	rdmsrl(MSR_IA32_APICBASE, msr);
	if (msr & MSR_IA32_APICBASE_EXTD)
		return;
	wrmsrl(MSR_IA32_APICBASE, msr | MSR_IA32_APICBASE_EXTD);
	if (!printed) {
		printed = true;
		pr_info("x2apic enabled\n");
	}
}

void __x2apic_disable(void)
{
	static bool printed;
	u64 msr;

	if (!boot_cpu_has(X86_FEATURE_APIC))
		return;
	rdmsrl(MSR_IA32_APICBASE, msr);
	if (!(msr & MSR_IA32_APICBASE_EXTD))
		return;
	/* Leaving x2APIC mode goes through the disabled state. */
	wrmsrl(MSR_IA32_APICBASE, msr & ~(MSR_IA32_APICBASE_ENABLE | MSR_IA32_APICBASE_EXTD));
	wrmsrl(MSR_IA32_APICBASE, msr & ~MSR_IA32_APICBASE_EXTD);
	if (!printed) {
		printed = true;
		pr_info("x2apic disabled\n");
	}
}

int __init setup_nox2apic(char *str)
{
	if (x2apic_enabled()) {
		u64 apicid = 0;

		rdmsrl_safe(APIC_BASE_MSR + (APIC_ID >> 4), &apicid);
		if ((u32)apicid >= 255) {
			pr_warn("Apicid: %08x, cannot enforce nox2apic\n", (u32)apicid);
			return 0;
		}
		pr_warn("x2apic already enabled.\n");
		__x2apic_disable();
	}
	setup_clear_cpu_cap(X86_FEATURE_X2APIC);
	x2apic_state = X2APIC_DISABLED;
	x2apic_mode = 0;
	return 0;
}
early_param("nox2apic", setup_nox2apic);

int __init setup_x2apic_phys(char *arg)
{
	x2apic_phys = 1;
	return 0;
}
early_param("x2apic_phys", setup_x2apic_phys);

void x2apic_setup(void)
{
	if (x2apic_state != X2APIC_ON) {
		__x2apic_disable();
		return;
	}
	__x2apic_enable();
}

static void x2apic_disable(void)
{
	u32 x2apic_id;

	if (x2apic_state == X2APIC_DISABLED)
		return;
	x2apic_id = read_apic_id();
	if (x2apic_id >= 255)
		panic("Cannot disable x2apic, id: %08x\n", x2apic_id);
	__x2apic_disable();
	register_lapic_address(mp_lapic_addr);
}

static void x2apic_enable(void)
{
	if (x2apic_state != X2APIC_OFF)
		return;
	x2apic_mode = 1;
	x2apic_state = X2APIC_ON;
	__x2apic_enable();
}

static void try_to_enable_x2apic(int remap_mode)
{
	if (x2apic_state == X2APIC_DISABLED)
		return;

	if (remap_mode != IRQ_REMAP_X2APIC_MODE) {
		/* Without remapping, IO-APIC and MSI messages reach only ids
		 * below 256, and only in physical mode. */
		if (max_physical_apicid > 255 || !hypervisor_x2apic_available()) {
			pr_info("x2apic: IRQ remapping doesn't support X2APIC mode\n");
			int was_on = x2apic_state == X2APIC_ON;

			x2apic_mode = 0;
			if (was_on)
				x2apic_disable();
			x2apic_state = X2APIC_DISABLED;
			return;
		}
		x2apic_phys = 1;
	}
	x2apic_enable();
}

void __init check_x2apic(void)
{
	if (x2apic_enabled()) {
		pr_info("x2apic: enabled by BIOS, switching to x2apic ops\n");
		x2apic_mode = 1;
		x2apic_state = X2APIC_ON;
	} else if (!boot_cpu_has(X86_FEATURE_X2APIC)) {
		x2apic_state = X2APIC_DISABLED;
	}
}

void __init enable_IR_x2apic(void)
{
	unsigned long flags;
	int ret, ir_stat;

	if (skip_ioapic_setup)
		return;

	ir_stat = irq_remapping_prepare();
	if (ir_stat < 0 && !boot_cpu_has(X86_FEATURE_X2APIC))
		return;

	ret = save_ioapic_entries();
	if (ret) {
		pr_info("Saving IO-APIC state failed: %d\n", ret);
		return;
	}

	local_irq_save(flags);
	legacy_pic_mask_all();
	mask_ioapic_entries();

	if (ir_stat >= 0)
		ir_stat = irq_remapping_enable();
	try_to_enable_x2apic(ir_stat);

	if (ir_stat < 0)
		restore_ioapic_entries();
	legacy_pic_restore_mask();
	local_irq_restore(flags);
}

void register_lapic_address(unsigned long address)
{
	mp_lapic_addr = address;

	if (!x2apic_mode) {
		set_fixmap_nocache(FIX_APIC_BASE, address);
		apic_printk(APIC_VERBOSE, "mapped APIC to %16lx (%16lx)\n",
			    fix_to_virt(FIX_APIC_BASE), address);
	}
	if (boot_cpu_physical_apicid == -1U) {
		boot_cpu_physical_apicid = read_apic_id();
		boot_cpu_apic_version = (u8)GET_APIC_VERSION(apic_read(APIC_LVR));
	}
}

void __init init_apic_mappings(void)
{
	unsigned int new_apicid;

	if (x2apic_mode) {
		boot_cpu_physical_apicid = read_apic_id();
		return;
	}

	if (!smp_found_config && !boot_cpu_has(X86_FEATURE_APIC)) {
		pr_info("No local APIC present\n");
		pr_info("APIC: disable apic facility\n");
		pr_info("APIC: switched to apic NOOP\n");
		apic = &apic_noop;
		return;
	}

	if (!smp_found_config)
		mp_lapic_addr = APIC_DEFAULT_PHYS_BASE;
	apic_phys = mp_lapic_addr;
	if (!acpi_lapic && !smp_found_config)
		register_lapic_address(apic_phys);

	/* The MP table may name another boot processor. */
	new_apicid = read_apic_id();
	if (boot_cpu_physical_apicid != new_apicid) {
		boot_cpu_physical_apicid = new_apicid;
		boot_cpu_apic_version = (u8)GET_APIC_VERSION(apic_read(APIC_LVR));
	}
}

/* --------------------------------------------------- the CPU's own APIC */

/* Without a mapped page or x2APIC there is no APIC to touch. */
static bool apic_accessible(void)
{
	return x2apic_mode || apic_phys;
}

void clear_local_APIC(void)
{
	int maxlvt;
	u32 v;

	if (!apic_accessible())
		return;

	maxlvt = lapic_get_maxlvt();
	/* Masking an entry whose vector is 0 may raise an APIC error. */
	if (maxlvt >= 3) {
		v = ERROR_APIC_VECTOR;
		apic_write(APIC_LVTERR, v | APIC_LVT_MASKED);
	}
	v = apic_read(APIC_LVTT);
	apic_write(APIC_LVTT, v | APIC_LVT_MASKED);
	v = apic_read(APIC_LVT0);
	apic_write(APIC_LVT0, v | APIC_LVT_MASKED);
	v = apic_read(APIC_LVT1);
	apic_write(APIC_LVT1, v | APIC_LVT_MASKED);
	if (maxlvt >= 4) {
		v = apic_read(APIC_LVTPC);
		apic_write(APIC_LVTPC, v | APIC_LVT_MASKED);
	}
	if (maxlvt >= 5) {
		v = apic_read(APIC_LVTTHMR);
		apic_write(APIC_LVTTHMR, v | APIC_LVT_MASKED);
	}
	if (maxlvt >= 6) {
		v = apic_read(APIC_LVTCMCI);
		if (!(v & APIC_LVT_MASKED))
			apic_write(APIC_LVTCMCI, v | APIC_LVT_MASKED);
	}

	apic_write(APIC_LVTT, APIC_LVT_MASKED);
	apic_write(APIC_LVT0, APIC_LVT_MASKED);
	apic_write(APIC_LVT1, APIC_LVT_MASKED);
	if (maxlvt >= 3)
		apic_write(APIC_LVTERR, APIC_LVT_MASKED);
	if (maxlvt >= 4)
		apic_write(APIC_LVTPC, APIC_LVT_MASKED);

	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	apic_read(APIC_ESR);
}

void disable_local_APIC(void)
{
	u32 value;

	if (!apic_accessible())
		return;
	clear_local_APIC();
	value = apic_read(APIC_SPIV);
	value &= ~APIC_SPIV_APIC_ENABLED;
	apic_write(APIC_SPIV, value);
}

void lapic_shutdown(void)
{
	unsigned long flags;

	if (!boot_cpu_has(X86_FEATURE_APIC) && (!smp_found_config || disable_apic))
		return;
	local_irq_save(flags);
	disable_local_APIC();
	local_irq_restore(flags);
}

void __init sync_Arb_IDs(void)
{
	/* Modern APICs and every AMD one arbitrate by their own ids. */
	if (boot_cpu_data.x86_vendor == X86_VENDOR_AMD || boot_cpu_data.x86 >= 0xf ||
	    GET_APIC_VERSION(apic_read(APIC_LVR)) > 0x13)
		return;

	apic_wait_icr_idle();
	apic_printk(APIC_DEBUG, "Synchronizing Arb IDs.\n");
	apic_write(APIC_ICR, APIC_DEST_ALLINC | APIC_INT_LEVELTRIG | APIC_DM_INIT);
}

void __init init_bsp_APIC(void)
{
	u32 value;

	if (smp_found_config || !boot_cpu_has(X86_FEATURE_APIC))
		return;

	clear_local_APIC();

	/* Virtual wire: the 8259A keeps delivering through LINT0. */
	value = apic_read(APIC_SPIV);
	value &= ~APIC_VECTOR_MASK;
	value |= APIC_SPIV_APIC_ENABLED;
	value |= APIC_SPIV_FOCUS_DISABLED;
	value |= SPURIOUS_APIC_VECTOR;
	apic_write(APIC_SPIV, value);

	apic_write(APIC_LVT0, APIC_DM_EXTINT);
	value = APIC_DM_NMI;
	if (apic_extnmi == APIC_EXTNMI_NONE)
		value |= APIC_LVT_MASKED;
	apic_write(APIC_LVT1, value);
}

void lapic_setup_esr(void)
{
	unsigned int oldvalue, value, maxlvt;

	if (apic->disable_esr) {
		pr_info("Leaving ESR disabled.\n");
		return;
	}

	maxlvt = (unsigned int)lapic_get_maxlvt();
	if (maxlvt > 3)		/* Pentium erratum 3AP */
		apic_write(APIC_ESR, 0);
	oldvalue = apic_read(APIC_ESR);

	value = ERROR_APIC_VECTOR;
	apic_write(APIC_LVTERR, value);

	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	value = apic_read(APIC_ESR);
	if (value != oldvalue)
		apic_printk(APIC_VERBOSE,
			    "ESR value before enabling vector: 0x%08x  after: 0x%08x\n", oldvalue,
			    value);
}

/* Acknowledges in-service interrupts a crashed kernel left behind, whose
 * bits would lock out their vectors. */
static void apic_pending_intr_clear(u64 tsc)
{
	long long max_loops = cpu_khz ? cpu_khz : 1000000;
	unsigned int queued;
	int acked = 0;
	bool have_tsc = boot_cpu_has(X86_FEATURE_TSC);

	do {
		queued = 0;
		for (int i = APIC_ISR_NR - 1; i >= 0; i--)
			queued |= apic_read(APIC_IRR + i * 0x10);

		for (int i = APIC_ISR_NR - 1; i >= 0; i--) {
			u32 value = apic_read(APIC_ISR + i * 0x10);

			for (int j = 31; j >= 0; j--) {
				if (value & (1u << j)) {
					ack_APIC_irq();
					acked++;
				}
			}
		}
		if (acked > 256) {
			pr_err("LAPIC pending interrupts after %d EOI\n", acked);
			return;
		}
		if (queued) {
			if (have_tsc && cpu_khz)
				max_loops = (long long)cpu_khz * 1024 - (long long)(rdtsc() - tsc);
			else
				max_loops--;
		}
	} while (queued && max_loops > 0);
	WARN_ON(max_loops <= 0);
}

void setup_local_APIC(void)
{
	int cpu = smp_processor_id();
	unsigned int value;
	u64 tsc = 0;

	if (boot_cpu_has(X86_FEATURE_TSC))
		tsc = rdtsc();

	if (disable_apic) {
		disable_ioapic_support();
		return;
	}

	perf_events_lapic_init();

	/* The firmware tables and the hardware must agree on this CPU. */
	BUG_ON(!apic->apic_id_registered());

	apic->init_apic_ldr();

	value = apic_read(APIC_TASKPRI);
	value &= ~APIC_TPRI_MASK;
	apic_write(APIC_TASKPRI, value);

	apic_pending_intr_clear(tsc);

	value = apic_read(APIC_SPIV);
	value &= ~APIC_VECTOR_MASK;
	value |= APIC_SPIV_APIC_ENABLED;
	value |= SPURIOUS_APIC_VECTOR;
	apic_write(APIC_SPIV, value);

	/* Only the boot CPU keeps ExtINT open, and only when the firmware
	 * left it open or the system runs in PIC mode. */
	value = apic_read(APIC_LVT0) & APIC_LVT_MASKED;
	if (!cpu && (pic_mode || !value)) {
		value = APIC_DM_EXTINT;
		apic_printk(APIC_VERBOSE, "enabled ExtINT on CPU#%d\n", cpu);
	} else {
		value = APIC_DM_EXTINT | APIC_LVT_MASKED;
		apic_printk(APIC_VERBOSE, "masked ExtINT on CPU#%d\n", cpu);
	}
	apic_write(APIC_LVT0, value);

	if ((!cpu && apic_extnmi != APIC_EXTNMI_NONE) || apic_extnmi == APIC_EXTNMI_ALL)
		value = APIC_DM_NMI;
	else
		value = APIC_DM_NMI | APIC_LVT_MASKED;
	apic_write(APIC_LVT1, value);

	if (!cpu)
		cmci_recheck();
}

int __init apic_bsp_setup(bool upmode)
{
	int id;

	if (upmode) {
		apic_write(APIC_ID, (u32)apic->set_apic_id(boot_cpu_physical_apicid));
		memset(&phys_cpu_present_map, 0, sizeof(phys_cpu_present_map));
		set_bit(boot_cpu_physical_apicid, phys_cpu_present_map.mask);
	}
	setup_local_APIC();

	if (x2apic_mode)
		id = (int)apic_read(APIC_LDR);
	else
		id = (int)(apic_read(APIC_LDR) >> 24) & 0xff;

	enable_IO_APIC();
	lapic_setup_esr();
	apic_pm_state.active = 1;
	irq_remap_enable_fault_handling();
	setup_IO_APIC();
	if (x86_init.timers.setup_percpu_clockev)
		x86_init.timers.setup_percpu_clockev();
	return id;
}

void apic_ap_setup(void)
{
	setup_local_APIC();
	lapic_setup_esr();
	apic_pm_state.active = 1;
}

int __init APIC_init_uniprocessor(void)
{
	if (disable_apic) {
		pr_info("Apic disabled\n");
		return -1;
	}
	if (!boot_cpu_has(X86_FEATURE_APIC)) {
		disable_apic = 1;
		pr_info("Apic disabled by BIOS\n");
		return -1;
	}
	if (!smp_found_config)
		disable_ioapic_support();

	default_setup_apic_routing();
	apic_bsp_setup(true);
	return 0;
}

void disconnect_bsp_APIC(int virt_wire_setup)
{
	unsigned int value;

	value = apic_read(APIC_SPIV);
	value &= ~APIC_VECTOR_MASK;
	value |= APIC_SPIV_APIC_ENABLED;
	value |= 0xf;
	apic_write(APIC_SPIV, value);

	if (!virt_wire_setup) {
		/* The 8259A is wired through LINT0: ExtINT, edge, high. */
		value = apic_read(APIC_LVT0);
		value &= ~(APIC_MODE_EXTINT << 8 | APIC_SEND_PENDING | APIC_INPUT_POLARITY |
			   APIC_LVT_REMOTE_IRR | APIC_LVT_LEVEL_TRIGGER | APIC_LVT_MASKED);
		value |= APIC_LVT_REMOTE_IRR | APIC_SEND_PENDING;
		value = SET_APIC_DELIVERY_MODE(value, APIC_MODE_EXTINT);
		apic_write(APIC_LVT0, value);
	} else {
		apic_write(APIC_LVT0, APIC_LVT_MASKED);
	}

	value = apic_read(APIC_LVT1);
	value &= ~(APIC_MODE_EXTINT << 8 | APIC_SEND_PENDING | APIC_INPUT_POLARITY |
		   APIC_LVT_REMOTE_IRR | APIC_LVT_LEVEL_TRIGGER | APIC_LVT_MASKED);
	value |= APIC_LVT_REMOTE_IRR | APIC_SEND_PENDING;
	value = SET_APIC_DELIVERY_MODE(value, APIC_MODE_NMI);
	apic_write(APIC_LVT1, value);
}

/* ---------------------------------------------------- the extended LVT */

static bool eilvt_entry_is_changeable(unsigned int old, unsigned int new_)
{
	return (old & APIC_EILVT_MASKED) || (new_ == APIC_EILVT_MASKED) ||
	       ((new_ & ~APIC_EILVT_MASKED) == old);
}

static unsigned int reserve_eilvt_offset(int offset, unsigned int new_)
{
	unsigned int rsvd, vector;

	if (offset >= APIC_EILVT_NR_MAX)
		return ~0U;

	rsvd = __atomic_load_n(&eilvt_offsets[offset], __ATOMIC_RELAXED);
	do {
		vector = rsvd & ~APIC_EILVT_MASKED;
		if (vector && !eilvt_entry_is_changeable(vector, new_))
			return rsvd;
	} while (!__atomic_compare_exchange_n(&eilvt_offsets[offset], &rsvd, new_, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));

	rsvd = new_ & ~APIC_EILVT_MASKED;
	if (rsvd && rsvd != vector)
		pr_info("LVT offset %d assigned for vector 0x%02x\n", offset, rsvd);
	return new_;
}

int setup_APIC_eilvt(u8 offset, u8 vector, u8 msg_type, u8 mask)
{
	unsigned long reg = APIC_EILVTn(offset);
	unsigned int new_, old, reserved;

	new_ = ((unsigned int)mask << 16) | ((unsigned int)msg_type << 8) | vector;
	old = apic_read((u32)reg);
	reserved = reserve_eilvt_offset(offset, new_);

	if (reserved != new_) {
		pr_err("[Firmware Bug]: cpu %d, try to use APIC%lX (LVT offset %d) for vector 0x%x, but the register is already in use for vector 0x%x on another cpu\n",
		       smp_processor_id(), reg, offset, new_, reserved);
		return -EINVAL;
	}
	if (!eilvt_entry_is_changeable(old, new_)) {
		pr_err("[Firmware Bug]: cpu %d, try to use APIC%lX (LVT offset %d) for vector 0x%x, but the register is already in use for vector 0x%x on this cpu\n",
		       smp_processor_id(), reg, offset, new_, old);
		return -EBUSY;
	}
	apic_write((u32)reg, new_);
	return 0;
}
EXPORT_SYMBOL_GPL(setup_APIC_eilvt);

/* ------------------------------------------------- the APIC's interrupts */

static void __smp_spurious_interrupt(u8 vector)
{
	u32 v;

	/* A real interrupt caught by the spurious vector is still in
	 * service and must be acknowledged; a true spurious one is not. */
	v = apic_read(APIC_ISR + ((vector & ~0x1f) >> 1));
	if (v & (1u << (vector & 0x1f)))
		ack_APIC_irq();

	this_cpu_ptr(&irq_stat)->irq_spurious_count++;
	pr_info("spurious APIC interrupt through vector %02x on CPU#%d, should never happen.\n",
		vector, smp_processor_id());
}

void smp_spurious_interrupt(struct pt_regs *regs)
{
	irq_enter();
	exit_idle();
	__smp_spurious_interrupt((u8)~regs->orig_ax);
	irq_exit();
}

/* The events fire only for a CPU that is online. */
void smp_trace_spurious_interrupt(struct pt_regs *regs)
{
	u8 vector = (u8)~regs->orig_ax;
	bool online = cpu_online(smp_processor_id());

	irq_enter();
	exit_idle();
	if (online)
		trace_spurious_apic_entry(vector);
	__smp_spurious_interrupt(vector);
	if (online)
		trace_spurious_apic_exit(vector);
	irq_exit();
}

static const char *const error_interrupt_reason[] = {
	"Send CS error",		/* APIC Error Bit 0 */
	"Receive CS error",		/* APIC Error Bit 1 */
	"Send accept error",		/* APIC Error Bit 2 */
	"Receive accept error",		/* APIC Error Bit 3 */
	"Redirectable IPI",		/* APIC Error Bit 4 */
	"Send illegal vector",		/* APIC Error Bit 5 */
	"Received illegal vector",	/* APIC Error Bit 6 */
	"Illegal register address",	/* APIC Error Bit 7 */
};

static void __smp_error_interrupt(void)
{
	u32 v;
	u32 i = 0;

	if (lapic_get_maxlvt() > 3)
		apic_write(APIC_ESR, 0);
	v = apic_read(APIC_ESR);
	ack_APIC_irq();
	irq_err_count.inc_relaxed();

	apic_printk(APIC_DEBUG, KERN_DEBUG "APIC error on CPU%d: %02x", smp_processor_id(), v);
	v &= 0xff;
	while (v) {
		if (v & 0x1)
			apic_printk(APIC_DEBUG, KERN_CONT " : %s", error_interrupt_reason[i]);
		i++;
		v >>= 1;
	}
	apic_printk(APIC_DEBUG, KERN_CONT "\n");
}

void smp_error_interrupt(struct pt_regs *regs)
{
	irq_enter();
	exit_idle();
	__smp_error_interrupt();
	irq_exit();
}

void smp_trace_error_interrupt(struct pt_regs *regs)
{
	bool online = cpu_online(smp_processor_id());

	irq_enter();
	exit_idle();
	if (online)
		trace_error_apic_entry(ERROR_APIC_VECTOR);
	__smp_error_interrupt();
	if (online)
		trace_error_apic_exit(ERROR_APIC_VECTOR);
	irq_exit();
}

/* ------------------------------------------------- suspend and resume */

int lapic_suspend(void)
{
	unsigned long flags;
	int maxlvt;

	if (!apic_pm_state.active)
		return 0;

	maxlvt = lapic_get_maxlvt();

	apic_pm_state.apic_id = apic_read(APIC_ID);
	apic_pm_state.apic_taskpri = apic_read(APIC_TASKPRI);
	apic_pm_state.apic_ldr = apic_read(APIC_LDR);
	apic_pm_state.apic_dfr = apic_read(APIC_DFR);
	apic_pm_state.apic_spiv = apic_read(APIC_SPIV);
	apic_pm_state.apic_lvtt = apic_read(APIC_LVTT);
	if (maxlvt >= 4)
		apic_pm_state.apic_lvtpc = apic_read(APIC_LVTPC);
	apic_pm_state.apic_lvt0 = apic_read(APIC_LVT0);
	apic_pm_state.apic_lvt1 = apic_read(APIC_LVT1);
	apic_pm_state.apic_lvterr = apic_read(APIC_LVTERR);
	apic_pm_state.apic_tmict = apic_read(APIC_TMICT);
	apic_pm_state.apic_tdcr = apic_read(APIC_TDCR);
	if (maxlvt >= 5)
		apic_pm_state.apic_thmr = apic_read(APIC_LVTTHMR);
	if (maxlvt >= 6)
		apic_pm_state.apic_cmci = apic_read(APIC_LVTCMCI);

	local_irq_save(flags);
	disable_local_APIC();
	irq_remapping_disable();
	local_irq_restore(flags);
	return 0;
}

void lapic_resume(void)
{
	unsigned int l, h;
	unsigned long flags;
	int maxlvt;

	if (!apic_pm_state.active)
		return;

	local_irq_save(flags);

	/* Nothing may fire while x2APIC and remapping come back. */
	mask_ioapic_entries();
	legacy_pic_mask_all();

	if (x2apic_mode) {
		__x2apic_enable();
	} else if (boot_cpu_data.x86 >= 6) {
		rdmsr(MSR_IA32_APICBASE, l, h);
		l &= ~MSR_IA32_APICBASE_BASE;
		l |= MSR_IA32_APICBASE_ENABLE | (u32)mp_lapic_addr;
		wrmsr(MSR_IA32_APICBASE, l, h);
	}

	maxlvt = lapic_get_maxlvt();
	apic_write(APIC_LVTERR, ERROR_APIC_VECTOR | APIC_LVT_MASKED);
	apic_write(APIC_ID, apic_pm_state.apic_id);
	apic_write(APIC_DFR, apic_pm_state.apic_dfr);
	apic_write(APIC_LDR, apic_pm_state.apic_ldr);
	apic_write(APIC_TASKPRI, apic_pm_state.apic_taskpri);
	apic_write(APIC_SPIV, apic_pm_state.apic_spiv);
	apic_write(APIC_LVT0, apic_pm_state.apic_lvt0);
	apic_write(APIC_LVT1, apic_pm_state.apic_lvt1);
	if (maxlvt >= 5)
		apic_write(APIC_LVTTHMR, apic_pm_state.apic_thmr);
	if (maxlvt >= 6)
		apic_write(APIC_LVTCMCI, apic_pm_state.apic_cmci);
	if (maxlvt >= 4)
		apic_write(APIC_LVTPC, apic_pm_state.apic_lvtpc);
	apic_write(APIC_LVTT, apic_pm_state.apic_lvtt);
	apic_write(APIC_TDCR, apic_pm_state.apic_tdcr);
	apic_write(APIC_TMICT, apic_pm_state.apic_tmict);
	apic_write(APIC_ESR, 0);
	apic_read(APIC_ESR);
	apic_write(APIC_LVTERR, apic_pm_state.apic_lvterr);
	apic_write(APIC_ESR, 0);
	apic_read(APIC_ESR);

	irq_remapping_reenable(x2apic_mode);

	local_irq_restore(flags);
}

static struct syscore_ops lapic_syscore_ops = {
	{ nullptr, nullptr }, lapic_suspend, lapic_resume, nullptr,
};

static int __init init_lapic_sysfs(void)
{
	if (boot_cpu_has(X86_FEATURE_APIC))
		register_syscore_ops(&lapic_syscore_ops);
	return 0;
}
core_initcall(init_lapic_sysfs);

static int __init lapic_insert_resource(void)
{
	if (!apic_phys)
		return -1;
	lapic_resource.start = apic_phys;
	lapic_resource.end = lapic_resource.start + PAGE_SIZE - 1;
	insert_resource(&iomem_resource, &lapic_resource);
	return 0;
}
late_initcall(lapic_insert_resource);

/* ------------------------------------------------------- boot options */

int __init parse_lapic(char *arg)
{
	disable_apic = 1;
	setup_clear_cpu_cap(X86_FEATURE_APIC);
	return 0;
}
early_param("disableapic", parse_lapic);

int __init parse_nolapic(char *arg)
{
	return parse_lapic(arg);
}
early_param("nolapic", parse_nolapic);

int __init apic_set_verbosity(char *arg)
{
	if (!arg) {
		skip_ioapic_setup = 0;
		return 0;
	}
	if (strcmp("debug", arg) == 0)
		apic_verbosity = APIC_DEBUG;
	else if (strcmp("verbose", arg) == 0)
		apic_verbosity = APIC_VERBOSE;
	else {
		pr_warn("APIC Verbosity level %s not recognised use apic=verbose or apic=debug\n",
			arg);
		return -EINVAL;
	}
	return 0;
}
early_param("apic", apic_set_verbosity);

int __init apic_set_extnmi(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strncmp("all", arg, 3))
		apic_extnmi = APIC_EXTNMI_ALL;
	else if (!strncmp("none", arg, 4))
		apic_extnmi = APIC_EXTNMI_NONE;
	else if (!strncmp("bsp", arg, 3))
		apic_extnmi = APIC_EXTNMI_BSP;
	else {
		pr_warn("Unknown external NMI delivery mode `%s' ignored\n", arg);
		return -EINVAL;
	}
	return 0;
}
early_param("apic_extnmi", apic_set_extnmi);

KOVRA_END_DECLS
