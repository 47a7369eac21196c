/* Processor set-up, local APIC, legacy PIC, IPIs and machine check: not
 * built yet.  What the exception code needs of the processor set-up is
 * here: each CPU's task-state segment with its interrupt-stack-table
 * stacks, loaded with the IDT.  No APIC is programmed and interrupts stay
 * off, so none of the interrupt handlers below can run. */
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

/* NMI handling: every NMI is unknown until the NMI code exists. */
void do_nmi(struct pt_regs *regs, long error_code)
{
	printk(KERN_EMERG "Uhhuh. NMI received for unknown reason %02x on CPU %d.\n", 0,
	       smp_processor_id());
}

/* The paravirtual asynchronous page fault never happens on bare hardware. */
void do_async_page_fault(struct pt_regs *regs, unsigned long error_code)
{
	do_page_fault(regs, error_code);
}

void smp_irq_move_cleanup_interrupt(struct pt_regs *regs) {}
void smp_reboot_interrupt(struct pt_regs *regs) {}
void smp_apic_timer_interrupt(struct pt_regs *regs) {}
void smp_trace_apic_timer_interrupt(struct pt_regs *regs) {}
void smp_deferred_error_interrupt(struct pt_regs *regs) {}
void smp_trace_deferred_error_interrupt(struct pt_regs *regs) {}
void smp_threshold_interrupt(struct pt_regs *regs) {}
void smp_trace_threshold_interrupt(struct pt_regs *regs) {}
void smp_thermal_interrupt(struct pt_regs *regs) {}
void smp_trace_thermal_interrupt(struct pt_regs *regs) {}
void smp_call_function_single_interrupt(struct pt_regs *regs) {}
void smp_trace_call_function_single_interrupt(struct pt_regs *regs) {}
void smp_call_function_interrupt(struct pt_regs *regs) {}
void smp_trace_call_function_interrupt(struct pt_regs *regs) {}
void smp_reschedule_interrupt(struct pt_regs *regs) {}
void smp_trace_reschedule_interrupt(struct pt_regs *regs) {}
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
