/*
 * The x86 side of signal delivery: on the way back to user mode a task
 * with a signal pending takes it here.  Default actions run inside
 * get_signal; a caught signal gets its handler frame (native, x32, or one
 * of the two 32-bit layouts, chosen by the ABI of whoever installed the
 * handler), and an interrupted system call is restarted or fails with
 * EINTR as the handler's flags say.  The sigreturn calls undo a frame.
 *
 * Frames are built in kernel memory and copied out whole; what comes back
 * from user memory is copied in before it is looked at, so a handler
 * changing its frame underneath us sees no half-read state.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <asm/asm.h>
#include <asm/compat.h>
#include <kovra/compat.h>
#include <asm/cpufeature.h>
#include <asm/desc.h>
#include <asm/fpu/internal.h>
#include <asm/fpu/signal.h>
#include <asm/mmu.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/sigframe.h>
#include <asm/signal.h>
#include <asm/syscall.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <asm/vdso.h>
#include <kovra/mm_types.h>

/* restart_syscall: the same number in the 64-bit and x32 tables, 0 in
 * the 32-bit one. */
#define NR_restart_syscall 219
#define NR_ia32_restart_syscall 0

/* The flags sigreturn takes from the frame: CF, PF, AF, ZF, SF, TF, DF,
 * OF, RF and AC.  IF, IOPL and the rest stay the kernel's. */
#define FIX_EFLAGS 0x50dd5UL
/* Cleared for the handler: DF, RF and TF. */
#define HANDLER_CLEAR_FLAGS 0x10500UL

/* The bytes left in the 32-bit frames for debuggers to recognise:
 * "pop eax; mov eax, 119; int 0x80" and "mov eax, 173; int 0x80". */
static const u8 ia32_sigreturn_code[8] = { 0x58, 0xb8, 0x77, 0x00, 0x00, 0x00, 0xcd, 0x80 };
static const u8 ia32_rt_sigreturn_code[8] = { 0xb8, 0xad, 0x00, 0x00, 0x00, 0xcd, 0x80, 0x00 };

KOVRA_BEGIN_DECLS

static unsigned long restart_syscall_nr(struct pt_regs *regs)
{
	if (current_thread()->status & TS_COMPAT)
		return NR_ia32_restart_syscall;
	return NR_restart_syscall | (regs->orig_ax & __X32_SYSCALL_BIT);
}

/* Whether the frame is that of a system call (not an interrupt or a
 * fault), whose result may ask for a restart. */
static inline bool in_syscall(struct pt_regs *regs)
{
	return (int)regs->orig_ax >= 0;
}

/* The call's result as the task's ABI sees it: a 32-bit call (or one
 * whose registers a 32-bit tracer poked) has a 32-bit result. */
static long syscall_error(struct pt_regs *regs)
{
	long err = (long)regs->ax;

	if (current_thread()->status & (TS_COMPAT | TS_REGS_POKED_I386))
		err = (long)(int)regs->ax;
	return err >= -4095L && err < 0 ? err : 0;
}

static inline bool fpstate_active(void)
{
	return current->thread.fpu.fpstate_active;
}

/* ------------------------------------------------------ segment helpers */

static inline u16 read_seg_gs(void)
{
	u16 v;

	__asm__ __volatile__("movw %%gs, %0" : "=rm"(v));
	return v;
}

static inline u16 read_seg_fs(void)
{
	u16 v;

	__asm__ __volatile__("movw %%fs, %0" : "=rm"(v));
	return v;
}

static inline u16 read_seg_ds(void)
{
	u16 v;

	__asm__ __volatile__("movw %%ds, %0" : "=rm"(v));
	return v;
}

static inline u16 read_seg_es(void)
{
	u16 v;

	__asm__ __volatile__("movw %%es, %0" : "=rm"(v));
	return v;
}

/* Loads a selector a program chose: one the processor refuses leaves
 * the null selector instead of faulting in the kernel. */
#define LOAD_USER_SEG(seg, v)                                                        \
	__asm__ __volatile__("1: movl %k0, %%" #seg "\n"                              \
			     "   jmp 3f\n"                                           \
			     "2: movl %k1, %%" #seg "\n"                              \
			     "3:\n" _ASM_EXTABLE(1b, 2b)                             \
			     :                                                       \
			     : "r"((unsigned int)(v)), "r"(0u)                       \
			     : "memory")

