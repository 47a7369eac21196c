/* Runs /bin/busybox (in the test image for the programs that check what
 * its applets make of the kernel's files) with argv, its standard output
 * collected in out: the exit status, or -1. */
#ifndef KOVRA_VM_BUSYBOX_RUN_H
#define KOVRA_VM_BUSYBOX_RUN_H

#include <stddef.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static inline int busybox(char *const argv[], char *out, size_t size)
{
	int pfd[2], status;
	size_t n = 0;
	long r;
	pid_t pid;

	if (pipe(pfd))
		return -1;
	pid = fork();
	if (pid == 0) {
		dup2(pfd[1], 1);
		close(pfd[0]);
		execv("/bin/busybox", argv);
		_exit(127);
	}
	close(pfd[1]);
	while (n < size - 1 && (r = read(pfd[0], out + n, size - 1 - n)) > 0)
		n += (size_t)r;
	out[n] = 0;
	close(pfd[0]);
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif
