/* Self-tests of system-call filters on the image: the actions a filter
 * returns and how a chain combines them, mode changes, synchronising a
 * thread group's chains, inheritance at fork and a tracer's read-back.
 *
 * No classic program can be built yet, so the filters here run a test
 * function that returns a fixed result.  Each scenario runs in a kernel
 * thread of its own (its mode and chain start empty), which makes the
 * threads and children it needs with kernel_thread. */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/filter.h>
#include <kovra/kthread.h>
#include <kovra/kselftest.h>
#include <kovra/ktime.h>
#include <kovra/sched.h>
#include <kovra/sched_task.h>
#include <kovra/seccomp.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/timekeeping.h>
#include <uapi/kovra/sched.h>
#include <uapi/kovra/wait.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/syscall.h>
#include "kt_scenario.h"

KOVRA_BEGIN_DECLS

namespace {

/* A filter program that returns ret and notes when it ran. */
struct sc_prog {
	struct bpf_prog prog;	/* first: the builder's free releases the record */
	u32 ret;
	int last_nr;
	int run_seq;
};

int sc_seq;

unsigned int sc_prog_run(const void *ctx, const struct bpf_prog *p)
{
	struct sc_prog *k = container_of(const_cast<struct bpf_prog *>(p), struct sc_prog, prog);

	k->last_nr = ((const struct seccomp_data *)ctx)->nr;
	k->run_seq = ++sc_seq;
	return k->ret;
}

struct seccomp_filter *sc_filter(u32 ret, struct sc_prog **progp = nullptr)
{
	struct sc_prog *k = (struct sc_prog *)kzalloc(sizeof(*k), GFP_KERNEL);
	struct seccomp_filter *f = (struct seccomp_filter *)kzalloc(sizeof(*f), GFP_KERNEL);

	if (!k || !f) {
		kfree(k);
		kfree(f);
		return nullptr;
	}
	k->prog.len = 1;
	k->prog.bpf_func = sc_prog_run;
	k->ret = ret;
	f->prog = &k->prog;
	f->usage.set_relaxed(1);
	if (progp)
		*progp = k;
	return f;
}

long sc_install(u32 ret, unsigned int flags = 0, struct sc_prog **progp = nullptr)
{
	struct seccomp_filter *f = sc_filter(ret, progp);

	return f ? seccomp_install_filter(flags, f) : -ENOMEM;
}

/* A call as the entry code would present it: the record and the saved
 * registers agree. */
int sc_call(int nr, struct seccomp_data *sd)
{
	struct pt_regs *regs = task_pt_regs(current);

	memset(sd, 0, sizeof(*sd));
	sd->nr = nr;
	sd->arch = 0xc000003e;
	regs->orig_ax = (unsigned long)nr;
	regs->ax = (unsigned long)-ENOSYS;
	return __secure_computing(sd);
}

/* A thread's step, then a hold until released: its result in ret. */
struct sc_step {
	void (*step)(struct sc_step *st);
	int ret;
};

void sc_held(struct sig_thread *t)
{
	struct sc_step *st = (struct sc_step *)t->arg;

	if (st && st->step)
		st->step(st);
	__atomic_store_n(&t->go, 1, __ATOMIC_RELEASE);
	sig_wait([&] { return __atomic_load_n(&t->release, __ATOMIC_ACQUIRE) != 0; });
}

/* Starts t running st's step and waits until the step is done. */
bool sc_start(struct sig_thread *t, struct sc_step *st, unsigned long flags)
{
	t->fn = sc_held;
	t->arg = st;
	if (!sig_start(t, flags))
		return false;
	return sig_wait([&] { return __atomic_load_n(&t->go, __ATOMIC_ACQUIRE) != 0; });
}

/* One filter's result decides the call: the result, the return register. */
struct action_case {
	u32 ret;
	int want;		/* of __secure_computing */
	long want_ax;
};

const struct action_case action_cases[] = {
	{ SECCOMP_RET_ALLOW, 0, -ENOSYS },
	{ SECCOMP_RET_ERRNO | 0, -1, 0 },
	{ SECCOMP_RET_ERRNO | 13, -1, -13 },
	{ SECCOMP_RET_ERRNO | 5000, -1, -4095 },
	/* No tracer asked for the event. */
	{ SECCOMP_RET_TRACE | 3, -1, -ENOSYS },
};
int action_case_index;

void action_case_body(struct kselftest_ctx *__kst_ctx)
{
	const struct action_case *c = &action_cases[action_case_index];
	struct seccomp_data sd;
	struct sc_prog *k = nullptr;

	KT_EXPECT_EQ(sc_install(c->ret, 0, &k), 0L);
	KT_EXPECT_EQ(prctl_get_seccomp(), (long)SECCOMP_MODE_FILTER);
	KT_EXPECT_EQ(sc_call(39, &sd), c->want);
	KT_EXPECT_EQ((long)task_pt_regs(current)->ax, c->want_ax);
	KT_EXPECT(k && k->last_nr == 39);
}

} // namespace

