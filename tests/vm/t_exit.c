/* A process's end as its relatives see it: an orphan goes to process 1,
 * which reaps it, or to a subreaper, which is sent SIGCHLD for it; a
 * fork/exit stress leaves as many processes as there were; and /proc's
 * stat names the parent, the process group and the session apart.
 * "t_exit_rounds=N" on the command line makes the stress longer. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Fields 3 to 6 of /proc/PID/stat: state, parent, group and session. */
static int read_stat(pid_t pid, char *state, int *ppid, int *pgrp, int *sid)
{
	char path[64], buf[512], *p;

	snprintf(path, sizeof(path), "/proc/%d/stat", pid);
	if (read_text(path, buf, sizeof(buf)) <= 0)
		return -1;
	p = strrchr(buf, ')');
	if (!p || sscanf(p + 1, " %c %d %d %d", state, ppid, pgrp, sid) != 4)
		return -1;
	return 0;
}

/* Processes of user space: every one but kthreadd and its kernel threads,
 * whose number changes as the kernel starts and ends workers. */
static int count_processes(int *zombies_without_parent)
{
	DIR *d = opendir("/proc");
	struct dirent *e;
	int n = 0;

	*zombies_without_parent = 0;
	while (d && (e = readdir(d))) {
		char state;
		int pid = atoi(e->d_name), ppid, pgrp, sid;

		if (pid <= 0 || pid == 2 || read_stat(pid, &state, &ppid, &pgrp, &sid))
			continue;
		if (ppid == 2)
			continue;
		n++;
		if (state == 'Z' && ppid == 0)
			++*zombies_without_parent;
	}
	if (d)
		closedir(d);
	return n;
}

/* Whether pid is gone (reaped) within 10 s of the guest's clock. */
static int gone_soon(pid_t pid)
{
	double end = now() + 10;

	while (now() < end) {
		if (kill(pid, 0) < 0 && errno == ESRCH)
			return 1;
		usleep(10000);
	}
	return 0;
}

static volatile sig_atomic_t chld_from, chld_code, chld_status;

static void on_chld(int sig, siginfo_t *si, void *ctx)
{
	(void)sig;
	(void)ctx;
	chld_from = si->si_pid;
	chld_code = si->si_code;
	chld_status = si->si_status;
}

/* A child whose own child outlives it; the grandchild reports the parent
 * it was handed to, then ends with status 7 when told.  With subreaper
 * set, we are the subreaper that takes it; otherwise process 1 does. */
static void orphan(int subreaper)
{
	const char *who = subreaper ? "subreaper" : "process 1";
	int report[2], go[2], ppid = -1, status = 0;
	pid_t child, grandchild = -1;
	struct sigaction sa = { 0 };
	char name[96];
	double end;

	if (pipe(report) || pipe(go))
		return;
	prctl(PR_SET_CHILD_SUBREAPER, subreaper, 0, 0, 0);
	sa.sa_sigaction = on_chld;
	sa.sa_flags = SA_SIGINFO | SA_RESTART;
	sigaction(SIGCHLD, &sa, NULL);
	chld_from = 0;

	child = fork();
	if (child == 0) {
		pid_t g = fork();

		if (g == 0) {
			char c;
			pid_t parent = getppid();

			/* Told once the first parent is gone. */
			while (read(go[0], &c, 1) < 0 && errno == EINTR)
				;
			parent = getppid();
			write(report[1], &parent, sizeof(parent));
			while (read(go[0], &c, 1) < 0 && errno == EINTR)
				;
			_exit(7);
		}
		write(report[1], &g, sizeof(g));
		_exit(0);
	}
	read(report[0], &grandchild, sizeof(grandchild));
	waitpid(child, NULL, 0);
	chld_from = 0;
	write(go[1], "g", 1);
	read(report[0], &ppid, sizeof(ppid));
	snprintf(name, sizeof(name), "an orphan is handed to %s", who);
	check(ppid == (subreaper ? getpid() : 1), name, "its parent is %d", ppid);

	write(go[1], "x", 1);
	if (subreaper) {
		end = now() + 10;
		while (chld_from != grandchild && now() < end)
			usleep(10000);
		check(chld_from == grandchild && chld_code == CLD_EXITED && chld_status == 7,
		      "the subreaper is sent SIGCHLD for the orphan's end",
		      "from %d code %d status %d", (int)chld_from, (int)chld_code,
		      (int)chld_status);
		check(waitpid(grandchild, &status, 0) == grandchild && WIFEXITED(status) &&
			      WEXITSTATUS(status) == 7,
		      "the subreaper reaps it with its status", "status 0x%x errno %d", status,
		      errno);
	} else {
		snprintf(name, sizeof(name), "%s reaps the orphan", who);
		check(gone_soon(grandchild), name, "pid %d still there", grandchild);
	}
	prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
	sa.sa_handler = SIG_DFL;
	sa.sa_flags = 0;
	sigaction(SIGCHLD, &sa, NULL);
	close(report[0]);
	close(report[1]);
	close(go[0]);
	close(go[1]);
}

