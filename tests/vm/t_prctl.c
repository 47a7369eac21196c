/* prctl as a program sees it: names, the parent-death signal with a child
 * subreaper, dumpability, timer slack, no-new-privileges, the machine-check
 * policy, the layout record size and refused options. */
#define _GNU_SOURCE
#include "tap.h"
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static int death_pipe[2];

static void on_parent_death(int sig)
{
	int ppid = getppid();

	write(death_pipe[1], &ppid, sizeof(ppid));
	_exit(0);
}

/* A child whose own child asked for SIGUSR1 at its parent's death: the
 * grandchild must be told, and must land with us, the subreaper. */
static void parent_death(void)
{
	int ready[2], armed[2], ppid = 0;
	pid_t child, grandchild = -1;
	struct pollfd pfd;

	check(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0, "become a subreaper", "errno %d",
	      errno);
	check(prctl(PR_GET_CHILD_SUBREAPER, &ppid, 0, 0, 0) == 0 && ppid == 1,
	      "subreaper reads back", "%d", ppid);
	if (pipe(death_pipe) || pipe(ready) || pipe(armed))
		return;
	child = fork();
	if (child == 0) {
		pid_t g = fork();
		char c;

		if (g == 0) {
			signal(SIGUSR1, on_parent_death);
			prctl(PR_SET_PDEATHSIG, SIGUSR1, 0, 0, 0);
			write(armed[1], "r", 1);
			alarm(20);
			for (;;)
				pause();
		}
		/* End only once the grandchild has asked for the signal. */
		read(armed[0], &c, 1);
		write(ready[1], &g, sizeof(g));
		_exit(0);
	}
	read(ready[0], &grandchild, sizeof(grandchild));
	pfd.fd = death_pipe[0];
	pfd.events = POLLIN;
	ppid = -1;
	if (poll(&pfd, 1, 10000) == 1)
		read(death_pipe[0], &ppid, sizeof(ppid));
	check(ppid != -1, "the parent-death signal fires", "no signal in 10 s");
	check(ppid == getpid(), "the orphan is handed to the subreaper", "its parent is %d, not %d",
	      ppid, getpid());
	check(waitpid(grandchild, NULL, 0) == grandchild, "the subreaper reaps the orphan",
	      "errno %d", errno);
	waitpid(child, NULL, 0);
}

