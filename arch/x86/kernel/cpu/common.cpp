/*
 * Each processor's own architectural state: its descriptor table and
 * per-CPU segment base, the system-call MSRs, the task-state segment with
 * the exception stacks and the I/O bitmap, the debug registers; and the
 * debug-stack helpers of the NMI path.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/device.h>
#include <kovra/init.h>
#include <kovra/mm_types.h>
#include <kovra/mmzone.h>
#include <kovra/nodemask.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/apic.h>
#include <asm/desc.h>
#include <asm/fpu/internal.h>
#include <asm/microcode.h>
#include <asm/msr.h>
#include <asm/numa.h>
#include <asm/processor.h>
#include <asm/setup_arch.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include "cpu.h"
#include <kovra/preempt.h>
#include <kovra/sched.h>
#include <kovra/start.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

/* The descriptor values of the flat 64-bit model; the TSS, LDT and TLS
 * slots are filled when each CPU is set up. */
DEFINE_PER_CPU_PAGE_ALIGNED(struct gdt_page, gdt_page) = { {
	{ 0 },
	{ 0x00cf9b000000ffffULL },	/* 0x08: 32-bit kernel code */
	{ 0x00af9b000000ffffULL },	/* 0x10: 64-bit kernel code */
	{ 0x00cf93000000ffffULL },	/* 0x18: kernel data */
	{ 0x00cffb000000ffffULL },	/* 0x23: 32-bit user code */
	{ 0x00cff3000000ffffULL },	/* 0x2b: user data */
	{ 0x00affb000000ffffULL },	/* 0x33: 64-bit user code */
} };

DEFINE_PER_CPU(int, cpu_number);
/* Every CPU starts on the kernel's own address space. */
DEFINE_PER_CPU_SHARED_ALIGNED(struct tlb_state, cpu_tlbstate) = { &init_mm, 0, ~0UL };

/* The boot task's stack top until cpu_init loads the running task's. */
DEFINE_PER_CPU_SHARED_ALIGNED(struct tss_struct, cpu_tss) = {
	.x86_tss = {
		.reserved1 = 0,
		.sp0 = (unsigned long)init_thread_union + THREAD_SIZE,
		.sp1 = 0, .sp2 = 0, .reserved2 = 0, .ist = {}, .reserved3 = 0, .reserved4 = 0,
		.reserved5 = 0,
		.io_bitmap_base = INVALID_IO_BITMAP_OFFSET,
	},
	.pad = {},
	.io_bitmap = {},
};
DEFINE_PER_CPU(struct orig_ist, orig_ist);
DEFINE_PER_CPU(int, debug_stack_usage);
DEFINE_PER_CPU(unsigned long, debug_stack_addr);
DEFINE_PER_CPU(int, debug_idt_ctr);

struct cpumask cpu_initialized_mask;
struct cpumask cpu_callout_mask;
struct cpumask cpu_callin_mask;
struct cpumask cpu_sibling_setup_mask;

static const unsigned int exception_stack_sizes[N_EXCEPTION_STACKS] = {
	EXCEPTION_STKSZ, EXCEPTION_STKSZ, DEBUG_STKSZ, EXCEPTION_STKSZ,
};

void load_percpu_segment(int cpu)
{
	__asm__ __volatile__("movl %0, %%gs" :: "r"(0) : "memory");
	wrmsrl(MSR_GS_BASE, (unsigned long)irq_stack_union + per_cpu_offset(cpu));
}

/* The stack-protector canary lies in the per-CPU area: the GS selector is
 * loaded before the base changes, and both copies hold the same canary
 * while the switch happens. */
void switch_to_new_gdt(int cpu)
{
	struct desc_ptr gdt_descr;

	gdt_descr.address = (unsigned long)&gdt_page + per_cpu_offset(cpu);
	gdt_descr.size = GDT_ENTRIES * 8 - 1;
	load_gdt(&gdt_descr);
	load_percpu_segment(cpu);
}

void syscall_init(void)
{
	wrmsr(MSR_STAR, 0, ((u32)__USER32_CS << 16) | __KERNEL_CS);
	wrmsrl(MSR_LSTAR, (unsigned long)entry_SYSCALL_64);
	wrmsrl(MSR_CSTAR, (unsigned long)entry_SYSCALL_compat);
	/* Processors without SYSENTER in long mode fault on these. */
	wrmsrl_safe(MSR_IA32_SYSENTER_CS, (u64)__KERNEL_CS);
	wrmsrl_safe(MSR_IA32_SYSENTER_ESP, 0ULL);
	wrmsrl_safe(MSR_IA32_SYSENTER_EIP, (u64)(unsigned long)entry_SYSENTER_compat);
	/* TF, IF, DF, IOPL, NT and AC are clear on entry. */
	wrmsrl(MSR_SYSCALL_MASK, 0x47700);
}

/* The IDT that the debug-stack state calls for. */
static void load_current_idt(void)
{
	if (this_cpu_read(debug_idt_ctr))
		load_idt(&debug_idt_descr);
	else if (trace_idt_ctr)
		load_idt(&trace_idt_descr);
	else
		load_idt(&idt_descr);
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
	load_current_idt();
}

