/* Self-tests of process tracing on the image: a tracer thread attaches to
 * a user program just before it enters user mode, and then stops,
 * inspects, changes, steps and resumes it through the ptrace call itself:
 * the user area by offset, the register sets, memory of the other address
 * space, the stop records and queued signals, system-call, single-step,
 * signal-delivery and exit stops, and the detach when the tracer exits.
 *
 * The tracer is a kernel thread with the kernel's address limit, so the
 * call's user pointers are its own variables. */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/kthread.h>
#include <kovra/ptrace.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/signal.h>
#include <kovra/string.h>
#include <kovra/uio.h>
#include <uapi/kovra/ptrace.h>
#include <uapi/kovra/wait.h>
#include <uapi/kovra/sched.h>
#include <uapi/kovra/mman.h>
#include <uapi/kovra/perf_regs.h>
#include <asm/apic.h>
#include <asm/hw_breakpoint.h>
#include <asm/perf_regs.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <asm/user.h>
#include "kst_mm.h"
#include "sched_tasks.h"
#include "user_mode.h"

KOVRA_BEGIN_DECLS

namespace {

struct pt_run;
typedef void (*pt_tracer_fn)(struct kselftest_ctx *__kst_ctx, struct pt_run *r);

struct pt_run {
	struct kselftest_ctx *ctx;
	pt_tracer_fn tracer;
	int pid;		/* the tracee */
	volatile int attached;	/* the tracee may enter user mode */
	volatile int tracer_done;
	bool started;
	long value;		/* what the tracer tells the test */
};

struct pt_run pt;

int pt_tracer_entry(void *arg)
{
	struct pt_run *r = (struct pt_run *)arg;

	flush_signal_handlers(current, 1);
	set_fs(KERNEL_DS);
	r->tracer(r->ctx, r);
	/* Whatever happened, the tracee must not wait for ever. */
	__atomic_store_n(&r->attached, 1, __ATOMIC_RELEASE);
	__atomic_store_n(&r->tracer_done, 1, __ATOMIC_RELEASE);
	return 0;
}

/* In the tracee, before its first instruction: start the tracer and let
 * it attach. */
void pt_prepare(struct kst_user *u)
{
	struct pt_run *r = (struct pt_run *)u->arg;

	r->pid = current->pid;
	current->flags &= ~PF_KTHREAD;
	if (IS_ERR(kthread_run(pt_tracer_entry, r, "pt_tracer")))
		return;
	r->started = true;
	while (!__atomic_load_n(&r->attached, __ATOMIC_ACQUIRE))
		kst_yield();
}

/* Runs code under tracer; false when the program did not end at its UD2. */
bool pt_run_traced(struct kselftest_ctx *ctx, struct kst_user *u, const u8 *code,
		   unsigned int len, pt_tracer_fn tracer)
{
	bool ok;

	memset(&pt, 0, sizeof(pt));
	pt.ctx = ctx;
	pt.tracer = tracer;
	memset(u, 0, sizeof(*u));
	u->code = code;
	u->code_len = len;
	u->prepare = pt_prepare;
	u->arg = &pt;
	ok = kst_run_user(u);
	if (pt.started)
		kst_wait_tasks(&pt.tracer_done, 1);
	return ok && pt.tracer_done;
}

long ptr(long request, int pid, unsigned long addr, unsigned long data)
{
	return sys_ptrace(request, pid, addr, data);
}

long ptr_p(long request, int pid, unsigned long addr, const void *data)
{
	return sys_ptrace(request, pid, addr, (unsigned long)data);
}

/* The next wait status of the tracee, or -1. */
int pt_wait(int pid)
{
	int status = -1;

	if (kernel_wait4(pid, &status, __WALL, nullptr) != pid)
		return -1;
	return status;
}

#define STOPPED(sig)	(((sig) << 8) | 0x7f)

unsigned long peekuser(int pid, unsigned long off, long *err)
{
	unsigned long v = 0xdeadbeef;

	*err = ptr_p(PTRACE_PEEKUSR, pid, off, &v);
	return v;
}

/* Attaches the classic way and takes the SIGSTOP stop. */
bool pt_attach(struct kselftest_ctx *__kst_ctx, struct pt_run *r)
{
	long ret = ptr(PTRACE_ATTACH, r->pid, 0, 0);

	__atomic_store_n(&r->attached, 1, __ATOMIC_RELEASE);
	if (!KT_EXPECT_EQ(ret, 0))
		return false;
	return KT_EXPECT_EQ(pt_wait(r->pid), STOPPED(SIGSTOP));
}

/* Resumes with request and waits for the next stop or the end. */
int pt_resume(int pid, long request, unsigned long sig)
{
	if (ptr(request, pid, 0, sig))
		return -2;
	return pt_wait(pid);
}

/* ------------------------------------------------- attach and refusals */

volatile int pt_thread_release;

int pt_sibling(void *)
{
	while (!__atomic_load_n(&pt_thread_release, __ATOMIC_ACQUIRE))
		kst_yield();
	do_exit(0);
}

void pt_refusals(struct kselftest_ctx *__kst_ctx, struct pt_run *r)
{
	int sib;

	/* Seize arguments are checked before anything else. */
	KT_EXPECT_EQ(ptr(PTRACE_SEIZE, r->pid, 1, 0), -EIO);
	KT_EXPECT_EQ(ptr(PTRACE_SEIZE, r->pid, 0, 0x400000), -EIO);
	/* Not traced yet: every other request is refused. */
	KT_EXPECT_EQ(ptr(PTRACE_CONT, r->pid, 0, 0), -ESRCH);
	KT_EXPECT_EQ(ptr(PTRACE_ATTACH, 0x7ffffff0, 0, 0), -ESRCH);
	/* Oneself, a thread of one's own process, a kernel thread. */
	KT_EXPECT_EQ(ptr(PTRACE_ATTACH, current->pid, 0, 0), -EPERM);
	pt_thread_release = 0;
	sib = kernel_thread(pt_sibling, nullptr, CLONE_THREAD | CLONE_SIGHAND | CLONE_VM);
	if (KT_EXPECT(sib > 0))
		KT_EXPECT_EQ(ptr(PTRACE_ATTACH, sib, 0, 0), -EPERM);
	__atomic_store_n(&pt_thread_release, 1, __ATOMIC_RELEASE);
	KT_EXPECT_EQ(ptr(PTRACE_ATTACH, kthreadd_task->pid, 0, 0), -EPERM);

	if (!pt_attach(__kst_ctx, r))
		return;
	/* Already traced. */
	KT_EXPECT_EQ(ptr(PTRACE_ATTACH, r->pid, 0, 0), -EPERM);
	/* Listening and interrupting are for seized tracees only. */
	KT_EXPECT_EQ(ptr(PTRACE_LISTEN, r->pid, 0, 0), -EIO);
	KT_EXPECT_EQ(ptr(PTRACE_INTERRUPT, r->pid, 0, 0), -EIO);
	KT_EXPECT_EQ(ptr(PTRACE_SETOPTIONS, r->pid, 0, 0x400000), -EINVAL);
	KT_EXPECT_EQ(ptr(PTRACE_CONT, r->pid, 0, 65), -EIO);
	KT_EXPECT_EQ(ptr(PTRACE_DETACH, r->pid, 0, 65), -EIO);
	KT_EXPECT_EQ(ptr(0x4300, r->pid, 0, 0), -EIO);
	KT_EXPECT_EQ(ptr(PTRACE_GETEVENTMSG, r->pid, 0, 0x10), -EFAULT);
	/* The stop is a signal-delivery stop of SIGSTOP. */
	{
		siginfo_t si;

		memset(&si, 0xa5, sizeof(si));
		KT_EXPECT_EQ(ptr_p(PTRACE_GETSIGINFO, r->pid, 0, &si), 0);
		KT_EXPECT_EQ(si.si_signo, SIGSTOP);
	}
	/* A detach with 0 lets it run on without the signal. */
	KT_EXPECT_EQ(ptr(PTRACE_DETACH, r->pid, 0, 0), 0);
	KT_EXPECT_EQ(ptr(PTRACE_CONT, r->pid, 0, 0), -ESRCH);
}

const u8 pt_prog_ud2[] = { 0x0f, 0x0b };

KSELFTEST(ptrace_attach_refusals_and_detach)
{
	static struct kst_user u;

	KT_EXPECT(pt_run_traced(__kst_ctx, &u, pt_prog_ud2, sizeof(pt_prog_ud2), pt_refusals));
	KT_EXPECT_EQ(u.trapnr, 6);
}

/* ------------------------------------------- user area and register sets */

/* mov $39,%eax; syscall; mov %rax,%rbx; mov 0x401000,%rcx; ud2 */
const u8 pt_prog_syscall[] = {
	0xb8, 0x27, 0x00, 0x00, 0x00,
	0x0f, 0x05,
	0x48, 0x89, 0xc3,
	0x48, 0x8b, 0x0c, 0x25, 0x00, 0x10, 0x40, 0x00,
	0x0f, 0x0b,
};

#define PT_POKED 0x1122334455667788UL

void pt_user_area(struct kselftest_ctx *__kst_ctx, struct pt_run *r)
{
	int pid = r->pid;
	long err;

	/* DR6 reads back what the tracer wrote; the words between the
	 * registers and the debug registers read 0 and take no writes. */
	KT_EXPECT_EQ(ptr(PTRACE_POKEUSR, pid, PTRACE_USER_DEBUGREG + 6 * 8, 0x4001), 0);
	KT_EXPECT_EQ(peekuser(pid, PTRACE_USER_DEBUGREG + 6 * 8, &err), 0x4001);
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT_EQ(task_thread(find_task_by_vpid(pid))->debugreg6, 0x4001UL);
	{
		int nonzero = 0, errors = 0;

		for (unsigned long off = PTRACE_USER_REGS_SIZE; off < PTRACE_USER_DEBUGREG; off += 8) {
			if (peekuser(pid, off, &err))
				nonzero++;
			if (err)
				errors++;
		}
		KT_EXPECT_EQ(nonzero, 0);
		KT_EXPECT_EQ(errors, 0);
	}

	static const struct {
		long request;
		unsigned long off, value;
		long want;
	} cases[] = {
		{ PTRACE_PEEKUSR, 3, 0, -EIO },		/* not word-aligned */
		{ PTRACE_PEEKUSR, PTRACE_USER_SIZE, 0, -EIO },
		{ PTRACE_POKEUSR, PTRACE_USER_REGS_SIZE, 0, -EIO },
		{ PTRACE_POKEUSR, 840, 0, -EIO },
		{ PTRACE_POKEUSR, offsetof(struct user_regs_struct, gs), 0x2b, 0 },
		{ PTRACE_POKEUSR, offsetof(struct user_regs_struct, gs), 0x28, -EIO },
		{ PTRACE_POKEUSR, offsetof(struct user_regs_struct, cs), 0, -EIO },
		{ PTRACE_POKEUSR, offsetof(struct user_regs_struct, fs_base), TASK_SIZE_MAX, -EIO },
		{ PTRACE_POKEUSR, offsetof(struct user_regs_struct, fs_base), 0x401800, 0 },
		/* DR4 and DR5 do not exist. */
		{ PTRACE_POKEUSR, PTRACE_USER_DEBUGREG + 4 * 8, 0, -EIO },
		/* No breakpoint event can be made yet: the slot's address
		 * and enabling it fail as the registration does. */
		{ PTRACE_POKEUSR, PTRACE_USER_DEBUGREG, 0x401000, -ENOENT },
		{ PTRACE_POKEUSR, PTRACE_USER_DEBUGREG + 7 * 8, 0x1, -ENOENT },
		/* A DR7 that enables nothing needs no event. */
		{ PTRACE_POKEUSR, PTRACE_USER_DEBUGREG + 7 * 8, 0x400, 0 },
	};
	for (const auto &c : cases) {
		unsigned long v;
		long ret = c.request == PTRACE_PEEKUSR ? ptr_p(c.request, pid, c.off, &v) :
							 ptr(c.request, pid, c.off, c.value);

		kselftest_checkf(__kst_ctx, ret == c.want, __FILE__, __LINE__,
				 "request %ld at %lu with %#lx: %ld, not %ld", c.request, c.off,
				 c.value, ret, c.want);
	}
	KT_EXPECT_EQ(peekuser(pid, offsetof(struct user_regs_struct, gs), &err), 0x2b);
	KT_EXPECT_EQ(peekuser(pid, offsetof(struct user_regs_struct, fs_base), &err), 0x401800);
	KT_EXPECT_EQ(peekuser(pid, offsetof(struct user_regs_struct, ip), &err), KST_USER_CODE);
	/* DR7 keeps the last value that was accepted. */
	KT_EXPECT_EQ(peekuser(pid, PTRACE_USER_DEBUGREG + 7 * 8, &err), 0x400);
	KT_EXPECT_EQ(peekuser(pid, PTRACE_USER_DEBUGREG, &err), 0);

	/* Only the arithmetic and control flags can be written. */
	{
		unsigned long before = peekuser(pid, offsetof(struct user_regs_struct, flags), &err);

		KT_EXPECT_EQ(ptr(PTRACE_POKEUSR, pid, offsetof(struct user_regs_struct, flags), ~0UL), 0);
		KT_EXPECT_EQ(peekuser(pid, offsetof(struct user_regs_struct, flags), &err),
			     (before & ~0x54dd5UL) | 0x54dd5UL);
		KT_EXPECT_EQ(ptr(PTRACE_POKEUSR, pid, offsetof(struct user_regs_struct, flags), before), 0);
	}
	KT_EXPECT_EQ(ptr(PTRACE_POKEUSR, pid, offsetof(struct user_regs_struct, fs_base), 0), 0);
	KT_EXPECT_EQ(ptr(PTRACE_POKEUSR, pid, offsetof(struct user_regs_struct, gs), 0), 0);
}

void pt_regsets(struct kselftest_ctx *__kst_ctx, struct pt_run *r)
{
	int pid = r->pid;
	static unsigned long buf[1024];
	struct iovec iov;

	static const struct {
		long request;
		unsigned int type;
		size_t len;
		long want;
		size_t want_len;
	} cases[] = {
		{ PTRACE_GETREGSET, NT_PRSTATUS, 216, 0, 216 },
		{ PTRACE_GETREGSET, NT_PRSTATUS, 215, -EINVAL, 215 },	/* not whole words */
		{ PTRACE_GETREGSET, NT_PRSTATUS, 1000, 0, 216 },	/* clipped */
		{ PTRACE_GETREGSET, NT_PRSTATUS, 8, 0, 8 },
		{ PTRACE_GETREGSET, 0x999, 216, -EINVAL, 216 },		/* no such set */
		{ PTRACE_GETREGSET, NT_PRFPREG, 512, 0, 512 },
		{ PTRACE_GETREGSET, NT_386_IOPERM, 8, -ENXIO, 8 },	/* no bitmap */
		{ PTRACE_SETREGSET, NT_386_IOPERM, 8, -EOPNOTSUPP, 8 },
		{ PTRACE_GETREGSET, NT_386_TLS, 16, -EINVAL, 16 },	/* 32-bit view only */
	};
	for (const auto &c : cases) {
		long ret;

		memset(buf, 0, sizeof(buf));
		iov.iov_base = kt_user(buf);
		iov.iov_len = c.len;
		ret = ptr_p(c.request, pid, c.type, &iov);
		kselftest_checkf(__kst_ctx, ret == c.want && iov.iov_len == c.want_len, __FILE__,
				 __LINE__, "regset %#x, %zu bytes: %ld and %zu, not %ld and %zu",
				 c.type, c.len, ret, iov.iov_len, c.want, c.want_len);
	}

	/* The general set is the user area's register block. */
	iov.iov_base = kt_user(buf);
	iov.iov_len = sizeof(struct user_regs_struct);
	if (KT_EXPECT_EQ(ptr_p(PTRACE_GETREGSET, pid, NT_PRSTATUS, &iov), 0)) {
		struct user_regs_struct *regs = (struct user_regs_struct *)buf;

		KT_EXPECT_EQ(regs->ip, KST_USER_CODE);
		KT_EXPECT_EQ(regs->cs, 0x33);
		KT_EXPECT_EQ(regs->ss, 0x2b);
		/* Written back through the set: a register the program
		 * then reads. */
		regs->dx = 0x5a5a;
		KT_EXPECT_EQ(ptr_p(PTRACE_SETREGSET, pid, NT_PRSTATUS, &iov), 0);
		KT_EXPECT_EQ(task_pt_regs(find_task_by_vpid(pid))->dx, 0x5a5aUL);
	}
}

void pt_memory(struct kselftest_ctx *__kst_ctx, struct pt_run *r)
{
	int pid = r->pid;
	unsigned long word = 0;

	KT_EXPECT_EQ(ptr(PTRACE_POKEDATA, pid, KST_USER_DATA, PT_POKED), 0);
	KT_EXPECT_EQ(ptr_p(PTRACE_PEEKDATA, pid, KST_USER_DATA, &word), 0);
	KT_EXPECT_EQ(word, PT_POKED);
	/* The code page is not writable by the program, but readable by
	 * its tracer. */
	KT_EXPECT_EQ(ptr_p(PTRACE_PEEKTEXT, pid, KST_USER_CODE, &word), 0);
	KT_EXPECT(memcmp(&word, pt_prog_syscall, 8) == 0);
	KT_EXPECT_EQ(ptr_p(PTRACE_PEEKDATA, pid, 0x10000000UL, &word), -EIO);
	KT_EXPECT_EQ(ptr(PTRACE_POKEDATA, pid, 0x10000000UL, 1), -EIO);
}

void pt_masks(struct kselftest_ctx *__kst_ctx, struct pt_run *r)
{
	int pid = r->pid;
	sigset_t set;

	KT_EXPECT_EQ(ptr_p(PTRACE_GETSIGMASK, pid, 4, &set), -EINVAL);
	set.sig[0] = ~0UL;
	KT_EXPECT_EQ(ptr_p(PTRACE_SETSIGMASK, pid, sizeof(set), &set), 0);
	set.sig[0] = 0;
	KT_EXPECT_EQ(ptr_p(PTRACE_GETSIGMASK, pid, sizeof(set), &set), 0);
	KT_EXPECT_EQ(set.sig[0], ~(sigmask(SIGKILL) | sigmask(SIGSTOP)));
	set.sig[0] = 0;
	KT_EXPECT_EQ(ptr_p(PTRACE_SETSIGMASK, pid, sizeof(set), &set), 0);
}

/* A 32-bit tracer: its buffers lie below 4 GiB, in an address space the
 * tracer thread borrows, and its calls come in through the 32-bit entry. */
#define PT_LOW_PAGE 0x500000UL

void pt_compat(struct kselftest_ctx *__kst_ctx, struct pt_run *r)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct thread_struct *t = current_thread();
	struct pt_regs *regs = current_pt_regs();
	u32 saved_status = t->status;
	unsigned long saved_orig = regs->orig_ax;
	void __user *low = (void __user *)PT_LOW_PAGE;
	u64 word = 0;
	u32 half = 0;