/* Each case in a scenario of its own: filters only accumulate. */
KST_IN_TASK(seccomp_filter_actions_set_the_result)
{
	for (action_case_index = 0; action_case_index < (int)ARRAY_SIZE(action_cases);
	     action_case_index++)
		KT_EXPECT(sig_run_scenario(action_case_body, __kst_ctx));
}

/* The most restrictive action wins, and among equal ones the newest
 * filter's data; every filter runs, newest first. */
SIG_TEST(seccomp_chain_most_restrictive_newest_data)
{
	struct sc_prog *older, *newer, *allow;
	struct seccomp_data sd;

	KT_EXPECT_EQ(sc_install(SECCOMP_RET_ERRNO | 1, 0, &older), 0L);
	KT_EXPECT_EQ(sc_install(SECCOMP_RET_ERRNO | 2, 0, &newer), 0L);
	KT_EXPECT_EQ(sc_call(39, &sd), -1);
	KT_EXPECT_EQ((long)task_pt_regs(current)->ax, -2L);
	KT_EXPECT(newer->run_seq < older->run_seq);

	/* A newer, laxer filter changes nothing. */
	KT_EXPECT_EQ(sc_install(SECCOMP_RET_ALLOW, 0, &allow), 0L);
	KT_EXPECT_EQ(sc_call(40, &sd), -1);
	KT_EXPECT_EQ((long)task_pt_regs(current)->ax, -2L);
	KT_EXPECT_EQ(allow->last_nr, 40);
	KT_EXPECT_EQ(older->last_nr, 40);
}

/* TRAP skips the call and raises SIGSYS with the call's details. */
SIG_TEST(seccomp_trap_raises_sigsys)
{
	struct seccomp_data sd;
	siginfo_t info = {};
	sigset_t mask;

	KT_EXPECT_EQ(sc_install(SECCOMP_RET_TRAP | 7), 0L);
	KT_EXPECT_EQ(sc_call(39, &sd), -1);
	KT_EXPECT_EQ(task_pt_regs(current)->ax, 39UL);
	sigfillset(&mask);
	sigdelset(&mask, SIGSYS);
	spin_lock_irq(&current->sighand->siglock);
	int sig = dequeue_signal(current, &mask, &info);
	spin_unlock_irq(&current->sighand->siglock);
	KT_EXPECT_EQ(sig, SIGSYS);
	KT_EXPECT_EQ(info.si_errno, 7);
	KT_EXPECT_EQ(info.si_syscall, 39);
	KT_EXPECT_EQ(info.si_arch, 0xc000003eU);
	KT_EXPECT_EQ(info.si_code & 0xffff, 1);
}

/* KILL (and any unknown action) ends the thread with SIGSYS at once. */
u32 sc_kill_ret;

void sc_kill_step(struct sc_step *st)
{
	struct seccomp_data sd;

	st->ret = (int)sc_install(sc_kill_ret);
	/* Never returns: the thread exits with SIGSYS. */
	st->ret = sc_call(39, &sd) == 0 ? 1000 : 2000;
}