/* A stack selector other than the flat one is kept only when it is a
 * present, DPL-3, writable data segment. */
static bool ss_usable(unsigned long ss)
{
	unsigned int ar;
	bool ok;

	__asm__("lar %k2, %k0\n\tsetz %1" : "=r"(ar), "=qm"(ok) : "r"((unsigned int)ss) : "cc");
	return ok && (ar & 0xfa00) == 0xf200;
}

static void force_valid_ss(struct pt_regs *regs)
{
	if (!ss_usable(regs->ss))
		regs->ss = __USER_DS;
}

/* ------------------------------------------------------- native frames */

static void setup_sigcontext(struct sigcontext_64 *sc, void __user *fpstate, struct pt_regs *regs,
			     unsigned long mask)
{
	struct thread_struct *t = &current->thread;

	memset(sc, 0, sizeof(*sc));
	sc->r8 = regs->r8;
	sc->r9 = regs->r9;
	sc->r10 = regs->r10;
	sc->r11 = regs->r11;
	sc->r12 = regs->r12;
	sc->r13 = regs->r13;
	sc->r14 = regs->r14;
	sc->r15 = regs->r15;
	sc->di = regs->di;
	sc->si = regs->si;
	sc->bp = regs->bp;
	sc->bx = regs->bx;
	sc->dx = regs->dx;
	sc->ax = regs->ax;
	sc->cx = regs->cx;
	sc->sp = regs->sp;
	sc->ip = regs->ip;
	sc->flags = regs->flags;
	sc->cs = (u16)regs->cs;
	sc->ss = (u16)regs->ss;
	sc->err = t->error_code;
	sc->trapno = t->trap_nr;
	sc->oldmask = mask;
	sc->cr2 = t->cr2;
	sc->fpstate = (u64)fpstate;
}

/* The state every sigreturn restores alike: no pending restart, no
 * restart checks, and the IRET path (the restored registers need not
 * suit SYSRET). */
static void restore_common(struct pt_regs *regs, unsigned long flags)
{
	regs->flags = (regs->flags & ~FIX_EFLAGS) | (flags & FIX_EFLAGS);
	regs->orig_ax = (unsigned long)-1L;
	set_tsk_thread_flag(current, TIF_NOTIFY_RESUME);
}

static int restore_sigcontext(struct pt_regs *regs, const struct sigcontext_64 *sc,
			      unsigned long uc_flags)
{
	current->restart_block.fn = do_no_restart_syscall;

	regs->di = sc->di;
	regs->si = sc->si;
	regs->bp = sc->bp;
	regs->sp = sc->sp;
	regs->bx = sc->bx;
	regs->dx = sc->dx;
	regs->cx = sc->cx;
	regs->ip = sc->ip;
	regs->ax = sc->ax;
	regs->r8 = sc->r8;
	regs->r9 = sc->r9;
	regs->r10 = sc->r10;
	regs->r11 = sc->r11;
	regs->r12 = sc->r12;
	regs->r13 = sc->r13;
	regs->r14 = sc->r14;
	regs->r15 = sc->r15;
	/* Whatever the frame says, the return stays in user mode. */
	regs->cs = sc->cs | 3;
	regs->ss = sc->ss | 3;
	if (!(uc_flags & UC_STRICT_RESTORE_SS) && user_64bit_mode(regs))
		force_valid_ss(regs);
	restore_common(regs, sc->flags);
	return fpu__restore_sig((void __user *)sc->fpstate, 0);
}

/* Where a native or x32 frame of frame_size bytes goes; the FPU area
 * lies above it and is written here.  -1 when it cannot be placed. */
