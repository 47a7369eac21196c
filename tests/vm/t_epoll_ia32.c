/* epoll from a 32-bit program: the packed 12-byte event record both ways,
 * epoll_wait and epoll_pwait with a 32-bit signal set (its size checked,
 * and a temporary mask that lets a blocked signal in, the old mask back
 * afterwards).  Each failed check prints a line; the exit status is the
 * number of failures. */
#define IA32_PROG "t_epoll_ia32"
#include "ia32.h"

#define NR_write		4
#define NR_close		6
#define NR_getpid		20
#define NR_kill			37
#define NR_rt_sigaction		174
#define NR_rt_sigprocmask	175
#define NR_epoll_ctl		255
#define NR_epoll_wait		256
#define NR_epoll_pwait		319
#define NR_epoll_create1	329
#define NR_pipe2		331

#define SIGUSR1		10
#define SIG_BLOCK	0
#define EINTR		4
#define EINVAL		22
#define EPOLLIN		0x1
#define EPOLL_CTL_ADD	1

struct event32 {
	u32 events;
	u64 data;
} __attribute__((packed));

_Static_assert(sizeof(struct event32) == 12, "the event record is 12 bytes");

static volatile int usr1s;

static void on_usr1(int sig)
{
	(void)sig;
	usr1s++;
}

int main(void)
{
	int p[2] = { -1, -1 };
	long ep = sys(NR_epoll_create1, 0, 0, 0, 0), ret;
	struct event32 ev = { EPOLLIN, 0x1122334455667788ULL };
	/* Two records and a guard word right behind the first. */
	unsigned char out[2 * 12 + 4];
	u32 none[2] = { 0, 0 }, mask[2];
	int i;

	check(ep >= 0, "epoll_create1", ep);
	check(sys(NR_pipe2, (long)p, 0, 0, 0) == 0, "pipe2", p[0]);
	check(sys(NR_epoll_ctl, ep, EPOLL_CTL_ADD, p[0], (long)&ev) == 0, "epoll_ctl", 0);
	sys(NR_write, p[1], (long)"x", 1, 0);

	/* Byte by byte: a loop the compiler turned into memset would not link. */
	for (i = 0; i < (int)sizeof(out); i++)
		((volatile unsigned char *)out)[i] = 0x5a;
	ret = sys(NR_epoll_wait, ep, (long)out, 1, 0);
	check(ret == 1, "epoll_wait", ret);
	struct event32 *got = (struct event32 *)out;
	check(got->events == EPOLLIN, "events", (long)got->events);
	check(got->data == 0x1122334455667788ULL, "data (low word)", (long)(u32)got->data);
	check(out[12] == 0x5a, "epoll_wait wrote past one 12-byte record", out[12]);

	ret = sys6(NR_epoll_pwait, ep, (long)out, 2, 0, (long)none, 8);
	check(ret == 1 && got->data == 0x1122334455667788ULL, "epoll_pwait with an 8-byte set", ret);
	ret = sys6(NR_epoll_pwait, ep, (long)out, 2, 0, (long)none, 16);
	check(ret == -EINVAL, "epoll_pwait with a 16-byte set", ret);

	/* SIGUSR1 blocked and pending; the temporary mask opens it. */
	struct sigaction32 sa = { (u32)on_usr1, SA_SIGINFO | SA_RESTORER, (u32)restorer, { 0, 0 } };
	u32 usr1[2] = { 1u << (SIGUSR1 - 1), 0 };
	char buf[4];

	sys(NR_rt_sigaction, SIGUSR1, (long)&sa, 0, 8);
	sys(NR_rt_sigprocmask, SIG_BLOCK, (long)usr1, 0, 8);
	/* Drain the pipe so that the wait has nothing to report. */
	sys(3, p[0], (long)buf, sizeof(buf), 0);
	sys(NR_kill, sys(NR_getpid, 0, 0, 0, 0), SIGUSR1, 0, 0);
	ret = sys6(NR_epoll_pwait, ep, (long)out, 2, 5000, (long)none, 8);
	check(ret == -EINTR, "epoll_pwait lets the blocked signal in", ret);
	check(usr1s == 1, "the handler ran", usr1s);
	mask[0] = mask[1] = 0;
	sys(NR_rt_sigprocmask, SIG_BLOCK, 0, (long)mask, 8);
	check(mask[0] == usr1[0], "the old mask is back", (long)mask[0]);

	sys(NR_close, ep, 0, 0, 0);
	return failures;
}
