/* Self-tests of signals on the image: queueing and its limit, the order
 * signals are taken in, blocked signals, the thread a group signal
 * wakes, group-fatal signals, job control with its parent notifications,
 * the death notification, and the way back to user mode.
 *
 * Each scenario runs in a kernel thread with signal state of its own
 * ("the parent"), which makes its children and threads with
 * kernel_thread; signals go through the kernel's sending entry points and
 * are taken with dequeue_signal or get_signal by the task itself. */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/kthread.h>
#include <kovra/kselftest.h>
#include <kovra/ktime.h>
#include <kovra/resource.h>
#include <kovra/sched.h>
#include <kovra/sched_user.h>
#include <kovra/sched_task.h>
#include <uapi/kovra/wait.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/spinlock.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/timekeeping.h>
#include "sched_tasks.h"
#include "user_mode.h"
#include "kt_scenario.h"

KOVRA_BEGIN_DECLS

namespace {

/* A record as a user process would queue it. */
siginfo_t queued_info(int sig, int pid)
{
	siginfo_t info = {};

	info.si_signo = sig;
	info.si_code = SI_QUEUE;
	info.si_pid = pid;
	info.si_uid = 1000;
	return info;
}

sigset_t only(unsigned long mask)
{
	sigset_t s;

	s.sig[0] = ~mask;
	return s;
}

/* Takes the current task's next signal among `mask`. */
int take(unsigned long mask, siginfo_t *info)
{
	sigset_t block = only(mask);
	int sig;

	spin_lock_irq(&current->sighand->siglock);
	sig = dequeue_signal(current, &block, info);
	spin_unlock_irq(&current->sighand->siglock);
	return sig;
}

void block(unsigned long mask)
{
	sigset_t s;

	s.sig[0] = mask;
	set_current_blocked(&s);
}

int sigpending_count(void)
{
	return current->real_cred->user->sigpending.read_relaxed();
}

/* Sleeps interruptibly until a signal is pending or *stop is set; then
 * runs get_signal once.  Returns what get_signal returned. */
bool wait_and_get_signal(volatile int *stop, struct ksignal *ksig)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (signal_pending(current) || __atomic_load_n(stop, __ATOMIC_ACQUIRE))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	if (!signal_pending(current))
		return false;
	return get_signal(ksig);
}

} // namespace

/* Classic signals do not queue: the second SIGUSR1 is dropped and the
 * first sender's record stays; real-time signals queue every instance,
 * in sending order.  The records are charged to the user while queued. */
SIG_TEST(signal_classic_coalesce_realtime_queue)
{
	const unsigned long mask = sigmask(SIGUSR1) | sigmask(SIGRTMIN);
	int before = sigpending_count();
	siginfo_t a = queued_info(SIGUSR1, 111), b = queued_info(SIGUSR1, 222);
	siginfo_t c = queued_info(SIGRTMIN, 333), d = queued_info(SIGRTMIN, 444);
	siginfo_t got;

	block(mask);
	KT_EXPECT_EQ(send_sig_info(SIGUSR1, &a, current), 0);
	KT_EXPECT_EQ(send_sig_info(SIGUSR1, &b, current), 0);
	KT_EXPECT_EQ(send_sig_info(SIGRTMIN, &c, current), 0);
	KT_EXPECT_EQ(send_sig_info(SIGRTMIN, &d, current), 0);
	KT_EXPECT_EQ(sigpending_count(), before + 3);

	KT_EXPECT_EQ(take(mask, &got), SIGUSR1);
	KT_EXPECT_EQ(got.si_pid, 111);
	KT_EXPECT_EQ(got.si_code, SI_QUEUE);
	KT_EXPECT_EQ(take(mask, &got), SIGRTMIN);
	KT_EXPECT_EQ(got.si_pid, 333);
	/* The second record keeps the signal pending. */
	KT_EXPECT(sigismember(&current->pending.signal, SIGRTMIN));
	KT_EXPECT_EQ(take(mask, &got), SIGRTMIN);
	KT_EXPECT_EQ(got.si_pid, 444);
	KT_EXPECT(!sigismember(&current->pending.signal, SIGRTMIN));
	KT_EXPECT_EQ(take(mask, &got), 0);
	KT_EXPECT_EQ(sigpending_count(), before);
	block(0);
}

