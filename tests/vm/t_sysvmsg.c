/* System V message queues and the identifier registry, in a fresh IPC
 * namespace of this program's own: identifiers and sequence numbers,
 * next-id requests, key and permission rules, the info records, messages
 * split into pieces, type selection, copying, and sleepers woken by a
 * send, a limit change or a removal. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef MSG_COPY
#define MSG_COPY 040000
#endif

struct big_msg {
	long mtype;
	char text[8192];
};

static struct big_msg in, out;

static int snd(int q, long type, size_t len, int flg)
{
	out.mtype = type;
	memset(out.text, (int)(type & 0x7f), len);
	return msgsnd(q, &out, len, flg);
}

static long qnum(int q)
{
	struct msqid_ds ds;

	return msgctl(q, IPC_STAT, &ds) ? -1 : (long)ds.msg_qnum;
}

/* Runs fn in a child with the given ids; its exit status. */
static int as_user(uid_t uid, gid_t gid, int (*fn)(void *), void *arg)
{
	int status;
	pid_t pid = fork();

	if (pid == 0) {
		if (setgid(gid) || setuid(uid))
			_exit(100);
		_exit(fn(arg));
	}
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

static int get_errno(void *arg)
{
	const int *a = arg;	/* key, flags */

	return msgget(a[0], a[1]) < 0 ? errno : 0;
}

static int rmid_errno(void *arg)
{
	return msgctl(*(int *)arg, IPC_RMID, NULL) < 0 ? errno : 0;
}

static void identifiers(void)
{
	char buf[64];
	int a, b, c, d;

	a = msgget(IPC_PRIVATE, 0600);
	b = msgget(IPC_PRIVATE, 0600);
	msgctl(a, IPC_RMID, NULL);
	c = msgget(IPC_PRIVATE, 0600);
	check(a == 0 && b == 32769 && c == 65536, "ids 0, 32769, then 65536 in the freed slot 0",
	      "%d %d %d", a, b, c);

	msgctl(b, IPC_RMID, NULL);
	read_text("/proc/sys/kernel/msg_next_id", buf, sizeof(buf));
	int was = atoi(buf);
	write_text("/proc/sys/kernel/msg_next_id", "98305");
	d = msgget(IPC_PRIVATE, 0600);
	read_text("/proc/sys/kernel/msg_next_id", buf, sizeof(buf));
	check(was == -1 && d == 98305 && atoi(buf) == -1,
	      "msg_next_id 98305 gives the next queue that id and reads -1 again",
	      "before %d, id %d, after %s", was, d, buf);
	check(write_text("/proc/sys/kernel/msg_next_id", "-5") < 0, "msg_next_id refuses -5", "%s",
	      "accepted");

	struct msqid_ds ds;

	check(msgctl(d - 32768, IPC_STAT, &ds) == -1 && errno == EINVAL,
	      "a stale sequence in an id: EINVAL", "errno %d", errno);
	/* MSG_STAT takes the slot, not the id, and answers with the id. */
	int got = msgctl(d % 32768, MSG_STAT, &ds);
	check(got == d, "MSG_STAT by slot gives the queue's full id", "got %d, want %d", got, d);
	msgctl(c, IPC_RMID, NULL);
	msgctl(d, IPC_RMID, NULL);
}

static void keys_and_rights(void)
{
	int q = msgget(0x1234, IPC_CREAT | 0600);
	int args[2] = { 0x1234, IPC_CREAT | IPC_EXCL | 0600 };

	check(q >= 0 && msgget(0x1234, 0) == q, "a key finds its queue", "q %d", q);
	check(msgget(0x1234, IPC_CREAT | IPC_EXCL) == -1 && errno == EEXIST,
	      "IPC_CREAT|IPC_EXCL on an existing key: EEXIST", "errno %d", errno);
	check(as_user(1000, 1000, get_errno, args) == EEXIST,
	      "... also for a caller without access", "%s", "");
	check(msgget(0x4321, 0) == -1 && errno == ENOENT, "a missing key without IPC_CREAT: ENOENT",
	      "errno %d", errno);

	/* The group gets nothing from 0600; the owner capability overrides. */
	args[1] = 0600;
	check(as_user(1000, 0, get_errno, args) == EACCES, "mode 0600 to a group member: EACCES",
	      "%s", "");
	check(msgget(0x1234, 0600) == q, "... and granted with CAP_IPC_OWNER", "%s", "");
	check(as_user(1000, 0, rmid_errno, &q) == EPERM, "IPC_RMID by another uid: EPERM", "%s",
	      "");
	msgctl(q, IPC_RMID, NULL);
}

static void info(void)
{
	struct msginfo mi;
	char buf[128];
	int r;

	memset(&mi, 0xff, sizeof(mi));
	r = msgctl(0, IPC_INFO, (struct msqid_ds *)&mi);
	check(r == 0 && mi.msgmni == 32000 && mi.msgmax == 8192 && mi.msgmnb == 16384 &&
	      mi.msgpool == 512000 && mi.msgssz == 16 && mi.msgseg == 65535,
	      "IPC_INFO of an empty namespace: 0 and the default limits", "r %d mni %d max %d mnb %d",
	      r, mi.msgmni, mi.msgmax, mi.msgmnb);
	read_text("/proc/sys/kernel/sem", buf, sizeof(buf));
	check(!strcmp(buf, "32000\t1024000000\t500\t32000\n"), "kernel.sem holds its defaults",
	      "\"%s\"", buf);

	int q = msgget(IPC_PRIVATE, 0600);

	snd(q, 1, 100, 0);
	r = msgctl(0, MSG_INFO, (struct msqid_ds *)&mi);
	check(r == q % 32768 && mi.msgpool == 1 && mi.msgmap == 1 && mi.msgtql == 100,
	      "MSG_INFO counts queues, messages and bytes, returns the highest slot", "r %d pool %d map %d tql %d", r,
	      mi.msgpool, mi.msgmap, mi.msgtql);
	msgctl(q, IPC_RMID, NULL);
}

static void messages(void)
{
	int q = msgget(IPC_PRIVATE, 0600);
	long n;

	/* 5000 bytes: a 4048-byte head and a 952-byte piece. */
	out.mtype = 9;
	for (int i = 0; i < 5000; i++)
		out.text[i] = (char)(i * 7);
	n = msgsnd(q, &out, 5000, 0) ? -1 : msgrcv(q, &in, 8192, 0, 0);
	check(n == 5000 && in.mtype == 9 && !memcmp(in.text, out.text, 5000),
	      "a 5000-byte message comes back whole", "n %ld", n);
	check(snd(q, 0, 1, 0) == -1 && errno == EINVAL, "mtype 0: EINVAL", "errno %d", errno);
	check(snd(q, 1, 8193, 0) == -1 && errno == EINVAL, "a message above msgmax: EINVAL",
	      "errno %d", errno);

	const long types[] = { 7, 3, 2, 3 };
	for (int i = 0; i < 4; i++)
		snd(q, types[i], (size_t)(10 + i), 0);
	n = msgrcv(q, &in, 100, 1, MSG_COPY | IPC_NOWAIT);
	check(n == 11 && in.mtype == 3 && qnum(q) == 4,
	      "MSG_COPY 1 copies the second message and leaves the queue", "n %ld type %ld qnum %ld",
	      n, in.mtype, qnum(q));
	check(msgrcv(q, &in, 100, 1, MSG_COPY) == -1 && errno == EINVAL,
	      "MSG_COPY without IPC_NOWAIT: EINVAL", "errno %d", errno);
	n = msgrcv(q, &in, 100, -5, 0);
	check(n == 12 && in.mtype == 2, "msgtyp -5 over 7, 3, 2, 3 takes the type-2 message",
	      "n %ld type %ld", n, in.mtype);
	n = msgrcv(q, &in, 100, 3, MSG_EXCEPT);
	check(n == 10 && in.mtype == 7, "MSG_EXCEPT 3 takes the first other type", "n %ld type %ld",
	      n, in.mtype);
	check(msgrcv(q, &in, 5, 3, IPC_NOWAIT) == -1 && errno == E2BIG && qnum(q) == 2,
	      "a short buffer: E2BIG and the message stays", "errno %d", errno);
	n = msgrcv(q, &in, 5, 3, MSG_NOERROR);
	check(n == 5 && qnum(q) == 1, "MSG_NOERROR truncates", "n %ld", n);
	check(msgrcv(q, &in, 100, 42, IPC_NOWAIT) == -1 && errno == ENOMSG,
	      "no match with IPC_NOWAIT: ENOMSG", "errno %d", errno);
	msgctl(q, IPC_RMID, NULL);
}

static int receive_child(int q, size_t bufsz, long type)
{
	pid_t pid = fork();

	if (pid == 0) {
		long n = msgrcv(q, &in, bufsz, type, 0);

		_exit(n >= 0 ? 0 : errno);
	}
	return pid;
}

static int reap(pid_t pid)
{
	int status;

	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

static void sleepers(void)
{
	int q = msgget(IPC_PRIVATE, 0600);
	struct msqid_ds ds;
	pid_t r1, r2, s1;

	/* A waiting 10-byte receiver refuses a 20-byte message, which is then
	 * queued for the next one. */
	r1 = receive_child(q, 10, 0);
	wait_asleep(r1, 0);
	snd(q, 4, 20, 0);
	check(reap(r1) == E2BIG && qnum(q) == 1, "a waiting short receiver: E2BIG, message queued",
	      "qnum %ld", qnum(q));
	msgrcv(q, &in, 100, 0, 0);

	/* A send straight to a waiting receiver. */
	r1 = receive_child(q, 100, 6);
	wait_asleep(r1, 0);
	snd(q, 6, 30, 0);
	msgctl(q, IPC_STAT, &ds);
	check(reap(r1) == 0 && ds.msg_qnum == 0 && ds.msg_lrpid == r1,
	      "a send hands the message to the waiting receiver", "qnum %ld lrpid %d",
	      (long)ds.msg_qnum, (int)ds.msg_lrpid);

	/* A full queue: a sender sleeps until IPC_SET raises the limit. */
	msgctl(q, IPC_STAT, &ds);
	ds.msg_qbytes = 100;
	msgctl(q, IPC_SET, &ds);
	snd(q, 1, 100, 0);
	check(snd(q, 1, 1, IPC_NOWAIT) == -1 && errno == EAGAIN, "a full queue with IPC_NOWAIT: EAGAIN",
	      "errno %d", errno);
	s1 = fork();
	if (s1 == 0)
		_exit(snd(q, 1, 50, 0) ? errno : 0);
	wait_asleep(s1, 0);
	ds.msg_qbytes = 200;
	msgctl(q, IPC_SET, &ds);
	check(reap(s1) == 0 && qnum(q) == 2, "raising msg_qbytes wakes the blocked sender",
	      "qnum %ld", qnum(q));

	/* Removal fails every sleeper with EIDRM. */
	msgctl(q, IPC_STAT, &ds);
	ds.msg_qbytes = 150;
	msgctl(q, IPC_SET, &ds);
	s1 = fork();
	if (s1 == 0)
		_exit(snd(q, 1, 100, 0) ? errno : 0);
	r1 = receive_child(q, 100, 77);
	r2 = receive_child(q, 100, 78);
	wait_asleep(s1, 0);
	wait_asleep(r1, 0);
	wait_asleep(r2, 0);
	msgctl(q, IPC_RMID, NULL);
	int e1 = reap(s1), e2 = reap(r1), e3 = reap(r2);
	check(e1 == EIDRM && e2 == EIDRM && e3 == EIDRM, "IPC_RMID: EIDRM for sleeping senders and receivers",
	      "%d %d %d", e1, e2, e3);
}

static void proc_listing(void)
{
	char buf[4096];
	int q = msgget(0x5151, IPC_CREAT | 0640);

	snd(q, 1, 33, 0);
	int n = read_text("/proc/sysvipc/msg", buf, sizeof(buf));
	char *line = strchr(buf, '\n');
	int key = 0, id = -1, mode = 0;
	unsigned long cbytes = 0, qn = 0;

	if (line)
		sscanf(line + 1, "%d %d %o %lu %lu", &key, &id, &mode, &cbytes, &qn);
	check(n > 0 && !strncmp(buf, "       key      msqid perms", 27) && key == 0x5151 &&
	      id == q && mode == 0640 && cbytes == 33 && qn == 1 && !strchr(line + 1, '\n')[1],
	      "/proc/sysvipc/msg lists the namespace's one queue", "%s", buf);
	msgctl(q, IPC_RMID, NULL);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	/* A queue in the first namespace must not be seen from the new one. */
	int outer = msgget(IPC_PRIVATE, 0600);
	int old_ns = open("/proc/self/ns/ipc", O_RDONLY);

	if (unshare(CLONE_NEWIPC)) {
		check(0, "unshare(CLONE_NEWIPC)", "errno %d", errno);
		return tap_end();
	}
	struct msqid_ds ds;

	check(outer >= 0 && msgctl(outer, IPC_STAT, &ds) == -1 && errno == EINVAL,
	      "a new IPC namespace does not see the old one's queue", "outer %d errno %d", outer,
	      errno);
	identifiers();
	keys_and_rights();
	info();
	messages();
	sleepers();
	proc_listing();

	check(setns(old_ns, CLONE_NEWIPC) == 0 && msgctl(outer, IPC_RMID, NULL) == 0,
	      "setns back to the first namespace finds its queue again", "errno %d", errno);
	return tap_end();
}