int main(int argc, char **argv)
{
	char name[32];
	int sig = -1, st;
	long slack;
	unsigned int size = 0;
	void *tid = NULL;
	pid_t pid;
	static const struct {
		const char *what;
		int option;
		unsigned long a2, a3, a4, a5;
	} refused[] = {
		{ "option 0", 0, 0, 0, 0, 0 },
		{ "option 45", 45, 0, 0, 0, 0 },
		{ "option 1000", 1000, 0, 0, 0, 0 },
		{ "PR_SET_PDEATHSIG 65", PR_SET_PDEATHSIG, 65, 0, 0, 0 },
		{ "PR_SET_DUMPABLE 2", PR_SET_DUMPABLE, 2, 0, 0, 0 },
		{ "PR_SET_TIMING 1", PR_SET_TIMING, 1, 0, 0, 0 },
		{ "PR_SET_NO_NEW_PRIVS 2", PR_SET_NO_NEW_PRIVS, 2, 0, 0, 0 },
		{ "PR_SET_NO_NEW_PRIVS with arg3", PR_SET_NO_NEW_PRIVS, 1, 1, 0, 0 },
		{ "PR_GET_NO_NEW_PRIVS with arg2", PR_GET_NO_NEW_PRIVS, 1, 0, 0, 0 },
		{ "PR_MCE_KILL_GET with arg2", PR_MCE_KILL_GET, 1, 0, 0, 0 },
		{ "PR_MCE_KILL set policy 3", PR_MCE_KILL, PR_MCE_KILL_SET, 3, 0, 0 },
		{ "PR_MCE_KILL clear with a policy", PR_MCE_KILL, PR_MCE_KILL_CLEAR, 1, 0, 0 },
		{ "PR_SET_MM_MAP of 100 bytes", PR_SET_MM, PR_SET_MM_MAP, 0x1000, 100, 0 },
		{ "PR_SET_MM with arg5", PR_SET_MM, PR_SET_MM_START_CODE, 0x1000, 0, 1 },
		{ "PR_SET_THP_DISABLE with arg3", PR_SET_THP_DISABLE, 1, 1, 0, 0 },
	};

	tap_start(argv[0]);

	for (unsigned i = 0; i < sizeof(refused) / sizeof(refused[0]); i++) {
		errno = 0;
		check(prctl(refused[i].option, refused[i].a2, refused[i].a3, refused[i].a4,
			    refused[i].a5) == -1 && errno == EINVAL,
		      refused[i].what, "errno %d", errno);
	}

	memset(name, 'x', sizeof(name));
	check(prctl(PR_SET_NAME, "abcdefghijklmnopqrst", 0, 0, 0) == 0, "PR_SET_NAME", "errno %d",
	      errno);
	check(prctl(PR_GET_NAME, name, 0, 0, 0) == 0 && strcmp(name, "abcdefghijklmno") == 0 &&
		      name[16] == 'x',
	      "a 20-character name reads back 15 in 16 bytes", "'%.16s'", name);
	errno = 0;
	check(prctl(PR_SET_NAME, (void *)8, 0, 0, 0) == -1 && errno == EFAULT, "PR_SET_NAME fault",
	      "errno %d", errno);

	check(prctl(PR_SET_PDEATHSIG, 64, 0, 0, 0) == 0 &&
		      prctl(PR_GET_PDEATHSIG, &sig, 0, 0, 0) == 0 && sig == 64,
	      "PR_SET_PDEATHSIG 64 reads back", "%d", sig);
	prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0);

	check(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1, "dumpable by default", "%d",
	      prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
	check(prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0,
	      "PR_SET_DUMPABLE 0", "errno %d", errno);
	prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);

	slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
	check(prctl(PR_SET_TIMERSLACK, 12345, 0, 0, 0) == 0 &&
		      prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0) == 12345,
	      "timer slack reads back", "%d", prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));
	check(prctl(PR_SET_TIMERSLACK, 0, 0, 0, 0) == 0 &&
		      prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0) == slack,
	      "slack 0 restores the default", "%d", prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));

	check(prctl(PR_MCE_KILL_GET, 0, 0, 0, 0) == PR_MCE_KILL_DEFAULT, "machine-check default",
	      "%d", prctl(PR_MCE_KILL_GET, 0, 0, 0, 0));
	check(prctl(PR_MCE_KILL, PR_MCE_KILL_SET, PR_MCE_KILL_EARLY, 0, 0) == 0 &&
		      prctl(PR_MCE_KILL_GET, 0, 0, 0, 0) == PR_MCE_KILL_EARLY,
	      "machine-check early kill", "errno %d", errno);
	check(prctl(PR_MCE_KILL, PR_MCE_KILL_SET, PR_MCE_KILL_DEFAULT, 0, 0) == 0 &&
		      prctl(PR_MCE_KILL_GET, 0, 0, 0, 0) == PR_MCE_KILL_DEFAULT,
	      "machine-check back to the default", "errno %d", errno);

	check(prctl(PR_SET_MM, PR_SET_MM_MAP_SIZE, &size, 0, 0) == 0 && size == 104,
	      "layout record size", "%u", size);
	check(prctl(PR_GET_TID_ADDRESS, &tid, 0, 0, 0) == 0, "PR_GET_TID_ADDRESS", "errno %d",
	      errno);

	check(prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0 &&
		      prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 1,
	      "huge pages off", "errno %d", errno);
	check(prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0) == 0 &&
		      prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 0,
	      "huge pages on again", "errno %d", errno);

	/* The capability options reach the capability rules. */
	check(prctl(PR_CAPBSET_READ, 0, 0, 0, 0) == 1, "bounding set holds capability 0", "%d",
	      prctl(PR_CAPBSET_READ, 0, 0, 0, 0));
	errno = 0;
	check(prctl(PR_CAPBSET_READ, 64, 0, 0, 0) == -1 && errno == EINVAL,
	      "bounding set: no capability 64", "errno %d", errno);
	check(prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) == 0 && prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0) == 1,
	      "keep capabilities", "errno %d", errno);
	prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);

	parent_death();

	/* Last: no-new-privileges cannot be undone, and children inherit it. */
	check(prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 0, "no-new-privileges clear", "%d",
	      prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0));
	check(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
		      prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1,
	      "no-new-privileges set", "errno %d", errno);
	errno = 0;
	check(prctl(PR_SET_NO_NEW_PRIVS, 0, 0, 0, 0) == -1 && errno == EINVAL &&
		      prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1,
	      "no-new-privileges cannot be cleared", "errno %d", errno);
	pid = fork();
	if (pid == 0)
		_exit(prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1 ? 0 : 1);
	check(waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0,
	      "a child inherits no-new-privileges", "status %#x", st);

	return tap_end();
}
