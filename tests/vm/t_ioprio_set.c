/* ioprio_set as a program sees it: bad classes, levels and selectors are
 * refused before any target is looked up, the real-time class needs the
 * administration right, another user's task is out of reach, missing
 * targets are reported, and a value set is what ioprio_get reads back. */
#define _GNU_SOURCE
#include "tap.h"
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include "../../include/uapi/kovra/ioprio.h"

static long ioprio_set(int which, int who, int ioprio)
{
	return syscall(SYS_ioprio_set, which, who, ioprio);
}

static long ioprio_get(int which, int who)
{
	return syscall(SYS_ioprio_get, which, who);
}

/* Runs fn in a child with the given real, effective and saved user ids
 * and reports its exit status (0: all well). */
static int as_user(uid_t uid, int (*fn)(void *), void *arg)
{
	int status;
	pid_t child = fork();

	if (child == 0) {
		if (setresuid(uid, uid, uid))
			_exit(100);
		_exit(fn(arg));
	}
	if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

static int rt_unprivileged(void *arg)
{
	(void)arg;
	errno = 0;
	if (ioprio_set(IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_RT, 0)) != -1)
		return 1;
	if (errno != EPERM)
		return 2;
	/* The same user may still lower its own priority. */
	return ioprio_set(IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 6)) ? 3 : 0;
}

static int other_users_task(void *arg)
{
	pid_t victim = *(pid_t *)arg;

	errno = 0;
	if (ioprio_set(IOPRIO_WHO_PROCESS, victim, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 7)) != -1)
		return 1;
	return errno == EPERM ? 0 : 2;
}

int main(int argc, char **argv)
{
	static const struct {
		const char *name;
		int which, who, ioprio, err;
	} refused[] = {
		{ "BE level 8", IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 8), EINVAL },
		{ "RT level 8", IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_RT, 8), EINVAL },
		{ "NONE level 1", IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, 1), EINVAL },
		{ "class 4", IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(4, 0), EINVAL },
		{ "negative value", IOPRIO_WHO_PROCESS, 0, -1, EINVAL },
		{ "selector 4", 4, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4), EINVAL },
		{ "selector 4, bad level", 4, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 9), EINVAL },
		{ "missing process", IOPRIO_WHO_PROCESS, 999999, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4),
		  ESRCH },
		{ "missing process group", IOPRIO_WHO_PGRP, 999999,
		  IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4), ESRCH },
		{ "user without processes", IOPRIO_WHO_USER, 54321,
		  IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4), ESRCH },
	};
	int gate[2];
	pid_t child;
	long v;
	char c;

	tap_start(argv[0]);

	for (unsigned i = 0; i < sizeof(refused) / sizeof(refused[0]); i++) {
		errno = 0;
		v = ioprio_set(refused[i].which, refused[i].who, refused[i].ioprio);
		check(v == -1 && errno == refused[i].err, refused[i].name, "%ld errno %d", v, errno);
	}
	v = ioprio_get(IOPRIO_WHO_PROCESS, 0);
	check(v == IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, IOPRIO_NORM), "refusals change nothing",
	      "%ld", v);

	v = ioprio_set(IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 7));
	check(v == 0 && ioprio_get(IOPRIO_WHO_PROCESS, 0) == IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 7),
	      "BE level 7 set and read back", "%ld errno %d", v, errno);
	v = ioprio_set(IOPRIO_WHO_PROCESS, getpid(), IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 123));
	check(v == 0 && ioprio_get(IOPRIO_WHO_PROCESS, 0) ==
				IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 123),
	      "idle class takes any level", "%ld errno %d", v, errno);
	v = ioprio_set(IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_RT, 0));
	check(v == 0 && ioprio_get(IOPRIO_WHO_PROCESS, 0) == IOPRIO_PRIO_VALUE(IOPRIO_CLASS_RT, 0),
	      "RT by the administrator", "%ld errno %d", v, errno);
	v = ioprio_set(IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, 0));
	check(v == 0, "NONE level 0 resets", "%ld errno %d", v, errno);

	check(as_user(1000, rt_unprivileged, NULL) == 0, "RT without CAP_SYS_ADMIN",
	      "see the child's status");

	/* A process group and a user: every member changes. */
	if (pipe(gate))
		return 1;
	child = fork();
	if (child == 0) {
		setpgid(0, 0);
		if (setresuid(2000, 2000, 2000))
			_exit(1);
		write(gate[1], "x", 1);
		pause();
		_exit(0);
	}
	close(gate[1]);
	if (read(gate[0], &c, 1) == 1) {
		check(as_user(1000, other_users_task, &child) == 0, "another user's task",
		      "see the child's status");
		v = ioprio_set(IOPRIO_WHO_PGRP, child, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 2));
		check(v == 0 && ioprio_get(IOPRIO_WHO_PROCESS, child) ==
					IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 2),
		      "process group", "%ld errno %d", v, errno);
		v = ioprio_set(IOPRIO_WHO_USER, 2000, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 5));
		check(v == 0 && ioprio_get(IOPRIO_WHO_PROCESS, child) ==
					IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 5),
		      "user", "%ld errno %d", v, errno);
	} else {
		check(0, "child ready", "read: %d", errno);
	}
	kill(child, SIGKILL);
	waitpid(child, NULL, 0);
	return tap_end();
}