static unsigned long get_sigframe(struct k_sigaction *ka, struct pt_regs *regs, size_t frame_size,
				  void __user **fpstate)
{
	unsigned long sp = regs->sp, buf_fx = 0, math_size = 0;
	bool onsigstack = on_sig_stack(sp);

	/* The interrupted code may use the 128 bytes below its stack
	 * pointer. */
	sp -= 128;
	if ((ka->sa.sa_flags & SA_ONSTACK) && sas_ss_flags(sp) == 0)
		sp = current->sas_ss_sp + current->sas_ss_size;
	if (fpstate_active()) {
		sp = fpu__alloc_mathframe(sp, 0, &buf_fx, &math_size);
		*fpstate = (void __user *)sp;
	}
	/* As after a call: 8 bytes below a 16-byte boundary. */
	sp = ((sp - frame_size) & ~15UL) - 8;
	/* A nested frame must not run off the bottom of the alternate
	 * stack into whatever lies below it. */
	if (onsigstack && !on_sig_stack(sp))
		return (unsigned long)-1L;
	if (fpstate_active() &&
	    copy_fpstate_to_sigframe(*fpstate, (void __user *)buf_fx, (int)math_size) < 0)
		return (unsigned long)-1L;
	return sp;
}

static inline bool frame_ok(unsigned long frame, size_t size)
{
	return access_ok((const void __user *)frame, size);
}

static unsigned long native_uc_flags(struct pt_regs *regs)
{
	unsigned long flags = UC_SIGCONTEXT_SS;

	if (boot_cpu_has(X86_FEATURE_XSAVE))
		flags |= UC_FP_XSTATE;
	if (user_64bit_mode(regs))
		flags |= UC_STRICT_RESTORE_SS;
	return flags;
}

static int __setup_rt_frame(int sig, struct ksignal *ksig, sigset_t *set, struct pt_regs *regs)
{
	struct rt_sigframe __user *frame;
	void __user *fp = nullptr;
	struct ucontext uc;
	unsigned long addr;

	addr = get_sigframe(&ksig->ka, regs, sizeof(*frame), &fp);
	if (!frame_ok(addr, sizeof(*frame)))
		return -EFAULT;
	frame = (struct rt_sigframe __user *)addr;
	/* 64-bit handlers return through the C library's restorer only. */
	if (!(ksig->ka.sa.sa_flags & SA_RESTORER))
		return -EFAULT;
	if ((ksig->ka.sa.sa_flags & SA_SIGINFO) && copy_siginfo_to_user(&frame->info, &ksig->info))
		return -EFAULT;

	memset(&uc, 0, sizeof(uc));
	uc.uc_flags = native_uc_flags(regs);
	setup_sigcontext(&uc.uc_mcontext, fp, regs, 0);
	uc.uc_sigmask = *set;
	if (copy_to_user(&frame->uc, &uc, sizeof(uc)) ||
	    __save_altstack(&frame->uc.uc_stack, regs->sp) ||
	    put_user((u64)ksig->ka.sa.sa_restorer, &frame->pretcode))
		return -EFAULT;

	regs->di = (unsigned long)sig;
	regs->ax = 0;
	regs->si = (unsigned long)&frame->info;
	regs->dx = (unsigned long)&frame->uc;
	regs->ip = (unsigned long)ksig->ka.sa.sa_handler;
	regs->sp = addr;
	regs->cs = __USER_CS;
	if (unlikely(regs->ss != __USER_DS))
		force_valid_ss(regs);
	return 0;
}

/* The 32-bit forms of the alternate stack (its state as seen from sp)
 * and of the saved mask, as the x32 and 32-bit real-time frames carry
 * them. */
static void compat_uc_stack_and_mask(compat_stack_t *st, compat_sigset_t *m, const sigset_t *set,
				     unsigned long sp)
{
	st->ss_sp = (compat_uptr_t)current->sas_ss_sp;
	st->ss_flags = sas_ss_flags(sp);
	st->ss_size = (compat_size_t)current->sas_ss_size;
	sigset_to_compat(m, set);
}

