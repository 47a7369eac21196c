/* System V semaphore sets in a fresh IPC namespace: argument checks, the
 * all-or-nothing rule of an operation array, value limits, undo at exit
 * and its reset by SETVAL, sleepers woken in queue order, wait-for-zero,
 * complex sleepers, time-outs, removal, and the info and /proc views. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

union semun {
	int val;
	struct semid_ds *buf;
	unsigned short *array;
	struct seminfo *__buf;
};

static int val(int s, int n)
{
	return semctl(s, n, GETVAL);
}

static int op(int s, unsigned short num, short o, short flg)
{
	struct sembuf b = { num, o, flg };

	return semop(s, &b, 1);
}

static void setval(int s, int n, int v)
{
	union semun u = { .val = v };

	semctl(s, n, SETVAL, u);
}

static int reap(pid_t pid)
{
	int status;

	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

/* A child that runs ops and exits with 0 or errno. */
static pid_t sleeper(int s, struct sembuf *ops, int n)
{
	pid_t pid = fork();

	if (pid == 0)
		_exit(semop(s, ops, (size_t)n) ? errno : 0);
	return pid;
}

static void arguments(void)
{
	int s = semget(IPC_PRIVATE, 2, 0600);
	struct sembuf many[501];
	union semun u;
	int r;

	memset(many, 0, sizeof(many));
	for (int i = 0; i < 501; i++)
		many[i].sem_op = 1;
	r = semop(s, many, 0);
	check(r == -1 && errno == EINVAL, "nsops 0: EINVAL", "errno %d", errno);
	r = semop(s, many, 501);
	check(r == -1 && errno == E2BIG, "semopm + 1 operations: E2BIG", "errno %d", errno);
	r = op(s, 2, 1, 0);
	check(r == -1 && errno == EFBIG, "sem_num = nsems: EFBIG", "errno %d", errno);
	u.val = 32768;
	r = semctl(123456, 0, SETVAL, u);
	check(r == -1 && errno == ERANGE, "SETVAL 32768 on a missing set: ERANGE", "errno %d",
	      errno);
	u.val = -1;
	check(semctl(s, 0, SETVAL, u) == -1 && errno == ERANGE, "SETVAL -1: ERANGE", "errno %d",
	      errno);
	check(semget(IPC_PRIVATE, 32001, 0600) == -1 && errno == EINVAL, "nsems above semmsl: EINVAL",
	      "errno %d", errno);
	check(semctl(s, 0, 7) == -1 && errno == EINVAL, "semctl command 7: EINVAL", "errno %d", errno);
	int k = semget(0x77, 3, IPC_CREAT | 0600);
	check(semget(0x77, 4, 0600) == -1 && errno == EINVAL && semget(0x77, 0, 0600) == k,
	      "an existing set smaller than asked: EINVAL; nsems 0 matches", "errno %d", errno);
	semctl(k, 0, IPC_RMID);
	semctl(s, 0, IPC_RMID);
}

static void atomicity(void)
{
	int s = semget(IPC_PRIVATE, 2, 0600);
	struct sembuf two[2] = { { 1, 1, 0 }, { 0, -1, IPC_NOWAIT } };
	struct sembuf same[2] = { { 0, 1, 0 }, { 0, -2, 0 } };
	int r;

	r = semop(s, two, 2);
	check(r == -1 && errno == EAGAIN && val(s, 0) == 0 && val(s, 1) == 0,
	      "{1: +1, 0: -1 nowait} on 0: EAGAIN, nothing applied", "errno %d sem1 %d", errno,
	      val(s, 1));
	setval(s, 0, 1);
	r = semop(s, same, 2);
	check(r == 0 && val(s, 0) == 0, "{0: +1, 0: -2} on 1 leaves 0", "r %d val %d", r, val(s, 0));
	setval(s, 0, 32767);
	r = op(s, 0, 1, 0);
	check(r == -1 && errno == ERANGE && val(s, 0) == 32767, "+1 at 32767: ERANGE", "errno %d",
	      errno);

	unsigned short vals[2] = { 7, 40000 }, got[2];
	union semun u = { .array = vals };

	r = semctl(s, 0, SETALL, u);
	u.array = got;
	semctl(s, 0, GETALL, u);
	check(r == -1 && errno == ERANGE && got[0] == 32767 && got[1] == 0,
	      "SETALL with 40000: ERANGE, nothing changed", "errno %d %u %u", errno, got[0], got[1]);

	struct timespec zero = { 0, 0 };
	struct sembuf dec = { 1, -1, 0 };

	r = semtimedop(s, &dec, 1, &zero);
	check(r == -1 && errno == EAGAIN, "a zero time-out on a blocking operation: EAGAIN",
	      "r %d errno %d", r, errno);
	semctl(s, 0, IPC_RMID);
}

static void undo(void)
{
	int s = semget(IPC_PRIVATE, 1, 0600);
	int go[2], ready[2];
	char c;
	pid_t pid;

	/* The child ends holding an adjustment of -3 while the value is 1. */
	pipe(go);
	pipe(ready);
	pid = fork();
	if (pid == 0) {
		op(s, 0, 3, SEM_UNDO);
		write(ready[1], "x", 1);
		read(go[0], &c, 1);
		_exit(0);
	}
	read(ready[0], &c, 1);
	op(s, 0, -2, 0);
	write(go[1], "x", 1);
	reap(pid);
	check(val(s, 0) == 0, "undo -3 on a value of 1 at exit leaves 0", "val %d", val(s, 0));

	/* SETVAL zeroes the adjustment the child holds. */
	pid = fork();
	if (pid == 0) {
		op(s, 0, 2, SEM_UNDO);
		write(ready[1], "x", 1);
		read(go[0], &c, 1);
		_exit(0);
	}
	read(ready[0], &c, 1);
	setval(s, 0, 5);
	write(go[1], "x", 1);
	reap(pid);
	check(val(s, 0) == 5, "SETVAL clears the undo of other processes", "val %d", val(s, 0));

	/* A sleeping undo operation applies, and is undone at exit. */
	struct sembuf dec = { 0, -6, SEM_UNDO };

	pid = sleeper(s, &dec, 1);
	wait_asleep(pid, 0);
	op(s, 0, 1, 0);
	check(reap(pid) == 0 && val(s, 0) == 6, "a woken SEM_UNDO operation is undone at exit",
	      "val %d", val(s, 0));
	semctl(s, 0, IPC_RMID);
	close(go[0]);
	close(go[1]);
	close(ready[0]);
	close(ready[1]);
}

