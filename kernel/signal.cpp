/*
 * Signals: generation and queueing (who is told, under which limit, with
 * what information), and delivery (taking signals off the queues, default
 * actions, job control, the stops of traced tasks and the notifications
 * of parents).
 *
 * One lock, the handler table's siglock, guards every queue, blocked set
 * and jobctl word of the tasks using the table and the group's signal
 * fields.  It is taken with interrupts disabled because timers and
 * interrupt handlers send signals.  The tasklist lock comes before it:
 * every path here that needs the tasklist lock while holding its own
 * siglock lets the siglock go first.
 */
#include <kovra/kernel.h>
#include <kovra/audit.h>
#include <kovra/bug.h>
#include <kovra/cgroup.h>
#include <kovra/coredump.h>
#include <kovra/cn_proc.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/freezer.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/pid.h>
#include <kovra/posix-timers.h>
#include <kovra/printk.h>
#include <kovra/ptrace.h>
#include <kovra/ratelimit.h>
#include <kovra/rcupdate.h>
#include <kovra/resource.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/sched_user.h>
#include <kovra/security.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/task_work.h>
#include <kovra/trace_events.h>
#include <kovra/uprobes.h>
#include <kovra/user_namespace.h>
#include <kovra/wait_bit.h>
#include <kovra/kstrtox.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/traps.h>

KOVRA_BEGIN_DECLS

int print_fatal_signals;

static struct kmem_cache *sigqueue_cachep;

/* Results reported to the signal_generate event. */
enum {
	TRACE_SIGNAL_DELIVERED,
	TRACE_SIGNAL_IGNORED,
	TRACE_SIGNAL_ALREADY_PENDING,
	TRACE_SIGNAL_OVERFLOW_FAIL,
	TRACE_SIGNAL_LOSE_INFO,
};

/* The part of a record that is copied when its code is not negative: the
 * header and the first 32 bytes of the union; the rest is only
 * meaningful for codes a user process built. */
#define SIGINFO_SHORT_COPY 48
static_assert(sizeof(siginfo_t) == 128);
static_assert(__builtin_offsetof(siginfo_t, si_code) == 8);
static_assert(__builtin_offsetof(siginfo_t, si_pid) == 16);
static_assert(__builtin_offsetof(siginfo_t, si_uid) == 20);
static_assert(__builtin_offsetof(siginfo_t, si_overrun) == 20);
static_assert(__builtin_offsetof(siginfo_t, si_value) == 24);
static_assert(__builtin_offsetof(siginfo_t, si_sys_private) == 32);
static_assert(__builtin_offsetof(siginfo_t, si_status) == 24);
static_assert(__builtin_offsetof(siginfo_t, si_utime) == 32);
static_assert(__builtin_offsetof(siginfo_t, si_stime) == 40);
static_assert(__builtin_offsetof(siginfo_t, si_addr_lsb) == 24);
static_assert(__builtin_offsetof(siginfo_t, si_lower) == 32);
static_assert(__builtin_offsetof(siginfo_t, si_upper) == 40);
static_assert(__builtin_offsetof(siginfo_t, si_pkey) == 32);
static_assert(__builtin_offsetof(siginfo_t, si_band) == 16);
static_assert(__builtin_offsetof(siginfo_t, si_fd) == 24);
static_assert(__builtin_offsetof(siginfo_t, si_syscall) == 24);
static_assert(__builtin_offsetof(siginfo_t, si_arch) == 28);
static_assert(sizeof(struct sigaction) == 32);
static_assert(sizeof(sigset_t) == 8);

static int __init setup_print_fatal_signals(char *str)
{
	int v;

	if (kstrtoint(str, 0, &v) == 0)
		print_fatal_signals = v;
	return 1;
}
__setup("print-fatal-signals=", setup_print_fatal_signals);

void __init signals_init(void)
{
	sigqueue_cachep = kmem_cache_create("sigqueue", sizeof(struct sigqueue), 8,
					    SLAB_PANIC_ON_FAIL, nullptr);
}

/* ------------------------------------------------------------- helpers */

static inline bool is_si_special(const struct siginfo *info)
{
	return info <= SEND_SIG_FORCED;
}

static inline bool si_fromuser(const struct siginfo *info)
{
	return info == SEND_SIG_NOINFO || (!is_si_special(info) && info->si_code <= 0);
}

static inline __sighandler_t sig_handler(struct task_struct *t, int sig)
	__must_hold(t->sighand->siglock)
{
	return t->sighand->action[sig - 1].sa.sa_handler;
}

static inline bool sig_handler_ignored(__sighandler_t handler, int sig)
{
	return handler == SIG_IGN || (handler == SIG_DFL && sig_kernel_ignore(sig));
}

static inline bool has_other_threads(struct task_struct *p)
{
	return next_thread(p) != p;
}


static inline bool task_stopped_or_traced(struct task_struct *t)
{
	return __atomic_load_n(&t->state, __ATOMIC_RELAXED) & (__TASK_STOPPED | __TASK_TRACED);
}

static inline bool task_traced(struct task_struct *t)
{
	return __atomic_load_n(&t->state, __ATOMIC_RELAXED) & __TASK_TRACED;
}

/* Fatal by default: not in the ignore or stop class, handler default. */
static inline bool sig_fatal(struct task_struct *p, int sig)
	__must_hold(p->sighand->siglock)
{
	return (sig >= SIGRTMIN || !(sigmask(sig) & (SIG_KERNEL_IGNORE_MASK | SIG_KERNEL_STOP_MASK))) &&
	       sig_handler(p, sig) == SIG_DFL;
}

/* Only for BUG_ON: the analysis takes the lock as held after the check. */
static inline bool siglock_held(struct task_struct *t) __asserts_held(t->sighand->siglock)
{
	return spin_is_locked(&t->sighand->siglock);
}

/* The namespace of the task's objective credentials; the caller holds
 * the siglock or the RCU read lock, which keeps those credentials. */
static inline struct user_namespace *task_cred_user_ns(struct task_struct *t)
{
	struct user_namespace *ns;

	rcu_read_lock();
	ns = rcu_dereference(t->real_cred)->user_ns;
	rcu_read_unlock();
	return ns;
}

static inline u32 sender_uid(void)
{
	return from_kuid_munged(current_user_ns(), current->real_cred->uid);
}

static void for_each_thread_do(struct task_struct *p, void (*fn)(struct task_struct *, void *),
			       void *arg)
{
	struct task_struct *t = p;

	do {
		fn(t, arg);
		t = next_thread(t);
	} while (t != p);
}

/* ---------------------------------------------------- locking, waking */

/* Takes or releases sighand->siglock on some paths only: not checked. */
struct sighand_struct *__lock_task_sighand(struct task_struct *tsk, unsigned long *flags)
	__no_thread_safety_analysis
{
	struct sighand_struct *sighand;

	for (;;) {
		/* The table stays of its type for readers that race with its
		 * release; after locking, check that the task still uses it. */
		local_irq_save(*flags);
		rcu_read_lock();
		sighand = __atomic_load_n(&tsk->sighand, __ATOMIC_ACQUIRE);
		if (unlikely(!sighand)) {
			rcu_read_unlock();
			local_irq_restore(*flags);
			break;
		}
		spin_lock(&sighand->siglock);
		if (likely(sighand == tsk->sighand)) {
			rcu_read_unlock();
			break;
		}
		spin_unlock(&sighand->siglock);
		rcu_read_unlock();
		local_irq_restore(*flags);
	}
	return sighand;
}

