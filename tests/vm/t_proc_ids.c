/* The settings files of a process: the two scales of the out-of-memory
 * adjustment, their limits and rights, the core-dump filter, the badness
 * and the audit ids. */
#define _GNU_SOURCE
#include "tap.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static int write_file(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	ssize_t r;

	if (fd < 0)
		return -errno;
	r = write(fd, text, strlen(text));
	r = r < 0 ? -errno : r;
	close(fd);
	return (int)r;
}

static const char *read_file(const char *path)
{
	static char buf[64];
	int fd = open(path, O_RDONLY);
	ssize_t r;

	if (fd < 0)
		return "(open failed)";
	r = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	buf[r > 0 ? r : 0] = 0;
	return buf;
}

static void test_oom_adj(void)
{
	static const struct {
		const char *file, *value;
		int result;	/* 0: the write's count */
		const char *score_adj, *adj;
	} cases[] = {
		{ "oom_adj", "-17", 0, "-1000\n", "-17\n" },
		{ "oom_adj", "15", 0, "1000\n", "15\n" },
		{ "oom_adj", "8\n", 0, "470\n", "7\n" },
		{ "oom_adj", "16", -EINVAL, "470\n", "7\n" },
		{ "oom_adj", "0x3", 0, "176\n", "2\n" },
		{ "oom_score_adj", "1001", -EINVAL, "176\n", "2\n" },
		{ "oom_score_adj", "-1000", 0, "-1000\n", "-17\n" },
		{ "oom_score_adj", " 300 ", 0, "300\n", "5\n" },
		{ "oom_score_adj", "x", -EINVAL, "300\n", "5\n" },
	};
	char name[96], path[64];
	unsigned int i;

	for (i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int r;

		snprintf(path, sizeof(path), "/proc/self/%s", cases[i].file);
		r = write_file(path, cases[i].value);
		snprintf(name, sizeof(name), "%s <- \"%s\"", cases[i].file, cases[i].value);
		check(cases[i].result ? r == cases[i].result : r == (int)strlen(cases[i].value),
		      name, "write gave %d", r);
		const char *sa = read_file("/proc/self/oom_score_adj");

		snprintf(name, sizeof(name), "then oom_score_adj reads %.6s", cases[i].score_adj);
		check(!strcmp(sa, cases[i].score_adj), name, "read \"%s\"", sa);
		const char *a = read_file("/proc/self/oom_adj");

		snprintf(name, sizeof(name), "then oom_adj reads %.6s", cases[i].adj);
		check(!strcmp(a, cases[i].adj), name, "read \"%s\"", a);
	}

	/* Reads at an offset work as on a regular file. */
	int fd = open("/proc/self/oom_score_adj", O_RDONLY);
	char b[8] = { 0 };
	ssize_t n = pread(fd, b, sizeof(b) - 1, 1);

	check(n == 3 && !strcmp(b, "00\n"), "a read at an offset", "%zd \"%s\"", n, b);
	close(fd);

	/* Without the resource capability: the legacy scale cannot go lower,
	 * the current one not below its recorded minimum. */
	pid_t pid = fork();

	if (pid == 0) {
		int bad = 0;

		/* Root's last write (300) recorded the minimum. */
		if (setgid(65534) || setuid(65534) || prctl(PR_SET_DUMPABLE, 1))
			_exit(99);
		bad |= write_file("/proc/self/oom_adj", "0") != -EACCES;
		bad |= (write_file("/proc/self/oom_score_adj", "500") != 3) << 1;
		bad |= (write_file("/proc/self/oom_score_adj", "400") != 3) << 2;
		bad |= (write_file("/proc/self/oom_score_adj", "200") != -EACCES) << 3;
		_exit(bad);
	}
	int st = 0;

	waitpid(pid, &st, 0);
	check(WIFEXITED(st) && WEXITSTATUS(st) == 0, "unprivileged lowering rules",
	      "status %#x", st);
	write_file("/proc/self/oom_score_adj", "0");
}

static void test_coredump_filter(void)
{
	int r = write_file("/proc/self/coredump_filter", "0x1ff");
	const char *t = read_file("/proc/self/coredump_filter");

	check(r == 5 && !strcmp(t, "000001ff\n"), "coredump_filter 0x1ff reads 000001ff",
	      "%d \"%s\"", r, t);
	r = write_file("/proc/self/coredump_filter", "0x200");
	t = read_file("/proc/self/coredump_filter");
	check(r == 5 && !strcmp(t, "00000000\n"), "0x200 clears all nine bits", "%d \"%s\"", r, t);
	r = write_file("/proc/self/coredump_filter", "33");
	t = read_file("/proc/self/coredump_filter");
	check(r == 2 && !strcmp(t, "00000021\n"), "33 reads 00000021", "%d \"%s\"", r, t);
	t = read_file("/proc/2/coredump_filter");
	check(!strcmp(t, ""), "a kernel thread's is empty", "\"%s\"", t);
}

static void test_score_and_login(void)
{
	char *end;
	const char *t = read_file("/proc/self/oom_score");
	unsigned long score = strtoul(t, &end, 10);

	check(end != t && !strcmp(end, "\n") && score <= 2000, "oom_score reads a number in range",
	      "\"%s\"", t);
	t = read_file("/proc/self/loginuid");
	check(!strcmp(t, "4294967295"), "loginuid reads 4294967295 while unset", "\"%s\"", t);
	t = read_file("/proc/self/sessionid");
	check(!strcmp(t, "4294967295"), "sessionid reads 4294967295 while unset", "\"%s\"", t);
	check(write_file("/proc/1/loginuid", "5") == -EPERM, "another task's loginuid: EPERM", "");

	int fd = open("/proc/self/loginuid", O_WRONLY);
	ssize_t r = pwrite(fd, "5", 1, 1);

	check(r == -1 && errno == EINVAL, "loginuid written at an offset: EINVAL", "%zd %d", r,
	      errno);
	close(fd);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	test_oom_adj();
	test_coredump_filter();
	test_score_and_login();
	return tap_end();
}
