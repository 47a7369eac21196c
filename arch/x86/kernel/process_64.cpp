/*
 * The architecture half of tasks on 64-bit x86: a new task's kernel stack,
 * the register state switched from one task to the next, program start,
 * arch_prctl, the personality switch, the TSC-access mode, and the small
 * task queries.
 */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/random.h>
#include <kovra/mm_types.h>
#include <kovra/kallsyms.h>
#include <kovra/preempt.h>
#include <asm/processor.h>
#include <asm/prctl.h>
#include <asm/segment.h>
#include <asm/switch_to.h>
#include <asm/stacktrace.h>
#include <asm/paravirt.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/msr.h>
#include <asm/cpufeature.h>
#include <asm/uaccess.h>
#include <asm/desc.h>
#include <asm/traps.h>
#include <asm/vdso.h>
#include <asm/idle.h>
#include <asm/smp.h>
#include <asm/mce.h>
#include <asm/apic.h>
#include <asm/fpu/internal.h>
#include <asm/hw_breakpoint.h>
#include <kovra/mm.h>
#include <kovra/cpumask.h>


#define _TIF_WORK_CTXSW_PREV	0x2410800UL	/* I/O bitmap, no-TSC, block-step, user-return notify */
#define _TIF_WORK_CTXSW_NEXT	0x2410000UL	/* the same without user-return notify */
#include <uapi/kovra/sched.h>
#include <uapi/kovra/personality.h>
#define PR_TSC_ENABLE		1
#define PR_TSC_SIGSEGV		2

KOVRA_BEGIN_DECLS


/* ------------------------------------------------------------- new tasks */

int copy_thread_tls(unsigned long clone_flags, unsigned long sp, unsigned long arg,
		    struct task_struct *p, unsigned long tls)
{
	struct inactive_task_frame *frame;
	struct fork_frame *fork_frame;
	struct task_struct *me = current;
	struct pt_regs *childregs;
	int err;

	p->thread.sp0 = (unsigned long)task_stack_page(p) + THREAD_SIZE;
	childregs = task_pt_regs(p);
	fork_frame = container_of(childregs, struct fork_frame, regs);
	frame = &fork_frame->frame;
	frame->bp = 0;
	frame->ret_addr = (unsigned long)ret_from_fork;
	p->thread.sp = (unsigned long)fork_frame;
	p->thread.io_bitmap_ptr = nullptr;

	p->thread.gsindex = savesegment_gs();
	p->thread.gsbase = p->thread.gsindex ? 0 : me->thread.gsbase;
	p->thread.fsindex = savesegment_fs();
	p->thread.fsbase = p->thread.fsindex ? 0 : me->thread.fsbase;
	p->thread.es = savesegment_es();
	p->thread.ds = savesegment_ds();
	memset(p->thread.ptrace_bps, 0, sizeof(p->thread.ptrace_bps));

	if (unlikely(p->flags & PF_KTHREAD)) {
		memset(childregs, 0, sizeof(struct pt_regs));
		frame->bx = sp;		/* the thread function */
		frame->r12 = arg;
		return 0;
	}
	frame->bx = 0;
	*childregs = *current_pt_regs();
	childregs->ax = 0;
	if (sp)
		childregs->sp = sp;

	err = -ENOMEM;
	if (unlikely(test_ti_thread_flag(&me->thread_info, TIF_IO_BITMAP))) {
		p->thread.io_bitmap_ptr = (unsigned long *)kmemdup(me->thread.io_bitmap_ptr,
								   IO_BITMAP_BYTES, GFP_KERNEL);
		if (!p->thread.io_bitmap_ptr) {
			p->thread.io_bitmap_max = 0;
			return -ENOMEM;
		}
		set_ti_thread_flag(&p->thread_info, TIF_IO_BITMAP);
	}

	if (clone_flags & CLONE_SETTLS) {
		if (me->thread.status & TS_COMPAT)
			err = do_set_thread_area(p, -1, (void __user *)tls, 0);
		else
			err = (int)do_arch_prctl(p, ARCH_SET_FS, tls);
		if (err)
			goto out;
	}
	err = 0;
out:
	if (err && p->thread.io_bitmap_ptr) {
		kfree(p->thread.io_bitmap_ptr);
		p->thread.io_bitmap_max = 0;
	}
	return err;
}

static void start_thread_common(struct pt_regs *regs, unsigned long new_ip,
				unsigned long new_sp, unsigned int _cs, unsigned int _ss,
				unsigned int _ds)
{
	loadsegment_fs(0);
	loadsegment_es(_ds);
	loadsegment_ds(_ds);
	load_gs_index(0);
	regs->ip = new_ip;
	regs->sp = new_sp;
	regs->cs = _cs;
	regs->ss = _ss;
	regs->flags = X86_EFLAGS_IF;
	/* The return to user mode must take the full IRET path. */
	set_ti_thread_flag(&current->thread_info, TIF_NOTIFY_RESUME);
}