struct sighand_struct *lock_task_sighand(struct task_struct *tsk, unsigned long *flags)
	__no_thread_safety_analysis
{
	return __lock_task_sighand(tsk, flags);
}

/* Releases the lock lock_task_sighand found at run time: not checked. */
void unlock_task_sighand(struct task_struct *tsk, unsigned long *flags)
	__releases(tsk->sighand->siglock) __no_thread_safety_analysis
{
	spin_unlock_irqrestore(&tsk->sighand->siglock, *flags);
}

void signal_wake_up_state(struct task_struct *t, unsigned int state)
{
	set_tsk_thread_flag(t, TIF_SIGPENDING);
	/* A task that is running, or asleep in a state not woken here, is
	 * interrupted so that it sees the flag on its way to user mode. */
	if (!wake_up_state(t, state | TASK_INTERRUPTIBLE))
		kick_process(t);
}

void signal_wake_up(struct task_struct *t, bool resume)
{
	signal_wake_up_state(t, resume ? TASK_WAKEKILL : 0);
}

void ptrace_signal_wake_up(struct task_struct *t, bool resume)
{
	signal_wake_up_state(t, resume ? __TASK_TRACED : 0);
}

static inline bool has_pending_signals(const sigset_t *signal, const sigset_t *blocked)
{
	return (signal->sig[0] & ~blocked->sig[0]) != 0;
}

int recalc_sigpending_tsk(struct task_struct *t) __must_hold(t->sighand->siglock)
{
	if ((t->jobctl & JOBCTL_PENDING_MASK) ||
	    has_pending_signals(&t->pending.signal, &t->blocked) ||
	    has_pending_signals(&t->signal->shared_pending.signal, &t->blocked)) {
		set_tsk_thread_flag(t, TIF_SIGPENDING);
		return 1;
	}
	/* Cleared only by the task itself (recalc_sigpending), so that a
	 * sender's wake-up is never lost. */
	return 0;
}

void recalc_sigpending_and_wake(struct task_struct *t) __must_hold(t->sighand->siglock)
{
	if (recalc_sigpending_tsk(t))
		signal_wake_up(t, false);
}

void recalc_sigpending(void) __must_hold(current->sighand->siglock)
{
	if (!recalc_sigpending_tsk(current) && !freezing(current))
		clear_tsk_thread_flag(current, TIF_SIGPENDING);
}

/* ------------------------------------------------- jobctl bookkeeping */

bool task_set_jobctl_pending(struct task_struct *task, unsigned long mask)
	__must_hold(task->sighand->siglock)
{
	BUG_ON(mask & ~(JOBCTL_PENDING_MASK | JOBCTL_STOP_CONSUME | JOBCTL_STOP_SIGMASK |
			JOBCTL_TRAPPING));
	BUG_ON((mask & JOBCTL_TRAPPING) && !(mask & JOBCTL_PENDING_MASK));

	if (unlikely(fatal_signal_pending(task) || (task->flags & PF_EXITING)))
		return false;
	if (mask & JOBCTL_STOP_SIGMASK)
		task->jobctl &= ~JOBCTL_STOP_SIGMASK;
	task->jobctl |= mask;
	return true;
}

void task_clear_jobctl_trapping(struct task_struct *task) __must_hold(task->sighand->siglock)
{
	if (unlikely(task->jobctl & JOBCTL_TRAPPING)) {
		task->jobctl &= ~JOBCTL_TRAPPING;
		/* The tracer tests the bit after waking: order the clear
		 * before the wake-up. */
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		wake_up_bit(&task->jobctl, JOBCTL_TRAPPING_BIT);
	}
}

void task_clear_jobctl_pending(struct task_struct *task, unsigned long mask)
	__must_hold(task->sighand->siglock)
{
	BUG_ON(mask & ~JOBCTL_PENDING_MASK);

	if (mask & JOBCTL_STOP_PENDING)
		mask |= JOBCTL_STOP_CONSUME | JOBCTL_STOP_DEQUEUED;
	task->jobctl &= ~mask;
	if (!(task->jobctl & JOBCTL_PENDING_MASK))
		task_clear_jobctl_trapping(task);
}

bool task_participate_group_stop(struct task_struct *task) __must_hold(task->sighand->siglock)
{
	struct signal_struct *sig = task->signal;
	bool consume = task->jobctl & JOBCTL_STOP_CONSUME;

	WARN_ON_ONCE(!(task->jobctl & JOBCTL_STOP_PENDING));
	task_clear_jobctl_pending(task, JOBCTL_STOP_PENDING);
	if (!consume)
		return false;
	if (!WARN_ON_ONCE(sig->group_stop_count == 0))
		sig->group_stop_count--;
	/* The task that completes the stop tells the parent. */
	if (!sig->group_stop_count && !(sig->flags & SIGNAL_STOP_STOPPED)) {
		sig->flags = SIGNAL_STOP_STOPPED;
		return true;
	}
	return false;
}

void ptrace_trap_notify(struct task_struct *t) __must_hold(t->sighand->siglock)
{
	WARN_ON_ONCE(!(t->ptrace & PT_SEIZED));
	task_set_jobctl_pending(t, JOBCTL_TRAP_NOTIFY);
	ptrace_signal_wake_up(t, t->jobctl & JOBCTL_LISTENING);
}

/* ---------------------------------------------------- queue records */

static void print_dropped_signal(int sig)
{
	static DEFINE_RATELIMIT_STATE(ratelimit_state, 5 * HZ, 10);

	if (!print_fatal_signals)
		return;
	if (!__ratelimit(&ratelimit_state))
		return;
	pr_info("%s/%d: reached RLIMIT_SIGPENDING, dropped signal %d\n", current->comm,
		task_pid_nr(current), sig);
}

struct sigqueue *__sigqueue_alloc(int sig, struct task_struct *t, gfp_t flags, int override_rlimit)
{
	struct sigqueue *q = nullptr;
	struct user_struct *user;
	int pending;

	/* Counted before the test, so that concurrent senders all see each
	 * other and none overshoots unnoticed. */
	rcu_read_lock();
	user = get_uid(t->real_cred->user);
	pending = user->sigpending.inc_return();
	rcu_read_unlock();

	if (override_rlimit || (unsigned long)(unsigned int)pending <= task_rlimit(t, RLIMIT_SIGPENDING))
		q = (struct sigqueue *)kmem_cache_alloc(sigqueue_cachep, flags);
	else
		print_dropped_signal(sig);

	if (unlikely(!q)) {
		user->sigpending.dec();
		free_uid(user);
	} else {
		INIT_LIST_HEAD(&q->list);
		q->flags = 0;
		q->user = user;
	}
	return q;
}

void __sigqueue_free(struct sigqueue *q)
{
	if (q->flags & SIGQUEUE_PREALLOC)
		return;
	q->user->sigpending.dec();
	free_uid(q->user);
	kmem_cache_free(sigqueue_cachep, q);
}

void flush_sigqueue(struct sigpending *queue)
{
	struct sigqueue *q;

	sigemptyset(&queue->signal);
	while (!list_empty(&queue->list)) {
		q = list_first_entry(&queue->list, struct sigqueue, list);
		list_del_init(&q->list);
		__sigqueue_free(q);
	}
}

