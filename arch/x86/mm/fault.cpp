/*
 * The page-fault handler: a lazily synchronised kernel mapping, a stale
 * TLB entry, a user fault for the generic fault handler, a user error
 * that becomes a signal, a kernel access that the exception table
 * recovers, or a kernel bug that ends in an oops.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/irqflags.h>
#include <kovra/panic.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <asm/extable.h>
#include <asm/page.h>
#include <asm/pgtable_64_types.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include <kovra/signal.h>
#include <asm/uaccess.h>
#include <kovra/perf_event.h>
#include <kovra/mmiotrace.h>
#include <asm/pgtable.h>
#include <asm/trace_events.h>
#include <kovra/sched.h>
#include <kovra/extable.h>
#include <kovra/hugetlb.h>
#include <kovra/mm.h>
#include <kovra/oom.h>
#include <kovra/rwsem.h>
#include <kovra/vmalloc.h>
#include <asm/cpufeature.h>
#include <asm/pkeys.h>

/* Error code bits the processor pushes. */
enum x86_pf_error_code {
	PF_PROT = 1 << 0,
	PF_WRITE = 1 << 1,
	PF_USER = 1 << 2,
	PF_RSVD = 1 << 3,
	PF_INSTR = 1 << 4,
	PF_PK = 1 << 5,
};


/* Software perf events a fault counts. */
#define PERF_COUNT_SW_PAGE_FAULTS	2
#define PERF_COUNT_SW_PAGE_FAULTS_MIN	5
#define PERF_COUNT_SW_PAGE_FAULTS_MAJ	6

/* Page-table entry bits. */
#define PTE_PRESENT 0x001UL
#define PTE_RW 0x002UL
#define PTE_USER 0x004UL
#define PTE_PSE 0x080UL
#define PTE_PROTNONE 0x100UL
#define PTE_NX (1UL << 63)
#define PTE_ADDR_MASK 0x000ffffffffff000UL

KOVRA_BEGIN_DECLS

static u64 *table_of(u64 entry)
{
	return (u64 *)__va(entry & PTE_ADDR_MASK);
}

static unsigned int idx(unsigned long address, int shift)
{
	return (address >> shift) & 511;
}

/* ------------------------------------------------ kernel mappings */

/* Every process's top-level table gets the kernel entries of the whole
 * vmalloc area, so that none of them needs a lazy copy on a fault. */
void vmalloc_sync_all(void)
{
	sync_global_pgds(VMALLOC_START & PGDIR_MASK, VMALLOC_END, 0);
}

/* Until init_mem_mapping builds the direct mapping, the boot CPU stays on
 * the early page tables, which map any direct-map address on demand: a
 * kernel fault there is served from them; afterwards the start-up code
 * that serves it may be gone. */
static bool direct_map_fault(unsigned long address)
{
	return address >= page_offset_base && read_cr3() == __pa_symbol(early_level4_pgt) &&
	       early_make_pgtable(address) == 0;
}

/*
 * A vmalloc mapping made after this root table was created: copy the top
 * entry from the reference table.  Below the top, the tables are shared.
 */