static int x32_setup_rt_frame(struct ksignal *ksig, sigset_t *set, struct pt_regs *regs)
{
	struct rt_sigframe_x32 __user *frame;
	void __user *fp = nullptr;
	struct ucontext_x32 uc;
	unsigned long addr;

	addr = get_sigframe(&ksig->ka, regs, sizeof(*frame), &fp);
	if (!frame_ok(addr, sizeof(*frame)))
		return -EFAULT;
	frame = (struct rt_sigframe_x32 __user *)addr;
	if (!(ksig->ka.sa.sa_flags & SA_RESTORER))
		return -EFAULT;
	if ((ksig->ka.sa.sa_flags & SA_SIGINFO) &&
	    __copy_siginfo_to_user32(&frame->info, &ksig->info, true))
		return -EFAULT;

	memset(&uc, 0, sizeof(uc));
	uc.uc_flags = (u32)native_uc_flags(regs);
	compat_uc_stack_and_mask(&uc.uc_stack, &uc.uc_sigmask, set, regs->sp);
	setup_sigcontext(&uc.uc_mcontext, fp, regs, 0);
	if (copy_to_user(&frame->uc, &uc, sizeof(uc)) ||
	    put_user((u64)ksig->ka.sa.sa_restorer, &frame->pretcode))
		return -EFAULT;

	regs->sp = addr;
	regs->ip = (unsigned long)ksig->ka.sa.sa_handler;
	regs->di = (unsigned long)ksig->sig;
	regs->si = (unsigned long)&frame->info;
	regs->dx = (unsigned long)&frame->uc;
	LOAD_USER_SEG(ds, __USER_DS);
	LOAD_USER_SEG(es, __USER_DS);
	regs->cs = __USER_CS;
	regs->ss = __USER_DS;
	return 0;
}

/* ------------------------------------------------------- 32-bit frames */

static void ia32_setup_sigcontext(struct sigcontext_32 *sc, void __user *fpstate,
				  struct pt_regs *regs, unsigned int mask)
{
	struct thread_struct *t = &current->thread;

	memset(sc, 0, sizeof(*sc));
	sc->gs = read_seg_gs();
	sc->fs = read_seg_fs();
	sc->ds = read_seg_ds();
	sc->es = read_seg_es();
	sc->di = (u32)regs->di;
	sc->si = (u32)regs->si;
	sc->bp = (u32)regs->bp;
	sc->sp = (u32)regs->sp;
	sc->bx = (u32)regs->bx;
	sc->dx = (u32)regs->dx;
	sc->cx = (u32)regs->cx;
	sc->ax = (u32)regs->ax;
	sc->trapno = (u32)t->trap_nr;
	sc->err = (u32)t->error_code;
	sc->ip = (u32)regs->ip;
	sc->cs = (u16)regs->cs;
	sc->flags = (u32)regs->flags;
	sc->sp_at_signal = (u32)regs->sp;
	sc->ss = (u16)regs->ss;
	sc->fpstate = ptr_to_compat(fpstate);
	sc->oldmask = mask;
	sc->cr2 = (u32)t->cr2;
}

static int ia32_restore_sigcontext(struct pt_regs *regs, const struct sigcontext_32 *sc)
{
	u16 gs = sc->gs | 3, fs = sc->fs | 3, ds = sc->ds | 3, es = sc->es | 3;

	current->restart_block.fn = do_no_restart_syscall;

	/* Only selectors that change are reloaded. */
	if (gs != read_seg_gs())
		load_gs_index(gs);
	if (fs != read_seg_fs())
		LOAD_USER_SEG(fs, fs);
	if (ds != read_seg_ds())
		LOAD_USER_SEG(ds, ds);
	if (es != read_seg_es())
		LOAD_USER_SEG(es, es);

	regs->di = sc->di;
	regs->si = sc->si;
	regs->bp = sc->bp;
	regs->sp = sc->sp;
	regs->bx = sc->bx;
	regs->dx = sc->dx;
	regs->cx = sc->cx;
	regs->ip = sc->ip;
	regs->ax = sc->ax;
	regs->cs = sc->cs | 3;
	regs->ss = sc->ss | 3;
	restore_common(regs, sc->flags);
	return fpu__restore_sig(compat_ptr(sc->fpstate), 1);
}