int flush_sigqueue_mask(sigset_t *mask, struct sigpending *s)
{
	struct sigqueue *q, *n;
	unsigned long m = s->signal.sig[0] & mask->sig[0];

	if (!m)
		return 0;
	sigdelsetmask(&s->signal, mask->sig[0]);
	list_for_each_entry_safe(q, n, &s->list, list) {
		if (sigismember(mask, q->info.si_signo)) {
			list_del_init(&q->list);
			__sigqueue_free(q);
		}
	}
	return 1;
}

void flush_signals(struct task_struct *t)
{
	unsigned long flags;

	spin_lock_irqsave(&t->sighand->siglock, flags);
	clear_tsk_thread_flag(t, TIF_SIGPENDING);
	flush_sigqueue(&t->pending);
	flush_sigqueue(&t->signal->shared_pending);
	spin_unlock_irqrestore(&t->sighand->siglock, flags);
}

/* Drops the timer records of one queue, keeping every signal that still
 * has a record of another code. */
static void __flush_itimer_signals(struct sigpending *pending)
{
	sigset_t signal, retain;
	struct sigqueue *q, *n;

	signal = pending->signal;
	sigemptyset(&retain);
	list_for_each_entry_safe(q, n, &pending->list, list) {
		int sig = q->info.si_signo;

		if (likely(q->info.si_code != SI_TIMER_KERNEL)) {
			sigaddset(&retain, sig);
		} else {
			sigdelset(&signal, sig);
			list_del_init(&q->list);
			__sigqueue_free(q);
		}
	}
	pending->signal.sig[0] = signal.sig[0] | retain.sig[0];
}

void flush_itimer_signals(void)
{
	struct task_struct *tsk = current;
	unsigned long flags;

	spin_lock_irqsave(&tsk->sighand->siglock, flags);
	__flush_itimer_signals(&tsk->pending);
	__flush_itimer_signals(&tsk->signal->shared_pending);
	spin_unlock_irqrestore(&tsk->sighand->siglock, flags);
}

/* Without the siglock: kthreadd sets its own table at its start, before
 * anything can signal it. */
void ignore_signals(struct task_struct *t) __no_thread_safety_analysis
{
	int i;

	for (i = 0; i < _NSIG; ++i)
		t->sighand->action[i].sa.sa_handler = SIG_IGN;
	flush_signals(t);
}

void flush_signal_handlers(struct task_struct *t, int force_default)
{
	struct k_sigaction *ka = &t->sighand->action[0];
	int i;

	for (i = _NSIG; i != 0; i--, ka++) {
		if (force_default || ka->sa.sa_handler != SIG_IGN)
			ka->sa.sa_handler = SIG_DFL;
		ka->sa.sa_flags = 0;
		ka->sa.sa_restorer = nullptr;
		sigemptyset(&ka->sa.sa_mask);
	}
}

/* ----------------------------------------------------------- sending */

static bool sig_task_ignored(struct task_struct *t, int sig, bool force)
	__must_hold(t->sighand->siglock)
{
	__sighandler_t handler = sig_handler(t, sig);

	if (unlikely(t->signal->flags & SIGNAL_UNKILLABLE) && handler == SIG_DFL && !force)
		return true;
	return sig_handler_ignored(handler, sig);
}

static bool sig_ignored(struct task_struct *t, int sig, bool force)
	__must_hold(t->sighand->siglock)
{
	/* A blocked signal stays pending: the handler may change before it
	 * is unblocked. */
	if (sigismember(&t->blocked, sig) || sigismember(&t->real_blocked, sig))
		return false;
	if (!sig_task_ignored(t, sig, force))
		return false;
	/* A tracer sees even ignored signals. */
	return !t->ptrace;
}

static void flush_mask_everywhere(struct task_struct *p, sigset_t *mask)
{
	struct task_struct *t = p;

	flush_sigqueue_mask(mask, &p->signal->shared_pending);
	do {
		flush_sigqueue_mask(mask, &t->pending);
		t = next_thread(t);
	} while (t != p);
}

/* For each thread of a group, with the group's siglock held. */
static void continue_thread(struct task_struct *t, void *) __must_hold(t->sighand->siglock)
{
	task_clear_jobctl_pending(t, JOBCTL_STOP_PENDING);
	if (likely(!(t->ptrace & PT_SEIZED)))
		wake_up_state(t, __TASK_STOPPED);
	else
		ptrace_trap_notify(t);
}

bool prepare_signal(int sig, struct task_struct *p, bool force)
{
	struct signal_struct *signal = p->signal;
	sigset_t flush;

	if (signal->flags & (SIGNAL_GROUP_EXIT | SIGNAL_GROUP_COREDUMP)) {
		/* While the core is dumped only SIGKILL gets through; a dying
		 * group takes nothing more here. */
		if (!(signal->flags & SIGNAL_GROUP_EXIT))
			return sig == SIGKILL;
	} else if (sig_kernel_stop(sig)) {
		sigemptyset(&flush);
		sigaddset(&flush, SIGCONT);
		flush_mask_everywhere(p, &flush);
	} else if (sig == SIGCONT) {
		unsigned int why;

		flush.sig[0] = SIG_KERNEL_STOP_MASK;
		flush_mask_everywhere(p, &flush);
		for_each_thread_do(p, continue_thread, nullptr);

		/* A stop that had not completed is reported as completed; the
		 * continue that follows it is then not reported. */
		why = 0;
		if (signal->flags & SIGNAL_STOP_STOPPED)
			why = SIGNAL_CLD_CONTINUED;
		else if (signal->group_stop_count)
			why = SIGNAL_CLD_STOPPED;
		if (why) {
			signal->flags = why | SIGNAL_STOP_CONTINUED;
			signal->group_stop_count = 0;
			signal->group_exit_code = 0;
		}
	}
	return !sig_ignored(p, sig, force);
}

/* Whether p may take sig now: not blocked, not exiting, and (unless it is
 * SIGKILL) neither stopped nor traced, and running or not yet woken. */
static bool wants_signal(int sig, struct task_struct *p)
{
	if (sigismember(&p->blocked, sig))
		return false;
	if (p->flags & PF_EXITING)
		return false;
	if (sig == SIGKILL)
		return true;
	if (task_stopped_or_traced(p))
		return false;
	return task_curr(p) || !signal_pending(p);
}

void complete_signal(int sig, struct task_struct *p, int group)
{
	struct signal_struct *signal = p->signal;
	struct task_struct *t;

	if (wants_signal(sig, p)) {
		t = p;
	} else if (!group || !has_other_threads(p)) {
		/* The addressed thread takes it before it next returns to
		 * user mode. */
		return;
	} else {
		t = signal->curr_target;
		while (!wants_signal(sig, t)) {
			t = next_thread(t);
			if (t == signal->curr_target)
				return;
		}
		signal->curr_target = t;
	}

	if (sig_fatal(p, sig) && !(signal->flags & (SIGNAL_UNKILLABLE | SIGNAL_GROUP_EXIT)) &&
	    !sigismember(&t->real_blocked, sig) && (sig == SIGKILL || !t->ptrace)) {
		if (!sig_kernel_coredump(sig)) {
			/* Fatal to the whole group: start the group exit now,
			 * so that no thread runs on in user mode meanwhile. */
			signal->flags = SIGNAL_GROUP_EXIT;
			signal->group_exit_code = sig;
			signal->group_stop_count = 0;
			t = p;
			do {
				thread_siglock_held(p, t);
				task_clear_jobctl_pending(t, JOBCTL_PENDING_MASK);
				sigaddset(&t->pending.signal, SIGKILL);
				signal_wake_up(t, true);
				t = next_thread(t);
			} while (t != p);
			return;
		}
	}
	signal_wake_up(t, sig == SIGKILL);
}

