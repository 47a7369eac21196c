/* x86 processor, interrupt controllers and machine check: the parts that are
 * not built yet.
 *
 * Processor set-up, local APIC, legacy PIC, IPIs and machine check: not built
 * yet. What the exception code needs of the processor set-up is here: each
 * CPU's task-state segment with its interrupt-stack-table stacks, loaded with
 * the IDT. No APIC is programmed and interrupts stay off, so none of the
 * interrupt handlers below can run.
 *
 * Processor identification, APIC, MTRR, microcode and machine check: not
 * built yet. The boot processor's vendor, family, model, address widths and
 * the capability words that code patching and the memory set-up test are read
 * here, as the full identification will read them.
 *
 * Memory type range registers: not built yet. Without them no range has a
 * memory type of its own, which is what "MTRRs disabled" reports. The boot
 * set-up still does what it does for the page attribute table: with the
 * firmware's MTRRs enabled, PAT is programmed on the boot processor with
 * caches written back around the change; without them PAT is turned off. */
#include <asm/irq.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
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
#include <asm/topology.h>
#include <kovra/init.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <kovra/irqflags.h>
#include <asm/pat.h>
#include <kovra/errno.h>
#include <kovra/dmi.h>
#include <asm/x86_init_defaults.h>

KOVRA_BEGIN_DECLS

extern char init_thread_union[];

extern char irq_stack_union[];

DECLARE_PER_CPU(char[EXCEPTION_STACKS_SIZE], exception_stacks);

DEFINE_PER_CPU_SHARED_ALIGNED(struct tss_struct, cpu_tss) = {
	.x86_tss = {
		.reserved1 = 0,
		.sp0 = (unsigned long)init_thread_union + THREAD_SIZE,
		.sp1 = 0, .sp2 = 0, .reserved2 = 0, .ist = {}, .reserved3 = 0, .reserved4 = 0,
		.reserved5 = 0,
		.io_bitmap_base = INVALID_IO_BITMAP_OFFSET,
	},
};

DEFINE_PER_CPU(struct orig_ist, orig_ist);

DEFINE_PER_CPU(int, debug_stack_usage);

DEFINE_PER_CPU(unsigned long, debug_stack_addr);

DEFINE_PER_CPU(int, debug_idt_ctr);

static const unsigned int exception_stack_sizes_ist[N_EXCEPTION_STACKS] = {
	EXCEPTION_STKSZ, EXCEPTION_STKSZ, DEBUG_STKSZ, EXCEPTION_STKSZ,
};

/* A 16-byte available 64-bit TSS descriptor. */
static void set_tss_desc(struct desc_struct *gdt, unsigned long base, unsigned int limit)
{
	u64 lo = (limit & 0xffffUL) | ((base & 0xffffffUL) << 16) | (0x89UL << 40) |
		 ((u64)((limit >> 16) & 0xf) << 48) | (((base >> 24) & 0xffUL) << 56);

	gdt[GDT_ENTRY_TSS].raw = lo;
	gdt[GDT_ENTRY_TSS + 1].raw = base >> 32;
}

void cpu_init(void)
{
	struct tss_struct *t = this_cpu_ptr(&cpu_tss);
	struct orig_ist *oist = this_cpu_ptr(&orig_ist);
	struct gdt_page *gdt = this_cpu_ptr(&gdt_page);
	char *estacks = (char *)this_cpu_ptr(&exception_stacks);

	load_idt(&idt_descr);

	/* The IST slots point at the tops of this CPU's exception stacks. */
	if (!oist->ist[0]) {
		for (int v = 0; v < N_EXCEPTION_STACKS; v++) {
			estacks += exception_stack_sizes_ist[v];
			oist->ist[v] = t->x86_tss.ist[v] = (unsigned long)estacks;
			if (v == DEBUG_STACK - 1)
				this_cpu_write(debug_stack_addr, (unsigned long)estacks);
		}
	}
	t->x86_tss.sp0 = (unsigned long)task_stack_page(current) + THREAD_SIZE;
	t->x86_tss.io_bitmap_base = INVALID_IO_BITMAP_OFFSET;

	set_tss_desc(gdt->gdt, (unsigned long)&t->x86_tss, sizeof(t->x86_tss) - 1);
	__asm__ __volatile__("ltr %w0" :: "q"(GDT_ENTRY_TSS * 8));
}

