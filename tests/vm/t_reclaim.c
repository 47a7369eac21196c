/* Memory pressure from user space: oom_score follows oom_score_adj; a
 * child touching more than the machine's memory is killed by the OOM
 * killer (and reaped) while a sibling that may never be killed survives;
 * kswapd0 works meanwhile and the dentry cache gives unused entries
 * back, under pressure and through drop_caches. */
#define _GNU_SOURCE
#include "tap.h"
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static long read_long(const char *path, int field)
{
	char buf[256];
	int fd = open(path, O_RDONLY);
	ssize_t n;
	long v = -1;

	if (fd < 0)
		return -1;
	n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	if (n <= 0)
		return -1;
	buf[n] = 0;
	char *p = buf;
	for (int i = 0; i <= field; i++) {
		char *end;

		v = strtol(p, &end, 10);
		if (end == p)
			return -1;
		p = end;
	}
	return v;
}

static int write_str(const char *path, const char *s)
{
	int fd = open(path, O_WRONLY);
	ssize_t n;

	if (fd < 0)
		return -errno;
	n = write(fd, s, strlen(s));
	close(fd);
	return n == (ssize_t)strlen(s) ? 0 : -errno;
}

/* Maps and touches bytes of private memory; without a reservation, since
 * the commit check refuses mappings long before memory runs out. */
static char *touch(size_t bytes)
{
	char *p = mmap(NULL, bytes, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);

	if (p == MAP_FAILED)
		return NULL;
	for (size_t i = 0; i < bytes; i += 4096)
		p[i] = 1;
	return p;
}

/* ---------------------------------------------------------------- */

static void oom_score_follows_adj(void)
{
	int fds[2];
	long got[3] = { -1, -1, -1 };

	if (pipe(fds))
		return;
	pid_t pid = fork();
	if (pid == 0) {
		long s[3];

		touch(16 << 20);
		write_str("/proc/self/oom_score_adj", "0");
		s[0] = read_long("/proc/self/oom_score", 0);
		write_str("/proc/self/oom_score_adj", "1000");
		s[1] = read_long("/proc/self/oom_score", 0);
		write_str("/proc/self/oom_score_adj", "-1000");
		s[2] = read_long("/proc/self/oom_score", 0);
		write(fds[1], s, sizeof(s));
		_exit(0);
	}
	close(fds[1]);
	read(fds[0], got, sizeof(got));
	close(fds[0]);
	waitpid(pid, NULL, 0);
	check(got[0] > 0 && got[0] < 1000, "a task using memory has an oom_score", "%ld", got[0]);
	/* The adjustment counts whole thousandths of memory: on a machine of
	 * about 65000 pages that is up to 1000 * 999 / 65000, some 15 points,
	 * short of 1000 (pages poisoned by earlier programs move the total). */
	check(got[1] - got[0] >= 980 && got[1] - got[0] <= 1010,
	      "oom_score_adj 1000 adds about 1000", "%ld -> %ld", got[0], got[1]);
	check(got[2] == 0, "oom_score_adj -1000 reads 0", "%ld", got[2]);
}

static pid_t find_task(const char *comm)
{
	DIR *d = opendir("/proc");
	struct dirent *e;
	pid_t found = 0;

	while (d && !found && (e = readdir(d))) {
		char path[300], buf[64] = "";
		int fd;

		if (e->d_name[0] < '0' || e->d_name[0] > '9')
			continue;
		snprintf(path, sizeof(path), "/proc/%s/comm", e->d_name);
		fd = open(path, O_RDONLY);
		if (fd < 0)
			continue;
		ssize_t n = read(fd, buf, sizeof(buf) - 1);
		close(fd);
		if (n > 0 && buf[n - 1] == '\n')
			buf[n - 1] = 0;
		if (!strcmp(buf, comm))
			found = atoi(e->d_name);
	}
	if (d)
		closedir(d);
	return found;
}

/* Looks at every name under dir, so that each leaves a dentry behind. */
static int walk(const char *dir, int depth)
{
	DIR *d = opendir(dir);
	struct dirent *e;
	int n = 0;

	if (!d)
		return 0;
	while ((e = readdir(d))) {
		char path[512];
		struct stat st;

		if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
			continue;
		snprintf(path, sizeof(path), "%s/%s", dir, e->d_name);
		if (lstat(path, &st))
			continue;
		n++;
		if (S_ISDIR(st.st_mode) && depth > 0)
			n += walk(path, depth - 1);
	}
	closedir(d);
	return n;
}

static long unused_dentries(void)
{
	return read_long("/proc/sys/fs/dentry-state", 1);
}

/* A thread of the idle class: once killed it exits only when nothing
 * else wants its CPU, the reaper included. */
static void *idle_thread(void *arg)
{
	struct sched_param sp = { 0 };

	(void)arg;
	syscall(SYS_sched_setscheduler, 0, SCHED_IDLE, &sp);
	for (;;)
		pause();
	return NULL;
}

struct seen {
	int invoked, kill, sacrifice, killed, reaped;
};

