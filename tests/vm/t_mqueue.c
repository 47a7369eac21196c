/* POSIX message queues as a program sees them: default and given
 * attributes, priority order, the size and timeout rules of send and
 * receive, blocked partners and hand-off, one-shot notification, the
 * memory limit, the fs.mqueue limits, and the mqueue file system mounted
 * where user space wants it. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include <fcntl.h>
#include <mqueue.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MNT "/dev/mqueue"
#define SYSCTL "/proc/sys/fs/mqueue/"

static mqd_t open_q(const char *name, int flags, long maxmsg, long msgsize)
{
	struct mq_attr a = { .mq_maxmsg = maxmsg, .mq_msgsize = msgsize };

	mq_unlink(name);
	return mq_open(name, flags | O_CREAT, 0600, maxmsg ? &a : NULL);
}

static long curmsgs(mqd_t q)
{
	struct mq_attr a;

	return mq_getattr(q, &a) ? -errno : a.mq_curmsgs;
}

/* The status line of a queue through the user mount, read by a child:
 * closing the file in a process that registered for notification would
 * end the registration. */
static int status(const char *name, char *buf, size_t size)
{
	char path[64];
	int p[2], n = 0, st;
	ssize_t r;
	pid_t c;

	snprintf(path, sizeof(path), MNT "%s", name);
	if (pipe(p))
		return -errno;
	c = fork();
	if (!c) {
		int len = read_text(path, buf, size);

		_exit(len > 0 && write(p[1], buf, len) == len ? 0 : 1);
	}
	close(p[1]);
	while (n < (int)size - 1 && (r = read(p[0], buf + n, size - 1 - n)) > 0)
		n += r;
	buf[n] = 0;
	close(p[0]);
	waitpid(c, &st, 0);
	return n;
}

