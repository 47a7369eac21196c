/* A process-shared mutex and condition variable in shared memory, used by
 * a parent and its forked child in turn: the two hand a turn back and
 * forth many times, so that each waits on the condition variable (a
 * shared futex) while the other changes it.  The memory is a shared file
 * mapping (the futexes are keyed by the file's page) or a shared
 * anonymous one (keyed by the address space), and the mutex an ordinary
 * or a priority-inheriting one.  Judged by counts: the child ends
 * normally having taken all its turns, and no turn was lost or doubled.
 * For longer runs by hand, "t_pshared_turns=N" on the kernel command line
 * (which reaches the program's environment) takes N turns each. */
#define _GNU_SOURCE
#include "tap.h"
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define PATH "/tmp/t_pshared.map"

struct shared {
	pthread_mutex_t m;
	pthread_cond_t cv;
	int turn;		/* whose turn: 0 the parent, 1 the child */
	int taken[2];		/* turns taken by each */
	int wrong;		/* a turn taken out of order */
};

/* Takes n turns as side me: waits for its turn, takes it, hands over. */
static int play(struct shared *s, int me, int n)
{
	for (int i = 0; i < n; i++) {
		if (pthread_mutex_lock(&s->m))
			return 1;
		while (s->turn != me)
			if (pthread_cond_wait(&s->cv, &s->m))
				return 2;
		if (s->taken[me] != s->taken[!me] - me)
			s->wrong++;
		s->taken[me]++;
		s->turn = !me;
		pthread_cond_signal(&s->cv);
		if (pthread_mutex_unlock(&s->m))
			return 3;
	}
	return 0;
}

static struct shared *map_shared(int file)
{
	void *p;

	if (file) {
		int fd;

		mkdir("/tmp", 01777);
		fd = open(PATH, O_RDWR | O_CREAT | O_TRUNC, 0600);
		if (fd < 0)
			return NULL;
		if (ftruncate(fd, 2 * 4096)) {
			close(fd);
			return NULL;
		}
		/* Straddling a page boundary is not wanted: the record starts
		 * the second page, away from the file's first byte. */
		p = mmap(NULL, 2 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
		/* Only the mapping keeps the file: its futexes must hold it
		 * no more and no less than any other user. */
		close(fd);
		unlink(PATH);
		if (p == MAP_FAILED)
			return NULL;
		return (struct shared *)((char *)p + 4096);
	}
	p = mmap(NULL, 2 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	return p == MAP_FAILED ? NULL : (struct shared *)((char *)p + 4096);
}

static void one_case(int file, int pi, int turns)
{
	char name[96];
	struct shared *s = map_shared(file);
	pthread_mutexattr_t ma;
	pthread_condattr_t ca;
	int status = -1, rc;
	pid_t pid;

	snprintf(name, sizeof(name), "%s mapping, %s mutex: %d turns each",
		 file ? "file" : "anonymous", pi ? "PI" : "plain", turns);
	if (!s) {
		check(0, name, "mapping failed: %s", strerror(errno));
		return;
	}
	pthread_mutexattr_init(&ma);
	pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
	if (pi)
		pthread_mutexattr_setprotocol(&ma, PTHREAD_PRIO_INHERIT);
	pthread_mutex_init(&s->m, &ma);
	pthread_mutexattr_destroy(&ma);
	pthread_condattr_init(&ca);
	pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
	pthread_cond_init(&s->cv, &ca);
	pthread_condattr_destroy(&ca);
	s->turn = 0;
	s->taken[0] = s->taken[1] = 0;
	s->wrong = 0;

	pid = fork();
	if (pid == 0) {
		/* The scheduler keeps a child where it was forked: on the next
		 * processor the two really run at the same moment. */
		cpu_set_t set;

		CPU_ZERO(&set);
		CPU_SET(sysconf(_SC_NPROCESSORS_ONLN) > 1 ? 1 : 0, &set);
		if (sched_setaffinity(0, sizeof(set), &set) != 0)
			_exit(98);
		_exit(play(s, 1, turns));
	}
	rc = pid > 0 ? play(s, 0, turns) : -1;
	if (pid > 0)
		waitpid(pid, &status, 0);
	check(rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && s->taken[0] == turns &&
		      s->taken[1] == turns && s->wrong == 0,
	      name, "parent %d, child status %#x (signal %d), turns %d/%d, %d out of order", rc, status,
	      WIFSIGNALED(status) ? WTERMSIG(status) : 0, s->taken[0], s->taken[1], s->wrong);
	pthread_cond_destroy(&s->cv);
	pthread_mutex_destroy(&s->m);
	munmap((char *)s - 4096, 2 * 4096);
}

int main(int argc, char **argv)
{
	(void)argc;
	const char *env = getenv("t_pshared_turns");
	int turns = env ? atoi(env) : 2000;

	tap_start(argv[0]);
	for (int file = 1; file >= 0; file--)
		for (int pi = 0; pi < 2; pi++)
			one_case(file, pi, turns);
	return tap_end();
}
