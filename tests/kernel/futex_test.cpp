/* Self-tests of futexes: the calls' errors and timeouts, then waiters in
 * helper threads that share the test task's address space (bit sets,
 * wake-op, requeue, a PI lock handed over, a robust lock of a dying
 * thread), and the 16-bit id calls. */
#include <kovra/kernel.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/futex.h>
#include <kovra/jiffies.h>
#include <kovra/kselftest.h>
#include <kovra/printk.h>
#include <kovra/ktime.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/spinlock.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/time64.h>
#include <kovra/timer.h>
#include <kovra/uid16.h>
#include <kovra/uaccess.h>
#include <uapi/kovra/futex.h>
#include <uapi/kovra/sched.h>
#include <uapi/kovra/signal.h>
#include <asm/apic.h>
#include <asm/uaccess.h>
#include "kt_in_task.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

namespace {

/* The data page: futex words, a timespec, a robust list. */
constexpr unsigned long D = KST_USER_DATA;
constexpr unsigned long W_A = D + 0x00, W_B = D + 0x40, W_TS = D + 0x80, W_PTR = D + 0xc0,
			W_HEAD = D + 0x100, W_ENTRY = D + 0x140, W_ROBUST = D + 0x180;
constexpr unsigned long UNMAPPED = 0x600000;

u32 __user *uw(unsigned long a)
{
	return (u32 __user *)a;
}

void setw(unsigned long a, u32 v)
{
	(void)put_user_4(v, uw(a));
}

u32 getw(unsigned long a)
{
	u32 v = 0;

	(void)get_user_4(&v, uw(a));
	return v;
}

/* A timespec in the data page, for calls that take a user pointer. */
struct timespec __user *uts(s64 sec, long nsec)
{
	struct timespec ts = { sec, nsec };