/* Faults are taken before other signals; otherwise the lowest number
 * wins, the private queue before the group's. */
SIG_TEST(signal_take_order)
{
	static const struct {
		int first, second;
		bool second_shared;
	} cases[] = {
		{ SIGHUP, SIGSEGV, false },	/* SIGSEGV despite its number */
		{ SIGUSR2, SIGHUP, false },	/* lowest number */
		{ SIGRTMIN + 1, SIGTERM, false },
		{ SIGINT, SIGHUP, true },	/* private before shared */
	};
	siginfo_t got;

	for (const auto &c : cases) {
		unsigned long mask = sigmask(c.first) | sigmask(c.second);
		int lower = c.first < c.second ? c.first : c.second;
		int expect1;

		block(mask);
		KT_EXPECT_EQ(send_sig_info(c.first, SEND_SIG_PRIV, current), 0);
		KT_EXPECT_EQ(do_send_sig_info(c.second, SEND_SIG_PRIV, current, c.second_shared), 0);
		if (c.second_shared)
			expect1 = c.first;
		else if (sig_in_class(c.second, SYNCHRONOUS_MASK))
			expect1 = c.second;
		else
			expect1 = lower;
		KT_EXPECT_EQ(take(mask, &got), expect1);
		KT_EXPECT_EQ(got.si_code, SI_KERNEL);
		KT_EXPECT_EQ(take(mask, &got), expect1 == c.first ? c.second : c.first);
		KT_EXPECT_EQ(take(mask, &got), 0);
	}
	block(0);
}

/* Over RLIMIT_SIGPENDING a queued real-time signal is refused and not
 * set; sent without a record (kill) it is set and taken with pid and uid
 * 0; a kernel-generated classic signal still queues its record. */
SIG_TEST(signal_rlimit_sigpending)
{
	const unsigned long mask = sigmask(SIGRTMIN) | sigmask(SIGRTMIN + 1) | sigmask(SIGUSR1);
	struct rlimit saved = current->signal->rlim[RLIMIT_SIGPENDING];
	siginfo_t a = queued_info(SIGRTMIN, 7), b = queued_info(SIGRTMIN + 1, 8);
	siginfo_t got;

	block(mask);
	current->signal->rlim[RLIMIT_SIGPENDING].rlim_cur = (unsigned long)sigpending_count() + 1;

	KT_EXPECT_EQ(send_sig_info(SIGRTMIN, &a, current), 0);
	KT_EXPECT_EQ(send_sig_info(SIGRTMIN + 1, &b, current), -EAGAIN);
	KT_EXPECT(!sigismember(&current->pending.signal, SIGRTMIN + 1));
	KT_EXPECT_EQ(send_sig_info(SIGRTMIN + 1, SEND_SIG_NOINFO, current), 0);
	KT_EXPECT(sigismember(&current->pending.signal, SIGRTMIN + 1));
	KT_EXPECT_EQ(send_sig_info(SIGUSR1, SEND_SIG_PRIV, current), 0);

	KT_EXPECT_EQ(take(mask, &got), SIGUSR1);
	KT_EXPECT_EQ(got.si_code, SI_KERNEL);
	KT_EXPECT_EQ(take(mask, &got), SIGRTMIN);
	KT_EXPECT_EQ(got.si_pid, 7);
	KT_EXPECT_EQ(take(mask, &got), SIGRTMIN + 1);
	KT_EXPECT_EQ(got.si_code, SI_USER);
	KT_EXPECT_EQ(got.si_pid, 0);
	KT_EXPECT_EQ(got.si_uid, 0u);
	KT_EXPECT_EQ(take(mask, &got), 0);

	current->signal->rlim[RLIMIT_SIGPENDING] = saved;
	block(0);
}

/* A blocked signal stays pending without waking the task and is
 * delivered once unblocked; SA_RESETHAND resets the handler. */