	if (!KT_EXPECT(mm))
		return;
	if (!KT_EXPECT_EQ(vm_mmap(nullptr, PT_LOW_PAGE, KST_USER_PAGE, PROT_READ | PROT_WRITE,
				  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0), PT_LOW_PAGE)) {
		kst_return_mm(mm);
		return;
	}
	t->status |= TS_COMPAT;
	regs->orig_ax = 26;

	/* A word is 4 bytes. */
	KT_EXPECT_EQ(put_user_8(~0ULL, low), 0);
	KT_EXPECT_EQ(compat_sys_ptrace(PTRACE_PEEKDATA, r->pid, KST_USER_DATA, PT_LOW_PAGE), 0);
	KT_EXPECT_EQ(get_user_8(&word, low), 0);
	KT_EXPECT_EQ(word, 0xffffffff00000000ULL | (PT_POKED & 0xffffffffUL));
	/* The 32-bit user area: eip at 48, words up to 284 read 0 or are
	 * the debug registers, nothing beyond. */
	KT_EXPECT_EQ(compat_sys_ptrace(PTRACE_PEEKUSR, r->pid, 48, PT_LOW_PAGE), 0);
	KT_EXPECT_EQ(get_user_4(&half, low), 0);
	KT_EXPECT_EQ(half, (u32)KST_USER_CODE);
	KT_EXPECT_EQ(compat_sys_ptrace(PTRACE_PEEKUSR, r->pid, 252 + 6 * 4, PT_LOW_PAGE), 0);
	KT_EXPECT_EQ(compat_sys_ptrace(PTRACE_PEEKUSR, r->pid, 100, PT_LOW_PAGE), 0);
	KT_EXPECT_EQ(compat_sys_ptrace(PTRACE_PEEKUSR, r->pid, 284, PT_LOW_PAGE), -EIO);
	KT_EXPECT_EQ(compat_sys_ptrace(PTRACE_PEEKUSR, r->pid, 2, PT_LOW_PAGE), -EIO);
	/* The register-set request with a 32-bit iovec: the length comes
	 * back clipped as a 32-bit word. */
	{
		u32 iov[2] = { (u32)PT_LOW_PAGE + 256, 1000 };

		KT_EXPECT_EQ(copy_to_user((char __user *)low + 16, iov, sizeof(iov)), 0UL);
		KT_EXPECT_EQ(compat_sys_ptrace(PTRACE_GETREGSET, r->pid, NT_PRSTATUS, PT_LOW_PAGE + 16), 0);
		KT_EXPECT_EQ(get_user_4(&half, (char __user *)low + 20), 0);
		KT_EXPECT_EQ(half, 216u);
	}