static void wakeups(void)
{
	int s = semget(IPC_PRIVATE, 2, 0600);
	struct sembuf dec = { 0, -1, 0 }, zero = { 1, 0, 0 };
	struct sembuf both[2] = { { 0, -1, 0 }, { 1, -1, 0 } };
	pid_t a, b, z;

	a = sleeper(s, &dec, 1);
	wait_asleep(a, 0);
	b = sleeper(s, &dec, 1);
	wait_asleep(b, 0);
	int ncnt = semctl(s, 0, GETNCNT);
	op(s, 0, 2, 0);
	int ra = reap(a), rb = reap(b);
	check(ncnt == 2 && ra == 0 && rb == 0 && val(s, 0) == 0 && semctl(s, 0, GETPID) == b,
	      "two sleepers on -1 woken by +2, the earlier first", "ncnt %d %d %d pid %d/%d", ncnt,
	      ra, rb, semctl(s, 0, GETPID), b);

	setval(s, 1, 1);
	z = sleeper(s, &zero, 1);
	wait_asleep(z, 0);
	int zcnt = semctl(s, 1, GETZCNT);
	op(s, 1, -1, 0);
	check(zcnt == 1 && reap(z) == 0, "a wait for zero wakes when a decrement reaches 0",
	      "zcnt %d", zcnt);

	/* A complex sleeper needs both values. */
	setval(s, 1, 1);
	a = sleeper(s, both, 2);
	wait_asleep(a, 0);
	b = sleeper(s, &dec, 1);
	wait_asleep(b, 0);
	op(s, 0, 1, 0);
	int first = reap(a);
	check(first == 0 && val(s, 1) == 0 && semctl(s, 0, GETNCNT) == 1,
	      "a queued complex operation completes first on +1", "ra %d sem1 %d", first, val(s, 1));
	op(s, 0, 1, 0);
	check(reap(b) == 0, "... and the single sleeper after it", "%s", "");

	a = sleeper(s, &dec, 1);
	b = sleeper(s, both, 2);
	wait_asleep(a, 0);
	wait_asleep(b, 0);
	semctl(s, 0, IPC_RMID);
	ra = reap(a);
	rb = reap(b);
	check(ra == EIDRM && rb == EIDRM, "IPC_RMID: EIDRM for every sleeper", "%d %d", ra, rb);
}

static void big_and_info(void)
{
	int s = semget(IPC_PRIVATE, 300, 0600);
	unsigned short in[300], out[300];
	union semun u = { .array = in };
	struct seminfo si;
	int r;

	for (int i = 0; i < 300; i++)
		in[i] = (unsigned short)(i * 100);
	semctl(s, 0, SETALL, u);
	u.array = out;
	semctl(s, 0, GETALL, u);
	check(!memcmp(in, out, sizeof(in)) && val(s, 299) == 29900,
	      "SETALL and GETALL on 300 semaphores", "%u", out[299]);

	int t = semget(IPC_PRIVATE, 5, 0600);

	u.__buf = &si;
	r = semctl(0, 0, SEM_INFO, u);
	check(r == t % 32768 && si.semusz == 2 && si.semaem == 305 && si.semmsl == 32000 &&
	      si.semopm == 500 && si.semvmx == 32767,
	      "SEM_INFO counts sets and semaphores", "r %d usz %d aem %d", r, si.semusz, si.semaem);
	r = semctl(0, 0, IPC_INFO, u);
	check(r == t % 32768 && si.semusz == 20 && si.semaem == 32767 && si.semmni == 32000,
	      "IPC_INFO gives the fixed values", "r %d usz %d", r, si.semusz);

	char buf[4096];
	struct semid_ds ds;

	u.buf = &ds;
	r = semctl(t, 0, IPC_STAT, u);
	read_text("/proc/sysvipc/sem", buf, sizeof(buf));
	check(r == 0 && ds.sem_nsems == 5 && strstr(buf, "      nsems   uid") &&
	      strstr(buf, "          0 ") && strstr(buf, "  600        300"),
	      "IPC_STAT and /proc/sysvipc/sem show the sets", "%s", buf);
	semctl(s, 0, IPC_RMID);
	semctl(t, 0, IPC_RMID);
	r = semctl(0, 0, SEM_INFO, (union semun){ .__buf = &si });
	check(r == 0 && si.semusz == 0 && si.semaem == 0, "an empty namespace: SEM_INFO 0",
	      "r %d", r);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	if (unshare(CLONE_NEWIPC)) {
		check(0, "unshare(CLONE_NEWIPC)", "errno %d", errno);
		return tap_end();
	}
	char buf[128];

	read_text("/proc/sys/kernel/sem", buf, sizeof(buf));
	check(!strcmp(buf, "32000\t1024000000\t500\t32000\n"), "kernel.sem reads its defaults",
	      "\"%s\"", buf);
	arguments();
	atomicity();
	undo();
	wakeups();
	big_and_info();
	return tap_end();
}
