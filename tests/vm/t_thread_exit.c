/* Threads that end while others wait: a child process keeps a pool of
 * threads asleep in futex waits while short-lived threads come and go,
 * are joined (the clear-tid wake) or cancelled, and then ends by exit
 * with the pool still asleep, by cancelling the pool, by its main thread
 * ending first, or through chains of joins.  Its pipe must reach the
 * parent as end-of-file each time: a lost wake-up leaves a thread that
 * never ends and keeps the pipe open.  The run lasts about 3 s of the
 * guest's clock; "t_thread_exit_secs=N" on the command line makes it
 * last N seconds. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define POOL 4
#define SHORT 8
#define CHILDREN 3

enum { END_BY_EXIT, END_BY_CANCEL, END_MAIN_FIRST, END_JOIN_CHAIN, END_KINDS };
static const char *const end_names[END_KINDS] = { "exit", "cancel", "main first", "join chain" };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
static int closing;

static double now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* What the threads of a hung child are doing, for the report. */
static void show_threads(pid_t pid)
{
	char path[320], buf[512];
	struct dirent *e;
	DIR *d;

	snprintf(path, sizeof(path), "/proc/%d/task", pid);
	d = opendir(path);
	while (d && (e = readdir(d))) {
		const char *files[] = { "stat", "wchan", "syscall" };

		if (e->d_name[0] == '.')
			continue;
		for (int i = 0; i < 3; i++) {
			snprintf(path, sizeof(path), "/proc/%d/task/%s/%s", pid, e->d_name, files[i]);
			if (read_text(path, buf, sizeof(buf)) < 0)
				buf[0] = 0;
			printf("    # thread %s %s: %.200s\n", e->d_name, files[i], buf);
		}
	}
	if (d)
		closedir(d);
}

static void unlock_pool(void *arg)
{
	(void)arg;
	pthread_mutex_unlock(&lock);
}

/* A thread cancelled in the wait holds the mutex again: it lets it go. */
static void *pool_thread(void *arg)
{
	(void)arg;
	pthread_mutex_lock(&lock);
	pthread_cleanup_push(unlock_pool, NULL);
	while (!closing)
		pthread_cond_wait(&cond, &lock);
	pthread_cleanup_pop(1);
	return NULL;
}

static void *short_thread(void *arg)
{
	volatile int spin = (int)(long)arg * 50;

	while (spin-- > 0)
		;
	return NULL;
}

static void *chain_thread(void *arg)
{
	long depth = (long)arg;
	pthread_t t;

	if (depth > 0 && pthread_create(&t, NULL, chain_thread, (void *)(depth - 1)) == 0)
		pthread_join(t, NULL);
	return NULL;
}

/* Lets the pool go once the main thread has gone. */
static void *closer_thread(void *arg)
{
	(void)arg;
	usleep(1000);
	pthread_mutex_lock(&lock);
	closing = 1;
	pthread_cond_broadcast(&cond);
	pthread_mutex_unlock(&lock);
	return NULL;
}

static void child(int kind, unsigned seed)
{
	pthread_t pool[POOL], t;
	pthread_attr_t detached;
	int n = 0;

	srand(seed);
	pthread_attr_init(&detached);
	pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
	pthread_attr_setstacksize(&detached, 64 * 1024);
	for (int i = 0; i < POOL; i++)
		if (pthread_create(&pool[n], NULL, pool_thread, NULL) == 0)
			n++;
	for (int i = 0; i < SHORT; i++) {
		if (i & 1) {
			if (pthread_create(&t, NULL, short_thread, (void *)(long)(rand() % 100)) == 0)
				pthread_join(t, NULL);
		} else {
			pthread_create(&t, &detached, short_thread, (void *)(long)(rand() % 100));
		}
	}
	switch (kind) {
	case END_BY_EXIT:
		/* The pool is still asleep; detached threads may be ending. */
		exit(0);
	case END_BY_CANCEL:
		for (int i = 0; i < n; i++)
			pthread_cancel(pool[i]);
		for (int i = 0; i < n; i++)
			pthread_join(pool[i], NULL);
		exit(0);
	case END_MAIN_FIRST:
		/* The last thread of the group is one of the pool. */
		pthread_create(&t, &detached, closer_thread, NULL);
		pthread_exit(NULL);
	case END_JOIN_CHAIN:
		if (pthread_create(&t, NULL, chain_thread, (void *)(long)(4 + rand() % 8)) == 0)
			pthread_join(t, NULL);
		exit(0);
	}
	exit(1);
}

int main(int argc, char **argv)
{
	const char *s = getenv("t_thread_exit_secs");

	/* A child runs as a program of its own: the C library registers the
	 * main thread's exit address (its thread-list lock) only at start-up,
	 * not in a child of fork, and the main thread's early end needs it. */
	if (argc == 4 && !strcmp(argv[1], "child"))
		child(atoi(argv[2]), (unsigned)atoi(argv[3]));
	double secs = s ? atof(s) : 3, end;
	int runs = 0, hung = 0, bad = 0, kind_hung = -1;

	tap_start(argv[0]);
	end = now() + secs;
	while (now() < end && !hung) {
		int fds[CHILDREN][2], kinds[CHILDREN];
		pid_t pids[CHILDREN];

		for (int c = 0; c < CHILDREN; c++) {
			kinds[c] = (runs + c) % END_KINDS;
			pids[c] = -1;
			if (pipe(fds[c]))
				continue;
			pids[c] = fork();
			if (pids[c] == 0) {
				char kind[16], seed[16];

				close(fds[c][0]);
				snprintf(kind, sizeof(kind), "%d", kinds[c]);
				snprintf(seed, sizeof(seed), "%d", runs * CHILDREN + c);
				execl(argv[0], argv[0], "child", kind, seed, (char *)NULL);
				_exit(127);
			}
			close(fds[c][1]);
		}
		for (int c = 0; c < CHILDREN; c++) {
			struct pollfd p = { .fd = fds[c][0], .events = POLLIN };
			char buf[16];
			int status = 0;

			if (pids[c] < 0)
				continue;
			/* Its end-of-file, or 30 s of the guest's clock. */
			if (poll(&p, 1, 30000) != 1 || read(fds[c][0], buf, sizeof(buf)) != 0) {
				hung++;
				kind_hung = kinds[c];
				show_threads(pids[c]);
				kill(pids[c], SIGKILL);
			}
			close(fds[c][0]);
			if (waitpid(pids[c], &status, 0) != pids[c] ||
			    (!hung && (!WIFEXITED(status) || WEXITSTATUS(status))))
				bad++;
		}
		runs++;
	}
	check(!hung, "every child's pipe reaches end-of-file",
	      "a child ending by %s hung after %d runs", hung ? end_names[kind_hung] : "", runs);
	check(!bad, "every child ends with status 0", "%d did not, in %d runs", bad, runs);
	printf("    # %d runs of %d children in %.0f s\n", runs, CHILDREN, secs);
	return tap_end();
}