void start_thread(struct pt_regs *regs, unsigned long new_ip, unsigned long new_sp)
{
	start_thread_common(regs, new_ip, new_sp, __USER_CS, __USER_DS, 0);
}

void compat_start_thread(struct pt_regs *regs, u32 new_ip, u32 new_sp)
{
	start_thread_common(regs, new_ip, new_sp,
			    test_ti_thread_flag(&current->thread_info, TIF_X32) ? __USER_CS :
										   __USER32_CS,
			    __USER_DS, __USER_DS);
}

/* ------------------------------------------------------- context switch */

void __switch_to_xtra(struct task_struct *prev_p, struct task_struct *next_p,
		      struct tss_struct *tss)
{
	struct thread_struct *prev = &prev_p->thread, *next = &next_p->thread;
	unsigned long prevf = prev_p->thread_info.flags, nextf = next_p->thread_info.flags;

	if (((prevf ^ nextf) >> TIF_BLOCKSTEP) & 1) {
		unsigned long debugctl;

		rdmsrl(MSR_IA32_DEBUGCTLMSR, debugctl);
		debugctl &= ~DEBUGCTLMSR_BTF;
		if ((nextf >> TIF_BLOCKSTEP) & 1)
			debugctl |= DEBUGCTLMSR_BTF;
		wrmsrl(MSR_IA32_DEBUGCTLMSR, debugctl);
	}
	if (((prevf ^ nextf) >> TIF_NOTSC) & 1) {
		if ((nextf >> TIF_NOTSC) & 1)
			cr4_set_bits(X86_CR4_TSD);
		else
			cr4_clear_bits(X86_CR4_TSD);
	}
	if ((nextf >> TIF_IO_BITMAP) & 1) {
		memcpy(tss->io_bitmap, next->io_bitmap_ptr,
		       max(prev->io_bitmap_max, next->io_bitmap_max));
	} else if ((prevf >> TIF_IO_BITMAP) & 1) {
		memset(tss->io_bitmap, 0xff, prev->io_bitmap_max);
	}
	if ((prevf >> TIF_USER_RETURN_NOTIFY) & 1) {
		clear_ti_thread_flag(&prev_p->thread_info, TIF_USER_RETURN_NOTIFY);
		set_ti_thread_flag(&next_p->thread_info, TIF_USER_RETURN_NOTIFY);
	}
}

/* Runs on next's stack with interrupts off; what it returns is, to the
 * scheduler, the task that ran last. */
__visible struct task_struct *__switch_to(struct task_struct *prev_p, struct task_struct *next_p)
{
	struct thread_struct *prev = &prev_p->thread;
	struct thread_struct *next = &next_p->thread;
	int cpu = smp_processor_id();
	struct tss_struct *tss = &per_cpu(cpu_tss, cpu);
	unsigned short prev_fsindex, prev_gsindex;
	bool fpu_preload = switch_fpu_prepare(&prev->fpu, &next->fpu, cpu);

	prev_fsindex = savesegment_fs();
	prev_gsindex = savesegment_gs();

	load_TLS(next, (unsigned int)cpu);
	arch_end_context_switch(next_p);

	prev->es = savesegment_es();
	if (unlikely(next->es | prev->es))
		loadsegment_es(next->es);
	prev->ds = savesegment_ds();
	if (unlikely(next->ds | prev->ds))
		loadsegment_ds(next->ds);

	if (next->fsindex) {
		loadsegment_fs(next->fsindex);
	} else if (next->fsbase) {
		if (prev_fsindex)
			loadsegment_fs(0);
		wrmsrl(MSR_FS_BASE, next->fsbase);
	} else if (static_cpu_has_bug(X86_BUG_NULL_SEG)) {
		loadsegment_fs(__USER_DS);
		loadsegment_fs(0);
	} else if (prev->fsbase || prev_fsindex) {
		loadsegment_fs(0);
	}
	if (prev_fsindex)
		prev->fsbase = 0;
	prev->fsindex = prev_fsindex;

	if (next->gsindex) {
		load_gs_index(next->gsindex);
	} else if (next->gsbase) {
		if (prev_gsindex)
			load_gs_index(0);
		wrmsrl(MSR_KERNEL_GS_BASE, next->gsbase);
	} else if (static_cpu_has_bug(X86_BUG_NULL_SEG)) {
		load_gs_index(__USER_DS);
		load_gs_index(0);
	} else if (prev->gsbase || prev_gsindex) {
		load_gs_index(0);
	}
	if (prev_gsindex)
		prev->gsbase = 0;
	prev->gsindex = prev_gsindex;

	switch_fpu_finish(&next->fpu, fpu_preload);

	this_cpu_write(current_task, next_p);
	tss->x86_tss.sp0 = next->sp0;

	if (unlikely((next_p->thread_info.flags & _TIF_WORK_CTXSW_NEXT) ||
		     (prev_p->thread_info.flags & _TIF_WORK_CTXSW_PREV)))
		__switch_to_xtra(prev_p, next_p, tss);

	if (static_cpu_has_bug(X86_BUG_SYSRET_SS_ATTRS)) {
		unsigned short ss_sel;

		__asm__ __volatile__("movw %%ss, %0" : "=r"(ss_sel));
		if (ss_sel != __KERNEL_DS)
			__asm__ __volatile__("movl %k0, %%ss" :: "r"((unsigned int)__KERNEL_DS));
	}
	return prev_p;
}