SIG_TEST(seccomp_kill_exits_with_sigsys)
{
	static const u32 kills[] = { SECCOMP_RET_KILL, 0x00010000 };

	for (u32 ret : kills) {
		struct sig_thread t = {};
		struct sc_step st = { sc_kill_step, -1 };
		int status = -1;

		sc_kill_ret = ret;
		t.fn = sc_held;
		t.arg = &st;
		long pid = kernel_thread(sig_thread_entry, &t, SIGCHLD);

		KT_EXPECT(pid > 0);
		KT_EXPECT_EQ(kernel_wait4((int)pid, &status, __WALL, nullptr), pid);
		KT_EXPECT_EQ(status, SIGSYS);
		KT_EXPECT_EQ(st.ret, 0);
		KT_EXPECT(!t.go);
	}
}

/* Strict mode refuses a filter, a filter refuses strict mode; strict mode
 * may be asked for again. */
SIG_TEST(seccomp_mode_changes)
{
	struct seccomp_data sd;

	KT_EXPECT_EQ(prctl_set_seccomp(SECCOMP_MODE_STRICT, nullptr), 0L);
	KT_EXPECT_EQ(prctl_get_seccomp(), (long)SECCOMP_MODE_STRICT);
	KT_EXPECT(test_tsk_thread_flag(current, TIF_SECCOMP));
	KT_EXPECT_EQ(sc_install(SECCOMP_RET_ALLOW), (long)-EINVAL);
	KT_EXPECT_EQ(prctl_set_seccomp(SECCOMP_MODE_STRICT, nullptr), 0L);
	KT_EXPECT_EQ(prctl_set_seccomp(7, nullptr), (long)-EINVAL);
	/* write is allowed in strict mode. */
	KT_EXPECT_EQ(sc_call(1, &sd), 0);
	KT_EXPECT(current->seccomp.filter == nullptr);
}

SIG_TEST(seccomp_filter_refuses_strict)
{
	KT_EXPECT_EQ(sc_install(SECCOMP_RET_ALLOW), 0L);
	KT_EXPECT_EQ(prctl_set_seccomp(SECCOMP_MODE_STRICT, nullptr), (long)-EINVAL);
	KT_EXPECT_EQ(prctl_get_seccomp(), (long)SECCOMP_MODE_FILTER);
	KT_EXPECT_EQ(seccomp_install_filter(2, sc_filter(SECCOMP_RET_ALLOW)), (long)-EINVAL);
}

namespace {

void own_filter(struct sc_step *st)
{
	st->ret = (int)sc_install(SECCOMP_RET_ERRNO | 9);
}

} // namespace

/* TSYNC gives an unfiltered sibling the caller's chain (and its
 * no_new_privs), with a reference of its own. */
SIG_TEST(seccomp_tsync_shares_chain)
{
	struct sig_thread sib = {};

	KT_EXPECT(sc_start(&sib, nullptr, SIG_THREAD_GROUP));
	task_set_no_new_privs(current);
	KT_EXPECT_EQ(sc_install(SECCOMP_RET_ERRNO | 4, SECCOMP_FILTER_FLAG_TSYNC), 0L);
	KT_EXPECT_EQ(sib.task->seccomp.mode, SECCOMP_MODE_FILTER);
	KT_EXPECT(sib.task->seccomp.filter == current->seccomp.filter);
	KT_EXPECT(test_tsk_thread_flag(sib.task, TIF_SECCOMP));
	KT_EXPECT(task_no_new_privs(sib.task));
	KT_EXPECT_EQ(current->seccomp.filter->usage.read(), 2);

	/* A newer filter of the caller extends the sibling's chain: it may
	 * follow again. */
	KT_EXPECT_EQ(sc_install(SECCOMP_RET_ALLOW, SECCOMP_FILTER_FLAG_TSYNC), 0L);
	KT_EXPECT(sib.task->seccomp.filter == current->seccomp.filter);
	KT_EXPECT_EQ(current->seccomp.filter->prev->usage.read(), 1);
	__atomic_store_n(&sib.release, 1, __ATOMIC_RELEASE);
}