	(void)copy_to_user((void __user *)W_TS, &ts, sizeof(ts));
	return (struct timespec __user *)W_TS;
}

long fx(unsigned long a, int op, u32 val, struct timespec __user *t, unsigned long a2, u32 val3)
{
	return sys_futex(uw(a), op, val, t, uw(a2), val3);
}

/* ----------------------------------------------------- single calls */

void kt_futex_errors(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	static const int kinds[] = { 0, FUTEX_PRIVATE_FLAG };

	for (int flag : kinds) {
		setw(W_A, 5);
		KT_EXPECT_EQ(fx(W_A, FUTEX_WAIT | flag, 6, nullptr, 0, 0), -EAGAIN);
		KT_EXPECT_EQ(fx(W_A, FUTEX_WAIT | flag, 5, uts(0, 0), 0, 0), -ETIMEDOUT);
		KT_EXPECT_EQ(fx(W_A, FUTEX_WAIT_BITSET | flag, 5, nullptr, 0, 0), -EINVAL);
		KT_EXPECT_EQ(fx(W_A, FUTEX_WAKE_BITSET | flag, 1, nullptr, 0, 0), -EINVAL);
		KT_EXPECT_EQ(fx(W_A + 1, FUTEX_WAIT | flag, 5, nullptr, 0, 0), -EINVAL);
		KT_EXPECT_EQ(fx(UNMAPPED, FUTEX_WAIT | flag, 5, nullptr, 0, 0), -EFAULT);
		KT_EXPECT_EQ(fx(W_A, FUTEX_WAKE | flag, 1, nullptr, 0, 0), 0);
		/* A stale expected value moves nobody. */
		KT_EXPECT_EQ(fx(W_A, FUTEX_CMP_REQUEUE | flag, 1, (struct timespec __user *)1, W_B, 4),
			     -EAGAIN);
	}
	/* Timeouts out of range, and an absolute one already past. */
	KT_EXPECT_EQ(fx(W_A, FUTEX_WAIT, 5, uts(0, 1000000000), 0, 0), -EINVAL);
	KT_EXPECT_EQ(fx(W_A, FUTEX_WAIT, 5, uts(-1, 0), 0, 0), -EINVAL);
	KT_EXPECT_EQ(fx(W_A, FUTEX_WAIT_BITSET, 5, uts(0, 1), 0, FUTEX_BITSET_MATCH_ANY),
		     -ETIMEDOUT);
	KT_EXPECT_EQ(fx(W_A, FUTEX_WAIT | FUTEX_CLOCK_REALTIME, 5, uts(0, 0), 0, 0), -ETIMEDOUT);
	KT_EXPECT_EQ(fx(W_A, FUTEX_WAKE | FUTEX_CLOCK_REALTIME, 1, nullptr, 0, 0), -ENOSYS);
	KT_EXPECT_EQ(fx(W_A, 2, 0, nullptr, 0, 0), -ENOSYS);
	KT_EXPECT_EQ(fx(W_A, 13, 0, nullptr, 0, 0), -ENOSYS);

	/* Wake-op without waiters still changes the word. */
	setw(W_B, 0);
	KT_EXPECT_EQ(fx(W_A, FUTEX_WAKE_OP, 1, (struct timespec __user *)1, W_B,
			FUTEX_OP(FUTEX_OP_ADD, 1, FUTEX_OP_CMP_GT, 0)), 0);
	KT_EXPECT_EQ(getw(W_B), 1u);
	KT_EXPECT_EQ(fx(W_A, FUTEX_WAKE_OP, 1, (struct timespec __user *)1, W_B,
			FUTEX_OP(FUTEX_OP_ADD, 1, 7, 0)), -ENOSYS);
	KT_EXPECT_EQ(getw(W_B), 2u);

	/* PI: own id, no such thread, a non-owner's unlock, lock and unlock. */
	u32 tid = (u32)task_pid_vnr(current);

	setw(W_A, tid);
	KT_EXPECT_EQ(fx(W_A, FUTEX_LOCK_PI, 0, nullptr, 0, 0), -EDEADLK);
	setw(W_A, 0x3ffffff0);
	KT_EXPECT_EQ(fx(W_A, FUTEX_LOCK_PI, 0, nullptr, 0, 0), -ESRCH);
	KT_EXPECT_EQ(fx(W_A, FUTEX_UNLOCK_PI, 0, nullptr, 0, 0), -EPERM);
	setw(W_A, 0);
	KT_EXPECT_EQ(fx(W_A, FUTEX_TRYLOCK_PI, 0, nullptr, 0, 0), 0);
	KT_EXPECT_EQ(getw(W_A), tid);
	KT_EXPECT_EQ(fx(W_A, FUTEX_LOCK_PI | FUTEX_PRIVATE_FLAG, 0, nullptr, 0, 0), -EDEADLK);
	KT_EXPECT_EQ(fx(W_A, FUTEX_UNLOCK_PI, 0, nullptr, 0, 0), 0);
	KT_EXPECT_EQ(getw(W_A), 0u);
	/* A PI operation on a plain futex's waiters is refused. */
	KT_EXPECT_EQ(fx(W_A, FUTEX_CMP_REQUEUE_PI, 2, (struct timespec __user *)1, W_B, 0), -EINVAL);
	KT_EXPECT_EQ(fx(W_A, FUTEX_CMP_REQUEUE_PI, 1, (struct timespec __user *)1, W_A, 0), -EINVAL);

	/* Robust list registration. */
	KT_EXPECT_EQ(sys_set_robust_list((struct robust_list_head __user *)W_HEAD, 16), -EINVAL);
	KT_EXPECT_EQ(sys_set_robust_list((struct robust_list_head __user *)W_HEAD, 24), 0);
	KT_EXPECT_EQ(sys_get_robust_list(0, (struct robust_list_head __user *__user *)W_PTR,
					 (size_t __user *)(W_PTR + 8)), 0);
	u64 head = 0, len = 0;

	(void)get_user_8(&head, (void __user *)W_PTR);
	(void)get_user_8(&len, (void __user *)(W_PTR + 8));
	KT_EXPECT_EQ(head, (u64)W_HEAD);
	KT_EXPECT_EQ(len, 24u);
	KT_EXPECT_EQ(sys_get_robust_list(0x3ffffff0, (struct robust_list_head __user *__user *)W_PTR,
					 (size_t __user *)(W_PTR + 8)), -ESRCH);
	current->robust_list = nullptr;
	(void)u;
}

KSELFTEST(futex_call_errors_and_timeouts)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, kt_futex_errors));
}