SIG_TEST(signal_blocked_then_delivered)
{
	struct k_sigaction *ka = &current->sighand->action[SIGUSR1 - 1];
	struct ksignal ksig;

	block(sigmask(SIGUSR1));
	ka->sa.sa_handler = (__sighandler_t)0x401000UL;
	ka->sa.sa_flags = SA_RESETHAND;
	KT_EXPECT_EQ(send_sig(SIGUSR1, current, 1), 0);
	KT_EXPECT(sigismember(&current->pending.signal, SIGUSR1));
	KT_EXPECT(!get_signal(&ksig));
	KT_EXPECT(!signal_pending(current));
	KT_EXPECT(sigismember(&current->pending.signal, SIGUSR1));

	block(0);
	KT_EXPECT(signal_pending(current));
	KT_EXPECT(get_signal(&ksig));
	KT_EXPECT_EQ(ksig.sig, SIGUSR1);
	KT_EXPECT(ksig.ka.sa.sa_handler == (__sighandler_t)0x401000UL);
	KT_EXPECT(ka->sa.sa_handler == SIG_DFL);
	KT_EXPECT(!sigismember(&current->pending.signal, SIGUSR1));
	KT_EXPECT(!signal_pending(current));
}

/* Forcing a blocked, ignored signal unblocks it and resets its handler. */
SIG_TEST(signal_force_unblocks_and_resets)
{
	struct k_sigaction *ka = &current->sighand->action[SIGSEGV - 1];
	siginfo_t got;

	ka->sa.sa_handler = SIG_IGN;
	block(sigmask(SIGSEGV));
	KT_EXPECT_EQ(force_sig_info(SIGSEGV, SEND_SIG_PRIV, current), 0);
	KT_EXPECT(ka->sa.sa_handler == SIG_DFL);
	KT_EXPECT(!sigismember(&current->blocked, SIGSEGV));
	KT_EXPECT(signal_pending(current));
	KT_EXPECT_EQ(take(sigmask(SIGSEGV), &got), SIGSEGV);
	block(0);
}

namespace {

/* Blocks what arg says, reports it, and waits to be released. */
void blocking_thread(struct sig_thread *t)
{
	block((unsigned long)t->arg);
	__atomic_store_n(&t->go, 1, __ATOMIC_RELEASE);
	sig_wait([&] { return __atomic_load_n(&t->release, __ATOMIC_ACQUIRE) != 0; });
	block(0);
	flush_signals(current);
}

} // namespace

/* A group signal addressed to a thread that blocks it wakes a sibling
 * that does not, and the search goes on from there next time. */
SIG_TEST(signal_group_wakes_unblocked_thread)
{
	struct sig_thread sib = {};
	struct k_sigaction *ka = &current->sighand->action[SIGUSR2 - 1];

	sib.fn = blocking_thread;
	sib.arg = (void *)0UL;
	KT_EXPECT(sig_start(&sib, SIG_THREAD_GROUP));
	KT_EXPECT(sig_wait([&] { return __atomic_load_n(&sib.go, __ATOMIC_ACQUIRE) != 0; }));

	/* A caught signal: not fatal, so only the chosen thread is woken. */
	ka->sa.sa_handler = (__sighandler_t)0x401000UL;
	block(sigmask(SIGUSR2));
	clear_tsk_thread_flag(current, TIF_SIGPENDING);
	clear_tsk_thread_flag(sib.task, TIF_SIGPENDING);
	KT_EXPECT_EQ(do_send_sig_info(SIGUSR2, SEND_SIG_PRIV, current, true), 0);
	KT_EXPECT(signal_pending(sib.task));
	KT_EXPECT(!signal_pending(current));
	KT_EXPECT(current->signal->curr_target == sib.task);

	__atomic_store_n(&sib.release, 1, __ATOMIC_RELEASE);
	KT_EXPECT(sig_wait([&] { return __atomic_load_n(&sib.done, __ATOMIC_ACQUIRE) != 0; }));
	ka->sa.sa_handler = SIG_DFL;
	block(0);
	flush_signals(current);
}