static inline bool legacy_queue(struct sigpending *signals, int sig)
{
	return sig < SIGRTMIN && sigismember(&signals->signal, sig);
}

static void copy_info_in(siginfo_t *to, const siginfo_t *from)
{
	memcpy(to, from, from->si_code < 0 ? sizeof(*to) : SIGINFO_SHORT_COPY);
}

int __send_signal(int sig, struct siginfo *info, struct task_struct *t, int group,
		  int from_ancestor_ns) __must_hold(t->sighand->siglock)
{
	struct sigpending *pending;
	struct sigqueue *q;
	int override_rlimit;
	int ret = 0, result;

	BUG_ON(!siglock_held(t));

	result = TRACE_SIGNAL_IGNORED;
	if (!prepare_signal(sig, t, from_ancestor_ns || info == SEND_SIG_FORCED))
		goto ret;

	pending = group ? &t->signal->shared_pending : &t->pending;
	/* Classic signals do not queue: one instance per queue. */
	result = TRACE_SIGNAL_ALREADY_PENDING;
	if (legacy_queue(pending, sig))
		goto ret;

	result = TRACE_SIGNAL_DELIVERED;
	if (info == SEND_SIG_FORCED)
		goto out_set;

	/* Kernel-generated classic signals may go over the limit;
	 * real-time signals never do. */
	if (sig < SIGRTMIN)
		override_rlimit = is_si_special(info) || info->si_code >= 0;
	else
		override_rlimit = 0;

	q = __sigqueue_alloc(sig, t, GFP_ATOMIC, override_rlimit);
	if (q) {
		list_add_tail(&q->list, &pending->list);
		if (info == SEND_SIG_NOINFO) {
			q->info = {};
			q->info.si_signo = sig;
			q->info.si_code = SI_USER;
			q->info.si_pid = task_tgid_nr_ns(current, task_active_pid_ns(t));
			q->info.si_uid = sender_uid();
		} else if (info == SEND_SIG_PRIV) {
			q->info = {};
			q->info.si_signo = sig;
			q->info.si_code = SI_KERNEL;
		} else {
			copy_info_in(&q->info, info);
			if (from_ancestor_ns)
				q->info.si_pid = 0;
		}
		/* A uid from another user namespace is shown as the target's
		 * namespace sees it. */
		if (current_user_ns() != task_cred_user_ns(t) && q->info.si_code <= 0)
			q->info.si_uid = from_kuid_munged(task_cred_user_ns(t),
							  make_kuid(current_user_ns(), q->info.si_uid));
	} else if (!is_si_special(info)) {
		if (sig >= SIGRTMIN && info->si_code != SI_USER) {
			/* A queued real-time signal must not lose its record:
			 * refuse it instead. */
			result = TRACE_SIGNAL_OVERFLOW_FAIL;
			ret = -EAGAIN;
			goto ret;
		}
		result = TRACE_SIGNAL_LOSE_INFO;
	}

out_set:
	if (waitqueue_active(&t->sighand->signalfd_wqh))
		__wake_up(&t->sighand->signalfd_wqh, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 1,
			  nullptr);
	sigaddset(&pending->signal, sig);
	complete_signal(sig, t, group);
ret:
	trace_signal_generate(sig, info, t, group, result);
	return ret;
}

int send_signal(int sig, struct siginfo *info, struct task_struct *t, int group)
	__must_hold(t->sighand->siglock)
{
	int from_ancestor_ns;

	/* A sender outside the target's pid namespace has no id there. */
	from_ancestor_ns = si_fromuser(info) && task_pid_nr_ns(current, task_active_pid_ns(t)) == 0;
	return __send_signal(sig, info, t, group, from_ancestor_ns);
}

int __group_send_sig_info(int sig, struct siginfo *info, struct task_struct *p)
	__must_hold(p->sighand->siglock)
{
	return send_signal(sig, info, p, 1);
}

int do_send_sig_info(int sig, struct siginfo *info, struct task_struct *p, bool group)
{
	unsigned long flags;
	int ret = -ESRCH;

	if (lock_task_sighand(p, &flags)) {
		ret = send_signal(sig, info, p, group);
		unlock_task_sighand(p, &flags);
	}
	return ret;
}

int send_sig_info(int sig, struct siginfo *info, struct task_struct *p)
{
	if (!valid_signal((unsigned long)sig))
		return -EINVAL;
	return do_send_sig_info(sig, info, p, false);
}
EXPORT_SYMBOL(send_sig_info);

#define __si_special(priv) ((priv) ? SEND_SIG_PRIV : SEND_SIG_NOINFO)

int send_sig(int sig, struct task_struct *p, int priv)
{
	return send_sig_info(sig, __si_special(priv), p);
}
EXPORT_SYMBOL(send_sig);

static bool kill_ok_by_cred(struct task_struct *t)
{
	const struct cred *cred = current_cred();
	const struct cred *tcred = t->real_cred;

	return uid_eq(cred->euid, tcred->suid) || uid_eq(cred->euid, tcred->uid) ||
	       uid_eq(cred->uid, tcred->suid) || uid_eq(cred->uid, tcred->uid) ||
	       ns_capable(task_cred_user_ns(t), CAP_KILL);
}

int check_kill_permission(int sig, struct siginfo *info, struct task_struct *t)
{
	int error;

	if (!valid_signal((unsigned long)sig))
		return -EINVAL;
	if (!si_fromuser(info))
		return 0;

	if ((audit_pid && audit_pid == task_tgid_nr_ns(t, task_active_pid_ns(t))) ||
	    (audit_signals && !audit_dummy_context())) {
		error = __audit_signal_info(sig, t);
		if (error)
			return error;
	}

	if (!same_thread_group(current, t) && !kill_ok_by_cred(t)) {
		struct pid *sid;

		if (sig != SIGCONT)
			return -EPERM;
		/* SIGCONT within the session, or to a task that left it. */
		sid = task_session(t);
		if (sid && sid != task_session(current))
			return -EPERM;
	}
	return security_task_kill(t, info, sig, 0);
}

int group_send_sig_info(int sig, struct siginfo *info, struct task_struct *p)
{
	int ret;

	rcu_read_lock();
	ret = check_kill_permission(sig, info, p);
	rcu_read_unlock();
	if (!ret && sig)
		ret = do_send_sig_info(sig, info, p, true);
	return ret;
}

int __kill_pgrp_info(int sig, struct siginfo *info, struct pid *pgrp)
{
	struct task_struct *p = &init_task;
	bool success = false;
	int retval = -ESRCH;

	if (!pgrp)
		return -ESRCH;
	while ((p = next_task(p)) != &init_task) {
		int err;

		if (task_pgrp(p) != pgrp)
			continue;
		err = group_send_sig_info(sig, info, p);
		success |= !err;
		retval = err;
	}
	return success ? 0 : retval;
}

int kill_pgrp(struct pid *pid, int sig, int priv)
{
	int ret;

	read_lock(&tasklist_lock);
	ret = __kill_pgrp_info(sig, __si_special(priv), pid);
	read_unlock(&tasklist_lock);
	return ret;
}
EXPORT_SYMBOL(kill_pgrp);

