/* The per-process files of /proc as programs read them: the argument,
 * environment and auxiliary-vector areas, another process's memory, the
 * status text of a zombie and of a kernel thread, the command name and
 * its rules, the timer slack, a thread's children and the system call a
 * blocked process waits in.  With "a" as its name and "b" as its one
 * argument the program is the probe whose argument area the checks read:
 * it says it is ready on descriptor 3 and waits on descriptor 4. */
#define _GNU_SOURCE
#include "tap.h"
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "read_text.h"

#define SELF "/bin/t_proc_files"

extern char **environ;

static int write_file(const char *path, const char *text, size_t len)
{
	int fd = open(path, O_WRONLY);
	ssize_t r;

	if (fd < 0)
		return -errno;
	r = write(fd, text, len);
	r = r < 0 ? -errno : r;
	close(fd);
	return (int)r;
}

/* A child that execs the probe with the arguments a and b; ready once it
 * has, and it runs until its descriptor 4 is closed. */
struct probe {
	pid_t pid;
	int go;		/* write end of the probe's descriptor 4 */
};

static int start_probe(struct probe *p, char *const argv[], char *const envp[])
{
	int ready[2], go[2];
	char c;

	if (pipe(ready) || pipe(go))
		return -1;
	p->pid = fork();
	if (p->pid == 0) {
		/* Out of the way first: the pipes may be 3 and 4 themselves. */
		int r = fcntl(ready[1], F_DUPFD, 10), g = fcntl(go[0], F_DUPFD, 10);

		close(ready[0]);
		close(go[1]);
		dup2(r, 3);
		dup2(g, 4);
		execve(SELF, argv, envp);
		_exit(127);
	}
	close(ready[1]);
	close(go[0]);
	p->go = go[1];
	if (p->pid < 0 || read(ready[0], &c, 1) != 1) {
		close(ready[0]);
		return -1;
	}
	close(ready[0]);
	return 0;
}

static void stop_probe(struct probe *p)
{
	close(p->go);
	waitpid(p->pid, NULL, 0);
}

static void check_cmdline(void)
{
	struct probe p;
	char path[64], buf[256];
	ssize_t n;

	if (start_probe(&p, (char *const[]){ "a", "b", NULL }, environ)) {
		check(0, "cmdline probe", "could not start the probe");
		return;
	}
	snprintf(path, sizeof(path), "/proc/%d/cmdline", p.pid);
	n = slurp(path, buf, sizeof(buf), sizeof(buf));
	check(n == 4 && !memcmp(buf, "a\0b\0", 4), "cmdline after exec is a, NUL, b, NUL",
	      "%zd bytes", n);
	n = slurp(path, buf, sizeof(buf), 1);
	check(n == 4 && !memcmp(buf, "a\0b\0", 4), "cmdline in 1-byte reads", "%zd bytes", n);

	/* The probe blocks in read(4, ...): number 0, first argument 4. */
	snprintf(path, sizeof(path), "/proc/%d/syscall", p.pid);
	for (int i = 0; i < 500; i++) {
		n = slurp(path, buf, sizeof(buf), sizeof(buf));
		if (n > 0 && !strncmp(buf, "0 0x4 ", 6))
			break;
		usleep(10000);
	}
	check(n > 0 && !strncmp(buf, "0 0x4 ", 6), "syscall of a blocked process", "%s", buf);

	snprintf(path, sizeof(path), "/proc/%d/comm", p.pid);
	check(write_file(path, "x", 1) == -EINVAL, "another process's comm cannot be written",
	      "%d", write_file(path, "x", 1));
	n = slurp(path, buf, sizeof(buf), sizeof(buf));
	check(n == 13 && !strcmp(buf, "t_proc_files\n"), "its comm is what exec set", "%s", buf);

	/* The probe is the only child: the thread's children list it. */
	snprintf(path, sizeof(path), "/proc/self/task/%d/children", getpid());
	n = slurp(path, buf, sizeof(buf), sizeof(buf));
	char want[32];
	snprintf(want, sizeof(want), "%d ", p.pid);
	check(n > 0 && !strcmp(buf, want), "children lists the probe", "'%s' for '%s'", buf, want);

	stop_probe(&p);

	n = slurp("/proc/2/cmdline", buf, sizeof(buf), sizeof(buf));
	check(n == 0, "a kernel thread's cmdline is empty", "%zd", n);

	/* A probe that wrote one string over its arguments, 10 bytes into
	 * its environment: the string, continued there, up to its NUL. */
	if (start_probe(&p, (char *const[]){ "c", "d", NULL },
			(char *const[]){ "E=0123456789abcdef", NULL })) {
		check(0, "rewritten cmdline probe", "could not start the probe");
		return;
	}
	snprintf(path, sizeof(path), "/proc/%d/cmdline", p.pid);
	n = slurp(path, buf, sizeof(buf), sizeof(buf));
	check(n == 14 && !memcmp(buf, "XXXXXXXXXXXXXX", 14),
	      "a cmdline written over runs into the environment", "%zd bytes: %.*s", n, (int)n, buf);
	n = slurp(path, buf, sizeof(buf), 3);
	check(n == 14, "the same in 3-byte reads", "%zd", n);
	stop_probe(&p);
}

