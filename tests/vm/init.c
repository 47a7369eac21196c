/* The VM test runner: process 1 of a test boot.  Runs every program in
 * /bin that starts with "t_", in name order, each in its own child; reaps
 * every child and every orphan handed to it; reports one TAP line per
 * program on the console (the program's own checks are indented under
 * it), with /sys, /dev (devtmpfs) and /dev/pts mounted for them (only
 * those that $vmonly names, a comma-separated list, when that is set), and
 * ends the run with reboot(2) once the terminal has sent it all.  With $vminit_dies set it
 * runs nothing and ends at once instead, by exit(3) ("exit3") or by
 * SIGSEGV ("segv"): the kernel must not go on without process 1. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#define MAX_TESTS 256

static int run_one(const char *path)
{
	int status = 0;
	pid_t pid = fork();

	if (pid < 0)
		return -1;
	if (pid == 0) {
		char *argv[] = { (char *)path, NULL };

		execv(path, argv);
		_exit(127);
	}
	/* Orphans of earlier tests come back here too: reap them as well. */
	for (;;) {
		pid_t w = waitpid(-1, &status, 0);

		if (w == pid)
			break;
		if (w < 0 && errno != EINTR)
			return -1;
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* Whether name is one of the comma-separated names of list. */
static int listed(const char *list, const char *name)
{
	size_t n = strlen(name);

	for (const char *p = list; *p; p += strcspn(p, ","), p += *p == ',') {
		if (strcspn(p, ",") == n && !strncmp(p, name, n))
			return 1;
	}
	return 0;
}

static int by_name(const void *a, const void *b)
{
	return strcmp(*(char *const *)a, *(char *const *)b);
}

/* What the kernel handed process 1 from its command line, for the harness
 * to compare. */
static void show_vector(const char *what, char **v)
{
	printf("# init %s:", what);
	for (; *v; v++)
		printf(" %s", *v);
	printf("\n");
}

int main(int argc, char **argv, char **envp)
{
	char *names[MAX_TESTS];
	int count = 0, failed = 0;
	/* A boot that needs other hardware runs only the programs it is for. */
	const char *only = getenv("vmonly");
	DIR *d = opendir("/bin");
	struct dirent *e;

	(void)argc;
	setvbuf(stdout, NULL, _IONBF, 0);
	show_vector("argv", argv);
	show_vector("envp", envp);
	if (getenv("vminit_dies")) {
		printf("# init: dying by %s\n", getenv("vminit_dies"));
		if (!strcmp(getenv("vminit_dies"), "segv"))
			*(volatile int *)0 = 0;
		exit(3);
	}
	/* Programs (and busybox's ps) find processes under /proc. */
	mkdir("/proc", 0555);
	if (mount("proc", "/proc", "proc", 0, NULL))
		printf("# init: mount /proc: %s\n", strerror(errno));
	while (d && (e = readdir(d)) && count < MAX_TESTS)
		if (!strncmp(e->d_name, "t_", 2) && (!only || listed(only, e->d_name)))
			names[count++] = strdup(e->d_name);
	if (d)
		closedir(d);
	qsort(names, count, sizeof(names[0]), by_name);
	/* The programs find the kernel's objects where a system keeps them. */
	mkdir("/sys", 0755);
	if (mount("sysfs", "/sys", "sysfs", 0, NULL) != 0)
		printf("# init: mounting /sys: %s\n", strerror(errno));
	/* Device nodes come from the kernel's own instance, as on a system
	 * without a device manager. */
	mkdir("/dev", 0755);
	if (mount("devtmpfs", "/dev", "devtmpfs", 0, NULL) != 0)
		printf("# init: mounting /dev: %s\n", strerror(errno));
	/* Pseudo-terminal slaves appear where programs look for them. */
	mkdir("/dev/pts", 0755);
	if (mount("devpts", "/dev/pts", "devpts", 0, NULL) != 0)
		printf("# init: mounting /dev/pts: %s\n", strerror(errno));

	for (int i = 0; i < count; i++) {
		char path[300];

		snprintf(path, sizeof(path), "/bin/%s", names[i]);
		int rc = run_one(path);
		if (rc) {
			failed++;
			printf("not ok %d %s (status %d)\n", i + 1, names[i], rc);
		} else {
			printf("ok %d %s\n", i + 1, names[i]);
		}
	}
	printf("1..%d\n", count);
	while (waitpid(-1, NULL, WNOHANG) > 0)
		;
	/* The restart must not cut off what the terminal has yet to send. */
	tcdrain(1);
	sync();
	if (getpid() == 1)
		reboot(RB_AUTOBOOT);
	return failed != 0;
}