int kill_pid_info(int sig, struct siginfo *info, struct pid *pid)
{
	struct task_struct *p;
	int error = -ESRCH;

	for (;;) {
		rcu_read_lock();
		p = pid_task(pid, PIDTYPE_PID);
		if (p)
			error = group_send_sig_info(sig, info, p);
		rcu_read_unlock();
		/* The task may have been replaced by a new group leader while
		 * a program was executed: look again. */
		if (likely(!p || error != -ESRCH))
			return error;
	}
}

int kill_pid(struct pid *pid, int sig, int priv)
{
	return kill_pid_info(sig, __si_special(priv), pid);
}
EXPORT_SYMBOL(kill_pid);

int kill_proc_info(int sig, struct siginfo *info, int nr)
{
	int error;

	rcu_read_lock();
	error = kill_pid_info(sig, info, find_vpid(nr));
	rcu_read_unlock();
	return error;
}

int kill_pid_info_as_cred(int sig, struct siginfo *info, struct pid *pid,
			  const struct cred *cred, u32 secid)
{
	struct task_struct *p;
	unsigned long flags;
	int ret = -EINVAL;

	if (!valid_signal((unsigned long)sig))
		return ret;

	rcu_read_lock();
	p = pid_task(pid, PIDTYPE_PID);
	if (!p) {
		ret = -ESRCH;
		goto out_unlock;
	}
	if (si_fromuser(info)) {
		const struct cred *pcred = p->real_cred;

		if (!uid_eq(cred->euid, pcred->suid) && !uid_eq(cred->euid, pcred->uid) &&
		    !uid_eq(cred->uid, pcred->suid) && !uid_eq(cred->uid, pcred->uid)) {
			ret = -EPERM;
			goto out_unlock;
		}
	}
	ret = security_task_kill(p, info, sig, secid);
	if (ret)
		goto out_unlock;
	if (sig) {
		if (lock_task_sighand(p, &flags)) {
			ret = __send_signal(sig, info, p, 1, 0);
			unlock_task_sighand(p, &flags);
		} else {
			ret = -ESRCH;
		}
	}
out_unlock:
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL_GPL(kill_pid_info_as_cred);

int force_sig_info(int sig, struct siginfo *info, struct task_struct *t)
{
	unsigned long flags;
	int ret, blocked, ignored;
	struct k_sigaction *action;

	spin_lock_irqsave(&t->sighand->siglock, flags);
	action = &t->sighand->action[sig - 1];
	ignored = action->sa.sa_handler == SIG_IGN;
	blocked = sigismember(&t->blocked, sig);
	if (blocked || ignored) {
		action->sa.sa_handler = SIG_DFL;
		if (blocked) {
			sigdelset(&t->blocked, sig);
			recalc_sigpending_and_wake(t);
		}
	}
	if (action->sa.sa_handler == SIG_DFL)
		t->signal->flags &= ~SIGNAL_UNKILLABLE;
	ret = send_signal(sig, info, t, 0);
	spin_unlock_irqrestore(&t->sighand->siglock, flags);
	return ret;
}

void force_sig(int sig, struct task_struct *p)
{
	force_sig_info(sig, SEND_SIG_PRIV, p);
}
EXPORT_SYMBOL(force_sig);

int force_sigsegv(int sig, struct task_struct *p)
{
	if (sig == SIGSEGV) {
		unsigned long flags;

		/* A fault while setting up the SIGSEGV handler must kill. */
		spin_lock_irqsave(&p->sighand->siglock, flags);
		p->sighand->action[sig - 1].sa.sa_handler = SIG_DFL;
		spin_unlock_irqrestore(&p->sighand->siglock, flags);
	}
	force_sig(SIGSEGV, p);
	return 0;
}

int zap_other_threads(struct task_struct *p) __must_hold(p->sighand->siglock)
{
	struct task_struct *t = p;
	int count = 0;

	p->signal->group_stop_count = 0;
	while ((t = next_thread(t)) != p) {
		thread_siglock_held(p, t);
		task_clear_jobctl_pending(t, JOBCTL_PENDING_MASK);
		count++;
		if (t->exit_state)
			continue;
		sigaddset(&t->pending.signal, SIGKILL);
		signal_wake_up(t, true);
	}
	return count;
}

/* --------------------------------------------- POSIX timer records */

struct sigqueue *sigqueue_alloc(void)
{
	struct sigqueue *q = __sigqueue_alloc(-1, current, GFP_KERNEL, 0);

	if (q)
		q->flags |= SIGQUEUE_PREALLOC;
	return q;
}

void sigqueue_free(struct sigqueue *q)
{
	unsigned long flags;
	spinlock_t *lock = &current->sighand->siglock;

	BUG_ON(!(q->flags & SIGQUEUE_PREALLOC));
	/* Still queued: the dequeue frees it as an ordinary record. */
	spin_lock_irqsave(lock, flags);
	q->flags &= ~SIGQUEUE_PREALLOC;
	if (!list_empty(&q->list))
		q = nullptr;
	spin_unlock_irqrestore(lock, flags);
	if (q)
		__sigqueue_free(q);
}

int send_sigqueue(struct sigqueue *q, struct task_struct *t, int group)
{
	int sig = q->info.si_signo;
	struct sigpending *pending;
	unsigned long flags;
	int ret, result;

	BUG_ON(!(q->flags & SIGQUEUE_PREALLOC));

	ret = -1;
	if (!lock_task_sighand(t, &flags))
		return ret;

	ret = 1;
	result = TRACE_SIGNAL_IGNORED;
	if (!prepare_signal(sig, t, false))
		goto out;

	ret = 0;
	if (unlikely(!list_empty(&q->list))) {
		/* The previous expiry was not taken yet: count an overrun. */
		BUG_ON(q->info.si_code != SI_TIMER_KERNEL);
		q->info.si_overrun++;
		result = TRACE_SIGNAL_ALREADY_PENDING;
		goto out;
	}
	q->info.si_overrun = 0;

	if (waitqueue_active(&t->sighand->signalfd_wqh))
		__wake_up(&t->sighand->signalfd_wqh, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 1,
			  nullptr);
	pending = group ? &t->signal->shared_pending : &t->pending;
	list_add_tail(&q->list, &pending->list);
	sigaddset(&pending->signal, sig);
	complete_signal(sig, t, group);
	result = TRACE_SIGNAL_DELIVERED;
out:
	trace_signal_generate(sig, &q->info, t, group, result);
	unlock_task_sighand(t, &flags);
	return ret;
}

/* ------------------------------------------------------- dequeueing */

int next_signal(struct sigpending *pending, sigset_t *mask)
{
	unsigned long m = pending->signal.sig[0] & ~mask->sig[0];

	if (!m)
		return 0;
	/* Faults first: the handler must see the one that was raised by
	 * the instruction it returns to. */
	if (m & SYNCHRONOUS_MASK)
		m &= SYNCHRONOUS_MASK;
	return __builtin_ctzl(m) + 1;
}

static void copy_info_out(siginfo_t *to, const siginfo_t *from)
{
	memcpy(to, from, from->si_code < 0 ? sizeof(*to) : SIGINFO_SHORT_COPY);
}

static void collect_signal(int sig, struct sigpending *list, siginfo_t *info)
{
	struct sigqueue *q, *first = nullptr;

	/* Only when no second record of the signal is queued does the
	 * signal leave the set. */
	list_for_each_entry(q, &list->list, list) {
		if (q->info.si_signo == sig) {
			if (first)
				goto still_pending;
			first = q;
		}
	}
	sigdelset(&list->signal, sig);
	if (first) {
still_pending:
		list_del_init(&first->list);
		copy_info_out(info, &first->info);
		__sigqueue_free(first);
	} else {
		/* Queued without its record (over the limit or out of
		 * memory): as sent by a user process that left nothing. */
		*info = {};
		info->si_signo = sig;
		info->si_code = SI_USER;
	}
}

static int __dequeue_signal(struct sigpending *pending, sigset_t *mask, siginfo_t *info)
{
	int sig = next_signal(pending, mask);

	if (sig)
		collect_signal(sig, pending, info);
	return sig;
}

/* Takes or releases tsk->sighand->siglock on some paths only: not checked. */
int dequeue_signal(struct task_struct *tsk, sigset_t *mask, siginfo_t *info)
	__no_thread_safety_analysis
{
	int signr;

	signr = __dequeue_signal(&tsk->pending, mask, info);
	if (!signr) {
		signr = __dequeue_signal(&tsk->signal->shared_pending, mask, info);
		/* The periodic real interval timer is re-armed when its
		 * signal is taken, not when it fires. */
		if (unlikely(signr == SIGALRM)) {
			struct hrtimer *tmr = &tsk->signal->real_timer;

			if (tsk->signal->it_real_incr != 0 && !hrtimer_is_queued(tmr)) {
				hrtimer_forward_now(tmr, tsk->signal->it_real_incr);
				hrtimer_start_range_ns(tmr, hrtimer_get_softexpires(tmr),
						       (u64)(hrtimer_get_expires(tmr) -
							     hrtimer_get_softexpires(tmr)),
						       HRTIMER_MODE_ABS);
			}
		}
	}

	recalc_sigpending();
	if (!signr)
		return 0;

	if (unlikely(sig_kernel_stop(signr))) {
		/* Cleared by SIGCONT and SIGKILL: a stop whose signal was
		 * taken before them must not happen. */
		current->jobctl |= JOBCTL_STOP_DEQUEUED;
	}
	if ((info->si_code & __SI_MASK) == __SI_TIMER && info->si_sys_private) {
		/* The timer lock comes before the siglock: re-arm the POSIX
		 * timer without it, interrupts still off. */
		spin_unlock(&tsk->sighand->siglock);
		do_schedule_next_timer(info);
		spin_lock(&tsk->sighand->siglock);
	}
	return signr;
}

/* ------------------------------------------------ parent notification */

static inline long task_ticks(u64 ns)
{
	return (long)nsec_to_clock_t(ns);
}

static inline bool ptrace_reparented(struct task_struct *child)
{
	return !same_thread_group(child->real_parent, child->parent);
}

bool do_notify_parent(struct task_struct *tsk, int sig)
{
	struct siginfo info;
	unsigned long flags;
	struct sighand_struct *psig;
	bool autoreap = false;
	u64 utime, stime;

	BUG_ON(sig == -1);
	/* A stopped or traced task cannot be dying here. */
	BUG_ON(task_stopped_or_traced(tsk));
	BUG_ON(!tsk->ptrace && (task_group_leader(tsk) != tsk || has_other_threads(tsk)));

	/* A parent that executed another program since the fork no longer
	 * knows what the requested signal means. */
	if (sig != SIGCHLD && tsk->parent_exec_id != tsk->parent->self_exec_id)
		sig = SIGCHLD;

	info = {};
	info.si_signo = sig;
	rcu_read_lock();
	info.si_pid = task_pid_nr_ns(tsk, task_active_pid_ns(tsk->parent));
	info.si_uid = from_kuid_munged(task_cred_user_ns(tsk->parent), tsk->real_cred->uid);
	rcu_read_unlock();

	task_cputime(tsk, &utime, &stime);
	info.si_utime = task_ticks(utime + tsk->signal->utime);
	info.si_stime = task_ticks(stime + tsk->signal->stime);

	info.si_status = tsk->exit_code & 0x7f;
	if (tsk->exit_code & 0x80) {
		info.si_code = CLD_CODE(CLD_DUMPED);
	} else if (tsk->exit_code & 0x7f) {
		info.si_code = CLD_CODE(CLD_KILLED);
	} else {
		info.si_code = CLD_CODE(CLD_EXITED);
		info.si_status = tsk->exit_code >> 8;
	}

	psig = tsk->parent->sighand;
	spin_lock_irqsave(&psig->siglock, flags);
	task_siglock_is(tsk->parent, &psig->siglock);
	if (!tsk->ptrace && sig == SIGCHLD &&
	    (psig->action[SIGCHLD - 1].sa.sa_handler == SIG_IGN ||
	     (psig->action[SIGCHLD - 1].sa.sa_flags & SA_NOCLDWAIT))) {
		/* The parent does not want zombies: reap at once; with
		 * SA_NOCLDWAIT it still hears of the death. */
		autoreap = true;
		if (psig->action[SIGCHLD - 1].sa.sa_handler == SIG_IGN)
			sig = 0;
	}
	if (valid_signal((unsigned long)sig) && sig)
		__group_send_sig_info(sig, &info, tsk->parent);
	__wake_up_parent(tsk, tsk->parent);
	spin_unlock_irqrestore(&psig->siglock, flags);
	return autoreap;
}

void do_notify_parent_cldstop(struct task_struct *tsk, bool for_ptracer, int why)
{
	struct siginfo info;
	unsigned long flags;
	struct task_struct *parent;
	struct sighand_struct *sighand;
	u64 utime, stime;

	if (for_ptracer) {
		parent = tsk->parent;
	} else {
		tsk = task_group_leader(tsk);
		parent = tsk->real_parent;
	}

	info = {};
	info.si_signo = SIGCHLD;
	rcu_read_lock();
	info.si_pid = task_pid_nr_ns(tsk, task_active_pid_ns(parent));
	info.si_uid = from_kuid_munged(task_cred_user_ns(parent), tsk->real_cred->uid);
	rcu_read_unlock();

	task_cputime(tsk, &utime, &stime);
	info.si_utime = task_ticks(utime);
	info.si_stime = task_ticks(stime);

	info.si_code = CLD_CODE(why);
	switch (why) {
	case CLD_CONTINUED:
		info.si_status = SIGCONT;
		break;
	case CLD_STOPPED:
		info.si_status = tsk->signal->group_exit_code & 0x7f;
		break;
	case CLD_TRAPPED:
		info.si_status = tsk->exit_code & 0x7f;
		break;
	default:
		BUG();
	}

	sighand = parent->sighand;
	spin_lock_irqsave(&sighand->siglock, flags);
	task_siglock_is(parent, &sighand->siglock);
	if (sighand->action[SIGCHLD - 1].sa.sa_handler != SIG_IGN &&
	    !(sighand->action[SIGCHLD - 1].sa.sa_flags & SA_NOCLDSTOP))
		__group_send_sig_info(SIGCHLD, &info, parent);
	/* Waiters in wait hear of it even without the signal. */
	__wake_up_parent(tsk, parent);
	spin_unlock_irqrestore(&sighand->siglock, flags);
}

/* -------------------------------------------------- tracing stops */

/* Only a task that is still traced stops; a core dump of an address
 * space that the tracer shares would never end otherwise, but no core
 * dump waits for its tracer yet. */
static bool may_ptrace_stop(void)
{
	return current->ptrace != 0;
}

/* Hands me->sighand->siglock over to or from its caller: not checked. */
static void ptrace_stop(int exit_code, int why, int clear_code, siginfo_t *info)
	__no_thread_safety_analysis
{
	struct task_struct *me = current;
	bool gstop_done = false;

	set_tsk_thread_flag(me, TIF_NOTIFY_RESUME);
	set_current_state(TASK_TRACED);
	me->last_siginfo = info;
	me->exit_code = exit_code;

	if (why == CLD_STOPPED && (me->jobctl & JOBCTL_STOP_PENDING))
		gstop_done = task_participate_group_stop(me);

	task_clear_jobctl_pending(me, JOBCTL_TRAP_STOP);
	if (info && info->si_code >> 8 == PTRACE_EVENT_STOP)
		task_clear_jobctl_pending(me, JOBCTL_TRAP_NOTIFY);
	task_clear_jobctl_trapping(me);

	spin_unlock_irq(&me->sighand->siglock);
	read_lock(&tasklist_lock);
	if (may_ptrace_stop()) {
		do_notify_parent_cldstop(me, true, why);
		if (gstop_done && ptrace_reparented(me))
			do_notify_parent_cldstop(me, false, why);
		/* No preemption between the unlock and the sleep: the tracer
		 * would wake up only to wait for us to leave the CPU. */
		preempt_disable();
		read_unlock(&tasklist_lock);
		preempt_enable_no_resched();
		freezer_do_not_count();
		schedule();
		freezer_count();
		try_to_freeze();
	} else {
		if (gstop_done)
			do_notify_parent_cldstop(me, false, why);
		__set_current_state(TASK_RUNNING);
		if (clear_code)
			me->exit_code = 0;
		read_unlock(&tasklist_lock);
	}

	spin_lock_irq(&me->sighand->siglock);
	me->last_siginfo = nullptr;
	me->jobctl &= ~JOBCTL_LISTENING;
	/* Signals that arrived during the stop did not wake us. */
	recalc_sigpending_tsk(me);
}

static void ptrace_do_notify(int signr, int exit_code, int why)
{
	siginfo_t info = {};

	info.si_signo = signr;
	info.si_code = exit_code;
	info.si_pid = task_pid_vnr(current);
	info.si_uid = from_kuid_munged(current_user_ns(), current->real_cred->uid);
	ptrace_stop(exit_code, why, 1, &info);
}

void ptrace_notify(int exit_code)
{
	BUG_ON((exit_code & (0x7f | ~0xffff)) != SIGTRAP);
	if (unlikely(task_work_pending()))
		task_work_run();
	spin_lock_irq(&current->sighand->siglock);
	ptrace_do_notify(SIGTRAP, exit_code, CLD_TRAPPED);
	spin_unlock_irq(&current->sighand->siglock);
}

/* ---------------------------------------------------------- group stop */

struct stop_request {
	struct task_struct *self;
	unsigned long mask;
};

/* For each thread of a group, with the group's siglock held. */
static void request_stop(struct task_struct *t, void *arg) __must_hold(t->sighand->siglock)
{
	struct stop_request *r = (struct stop_request *)arg;
	struct signal_struct *sig = t->signal;

	if (t == r->self || (t->state & __TASK_STOPPED))
		return;
	if (!task_set_jobctl_pending(t, r->mask))
		return;
	sig->group_stop_count++;
	if (likely(!(t->ptrace & PT_SEIZED)))
		signal_wake_up(t, false);
	else
		ptrace_trap_notify(t);
}

/* Called with the siglock held; true after the task stopped and woke
 * again, with the lock released; not checked. */
static bool do_signal_stop(int signr)
	__no_thread_safety_analysis
{
	struct task_struct *me = current;
	struct signal_struct *sig = me->signal;

	if (!(me->jobctl & JOBCTL_STOP_PENDING)) {
		unsigned long gstop = JOBCTL_STOP_PENDING | JOBCTL_STOP_CONSUME;
		struct stop_request r;

		WARN_ON_ONCE(signr & ~JOBCTL_STOP_SIGMASK);
		if (!(me->jobctl & JOBCTL_STOP_DEQUEUED) || unlikely(signal_group_exit(sig)))
			return false;

		/* A stop of an already stopped group only updates the
		 * signal reported. */
		if (!(sig->flags & SIGNAL_STOP_STOPPED))
			sig->group_exit_code = signr;
		sig->group_stop_count = 0;
		if (task_set_jobctl_pending(me, (unsigned long)signr | gstop))
			sig->group_stop_count++;
		r.self = me;
		r.mask = (unsigned long)signr | gstop;
		for_each_thread_do(me, request_stop, &r);
	}

	if (likely(!me->ptrace)) {
		int notify = 0;

		if (task_participate_group_stop(me))
			notify = CLD_STOPPED;
		__set_current_state(TASK_STOPPED);
		spin_unlock_irq(&me->sighand->siglock);

		if (notify) {
			read_lock(&tasklist_lock);
			do_notify_parent_cldstop(me, false, notify);
			read_unlock(&tasklist_lock);
		}
		freezer_do_not_count();
		schedule();
		freezer_count();
		try_to_freeze();
		return true;
	}
	/* A traced task takes the stop as a trap on the next pass. */
	task_set_jobctl_pending(me, JOBCTL_TRAP_STOP);
	return false;
}

static void do_jobctl_trap(void) __must_hold(current->sighand->siglock)
{
	struct task_struct *me = current;
	struct signal_struct *signal = me->signal;
	int signr;

	current_siglock_held_as(me);
	signr = (int)(me->jobctl & JOBCTL_STOP_SIGMASK);

	if (me->ptrace & PT_SEIZED) {
		if (!signal->group_stop_count && !(signal->flags & SIGNAL_STOP_STOPPED))
			signr = SIGTRAP;
		WARN_ON_ONCE(!signr);
		ptrace_do_notify(signr, signr | (PTRACE_EVENT_STOP << 8), CLD_STOPPED);
	} else {
		WARN_ON_ONCE(!signr);
		ptrace_stop(signr, CLD_STOPPED, 0, nullptr);
		me->exit_code = 0;
	}
}

/* The tracer sees the signal first and may cancel or change it. */
static int ptrace_signal(int signr, siginfo_t *info) __must_hold(current->sighand->siglock)
{
	struct task_struct *me = current;

	current_siglock_held_as(me);
	me->jobctl |= JOBCTL_STOP_DEQUEUED;
	ptrace_stop(signr, CLD_TRAPPED, 0, info);

	signr = me->exit_code;
	if (signr == 0)
		return signr;
	me->exit_code = 0;

	if (signr != info->si_signo) {
		*info = {};
		info->si_signo = signr;
		info->si_code = SI_USER;
		rcu_read_lock();
		info->si_pid = task_pid_vnr(me->parent);
		info->si_uid = from_kuid_munged(current_user_ns(), me->parent->real_cred->uid);
		rcu_read_unlock();
	}
	if (sigismember(&me->blocked, signr)) {
		send_signal(signr, info, me, 0);
		signr = 0;
	}
	return signr;
}

/* -------------------------------------------------------- get_signal */

/* Drops and retakes sighand->siglock inside its loop: not checked. */
bool get_signal(struct ksignal *ksig)
	__no_thread_safety_analysis
{
	struct task_struct *me = current;
	struct sighand_struct *sighand = me->sighand;
	struct signal_struct *signal = me->signal;
	int signr;

	if (unlikely(task_work_pending()))
		task_work_run();
	if (unlikely(uprobe_deny_signal()))
		return false;
	try_to_freeze();

relock:
	spin_lock_irq(&sighand->siglock);
	if (unlikely(signal->flags & SIGNAL_CLD_MASK)) {
		int why = (signal->flags & SIGNAL_CLD_CONTINUED) ? CLD_CONTINUED : CLD_STOPPED;
		struct task_struct *leader;

		signal->flags &= ~SIGNAL_CLD_MASK;
		spin_unlock_irq(&sighand->siglock);

		read_lock(&tasklist_lock);
		do_notify_parent_cldstop(me, false, why);
		leader = task_group_leader(me);
		if (ptrace_reparented(leader))
			do_notify_parent_cldstop(leader, true, why);
		read_unlock(&tasklist_lock);
		goto relock;
	}

	for (;;) {
		struct k_sigaction *ka;

		if (unlikely(me->jobctl & JOBCTL_STOP_PENDING) && do_signal_stop(0))
			goto relock;

		if (unlikely(me->jobctl & JOBCTL_TRAP_MASK)) {
			do_jobctl_trap();
			spin_unlock_irq(&sighand->siglock);
			goto relock;
		}

		signr = dequeue_signal(me, &me->blocked, &ksig->info);
		if (!signr)
			break;

		if (unlikely(me->ptrace) && signr != SIGKILL) {
			signr = ptrace_signal(signr, &ksig->info);
			if (!signr)
				continue;
		}

		ka = &sighand->action[signr - 1];
		trace_signal_deliver(signr, &ksig->info, ka);

		if (ka->sa.sa_handler == SIG_IGN)
			continue;
		if (ka->sa.sa_handler != SIG_DFL) {
			ksig->ka = *ka;
			if (ka->sa.sa_flags & SA_RESETHAND)
				ka->sa.sa_handler = SIG_DFL;
			break;
		}

		/* The default action. */
		if (sig_kernel_ignore(signr))
			continue;
		/* The init of a pid namespace takes only what cannot be
		 * caught. */
		if (unlikely(signal->flags & SIGNAL_UNKILLABLE) && !sig_kernel_only(signr))
			continue;

		if (sig_kernel_stop(signr)) {
			if (signr != SIGSTOP) {
				/* Terminal stops would leave an orphaned group
				 * stopped for good: nobody is left to continue
				 * it. */
				spin_unlock_irq(&sighand->siglock);
				if (is_current_pgrp_orphaned())
					goto relock;
				spin_lock_irq(&sighand->siglock);
			}
			if (likely(do_signal_stop(ksig->info.si_signo)))
				goto relock;
			continue;
		}

		/* Anything else kills the group. */
		spin_unlock_irq(&sighand->siglock);
		me->flags |= PF_SIGNALED;
		if (sig_kernel_coredump(signr)) {
			if (print_fatal_signals) {
				pr_info("potentially unexpected fatal signal %d.\n",
					ksig->info.si_signo);
				show_regs(task_pt_regs(me));
			}
			proc_coredump_connector(me);
			do_coredump(&ksig->info);
		}
		do_group_exit(ksig->info.si_signo);
	}
	spin_unlock_irq(&sighand->siglock);

	ksig->sig = signr;
	return ksig->sig > 0;
}

/* ------------------------------------------------------ blocked sets */

/* Signals shared by the group that tsk now blocks go to threads that do
 * not block them. */
static void retarget_shared_pending(struct task_struct *tsk, sigset_t *which)
	__must_hold(tsk->sighand->siglock)
{
	sigset_t retarget;
	struct task_struct *t;

	retarget.sig[0] = tsk->signal->shared_pending.signal.sig[0] & which->sig[0];
	if (!retarget.sig[0])
		return;

	t = tsk;
	while ((t = next_thread(t)) != tsk) {
		if (t->flags & PF_EXITING)
			continue;
		thread_siglock_held(tsk, t);
		if (!has_pending_signals(&retarget, &t->blocked))
			continue;
		retarget.sig[0] &= t->blocked.sig[0];
		if (!signal_pending(t))
			signal_wake_up(t, false);
		if (!retarget.sig[0])
			break;
	}
}

void __set_task_blocked(struct task_struct *tsk, const sigset_t *newset)
	__must_hold(tsk->sighand->siglock)
{
	siglock_held_as_current(tsk);
	if (signal_pending(tsk) && has_other_threads(tsk)) {
		sigset_t newblocked;

		newblocked.sig[0] = newset->sig[0] & ~current->blocked.sig[0];
		retarget_shared_pending(tsk, &newblocked);
	}
	tsk->blocked = *newset;
	recalc_sigpending();
}

void __set_current_blocked(const sigset_t *newset)
{
	struct task_struct *tsk = current;

	if (current_blocked().sig[0] == newset->sig[0])
		return;
	spin_lock_irq(&tsk->sighand->siglock);
	__set_task_blocked(tsk, newset);
	spin_unlock_irq(&tsk->sighand->siglock);
}

void set_current_blocked(sigset_t *newset)
{
	sigdelsetmask(newset, SIG_KERNEL_ONLY_MASK);
	__set_current_blocked(newset);
}

void signal_setup_done(int failed, struct ksignal *ksig, int stepping)
{
	sigset_t blocked;

	if (failed) {
		force_sigsegv(ksig->sig, current);
		return;
	}
	current->restore_sigmask = 0;
	blocked.sig[0] = current_blocked().sig[0] | ksig->ka.sa.sa_mask.sig[0];
	if (!(ksig->ka.sa.sa_flags & SA_NODEFER))
		sigaddset(&blocked, ksig->sig);
	set_current_blocked(&blocked);
	if (stepping)
		ptrace_notify(SIGTRAP);
}

int unhandled_signal(struct task_struct *tsk, int sig)
{
	__sighandler_t handler = sighand_handler_unlocked(tsk->sighand, sig);

	if (tsk->tgid == 1)
		return 1;
	if (handler != SIG_IGN && handler != SIG_DFL)
		return 0;
	return !tsk->ptrace;
}

/* ------------------------------------------------------------ exit */

void exit_signals(struct task_struct *tsk)
{
	int group_stop = 0;
	sigset_t unblocked;

	cgroup_threadgroup_change_begin(tsk);
	if (!has_other_threads(tsk) || signal_group_exit(tsk->signal)) {
		tsk->flags |= PF_EXITING;
		cgroup_threadgroup_change_end(tsk);
		return;
	}

	spin_lock_irq(&tsk->sighand->siglock);
	/* From now on the task takes no group signal and joins no group
	 * stop. */
	tsk->flags |= PF_EXITING;
	cgroup_threadgroup_change_end(tsk);

	if (signal_pending(tsk)) {
		unblocked.sig[0] = ~tsk->blocked.sig[0];
		retarget_shared_pending(tsk, &unblocked);
		/* A stop this task owed counts it as stopped. */
		if (unlikely(tsk->jobctl & JOBCTL_STOP_PENDING) && task_participate_group_stop(tsk))
			group_stop = CLD_STOPPED;
	}
	spin_unlock_irq(&tsk->sighand->siglock);

	if (unlikely(group_stop)) {
		read_lock(&tasklist_lock);
		do_notify_parent_cldstop(tsk, false, group_stop);
		read_unlock(&tasklist_lock);
	}
}

KOVRA_END_DECLS
