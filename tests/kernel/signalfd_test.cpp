/* Self-tests of signal descriptors for what user programs cannot make:
 * records of kernel-made signals of each class (faults with and without
 * a machine-check address bit, POSIX timers, I/O readiness), a record
 * lost to a faulting buffer, and the wake-up that tells the waiters on a
 * released handler table to leave it. */
#include <kovra/kselftest.h>
#include <kovra/signalfd.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/sched.h>
#include <kovra/kthread.h>
#include <kovra/poll.h>
#include <kovra/wait.h>
#include <kovra/list.h>
#include <kovra/timer.h>
#include <kovra/read_write.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"
#include "kt_files.h"

namespace {

struct sfd_case {
	const char *name;
	int signo;
	int code;
	unsigned long addr;
	short lsb;
	long band;
	int fd;
	int tid, overrun, value;
	struct signalfd_siginfo want;
};

/* The kernel's record of a case, as the fault, poll and timer code would
 * fill it. */
siginfo_t sfd_info(const struct sfd_case &c)
{
	siginfo_t info = {};

	info.si_signo = c.signo;
	info.si_code = c.code;
	switch (c.code & (int)__SI_MASK) {
	case __SI_FAULT:
		info.si_addr = (void *)c.addr;
		info.si_addr_lsb = c.lsb;
		break;
	case __SI_POLL:
		info.si_band = c.band;
		info.si_fd = c.fd;
		break;
	case __SI_TIMER:
		info.si_tid = c.tid;
		info.si_overrun = c.overrun;
		info.si_int = c.value;
		break;
	}
	return info;
}

constexpr struct signalfd_siginfo sfd_want(u32 signo, s32 code)
{
	struct signalfd_siginfo r = {};

	r.ssi_signo = signo;
	r.ssi_code = code;
	return r;
}

constexpr struct signalfd_siginfo sfd_fault(u32 signo, s32 code, u64 addr, u16 lsb)
{
	struct signalfd_siginfo r = sfd_want(signo, code);

	r.ssi_addr = addr;
	r.ssi_addr_lsb = lsb;
	return r;
}

constexpr struct signalfd_siginfo sfd_poll_rec(s32 fd, u32 band)
{
	struct signalfd_siginfo r = sfd_want(SIGIO, 1);

	r.ssi_fd = fd;
	r.ssi_band = band;
	return r;
}

constexpr struct signalfd_siginfo sfd_timer(u32 tid, u32 overrun, s32 value)
{
	struct signalfd_siginfo r = sfd_want(SIGALRM, -2);

	r.ssi_tid = tid;
	r.ssi_overrun = overrun;
	r.ssi_int = value;
	r.ssi_ptr = (u32)value;
	return r;
}

const struct sfd_case sfd_cases[] = {
	/* An action-optional machine check carries the address's low bit;
	 * an ordinary bus error with the same bit set in its siginfo does
	 * not show it. */
	{ "mce-ao", SIGBUS, __SI_FAULT | 5, 0x7f0000123000, 12, 0, 0, 0, 0, 0,
	  sfd_fault(SIGBUS, 5, 0x7f0000123000, 12) },
	{ "mce-ar", SIGBUS, __SI_FAULT | 4, 0x5000, 21, 0, 0, 0, 0, 0,
	  sfd_fault(SIGBUS, 4, 0x5000, 21) },
	{ "adrerr", SIGBUS, __SI_FAULT | 2, 0x6000, 12, 0, 0, 0, 0, 0,
	  sfd_fault(SIGBUS, 2, 0x6000, 0) },
	{ "segv", SIGSEGV, __SI_FAULT | 1, 0x10, 12, 0, 0, 0, 0, 0, sfd_fault(SIGSEGV, 1, 0x10, 0) },
	{ "poll", SIGIO, POLL_IN, 0, 0, 0x41, 9, 0, 0, 0, sfd_poll_rec(9, 0x41) },
	{ "timer", SIGALRM, SI_TIMER_KERNEL, 0, 0, 0, 0, 3, 2, 77, sfd_timer(3, 2, 77) },
};

void sfd_block(const sigset_t *set, sigset_t *old)
{
	*old = current_blocked();
	sigset_t s = *set;

	s.sig[0] |= old->sig[0];
	set_current_blocked(&s);
}

} // namespace

