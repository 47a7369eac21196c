/* System-call filters from user space: strict mode lets read, write and
 * exit through and kills on anything else (exit_group included), the
 * mode shows in /proc/N/status, and the seccomp call and prctl check
 * their arguments. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tap.h"
#include "read_text.h"

#include <kovra/seccomp.h>
#include <kovra/filter.h>

static long sys_seccomp(unsigned int op, unsigned int flags, void *args)
{
	long r = syscall(SYS_seccomp, op, flags, args);

	return r < 0 ? -errno : r;
}

/* A child enters strict mode, reports through a pipe, waits for the go
 * and then makes call nr (with arg). */
static int strict_child(long nr, long arg, char *status_line, size_t len)
{
	int up[2], down[2], status;
	char c = 0, path[64], buf[2048];
	pid_t pid;

	pipe(up);
	pipe(down);
	pid = fork();
	if (pid == 0) {
		if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0)
			syscall(SYS_exit, 99);
		syscall(SYS_write, up[1], "x", 1);
		syscall(SYS_read, down[0], &c, 1);
		syscall(nr, arg);
		syscall(SYS_exit, 42);
	}
	read(up[0], &c, 1);
	snprintf(path, sizeof(path), "/proc/%d/status", pid);
	status_line[0] = 0;
	if (read_text(path, buf, sizeof(buf)) > 0) {
		char *s = strstr(buf, "Seccomp:");

		if (s)
			snprintf(status_line, len, "%.10s", s);
	}
	write(down[1], "g", 1);
	waitpid(pid, &status, 0);
	close(up[0]);
	close(up[1]);
	close(down[0]);
	close(down[1]);
	return c == 'x' ? status : -1;
}

int main(int argc, char **argv)
{
	char line[32];
	int status;

	tap_start(argv[0]);

	status = strict_child(SYS_getpid, 0, line, sizeof(line));
	check(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
	      "strict_write_works_getpid_kills", "status %#x", status);
	check(!strcmp(line, "Seccomp:\t1"), "strict_mode_in_status", "'%s'", line);
	status = strict_child(SYS_exit_group, 0, line, sizeof(line));
	check(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
	      "strict_exit_group_kills", "status %#x", status);
	status = strict_child(SYS_exit, 7, line, sizeof(line));
	check(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 7, "strict_exit_allowed",
	      "status %#x", status);

	/* Arguments. */
	struct sock_filter insn = { 0x06, 0, 0, SECCOMP_RET_ALLOW };
	struct sock_fprog prog = { 1, &insn }, empty = { 0, &insn };
	static const struct {
		const char *name;
		unsigned int op, flags;
		void *args;
		long expect;
	} cases[] = {
		{ "strict_with_flags", SECCOMP_SET_MODE_STRICT, 1, NULL, -EINVAL },
		{ "strict_with_args", SECCOMP_SET_MODE_STRICT, 0, (void *)1, -EINVAL },
		{ "unknown_op", 7, 0, NULL, -EINVAL },
		{ "filter_unknown_flag", SECCOMP_SET_MODE_FILTER, 2, NULL, -EINVAL },
		{ "filter_unreadable", SECCOMP_SET_MODE_FILTER, 0, (void *)8, -EFAULT },
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		long r = sys_seccomp(cases[i].op, cases[i].flags, cases[i].args);

		check(r == cases[i].expect, cases[i].name, "got %ld, want %ld", r, cases[i].expect);
	}
	check(sys_seccomp(SECCOMP_SET_MODE_FILTER, 0, &empty) == -EINVAL, "filter_len_0",
	      "accepted");
	check(prctl(PR_SET_SECCOMP, 3, 0) == -1 && errno == EINVAL, "prctl_unknown_mode",
	      "errno %d", errno);
	check(prctl(PR_GET_SECCOMP) == 0, "prctl_get_mode_0", "mode %d", prctl(PR_GET_SECCOMP));
	/* No program can be built yet: a valid one is refused as invalid and
	 * the task stays unfiltered. */
	long r = sys_seccomp(SECCOMP_SET_MODE_FILTER, 0, &prog);

	check(r == -EINVAL && prctl(PR_GET_SECCOMP) == 0, "filter_not_installed_without_builder",
	      "got %ld, mode %d", r, prctl(PR_GET_SECCOMP));
	return tap_end();
}