static unsigned long ia32_get_sigframe(struct ksignal *ksig, struct pt_regs *regs,
				       size_t frame_size, void __user **fpstate)
{
	struct k_sigaction *ka = &ksig->ka;
	unsigned long sp = (u32)regs->sp, fx_aligned = 0, math_size = 0;

	if (ka->sa.sa_flags & SA_ONSTACK) {
		if (sas_ss_flags(sp) == 0)
			sp = current->sas_ss_sp + current->sas_ss_size;
	} else if ((regs->ss & 0xffff) != __USER_DS && !(ka->sa.sa_flags & SA_RESTORER) &&
		   ka->sa.sa_restorer) {
		/* The old way of switching stacks. */
		sp = (unsigned long)ka->sa.sa_restorer;
	}
	if (fpstate_active()) {
		sp = fpu__alloc_mathframe(sp, 1, &fx_aligned, &math_size);
		*fpstate = (void __user *)sp;
		if (copy_fpstate_to_sigframe(*fpstate, (void __user *)fx_aligned, (int)math_size) < 0)
			return (unsigned long)-1L;
	}
	/* The frame address plus 4 is 16-byte aligned, as after a call. */
	sp = ((sp - frame_size + 4) & ~15UL) - 4;
	return sp;
}

static unsigned long vdso32_symbol(long offset)
{
	return (unsigned long)current->mm->context.vdso + (unsigned long)offset;
}

static void ia32_handler_regs(struct pt_regs *regs, struct ksignal *ksig, unsigned long frame)
{
	regs->sp = frame;
	regs->ip = (unsigned long)ksig->ka.sa.sa_handler;
	regs->ax = (unsigned long)ksig->sig;
	LOAD_USER_SEG(ds, __USER_DS);
	LOAD_USER_SEG(es, __USER_DS);
	regs->cs = __USER32_CS;
	regs->ss = __USER_DS;
}

int ia32_setup_frame(int sig, struct ksignal *ksig, sigset_t *set, struct pt_regs *regs)
{
	struct sigframe_ia32 __user *frame;
	void __user *fp = nullptr;
	struct sigcontext_32 sc;
	unsigned long addr, restorer;

	addr = ia32_get_sigframe(ksig, regs, sizeof(*frame), &fp);
	if (!frame_ok(addr, sizeof(*frame)))
		return -EFAULT;
	frame = (struct sigframe_ia32 __user *)addr;

	if (ksig->ka.sa.sa_flags & SA_RESTORER)
		restorer = (unsigned long)ksig->ka.sa.sa_restorer;
	else if (current->mm->context.vdso)
		restorer = vdso32_symbol(vdso_image_32.sym___kernel_sigreturn);
	else
		restorer = (unsigned long)&frame->retcode;

	ia32_setup_sigcontext(&sc, fp, regs, (u32)set->sig[0]);
	if (put_user((u32)sig, &frame->sig) || copy_to_user(&frame->sc, &sc, sizeof(sc)) ||
	    put_user((u32)(set->sig[0] >> 32), &frame->extramask[0]) ||
	    put_user((u32)restorer, &frame->pretcode) ||
	    copy_to_user(frame->retcode, ia32_sigreturn_code, sizeof(ia32_sigreturn_code)))
		return -EFAULT;

	ia32_handler_regs(regs, ksig, addr);
	/* For handlers that take their arguments in registers. */
	regs->dx = 0;
	regs->cx = 0;
	return 0;
}

int ia32_setup_rt_frame(int sig, struct ksignal *ksig, sigset_t *set, struct pt_regs *regs)
{
	struct rt_sigframe_ia32 __user *frame;
	void __user *fp = nullptr;
	struct ucontext_ia32 uc;
	unsigned long addr, restorer;

	addr = ia32_get_sigframe(ksig, regs, sizeof(*frame), &fp);
	if (!frame_ok(addr, sizeof(*frame)))
		return -EFAULT;
	frame = (struct rt_sigframe_ia32 __user *)addr;

	if (ksig->ka.sa.sa_flags & SA_RESTORER)
		restorer = (unsigned long)ksig->ka.sa.sa_restorer;
	else
		restorer = vdso32_symbol(vdso_image_32.sym___kernel_rt_sigreturn);

	memset(&uc, 0, sizeof(uc));
	uc.uc_flags = boot_cpu_has(X86_FEATURE_XSAVE) ? UC_FP_XSTATE : 0;
	compat_uc_stack_and_mask(&uc.uc_stack, &uc.uc_sigmask, set, regs->sp);
	ia32_setup_sigcontext(&uc.uc_mcontext, fp, regs, (u32)set->sig[0]);

	if (put_user((u32)sig, &frame->sig) ||
	    put_user(ptr_to_compat(&frame->info), &frame->pinfo) ||
	    put_user(ptr_to_compat(&frame->uc), &frame->puc) ||
	    put_user((u32)restorer, &frame->pretcode) ||
	    copy_to_user(frame->retcode, ia32_rt_sigreturn_code, sizeof(ia32_rt_sigreturn_code)) ||
	    __copy_siginfo_to_user32(&frame->info, &ksig->info, false) ||
	    copy_to_user(&frame->uc, &uc, sizeof(uc)))
		return -EFAULT;

	ia32_handler_regs(regs, ksig, addr);
	regs->dx = (unsigned long)&frame->info;
	regs->cx = (unsigned long)&frame->uc;
	return 0;
}

