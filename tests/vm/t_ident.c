/* Identity, session and capability calls as a program sees them. */
#define _GNU_SOURCE
#include "tap.h"
#include <stdint.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

struct cap_header {
	uint32_t version;
	int pid;
};

struct cap_data {
	uint32_t effective, permitted, inheritable;
};

/* The status of a child running fn: 0 when all its conditions held, else
 * the number of the first that failed. */
static int in_child(int (*fn)(void))
{
	int status;
	pid_t pid = fork();

	if (pid == 0)
		_exit(fn());
	if (waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static int setuid_from_saved(void)
{
	uid_t r, e, s;

	if (setresuid(1000, 1000, 0))
		return 1;
	if (setuid(0))
		return 2;
	if (getresuid(&r, &e, &s))
		return 3;
	if (r != 1000 || e != 0 || s != 0)
		return 4;
	/* An invalid id changes nothing and returns the current one. */
	if (setfsuid(-1) != 0)
		return 5;
	return 0;
}

static int setsid_as_leader(void)
{
	if (setpgid(0, 0))
		return 1;
	if (setsid() != -1 || errno != EPERM)
		return 2;
	return 0;
}

int main(int argc, char **argv)
{
	struct cap_header h = { 0, 0 };
	struct cap_data d[2];
	long r;

	(void)argc;
	tap_start(argv[0]);

	r = syscall(SYS_capget, &h, NULL);
	check(r == 0 && h.version == 0x20080522,
	      "capget with version 0 and no data gives the preferred version", "%ld, version %#x", r,
	      h.version);

	h.version = 0x20080522;
	h.pid = 0;
	r = syscall(SYS_capget, &h, d);
	check(r == 0 && d[0].effective == 0xffffffff, "process 1's children hold every capability",
	      "%ld, effective %#x", r, d[0].effective);
	h.pid = getppid();
	r = syscall(SYS_capset, &h, d);
	check(r == -1 && errno == EPERM, "capset on another process is EPERM", "%ld errno %d", r, errno);

	r = in_child(setuid_from_saved);
	check(r == 0, "setuid(0) with saved id 0 sets only the effective and file-system ids",
	      "step %ld failed", r);
	r = in_child(setsid_as_leader);
	check(r == 0, "setsid by a process-group leader is EPERM", "step %ld failed", r);

	umask(0777 | 01000);
	mode_t m = umask(022);
	check(m == 0777, "umask keeps only the permission bits", "%#o", (unsigned)m);
	return tap_end();
}