KST_IN_TASK(signalfd_records_of_kernel_signals)
{
	struct vfx_env e;
	sigset_t set, old;
	int fd;

	sigemptyset(&set);
	for (const auto &c : sfd_cases)
		sigaddset(&set, c.signo);
	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	sfd_block(&set, &old);
	fd = (int)SyS_signalfd4(-1, kt_user(&set), sizeof(set), SFD_NONBLOCK);
	if (!KT_EXPECT(fd >= 0))
		goto out;
	for (const auto &c : sfd_cases) {
		siginfo_t info = sfd_info(c);
		struct signalfd_siginfo got;

		memset(&got, 0xa5, sizeof(got));
		KT_EXPECT_EQ(send_sig_info(c.signo, &info, current), 0);
		if (!kselftest_checkf(__kst_ctx, sys_read((unsigned int)fd, kt_user((char *)&got),
							  sizeof(got)) == sizeof(got),
				      __FILE__, __LINE__, "%s: no record", c.name))
			continue;
		kselftest_checkf(__kst_ctx, memcmp(&got, &c.want, sizeof(got)) == 0, __FILE__,
				 __LINE__, "%s: signo %u code %d addr %llx lsb %u fd %d band %u",
				 c.name, got.ssi_signo, got.ssi_code,
				 (unsigned long long)got.ssi_addr, got.ssi_addr_lsb, got.ssi_fd,
				 got.ssi_band);
	}

	/* A record that cannot be stored is lost with an EFAULT. */
	KT_EXPECT_EQ(send_sig_info(SIGIO, SEND_SIG_PRIV, current), 0);
	KT_EXPECT_EQ(sys_read((unsigned int)fd, (char __user *)8, sizeof(struct signalfd_siginfo)),
		     -EFAULT);
	{
		struct signalfd_siginfo got;

		KT_EXPECT_EQ(sys_read((unsigned int)fd, kt_user((char *)&got), sizeof(got)), -EAGAIN);
	}
	kt_close(fd);
out:
	set_current_blocked(&old);
	vfx_env_leave(&e);
}

namespace {

/* A waiter on a thread's signalfd queue, as a poll set would leave one
 * there; it leaves the queue when told that the queue is freed. */
struct sfd_cleanup_state {
	wait_queue_t wait;
	unsigned long key;
	int queued;
};

/* Static: a failed test leaves the entry on a freed queue. */
sfd_cleanup_state sfd_cleanup;

int sfd_free_wake(wait_queue_t *wait, unsigned int mode, int sync, void *key)
{
	struct sfd_cleanup_state *s = container_of(wait, struct sfd_cleanup_state, wait);

	if ((unsigned long)key & POLL_FREE_HINT)
		list_del_init(&wait->task_list);
	__atomic_store_n(&s->key, (unsigned long)key, __ATOMIC_RELEASE);
	return 0;
}

int sfd_cleanup_thread(void *data)
{
	struct sfd_cleanup_state *s = (struct sfd_cleanup_state *)data;

	add_wait_queue(&current->sighand->signalfd_wqh, &s->wait);
	__atomic_store_n(&s->queued, 1, __ATOMIC_RELEASE);
	return 0;
}

} // namespace

/* A thread with a handler table of its own ends: releasing the table
 * wakes the waiters on its signalfd queue with POLLHUP and the free hint,
 * and they leave it. */
KST_IN_TASK(signalfd_cleanup_on_handler_table_release)
{
	struct task_struct *t;

	init_waitqueue_func_entry(&sfd_cleanup.wait, sfd_free_wake);
	INIT_LIST_HEAD(&sfd_cleanup.wait.task_list);
	sfd_cleanup.key = 0;
	sfd_cleanup.queued = 0;
	t = kthread_run(sfd_cleanup_thread, &sfd_cleanup, "kst_sfd_cleanup");
	if (!KT_EXPECT(!IS_ERR(t)))
		return;
	for (int i = 0; i < 5000 && !__atomic_load_n(&sfd_cleanup.key, __ATOMIC_ACQUIRE); i++)
		msleep(1);
	KT_EXPECT(__atomic_load_n(&sfd_cleanup.queued, __ATOMIC_ACQUIRE));
	KT_EXPECT_EQ(__atomic_load_n(&sfd_cleanup.key, __ATOMIC_ACQUIRE), POLLHUP | POLL_FREE_HINT);
	KT_EXPECT(list_empty(&sfd_cleanup.wait.task_list));
}