/* ------------------------------------------------------------ delivery */

int setup_rt_frame(struct ksignal *ksig, struct pt_regs *regs)
{
	sigset_t *set = current->restore_sigmask ? &current->saved_sigmask : &current->blocked;
	unsigned long flags = ksig->ka.sa.sa_flags;

	if (flags & SA_IA32_ABI) {
		if (flags & SA_SIGINFO)
			return ia32_setup_rt_frame(ksig->sig, ksig, set, regs);
		return ia32_setup_frame(ksig->sig, ksig, set, regs);
	}
	if (flags & SA_X32_ABI)
		return x32_setup_rt_frame(ksig, set, regs);
	return __setup_rt_frame(ksig->sig, ksig, set, regs);
}

static void handle_signal(struct ksignal *ksig, struct pt_regs *regs)
{
	bool stepping = test_tsk_thread_flag(current, TIF_SINGLESTEP);
	int failed;

	if (in_syscall(regs)) {
		switch (syscall_error(regs)) {
		case -ERESTART_RESTARTBLOCK:
		case -ERESTARTNOHAND:
			regs->ax = (unsigned long)-EINTR;
			break;
		case -ERESTARTSYS:
			if (!(ksig->ka.sa.sa_flags & SA_RESTART)) {
				regs->ax = (unsigned long)-EINTR;
				break;
			}
			[[fallthrough]];
		case -ERESTARTNOINTR:
			regs->ax = regs->orig_ax;
			regs->ip -= 2;
			break;
		}
	}
	/* The handler is not stepped into; the tracer hears of it once the
	 * frame is set up. */
	if (stepping)
		user_disable_single_step(current);

	failed = setup_rt_frame(ksig, regs);
	if (!failed) {
		regs->flags &= ~HANDLER_CLEAR_FLAGS;
		/* The handler starts with a fresh FPU state; the
		 * interrupted one is in the frame. */
		if (fpstate_active())
			fpu__clear(&current->thread.fpu);
	}
	signal_setup_done(failed, ksig, stepping);
}

void do_signal(struct pt_regs *regs)
{
	struct ksignal ksig;

	/* Tasks made before thread groups existed have no handler table:
	 * nothing can be queued for them. */
	if (unlikely(!current->sighand)) {
		clear_tsk_thread_flag(current, TIF_SIGPENDING);
		return;
	}
	if (get_signal(&ksig)) {
		handle_signal(&ksig, regs);
		return;
	}

	/* No handler ran: every interrupted call starts again. */
	if (in_syscall(regs)) {
		switch (syscall_error(regs)) {
		case -ERESTARTNOHAND:
		case -ERESTARTSYS:
		case -ERESTARTNOINTR:
			regs->ax = regs->orig_ax;
			regs->ip -= 2;
			break;
		case -ERESTART_RESTARTBLOCK:
			regs->ax = restart_syscall_nr(regs);
			regs->ip -= 2;
			break;
		}
	}

	/* A temporary mask (sigsuspend) ends here when no handler took it
	 * over. */
	if (current->restore_sigmask) {
		current->restore_sigmask = 0;
		__set_current_blocked(&current->saved_sigmask);
	}
}

/* ----------------------------------------------------------- sigreturn */

void signal_fault(struct pt_regs *regs, void __user *frame, const char *where)
{
	struct task_struct *me = current;

	if (show_unhandled_signals && printk_ratelimit()) {
		printk("%s%s[%d] bad frame in %s frame:%p ip:%lx sp:%lx orax:%lx",
		       task_pid_nr(me) > 1 ? KERN_INFO : KERN_EMERG, me->comm, task_pid_nr(me),
		       where, frame, regs->ip, regs->sp, regs->orig_ax);
		print_vma_addr(KERN_CONT " in ", regs->ip);
		pr_cont("\n");
	}
	force_sig(SIGSEGV, me);
}