namespace {

/* A thread group of two made by the leader: both take signals in a loop
 * (a fatal one ends them inside get_signal, so done is never set); the
 * second thread runs `sib_fn`. */
struct group_fixture {
	struct sig_thread leader;
	struct sig_thread sib;
	void (*sib_fn)(struct sig_thread *t);
	volatile int stop;
	volatile int rounds;
};

void signal_loop(struct sig_thread *t)
{
	struct group_fixture *g = (struct group_fixture *)t->arg;
	struct ksignal ksig;

	while (!__atomic_load_n(&g->stop, __ATOMIC_ACQUIRE)) {
		wait_and_get_signal(&g->stop, &ksig);
		__atomic_fetch_add(&g->rounds, 1, __ATOMIC_RELEASE);
	}
}

void group_leader_thread(struct sig_thread *t)
{
	struct group_fixture *g = (struct group_fixture *)t->arg;

	g->sib.fn = g->sib_fn;
	g->sib.arg = g;
	if (!sig_start(&g->sib, SIG_THREAD_GROUP))
		return;
	signal_loop(t);
}

bool group_start(struct group_fixture *g, void (*sib_fn)(struct sig_thread *t))
{
	g->leader.fn = group_leader_thread;
	g->leader.arg = g;
	g->sib_fn = sib_fn;
	return sig_start(&g->leader, 0) &&
	       sig_wait([&] { return __atomic_load_n(&g->sib.started, __ATOMIC_ACQUIRE) != 0; }) &&
	       g->leader.task && g->sib.task;
}

} // namespace

/* A signal fatal by default kills every thread of the group: the group
 * exit starts at the send, each thread gets SIGKILL and ends with the
 * signal as its exit code. */
SIG_TEST(signal_fatal_kills_whole_group)
{
	struct group_fixture g = {};
	struct task_struct *leader, *thread;
	struct signal_struct *sig;

	if (!group_start(&g, signal_loop)) {
		KT_EXPECT(!"group started");
		return;
	}
	leader = g.leader.task;
	thread = g.sib.task;
	get_task_struct(leader);
	get_task_struct(thread);
	sig = leader->signal;
	KT_EXPECT(thread->signal == sig);

	KT_EXPECT_EQ(do_send_sig_info(SIGTERM, SEND_SIG_PRIV, leader, true), 0);
	KT_EXPECT_EQ(sig->flags, (unsigned int)SIGNAL_GROUP_EXIT);
	KT_EXPECT_EQ(sig->group_exit_code, SIGTERM);

	/* The thread is released as it dies; the leader waits as a zombie
	 * for its parent, which learns that the group was killed. */
	KT_EXPECT(sig_wait([&] {
		return (leader->flags & PF_EXITING) && (thread->flags & PF_EXITING) &&
		       __atomic_load_n(&leader->exit_state, __ATOMIC_ACQUIRE) == EXIT_ZOMBIE &&
		       !thread->sighand;
	}));
	KT_EXPECT_EQ(leader->exit_code, SIGTERM);
	KT_EXPECT_EQ(thread->exit_code, SIGTERM);
	KT_EXPECT(leader->flags & PF_SIGNALED);
	KT_EXPECT(!g.leader.done && !g.sib.done);
	int status = -1;
	KT_EXPECT_EQ(kernel_wait4(leader->pid, &status, __WALL, nullptr), (long)leader->pid);
	KT_EXPECT_EQ(status, SIGTERM);
	put_task_struct(thread);
	put_task_struct(leader);
}

namespace {

/* A thread that never looks at its signals until told to end. */
void busy_thread(struct sig_thread *t)
{
	sig_wait([&] { return __atomic_load_n(&t->go, __ATOMIC_ACQUIRE) != 0; });
	flush_signals(current);
}

int take_child_status(siginfo_t *got)
{
	return take(sigmask(SIGCHLD), got);
}

} // namespace

/* A group fully stopped tells its parent CLD_STOPPED with the stop
 * signal, and SIGCONT then CLD_CONTINUED, once. */