/* ------------------------------------------------- helper threads */

struct kt_fx_thread {
	unsigned long addr;
	int op;
	u32 val;
	u32 val3;
	s64 timeout_ms;		/* > 0: a timeout this far off */
	long result;
	long result2;		/* FUTEX_LOCK_PI: the unlock that follows */
	struct task_struct *task;
	volatile int started;
	volatile int done;
	/* Robust: the dying thread's list and the word it holds. */
	bool robust;
	bool gate;		/* the call waits for go */
	bool signals;		/* SIGUSR1 interrupts the wait */
	u32 restart_flags;	/* the restart record's flags afterwards */
	u64 restart_time;
	volatile int go;
};

int kt_fx_thread_fn(void *arg)
{
	struct kt_fx_thread *t = (struct kt_fx_thread *)arg;
	int cmd = t->op & FUTEX_CMD_MASK;
	struct timespec ts;

	t->task = current;
	if (t->robust) {
		/* Holds the word, lists it, and dies when told. */
		u32 tid = (u32)task_pid_vnr(current);
		u64 head[3] = { W_ENTRY, (u64)(W_ROBUST - W_ENTRY), 0 };
		u64 entry = W_HEAD;

		setw(W_ROBUST, tid | FUTEX_WAITERS);
		(void)copy_to_user((void __user *)W_HEAD, head, sizeof(head));
		(void)put_user_8(entry, (void __user *)W_ENTRY);
		t->result = sys_set_robust_list((struct robust_list_head __user *)W_HEAD, 24);
		t->started = 1;
		while (!t->go)
			schedule_timeout_uninterruptible(1);
		t->done = 1;
		/* Returning would take a kernel thread to user mode. */
		do_exit(0);
	}
	ts = { 0, 0 };
	if (t->timeout_ms > 0) {
		ktime_t when = ms_to_ktime((u64)t->timeout_ms);

		/* Relative for FUTEX_WAIT, absolute (monotonic) otherwise. */
		if (cmd != FUTEX_WAIT)
			when += cmd == FUTEX_LOCK_PI ? ktime_get_with_offset(TK_OFFS_REAL) : ktime_get();
		ts.tv_sec = when / NSEC_PER_SEC;
		ts.tv_nsec = (long)(when % NSEC_PER_SEC);
	}
	if (t->signals) {
		spin_lock_irq(&current->sighand->siglock);
		current->sighand->action[SIGUSR1 - 1].sa.sa_handler = SIG_DFL;
		sigdelset(&current->blocked, SIGUSR1);
		spin_unlock_irq(&current->sighand->siglock);
	}
	t->started = 1;
	while (t->gate && !t->go)
		schedule_timeout_uninterruptible(1);
	if (t->timeout_ms > 0) {
		struct timespec __user *ut = (struct timespec __user *)(W_TS + 0x10 * (t->addr == W_B));

		(void)copy_to_user(ut, &ts, sizeof(ts));
		t->result = fx(t->addr, t->op, t->val, ut, 0, t->val3);
	} else {
		t->result = fx(t->addr, t->op, t->val, nullptr, 0, t->val3);
	}
	if (t->result == -ERESTART_RESTARTBLOCK) {
		t->restart_flags = current->restart_block.futex.flags;
		t->restart_time = current->restart_block.futex.time;
	}
	if (cmd == FUTEX_LOCK_PI && t->result == 0)
		t->result2 = fx(t->addr, FUTEX_UNLOCK_PI, 0, nullptr, 0, 0);
	t->done = 1;
	do_exit(0);
}

/* The test task stays runnable while it waits for its helpers (yielding,
 * not sleeping), so that a run on one processor is not taken for one in
 * which every task sleeps.  True when cond held within ten seconds. */
