/* eventfd and signalfd from a 32-bit program: the counter through both
 * entries, and the signal set of the 32-bit signalfd calls as two 32-bit
 * words (a signal of the upper word included), its size and fault
 * checks, and a change of the set of an existing descriptor. */
#define IA32_PROG "t_evsig_ia32"
#include "ia32.h"

#define NR_read			3
#define NR_close		6
#define NR_getpid		20
#define NR_kill			37
#define NR_rt_sigprocmask	175
#define NR_signalfd		321
#define NR_eventfd		323
#define NR_signalfd4		327
#define NR_eventfd2		328

#define EINVAL		22
#define EFAULT		14
#define EAGAIN		11
#define O_NONBLOCK	0x800
#define SIG_BLOCK	0
#define SIGUSR1		10
#define SIGUSR2		12
#define SIG40		40

struct sfd_record {
	u32 signo;
	s32 err;
	s32 code;
	u32 pid;
	u32 uid;
	u32 rest[27];
};

static long rd(long fd, void *buf, long n)
{
	return sys(NR_read, fd, (long)buf, n, 0);
}

static void test_eventfd(void)
{
	u64 v = 0;
	long fd = sys(NR_eventfd2, 5, O_NONBLOCK, 0, 0);

	check(fd >= 0, "eventfd2", fd);
	check(rd(fd, &v, 8) == 8 && v == 5, "eventfd2 starts at its count", (long)v);
	check(rd(fd, &v, 8) == -EAGAIN, "then it is empty", 0);
	v = 0x100000003ULL;
	check(sys(4 /* write */, fd, (long)&v, 8, 0) == 8, "an 8-byte write", 0);
	v = 0;
	check(rd(fd, &v, 8) == 8 && v == 0x100000003ULL, "all 64 bits come back", (long)(v >> 32));
	check(rd(fd, &v, 7) == -EINVAL, "a 7-byte read", 0);
	sys(NR_close, fd, 0, 0, 0);
	check(sys(NR_eventfd2, 5, 2, 0, 0) == -EINVAL, "eventfd2 flag 2", 0);

	fd = sys(NR_eventfd, 9, 0, 0, 0);
	check(fd >= 0 && rd(fd, &v, 8) == 8 && v == 9, "eventfd", (long)v);
	sys(NR_close, fd, 0, 0, 0);
}

static void test_signalfd(void)
{
	u32 set[2] = { 1u << (SIGUSR1 - 1), 1u << (SIG40 - 33) };
	u32 only2[2] = { 1u << (SIGUSR2 - 1), 0 };
	struct sfd_record r[2];
	long pid = sys(NR_getpid, 0, 0, 0, 0);
	long fd;

	check(sys(NR_rt_sigprocmask, SIG_BLOCK, (long)set, 0, 8) == 0, "block", 0);
	only2[0] |= set[0];
	check(sys(NR_rt_sigprocmask, SIG_BLOCK, (long)only2, 0, 8) == 0, "block SIGUSR2", 0);
	only2[0] = 1u << (SIGUSR2 - 1);

	check(sys(NR_signalfd4, -1, (long)set, 16, 0) == -EINVAL, "a 16-byte set", 0);
	check(sys(NR_signalfd4, -1, 8, 8, 0) == -EFAULT, "an unreadable set", 0);
	fd = sys(NR_signalfd4, -1, (long)set, 8, O_NONBLOCK);
	check(fd >= 0, "signalfd4", fd);
	check(rd(fd, r, 128) == -EAGAIN, "nothing pending", 0);

	sys(NR_kill, pid, SIG40, 0, 0);
	sys(NR_kill, pid, SIGUSR1, 0, 0);
	check(rd(fd, r, sizeof(r)) == 256, "two records", 0);
	check(r[0].signo == SIGUSR1 && r[0].code == 0 && r[0].pid == (u32)pid,
	      "the SIGUSR1 record", (long)r[0].signo);
	check(r[1].signo == SIG40, "signal 40 from the upper word", (long)r[1].signo);

	/* The old entry changes the set of the existing descriptor. */
	check(sys(NR_signalfd, fd, (long)only2, 8, 0) == fd, "signalfd on the descriptor", 0);
	sys(NR_kill, pid, SIGUSR1, 0, 0);
	check(rd(fd, r, 128) == -EAGAIN, "SIGUSR1 left the set", 0);
	sys(NR_kill, pid, SIGUSR2, 0, 0);
	check(rd(fd, r, 128) == 128 && r[0].signo == SIGUSR2, "SIGUSR2 joined it",
	      (long)r[0].signo);
	check(sys(NR_signalfd, fd, (long)set, 8, 0) == fd && rd(fd, r, 128) == 128 &&
	      r[0].signo == SIGUSR1, "the pending SIGUSR1 is read after another change",
	      (long)r[0].signo);
	sys(NR_close, fd, 0, 0, 0);
}

int main(void)
{
	test_eventfd();
	test_signalfd();
	return failures;
}
