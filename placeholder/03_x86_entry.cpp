/* x86 entry, exceptions and task context: the parts that are not built yet.
 *
 * A stopped CPU halts for ever. */
#include <asm/delay.h>
#include <asm/fpu/internal.h>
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
#include <kovra/start.h>
#include <asm/setup_arch.h>
#include <asm/io.h>
#include <asm/mc146818rtc.h>
#include <kovra/errno.h>
#include <kovra/dmi.h>
#include <asm/x86_init_defaults.h>
#include <kovra/jiffies.h>
#include <asm/fixmap.h>
#include <asm/pgtable_types.h>
#include <kovra/nmi.h>
#include <asm/paravirt.h>

KOVRA_BEGIN_DECLS

extern char init_thread_union[];

extern char irq_stack_union[];

DECLARE_PER_CPU(char[EXCEPTION_STACKS_SIZE], exception_stacks);

void stop_this_cpu(void *dummy)
{
	for (;;)
		__asm__ __volatile__("cli; hlt");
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

void map_vsyscall(void) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* Without a calibrated delay loop, a generous spin stands in. */
void udelay(unsigned long usecs)
{
	for (unsigned long i = 0; i < usecs * 1000; i++)
		__asm__ __volatile__("pause" ::: "memory");
}

KOVRA_END_DECLS

struct thread_struct;

struct qspinlock;

struct cpumask;

struct mm_struct;
KOVRA_BEGIN_DECLS

extern u64 __supported_pte_mask;

extern pteval_t level1_fixmap_pgt[512];

/* The 64-bit system-call entry is not built yet, so nothing returns to
 * user mode through it. */
__asm__(".pushsection .text, \"ax\"\n"
	".globl native_usergs_sysret64\n"
	".type native_usergs_sysret64, @function\n"
	"native_usergs_sysret64:\n\t"
	"ud2\n"
	".size native_usergs_sysret64, . - native_usergs_sysret64\n"
	".popsection\n");

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

extern char init_thread_union[];

/* Only the flat 64-bit kernel segment exists. */
unsigned long convert_ip_to_linear(struct task_struct *child, struct pt_regs *regs)
{
	return regs->ip;
}

void send_sigtrap(struct task_struct *tsk, struct pt_regs *regs, int error_code, int si_code) {}

void syscall_return_slowpath(struct pt_regs *regs) {}

void prepare_exit_to_usermode(struct pt_regs *regs) {}

void exit_idle(void) {}

/* The boot task uses no FPU state; a kernel-mode FPU fault is fatal. */
int fpu__exception_code(struct task_struct *tsk, int trap_nr)
{
	return 0;
}

void fpu__save(struct task_struct *tsk) {}

void fpu__restore(struct task_struct *tsk) {}

/* No vsyscall page is mapped. */
int emulate_vsyscall(struct pt_regs *regs, unsigned long address)
{
	return 0;
}

/* The register dump of oops reports. */
void __show_regs(struct pt_regs *regs, int all)
{
	unsigned long cr0, cr2, cr3, cr4, fs, gs, shadowgs;
	unsigned int fsindex, gsindex, ds, es;
	unsigned long d0, d1, d2, d3, d6, d7;

	printk(KERN_DEFAULT "RIP: %04lx:[<%016lx>] ", regs->cs & 0xffff, regs->ip);
	printk_address(regs->ip);
	printk(KERN_CONT "\n");
	printk(KERN_DEFAULT "RSP: %04lx:%016lx  EFLAGS: %08lx\n", regs->ss, regs->sp, regs->flags);
	printk(KERN_DEFAULT "RAX: %016lx RBX: %016lx RCX: %016lx\n", regs->ax, regs->bx, regs->cx);
	printk(KERN_DEFAULT "RDX: %016lx RSI: %016lx RDI: %016lx\n", regs->dx, regs->si, regs->di);
	printk(KERN_DEFAULT "RBP: %016lx R08: %016lx R09: %016lx\n", regs->bp, regs->r8, regs->r9);
	printk(KERN_DEFAULT "R10: %016lx R11: %016lx R12: %016lx\n", regs->r10, regs->r11, regs->r12);
	printk(KERN_DEFAULT "R13: %016lx R14: %016lx R15: %016lx\n", regs->r13, regs->r14, regs->r15);

	__asm__ __volatile__("movl %%ds, %0" : "=r"(ds));
	__asm__ __volatile__("movl %%es, %0" : "=r"(es));
	__asm__ __volatile__("movl %%fs, %0" : "=r"(fsindex));
	__asm__ __volatile__("movl %%gs, %0" : "=r"(gsindex));
	{
		unsigned int lo, hi;
		__asm__ __volatile__("rdmsr" : "=a"(lo), "=d"(hi) : "c"(MSR_FS_BASE));
		fs = (unsigned long)hi << 32 | lo;
		__asm__ __volatile__("rdmsr" : "=a"(lo), "=d"(hi) : "c"(MSR_GS_BASE));
		gs = (unsigned long)hi << 32 | lo;
		__asm__ __volatile__("rdmsr" : "=a"(lo), "=d"(hi) : "c"(MSR_KERNEL_GS_BASE));
		shadowgs = (unsigned long)hi << 32 | lo;
	}
	if (!all)
		return;

	cr0 = native_read_cr0();
	cr2 = native_read_cr2();
	cr3 = native_read_cr3();
	cr4 = native_read_cr4();
	printk(KERN_DEFAULT "FS:  %016lx(%04x) GS:%016lx(%04x) knlGS:%016lx\n", fs, fsindex, gs,
	       gsindex, shadowgs);
	printk(KERN_DEFAULT "CS:  %04lx DS: %04x ES: %04x CR0: %016lx\n", regs->cs, ds, es, cr0);
	printk(KERN_DEFAULT "CR2: %016lx CR3: %016lx CR4: %016lx\n", cr2, cr3, cr4);

	__asm__ __volatile__("mov %%db0, %0" : "=r"(d0));
	__asm__ __volatile__("mov %%db1, %0" : "=r"(d1));
	__asm__ __volatile__("mov %%db2, %0" : "=r"(d2));
	__asm__ __volatile__("mov %%db3, %0" : "=r"(d3));
	__asm__ __volatile__("mov %%db6, %0" : "=r"(d6));
	__asm__ __volatile__("mov %%db7, %0" : "=r"(d7));
	if (!((d0 == 0) && (d1 == 0) && (d2 == 0) && (d3 == 0) && (d6 == 0xffff0ff0UL) &&
	      (d7 == 0x400))) {
		printk(KERN_DEFAULT "DR0: %016lx DR1: %016lx DR2: %016lx\n", d0, d1, d2);
		printk(KERN_DEFAULT "DR3: %016lx DR6: %016lx DR7: %016lx\n", d3, d6, d7);
	}
}

/* The FPU stays as the boot code left it: the kernel uses no FPU state. */
void fpu__init_system(struct cpuinfo_x86 *c) {}
void fpu__init_cpu(void) {}
void select_idle_routine(const struct cpuinfo_x86 *c) {}
void init_amd_e400_c1e_mask(void) {}
void use_mwaitx_delay(void) {}

/* The trace IDT is never switched to. */
int trace_idt_ctr;
struct desc_ptr trace_idt_descr;

KOVRA_END_DECLS