long sys_rt_sigreturn(void)
{
	struct pt_regs *regs = current_pt_regs();
	struct rt_sigframe __user *frame = (struct rt_sigframe __user *)(regs->sp - 8);
	struct ucontext uc;
	sigset_t set;

	if (!access_ok(frame, sizeof(*frame)) || copy_from_user(&uc, &frame->uc, sizeof(uc)))
		goto badframe;
	set = uc.uc_sigmask;
	set_current_blocked(&set);
	if (restore_sigcontext(regs, &uc.uc_mcontext, uc.uc_flags))
		goto badframe;
	if (restore_altstack(&frame->uc.uc_stack))
		goto badframe;
	return (long)regs->ax;

badframe:
	signal_fault(regs, frame, "rt_sigreturn");
	return 0;
}

long sys32_x32_rt_sigreturn(void)
{
	struct pt_regs *regs = current_pt_regs();
	struct rt_sigframe_x32 __user *frame = (struct rt_sigframe_x32 __user *)(regs->sp - 8);
	struct ucontext_x32 uc;
	sigset_t set;

	if (!access_ok(frame, sizeof(*frame)) || copy_from_user(&uc, &frame->uc, sizeof(uc)))
		goto badframe;
	sigset_from_compat(&set, &uc.uc_sigmask);
	set_current_blocked(&set);
	if (restore_sigcontext(regs, &uc.uc_mcontext, uc.uc_flags))
		goto badframe;
	if (compat_restore_altstack(&frame->uc.uc_stack))
		goto badframe;
	return (long)regs->ax;

badframe:
	signal_fault(regs, frame, "x32 rt_sigreturn");
	return 0;
}

long sys32_sigreturn(void)
{
	struct pt_regs *regs = current_pt_regs();
	struct sigframe_ia32 __user *frame = (struct sigframe_ia32 __user *)(unsigned long)((u32)regs->sp - 8);
	struct sigcontext_32 sc;
	u32 extramask;
	sigset_t set;

	if (!access_ok(frame, sizeof(*frame)) || copy_from_user(&sc, &frame->sc, sizeof(sc)) ||
	    get_user(extramask, &frame->extramask[0]))
		goto badframe;
	set.sig[0] = sc.oldmask | ((u64)extramask << 32);
	set_current_blocked(&set);
	if (ia32_restore_sigcontext(regs, &sc))
		goto badframe;
	return (long)regs->ax;

badframe:
	signal_fault(regs, frame, "32bit sigreturn");
	return 0;
}

long sys32_rt_sigreturn(void)
{
	struct pt_regs *regs = current_pt_regs();
	struct rt_sigframe_ia32 __user *frame = (struct rt_sigframe_ia32 __user *)(unsigned long)((u32)regs->sp - 4);
	struct ucontext_ia32 uc;
	sigset_t set;

	if (!access_ok(frame, sizeof(*frame)) || copy_from_user(&uc, &frame->uc, sizeof(uc)))
		goto badframe;
	sigset_from_compat(&set, &uc.uc_sigmask);
	set_current_blocked(&set);
	if (ia32_restore_sigcontext(regs, &uc.uc_mcontext))
		goto badframe;
	if (compat_restore_altstack(&frame->uc.uc_stack))
		goto badframe;
	return (long)regs->ax;

badframe:
	signal_fault(regs, frame, "32bit rt sigreturn");
	return 0;
}

/* --------------------------------------------- 32-bit signal information */