static int vmalloc_fault(unsigned long address)
{
	u64 *pgd, *pgd_ref, *pud, *pud_ref, *pmd, *pmd_ref, *pte, *pte_ref;

	if (!(address >= VMALLOC_START && address < VMALLOC_END))
		return -1;
	WARN_ON_ONCE(in_nmi());

	pgd = (u64 *)__va(read_cr3() & PTE_ADDR_MASK) + idx(address, PGDIR_SHIFT);
	pgd_ref = (u64 *)init_level4_pgt + idx(address, PGDIR_SHIFT);
	if (!*pgd_ref)
		return -1;
	if (!*pgd)
		*pgd = *pgd_ref;
	else
		BUG_ON((*pgd & PTE_ADDR_MASK) != (*pgd_ref & PTE_ADDR_MASK));

	pud_ref = table_of(*pgd_ref) + idx(address, PUD_SHIFT);
	if (!*pud_ref)
		return -1;
	pud = table_of(*pgd) + idx(address, PUD_SHIFT);
	if (!*pud || (*pud & PTE_ADDR_MASK) != (*pud_ref & PTE_ADDR_MASK))
		BUG();
	if (*pud & PTE_PSE)
		return 0;

	pmd_ref = table_of(*pud_ref) + idx(address, PMD_SHIFT);
	if (!*pmd_ref)
		return -1;
	pmd = table_of(*pud) + idx(address, PMD_SHIFT);
	if (!*pmd || (*pmd & PTE_ADDR_MASK) != (*pmd_ref & PTE_ADDR_MASK))
		BUG();
	if (*pmd & PTE_PSE)
		return 0;

	pte_ref = table_of(*pmd_ref) + idx(address, PAGE_SHIFT);
	if (!(*pte_ref & PTE_PRESENT))
		return -1;
	pte = table_of(*pmd) + idx(address, PAGE_SHIFT);
	if (!(*pte & PTE_PRESENT) || (*pte & PTE_ADDR_MASK) != (*pte_ref & PTE_ADDR_MASK))
		BUG();
	return 0;
}

static int spurious_fault_check(unsigned long error_code, u64 entry)
{
	if ((error_code & PF_WRITE) && !(entry & PTE_RW))
		return 0;
	if ((error_code & PF_INSTR) && (entry & PTE_NX))
		return 0;
	return 1;
}

/* Another CPU may have relaxed the mapping after this one cached it. */
static int spurious_fault(unsigned long error_code, unsigned long address)
{
	u64 *pgd, *pud, *pmd, *pte;
	int ret;

	if (error_code != (PF_WRITE | PF_PROT) && error_code != (PF_INSTR | PF_PROT))
		return 0;

	pgd = (u64 *)init_level4_pgt + idx(address, PGDIR_SHIFT);
	if (!(*pgd & PTE_PRESENT))
		return 0;
	pud = table_of(*pgd) + idx(address, PUD_SHIFT);
	if (!(*pud & PTE_PRESENT))
		return 0;
	if (*pud & PTE_PSE)
		return spurious_fault_check(error_code, *pud);
	pmd = table_of(*pud) + idx(address, PMD_SHIFT);
	if (!(*pmd & (PTE_PRESENT | PTE_PROTNONE | PTE_PSE)))
		return 0;
	if (*pmd & PTE_PSE)
		return spurious_fault_check(error_code, *pmd);
	pte = table_of(*pmd) + idx(address, PAGE_SHIFT);
	if (!(*pte & PTE_PRESENT))
		return 0;
	ret = spurious_fault_check(error_code, *pte);
	if (!ret)
		return 0;
	ret = spurious_fault_check(error_code, *pmd);
	WARN_ONCE(!ret, "PMD has incorrect permission bits\n");
	return ret;
}

/* ------------------------------------------------ reports */

static bool bad_address(const void *p)
{
	unsigned long dummy;

	return probe_kernel_read(&dummy, p, sizeof(dummy)) != 0;
}

static void dump_pagetable(unsigned long address)
{
	u64 *base = (u64 *)__va(read_cr3() & PTE_ADDR_MASK);
	u64 *pgd = base + idx(address, PGDIR_SHIFT), *pud, *pmd, *pte;

	if (bad_address(pgd))
		goto bad;
	printk(KERN_CONT "PGD %lx ", (unsigned long)*pgd);
	if (!(*pgd & PTE_PRESENT))
		goto out;

	pud = table_of(*pgd) + idx(address, PUD_SHIFT);
	if (bad_address(pud))
		goto bad;
	printk(KERN_CONT "PUD %lx ", (unsigned long)*pud);
	if (!(*pud & PTE_PRESENT) || (*pud & PTE_PSE))
		goto out;

	pmd = table_of(*pud) + idx(address, PMD_SHIFT);
	if (bad_address(pmd))
		goto bad;
	printk(KERN_CONT "PMD %lx ", (unsigned long)*pmd);
	if (!(*pmd & PTE_PRESENT) || (*pmd & PTE_PSE))
		goto out;

	pte = table_of(*pmd) + idx(address, PAGE_SHIFT);
	if (bad_address(pte))
		goto bad;
	printk(KERN_CONT "PTE %lx", (unsigned long)*pte);
out:
	printk(KERN_CONT "\n");
	return;
bad:
	printk(KERN_CONT "BAD\n");
}