extern "C++" {
template <typename Cond>
bool kt_fx_wait_for(Cond cond)
{
	unsigned long end = jiffies + 10 * HZ;

	while (!cond()) {
		if (time_after(jiffies, end))
			return false;
		yield();
	}
	return true;
}
} // extern "C++"

bool kt_fx_start(struct kt_fx_thread *t)
{
	t->started = 0;
	t->done = 0;
	t->task = nullptr;
	if (kernel_thread(kt_fx_thread_fn, t, CLONE_VM | CLONE_FS | CLONE_FILES | SIGCHLD) <= 0)
		return false;
	return kt_fx_wait_for([t] { return t->started != 0; });
}

/* Until the thread sleeps in its wait; false when it ended instead. */
bool kt_fx_sleeping(struct kt_fx_thread *t)
{
	return kt_fx_wait_for([t] {
		return t->done || (t->task && READ_ONCE(t->task->state) == TASK_INTERRUPTIBLE);
	}) && !t->done;
}

bool kt_fx_join(struct kt_fx_thread *t)
{
	return kt_fx_wait_for([t] { return t->done != 0; });
}

void kt_futex_threads(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	static struct kt_fx_thread a, b;

	(void)u;
	/* A waiter on bit 0x1 is not woken for bit 0x2. */
	setw(W_A, 7);
	a = {};
	a.addr = W_A;
	a.op = FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG;
	a.val = 7;
	a.val3 = 0x1;
	a.timeout_ms = 20000;
	if (KT_EXPECT(kt_fx_start(&a)) && KT_EXPECT(kt_fx_sleeping(&a))) {
		KT_EXPECT_EQ(fx(W_A, FUTEX_WAKE_BITSET | FUTEX_PRIVATE_FLAG, 1, nullptr, 0, 0x2), 0);
		/* A wake count of 0 still wakes one. */
		KT_EXPECT_EQ(fx(W_A, FUTEX_WAKE_BITSET | FUTEX_PRIVATE_FLAG, 0, nullptr, 0, 0x3), 1);
		KT_EXPECT(kt_fx_join(&a));
		KT_EXPECT_EQ(a.result, 0);
	}

	/* Wake-op: the comparison on the old value decides the second
	 * futex's wake. */
	setw(W_A, 1);
	setw(W_B, 0);
	a = {};
	a.addr = W_A;
	a.op = FUTEX_WAIT;
	a.val = 1;
	a.timeout_ms = 20000;
	b = a;
	b.addr = W_B;
	b.val = 0;
	if (KT_EXPECT(kt_fx_start(&a)) && KT_EXPECT(kt_fx_sleeping(&a)) &&
	    KT_EXPECT(kt_fx_start(&b)) && KT_EXPECT(kt_fx_sleeping(&b))) {
		KT_EXPECT_EQ(fx(W_A, FUTEX_WAKE_OP, 1, (struct timespec __user *)1, W_B,
				FUTEX_OP(FUTEX_OP_ADD, 1, FUTEX_OP_CMP_GT, 0)), 1);
		KT_EXPECT_EQ(getw(W_B), 1u);
		KT_EXPECT(kt_fx_join(&a));
		KT_EXPECT_EQ(a.result, 0);
		KT_EXPECT(!b.done);
		KT_EXPECT_EQ(fx(W_A, FUTEX_WAKE_OP, 1, (struct timespec __user *)1, W_B,
				FUTEX_OP(FUTEX_OP_SET, 5, FUTEX_OP_CMP_GT, 0)), 1);
		KT_EXPECT_EQ(getw(W_B), 5u);
		KT_EXPECT(kt_fx_join(&b));
		KT_EXPECT_EQ(b.result, 0);
	}

	/* Requeue: moved without waking, then woken on the second word. */
	setw(W_A, 3);
	a = {};
	a.addr = W_A;
	a.op = FUTEX_WAIT;
	a.val = 3;
	a.timeout_ms = 20000;
	if (KT_EXPECT(kt_fx_start(&a)) && KT_EXPECT(kt_fx_sleeping(&a))) {
		KT_EXPECT_EQ(fx(W_A, FUTEX_CMP_REQUEUE, 0, (struct timespec __user *)1, W_B, 3), 1);
		KT_EXPECT_EQ(fx(W_A, FUTEX_WAKE, 1, nullptr, 0, 0), 0);
		KT_EXPECT_EQ(fx(W_B, FUTEX_WAKE, 1, nullptr, 0, 0), 1);
		KT_EXPECT(kt_fx_join(&a));
		KT_EXPECT_EQ(a.result, 0);
	}

	/* PI: a waiter blocks on the lock we hold and gets it on unlock.
	 * A kernel thread cannot own a PI futex; this task is about to
	 * become a user task anyway. */
	u32 tid = (u32)task_pid_vnr(current);

	setw(W_A, 0);
	KT_EXPECT_EQ(fx(W_A, FUTEX_LOCK_PI, 0, nullptr, 0, 0), 0);
	a = {};
	a.addr = W_A;
	a.op = FUTEX_LOCK_PI;
	a.timeout_ms = 20000;
	a.gate = true;
	bool started = KT_EXPECT(kt_fx_start(&a));

	if (started) {
		current->flags &= ~PF_KTHREAD;
		a.go = 1;
	}
	if (started && KT_EXPECT(kt_fx_sleeping(&a))) {
		KT_EXPECT_EQ(getw(W_A), tid | FUTEX_WAITERS);
		KT_EXPECT(!list_empty(&current->pi_state_list));
		KT_EXPECT_EQ(fx(W_A, FUTEX_UNLOCK_PI, 0, nullptr, 0, 0), 0);
		KT_EXPECT(kt_fx_join(&a));
		KT_EXPECT_EQ(a.result, 0);
		KT_EXPECT_EQ(a.result2, 0);
		KT_EXPECT_EQ(getw(W_A), 0u);
		KT_EXPECT(list_empty(&current->pi_state_list));
	} else if (started) {
		kt_fx_join(&a);
		KT_EXPECT_EQ(a.result, 0);
	}
	/* Kernel threads are started by kernel threads only. */
	current->flags |= PF_KTHREAD;

	/* A signal ends a wait for a restart: transparently without a
	 * timeout, through a restart record that keeps the deadline with
	 * one. */
	static const s64 timeouts[] = { 0, 20000 };

	for (s64 ms : timeouts) {
		setw(W_A, 9);
		a = {};
		a.addr = W_A;
		a.op = FUTEX_WAIT | FUTEX_PRIVATE_FLAG;
		a.val = 9;
		a.timeout_ms = ms;
		a.signals = true;
		ktime_t before = ktime_get();

		if (KT_EXPECT(kt_fx_start(&a)) && KT_EXPECT(kt_fx_sleeping(&a))) {
			KT_EXPECT_EQ(send_sig(SIGUSR1, a.task, 1), 0);
			KT_EXPECT(kt_fx_join(&a));
			if (!ms) {
				KT_EXPECT_EQ(a.result, -ERESTARTSYS);
			} else {
				KT_EXPECT_EQ(a.result, -ERESTART_RESTARTBLOCK);
				KT_EXPECT_EQ(a.restart_flags, 0x4u);
				KT_EXPECT((s64)a.restart_time >= before + ms_to_ktime(ms));
			}
		}
	}

	/* A thread dying with a robust futex whose word shows waiters. */
	b = {};
	b.robust = true;
	if (KT_EXPECT(kt_fx_start(&b))) {
		KT_EXPECT_EQ(b.result, 0);
		u32 held = getw(W_ROBUST);

		a = {};
		a.addr = W_ROBUST;
		a.op = FUTEX_WAIT;
		a.val = held;
		a.timeout_ms = 20000;
		if (KT_EXPECT(kt_fx_start(&a)) && KT_EXPECT(kt_fx_sleeping(&a))) {
			b.go = 1;
			KT_EXPECT(kt_fx_join(&b));
			KT_EXPECT(kt_fx_join(&a));
			KT_EXPECT_EQ(a.result, 0);
			KT_EXPECT_EQ(getw(W_ROBUST), FUTEX_WAITERS | FUTEX_OWNER_DIED);
		} else {
			b.go = 1;
			kt_fx_join(&b);
		}
	}
}