SIG_TEST(signal_stop_and_continue_notify_parent)
{
	struct group_fixture ss = {};
	struct sig_thread &child = ss.leader;
	siginfo_t got;

	block(sigmask(SIGCHLD));
	child.fn = signal_loop;
	child.arg = &ss;
	KT_EXPECT(sig_start(&child, 0));
	if (!child.task)
		return;
	KT_EXPECT(child.task->real_parent == current);

	KT_EXPECT_EQ(send_sig(SIGSTOP, child.task, 1), 0);
	KT_EXPECT(sig_wait([&] {
		return __atomic_load_n(&child.task->state, __ATOMIC_ACQUIRE) == TASK_STOPPED &&
		       sigismember(&current->signal->shared_pending.signal, SIGCHLD);
	}));
	KT_EXPECT_EQ(child.task->signal->flags, (unsigned int)SIGNAL_STOP_STOPPED);
	KT_EXPECT_EQ(take_child_status(&got), SIGCHLD);
	KT_EXPECT_EQ(got.si_code, CLD_CODE(CLD_STOPPED));
	KT_EXPECT_EQ(got.si_status, SIGSTOP);
	KT_EXPECT_EQ(got.si_pid, child.task->pid);

	KT_EXPECT_EQ(send_sig(SIGCONT, child.task, 1), 0);
	KT_EXPECT(sig_wait([&] { return sigismember(&current->signal->shared_pending.signal, SIGCHLD); }));
	KT_EXPECT_EQ(take_child_status(&got), SIGCHLD);
	KT_EXPECT_EQ(got.si_code, CLD_CODE(CLD_CONTINUED));
	KT_EXPECT_EQ(got.si_status, SIGCONT);
	KT_EXPECT(sig_wait([&] { return __atomic_load_n(&ss.rounds, __ATOMIC_ACQUIRE) >= 1; }));
	KT_EXPECT_EQ(take_child_status(&got), 0);

	__atomic_store_n(&ss.stop, 1, __ATOMIC_RELEASE);
	wake_up_process(child.task);
	KT_EXPECT(sig_wait([&] { return __atomic_load_n(&child.done, __ATOMIC_ACQUIRE) != 0; }));
	block(0);
}

/* SIGCONT while a group stop is still counting down (one thread stopped,
 * the other not yet) leaves the group running and reports the stop as
 * completed: CLD_STOPPED, not CLD_CONTINUED. */
SIG_TEST(signal_continue_during_stop_reports_stopped)
{
	struct group_fixture g = {};
	struct task_struct *leader, *thread;
	siginfo_t got;

	block(sigmask(SIGCHLD));
	if (!group_start(&g, busy_thread)) {
		KT_EXPECT(!"group started");
		return;
	}
	leader = g.leader.task;
	thread = g.sib.task;

	/* To the leader's private queue: the leader takes it and stops,
	 * the busy thread owes the stop.  SIGSTOP, since kernel threads
	 * share one orphaned process group, where the terminal stops are
	 * discarded. */
	KT_EXPECT_EQ(send_sig(SIGSTOP, leader, 1), 0);
	KT_EXPECT(sig_wait([&] {
		return __atomic_load_n(&leader->state, __ATOMIC_ACQUIRE) == TASK_STOPPED;
	}));
	KT_EXPECT_EQ(leader->signal->group_stop_count, 1);
	KT_EXPECT(task_jobctl_peek(thread) & JOBCTL_STOP_PENDING);
	KT_EXPECT(!sigismember(&current->signal->shared_pending.signal, SIGCHLD));

	KT_EXPECT_EQ(send_sig(SIGCONT, leader, 1), 0);
	KT_EXPECT(!(task_jobctl_peek(thread) & JOBCTL_STOP_PENDING));
	KT_EXPECT_EQ(leader->signal->group_stop_count, 0);
	KT_EXPECT(sig_wait([&] { return sigismember(&current->signal->shared_pending.signal, SIGCHLD); }));
	KT_EXPECT_EQ(take_child_status(&got), SIGCHLD);
	KT_EXPECT_EQ(got.si_code, CLD_CODE(CLD_STOPPED));
	KT_EXPECT(!(leader->signal->flags & (SIGNAL_STOP_STOPPED | SIGNAL_CLD_MASK)));

	__atomic_store_n(&g.sib.go, 1, __ATOMIC_RELEASE);
	__atomic_store_n(&g.stop, 1, __ATOMIC_RELEASE);
	wake_up_process(leader);
	KT_EXPECT(sig_wait([&] {
		return __atomic_load_n(&g.leader.done, __ATOMIC_ACQUIRE) &&
		       __atomic_load_n(&g.sib.done, __ATOMIC_ACQUIRE);
	}));
	KT_EXPECT_EQ(take_child_status(&got), 0);
	block(0);
}

namespace {

void sleeper_thread(struct sig_thread *t)
{
	sig_wait([&] { return __atomic_load_n(&t->go, __ATOMIC_ACQUIRE) != 0; });
}

} // namespace

