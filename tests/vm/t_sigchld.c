/* The parent's SIGCHLD for a child's stops and continues: every stop and
 * every continue is told to a SA_SIGINFO handler, round after round, and
 * SA_NOCLDSTOP keeps both quiet while wait still sees them. */
#define _GNU_SOURCE
#include "tap.h"
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define ROUNDS 10

static volatile sig_atomic_t n_stopped, n_continued, n_other, bad_info;
static volatile pid_t watched;

static void on_chld(int sig, siginfo_t *si, void *ctx)
{
	(void)ctx;
	if (sig != SIGCHLD || si->si_pid != watched) {
		n_other++;
		return;
	}
	if (si->si_code == CLD_STOPPED) {
		n_stopped++;
		if (si->si_status != SIGSTOP)
			bad_info = 1;
	} else if (si->si_code == CLD_CONTINUED) {
		n_continued++;
		if (si->si_status != SIGCONT)
			bad_info = 1;
	} else {
		n_other++;
	}
}

static double now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Waits until *count reaches want, or 10 s of the guest's clock went by;
 * the handler runs as each sleep ends. */
static int wait_count(volatile sig_atomic_t *count, int want)
{
	double end = now() + 10;

	while (*count < want && now() < end)
		usleep(1000);
	return *count >= want;
}

static pid_t start_child(void)
{
	pid_t pid = fork();

	if (pid == 0) {
		alarm(60);
		for (;;)
			pause();
	}
	watched = pid;
	return pid;
}

static void end_child(pid_t pid)
{
	kill(pid, SIGKILL);
	waitpid(pid, NULL, 0);
}

/* Each notice is waited for before the next change: every stop and every
 * continue must be told.  (Without the wait for the continue's notice,
 * the next stop's SIGCHLD may find that one still pending and merge with
 * it, as a signal that is not queued does.) */
static void every_stop_told(void)
{
	struct sigaction sa = { 0 };
	int stops_seen = 0, conts_seen;
	pid_t pid;

	sa.sa_sigaction = on_chld;
	sa.sa_flags = SA_SIGINFO | SA_RESTART;
	sigaction(SIGCHLD, &sa, NULL);
	n_stopped = n_continued = n_other = bad_info = 0;

	pid = start_child();
	for (int i = 0; i < ROUNDS; i++) {
		kill(pid, SIGSTOP);
		if (wait_count(&n_stopped, i + 1))
			stops_seen++;
		kill(pid, SIGCONT);
		wait_count(&n_continued, i + 1);
	}
	conts_seen = wait_count(&n_continued, ROUNDS);
	check(stops_seen == ROUNDS && n_stopped == ROUNDS, "each of 10 stops is told",
	      "%d rounds saw their stop, %d CLD_STOPPED in all", stops_seen, (int)n_stopped);
	check(conts_seen && n_continued == ROUNDS, "each of 10 continues is told",
	      "%d CLD_CONTINUED", (int)n_continued);
	check(!bad_info && !n_other, "si_status is SIGSTOP or SIGCONT",
	      "bad status %d, %d other notices", (int)bad_info, (int)n_other);
	end_child(pid);
}

/* SA_NOCLDSTOP: no signal for either, yet wait reports both. */
static void nocldstop_quiet(void)
{
	struct sigaction sa = { 0 };
	int status, seen = 0;
	pid_t pid;

	sa.sa_sigaction = on_chld;
	sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
	sigaction(SIGCHLD, &sa, NULL);
	n_stopped = n_continued = n_other = 0;

	pid = start_child();
	for (int i = 0; i < 3; i++) {
		kill(pid, SIGSTOP);
		seen += waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
		kill(pid, SIGCONT);
		seen += waitpid(pid, &status, WCONTINUED) == pid && WIFCONTINUED(status);
	}
	check(seen == 6, "wait reports 3 stops and 3 continues", "%d of 6", seen);
	check(n_stopped == 0 && n_continued == 0, "SA_NOCLDSTOP: neither is signalled",
	      "%d stopped, %d continued", (int)n_stopped, (int)n_continued);
	end_child(pid);
	sa.sa_handler = SIG_DFL;
	sa.sa_flags = 0;
	sigaction(SIGCHLD, &sa, NULL);
}

int main(int argc, char **argv)
{
	(void)argc;
	tap_start(argv[0]);
	every_stop_told();
	nocldstop_quiet();
	return tap_end();
}