/* The leaf entry of a kernel address in the current tables, 0 if none;
 * *top receives its top-level entry. */
static u64 lookup_kernel_entry(unsigned long address, u64 *top)
{
	u64 *table = (u64 *)__va(read_cr3() & PTE_ADDR_MASK);
	u64 e;
	int shift = PGDIR_SHIFT;

	*top = 0;
	for (int level = 0; level < 4; level++, shift -= 9) {
		if (probe_kernel_read(&e, table + idx(address, shift), sizeof(e)))
			return 0;
		if (level == 0)
			*top = e;
		if (!(e & PTE_PRESENT))
			return 0;
		if (level == 3 || (level > 0 && (e & PTE_PSE)))
			return e;
		table = table_of(e);
	}
	return 0;
}

static void show_fault_oops(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	if (!oops_may_print())
		return;

	if (error_code & PF_INSTR) {
		u64 top, e = lookup_kernel_entry(address, &top);

		if (e && (e & PTE_NX))
			printk(KERN_CRIT "kernel tried to execute NX-protected page - exploit attempt? (uid: %d)\n", 0);
		if (e && !(e & PTE_NX) && (top & PTE_USER) && (__read_cr4() & X86_CR4_SMEP))
			printk(KERN_CRIT "unable to execute userspace code (SMEP?) (uid: %d)\n", 0);
	}

	printk(KERN_ALERT "BUG: unable to handle kernel ");
	if (address < PAGE_SIZE)
		printk(KERN_CONT "NULL pointer dereference");
	else
		printk(KERN_CONT "paging request");
	printk(KERN_CONT " at %p\n", (void *)address);
	printk(KERN_ALERT "IP:");
	printk_address(regs->ip);
	printk(KERN_CONT "\n");
	dump_pagetable(address);
}

/* A prefetch instruction may fault on some processors: ignore it. */
static int is_prefetch(struct pt_regs *regs, unsigned long error_code, unsigned long addr)
{
	unsigned char *instr, *max_instr;
	int prefetch = 0;

	if (error_code & PF_INSTR)
		return 0;

	instr = (unsigned char *)convert_ip_to_linear(current, regs);
	max_instr = instr + 15;
	if (user_mode(regs) && (unsigned long)instr >= TASK_SIZE_MAX)
		return 0;

	while (instr < max_instr) {
		unsigned char opcode;

		if (probe_kernel_read(&opcode, instr, 1))
			break;
		instr++;

		unsigned char hi = opcode & 0xf0, lo = opcode & 0x0f;
		switch (hi) {
		case 0x20:
		case 0x30:
			/* Segment overrides 0x26, 0x2e, 0x36, 0x3e. */
			if ((lo & 7) == 6)
				continue;
			return 0;
		case 0x40:
			/* REX prefixes, only where the code is 64-bit. */
			if (!user_mode(regs) || regs->cs == __USER_CS)
				continue;
			return 0;
		case 0x60:
			/* 0x64 to 0x67: FS, GS, operand and address size. */
			if (lo >= 4 && lo <= 7)
				continue;
			return 0;
		case 0xf0:
			/* LOCK, REPNE, REP. */
			if (lo == 0 || lo == 2 || lo == 3)
				continue;
			return 0;
		case 0x00:
			if (lo == 0xf) {
				unsigned char next;

				if (probe_kernel_read(&next, instr, 1))
					return 0;
				prefetch = next == 0x0d || next == 0x18;
			}
			return prefetch;
		default:
			return 0;
		}
	}
	return prefetch;
}

