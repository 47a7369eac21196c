/* The legacy vsyscall page: mapping it at boot, emulating calls into it
 * from the page-fault handler, and the gate area that makes it visible to
 * address-space walkers. */
#include <kovra/kernel.h>
#include <kovra/audit.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/printk.h>
#include <kovra/ratelimit.h>
#include <kovra/sched.h>
#include <kovra/seccomp.h>
#include <kovra/signal.h>
#include <kovra/string.h>
#include <kovra/syscalls.h>
#include <kovra/time64.h>
#include <asm/fixmap.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/tlbflush.h>
#include <asm/ptrace.h>
#include <asm/setup_arch.h>
#include <asm/syscall.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <asm/vsyscall.h>

KOVRA_BEGIN_DECLS

enum vsyscall_mode_t vsyscall_mode = VSYSCALL_EMULATE;

static int vsyscall_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp("emulate", str))
		vsyscall_mode = VSYSCALL_EMULATE;
	else if (!strcmp("native", str))
		vsyscall_mode = VSYSCALL_NATIVE;
	else if (!strcmp("none", str))
		vsyscall_mode = VSYSCALL_NONE;
	else
		return -EINVAL;
	return 0;
}
early_param("vsyscall", vsyscall_setup);

static void warn_bad_vsyscall(const char *level, struct pt_regs *regs, const char *message)
{
	static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);

	if (!show_unhandled_signals || !__ratelimit(&rs))
		return;
	printk("%s%s[%d] %s ip:%lx cs:%lx sp:%lx ax:%lx si:%lx di:%lx\n", level, current->comm,
	       task_pid_nr(current), message, regs->ip, regs->cs, regs->sp, regs->ax, regs->si,
	       regs->di);
}

/* Which of the three entries addr names, or -EINVAL for anything else. */
static int addr_to_vsyscall_nr(unsigned long addr)
{
	int nr;

	if ((addr & ~0xc00UL) != VSYSCALL_ADDR)
		return -EINVAL;
	nr = (addr & 0xc00UL) >> 10;
	if (nr >= 3)
		return -EINVAL;
	return nr;
}

bool write_ok_or_segv(unsigned long ptr, size_t size)
{
	struct thread_struct *thread;
	siginfo_t info = {};

	/* The calls take a null pointer as "store nothing". */
	if (!ptr || !__range_not_ok(ptr, size, get_fs().seg))
		return true;

	thread = current_thread();
	thread->error_code = 6;		/* user-mode write */
	thread->cr2 = ptr;
	thread->trap_nr = X86_TRAP_PF;
	info.si_signo = SIGSEGV;
	info.si_code = SEGV_MAPERR;
	info.si_addr = (void *)ptr;
	force_sig_info(SIGSEGV, &info, current);
	return false;
}