int is_debug_stack(unsigned long addr)
{
	return this_cpu_read(debug_stack_usage) ||
	       (addr <= this_cpu_read(debug_stack_addr) &&
		addr > (this_cpu_read(debug_stack_addr) - DEBUG_STKSZ));
}

void debug_stack_set_zero(void)
{
	this_cpu_write(debug_idt_ctr, this_cpu_read(debug_idt_ctr) + 1);
	load_idt(&debug_idt_descr);
}

void debug_stack_reset(void)
{
	if (WARN_ON(!this_cpu_read(debug_idt_ctr)))
		return;
	this_cpu_write(debug_idt_ctr, this_cpu_read(debug_idt_ctr) - 1);
	if (!this_cpu_read(debug_idt_ctr))
		load_idt(&idt_descr);
}

/* No APIC is set up: nothing to acknowledge or send. */
void ack_APIC_irq(void) {}

void apic_send_irq_work_self(void) {}

void init_bsp_APIC(void) {}

/* The legacy PIC is left as the firmware programmed it, with no
 * interrupt handed to the interrupt core. */
int nr_legacy_irqs(void)
{
	return 0;
}

void legacy_pic_init(int auto_eoi) {}

void legacy_irq_set_chip_and_handler(unsigned int irq) {}

atomic_t irq_err_count;

atomic_t irq_mis_count;

unsigned int mce_exception_count_of(unsigned int cpu)
{
	return 0;
}

unsigned int mce_poll_count_of(unsigned int cpu)
{
	return 0;
}

/* No machine-check banks are enabled; one would be fatal. */
static void unexpected_machine_check(struct pt_regs *regs, long error_code)
{
	panic("CPU %d: Machine Check Exception: %ld", smp_processor_id(), error_code);
}

void (*machine_check_vector)(struct pt_regs *regs, long error_code) = unexpected_machine_check;

void smp_irq_move_cleanup_interrupt(struct pt_regs *regs) {}

void smp_apic_timer_interrupt(struct pt_regs *regs) {}

void smp_trace_apic_timer_interrupt(struct pt_regs *regs) {}

void smp_deferred_error_interrupt(struct pt_regs *regs) {}

void smp_trace_deferred_error_interrupt(struct pt_regs *regs) {}

void smp_threshold_interrupt(struct pt_regs *regs) {}

void smp_trace_threshold_interrupt(struct pt_regs *regs) {}

void smp_thermal_interrupt(struct pt_regs *regs) {}

void smp_trace_thermal_interrupt(struct pt_regs *regs) {}

void smp_error_interrupt(struct pt_regs *regs) {}

void smp_trace_error_interrupt(struct pt_regs *regs) {}

void smp_spurious_interrupt(struct pt_regs *regs) {}

void smp_trace_spurious_interrupt(struct pt_regs *regs) {}

/* No CPU's APIC id has been read: every entry is the "none" value, so the
 * NUMA set-up finds no node through APIC ids. */
struct early_apicid_map {
	u16 map[NR_CPUS];
};

static constexpr struct early_apicid_map no_apicids(void)
{
	struct early_apicid_map m{};

	for (u16 &id : m.map)
		id = 0xFFFF;
	return m;
}

static struct early_apicid_map x86_cpu_to_apicid_early = no_apicids();

u16 *x86_cpu_to_apicid_early_ptr = x86_cpu_to_apicid_early.map;

DEFINE_PER_CPU(u16, x86_cpu_to_apicid) = 0xFFFF;

/* No BIOS APIC id and no ACPI processor id is known either. */
static struct early_apicid_map x86_bios_cpu_apicid_early = no_apicids();

u16 *x86_bios_cpu_apicid_early_ptr = x86_bios_cpu_apicid_early.map;