/* K8 erratum 93: a RIP with its upper 32 bits lost. */
static int is_errata93(struct pt_regs *regs, unsigned long address)
{
	static bool once;
	unsigned long fixed;

	if (boot_cpu_data.x86_vendor != X86_VENDOR_AMD || boot_cpu_data.x86 != 0xf)
		return 0;
	if (address != regs->ip || (address >> 32) != 0)
		return 0;
	fixed = address | (0xffffffffUL << 32);
	if ((fixed >= (unsigned long)_stext && fixed < (unsigned long)_etext) ||
	    (fixed >= MODULES_VADDR && fixed < MODULES_END)) {
		if (!once) {
			once = true;
			printk(KERN_ERR "******* Your BIOS seems to not contain a fix for K8 errata #93\n"
			       "******* Working around it, but it may cause SEGVs or burn power.\n"
			       "******* Please consider a BIOS update.\n"
			       "******* Disabling USB legacy in the BIOS may also help.\n");
		}
		regs->ip = fixed;
		return 1;
	}
	return 0;
}

static void force_sig_info_fault(int si_signo, int si_code, unsigned long address,
				 struct task_struct *tsk, struct vm_area_struct *vma, unsigned int fault)
{
	siginfo_t info = {};
	unsigned int lsb = 0;

	info.si_signo = si_signo;
	info.si_code = si_code;
	info.si_addr = (void *)address;

	if (fault & VMF_HWPOISON_LARGE)
		lsb = hstate_index_to_shift(VMF_GET_HINDEX(fault));
	if (fault & VMF_HWPOISON)
		lsb = PAGE_SHIFT;
	info.si_addr_lsb = (short)lsb;

	if (si_code == SEGV_PKUERR && boot_cpu_has(X86_FEATURE_OSPKE)) {
		static bool warned;

		if (!vma) {
			if (!warned) {
				warned = true;
				WARN(1, "PKU fault with no VMA passed in");
			}
		} else {
			info.si_pkey = (u32)vma_pkey(vma);
		}
	}
	force_sig_info(si_signo, &info, tsk);
}

static void record_fault(unsigned long address, unsigned long error_code)
{
	struct thread_struct *t = current_thread();

	t->cr2 = address;
	t->trap_nr = X86_TRAP_PF;
	t->error_code = error_code;
}

/* ------------------------------------------------ kernel-mode failure */

static void no_context(struct pt_regs *regs, unsigned long error_code, unsigned long address,
		       int signal, int si_code)
{
	struct task_struct *tsk = current;
	unsigned long flags, base = (unsigned long)task_stack_page(tsk);
	int sig;

	if (fixup_exception(regs, X86_TRAP_PF)) {
		if (in_interrupt())
			return;
		/* The vsyscall emulation wants the signal as well. */
		if (current_thread()->sig_on_uaccess_err && signal) {
			record_fault(address, error_code | PF_USER);
			force_sig_info_fault(signal, si_code, address, tsk, nullptr, 0);
		}
		return;
	}

	/* A stack overflow cannot be reported on the overflowing stack. */
	if (address >= VMALLOC_START && address < VMALLOC_END &&
	    (base - 1 - address < PAGE_SIZE || address - (base + THREAD_SIZE) < PAGE_SIZE)) {
		unsigned long stack = this_cpu_read(orig_ist.ist[DOUBLEFAULT_STACK - 1]) - 16;

		__asm__ __volatile__("movq %[stack], %%rsp\n\t"
				     "call handle_stack_overflow\n\t"
				     "1: jmp 1b"
				     :: "D"("kernel stack overflow (page fault)"), "S"(regs), "d"(address),
				      [stack] "rm"(stack));
		__builtin_unreachable();
	}

	if (is_prefetch(regs, error_code, address))
		return;
	if (is_errata93(regs, address))
		return;

	flags = oops_begin();
	show_fault_oops(regs, error_code, address);
	if (task_stack_end_corrupted(tsk))
		printk(KERN_EMERG "Thread overran stack, or stack corrupted\n");

	record_fault(address, error_code);
	sig = SIGKILL;
	if (__die("Oops", regs, error_code))
		sig = 0;
	printk(KERN_DEFAULT "CR2: %016lx\n", address);
	oops_end(flags, regs, sig);
}