KSELFTEST(futex_waiters_in_threads)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, kt_futex_threads));
}

/* --------------------------------------------------- 16-bit id calls */

void kt_uid16(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct cred *new_ = prepare_creds();

	(void)u;
	if (!KT_EXPECT(new_))
		return;
	new_->uid = kuid_t{ 70000 };
	new_->euid = kuid_t{ 1000 };
	new_->suid = kuid_t{ 0xffff };
	new_->gid = kgid_t{ 65535 + 10 };
	new_->egid = kgid_t{ 20 };
	KT_EXPECT_EQ(commit_creds(new_), 0);

	KT_EXPECT_EQ(sys_getuid16(), 65534);
	KT_EXPECT_EQ(sys_geteuid16(), 1000);
	KT_EXPECT_EQ(sys_getgid16(), 65534);
	KT_EXPECT_EQ(sys_getegid16(), 20);
	KT_EXPECT_EQ(sys_getresuid16((old_uid_t __user *)W_A, (old_uid_t __user *)(W_A + 2),
				     (old_uid_t __user *)(W_A + 4)), 0);
	KT_EXPECT_EQ(getw(W_A), 65534u | (1000u << 16));
	KT_EXPECT_EQ(getw(W_A + 4) & 0xffff, 0xffffu);
	KT_EXPECT_EQ(sys_getresuid16((old_uid_t __user *)W_A, (old_uid_t __user *)UNMAPPED,
				     (old_uid_t __user *)(W_A + 4)), -EFAULT);

	/* 0xffff widens to -1: unchanged where it may be, else refused. */
	KT_EXPECT_EQ(sys_setuid16(0xffff), -EINVAL);
}