void debug_stack_reset(void)
{
	if (WARN_ON(!this_cpu_read(debug_idt_ctr)))
		return;
	this_cpu_write(debug_idt_ctr, this_cpu_read(debug_idt_ctr) - 1);
	if (this_cpu_read(debug_idt_ctr) == 0)
		load_current_idt();
}

/* A 16-byte available 64-bit TSS descriptor. */
static void set_tss_desc(int cpu, const void *addr)
{
	struct desc_struct *d = per_cpu(gdt_page, cpu).gdt;
	unsigned long base = (unsigned long)addr;
	u32 limit = IO_BITMAP_TSS_LIMIT;
	u64 desc[2];

	desc[0] = (limit & 0xffffUL) | ((base & 0xffffffUL) << 16) | (0x89ULL << 40) |
		  ((u64)((limit >> 16) & 0xf) << 48) | (((base >> 24) & 0xffUL) << 56);
	desc[1] = base >> 32;
	write_gdt_entry(d, GDT_ENTRY_TSS, desc, DESC_TSS);
}

void cpu_init(void)
{
	struct orig_ist *oist;
	struct tss_struct *t;
	int cpu;

	/* Wait for the master to let this CPU go on. */
	cpu = smp_processor_id();
	if (cpumask_test_and_set_cpu(cpu, &cpu_initialized_mask))
		WARN(1, "CPU#%d already initialized!\n", cpu);
	while (!cpumask_test_cpu(cpu, &cpu_callout_mask))
		cpu_relax();

	cr4_init_shadow();
	load_ucode_ap();

	t = &per_cpu(cpu_tss, cpu);
	oist = &per_cpu(orig_ist, cpu);

	if (cpu_to_node(cpu) == 0 && early_cpu_to_node(cpu) != NUMA_NO_NODE)
		set_cpu_numa_node(cpu, early_cpu_to_node(cpu));

	pr_debug("Initializing CPU#%d\n", cpu);

	cr4_clear_bits(X86_CR4_VME | X86_CR4_PVI | X86_CR4_TSD | X86_CR4_DE);

	switch_to_new_gdt(cpu);
	__asm__ __volatile__("movl %0, %%fs" :: "r"(0) : "memory");
	load_current_idt();

	syscall_init();
	wrmsrl(MSR_FS_BASE, 0);
	wrmsrl(MSR_KERNEL_GS_BASE, 0);
	__asm__ __volatile__("" ::: "memory");

	x86_configure_nx();
	x2apic_setup();

	/* The exception stacks: laid out once, kept over hot-plug. */
	if (!oist->ist[0]) {
		char *estacks = (char *)&per_cpu(exception_stacks, cpu);

		for (int v = 0; v < N_EXCEPTION_STACKS; v++) {
			estacks += exception_stack_sizes[v];
			oist->ist[v] = t->x86_tss.ist[v] = (unsigned long)estacks;
			if (v == DEBUG_STACK - 1)
				per_cpu(debug_stack_addr, cpu) = (unsigned long)estacks;
		}
	}

	/* Every port is denied until a task installs its own bitmap. */
	t->x86_tss.io_bitmap_base = IO_BITMAP_OFFSET;
	for (unsigned int i = 0; i <= IO_BITMAP_LONGS; i++)
		t->io_bitmap[i] = ~0UL;

	init_mm.mm_count.inc_relaxed();
	this_cpu_write(cpu_tlbstate.active_mm, &init_mm);
	BUG_ON(task_has_mm(current));
	if (this_cpu_read(cpu_tlbstate.state) == TLB_STATE_IN_USE)
		this_cpu_write(cpu_tlbstate.state, TLB_STATE_LAZY);

	load_sp0(t, current_thread());
	set_tss_desc(cpu, t);
	load_TR_desc();
	set_ldt(nullptr, 0);

	/* Clear the debug registers; DR4 and DR5 alias DR6 and DR7. */
	__asm__ __volatile__("mov %0, %%db0\n\t"
			     "mov %0, %%db1\n\t"
			     "mov %0, %%db2\n\t"
			     "mov %0, %%db3\n\t"
			     "mov %0, %%db6\n\t"
			     "mov %0, %%db7" :: "r"(0UL));

	fpu__init_cpu();
}

void bsp_resume(void)
{
	if (this_cpu->c_bsp_resume)
		this_cpu->c_bsp_resume(&boot_cpu_data);
}

static struct syscore_ops cpu_syscore_ops = {
	{ nullptr, nullptr }, nullptr, bsp_resume, nullptr,
};

static int __init init_cpu_syscore(void)
{
	register_syscore_ops(&cpu_syscore_ops);
	return 0;
}
core_initcall(init_cpu_syscore);

/* The running task; the boot CPU starts with the first task. */
DEFINE_PER_CPU(struct task_struct *, current_task) = &init_task;
EXPORT_SYMBOL(current_task);

/* Start-up counts as one preemption disable until the boot task becomes
 * the idle task and the scheduler takes over. */
DEFINE_PER_CPU(int, __preempt_count) = 1;
EXPORT_SYMBOL(__preempt_count);

KOVRA_END_DECLS