	t->status = saved_status;
	regs->orig_ax = saved_orig;
	kst_return_mm(mm);
}

void pt_syscall_stops(struct kselftest_ctx *__kst_ctx, struct pt_run *r)
{
	int pid = r->pid;
	unsigned long msg = 1;
	siginfo_t si;
	long err;

	if (!pt_attach(__kst_ctx, r))
		return;
	pt_user_area(__kst_ctx, r);
	pt_regsets(__kst_ctx, r);
	pt_memory(__kst_ctx, r);
	pt_masks(__kst_ctx, r);
	pt_compat(__kst_ctx, r);

	KT_EXPECT_EQ(ptr(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXIT), 0);
	/* Entry: the call number in orig_ax, -ENOSYS in ax. */
	KT_EXPECT_EQ(pt_resume(pid, PTRACE_SYSCALL, 0), STOPPED(SIGTRAP | 0x80));
	KT_EXPECT_EQ(peekuser(pid, offsetof(struct user_regs_struct, orig_ax), &err), 39);
	KT_EXPECT_EQ((long)peekuser(pid, offsetof(struct user_regs_struct, ax), &err), -ENOSYS);
	KT_EXPECT_EQ(ptr_p(PTRACE_GETSIGINFO, pid, 0, &si), 0);
	KT_EXPECT_EQ(si.si_code, SIGTRAP | 0x80);
	/* Exit: the result. */
	KT_EXPECT_EQ(pt_resume(pid, PTRACE_SYSCALL, 0), STOPPED(SIGTRAP | 0x80));
	KT_EXPECT_EQ(peekuser(pid, offsetof(struct user_regs_struct, ax), &err), (unsigned long)pid);
	/* The exit event, with the exit code as its message. */
	KT_EXPECT_EQ(pt_resume(pid, PTRACE_CONT, 0), STOPPED(SIGTRAP | (PTRACE_EVENT_EXIT << 8)));
	KT_EXPECT_EQ(ptr_p(PTRACE_GETEVENTMSG, pid, 0, &msg), 0);
	KT_EXPECT_EQ(msg, 0);
	/* The end, reported to the tracer. */
	KT_EXPECT_EQ(pt_resume(pid, PTRACE_CONT, 0), 0);
}