void kt_uid16_root(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	(void)u;
	setw(W_B, 0xffff0005);
	KT_EXPECT_EQ(sys_setgroups16(2, (old_gid_t __user *)W_B), -EINVAL);
	KT_EXPECT_EQ(sys_setgroups16(1, (old_gid_t __user *)W_B), 0);
	KT_EXPECT_EQ(sys_getgroups16(0, nullptr), 1);
	KT_EXPECT_EQ(sys_getgroups16(1, (old_gid_t __user *)W_A), 1);
	KT_EXPECT_EQ(getw(W_A) & 0xffff, 5u);

	KT_EXPECT_EQ(sys_setresuid16(0, 0, 0), 0);
	KT_EXPECT_EQ(sys_setreuid16(0xffff, 1000), 0);
	KT_EXPECT_EQ(current_uid().val, 0u);
	KT_EXPECT_EQ(current_euid().val, 1000u);
}

KSELFTEST(uid16_calls_narrow_and_widen)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, kt_uid16));
	KT_EXPECT(kt_run_in_task(__kst_ctx, kt_uid16_root));
}

/* ------------------------------------------ through the call tables */

/* 64-bit: FUTEX_WAIT on a word that differs, set_robust_list of 16 bytes. */
const u8 kt_prog64[] = {
	0xb8, 0xca, 0x00, 0x00, 0x00,		/* mov $202, %eax */
	0xbf, 0x00, 0x10, 0x40, 0x00,		/* mov $0x401000, %edi */
	0x31, 0xf6,				/* xor %esi, %esi */
	0xba, 0x01, 0x00, 0x00, 0x00,		/* mov $1, %edx */
	0x45, 0x31, 0xd2,			/* xor %r10d, %r10d */
	0x0f, 0x05,				/* syscall */
	0x89, 0x04, 0x25, 0x00, 0x18, 0x40, 0x00, /* mov %eax, 0x401800 */
	0xb8, 0x11, 0x01, 0x00, 0x00,		/* mov $273, %eax */
	0xbf, 0x20, 0x10, 0x40, 0x00,		/* mov $0x401020, %edi */
	0xbe, 0x10, 0x00, 0x00, 0x00,		/* mov $16, %esi */
	0x0f, 0x05,				/* syscall */
	0x89, 0x04, 0x25, 0x04, 0x18, 0x40, 0x00, /* mov %eax, 0x401804 */
	0x0f, 0x0b,				/* ud2 */
};