/* A death notification: the status by exit code, and whether the child
 * is reaped at once by the parent's SIGCHLD action. */
SIG_TEST(signal_death_notification)
{
	static const struct {
		__sighandler_t handler;
		unsigned long flags;
		int exit_code;
		bool autoreap, sent;
		int code, status;
	} cases[] = {
		{ SIG_DFL, 0, 3 << 8, false, true, CLD_EXITED, 3 },
		{ SIG_DFL, 0, SIGKILL, false, true, CLD_KILLED, SIGKILL },
		{ SIG_DFL, 0, SIGSEGV | 0x80, false, true, CLD_DUMPED, SIGSEGV },
		{ SIG_IGN, 0, 0, true, false, 0, 0 },
		{ SIG_DFL, SA_NOCLDWAIT, 0, true, true, CLD_EXITED, 0 },
	};
	struct k_sigaction *ka = &current->sighand->action[SIGCHLD - 1];
	struct sig_thread child = {};
	siginfo_t got;

	block(sigmask(SIGCHLD));
	child.fn = sleeper_thread;
	KT_EXPECT(sig_start(&child, 0));
	if (!child.task)
		return;
	for (const auto &c : cases) {
		ka->sa.sa_handler = c.handler;
		ka->sa.sa_flags = c.flags;
		child.task->exit_code = c.exit_code;
		write_lock_irq(&tasklist_lock);
		bool autoreap = do_notify_parent(child.task, SIGCHLD);
		write_unlock_irq(&tasklist_lock);
		KT_EXPECT_EQ(autoreap, c.autoreap);
		if (!c.sent) {
			KT_EXPECT_EQ(take_child_status(&got), 0);
			continue;
		}
		KT_EXPECT_EQ(take_child_status(&got), SIGCHLD);
		KT_EXPECT_EQ(got.si_code, CLD_CODE(c.code));
		KT_EXPECT_EQ(got.si_status, c.status);
		KT_EXPECT_EQ(got.si_pid, child.task->pid);
	}
	ka->sa.sa_handler = SIG_DFL;
	ka->sa.sa_flags = 0;
	child.task->exit_code = 0;
	__atomic_store_n(&child.go, 1, __ATOMIC_RELEASE);
	KT_EXPECT(sig_wait([&] { return __atomic_load_n(&child.done, __ATOMIC_ACQUIRE) != 0; }));
	block(0);
}

namespace {

/* nop; nop; ud2: the program reaches its end only if the signal queued
 * before the return to user mode was taken on the way. */
const u8 sig_user_prog[] = { 0x90, 0x90, 0x0f, 0x0b };

bool sig_user_pending_before;
bool sig_user_pending_after;
bool sig_user_flag_after;

void sig_user_prepare(struct kst_user *u)
{
	sigset_t s;

	/* Queued while blocked (else it would be ignored at once), then
	 * unblocked: SIGURG's default action discards it on the way. */
	sigemptyset(&s);
	sigaddset(&s, SIGURG);
	set_current_blocked(&s);
	send_sig(SIGURG, current, 1);
	sigemptyset(&s);
	set_current_blocked(&s);
	sig_user_pending_before = sigismember(&current->pending.signal, SIGURG) &&
				  signal_pending(current);
}

void sig_user_end(struct kst_user *u)
{
	sig_user_pending_after = task_pending_word_unlocked(current) != 0;
	sig_user_flag_after = signal_pending(current);
}

} // namespace

/* The way back to user mode takes the pending signals: ignored by
 * default, they are discarded and the program runs on. */
KSELFTEST(signal_return_to_user_takes_signals)
{
	struct kst_user u = {};

	u.code = sig_user_prog;
	u.code_len = sizeof(sig_user_prog);
	u.prepare = sig_user_prepare;
	u.at_end = sig_user_end;
	sig_user_pending_after = sig_user_flag_after = true;
	sig_user_pending_before = false;
	KT_EXPECT(kst_run_user(&u));
	KT_EXPECT(sig_user_pending_before);
	KT_EXPECT(!sig_user_pending_after);
	KT_EXPECT(!sig_user_flag_after);
}

KOVRA_END_DECLS