DEFINE_PER_CPU(u16, x86_bios_cpu_apicid) = 0xFFFF;

struct early_acpiid_map {
	u32 map[NR_CPUS];
};

static constexpr struct early_acpiid_map no_acpiids(void)
{
	struct early_acpiid_map m{};

	for (u32 &id : m.map)
		id = U32_MAX;
	return m;
}

static struct early_acpiid_map x86_cpu_to_acpiid_early = no_acpiids();

u32 *x86_cpu_to_acpiid_early_ptr = x86_cpu_to_acpiid_early.map;

DEFINE_PER_CPU(u32, x86_cpu_to_acpiid) = U32_MAX;

/* Until the processor set-up lands: a CPU's descriptor table and per-CPU
 * segment base come from its per-CPU area, as they will then.  The GS
 * selector stays null, so the base switches in one MSR write and the
 * stack-protector canary, the same in both copies, stays readable. */
void switch_to_new_gdt(int cpu)
{
	struct desc_ptr gdt_descr;

	gdt_descr.address = (unsigned long)&gdt_page + per_cpu_offset(cpu);
	gdt_descr.size = GDT_ENTRIES * 8 - 1;
	native_load_gdt(&gdt_descr);
	wrmsrl(MSR_GS_BASE, (unsigned long)irq_stack_union + per_cpu_offset(cpu));
}

/* Nothing to set up in this configuration. */
void setup_cpu_local_masks(void) {}

/* No IO-APIC is set up: only the legacy lines the PIC hands over exist,
 * and dynamic lines may start where the caller asks. */
int arch_probe_nr_irqs(void)
{
	return nr_legacy_irqs();
}

int arch_early_irq_init(void)
{
	return 0;
}