static void show_signal_msg(struct pt_regs *regs, unsigned long error_code, unsigned long address,
			    struct task_struct *tsk)
{
	if (!unhandled_signal(tsk, SIGSEGV) || !printk_ratelimit())
		return;
	printk("%s%s[%d]: segfault at %lx ip %p sp %p error %lx",
	       task_pid_nr(tsk) > 1 ? KERN_INFO : KERN_EMERG, task_comm(tsk), task_pid_nr(tsk),
	       address, (void *)regs->ip, (void *)regs->sp, error_code);
	print_vma_addr(KERN_CONT " in ", regs->ip);
	printk(KERN_CONT "\n");
}

static void __bad_area_nosemaphore(struct pt_regs *regs, unsigned long error_code,
				   unsigned long address, struct vm_area_struct *vma, int si_code)
{
	struct task_struct *tsk = current;

	if (!(error_code & PF_USER)) {
		no_context(regs, error_code, address, SIGSEGV, si_code);
		return;
	}

	local_irq_enable();
	if (is_prefetch(regs, error_code, address))
		return;
	/* A 32-bit program's access above 4 GiB. */
	if ((regs->cs == __USER32_CS || (regs->cs & (1 << 2))) && (address >> 32))
		return;
	if ((address & PAGE_MASK) == 0xffffffffff600000UL && (error_code & PF_INSTR) &&
	    emulate_vsyscall(regs, address))
		return;
	/* Whether a kernel address is mapped is nobody's business. */
	if (address >= TASK_SIZE_MAX)
		error_code |= PF_PROT;
	if (show_unhandled_signals)
		show_signal_msg(regs, error_code, address, tsk);
	record_fault(address, error_code);
	force_sig_info_fault(SIGSEGV, si_code, address, tsk, vma, 0);
}

static void bad_area_nosemaphore(struct pt_regs *regs, unsigned long error_code,
				 unsigned long address)
{
	__bad_area_nosemaphore(regs, error_code, address, nullptr, SEGV_MAPERR);
}

/* Releases mmap_sem, which __do_page_fault took: not checked. */
static void __bad_area(struct pt_regs *regs, unsigned long error_code, unsigned long address,
		       struct vm_area_struct *vma, int si_code)
	__no_thread_safety_analysis
{
	up_read(&current->mm->mmap_sem);
	__bad_area_nosemaphore(regs, error_code, address, vma, si_code);
}

static void bad_area(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	__bad_area(regs, error_code, address, nullptr, SEGV_MAPERR);
}

/* Either the processor said a key refused the access, or the area's key
 * refuses it under the current PKRU. */
static bool bad_area_access_from_pkeys(unsigned long error_code, struct vm_area_struct *vma)
{
	bool foreign = false;

	if (!boot_cpu_has(X86_FEATURE_OSPKE))
		return false;
	if (error_code & PF_PK)
		return true;
	return !arch_vma_access_permitted(vma, error_code & PF_WRITE, error_code & PF_INSTR,
					  foreign);
}

static void bad_area_access_error(struct pt_regs *regs, unsigned long error_code,
				  unsigned long address, struct vm_area_struct *vma)
{
	if (bad_area_access_from_pkeys(error_code, vma))
		__bad_area(regs, error_code, address, vma, SEGV_PKUERR);
	else
		__bad_area(regs, error_code, address, vma, SEGV_ACCERR);
}

static void do_sigbus(struct pt_regs *regs, unsigned long error_code, unsigned long address,
		      struct vm_area_struct *vma, unsigned int fault)
{
	struct task_struct *tsk = current;
	int code = BUS_ADRERR;