static void scan_kmsg(int fd, pid_t victim, struct seen *s)
{
	char buf[8192], want[64];

	snprintf(want, sizeof(want), "Killed process %d (", victim);
	for (;;) {
		ssize_t n = read(fd, buf, sizeof(buf) - 1);

		if (n < 0 && errno == EPIPE)
			continue;
		if (n <= 0)
			break;
		buf[n] = 0;
		s->invoked |= !!strstr(buf, "invoked oom-killer: gfp_mask=");
		s->kill |= !!strstr(buf, "Out of memory: Kill process ");
		s->sacrifice |= !!strstr(buf, " or sacrifice child");
		s->killed |= !!strstr(buf, want);
		s->reaped |= !!strstr(buf, "oom_reaper: reaped process ");
	}
}

static void oom_kills_the_hog(void)
{
	pid_t kswapd = find_task("kswapd0");
	char path[64];

	check(kswapd > 0, "kswapd0 runs", "not found");
	snprintf(path, sizeof(path), "/proc/%d/schedstat", kswapd);
	long kswapd_ns = read_long(path, 0);
	pid_t reaper = find_task("oom_reaper");
	char reaper_path[64];

	check(reaper > 0, "oom_reaper runs", "not found");
	snprintf(reaper_path, sizeof(reaper_path), "/proc/%d/schedstat", reaper);
	long reaper_ns = read_long(reaper_path, 0);

	walk("/sys", 6);
	long unused = unused_dentries();

	int kmsg = open("/dev/kmsg", O_RDONLY | O_NONBLOCK);
	if (kmsg >= 0)
		lseek(kmsg, 0, SEEK_END);

	pid_t safe = fork();
	if (safe == 0) {
		write_str("/proc/self/oom_score_adj", "-1000");
		touch(8 << 20);
		for (;;)
			pause();
	}
	pid_t hog = fork();
	if (hog == 0) {
		/* Threads that must all exit before the address space goes,
		 * on one CPU and behind everything else there: the reaper finds
		 * the address space still there to reap. */
		pthread_attr_t attr;
		pthread_t t;
		cpu_set_t one;

		CPU_ZERO(&one);
		CPU_SET(0, &one);
		sched_setaffinity(0, sizeof(one), &one);

		pthread_attr_init(&attr);
		pthread_attr_setstacksize(&attr, 64 << 10);
		for (int i = 0; i < 32; i++)
			pthread_create(&t, &attr, idle_thread, NULL);
		/* And the thread that runs out of memory keeps its CPU until
		 * it is gone, so the others start exiting only after it. */
		struct sched_param fifo = { .sched_priority = 1 };
		syscall(SYS_sched_setscheduler, 0, SCHED_FIFO, &fifo);
		/* More than the machine has: it never returns. */
		_exit(touch((size_t)1 << 30) ? 4 : 3);
	}
	int status = 0;
	waitpid(hog, &status, 0);
	check(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the hog dies of SIGKILL",
	      "status %#x", status);
	check(waitpid(safe, NULL, WNOHANG) == 0, "a task with oom_score_adj -1000 survives",
	      "it is gone");
	kill(safe, SIGKILL);
	waitpid(safe, NULL, 0);

	struct seen s = { 0 };
	long reaper_after = reaper_ns;
	/* The reaper reports on its own time.  It says nothing when the
	 * address space had no user left by the time it took the victim
	 * (the threads above make that rare, not impossible on a slow
	 * host): it must then at least have run for it. */
	for (int i = 0; i < 50 && kmsg >= 0; i++) {
		scan_kmsg(kmsg, hog, &s);
		reaper_after = read_long(reaper_path, 0);
		if (s.invoked && s.killed && (s.reaped || reaper_after > reaper_ns))
			break;
		usleep(100000);
	}
	if (kmsg >= 0)
		close(kmsg);
	check(s.invoked, "the log shows who invoked the OOM killer", "no \"invoked oom-killer\"");
	check(s.kill && s.sacrifice, "the log names the chosen process",
	      "no \"Out of memory: Kill process ... or sacrifice child\"");
	check(s.killed, "the log names the hog as killed", "no \"Killed process %d\"", hog);
	check(s.reaped || (reaper_ns >= 0 && reaper_after > reaper_ns),
	      "the OOM reaper reaped it, or ran for it once it had exited",
	      "no \"oom_reaper: reaped process\" and the reaper never ran (%ld -> %ld ns)",
	      reaper_ns, reaper_after);
	if (!s.reaped)
		printf("# the hog's address space was gone before the reaper came\n");

	long kswapd_after = read_long(path, 0);
	check(kswapd_ns >= 0 && kswapd_after > kswapd_ns, "kswapd0 worked under the pressure",
	      "%ld -> %ld ns", kswapd_ns, kswapd_after);
	long after = unused_dentries();
	check(unused > 100 && after < unused, "unused dentries were given back under pressure",
	      "%ld -> %ld", unused, after);
}

static void drop_caches_prunes_dentries(void)
{
	walk("/sys", 6);
	long before = unused_dentries();
	int r = write_str("/proc/sys/vm/drop_caches", "2");
	long after = unused_dentries();

	check(r == 0 && before > 100 && after < before / 2,
	      "drop_caches 2 shrinks the unused dentries", "write %d, %ld -> %ld", r, before, after);
}

int main(int argc, char **argv)
{
	(void)argc;
	tap_start(argv[0]);
	oom_score_follows_adj();
	oom_kills_the_hog();
	drop_caches_prunes_dentries();
	return tap_end();
}