/* -------------------------------------------------------------- arch_prctl */

/* A vDSO on request: the image's size once it is mapped. */
static long prctl_map_vdso(const struct vdso_image *image, unsigned long addr)
{
	long ret = map_vdso_once(image, addr);

	return ret ? ret : (long)image->size;
}

long do_arch_prctl(struct task_struct *task, int code, unsigned long addr)
{
	int doit = task == current;
	int ret = 0;

	switch (code) {
	case ARCH_SET_GS:
		if (addr >= TASK_SIZE_MAX)
			return -EPERM;
		task->thread.gsbase = addr;
		task->thread.gsindex = 0;
		if (doit) {
			load_gs_index(0);
			ret = wrmsrl_safe(MSR_KERNEL_GS_BASE, addr);
		}
		break;
	case ARCH_SET_FS:
		if (addr >= TASK_SIZE_MAX)
			return -EPERM;
		task->thread.fsbase = addr;
		task->thread.fsindex = 0;
		if (doit) {
			loadsegment_fs(0);
			ret = wrmsrl_safe(MSR_FS_BASE, addr);
		}
		break;
	case ARCH_GET_FS: {
		unsigned long base;

		if (doit)
			rdmsrl(MSR_FS_BASE, base);
		else
			base = task->thread.fsbase;
		ret = put_user(base, (unsigned long __user *)addr);
		break;
	}
	case ARCH_GET_GS: {
		unsigned long base;

		if (doit)
			rdmsrl(MSR_KERNEL_GS_BASE, base);
		else
			base = task->thread.gsbase;
		ret = put_user(base, (unsigned long __user *)addr);
		break;
	}
	case ARCH_MAP_VDSO_X32:
		return prctl_map_vdso(&vdso_image_x32, addr);
	case ARCH_MAP_VDSO_32:
		return prctl_map_vdso(&vdso_image_32, addr);
	case ARCH_MAP_VDSO_64:
		return prctl_map_vdso(&vdso_image_64, addr);
	default:
		ret = -EINVAL;
		break;
	}
	return ret;
}

long sys_arch_prctl(int code, unsigned long addr)
{
	return do_arch_prctl(current, code, addr);
}

/* ------------------------------------------------------------ personality */

void set_personality_64bit(void)
{
	clear_ti_thread_flag(&current->thread_info, TIF_IA32);
	clear_ti_thread_flag(&current->thread_info, TIF_ADDR32);
	clear_ti_thread_flag(&current->thread_info, TIF_X32);
	if (current->mm)
		current->mm->context.ia32_compat = 0;
	current->personality &= ~READ_IMPLIES_EXEC;
}

void set_personality_ia32(bool x32)
{
	set_ti_thread_flag(&current->thread_info, TIF_ADDR32);
	if (x32) {
		clear_ti_thread_flag(&current->thread_info, TIF_IA32);
		set_ti_thread_flag(&current->thread_info, TIF_X32);
		if (current->mm)
			current->mm->context.ia32_compat = TIF_X32;
		current->personality &= ~READ_IMPLIES_EXEC;
		current->thread.status &= ~TS_COMPAT;
	} else {
		set_ti_thread_flag(&current->thread_info, TIF_IA32);
		clear_ti_thread_flag(&current->thread_info, TIF_X32);
		if (current->mm)
			current->mm->context.ia32_compat = TIF_IA32;
		current->personality |= force_personality32;
		current->thread.status |= TS_COMPAT;
	}
}

/* --------------------------------------------------------------- TSC mode */

void disable_TSC(void)
{
	if (!test_and_set_ti_thread_flag(&current->thread_info, TIF_NOTSC))
		cr4_set_bits(X86_CR4_TSD);
}