KSELFTEST(ptrace_user_area_regsets_memory_and_syscall_stops)
{
	static struct kst_user u;

	KT_EXPECT(pt_run_traced(__kst_ctx, &u, pt_prog_syscall, sizeof(pt_prog_syscall),
				pt_syscall_stops));
	KT_EXPECT_EQ(u.trapnr, 6);
	/* The program saw its own id, the tracer's word and register. */
	KT_EXPECT_EQ(u.regs.bx, (unsigned long)pt.pid);
	KT_EXPECT_EQ(u.regs.cx, PT_POKED);
	KT_EXPECT_EQ(u.regs.dx, 0x5a5aUL);
}

/* ------------------------------------------------------- single-step */

/* mov $5,%ecx; 1: dec %ecx; jnz 1b; ud2: 11 instructions before the UD2 */
const u8 pt_prog_loop[] = {
	0xb9, 0x05, 0x00, 0x00, 0x00,
	0xff, 0xc9,
	0x75, 0xfc,
	0x0f, 0x0b,
};
#define PT_LOOP_UD2 (KST_USER_CODE + 9)

void pt_steps(struct kselftest_ctx *__kst_ctx, struct pt_run *r)
{
	int pid = r->pid;
	int steps = 0;
	long err;

	if (!pt_attach(__kst_ctx, r))
		return;
	while (steps < 40) {
		int status = pt_resume(pid, PTRACE_SINGLESTEP, 0);

		if (!KT_EXPECT_EQ(status, STOPPED(SIGTRAP)))
			return;
		steps++;
		if (peekuser(pid, offsetof(struct user_regs_struct, ip), &err) == PT_LOOP_UD2)
			break;
	}
	r->value = steps;
	/* The trap of a step: DR6 says so, and so does the record. */
	KT_EXPECT(peekuser(pid, PTRACE_USER_DEBUGREG + 6 * 8, &err) & DR_STEP);
	{
		siginfo_t si;

		KT_EXPECT_EQ(ptr_p(PTRACE_GETSIGINFO, pid, 0, &si), 0);
		KT_EXPECT_EQ(si.si_signo, SIGTRAP);
		KT_EXPECT_EQ(si.si_code, TRAP_TRACE & 0xffff);
	}
	/* The tracer's TF is not the program's. */
	KT_EXPECT(!(peekuser(pid, offsetof(struct user_regs_struct, flags), &err) & X86_EFLAGS_TF));
	KT_EXPECT_EQ(pt_resume(pid, PTRACE_CONT, 0), 0);
}