int emulate_vsyscall(struct pt_regs *regs, unsigned long address)
{
	struct task_struct *tsk = current;
	unsigned long caller;
	int vsyscall_nr, syscall_nr, prev_sig_on_uaccess_err;
	long ret;

	WARN_ONCE(address != regs->ip, "vsyscall fault at %lx, ip %lx\n", address, regs->ip);

	if (vsyscall_mode == VSYSCALL_NONE) {
		warn_bad_vsyscall(KERN_INFO, regs, "vsyscall attempted with vsyscall=none");
		return false;
	}

	vsyscall_nr = addr_to_vsyscall_nr(address);
	if (vsyscall_nr < 0) {
		warn_bad_vsyscall(KERN_WARNING, regs,
				  "misaligned vsyscall (exploit attempt or buggy program) -- look up "
				  "the vsyscall kernel parameter if you need a workaround");
		goto sigsegv;
	}

	if (get_user(caller, (const unsigned long __user *)regs->sp)) {
		warn_bad_vsyscall(KERN_WARNING, regs, "vsyscall with bad stack (exploit attempt?)");
		goto sigsegv;
	}

	/* The output pointers are checked before the call, so that a bad one
	 * gives the signal at that address rather than a kernel fault. */
	switch (vsyscall_nr) {
	case 0:
		if (!write_ok_or_segv(regs->di, sizeof(struct timeval)) ||
		    !write_ok_or_segv(regs->si, sizeof(struct timezone))) {
			ret = -EFAULT;
			goto check_fault;
		}
		syscall_nr = 96;
		break;
	case 1:
		if (!write_ok_or_segv(regs->di, sizeof(time64_t))) {
			ret = -EFAULT;
			goto check_fault;
		}
		syscall_nr = 201;
		break;
	default:
		if (!write_ok_or_segv(regs->di, sizeof(unsigned)) ||
		    !write_ok_or_segv(regs->si, sizeof(unsigned))) {
			ret = -EFAULT;
			goto check_fault;
		}
		syscall_nr = 309;
		break;
	}

	regs->orig_ax = syscall_nr;
	regs->ax = -ENOSYS;
	if (test_tsk_thread_flag(tsk, TIF_SECCOMP)) {
		struct seccomp_data sd = {};
		int skip;

		sd.nr = syscall_nr;
		sd.arch = AUDIT_ARCH_X86_64;
		sd.instruction_pointer = address;
		syscall_args_64(regs, sd.args);
		skip = __secure_computing(&sd);
		/* A filter may not turn the call into another one, nor move
		 * where it returns to. */
		if ((!skip && regs->orig_ax != (unsigned long)syscall_nr) || regs->ip != address) {
			warn_bad_vsyscall(KERN_DEBUG, regs, "seccomp tried to change syscall nr or ip");
			do_exit(SIGSYS);
		}
		regs->orig_ax = -1;
		if (skip)
			goto do_ret;
	}
	regs->orig_ax = -1;

	/* A fault inside the call must reach the program as a signal, as it
	 * would have had the program made the access itself. */
	prev_sig_on_uaccess_err = current_thread()->sig_on_uaccess_err;
	current_thread()->sig_on_uaccess_err = 1;
	switch (vsyscall_nr) {
	case 0:
		ret = sys_gettimeofday((struct timeval __user *)regs->di,
				       (struct timezone __user *)regs->si);
		break;
	case 1:
		ret = sys_time((time64_t __user *)regs->di);
		break;
	default:
		ret = sys_getcpu((unsigned __user *)regs->di, (unsigned __user *)regs->si, nullptr);
		break;
	}
	current_thread()->sig_on_uaccess_err = prev_sig_on_uaccess_err;

check_fault:
	if (ret == -EFAULT) {
		warn_bad_vsyscall(KERN_INFO, regs, "vsyscall fault (exploit attempt?)");
		/* The fault path queued the signal; should it not have, the
		 * program must not go on as if the call had worked. */
		if (WARN_ON_ONCE(!sigismember(&tsk->pending.signal, SIGBUS) &&
				 !sigismember(&tsk->pending.signal, SIGSEGV)))
			goto sigsegv;
		return true;
	}

	regs->ax = ret;

do_ret:
	/* The entry's RET. */
	regs->ip = caller;
	regs->sp += 8;
	return true;

sigsegv:
	force_sig(SIGSEGV, current);
	return true;
}

/* --------------------------------------------------------- the gate area */

static const char *gate_vma_name(struct vm_area_struct *vma)
{
	return "[vsyscall]";
}

static const struct vm_operations_struct gate_vma_ops = {
	.name = gate_vma_name,
};

struct vm_area_struct gate_vma = {
	.vm_start = VSYSCALL_ADDR,
	.vm_end = VSYSCALL_ADDR + PAGE_SIZE,
	.vm_page_prot = __pgprot(VSYSCALL_PTE_EMULATE & ~(_PAGE_DIRTY | _PAGE_GLOBAL)),
	.vm_flags = VM_READ | VM_EXEC,
	.vm_ops = &gate_vma_ops,
};

struct vm_area_struct *get_gate_vma(struct mm_struct *mm)
{
	if (!mm || mm->context.ia32_compat)
		return nullptr;
	if (vsyscall_mode == VSYSCALL_NONE)
		return nullptr;
	return &gate_vma;
}

int in_gate_area(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma = get_gate_vma(mm);

	if (!vma)
		return 0;
	return addr >= vma->vm_start && addr < vma->vm_end;
}

int in_gate_area_no_mm(unsigned long addr)
{
	return vsyscall_mode != VSYSCALL_NONE && (addr & PAGE_MASK) == VSYSCALL_ADDR;
}

void __init map_vsyscall(void)
{
	unsigned long phys = __pa_symbol(__vsyscall_page);
	pgd_t *pgd;
	pud_t *pud;
	pmd_t *pmd;

	if (vsyscall_mode == VSYSCALL_NONE)
		return;
	__set_fixmap(VSYSCALL_PAGE, phys,
		     __pgprot(vsyscall_mode == VSYSCALL_NATIVE ? VSYSCALL_PTE_NATIVE :
								 VSYSCALL_PTE_EMULATE));
	BUILD_BUG_ON((unsigned long)__fix_to_virt(VSYSCALL_PAGE) != VSYSCALL_ADDR);

	/* The page table that the slot got is a kernel one: user mode must
	 * be allowed through it to this page. */
	pgd = pgd_offset_k(VSYSCALL_ADDR);
	pud = pud_offset(pgd, VSYSCALL_ADDR);
	pmd = pmd_offset(pud, VSYSCALL_ADDR);
	set_pmd(pmd, pmd_set_flags(*pmd, _PAGE_USER));
	__flush_tlb_one(VSYSCALL_ADDR);
}

KOVRA_END_DECLS