	if (!(error_code & PF_USER)) {
		no_context(regs, error_code, address, SIGBUS, BUS_ADRERR);
		return;
	}
	if (is_prefetch(regs, error_code, address))
		return;
	record_fault(address, error_code);
	if (fault & (VMF_HWPOISON | VMF_HWPOISON_LARGE)) {
		printk(KERN_ERR "MCE: Killing %s:%d due to hardware memory corruption fault at %lx\n",
		       task_comm(tsk), task_pid_nr(tsk), address);
		code = BUS_MCEERR_AR;
	}
	force_sig_info_fault(SIGBUS, code, address, tsk, vma, fault);
}

/* The lock is already released. */
static void mm_fault_error(struct pt_regs *regs, unsigned long error_code,
			   unsigned long address, struct vm_area_struct *vma, unsigned int fault)
{
	if (fatal_signal_pending(current) && !(error_code & PF_USER)) {
		no_context(regs, error_code, address, 0, 0);
		return;
	}

	if (fault & VMF_OOM) {
		if (!(error_code & PF_USER)) {
			no_context(regs, error_code, address, SIGSEGV, SEGV_MAPERR);
			return;
		}
		/* The OOM killer may free memory; the access then repeats. */
		pagefault_out_of_memory();
	} else {
		if (fault & (VMF_SIGBUS | VMF_HWPOISON | VMF_HWPOISON_LARGE))
			do_sigbus(regs, error_code, address, vma, fault);
		else if (fault & VMF_SIGSEGV)
			bad_area_nosemaphore(regs, error_code, address);
		else
			BUG();
	}
}

/* Whether the area allows the access; 1 when it does not. */
static int access_error(unsigned long error_code, struct vm_area_struct *vma)
{
	bool foreign = false;

	if (error_code & PF_PK)
		return 1;
	if (!arch_vma_access_permitted(vma, error_code & PF_WRITE, error_code & PF_INSTR, foreign))
		return 1;
	if (error_code & PF_WRITE)
		return !(vma->vm_flags & VM_WRITE);
	/* A read of a present page that faulted was refused by the entry. */
	if (error_code & PF_PROT)
		return 1;
	return !(vma->vm_flags & (VM_READ | VM_EXEC | VM_WRITE));
}

static void pgtable_bad(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	unsigned long flags = oops_begin();
	int sig = SIGKILL;

	printk(KERN_ALERT "%s: Corrupted page table at address %lx\n", task_comm(current), address);
	dump_pagetable(address);
	record_fault(address, error_code);
	if (__die("Bad pagetable", regs, error_code))
		sig = 0;
	oops_end(flags, regs, sig);
}

/* Supervisor-mode access prevention: a kernel access to user memory
 * outside a user-access window. */
static bool smap_violation(unsigned long error_code, struct pt_regs *regs)
{
	if (!(boot_cpu_data.x86_capability[9] & (1u << 20)))
		return false;
	if (error_code & PF_USER)
		return false;
	if (!user_mode(regs) && (regs->flags & X86_EFLAGS_AC))
		return false;
	return true;
}

/* ------------------------------------------------ the handler */