static void enable_TSC(void)
{
	if (test_and_clear_ti_thread_flag(&current->thread_info, TIF_NOTSC))
		cr4_clear_bits(X86_CR4_TSD);
}

int get_tsc_mode(unsigned long adr)
{
	unsigned int val = test_ti_thread_flag(&current->thread_info, TIF_NOTSC) ?
				   PR_TSC_SIGSEGV : PR_TSC_ENABLE;

	return put_user(val, (unsigned int __user *)adr);
}

int set_tsc_mode(unsigned int val)
{
	if (val == PR_TSC_SIGSEGV)
		disable_TSC();
	else if (val == PR_TSC_ENABLE)
		enable_TSC();
	else
		return -EINVAL;
	return 0;
}

/* ---------------------------------------------------- duplication, exit */

int arch_dup_task_struct(struct task_struct *dst, struct task_struct *src)
{
	memcpy(dst, src, arch_task_struct_size);
	return fpu__copy(&dst->thread.fpu, &src->thread.fpu);
}

void exit_thread(struct task_struct *tsk)
{
	struct thread_struct *t = &tsk->thread;
	unsigned long *bp = t->io_bitmap_ptr;

	if (bp) {
		struct tss_struct *tss = &per_cpu(cpu_tss, smp_processor_id());

		t->io_bitmap_ptr = nullptr;
		clear_ti_thread_flag(&current->thread_info, TIF_IO_BITMAP);
		memset(tss->io_bitmap, 0xff, t->io_bitmap_max);
		t->io_bitmap_max = 0;
		kfree(bp);
	}
	fpu__drop(&t->fpu);
}

void flush_thread(void)
{
	flush_ptrace_hw_breakpoint(current);
	memset(current->thread.tls_array, 0, sizeof(current->thread.tls_array));
	fpu__clear(&current->thread.fpu);
}

void release_thread(struct task_struct *dead_task)
{
	struct ldt_struct *ldt = dead_task->mm ? dead_task->mm->context.ldt : nullptr;

	if (ldt) {
		pr_warn("WARNING: dead process %s still has LDT? <%p/%d>\n", dead_task->comm,
			ldt->entries, ldt->size);
		BUG();
	}
}

/* ------------------------------------------------------------- queries */

unsigned long KSTK_ESP(struct task_struct *task)
{
	return task_pt_regs(task)->sp;
}

unsigned long thread_saved_pc(struct task_struct *tsk)
{
	return ((struct inactive_task_frame *)tsk->thread.sp)->ret_addr;
}

unsigned long get_wchan(struct task_struct *p)
{
	unsigned long start, bottom, top, sp, fp, ip, ret = 0;
	int count = 0;

	if (!p || p == current || p->state == TASK_RUNNING)
		return 0;
	if (!try_get_task_stack(p))
		return 0;

	start = (unsigned long)task_stack_page(p);
	bottom = start;
	top = start + THREAD_SIZE - 16;
	sp = READ_ONCE(p->thread.sp);
	if (sp < bottom || sp > top)
		goto out;
	fp = READ_ONCE(((struct inactive_task_frame *)sp)->bp);
	do {
		if (fp < bottom || fp > top)
			goto out;
		ip = READ_ONCE(*(unsigned long *)(fp + sizeof(unsigned long)));
		if (!in_sched_functions(ip)) {
			ret = ip;
			goto out;
		}
		fp = READ_ONCE(*(unsigned long *)fp);
	} while (count++ < 16 && p->state != TASK_RUNNING);
out:
	put_task_stack(p);
	return ret;
}

unsigned long arch_align_stack(unsigned long sp)
{
	if (!(current->personality & ADDR_NO_RANDOMIZE) && randomize_va_space)
		sp -= get_random_int() % 8192;
	return sp & ~0xfUL;
}

unsigned long arch_randomize_brk(struct mm_struct *mm)
{
	return randomize_page(mm->brk, 0x02000000);
}

void stop_this_cpu(void *dummy)
{
	local_irq_disable();
	set_cpu_online(smp_processor_id(), false);
	disable_local_APIC();
	mcheck_cpu_clear(this_cpu_ptr(&cpu_info));
	for (;;)
		native_halt();
}

/* ------------------------------------------------------- register dump */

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
	if (boot_cpu_has(X86_FEATURE_OSPKE)) {
		u32 pkru, edx;

		__asm__ __volatile__(".byte 0x0f, 0x01, 0xee" : "=a"(pkru), "=d"(edx) : "c"(0));
		printk(KERN_DEFAULT "PKRU: %08x\n", pkru);
	}
}

KOVRA_END_DECLS
