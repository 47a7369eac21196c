/* POSIX message queues from a freestanding i386 program: the 32-byte
 * attribute record in and out (reserved words cleared, nothing written
 * past it), 32-bit timeouts, an attribute pointer that is only read when
 * creating, and a signal notification given as a 32-bit sigevent.  Each
 * failed check prints a line; the exit status is the number of failures. */
#define IA32_PROG "t_mqueue_ia32"
#include "ia32.h"

#define NR_close		6
#define NR_getpid		20
#define NR_rt_sigprocmask	175
#define NR_rt_sigtimedwait	177
#define NR_mq_open		277
#define NR_mq_unlink		278
#define NR_mq_timedsend		279
#define NR_mq_timedreceive	280
#define NR_mq_notify		281
#define NR_mq_getsetattr	282

#define EFAULT		14
#define EBUSY		16
#define EINVAL		22
#define EMSGSIZE	90
#define ETIMEDOUT	110
#define O_RDWR		0x2
#define O_CREAT		0x40
#define O_NONBLOCK	0x800
#define SIGUSR1		10
#define SIG_BLOCK	0
#define SI_MESGQ	(-3)

struct ts32 {
	s32 sec;
	s32 nsec;
};

struct mq_attr32 {
	s32 flags;
	s32 maxmsg;
	s32 msgsize;
	s32 curmsgs;
	s32 reserved[4];
};

struct sigevent32 {
	u32 value;
	s32 signo;
	s32 notify;
	s32 pad[13];
};

struct siginfo32 {
	s32 signo;
	s32 errno_;
	s32 code;
	s32 pid;
	u32 uid;
	u32 value;
	s32 pad[26];
};

static const char name[] = "q32";

static int getsetattr(int q, struct mq_attr32 *in, struct mq_attr32 *out)
{
	return sys(NR_mq_getsetattr, q, (long)in, (long)out, 0);
}

int main(void)
{
	struct mq_attr32 attr = { 0, 3, 64, 0, { 0 } };
	struct {
		struct mq_attr32 a;
		u32 canary;
	} old;
	struct ts32 past = { 1, 0 }, bad = { 1, 1000000000 }, far = { 0x7fffffff, 0 }, wait5 = { 5, 0 };
	char buf[64];
	unsigned int prio = 0;
	long q, q2, ret;
	unsigned char *p = (unsigned char *)&old;

	sys(NR_mq_unlink, (long)name, 0, 0, 0);
	q = sys(NR_mq_open, (long)name, O_CREAT | O_RDWR, 0600, (long)&attr);
	check(q >= 0, "mq_open with a 32-bit attribute record", q);
	if (q < 0)
		return failures;

	for (unsigned i = 0; i < sizeof(old); i++)
		p[i] = 0xa5;
	ret = getsetattr(q, 0, &old.a);
	check(ret == 0, "mq_getsetattr", ret);
	check(old.a.maxmsg == 3 && old.a.msgsize == 64, "the attributes given at creation",
	      old.a.maxmsg * 1000 + old.a.msgsize);
	check(old.a.flags == 0 && old.a.curmsgs == 0, "flags and count 0", old.a.flags);
	check((old.a.reserved[0] | old.a.reserved[1] | old.a.reserved[2] | old.a.reserved[3]) == 0,
	      "the reserved words are cleared", old.a.reserved[0]);
	check(old.canary == 0xa5a5a5a5, "nothing is written past the 32-byte record", old.canary);

	attr.flags = O_NONBLOCK;
	ret = getsetattr(q, &attr, &old.a);
	check(ret == 0 && old.a.flags == 0, "setting O_NONBLOCK returns the old flags", ret);
	getsetattr(q, 0, &old.a);
	check(old.a.flags == O_NONBLOCK, "O_NONBLOCK is set", old.a.flags);
	attr.flags = 1;
	ret = getsetattr(q, &attr, 0);
	check(ret == -EINVAL, "mq_flags 1: EINVAL", ret);
	attr.flags = 0;
	getsetattr(q, &attr, 0);

	for (int i = 0; i < 3; i++) {
		ret = sys6(NR_mq_timedsend, q, (long)"abc", 3, i, 0, 0);
		check(ret == 0, "mq_timedsend without a timeout", ret);
	}
	ret = sys6(NR_mq_timedsend, q, (long)"abc", 3, 0, (long)&past, 0);
	check(ret == -ETIMEDOUT, "a past 32-bit timeout on a full queue: ETIMEDOUT", ret);
	ret = sys6(NR_mq_timedsend, q, (long)"abc", 3, 0, (long)&bad, 0);
	check(ret == -EINVAL, "a 32-bit timeout of 10^9 nanoseconds: EINVAL", ret);

	ret = sys6(NR_mq_timedreceive, q, (long)buf, 63, (long)&prio, (long)&far, 0);
	check(ret == -EMSGSIZE, "a buffer one byte short: EMSGSIZE", ret);
	ret = sys6(NR_mq_timedreceive, q, (long)buf, 64, (long)&prio, (long)&far, 0);
	check(ret == 3 && prio == 2 && buf[0] == 'a', "mq_timedreceive with a 32-bit timeout", ret);

	/* Without O_CREAT the attribute pointer is not read at all. */
	q2 = sys(NR_mq_open, (long)name, O_RDWR, 0, 0xdead0000);
	check(q2 >= 0, "without O_CREAT a bad attribute pointer is ignored", q2);
	sys(NR_close, q2, 0, 0, 0);
	ret = sys(NR_mq_open, (long)"q32b", O_CREAT | O_RDWR, 0600, 0xdead0000);
	check(ret == -EFAULT, "with O_CREAT a bad attribute pointer: EFAULT", ret);

	/* Empty the queue, then register for a signal. */
	while (sys6(NR_mq_timedreceive, q, (long)buf, 64, 0, (long)&past, 0) > 0)
		;
	{
		struct sigevent32 sev = { 77, SIGUSR1, 0, { 0 } };
		u32 set[2] = { 1u << (SIGUSR1 - 1), 0 };
		struct siginfo32 si;

		sys(NR_rt_sigprocmask, SIG_BLOCK, (long)set, 0, 8);
		ret = sys(NR_mq_notify, q, (long)&sev, 0, 0);
		check(ret == 0, "mq_notify with a 32-bit sigevent", ret);
		ret = sys(NR_mq_notify, q, (long)&sev, 0, 0);
		check(ret == -EBUSY, "a second registration: EBUSY", ret);
		ret = sys6(NR_mq_timedsend, q, (long)"xy", 2, 0, 0, 0);
		check(ret == 0, "a message into the empty queue", ret);
		ret = sys(NR_rt_sigtimedwait, (long)set, (long)&si, (long)&wait5, 8);
		check(ret == SIGUSR1, "the signal arrives", ret);
		check(si.code == SI_MESGQ, "its code is SI_MESGQ", si.code);
		check(si.value == 77, "with the registered value", si.value);
		check(si.pid == sys(NR_getpid, 0, 0, 0, 0), "from the sender", si.pid);
		ret = sys(NR_mq_notify, q, (long)&sev, 0, 0);
		check(ret == 0, "registering again after it fired", ret);
		ret = sys(NR_mq_notify, q, 0, 0, 0);
		check(ret == 0, "a null notification removes it", ret);
	}

	sys(NR_close, q, 0, 0, 0);
	ret = sys(NR_mq_unlink, (long)name, 0, 0, 0);
	check(ret == 0, "mq_unlink", ret);
	return failures;
}