/* 32-bit: getuid16, FUTEX_WAIT with a zero 32-bit timespec, and
 * set_robust_list of 16 and of 12 bytes. */
const u8 kt_prog32[] = {
	0xb8, 0x18, 0x00, 0x00, 0x00,		/* mov $24, %eax */
	0xcd, 0x80,				/* int $0x80 */
	0xa3, 0x00, 0x18, 0x40, 0x00,		/* mov %eax, 0x401800 */
	0xb8, 0xf0, 0x00, 0x00, 0x00,		/* mov $240, %eax */
	0xbb, 0x00, 0x10, 0x40, 0x00,		/* mov $0x401000, %ebx */
	0xb9, 0x00, 0x00, 0x00, 0x00,		/* mov $0, %ecx */
	0xba, 0x00, 0x00, 0x00, 0x00,		/* mov $0, %edx */
	0xbe, 0x10, 0x10, 0x40, 0x00,		/* mov $0x401010, %esi */
	0xcd, 0x80,				/* int $0x80 */
	0xa3, 0x04, 0x18, 0x40, 0x00,		/* mov %eax, 0x401804 */
	0xb8, 0x37, 0x01, 0x00, 0x00,		/* mov $311, %eax */
	0xbb, 0x20, 0x10, 0x40, 0x00,		/* mov $0x401020, %ebx */
	0xb9, 0x10, 0x00, 0x00, 0x00,		/* mov $16, %ecx */
	0xcd, 0x80,				/* int $0x80 */
	0xa3, 0x08, 0x18, 0x40, 0x00,		/* mov %eax, 0x401808 */
	0xb8, 0x37, 0x01, 0x00, 0x00,		/* mov $311, %eax */
	0xbb, 0x20, 0x10, 0x40, 0x00,		/* mov $0x401020, %ebx */
	0xb9, 0x0c, 0x00, 0x00, 0x00,		/* mov $12, %ecx */
	0xcd, 0x80,				/* int $0x80 */
	0xa3, 0x0c, 0x18, 0x40, 0x00,		/* mov %eax, 0x40180c */
	0x0f, 0x0b,				/* ud2 */
};

void kt_uid70000(struct kst_user *u)
{
	struct cred *new_ = prepare_creds();

	if (!new_)
		return;
	new_->uid = kuid_t{ 70000 };
	(void)commit_creds(new_);
}

s32 kt_slot(const struct kst_user *u, unsigned int off)
{
	s32 v;

	memcpy(&v, u->data_out + off, sizeof(v));
	return v;
}

KSELFTEST(futex_and_uid16_through_the_call_tables)
{
	static struct kst_user u;

	memset(&u, 0, sizeof(u));
	u.code = kt_prog64;
	u.code_len = sizeof(kt_prog64);
	if (KT_EXPECT(kst_run_user(&u))) {
		KT_EXPECT_EQ(kt_slot(&u, 0x800), -EAGAIN);
		KT_EXPECT_EQ(kt_slot(&u, 0x804), -EINVAL);
	}

	memset(&u, 0, sizeof(u));
	u.code = kt_prog32;
	u.code_len = sizeof(kt_prog32);
	u.compat = true;
	u.prepare = kt_uid70000;
	if (KT_EXPECT(kst_run_user(&u))) {
		KT_EXPECT_EQ(kt_slot(&u, 0x800), 65534);
		KT_EXPECT_EQ(kt_slot(&u, 0x804), -ETIMEDOUT);
		KT_EXPECT_EQ(kt_slot(&u, 0x808), -EINVAL);
		KT_EXPECT_EQ(kt_slot(&u, 0x80c), 0);
	}
}

} // namespace

KOVRA_END_DECLS
