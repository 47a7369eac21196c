/* Priority-inheriting mutexes under contention: threads of mixed
 * priorities lock, nest, try and time out on a few PI mutexes, so that
 * FUTEX_LOCK_PI and FUTEX_UNLOCK_PI meet waiters that come, go, time out
 * and boost one another.  Judged by counts: every increment made under a
 * mutex is there at the end, no two threads ever held one mutex at once,
 * and every call answered as it may.  A lost wake-up or a kernel that
 * stops making progress shows as the run's time-out.  For longer runs by
 * hand, "t_futex_pi_rounds=N" on the kernel command line (which reaches
 * the program's environment) runs N rounds instead of one. */
#define _GNU_SOURCE
#include "tap.h"
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define NTHREADS 8
#define NMUTEX 3
#define ITERS 1500

struct guarded {
	pthread_mutex_t m;
	volatile long count;
	volatile int holder;
};

static struct guarded g[NMUTEX];
static volatile int overlaps, bad_results, timeouts, busy;

struct worker {
	pthread_t t;
	int idx;
	int fifo;
	long done[NMUTEX];
};

static int gettid_(void)
{
	return (int)syscall(SYS_gettid);
}

/* Holds the mutex for a while, now and then giving the processor away,
 * so that others come to wait for it in the kernel. */
static void enter(struct guarded *x, int tid, unsigned r)
{
	if (x->holder)
		__atomic_add_fetch(&overlaps, 1, __ATOMIC_RELAXED);
	x->holder = tid;
	x->count++;
	for (volatile int k = 0; k < (int)(r % 256); k++)
		;
	if (r % 16 == 0)
		sched_yield();
	if (x->holder != tid)
		__atomic_add_fetch(&overlaps, 1, __ATOMIC_RELAXED);
}

static void leave(struct guarded *x)
{
	x->holder = 0;
}

/* A small per-thread generator: no shared state, no libc lock. */
static unsigned next_rand(unsigned *s)
{
	*s = *s * 1103515245 + 12345;
	return *s >> 16;
}

/* What a lock call on mutex k answered: with the mutex, a turn under it
 * and the unlock; otherwise the answer is counted. */
static void locked_or_not(struct worker *w, int k, int rc, int tid, unsigned r)
{
	if (rc == ETIMEDOUT || rc == EBUSY) {
		__atomic_add_fetch(rc == EBUSY ? &busy : &timeouts, 1, __ATOMIC_RELAXED);
		return;
	}
	if (rc != 0) {
		__atomic_add_fetch(&bad_results, 1, __ATOMIC_RELAXED);
		return;
	}
	enter(&g[k], tid, r);
	w->done[k]++;
	leave(&g[k]);
	pthread_mutex_unlock(&g[k].m);
}

/* The processors the workers are spread over: the scheduler keeps a
 * thread where it started, so without pinning every waiter would meet its
 * owner on one processor and no two would ever contend at the same
 * moment. */
static int spread_cpus = 1;

static void *work(void *arg)
{
	struct worker *w = arg;
	unsigned seed = 7 + w->idx * 131;
	int tid = gettid_();
	cpu_set_t set;

	CPU_ZERO(&set);
	CPU_SET(w->idx % spread_cpus, &set);
	if (sched_setaffinity(0, sizeof(set), &set) != 0)
		__atomic_add_fetch(&bad_results, 1, __ATOMIC_RELAXED);

	for (int i = 0; i < ITERS; i++) {
		unsigned r = next_rand(&seed);
		int a = r % NMUTEX, kind = (r >> 4) % 8;

		if (kind < 4) {
			/* Plain lock and unlock. */
			locked_or_not(w, a, pthread_mutex_lock(&g[a].m), tid, r >> 8);
		} else if (kind < 6) {
			/* Nested, in a fixed order: chains of owners blocked on
			 * owners. */
			int b = (a + 1) % NMUTEX, lo = a < b ? a : b, hi = a < b ? b : a;

			if (pthread_mutex_lock(&g[lo].m) != 0) {
				__atomic_add_fetch(&bad_results, 1, __ATOMIC_RELAXED);
				continue;
			}
			enter(&g[lo], tid, r >> 8);
			w->done[lo]++;
			locked_or_not(w, hi, pthread_mutex_lock(&g[hi].m), tid, r >> 12);
			leave(&g[lo]);
			pthread_mutex_unlock(&g[lo].m);
		} else if (kind == 6) {
			/* A deadline close enough to pass while waiting. */
			struct timespec ts;

			clock_gettime(CLOCK_REALTIME, &ts);
			ts.tv_nsec += 200000;
			if (ts.tv_nsec >= 1000000000) {
				ts.tv_sec++;
				ts.tv_nsec -= 1000000000;
			}
			locked_or_not(w, a, pthread_mutex_timedlock(&g[a].m, &ts), tid, r >> 8);
		} else {
			locked_or_not(w, a, pthread_mutex_trylock(&g[a].m), tid, r >> 8);
		}
		/* Real-time threads leave the processors to the others now and
		 * then, so that the ordinary ones get to contend too. */
		if (w->fifo && i % 64 == 63)
			usleep(100);
	}
	return NULL;
}

