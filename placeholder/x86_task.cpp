/* Tasks, signals, the FPU, thread set-up and idle on x86: not built yet.
 * Start-up runs on the boot task alone, in kernel mode, on one stack: it
 * has no address space, no user context and no FPU state of its own.
 * Its architecture record lives here until tasks carry one. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/start.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/traps.h>

KOVRA_BEGIN_DECLS

extern char init_thread_union[];

static struct thread_struct init_thread = {
	.sp0 = 0,
	.sp = 0,
	.cr2 = 0,
	.trap_nr = 0,
	.error_code = 0,
	.debugreg6 = 0,
	.addr_limit = { TASK_SIZE_MAX },
	.sig_on_uaccess_err = 0,
	.uaccess_err = 0,
};
static unsigned long init_thread_flags;
static int init_pagefault_disabled;

struct thread_struct *task_thread(struct task_struct *tsk)
{
	return &init_thread;
}

void *task_stack_page(struct task_struct *tsk)
{
	return init_thread_union;
}

const char *task_comm(struct task_struct *tsk)
{
	return "swapper/0";
}

bool task_has_mm(struct task_struct *tsk)
{
	return false;
}

unsigned int task_personality(struct task_struct *tsk)
{
	return 0;
}

void set_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	init_thread_flags |= 1UL << flag;
}

void clear_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	init_thread_flags &= ~(1UL << flag);
}

bool test_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	return init_thread_flags & (1UL << flag);
}

void pagefault_disable(void)
{
	init_pagefault_disabled++;
	__asm__ __volatile__("" ::: "memory");
}

void pagefault_enable(void)
{
	__asm__ __volatile__("" ::: "memory");
	init_pagefault_disabled--;
	WARN_ON(init_pagefault_disabled < 0);
}

bool pagefault_disabled(void)
{
	return init_pagefault_disabled != 0;
}

/* The boot task's stack is part of the image: it is never freed. */
void *try_get_task_stack(struct task_struct *tsk)
{
	return init_thread_union;
}

void put_task_stack(struct task_struct *tsk) {}

/* The end-of-stack magic is not written yet, so there is nothing to
 * compare with. */
bool task_stack_end_corrupted(struct task_struct *tsk)
{
	return false;
}

/* Only the flat 64-bit kernel segment exists. */
unsigned long convert_ip_to_linear(struct task_struct *child, struct pt_regs *regs)
{
	return regs->ip;
}

/* No user task exists, so no signal can be delivered; the callers only
 * reach these for user-mode frames. */
int force_sig_info(int sig, struct siginfo *info, struct task_struct *t)
{
	return 0;
}

int unhandled_signal(struct task_struct *tsk, int sig)
{
	return 1;
}

void send_sigtrap(struct task_struct *tsk, struct pt_regs *regs, int error_code, int si_code) {}

/* Killing the only task leaves nothing to run. */
__noreturn void do_exit(long code)
{
	panic("Attempted to kill init! exitcode=0x%08lx\n", code);
}

void schedule_tail(struct task_struct *prev) {}
void syscall_return_slowpath(struct pt_regs *regs) {}
void prepare_exit_to_usermode(struct pt_regs *regs) {}
void exit_idle(void) {}

/* No probe executes instructions out of line. */
unsigned long uprobe_get_trap_addr(struct pt_regs *regs)
{
	return regs->ip;
}

/* The boot task uses no FPU state; a kernel-mode FPU fault is fatal. */
int fpu__exception_code(struct task_struct *tsk, int trap_nr)
{
	return 0;
}
void fpu__save(struct task_struct *tsk) {}
void fpu__restore(struct task_struct *tsk) {}

bool mpx_bounds_in_use(struct task_struct *tsk)
{
	return false;
}

unsigned long mpx_bndstatus(struct task_struct *tsk)
{
	return 0;
}

int mpx_handle_bd_fault(void)
{
	return -1;
}

siginfo_t *mpx_generate_siginfo(struct pt_regs *regs)
{
	return nullptr;
}

/* No vsyscall page is mapped. */
int emulate_vsyscall(struct pt_regs *regs, unsigned long address)
{
	return 0;
}

/* No mapping exists to name. */
void print_vma_addr(const char *prefix, unsigned long rip) {}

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

KOVRA_END_DECLS
