/* An exec from a thread other than the group leader: the other threads
 * end and the program goes on with the process's id. */
#define _GNU_SOURCE
#include "tap.h"
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#define SELF "/bin/t_exec_thread"

extern char **environ;

static void *thread_exec(void *arg)
{
	char *argv[] = { SELF, arg, NULL };

	execve(SELF, argv, environ);
	return NULL;
}

int main(int argc, char **argv)
{
	int status;
	pid_t pid, r;

	/* Run again by the thread: the id it was given must be ours. */
	if (argc > 1)
		return atoi(argv[1]) == getpid() ? 0 : 1;
	tap_start(argv[0]);
	pid = fork();
	if (pid == 0) {
		static char idbuf[16];
		pthread_t t;

		snprintf(idbuf, sizeof(idbuf), "%d", getpid());
		if (pthread_create(&t, NULL, thread_exec, idbuf))
			_exit(3);
		for (;;)
			sched_yield();
	}
	r = waitpid(pid, &status, 0);
	check(r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "an exec from a second thread keeps the process id", "status %#x", status);
	return tap_end();
}