/* Drops and retakes mm->mmap_sem inside its loop: not checked. */
static void __do_page_fault(struct pt_regs *regs, unsigned long error_code,
			    unsigned long address)
	__no_thread_safety_analysis
{
	struct task_struct *tsk = current;
	struct mm_struct *mm = tsk->mm;
	struct vm_area_struct *vma;
	unsigned int flags = FF_ALLOW_RETRY | FF_KILLABLE;
	unsigned int fault, major = 0;

	if (kmmio_count && kmmio_handler(regs, address) == 1)
		return;

	if (address >= TASK_SIZE_MAX) {
		if (!(error_code & (PF_RSVD | PF_USER | PF_PROT))) {
			if (vmalloc_fault(address) >= 0)
				return;
			if (direct_map_fault(address))
				return;
		}
		if (spurious_fault(error_code, address))
			return;
		if (!user_mode(regs) && kprobe_running() && kprobe_fault_handler(regs, X86_TRAP_PF))
			return;
		/* Never the address-space lock for a kernel address. */
		bad_area_nosemaphore(regs, error_code, address);
		return;
	}

	if (!user_mode(regs) && kprobe_running() && kprobe_fault_handler(regs, X86_TRAP_PF))
		return;

	if (error_code & PF_RSVD)
		pgtable_bad(regs, error_code, address);

	if (unlikely(smap_violation(error_code, regs))) {
		bad_area_nosemaphore(regs, error_code, address);
		return;
	}


	/* Atomic context, faults switched off, or no address space: nothing
	 * may be faulted in, and mmap_sem must not be waited for. */
	if (unlikely(pagefault_disabled() || (preempt_count() & 0x7fffffff) || !mm)) {
		bad_area_nosemaphore(regs, error_code, address);
		return;
	}

	if (user_mode(regs)) {
		local_irq_enable();
		error_code |= PF_USER;
		flags |= FF_USER;
	} else if (regs->flags & X86_EFLAGS_IF) {
		local_irq_enable();
	}

	perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, regs, address);

	if (error_code & PF_WRITE)
		flags |= FF_WRITE;
	if (error_code & PF_INSTR)
		flags |= FF_INSTRUCTION;

	/*
	 * A kernel access to user memory from code without an exception
	 * entry is a bug; waiting for the lock could deadlock against the
	 * holder, so it ends in an oops instead.
	 */
	if (unlikely(!down_read_trylock(&mm->mmap_sem))) {
		if (!(error_code & PF_USER) && !search_exception_tables(regs->ip)) {
			bad_area_nosemaphore(regs, error_code, address);
			return;
		}
retry:
		down_read(&mm->mmap_sem);
	} else {
		_cond_resched();
	}

	vma = find_vma(mm, address);
	if (unlikely(!vma)) {
		bad_area(regs, error_code, address);
		return;
	}
	if (unlikely(vma->vm_start > address)) {
		if (unlikely(!(vma->vm_flags & VM_GROWSDOWN))) {
			bad_area(regs, error_code, address);
			return;
		}
		/* An access far below the stack pointer is a wild one: allow
		 * 64 KiB and 32 words (the largest push) below it. */
		if ((error_code & PF_USER) && unlikely(address + 65536 + 32 * sizeof(unsigned long) <
						       regs->sp)) {
			bad_area(regs, error_code, address);
			return;
		}
		if (unlikely(expand_stack(vma, address))) {
			bad_area(regs, error_code, address);
			return;
		}
	}

	if (unlikely(access_error(error_code, vma))) {
		bad_area_access_error(regs, error_code, address, vma);
		return;
	}

	fault = (unsigned int)handle_mm_fault(vma, address, flags);
	major |= fault & VMF_MAJOR;

	if (unlikely(fault & VMF_RETRY)) {
		/* The handler released mmap_sem; one more try at most. */
		if (flags & FF_ALLOW_RETRY) {
			flags &= ~FF_ALLOW_RETRY;
			flags |= FF_TRIED;
			if (!fatal_signal_pending(tsk))
				goto retry;
		}
		/* A user task takes its signal on the way out. */
		if (error_code & PF_USER)
			return;
		no_context(regs, error_code, address, SIGBUS, BUS_ADRERR);
		return;
	}

	up_read(&mm->mmap_sem);
	if (unlikely(fault & VMF_ERROR)) {
		mm_fault_error(regs, error_code, address, vma, fault);
		return;
	}

	if (major) {
		tsk->maj_flt++;
		perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS_MAJ, 1, regs, address);
	} else {
		tsk->min_flt++;
		perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS_MIN, 1, regs, address);
	}
}

void do_page_fault(struct pt_regs *regs, unsigned long error_code)
{
	__do_page_fault(regs, error_code, read_cr2());
}

void trace_do_page_fault(struct pt_regs *regs, unsigned long error_code)
{
	unsigned long address = read_cr2();

	if (cpu_online(smp_processor_id())) {
		if (user_mode(regs))
			trace_page_fault_user(address, regs, error_code);
		else
			trace_page_fault_kernel(address, regs, error_code);
	}
	__do_page_fault(regs, error_code, address);
}

KOVRA_END_DECLS