KSELFTEST(ptrace_singlestep_counts_the_loop)
{
	static struct kst_user u;

	KT_EXPECT(pt_run_traced(__kst_ctx, &u, pt_prog_loop, sizeof(pt_prog_loop), pt_steps));
	KT_EXPECT_EQ(pt.value, 11);
	KT_EXPECT_EQ(u.regs.cx, 0);
	KT_EXPECT(!(u.regs.flags & X86_EFLAGS_TF));
}

/* ------------------------------------------ queued signals and delivery */

void pt_signals(struct kselftest_ctx *__kst_ctx, struct pt_run *r)
{
	int pid = r->pid;
	struct task_struct *t = find_task_by_vpid(pid);
	struct ptrace_peeksiginfo_args args;
	static siginfo_t out[4];
	siginfo_t info;

	if (!pt_attach(__kst_ctx, r))
		return;

	memset(&info, 0, sizeof(info));
	info.si_signo = SIGUSR1;
	info.si_code = SI_QUEUE;
	info.si_pid = 77;
	KT_EXPECT_EQ(send_sig_info(SIGUSR1, &info, t), 0);
	KT_EXPECT_EQ(send_sig_info(SIGUSR2, SEND_SIG_PRIV, t), 0);

	static const struct {
		unsigned long long off;
		unsigned int flags;
		int nr;
		long want;
	} cases[] = {
		{ 0, 0, 10, 2 },		/* as many as there are */
		{ 1, 0, 10, 1 },
		{ 2, 0, 1, 0 },			/* at the end */
		{ ~0ULL, 0, 1, 0 },
		{ 0, 0, 0, 0 },
		{ 0, 2, 1, -EINVAL },
		{ 0, 0, -1, -EINVAL },
		{ 0, PTRACE_PEEKSIGINFO_SHARED, 4, 0 },	/* the group's queue is empty */
	};
	for (const auto &c : cases) {
		long ret;

		args.off = c.off;
		args.flags = c.flags;
		args.nr = c.nr;
		ret = ptr_p(PTRACE_PEEKSIGINFO, pid, (unsigned long)&args, out);
		kselftest_checkf(__kst_ctx, ret == c.want, __FILE__, __LINE__,
				 "peek at %llu, flags %u, %d records: %ld, not %ld", c.off, c.flags,
				 c.nr, ret, c.want);
	}
	args.off = 0;
	args.flags = 0;
	args.nr = 2;
	memset(out, 0, sizeof(out));
	if (KT_EXPECT_EQ(ptr_p(PTRACE_PEEKSIGINFO, pid, (unsigned long)&args, out), 2)) {
		KT_EXPECT_EQ(out[0].si_signo, SIGUSR1);
		KT_EXPECT_EQ(out[0].si_code, SI_QUEUE);
		KT_EXPECT_EQ(out[0].si_pid, 77);
		KT_EXPECT_EQ(out[1].si_signo, SIGUSR2);
		/* The kernel's own code keeps its class for the tracer. */
		KT_EXPECT_EQ(out[1].si_code, SI_KERNEL);
	}

	/* Each is stopped for in turn; resuming with 0 drops it. */
	KT_EXPECT_EQ(pt_resume(pid, PTRACE_CONT, 0), STOPPED(SIGUSR1));
	KT_EXPECT_EQ(ptr_p(PTRACE_GETSIGINFO, pid, 0, &info), 0);
	KT_EXPECT_EQ(info.si_pid, 77);
	KT_EXPECT_EQ(pt_resume(pid, PTRACE_CONT, 0), STOPPED(SIGUSR2));
	KT_EXPECT_EQ(pt_resume(pid, PTRACE_CONT, 0), 0);
}