unsigned int arch_dynirq_lower_bound(unsigned int from)
{
	return from;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

struct cpuinfo_x86 boot_cpu_data;

int disable_apic;

u32 cpu_caps_cleared[NCAPINTS];

u32 cpu_caps_set[NCAPINTS];

DEFINE_PER_CPU_READ_MOSTLY(struct cpuinfo_x86, cpu_info);

static u8 vendor_of(unsigned int ebx, unsigned int ecx, unsigned int edx)
{
	char id[13];

	memcpy(id, &ebx, 4);
	memcpy(id + 4, &edx, 4);
	memcpy(id + 8, &ecx, 4);
	id[12] = '\0';
	if (!strcmp(id, "GenuineIntel"))
		return 0;
	if (!strcmp(id, "AuthenticAMD"))
		return 2;
	if (!strcmp(id, "CentaurHauls"))
		return 5;
	return 255;
}

void early_cpu_init(void)
{
	struct cpuinfo_x86 *c = &boot_cpu_data;
	unsigned int eax, ebx, ecx, edx, ext;

	memset(c->x86_capability, 0, sizeof(c->x86_capability));
	c->x86_phys_bits = 36;
	c->x86_virt_bits = 48;

	cpuid_count(0, 0, &eax, &ebx, &ecx, &edx);
	c->cpuid_level = (int)eax;
	c->x86_vendor = vendor_of(ebx, ecx, edx);
	c->x86 = 4;
	if (c->cpuid_level >= 1) {
		cpuid_count(1, 0, &eax, &ebx, &ecx, &edx);
		unsigned int family = (eax >> 8) & 0xf;
		c->x86 = (u8)(family == 0xf ? family + ((eax >> 20) & 0xff) : family);
		c->x86_model = (u8)(((eax >> 4) & 0xf) | (family >= 6 ? ((eax >> 16) & 0xf) << 4 : 0));
		c->x86_mask = (u8)(eax & 0xf);
		c->x86_capability[0] = edx;
		c->x86_capability[4] = ecx;
	}
	if (c->cpuid_level >= 7) {
		cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
		c->x86_capability[9] = ebx;
	}
	ext = cpuid_eax(0x80000000);
	if ((ext & 0xffff0000) == 0x80000000 && ext >= 0x80000001) {
		cpuid_count(0x80000001, 0, &eax, &ebx, &ecx, &edx);
		c->x86_capability[6] = ecx;
		c->x86_capability[1] = edx;
	}
	if (ext >= 0x80000008 && ext <= 0x8000ffff) {
		eax = cpuid_eax(0x80000008);
		c->x86_phys_bits = eax & 0xff;
		c->x86_virt_bits = (eax >> 8) & 0xff;
	}

	/* Fast string moves, as the vendors' set-up decides it. */
	if (c->x86_vendor == 0 && c->x86 == 6)
		set_cpu_cap(c, X86_FEATURE_REP_GOOD);
	if (c->x86_vendor == 2) {
		unsigned int sig = cpuid_eax(1);
		if (c->x86 >= 0x10 || (c->x86 == 0xf && ((sig >= 0xf48 && sig < 0xf50) || sig >= 0xf58)))
			set_cpu_cap(c, X86_FEATURE_REP_GOOD);
	}

	setup_force_cpu_cap(X86_FEATURE_ALWAYS);
}

void setup_clear_cpu_cap(unsigned int bit)
{
	clear_cpu_cap(&boot_cpu_data, bit);
	if (bit < NCAPINTS * 32)
		__atomic_fetch_or(&cpu_caps_cleared[bit / 32], 1u << (bit % 32), __ATOMIC_RELAXED);
}

void setup_force_cpu_cap(unsigned int bit)
{
	set_cpu_cap(&boot_cpu_data, bit);
	if (bit < NCAPINTS * 32)
		__atomic_fetch_or(&cpu_caps_set[bit / 32], 1u << (bit % 32), __ATOMIC_RELAXED);
}

void load_ucode_bsp(void) {}

void init_hypervisor_platform(void) {}

int mtrr_trim_uncached_memory(unsigned long end_pfn) { return 0; }

void check_x2apic(void) {}

void init_apic_mappings(void) {}

void io_apic_init_mappings(void) {}

void mcheck_init(void) {}

/* The capability words are final here: CPU 0's record takes them, and the
 * code is patched for them once, before any other processor could run it. */
void check_bugs(void)
{
	cpu_data(0) = boot_cpu_data;
	alternative_instructions();
}

/* No secondary CPU is brought up, so no core has a known sibling. */
DEFINE_PER_CPU(cpumask_var_t, cpu_sibling_map);

KOVRA_END_DECLS

#define MTRR_TYPE_INVALID	0xff

#define MSR_MTRRdefType		0x000002ff

#define MTRR_DEF_TYPE_E		(1U << 11)

#define CPUID_1_EDX_MTRR	(1U << 12)
KOVRA_BEGIN_DECLS

u8 mtrr_type_lookup(u64 start, u64 end, u8 *uniform)
{
	*uniform = 1;
	return MTRR_TYPE_INVALID;
}

void mtrr_bp_init(void)
{
	unsigned long flags;
	u64 deftype = 0;

	if (cpuid_edx(1) & CPUID_1_EDX_MTRR)
		rdmsrl(MSR_MTRRdefType, deftype);
	if (!(deftype & MTRR_DEF_TYPE_E)) {
		pr_info("MTRR: Disabled\n");
		pat_disable("MTRRs disabled, skipping PAT initialization too.");
		return;
	}

	local_irq_save(flags);
	__asm__ __volatile__("wbinvd" ::: "memory");
	__flush_tlb_all();
	pat_init();
	__flush_tlb_all();
	__asm__ __volatile__("wbinvd" ::: "memory");
	local_irq_restore(flags);
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void setup_boot_APIC_clock(void) {}

void setup_secondary_APIC_clock(void) {}

int native_setup_msi_irqs(struct pci_dev *dev, int nvec, int type) { return -ENOSYS; }

void native_teardown_msi_irq(unsigned int irq) {}

unsigned int native_io_apic_read(unsigned int apic, unsigned int reg) { return ~0u; }

void native_disable_io_apic(void) {}

KOVRA_END_DECLS