/* A sibling with a filter of its own cannot follow: the call names it and
 * installs nothing. */
SIG_TEST(seccomp_tsync_names_unrelated_sibling)
{
	struct sig_thread sib = {};
	struct sc_step st = { own_filter, -1 };

	KT_EXPECT(sc_start(&sib, &st, SIG_THREAD_GROUP));
	KT_EXPECT_EQ(st.ret, 0);
	struct seccomp_filter *theirs = sib.task->seccomp.filter;

	KT_EXPECT_EQ(sc_install(SECCOMP_RET_ALLOW, SECCOMP_FILTER_FLAG_TSYNC),
		     (long)task_pid_vnr(sib.task));
	KT_EXPECT_EQ(prctl_get_seccomp(), (long)SECCOMP_MODE_DISABLED);
	KT_EXPECT(current->seccomp.filter == nullptr);
	KT_EXPECT(sib.task->seccomp.filter == theirs);
	__atomic_store_n(&sib.release, 1, __ATOMIC_RELEASE);
}

/* A child inherits the mode and a reference on the chain, dropped when it
 * is freed; a tracer reads filters by index from the oldest. */
SIG_TEST(seccomp_fork_inherits_chain)
{
	struct sig_thread child = {};
	int status;

	KT_EXPECT_EQ(sc_install(SECCOMP_RET_ALLOW), 0L);
	struct seccomp_filter *chain = current->seccomp.filter;

	KT_EXPECT(sc_start(&child, nullptr, SIGCHLD));
	long pid = child.task->pid;
	KT_EXPECT_EQ(child.task->seccomp.mode, SECCOMP_MODE_FILTER);
	KT_EXPECT(child.task->seccomp.filter == chain);
	KT_EXPECT(test_tsk_thread_flag(child.task, TIF_SECCOMP));
	KT_EXPECT_EQ(chain->usage.read(), 2);
	__atomic_store_n(&child.release, 1, __ATOMIC_RELEASE);
	KT_EXPECT_EQ(kernel_wait4((int)pid, &status, __WALL, nullptr), pid);
	KT_EXPECT(sig_wait([&] { return chain->usage.read() == 1; }));
}

namespace {

/* Two filters, the older with its classic instructions kept. */
void two_filters(struct sc_step *t)
{
	struct sc_prog *k = nullptr;
	struct sock_fprog_kern *orig =
		(struct sock_fprog_kern *)kzalloc(sizeof(*orig), GFP_KERNEL);
	struct sock_filter *insns = (struct sock_filter *)kcalloc(3, sizeof(*insns), GFP_KERNEL);

	t->ret = -ENOMEM;
	if (!orig || !insns) {
		kfree(orig);
		kfree(insns);
		return;
	}
	orig->len = 3;
	orig->filter = insns;
	struct seccomp_filter *f = sc_filter(SECCOMP_RET_ALLOW, &k);

	if (!f) {
		kfree(orig);
		kfree(insns);
		return;
	}
	k->prog.orig_prog = orig;
	t->ret = (int)seccomp_install_filter(0, f);
	if (!t->ret)
		t->ret = (int)sc_install(SECCOMP_RET_ALLOW);
}

} // namespace

SIG_TEST(seccomp_get_filter_by_index)
{
	struct sig_thread child = {};
	struct sc_step st = { two_filters, -1 };

	KT_EXPECT(sc_start(&child, &st, SIGCHLD));
	KT_EXPECT_EQ(st.ret, 0);
	KT_EXPECT_EQ(seccomp_get_filter(child.task, 0, nullptr), 3L);
	KT_EXPECT_EQ(seccomp_get_filter(child.task, 1, nullptr), (long)-EMEDIUMTYPE);
	KT_EXPECT_EQ(seccomp_get_filter(child.task, 2, nullptr), (long)-ENOENT);
	KT_EXPECT_EQ(seccomp_get_filter(current, 0, nullptr), (long)-EINVAL);
	__atomic_store_n(&child.release, 1, __ATOMIC_RELEASE);
	kst_reap_children();
}

KOVRA_END_DECLS