KSELFTEST(ptrace_peeksiginfo_and_signal_delivery_stops)
{
	static struct kst_user u;

	KT_EXPECT(pt_run_traced(__kst_ctx, &u, pt_prog_loop, sizeof(pt_prog_loop), pt_signals));
	KT_EXPECT_EQ(u.trapnr, 6);
}

/* ------------------------------------------------------ fork events */

/* mov $57,%eax; syscall; mov %rax,%rbx; ud2 */
const u8 pt_prog_fork[] = {
	0xb8, 0x39, 0x00, 0x00, 0x00,
	0x0f, 0x05,
	0x48, 0x89, 0xc3,
	0x0f, 0x0b,
};

void pt_fork_event(struct kselftest_ctx *__kst_ctx, struct pt_run *r)
{
	int pid = r->pid;
	unsigned long child = 0;
	struct task_struct *c;

	if (!pt_attach(__kst_ctx, r))
		return;
	KT_EXPECT_EQ(ptr(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_TRACEFORK), 0);
	if (!KT_EXPECT_EQ(pt_resume(pid, PTRACE_CONT, 0),
			  STOPPED(SIGTRAP | (PTRACE_EVENT_FORK << 8))))
		return;
	KT_EXPECT_EQ(ptr_p(PTRACE_GETEVENTMSG, pid, 0, &child), 0);
	r->value = (long)child;
	if (!KT_EXPECT(child > 0))
		return;
	/* The child is traced from birth by the same tracer, with the same
	 * options, and stops before its first instruction. */
	rcu_read_lock();
	c = find_task_by_vpid((int)child);
	KT_EXPECT(c && c->parent == current && c->real_parent->pid == pid &&
		  c->ptrace == (PT_PTRACED | PT_EVENT_FLAG(PTRACE_EVENT_FORK)));
	rcu_read_unlock();
	KT_EXPECT_EQ(pt_wait((int)child), STOPPED(SIGSTOP));
	/* Killed from its stop, it dies of SIGKILL. */
	KT_EXPECT_EQ(ptr(PTRACE_KILL, (int)child, 0, 0), 0);
	KT_EXPECT_EQ(pt_wait((int)child), SIGKILL);
	/* The parent goes on from the fork, learning first of its child's
	 * death (reaped by the tracer, reported to it as the real parent). */
	KT_EXPECT_EQ(pt_resume(pid, PTRACE_CONT, 0), STOPPED(SIGCHLD));
	KT_EXPECT_EQ(pt_resume(pid, PTRACE_CONT, 0), 0);
}