/* A child's exit status: 0 when every check it made held. */
static int reap(pid_t pid)
{
	int st;

	if (waitpid(pid, &st, 0) != pid)
		return -1;
	return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

static void attributes(void)
{
	struct mq_attr a, o;
	mqd_t q = open_q("/attr", O_RDWR, 0, 0);

	check(q >= 0, "mq_open O_CREAT without attributes", "errno %d", errno);
	check(mq_getattr(q, &a) == 0 && a.mq_maxmsg == 10 && a.mq_msgsize == 8192 &&
		      a.mq_curmsgs == 0 && a.mq_flags == 0,
	      "a default queue holds 10 messages of 8192 bytes", "%ld x %ld, %ld, flags %#lx",
	      a.mq_maxmsg, a.mq_msgsize, a.mq_curmsgs, a.mq_flags);

	a.mq_flags = 0x1;
	check(mq_setattr(q, &a, NULL) == -1 && errno == EINVAL, "mq_flags 0x1 is refused",
	      "errno %d", errno);
	memset(&a, 0, sizeof(a));
	a.mq_flags = O_NONBLOCK;
	a.mq_maxmsg = 3;
	check(mq_setattr(q, &a, &o) == 0 && o.mq_flags == 0 && mq_getattr(q, &o) == 0 &&
		      o.mq_flags == O_NONBLOCK && o.mq_maxmsg == 10,
	      "mq_setattr changes only O_NONBLOCK", "flags %#lx maxmsg %ld", o.mq_flags, o.mq_maxmsg);
	{
		char buf[8192];

		check(mq_receive(q, buf, sizeof(buf), NULL) == -1 && errno == EAGAIN,
		      "a non-blocking receive on an empty queue gives EAGAIN", "errno %d", errno);
	}
	mq_close(q);

	/* Attributes are checked only when the queue is made. */
	a.mq_maxmsg = 0;
	q = mq_open("/attr", O_CREAT | O_RDWR, 0600, &a);
	check(q >= 0 && mq_getattr(q, &o) == 0 && o.mq_maxmsg == 10,
	      "O_CREAT on an existing queue ignores invalid attributes", "errno %d", errno);
	mq_close(q);
	check(mq_open("/attr", O_CREAT | O_EXCL | O_RDWR, 0600, NULL) == -1 && errno == EEXIST,
	      "O_CREAT|O_EXCL on an existing queue gives EEXIST", "errno %d", errno);
	mq_unlink("/attr");

	static const struct {
		const char *what;
		const char *name;
		int flags;
		long maxmsg, msgsize;
		int err;
	} bad[] = {
		{ "mq_maxmsg 0", "/bad", O_CREAT | O_RDWR, 0, 16, EINVAL },
		{ "mq_msgsize 0", "/bad", O_CREAT | O_RDWR, 4, 0, EINVAL },
		{ "mq_maxmsg -1", "/bad", O_CREAT | O_RDWR, -1, 16, EINVAL },
		{ "mq_maxmsg above the hard limit", "/bad", O_CREAT | O_RDWR, 65537, 16, EINVAL },
		{ "mq_msgsize above the hard limit", "/bad", O_CREAT | O_RDWR, 1, 16777217, EINVAL },
		{ "access mode 3 on an existing queue", "/acc", O_WRONLY | O_RDWR, 4, 16, EINVAL },
		{ "a name with a slash", "/a/b", O_CREAT | O_RDWR, 4, 16, EACCES },
		{ "a missing queue without O_CREAT", "/missing", O_RDWR, 4, 16, ENOENT },
	};
	mq_close(open_q("/acc", O_RDWR, 0, 0));
	for (unsigned i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		struct mq_attr b = { .mq_maxmsg = bad[i].maxmsg, .mq_msgsize = bad[i].msgsize };
		char name[96];

		q = mq_open(bad[i].name, bad[i].flags, 0600, &b);
		snprintf(name, sizeof(name), "mq_open with %s fails with errno %d", bad[i].what,
			 bad[i].err);
		check(q == -1 && errno == bad[i].err, name, "got %d, errno %d", (int)q, errno);
		if (q >= 0)
			mq_close(q);
	}
	mq_unlink("/bad");
	mq_unlink("/acc");
	check(mq_unlink("/missing") == -1 && errno == ENOENT, "mq_unlink of a missing queue: ENOENT",
	      "errno %d", errno);
}

static void send_receive(void)
{
	char buf[8192], big[8000];
	unsigned prio = 99;
	mqd_t q = open_q("/sr", O_RDWR, 4, 8192);
	struct timespec past = { 1, 0 };
	int ok = 1;

	check(mq_send(q, "five", 4, 5) == 0 && mq_send(q, "nine", 4, 9) == 0 &&
		      mq_send(q, "FIVE", 4, 5) == 0,
	      "three sends", "errno %d", errno);
	check(mq_receive(q, buf, sizeof(buf) - 1, NULL) == -1 && errno == EMSGSIZE && curmsgs(q) == 3,
	      "a buffer one byte short of mq_msgsize gives EMSGSIZE", "errno %d", errno);
	static const struct {
		const char *text;
		unsigned prio;
	} order[] = { { "nine", 9 }, { "five", 5 }, { "FIVE", 5 } };
	for (unsigned i = 0; i < 3; i++) {
		ssize_t n = mq_receive(q, buf, sizeof(buf), &prio);

		ok &= n == 4 && !memcmp(buf, order[i].text, 4) && prio == order[i].prio;
	}
	check(ok, "priorities 5, 9, 5 arrive 9, 5, 5 with the first 5 first", "prio %u", prio);

	check(mq_send(q, "x", 1, 32768) == -1 && errno == EINVAL, "priority 32768 is refused",
	      "errno %d", errno);
	check(mq_send(q, buf, 8193, 0) == -1 && errno == EMSGSIZE, "a message above mq_msgsize: EMSGSIZE",
	      "errno %d", errno);

	for (unsigned i = 0; i < sizeof(big); i++)
		big[i] = (char)(i * 7 + i / 4096);
	memset(buf, 0, sizeof(buf));
	check(mq_send(q, big, sizeof(big), 1) == 0 && mq_receive(q, buf, sizeof(buf), NULL) == sizeof(big) &&
		      !memcmp(buf, big, sizeof(big)),
	      "an 8000-byte message comes back whole", "errno %d", errno);

	/* A timeout in the past only matters when the call would wait. */
	check(mq_timedsend(q, "a", 1, 0, &past) == 0, "a past timeout on a queue with room: sent",
	      "errno %d", errno);
	for (int i = 0; i < 3; i++)
		mq_send(q, "b", 1, 0);
	check(mq_timedsend(q, "c", 1, 0, &past) == -1 && errno == ETIMEDOUT,
	      "a past timeout on a full queue: ETIMEDOUT", "errno %d", errno);
	past.tv_nsec = 1000000000;
	check(mq_timedsend(q, "c", 1, 0, &past) == -1 && errno == EINVAL,
	      "a timeout of 10^9 nanoseconds: EINVAL", "errno %d", errno);
	{
		struct pollfd p = { q, POLLIN | POLLOUT, 0 };

		check(poll(&p, 1, 0) == 1 && p.revents == POLLIN, "a full queue polls POLLIN only",
		      "%#x", p.revents);
	}
	mq_close(q);

	q = mq_open("/sr", O_WRONLY);
	check(q >= 0 && mq_receive(q, buf, sizeof(buf), NULL) == -1 && errno == EBADF,
	      "a write-only descriptor cannot receive", "errno %d", errno);
	mq_close(q);
	q = mq_open("/sr", O_RDONLY);
	check(q >= 0 && mq_send(q, "a", 1, 0) == -1 && errno == EBADF,
	      "a read-only descriptor cannot send", "errno %d", errno);
	mq_close(q);
	check(mq_send(0, "a", 1, 0) == -1 && errno == EBADF, "a descriptor that is no queue: EBADF",
	      "errno %d", errno);
	mq_unlink("/sr");
}

static void on_usr2(int sig)
{
}

/* Blocked senders and receivers, and signals that end a wait. */
static void blocking(void)
{
	char buf[64];
	unsigned prio;
	mqd_t q = open_q("/blk", O_RDWR, 1, 64);
	pid_t a, b, r;
	struct sigaction sa = { .sa_handler = on_usr2 };

	/* With the queue full, a sender of better priority comes in first. */
	mq_send(q, "full", 4, 0);
	a = fork();
	if (!a)
		_exit(mq_send(q, "A", 1, 1) != 0);
	check(wait_asleep(a, 0), "a sender on a full queue sleeps", "state %c", task_state(a, 0));
	b = fork();
	if (!b) {
		if (setpriority(PRIO_PROCESS, 0, -5))
			_exit(2);
		_exit(mq_send(q, "B", 1, 2) != 0);
	}
	check(wait_asleep(b, 0), "a second sender sleeps", "state %c", task_state(b, 0));
	check(mq_receive(q, buf, sizeof(buf), &prio) == 4 && curmsgs(q) == 1,
	      "a receive lets one waiting sender in", "curmsgs %ld", curmsgs(q));
	check(mq_receive(q, buf, sizeof(buf), &prio) == 1 && buf[0] == 'B',
	      "the sender of better scheduling priority goes first", "got %c", buf[0]);
	check(mq_receive(q, buf, sizeof(buf), &prio) == 1 && buf[0] == 'A' && reap(a) == 0 &&
		      reap(b) == 0,
	      "then the other", "got %c", buf[0]);

	/* A blocked receiver is handed the message: the queue never holds it. */
	r = fork();
	if (!r) {
		ssize_t n = mq_receive(q, buf, sizeof(buf), &prio);

		_exit(!(n == 5 && !memcmp(buf, "hello", 5) && prio == 7));
	}
	check(wait_asleep(r, 0), "a receiver on an empty queue sleeps", "state %c", task_state(r, 0));
	check(mq_send(q, "hello", 5, 7) == 0 && curmsgs(q) == 0 && reap(r) == 0,
	      "a message for a waiting receiver goes straight to it", "curmsgs %ld", curmsgs(q));

	/* A signal whose handler does not ask for a restart ends the wait. */
	r = fork();
	if (!r) {
		sigaction(SIGUSR2, &sa, NULL);
		_exit(!(mq_receive(q, buf, sizeof(buf), NULL) == -1 && errno == EINTR));
	}
	check(wait_asleep(r, 0) && kill(r, SIGUSR2) == 0 && reap(r) == 0,
	      "a signal interrupts a blocked receive with EINTR", "failed");
	mq_close(q);
	mq_unlink("/blk");
}

/* A poller sleeping for room or for a message is woken when it comes. */
static void poll_wakeups(void)
{
	char buf[64];
	mqd_t q = open_q("/poll", O_RDWR, 1, 64);
	pid_t c;

	c = fork();
	if (!c) {
		struct pollfd p = { q, POLLIN, 0 };

		_exit(!(poll(&p, 1, -1) == 1 && p.revents == POLLIN));
	}
	check(wait_asleep(c, 0) && mq_send(q, "m", 1, 0) == 0 && reap(c) == 0,
	      "a message wakes a poller waiting for POLLIN", "failed");
	c = fork();
	if (!c) {
		struct pollfd p = { q, POLLOUT, 0 };

		_exit(!(poll(&p, 1, -1) == 1 && p.revents == POLLOUT));
	}
	check(wait_asleep(c, 0) && mq_receive(q, buf, sizeof(buf), NULL) == 1 && reap(c) == 0,
	      "a receive that frees a slot wakes a poller waiting for POLLOUT", "failed");
	mq_close(q);
	mq_unlink("/poll");
}

static void notification(void)
{
	char st[128], buf[64];
	mqd_t q = open_q("/note", O_RDWR, 4, 64);
	struct sigevent sev = { .sigev_notify = SIGEV_SIGNAL, .sigev_signo = SIGUSR1 };
	sigset_t set, pend;
	siginfo_t si;
	pid_t c, r;
	int n;

	sigemptyset(&set);
	sigaddset(&set, SIGUSR1);
	sigprocmask(SIG_BLOCK, &set, NULL);
	sev.sigev_value.sival_int = 4711;

	check(status("/note", st, sizeof(st)) > 0 &&
		      !strcmp(st, "QSIZE:0          NOTIFY:0     SIGNO:0     NOTIFY_PID:0     \n"),
	      "an idle queue's file reads all zeros, left-aligned", "'%s'", st);

	check(mq_notify(q, &sev) == 0, "register for SIGUSR1", "errno %d", errno);
	n = status("/note", st, sizeof(st));
	{
		char want[128];

		snprintf(want, sizeof(want), "QSIZE:0          NOTIFY:0     SIGNO:%-5d NOTIFY_PID:%-6d\n",
			 SIGUSR1, (int)getpid());
		check(n > 0 && !strcmp(st, want), "the file shows the registration", "'%s'", st);
	}
	c = fork();
	if (!c)
		_exit(!(mq_notify(q, &sev) == -1 && errno == EBUSY && mq_notify(q, NULL) == 0));
	check(reap(c) == 0, "another process's registration gets EBUSY; its removal changes nothing", "failed");

	/* The hand-off to a blocked receiver does not count as arriving. */
	r = fork();
	if (!r)
		_exit(mq_receive(q, buf, sizeof(buf), NULL) != 2);
	check(wait_asleep(r, 0) && mq_send(q, "hi", 2, 0) == 0 && reap(r) == 0,
	      "a message handed to a blocked receiver", "failed");
	sigpending(&pend);
	check(!sigismember(&pend, SIGUSR1) && status("/note", st, sizeof(st)) > 0 &&
		      strstr(st, "SIGNO:10 "),
	      "fires no notification and keeps the registration", "'%s'", st);

	check(mq_send(q, "abc", 3, 0) == 0, "a message into the empty queue", "errno %d", errno);
	{
		struct timespec t = { 5, 0 };
		int sig = sigtimedwait(&set, &si, &t);

		check(sig == SIGUSR1 && si.si_code == SI_MESGQ && si.si_pid == getpid() &&
			      si.si_uid == getuid() && si.si_value.sival_int == 4711,
		      "notifies with SI_MESGQ, the sender and the value", "sig %d code %d pid %d value %d",
		      sig, si.si_code, si.si_pid, si.si_value.sival_int);
	}
	check(status("/note", st, sizeof(st)) > 0 && strstr(st, "QSIZE:3 ") && strstr(st, "NOTIFY_PID:0 "),
	      "the registration is used up; QSIZE counts the queued bytes", "'%s'", st);
	mq_send(q, "d", 1, 0);
	sigpending(&pend);
	check(!sigismember(&pend, SIGUSR1), "a second message notifies nobody", "failed");

	/* Another process may register now; closing any descriptor of the
	 * queue in the registered process drops the registration. */
	c = fork();
	if (!c) {
		mqd_t q2 = mq_open("/note", O_RDONLY);
		int ok = mq_notify(q, &sev) == 0 && status("/note", st, sizeof(st)) > 0 &&
			 !strstr(st, "NOTIFY_PID:0 ");

		mq_close(q2);
		ok &= status("/note", st, sizeof(st)) > 0 && strstr(st, "NOTIFY_PID:0 ") != NULL;
		_exit(!ok);
	}
	check(reap(c) == 0, "closing a descriptor ends its process's registration", "failed");

	struct sigevent bad = { .sigev_notify = 7 };
	check(mq_notify(q, &bad) == -1 && errno == EINVAL, "an unknown notification kind: EINVAL",
	      "errno %d", errno);
	bad.sigev_notify = SIGEV_SIGNAL;
	bad.sigev_signo = 65;
	check(mq_notify(q, &bad) == -1 && errno == EINVAL, "signal 65: EINVAL", "errno %d", errno);
	{
		/* No descriptor is a netlink socket here, so a thread
		 * notification cannot be registered. */
		char cookie[32] = { 0 };
		struct sigevent th = { .sigev_notify = SIGEV_THREAD, .sigev_signo = q };
		long ret;

		th.sigev_value.sival_ptr = cookie;
		ret = syscall(SYS_mq_notify, q, &th);
		check(ret == -1 && (errno == ENOTSOCK || errno == ENOMEM) &&
			      status("/note", st, sizeof(st)) > 0 && strstr(st, "NOTIFY:0 "),
		      "a thread notification on a descriptor that is no netlink socket fails", "errno %d",
		      errno);
	}
	check(mq_notify(q, NULL) == 0, "removing a registration that is not there: 0", "errno %d", errno);

	/* SIGEV_NONE only holds the place, and is used up like the others. */
	{
		struct sigevent none = { .sigev_notify = SIGEV_NONE };
		char want[128];

		struct timespec past = { 1, 0 };

		while (mq_timedreceive(q, buf, sizeof(buf), NULL, &past) > 0)
			;
		snprintf(want, sizeof(want), "QSIZE:0          NOTIFY:1     SIGNO:0     NOTIFY_PID:%-6d\n",
			 (int)getpid());
		check(mq_notify(q, &none) == 0 && status("/note", st, sizeof(st)) > 0 && !strcmp(st, want),
		      "a SIGEV_NONE registration shows NOTIFY:1", "'%s'", st);
		check(mq_send(q, "e", 1, 0) == 0 && status("/note", st, sizeof(st)) > 0 &&
			      strstr(st, "NOTIFY:0 ") && strstr(st, "NOTIFY_PID:0 "),
		      "and is gone after the first message", "'%s'", st);
	}
	mq_close(q);
	mq_unlink("/note");
	sigprocmask(SIG_UNBLOCK, &set, NULL);
}

/* Each default queue is charged 10 x 48 + 10 x 48 + 10 x 8192 bytes. */
static void memory_limit(void)
{
	pid_t c = fork();

	if (!c) {
		struct rlimit rl = { 819200, 819200 };
		mqd_t q[10];
		char name[16];
		int ok = 1;

		if (setrlimit(RLIMIT_MSGQUEUE, &rl) || setgid(4321) || setuid(4321))
			_exit(100);
		for (int i = 0; i < 10; i++) {
			snprintf(name, sizeof(name), "/rl%d", i);
			q[i] = mq_open(name, O_CREAT | O_RDWR, 0600, NULL);
			if (i < 9)
				ok &= q[i] >= 0;
		}
		if (!ok)
			_exit(1);
		if (!(q[9] == -1 && errno == EMFILE))
			_exit(2);
		/* The charge goes back with the last reference. */
		mq_close(q[0]);
		mq_unlink("/rl0");
		q[9] = mq_open("/rl9", O_CREAT | O_RDWR, 0600, NULL);
		if (q[9] < 0)
			_exit(3);
		for (int i = 1; i < 10; i++) {
			snprintf(name, sizeof(name), "/rl%d", i);
			mq_unlink(name);
		}
		_exit(0);
	}
	int st = reap(c);
	check(st == 0, "with RLIMIT_MSGQUEUE 819200 the tenth default queue gets EMFILE",
	      "step %d failed", st);
}

static void limits(void)
{
	char v[32];
	static const struct {
		const char *file;
		const char *value;
		long ret;
	} writes[] = {
		{ "msgsize_max", "127", -EINVAL },
		{ "msgsize_max", "16777217", -EINVAL },
		{ "msgsize_max", "128", 3 },
		{ "msg_max", "0", -EINVAL },
		{ "msg_max", "65537", -EINVAL },
		{ "msg_default", "0", -EINVAL },
		{ "msgsize_default", "127", -EINVAL },
		{ "queues_max", "0", 1 },
	};
	static const struct {
		const char *file;
		const char *value;
	} defaults[] = {
		{ "queues_max", "256\n" },	{ "msg_max", "10\n" },	    { "msgsize_max", "8192\n" },
		{ "msg_default", "10\n" }, { "msgsize_default", "8192\n" },
	};
	char path[96], name[128];
	mqd_t q;
	pid_t c;

	for (unsigned i = 0; i < sizeof(defaults) / sizeof(defaults[0]); i++) {
		snprintf(path, sizeof(path), SYSCTL "%s", defaults[i].file);
		snprintf(name, sizeof(name), "fs.mqueue.%s reads %.*s", defaults[i].file,
			 (int)strlen(defaults[i].value) - 1, defaults[i].value);
		check(read_text(path, v, sizeof(v)) > 0 && !strcmp(v, defaults[i].value), name, "'%s'", v);
	}
	for (unsigned i = 0; i < sizeof(writes) / sizeof(writes[0]); i++) {
		long ret;

		snprintf(path, sizeof(path), SYSCTL "%s", writes[i].file);
		ret = write_text(path, writes[i].value);
		snprintf(name, sizeof(name), "writing %s to %s gives %ld", writes[i].value, writes[i].file,
			 writes[i].ret);
		check(ret == writes[i].ret, name, "got %ld", ret);
	}

	/* queues_max is 0 now: only CAP_SYS_RESOURCE gets past it. */
	c = fork();
	if (!c) {
		if (setgid(4321) || setuid(4321))
			_exit(100);
		_exit(!(mq_open("/lim", O_CREAT | O_RDWR, 0600, NULL) == -1 && errno == ENOSPC));
	}
	check(reap(c) == 0, "past queues_max a creator without CAP_SYS_RESOURCE gets ENOSPC", "failed");
	q = open_q("/lim", O_RDWR, 0, 0);
	check(q >= 0, "with CAP_SYS_RESOURCE the queue is made", "errno %d", errno);
	{
		struct mq_attr a;

		/* msgsize_max is 128 now and caps the default size. */
		check(mq_getattr(q, &a) == 0 && a.mq_msgsize == 128, "the default size follows msgsize_max",
		      "%ld", a.mq_msgsize);
	}
	mq_close(q);
	mq_unlink("/lim");
	write_text(SYSCTL "msg_max", "3");
	c = fork();
	if (!c) {
		struct mq_attr a = { .mq_maxmsg = 4, .mq_msgsize = 16 };

		if (setgid(4321) || setuid(4321))
			_exit(100);
		_exit(!(mq_open("/lim2", O_CREAT | O_RDWR, 0666, &a) == -1 && errno == EINVAL));
	}
	check(reap(c) == 0, "without CAP_SYS_RESOURCE mq_maxmsg above msg_max: EINVAL", "failed");

	for (unsigned i = 0; i < sizeof(defaults) / sizeof(defaults[0]); i++) {
		snprintf(path, sizeof(path), SYSCTL "%s", defaults[i].file);
		write_text(path, defaults[i].value);
	}
}

static void filesystem(void)
{
	struct statfs sf;
	struct stat sb;
	char st[128];
	mqd_t q;

	mkdir(MNT, 0755);
	check(mount("none", MNT, "mqueue", 0, NULL) == 0, "mount -t mqueue none " MNT, "errno %d", errno);
	check(statfs(MNT, &sf) == 0 && sf.f_type == 0x19800202, "its magic is 0x19800202", "%#lx",
	      (unsigned long)sf.f_type);
	check(stat(MNT, &sb) == 0 && (sb.st_mode & 07777) == 01777 && S_ISDIR(sb.st_mode),
	      "its root is a sticky world-writable directory", "%o", sb.st_mode);

	q = open_q("/fsq", O_RDWR, 4, 64);
	check(stat(MNT "/fsq", &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size == 80 &&
		      (sb.st_mode & 0777) == 0600,
	      "a queue is a regular file of 80 bytes with its mode", "mode %o size %ld", sb.st_mode,
	      (long)sb.st_size);
	mq_send(q, "12345", 5, 1);
	check(status("/fsq", st, sizeof(st)) > 0 && !strncmp(st, "QSIZE:5          NOTIFY", 23),
	      "its file reads QSIZE:5", "'%s'", st);
	check(unlink(MNT "/fsq") == 0 && mq_open("/fsq", O_RDWR) == -1 && errno == ENOENT,
	      "unlinking the file removes the queue's name", "errno %d", errno);
	check(curmsgs(q) == 1, "an open descriptor keeps the queue", "%ld", curmsgs(q));
	mq_close(q);
	check(umount(MNT) == 0, "umount " MNT, "errno %d", errno);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	filesystem();
	memory_limit();
	attributes();
	send_receive();
	blocking();
	poll_wakeups();
	limits();
	/* The status lines are read through the user mount. */
	mount("none", MNT, "mqueue", 0, NULL);
	notification();
	umount(MNT);
	return tap_end();
}