/* The number after label in /proc/PID/status, or -1. */
static int status_field(pid_t pid, const char *label)
{
	char path[64], buf[2048], *p;

	snprintf(path, sizeof(path), "/proc/%d/status", pid);
	if (read_text(path, buf, sizeof(buf)) <= 0)
		return -1;
	p = strstr(buf, label);
	return p ? atoi(p + strlen(label)) : -1;
}

/* A child in a process group of its own inside our session: every place
 * that names both must keep the group and the session apart. */
static void stat_ids(void)
{
	int go[2], ppid = 0, pgrp = 0, sid = 0, ns_pgid, ns_sid;
	pid_t pid;
	char state, c;

	if (pipe(go))
		return;
	pid = fork();
	if (pid == 0) {
		setpgid(0, 0);
		read(go[0], &c, 1);
		_exit(0);
	}
	setpgid(pid, pid);
	check(pid != getsid(0), "the child's group is not our session", "both %d", pid);
	check(read_stat(pid, &state, &ppid, &pgrp, &sid) == 0 && ppid == getpid() &&
		      pgrp == pid && sid == getsid(0),
	      "stat: parent, group and session of a child in its own group",
	      "ppid %d pgrp %d sid %d, want %d %d %d", ppid, pgrp, sid, getpid(), pid, getsid(0));
	ns_pgid = status_field(pid, "\nNSpgid:\t");
	ns_sid = status_field(pid, "\nNSsid:\t");
	check(ns_pgid == pid && ns_sid == getsid(0), "status: NSpgid and NSsid",
	      "%d and %d, want %d and %d", ns_pgid, ns_sid, pid, getsid(0));
	check(getpgid(pid) == pid && getsid(pid) == getsid(0), "getpgid and getsid of the child",
	      "%d and %d", getpgid(pid), getsid(pid));
	write(go[1], "x", 1);
	waitpid(pid, NULL, 0);
	close(go[0]);
	close(go[1]);
}

/* A thread of the child forks and ends: its child belongs to the main
 * thread until the whole child goes. */
static void *thread_forks(void *arg)
{
	pid_t g = fork();

	(void)arg;
	if (g == 0) {
		usleep(rand() % 2000);
		_exit(0);
	}
	return NULL;
}

/* Children that leave children of their own behind, some forked by
 * threads, some already ended, some still running. */
static void stress(int rounds)
{
	int before, after, zombies, left = 0;
	double end;

	before = count_processes(&zombies);
	for (int i = 0; i < rounds; i++) {
		pid_t pid = fork();

		if (pid == 0) {
			pthread_t t;

			srand(i);
			if (pthread_create(&t, NULL, thread_forks, NULL) == 0)
				pthread_join(t, NULL);
			for (int k = 0; k < 3; k++)
				if (fork() == 0) {
					if (k)
						usleep(rand() % 3000);
					_exit(0);
				}
			_exit(0);
		}
		if (pid > 0)
			waitpid(pid, NULL, 0);
	}
	end = now() + 20;
	do {
		after = count_processes(&zombies);
		if (after == before)
			break;
		usleep(20000);
	} while (now() < end);
	left = zombies;
	check(after == before, "a fork/exit stress leaves the process count where it was",
	      "%d rounds: %d processes before, %d after (%d zombies without a parent)", rounds,
	      before, after, left);
}

int main(int argc, char **argv)
{
	const char *r = getenv("t_exit_rounds");

	(void)argc;
	tap_start(argv[0]);
	stat_ids();
	orphan(0);
	orphan(1);
	stress(r ? atoi(r) : 100);
	return tap_end();
}
