/* ioprio_get as a program sees it: a task that never did block I/O reports
 * the normal level with no class, a group or user folds its tasks'
 * priorities, and unknown selectors or targets are refused. */
#define _GNU_SOURCE
#include "tap.h"
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include "../../include/uapi/kovra/ioprio.h"

static long ioprio_get(int which, int who)
{
	return syscall(SYS_ioprio_get, which, who);
}

int main(int argc, char **argv)
{
	static const struct {
		const char *name;
		int which, who, err;
	} refused[] = {
		{ "selector 0 refused", 0, 0, EINVAL },
		{ "selector 4 refused", 4, 0, EINVAL },
		{ "missing process", IOPRIO_WHO_PROCESS, 999999, ESRCH },
		{ "missing process group", IOPRIO_WHO_PGRP, 999999, ESRCH },
		{ "user without tasks", IOPRIO_WHO_USER, 54321, ESRCH },
	};
	int gate[2];
	pid_t child;
	long v;
	char c;

	tap_start(argv[0]);

	v = ioprio_get(IOPRIO_WHO_PROCESS, 0);
	check(v == IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, IOPRIO_NORM), "own priority without context",
	      "%ld errno %d", v, errno);
	v = ioprio_get(IOPRIO_WHO_PROCESS, getpid());
	check(v == 4, "own priority by pid", "%ld errno %d", v, errno);

	for (unsigned i = 0; i < sizeof(refused) / sizeof(refused[0]); i++) {
		errno = 0;
		v = ioprio_get(refused[i].which, refused[i].who);
		check(v == -1 && errno == refused[i].err, refused[i].name, "%ld errno %d", v, errno);
	}

	/* A process group of one reports its member's value unchanged; a
	 * second member makes the fold compare, where an unset priority
	 * competes as best-effort level 4. */
	if (pipe(gate))
		return 1;
	child = fork();
	if (child == 0) {
		setpgid(0, 0);
		write(gate[1], "x", 1);
		pause();
		_exit(0);
	}
	close(gate[1]);
	if (read(gate[0], &c, 1) == 1) {
		v = ioprio_get(IOPRIO_WHO_PGRP, child);
		check(v == 4, "group of one", "%ld errno %d", v, errno);
		v = ioprio_get(IOPRIO_WHO_PROCESS, child);
		check(v == 4, "child's priority", "%ld errno %d", v, errno);
	}
	kill(child, SIGKILL);
	waitpid(child, NULL, 0);

	v = ioprio_get(IOPRIO_WHO_USER, 0);
	check(v == IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, IOPRIO_NORM), "own user folds its tasks",
	      "%ld errno %d", v, errno);
	return tap_end();
}