/* One round: every thread to its end; false when one could not start. */
static int round_(struct worker *w, int *fifo_started)
{
	pthread_mutexattr_t ma;
	int started = 0;

	pthread_mutexattr_init(&ma);
	pthread_mutexattr_setprotocol(&ma, PTHREAD_PRIO_INHERIT);
	for (int k = 0; k < NMUTEX; k++) {
		pthread_mutex_init(&g[k].m, &ma);
		g[k].count = 0;
		g[k].holder = 0;
	}
	pthread_mutexattr_destroy(&ma);

	*fifo_started = 0;
	for (int i = 0; i < NTHREADS; i++) {
		pthread_attr_t a;
		struct sched_param sp = { .sched_priority = 10 + i };

		memset(w[i].done, 0, sizeof(w[i].done));
		w[i].idx = i;
		w[i].fifo = 0;
		pthread_attr_init(&a);
		/* Half the threads are real-time ones of distinct priorities,
		 * so that waiting on a mutex boosts its owner. */
		if (i >= NTHREADS / 2) {
			pthread_attr_setinheritsched(&a, PTHREAD_EXPLICIT_SCHED);
			pthread_attr_setschedpolicy(&a, SCHED_FIFO);
			pthread_attr_setschedparam(&a, &sp);
			w[i].fifo = 1;
		}
		if (pthread_create(&w[i].t, &a, work, &w[i]) != 0) {
			/* No real-time threads here: an ordinary one instead. */
			pthread_attr_destroy(&a);
			pthread_attr_init(&a);
			w[i].fifo = 0;
			if (pthread_create(&w[i].t, &a, work, &w[i]) != 0) {
				pthread_attr_destroy(&a);
				break;
			}
		}
		*fifo_started += w[i].fifo;
		pthread_attr_destroy(&a);
		started++;
	}
	for (int i = 0; i < started; i++)
		pthread_join(w[i].t, NULL);
	return started == NTHREADS;
}

/* --- boosting --- */

/* A PI mutex's owner runs at its waiter's priority even while threads of
 * a priority between theirs keep every processor busy; along a chain,
 * the owner at its end too.  The busy threads stop once the waiter got
 * the mutex, or after a minute of guest time: a waiter that only got it
 * then was never helped by its owner. */
static pthread_mutex_t chain[2];
static volatile int owner_ready[2], released, hogs_stop, hogs_running, waiter_got;

static void *boost_owner(void *arg)
{
	long k = (long)arg;

	pthread_mutex_lock(&chain[k]);
	owner_ready[k] = 1;
	if (k == 1) {
		/* The middle of a chain: blocks on the end's mutex. */
		pthread_mutex_lock(&chain[0]);
		pthread_mutex_unlock(&chain[0]);
	} else {
		/* Runs only when boosted above the busy threads. */
		while (!released)
			;
	}
	pthread_mutex_unlock(&chain[k]);
	return NULL;
}

static void *boost_hog(void *arg)
{
	(void)arg;
	__atomic_add_fetch(&hogs_running, 1, __ATOMIC_SEQ_CST);
	while (!hogs_stop)
		;
	return NULL;
}

static void *boost_waiter(void *arg)
{
	long k = (long)arg;

	if (pthread_mutex_lock(&chain[k]) == 0) {
		waiter_got = !hogs_stop;
		pthread_mutex_unlock(&chain[k]);
	}
	return NULL;
}

static int spawn_fifo(pthread_t *t, int prio, void *(*fn)(void *), long arg)
{
	struct sched_param sp = { .sched_priority = prio };
	pthread_attr_t a;
	int rc;

	pthread_attr_init(&a);
	pthread_attr_setinheritsched(&a, PTHREAD_EXPLICIT_SCHED);
	pthread_attr_setschedpolicy(&a, SCHED_FIFO);
	pthread_attr_setschedparam(&a, &sp);
	rc = pthread_create(t, &a, fn, (void *)arg);
	pthread_attr_destroy(&a);
	return rc;
}

/* The online processors as the kernel lists them ("0-3"): what the C
 * library derives from the caller's affinity may be fewer. */
