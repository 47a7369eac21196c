/* The user-mode runner of the self-tests (see user_mode.h). */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/gfp.h>
#include <kovra/kdebug.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mmu_notifier.h>
#include <kovra/notifier.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/start.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/signal.h>
#include <kovra/string.h>
#include <kovra/gup.h>
#include <kovra/memory_remap.h>
#include <uapi/kovra/mman.h>
#include <asm/desc.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include "kst_mm.h"
#include "sched_tasks.h"
#include "user_mode.h"

#define X86_TRAP_UD 6

KOVRA_BEGIN_DECLS

namespace {

struct kst_user *kst_user_active;
struct task_struct *kst_user_task;

/* Fills the page at addr with the given contents (zeros after them)
 * through the fault path, as a debugger's write would: the page is an
 * ordinary anonymous page of its area, which fork copies. */
bool kst_user_page(struct mm_struct *mm, unsigned long addr, const void *src, unsigned int len)
{
	static u8 buf[KST_USER_PAGE];

	memset(buf, 0, sizeof(buf));
	if (src)
		memcpy(buf, src, len);
	return access_remote_vm(mm, addr, buf, KST_USER_PAGE, GUP_WRITE | GUP_FORCE) ==
	       KST_USER_PAGE;
}

int kst_user_thread(void *arg)
{
	struct kst_user *u = (struct kst_user *)arg;
	struct mm_struct *mm = u->mm;
	struct pt_regs *regs = current_pt_regs();

	use_mm(mm);
	if (vm_mmap(nullptr, KST_USER_CODE, KST_USER_PAGE, PROT_READ | PROT_EXEC,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0) != KST_USER_CODE ||
	    vm_mmap(nullptr, KST_USER_DATA, KST_USER_PAGE, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0) != KST_USER_DATA ||
	    !kst_user_page(mm, KST_USER_CODE, u->code, u->code_len) ||
	    !kst_user_page(mm, KST_USER_DATA, u->data, u->data_len) ||
	    (u->stack_len &&
	     vm_mmap(nullptr, KST_USER_STACK, u->stack_len, PROT_READ | PROT_WRITE,
		     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0) != KST_USER_STACK)) {
		/* Nothing reaches user mode: the run ends here. */
		unuse_mm(mm);
		u->trapnr = -1;
		u->done = 1;
		do_exit(0);
	}

	memset(regs, 0, sizeof(*regs));
	regs->ip = KST_USER_CODE;
	regs->cs = u->compat ? __USER32_CS : __USER_CS;
	regs->ss = __USER_DS;
	regs->sp = u->stack_len ? KST_USER_STACK + u->stack_len - 64 : KST_USER_DATA + KST_USER_PAGE - 64;
	regs->flags = X86_EFLAGS_IF;
	if (u->compat) {
		/* 32-bit code addresses memory through DS and ES. */
		__asm__ __volatile__("movl %k0, %%ds\n\tmovl %k0, %%es" ::"r"((unsigned int)__USER_DS));
	}
	if (u->prepare)
		u->prepare(u);
	/* A user task now, as after running a program: its forks copy its
	 * user registers rather than start a kernel function. */
	current->flags &= ~PF_KTHREAD;
	/* Its own children are its to wait for (its handler table is a
	 * copy of its parent's, which ignores SIGCHLD). */
	kst_set_sig_handler(SIGCHLD, SIG_DFL);
	kst_user_task = current;
	/* Returning takes the kernel thread to user mode at regs. */
	return 0;
}

/* The program's UD2: keep what the test wants and end the task. */
int kst_user_die(struct notifier_block *nb, unsigned long val, void *data)
{
	struct die_args *args = (struct die_args *)data;
	struct kst_user *u = kst_user_active;

	if (val != DIE_TRAP || !u || current != kst_user_task || !user_mode(args->regs))
		return NOTIFY_DONE;
	if (u->end_ip && args->regs->ip != u->end_ip)
		return NOTIFY_DONE;
	u->regs = *args->regs;
	u->trapnr = args->trapnr;
	if (copy_from_user(u->data_out, (const void __user *)KST_USER_DATA, KST_USER_PAGE))
		memset(u->data_out, 0, sizeof(u->data_out));
	kst_user_task = nullptr;
	/* The trap came from user mode, where interrupts were on: the rest
	 * of the task (the test's hook, which may reach other CPUs, and the
	 * exit) runs as any task's would after its trap. */
	if (args->regs->flags & X86_EFLAGS_IF)
		local_irq_enable();
	if (u->at_end)
		u->at_end(u);
	unuse_mm(u->mm);
	/* Back to the kernel's own segments for what remains of the task. */
	__asm__ __volatile__("movl %k0, %%ds\n\tmovl %k0, %%es" ::"r"(0u));
	u->done = 1;
	do_exit(0);
}

struct notifier_block kst_user_nb = { kst_user_die, nullptr, 0 };

} // namespace

bool kst_run_user(struct kst_user *u)
{
	bool ok;

	u->done = 0;
	u->trapnr = 0;
	u->mm = mm_alloc();
	if (!u->mm)
		return false;
	arch_pick_mmap_layout(u->mm);
	kst_user_active = u;
	register_die_notifier(&kst_user_nb);
	/* The caller (an idle task or a task of the harness, which share the
	 * first task's handlers) never waits for its children: like kthreadd
	 * it ignores SIGCHLD, so that the user task is reaped as it exits. */
	kst_set_sig_handler(SIGCHLD, SIG_IGN);
	/* On one processor a program's timed sleeps (a futex timeout) leave
	 * every task asleep for a moment: the tick wakes them. */
	ok = kernel_thread(kst_user_thread, u, SIGCHLD) > 0 &&
	     (num_online_cpus() == 1 ? kst_wait_tasks_or_sleepers(&u->done, 1)
				     : kst_wait_tasks_patient(&u->done, 1));
	unregister_die_notifier(&kst_user_nb);
	kst_user_active = nullptr;
	if (ok)
		mmput(u->mm);
	return ok && u->trapnr == X86_TRAP_UD;
}

namespace {

struct kst_before_user {
	struct kselftest_ctx *ctx;
	void (*body)(struct kselftest_ctx *ctx, struct kst_user *u);
};

void kst_before_user_prepare(struct kst_user *u)
{
	struct kst_before_user *b = (struct kst_before_user *)u->arg;

	b->body(b->ctx, u);
}

const u8 kst_prog_ud2[] = { 0x0f, 0x0b };

} // namespace

bool kst_run_before_user(struct kselftest_ctx *ctx,
			 void (*body)(struct kselftest_ctx *ctx, struct kst_user *u))
{
	static struct kst_user u;
	struct kst_before_user b = { ctx, body };

	memset(&u, 0, sizeof(u));
	u.code = kst_prog_ud2;
	u.code_len = sizeof(kst_prog_ud2);
	u.prepare = kst_before_user_prepare;
	u.arg = &b;
	return kst_run_user(&u);
}

KOVRA_END_DECLS

void kst_set_sig_handler(int sig, __sighandler_t handler)
{
	unsigned long flags;

	spin_lock_irqsave(&current->sighand->siglock, flags);
	current->sighand->action[sig - 1].sa.sa_handler = handler;
	spin_unlock_irqrestore(&current->sighand->siglock, flags);
}
