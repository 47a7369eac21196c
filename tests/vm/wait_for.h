/* Waiting for events rather than for periods: the host may stop a virtual
 * CPU for long stretches, so a test that sleeps "long enough" for another
 * thread to get somewhere fails on a loaded machine.  These wait for the
 * thing itself: a task asleep (it reached the blocking call), stopped, or
 * a condition.  The bound of each wait is generous guest time, there only
 * so that a fault fails the check after it instead of hanging the run. */
#ifndef KOVRA_VM_WAIT_FOR_H
#define KOVRA_VM_WAIT_FOR_H

#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#include "read_text.h"

#define WAIT_FOR_LIMIT_NS (30LL * 1000000000LL)

static inline long long wait_for_now_ns(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Whether cond (an expression) came to hold within the bound, checking it
 * every millisecond. */
#define WAIT_FOR(cond)                                                          \
	({                                                                      \
		long long wf_end_ = wait_for_now_ns() + WAIT_FOR_LIMIT_NS;      \
		int wf_ok_;                                                     \
		while (!(wf_ok_ = !!(cond)) && wait_for_now_ns() < wf_end_)     \
			usleep(1000);                                           \
		wf_ok_;                                                         \
	})

/* The state letter of a thread of this process (tid) or of another process
 * (tid 0: pid's main thread) from its stat file; 0 once it is gone. */
static inline char task_state(pid_t pid, pid_t tid)
{
	char path[64], buf[512];
	const char *p;

	if (tid)
		snprintf(path, sizeof(path), "/proc/%d/task/%d/stat", (int)pid, (int)tid);
	else
		snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
	if (read_text(path, buf, sizeof(buf)) <= 0 || !(p = strrchr(buf, ')')) || !p[1])
		return 0;
	return p[2];
}

/* Whether the task reached one of the states (letters of its stat file);
 * a task that ended ends the wait too, since it will never get there. */
static inline int wait_state(pid_t pid, pid_t tid, const char *states)
{
	char s = 0;

	WAIT_FOR((s = task_state(pid, tid)) == 0 || s == 'Z' || strchr(states, s) != NULL);
	return s && s != 'Z' && strchr(states, s) != NULL;
}

/* Whether the task went to sleep: it reached the call that blocks it. */
static inline int wait_asleep(pid_t pid, pid_t tid)
{
	return wait_state(pid, tid, "SD");
}

/* Whether the task went to sleep inside system call nr whose first
 * argument is arg0 (any first argument when arg0 is -1).  A bare "asleep"
 * is not enough where the sleeper makes other blocking calls around the
 * one under test: a TAP line written to a busy console, or a pipe read
 * whose data is on its way, sleeps too, and an event delivered then comes
 * early.  The syscall file names a call only while the task is off its
 * CPU in a sleep that it has not left, so a match is the sleep itself. */
static inline int wait_for_sleeping(char state)
{
	return state == 'S' || state == 'D';
}

static inline int asleep_in(pid_t pid, pid_t tid, long nr, long arg0)
{
	char path[64], want[48], buf[256];

	if (tid)
		snprintf(path, sizeof(path), "/proc/%d/task/%d/syscall", (int)pid, (int)tid);
	else
		snprintf(path, sizeof(path), "/proc/%d/syscall", (int)pid);
	if (arg0 == -1)
		snprintf(want, sizeof(want), "%ld ", nr);
	else
		snprintf(want, sizeof(want), "%ld 0x%lx ", nr, (unsigned long)arg0);
	return read_text(path, buf, sizeof(buf)) > 0 && strncmp(buf, want, strlen(want)) == 0 &&
	       wait_for_sleeping(task_state(pid, tid));
}

static inline int wait_asleep_in(pid_t pid, pid_t tid, long nr, long arg0)
{
	return WAIT_FOR(asleep_in(pid, tid, nr, arg0));
}

/* Whether the process stopped ('T'). */
static inline int wait_stopped(pid_t pid)
{
	return wait_state(pid, 0, "T");
}

#endif