static void check_timers(void)
{
	struct sigevent sev = { 0 };
	timer_t id;
	char buf[512], want[64];

	sev.sigev_notify = SIGEV_SIGNAL;
	sev.sigev_signo = SIGUSR1;
	sev.sigev_value.sival_ptr = (void *)0x1234;
	if (timer_create(CLOCK_MONOTONIC, &sev, &id)) {
		check(0, "timers", "timer_create: %s", strerror(errno));
		return;
	}
	snprintf(want, sizeof(want), "\nnotify: signal/pid.%d\nClockID: 1\n", getpid());
	check(slurp("/proc/self/timers", buf, sizeof(buf), sizeof(buf)) > 0 &&
		      !strncmp(buf, "ID: 0\nsignal: 10/", 17) && strstr(buf, "1234\n") &&
		      strstr(buf, want), "timers shows the timer", "%s", buf);
	timer_delete(id);
	check(slurp("/proc/self/timers", buf, sizeof(buf), sizeof(buf)) == 0, "and no more once deleted",
	      "%s", buf);
}

static void check_mem(void)
{
	static volatile unsigned long target = 0x1122334455667788UL;
	long page = sysconf(_SC_PAGESIZE);
	unsigned long v = 0;
	char *map;
	char buf[8192];
	int fd = open("/proc/self/mem", O_RDWR);

	check(fd >= 0, "mem opens", "%s", strerror(errno));
	if (fd < 0)
		return;
	check(pread(fd, &v, sizeof(v), (off_t)(unsigned long)&target) == sizeof(v) &&
		      v == 0x1122334455667788UL, "mem reads a variable", "%lx", v);
	errno = 0;
	check(pread(fd, buf, 16, 0x1000) == -1 && errno == EIO, "mem at an unmapped address: EIO",
	      "%s", strerror(errno));
	errno = 0;
	check(lseek(fd, 0, SEEK_END) == -1 && errno == EINVAL, "mem seek from the end: EINVAL",
	      "%s", strerror(errno));

	/* A read running off the end of a mapping returns the mapped part. */
	map = mmap(NULL, (size_t)page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (map != MAP_FAILED) {
		memset(map, 'm', (size_t)page);
		munmap(map + page, (size_t)page);
		ssize_t n = pread(fd, buf, (size_t)page * 2, (off_t)(unsigned long)map);
		check(n == page && buf[0] == 'm' && buf[page - 1] == 'm',
		      "mem read into a hole returns the mapped part", "%zd", n);

		/* A debugger writes through a read-only mapping. */
		mprotect(map, (size_t)page, PROT_READ);
		n = pwrite(fd, "W", 1, (off_t)(unsigned long)map);
		check(n == 1 && map[0] == 'W', "mem writes through a read-only mapping", "%zd %c", n,
		      map[0]);
		munmap(map, (size_t)page);
	}
	close(fd);
}

static void check_auxv_environ(void)
{
	static unsigned long av[128];
	static char buf[16384];
	ssize_t n = slurp("/proc/self/auxv", (char *)av, sizeof(av), sizeof(av));
	int pagesz = 0;

	check(n > 0 && n % 16 == 0 && av[n / 8 - 2] == 0, "auxv is pairs ending with a zero type",
	      "%zd bytes", n);
	for (ssize_t i = 0; i + 1 < n / 8; i += 2)
		if (av[i] == 6 /* AT_PAGESZ */)
			pagesz = (int)av[i + 1];
	check(pagesz == 4096, "auxv has the page size", "%d", pagesz);

	size_t len = 0;
	for (char **e = environ; *e; e++)
		len += strlen(*e) + 1;
	n = slurp("/proc/self/environ", buf, sizeof(buf), 7);
	check(n == (ssize_t)len && (!environ[0] || !strcmp(buf, environ[0])),
	      "environ is the environment strings", "%zd for %zu", n, len);
}

/* Files opened on a process read as ended once it is gone. */
static void check_after_exit(void)
{
	int go[2];
	char path[64], c;
	int fds[2];
	const char *names[2] = { "mem", "environ" };
	pid_t pid;

	if (pipe(go))
		return;
	pid = fork();
	if (pid == 0) {
		close(go[1]);
		read(go[0], &c, 1);
		_exit(0);
	}
	close(go[0]);
	for (int i = 0; i < 2; i++) {
		snprintf(path, sizeof(path), "/proc/%d/%s", pid, names[i]);
		fds[i] = open(path, O_RDONLY);
	}
	close(go[1]);
	waitpid(pid, NULL, 0);
	for (int i = 0; i < 2; i++) {
		char buf[64];
		ssize_t n = fds[i] >= 0 ? pread(fds[i], buf, sizeof(buf), 0x400000) : -2;

		if (i)
			n = fds[i] >= 0 ? read(fds[i], buf, sizeof(buf)) : -2;
		check(n == 0, names[i], "read after exit: %zd", n);
		if (fds[i] >= 0)
			close(fds[i]);
	}
}

static void check_zombie_and_kthread(void)
{
	char path[64], buf[4096];
	pid_t pid = fork();
	int zombie = 0;

	if (pid == 0)
		_exit(3);
	snprintf(path, sizeof(path), "/proc/%d/status", pid);
	for (int i = 0; i < 500 && !zombie; i++) {
		if (slurp(path, buf, sizeof(buf), sizeof(buf)) > 0 && strstr(buf, "\nState:\tZ (zombie)\n"))
			zombie = 1;
		else
			usleep(10000);
	}
	check(zombie, "a zombie's status", "%s", buf);
	snprintf(path, sizeof(path), "/proc/%d/stat", pid);
	char want[32];
	snprintf(want, sizeof(want), "%d (t_proc_files) Z ", pid);
	check(slurp(path, buf, sizeof(buf), sizeof(buf)) > 0 && !strncmp(buf, want, strlen(want)),
	      "a zombie's stat", "%s", buf);
	waitpid(pid, NULL, 0);

	check(slurp("/proc/2/statm", buf, sizeof(buf), sizeof(buf)) == 14 &&
		      !strcmp(buf, "0 0 0 0 0 0 0\n"), "a kernel thread's statm", "%s", buf);
	check(slurp("/proc/2/stat", buf, sizeof(buf), sizeof(buf)) > 0 &&
		      !strncmp(buf, "2 (kthreadd) S 0 ", 17), "kthreadd's stat", "%s", buf);
	check(slurp("/proc/self/wchan", buf, sizeof(buf), sizeof(buf)) == 1 && !strcmp(buf, "0"),
	      "a running task's wchan", "%s", buf);
	check(slurp("/proc/self/limits", buf, sizeof(buf), sizeof(buf)) > 0 &&
		      !strncmp(buf, "Limit                     Soft Limit           Hard Limit           Units     \nMax cpu time   ", 94),
	      "limits", "%s", buf);
}

static pid_t sibling_tid;
static volatile int sibling_go;

static void *sibling(void *arg)
{
	sibling_tid = (pid_t)syscall(SYS_gettid);
	while (!sibling_go)
		usleep(1000);
	return NULL;
}

static void check_comm_and_slack(void)
{
	char buf[4096], path[96];
	pthread_t th;

	check(write_file("/proc/self/comm", "abcdefghijklmnopqrst", 20) == 20,
	      "comm takes a 20-character write", "%s", strerror(errno));
	check(slurp("/proc/self/comm", buf, sizeof(buf), sizeof(buf)) == 16 &&
		      !strcmp(buf, "abcdefghijklmno\n"), "comm keeps 15 characters", "%s", buf);

	/* A thread names its sibling through task/T/comm. */
	if (pthread_create(&th, NULL, sibling, NULL) == 0) {
		while (!sibling_tid)
			usleep(1000);
		snprintf(path, sizeof(path), "/proc/self/task/%d/comm", sibling_tid);
		check(write_file(path, "sib", 3) == 3, "a sibling's comm can be written", "%s", strerror(errno));
		check(slurp(path, buf, sizeof(buf), sizeof(buf)) > 0 && !strcmp(buf, "sib\n"),
		      "the sibling's new name", "%s", buf);
		sibling_go = 1;
		pthread_join(th, NULL);
	}
	write_file("/proc/self/comm", "t_proc_files", 12);

	check(slurp("/proc/self/timerslack_ns", buf, sizeof(buf), sizeof(buf)) > 0 &&
		      !strcmp(buf, "50000\n"), "timer slack starts at the default", "%s", buf);
	check(write_file("/proc/self/timerslack_ns", "12345", 5) == 5 &&
		      slurp("/proc/self/timerslack_ns", buf, sizeof(buf), sizeof(buf)) > 0 &&
		      !strcmp(buf, "12345\n"), "timer slack set", "%s", buf);
	check(write_file("/proc/self/timerslack_ns", "0", 1) == 1 &&
		      slurp("/proc/self/timerslack_ns", buf, sizeof(buf), sizeof(buf)) > 0 &&
		      !strcmp(buf, "50000\n"), "timer slack 0 restores the default", "%s", buf);

	check(slurp("/proc/self/status", buf, sizeof(buf), sizeof(buf)) > 0 &&
		      !strncmp(buf, "Name:\tt_proc_files\nUmask:\t", 26) && strstr(buf, "\nVmRSS:\t"),
	      "own status", "%.60s", buf);
}

int main(int argc, char **argv)
{
	if (argc == 2 && (!strcmp(argv[0], "a") || !strcmp(argv[0], "c"))) {
		char c;

		if (argv[0][0] == 'c') {
			memset(argv[0], 'X', 14);
			argv[0][14] = 0;
		}

		write(3, "r", 1);
		read(4, &c, 1);
		return 0;
	}
	tap_start(argv[0]);
	check_cmdline();
	check_mem();
	check_auxv_environ();
	check_after_exit();
	check_zombie_and_kthread();
	check_comm_and_slack();
	check_timers();
	return tap_end();
}