KSELFTEST(ptrace_fork_event_traces_the_child)
{
	static struct kst_user u;

	KT_EXPECT(pt_run_traced(__kst_ctx, &u, pt_prog_fork, sizeof(pt_prog_fork), pt_fork_event));
	KT_EXPECT_EQ(u.trapnr, 6);
	KT_EXPECT_EQ(u.regs.bx, (unsigned long)pt.value);
}

/* ------------------------------------------------- the tracer's exit */

/* Leaves the tracee stopped: its exit must detach and wake it. */
void pt_leave_stopped(struct kselftest_ctx *__kst_ctx, struct pt_run *r)
{
	struct task_struct *t;

	if (!pt_attach(__kst_ctx, r))
		return;
	KT_EXPECT_EQ(ptr(PTRACE_SETOPTIONS, r->pid, 0, PTRACE_O_TRACEEXIT), 0);
	rcu_read_lock();
	t = find_task_by_vpid(r->pid);
	KT_EXPECT(t && t->parent == current && !list_empty(&current->ptraced));
	rcu_read_unlock();
}

KSELFTEST(ptrace_tracer_exit_detaches)
{
	static struct kst_user u;

	/* The program runs to its end untraced: no exit stop holds it. */
	KT_EXPECT(pt_run_traced(__kst_ctx, &u, pt_prog_loop, sizeof(pt_prog_loop),
				pt_leave_stopped));
	KT_EXPECT_EQ(u.trapnr, 6);
	KT_EXPECT_EQ(u.regs.cx, 0);
}