static int online_cpus(void)
{
	FILE *f = fopen("/sys/devices/system/cpu/online", "r");
	int n = 0, a, b;
	char sep;

	while (f && fscanf(f, "%d", &a) == 1) {
		b = a;
		if (fscanf(f, "%c", &sep) == 1 && sep == '-' && fscanf(f, "%d%c", &b, &sep) < 1)
			break;
		n += b - a + 1;
		if (sep != ',')
			break;
	}
	if (f)
		fclose(f);
	return n > 0 ? n : 1;
}

static void wait_for(volatile int *flag, int value)
{
	struct timespec ms = { 0, 1000000 };

	for (int i = 0; i < 60000 && *flag < value; i++)
		nanosleep(&ms, NULL);
}

/* depth 1: the waiter wants the mutex of the owner at the end; depth 2:
 * it wants the middle's, whose owner waits for the end's. */
static void boost(int depth)
{
	int ncpu = online_cpus(), started = 1;
	pthread_t owners[2], waiter, hogs[64];
	struct sched_param sp = { .sched_priority = 40 };
	pthread_mutexattr_t ma;
	char name[64];

	if (ncpu > 64)
		ncpu = 64;
	pthread_mutexattr_init(&ma);
	pthread_mutexattr_setprotocol(&ma, PTHREAD_PRIO_INHERIT);
	for (int k = 0; k < 2; k++) {
		pthread_mutex_init(&chain[k], &ma);
		owner_ready[k] = 0;
	}
	pthread_mutexattr_destroy(&ma);
	released = hogs_stop = hogs_running = waiter_got = 0;
	/* Above everything here, so that this thread keeps control. */
	pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);

	for (int k = 0; k < depth; k++) {
		started &= spawn_fifo(&owners[k], 10 + k, boost_owner, k) == 0;
		wait_for(&owner_ready[k], 1);
	}
	for (int i = 0; i < ncpu; i++)
		started &= spawn_fifo(&hogs[i], 20, boost_hog, 0) == 0;
	/* Where the scheduler leaves every thread on one processor, only the
	 * first busy thread ever runs: waiting for it is enough. */
	wait_for(&hogs_running, 1);
	released = 1;
	started &= spawn_fifo(&waiter, 30, boost_waiter, depth - 1) == 0;
	if (started) {
		struct timespec ms = { 0, 10000000 };

		for (int i = 0; i < 6000 && !waiter_got; i++)
			nanosleep(&ms, NULL);
	}
	hogs_stop = 1;
	if (started) {
		pthread_join(waiter, NULL);
		for (int k = 0; k < depth; k++)
			pthread_join(owners[k], NULL);
		for (int i = 0; i < ncpu; i++)
			pthread_join(hogs[i], NULL);
	}
	sp.sched_priority = 0;
	pthread_setschedparam(pthread_self(), SCHED_OTHER, &sp);
	snprintf(name, sizeof(name), "a waiter boosts its owner above busy threads (chain of %d)", depth);
	check(started && waiter_got, name, "%s, %d busy threads on %d processors",
	      started ? "the waiter got the mutex only once they stopped" : "real-time threads refused",
	      hogs_running, ncpu);
	for (int k = 0; k < 2; k++)
		pthread_mutex_destroy(&chain[k]);
}

int main(int argc, char **argv)
{
	static struct worker w[NTHREADS];
	const char *env = getenv("t_futex_pi_rounds");
	int rounds = env ? atoi(env) : 1;
	int all_started = 1, fifo = 0, lost = 0, unlocked = 1;

	(void)argc;
	tap_start(argv[0]);
	spread_cpus = online_cpus();
	for (int r = 0; r < rounds; r++) {
		all_started &= round_(w, &fifo);
		if (r % 50 == 49)
			printf("    # %d rounds done\n", r + 1);
		for (int k = 0; k < NMUTEX; k++) {
			long want = 0;

			for (int i = 0; i < NTHREADS; i++)
				want += w[i].done[k];
			lost += g[k].count != want;
			/* Free again once everyone is gone. */
			if (pthread_mutex_trylock(&g[k].m) == 0)
				pthread_mutex_unlock(&g[k].m);
			else
				unlocked = 0;
			pthread_mutex_destroy(&g[k].m);
		}
	}
	check(all_started, "eight threads started", "-");
	check(fifo == NTHREADS / 2, "half of them real-time", "%d real-time threads", fifo);
	check(bad_results == 0, "every worker pinned, every lock call succeeded or answered ETIMEDOUT/EBUSY",
	      "%d other results", bad_results);
	check(overlaps == 0, "no mutex was ever held by two threads", "%d overlaps", overlaps);
	check(lost == 0, "every increment made under a mutex is there", "%d counts differ", lost);
	check(unlocked, "every mutex is free at the end", "-");
	printf("    # %d rounds, %d timed out, %d busy\n", rounds, timeouts, busy);
	boost(1);
	boost(2);
	return tap_end();
}