int __copy_siginfo_to_user32(struct compat_siginfo __user *to, const siginfo_t *from, bool x32_ABI)
{
	compat_siginfo_t n;
	int code = (short)from->si_code;

	if (!access_ok(to, sizeof(*to)))
		return -EFAULT;
	/* Built whole in a cleared record: no kernel byte goes out. */
	memset(&n, 0, sizeof(n));
	n.si_signo = from->si_signo;
	n.si_errno = from->si_errno;
	n.si_code = code;
	if (from->si_code < 0) {
		n._sifields._rt._pid = from->si_pid;
		n._sifields._rt._uid = from->si_uid;
		n._sifields._rt._sigval.sival_ptr = (compat_uptr_t)(unsigned long)from->si_ptr;
	} else {
		/* The first word of every class (pid, timer id, band,
		 * address, call address) in its 32-bit form. */
		n._sifields._pad[0] = from->_sifields._pad[0];
		switch (from->si_code >> 16) {
		case __SI_TIMER >> 16:
			n._sifields._timer._overrun = from->si_overrun;
			n._sifields._timer._sigval.sival_ptr = (compat_uptr_t)(unsigned long)from->si_ptr;
			break;
		case __SI_POLL >> 16:
			n._sifields._sigpoll._fd = from->si_fd;
			break;
		case __SI_FAULT >> 16:
			if (from->si_signo == SIGBUS &&
			    (from->si_code == (__SI_FAULT | 4) || from->si_code == (__SI_FAULT | 5)))
				n._sifields._sigfault._addr_lsb = from->si_addr_lsb;
			if (from->si_signo == SIGSEGV && from->si_code == (__SI_FAULT | 3)) {
				n._sifields._sigfault._addr_bnd._lower =
					(compat_uptr_t)(unsigned long)from->si_lower;
				n._sifields._sigfault._addr_bnd._upper =
					(compat_uptr_t)(unsigned long)from->si_upper;
			}
			if (from->si_signo == SIGSEGV && from->si_code == (__SI_FAULT | 4))
				n._sifields._sigfault._pkey = from->si_pkey;
			break;
		case __SI_CHLD >> 16:
			if (x32_ABI) {
				n._sifields._sigchld_x32._utime = from->si_utime;
				n._sifields._sigchld_x32._stime = from->si_stime;
			} else {
				n._sifields._sigchld._utime = (s32)from->si_utime;
				n._sifields._sigchld._stime = (s32)from->si_stime;
			}
			n._sifields._sigchld._status = from->si_status;
			n._sifields._sigchld._uid = from->si_uid;
			break;
		case __SI_RT >> 16:
		case __SI_MESGQ >> 16:
			n._sifields._rt._uid = from->si_uid;
			n._sifields._rt._sigval.sival_int = from->si_int;
			break;
		case __SI_SYS >> 16:
			n._sifields._sigsys._syscall = from->si_syscall;
			n._sifields._sigsys._arch = from->si_arch;
			break;
		default:
			n._sifields._kill._uid = from->si_uid;
			break;
		}
	}
	return copy_to_user(to, &n, sizeof(n)) ? -EFAULT : 0;
}

int copy_siginfo_to_user32(struct compat_siginfo __user *to, const siginfo_t *from)
{
	return __copy_siginfo_to_user32(to, from, in_x32_syscall());
}

int copy_siginfo_from_user32(siginfo_t *to, const struct compat_siginfo __user *from)
{
	compat_siginfo_t c;

	memset(to, 0, sizeof(*to));
	/* The header, pid, uid and value: all that a sender may set. */
	if (copy_from_user(&c, from, __builtin_offsetof(compat_siginfo_t, _sifields._rt._sigval) +
					     sizeof(compat_sigval_t)))
		return -EFAULT;
	to->si_signo = c.si_signo;
	to->si_errno = c.si_errno;
	to->si_code = c.si_code;
	to->si_pid = c._sifields._rt._pid;
	to->si_uid = c._sifields._rt._uid;
	to->si_ptr = (__force void *)compat_ptr(c._sifields._rt._sigval.sival_ptr);
	return 0;
}

void sigaction_compat_abi(struct k_sigaction *act, struct k_sigaction *oact)
{
	const unsigned long abi = SA_IA32_ABI | SA_X32_ABI;

	/* The ABI marks are the kernel's: never shown, never taken. */
	if (oact)
		oact->sa.sa_flags = (u32)oact->sa.sa_flags & ~abi;
	if (!act)
		return;
	act->sa.sa_flags = (u32)act->sa.sa_flags & ~abi;
	if (in_ia32_syscall())
		act->sa.sa_flags |= SA_IA32_ABI;
	if (in_x32_syscall())
		act->sa.sa_flags |= SA_X32_ABI;
}

KOVRA_END_DECLS