/* ---------------------------------------------- register names and indices */

KSELFTEST(ptrace_register_names_and_sample_indices)
{
	static struct pt_regs regs;

	static const struct {
		const char *name;
		int offset;
	} names[] = {
		{ "r15", 0 }, { "bx", 40 }, { "ax", 80 }, { "orig_ax", 120 }, { "ip", 128 },
		{ "ss", 160 },
	};
	for (const auto &n : names) {
		KT_EXPECT_EQ(regs_query_register_offset(n.name), n.offset);
		KT_EXPECT_STREQ(regs_query_register_name((unsigned int)n.offset), n.name);
	}
	KT_EXPECT_EQ(regs_query_register_offset("eax"), -EINVAL);
	KT_EXPECT(regs_query_register_name(7) == nullptr);

	/* Every index reads its own field; DS-GS have none. */
	for (unsigned int i = 0; i < sizeof(regs) / 8; i++)
		((unsigned long *)&regs)[i] = 0x1000 + i;
	KT_EXPECT_EQ(perf_reg_value(&regs, PERF_REG_X86_AX), regs.ax);
	KT_EXPECT_EQ(perf_reg_value(&regs, PERF_REG_X86_SP), regs.sp);
	KT_EXPECT_EQ(perf_reg_value(&regs, PERF_REG_X86_R15), regs.r15);
	KT_EXPECT_EQ(perf_reg_value(&regs, PERF_REG_X86_DS), 0);

	static const struct {
		u64 mask;
		int want;
	} masks[] = {
		{ 0, -EINVAL },
		{ 1ULL << PERF_REG_X86_IP, 0 },
		{ (1ULL << PERF_REG_X86_64_MAX) - 1 - (0xfULL << PERF_REG_X86_DS), 0 },
		{ 1ULL << PERF_REG_X86_FS, -EINVAL },
		{ 1ULL << PERF_REG_X86_64_MAX, -EINVAL },
	};
	for (const auto &m : masks)
		kselftest_checkf(__kst_ctx, perf_reg_validate(m.mask) == m.want, __FILE__, __LINE__,
				 "mask %#llx", (unsigned long long)m.mask);
	KT_EXPECT_EQ(perf_reg_abi(current), PERF_SAMPLE_REGS_ABI_64);
}

} // namespace

KOVRA_END_DECLS
