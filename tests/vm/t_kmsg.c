/* The kernel log as programs read it: /dev/kmsg records, injected lines
 * and their priorities, seeking, a reader that fell behind, the log system
 * call's actions and refusals, and the destructive reader /proc/kmsg. */
#define _GNU_SOURCE
#include "tap.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/klog.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

struct rec {
	unsigned int prio;
	unsigned long long seq, usec;
	char mark;
	char text[1024];
};

/* One record read from fd into r: its length, or -errno. */
static ssize_t read_rec(int fd, struct rec *r, size_t size)
{
	char buf[8192];
	ssize_t n = read(fd, buf, size < sizeof(buf) ? size : sizeof(buf));
	int off = 0;

	if (n < 0)
		return -errno;
	buf[n] = 0;
	if (sscanf(buf, "%u,%llu,%llu,%c;%n", &r->prio, &r->seq, &r->usec, &r->mark, &off) != 4 ||
	    !off || buf[n - 1] != '\n')
		return -1000;
	snprintf(r->text, sizeof(r->text), "%.*s", (int)(n - off - 1), buf + off);
	return n;
}

/* Reads records until one with this text; 0 when found, else the last
 * read's result. */
static ssize_t find_rec(int fd, const char *text, struct rec *r)
{
	for (;;) {
		ssize_t n = read_rec(fd, r, 8192);

		if (n < 0 && n != -EPIPE)
			return n;
		if (n > 0 && !strcmp(r->text, text))
			return 0;
	}
}

/* Writes one line through its own open file (each open file has its own
 * write rate limit). */
static ssize_t emit(const char *line)
{
	int fd = open("/dev/kmsg", O_WRONLY);
	ssize_t n;

	if (fd < 0)
		return -errno;
	n = write(fd, line, strlen(line));
	if (n < 0)
		n = -errno;
	close(fd);
	return n;
}

/* Whether text has a line "<prio>[time] line" (the time is optional). */
static int has_line(const char *text, const char *prio, const char *line)
{
	for (const char *p = text; p && *p; p = strchr(p, '\n'), p = p ? p + 1 : p) {
		const char *end = strchr(p, '\n');
		size_t n = end ? (size_t)(end - p) : strlen(p), l = strlen(line);

		if (strncmp(p, prio, strlen(prio)) || n < l || strncmp(p + n - l, line, l))
			continue;
		return 1;
	}
	return 0;
}

static int open_reader(void)
{
	int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK);

	if (fd >= 0)
		lseek(fd, 0, SEEK_END);
	return fd;
}

static void check_records(void)
{
	struct rec r;
	int fd = open_reader();
	ssize_t n;

	check(fd >= 0, "open /dev/kmsg for reading", "errno %d", errno);
	n = read_rec(fd, &r, 8192);
	check(n == -EAGAIN, "non-blocking read at the end: EAGAIN", "%zd", n);

	/* A line without a newline waits for the next one to close it. */
	n = emit("<14>open-line");
	check(n == 13 && read_rec(fd, &r, 8192) == -EAGAIN, "a line without a newline is held back",
	      "%zd", n);
	n = emit("<14>hello\n");
	check(n == 10, "a write returns its whole length", "%zd", n);
	check(find_rec(fd, "open-line", &r) == 0 && r.prio == 14,
	      "the held line comes out before the next one", "%s", r.text);
	n = find_rec(fd, "hello", &r);
	check(n == 0 && r.prio == 14 && r.mark == '-', "<14>hello reads back as 14,<seq>,<usec>,-;hello",
	      "%zd prio %u mark %c", n, r.prio, r.mark);
	unsigned long long seq = r.seq;

	emit("<6>level-six\n");
	n = find_rec(fd, "level-six", &r);
	check(n == 0 && r.prio == 14, "a zero facility becomes user (<6> reads as 14)", "%zd prio %u",
	      n, r.prio);
	check(r.seq > seq, "sequence numbers grow", "%llu after %llu", r.seq, seq);

	emit("no-prefix\n");
	n = find_rec(fd, "no-prefix", &r);
	check(n == 0 && r.prio == 8 + 4, "without a prefix: user facility, default level 4", "prio %u",
	      r.prio);

	emit("<27>daemon-err\n");
	n = find_rec(fd, "daemon-err", &r);
	check(n == 0 && r.prio == 27, "<27> keeps facility 3, level 3", "prio %u", r.prio);

	emit("tab\there\n");
	n = find_rec(fd, "tab\\x09here", &r);
	check(n == 0, "control bytes read back escaped", "%zd", n);

	char big[1000];
	memset(big, 'x', sizeof(big) - 1);
	big[sizeof(big) - 1] = 0;
	n = emit(big);
	check(n == -EINVAL, "a write above 992 bytes: EINVAL", "%zd", n);

	/* A read too small for the record loses it; the next read returns the
	 * following one. */
	lseek(fd, 0, SEEK_END);
	emit("small-one\n");
	emit("small-two\n");
	n = read_rec(fd, &r, 4);
	check(n == -EINVAL, "a 4-byte read: EINVAL", "%zd", n);
	n = find_rec(fd, "small-two", &r);
	check(n == 0, "the read after it returns the following record", "%zd", n);

	check(lseek(fd, 1, SEEK_SET) < 0 && errno == ESPIPE, "a non-zero offset: ESPIPE", "errno %d",
	      errno);
	check(lseek(fd, 0, 7) < 0 && errno == EINVAL, "an unknown whence: EINVAL", "errno %d", errno);
	check(lseek(fd, 0, SEEK_SET) == 0, "SEEK_SET", "errno %d", errno);
	n = read_rec(fd, &r, 8192);
	check(n > 0 && r.seq < seq, "after SEEK_SET the oldest record comes first", "%zd seq %llu", n,
	      r.seq);
	check(lseek(fd, 0, SEEK_END) == 0 && read_rec(fd, &r, 8192) == -EAGAIN,
	      "after SEEK_END nothing is unread", "errno %d", errno);
	close(fd);
}

/* A reader that the ring overtook gets EPIPE once, then the oldest record. */
static void check_overrun(void)
{
	int size = klogctl(10, NULL, 0), fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK), i;
	char line[960];
	struct rec r;
	ssize_t n;

	check(size > 0, "SIZE_BUFFER gives the buffer size", "%d", size);
	lseek(fd, 0, SEEK_END);
		memset(line, 'o', sizeof(line) - 1);
	line[sizeof(line) - 1] = 0;
	memcpy(line, "<14>", 4);
	/* Ten lines per open file pass the rate limit; the consoles are spared
	 * the flood. */
	klogctl(8, NULL, 1);
	for (i = 0; i < size / 900 + 20; i += 10) {
		int w = open("/dev/kmsg", O_WRONLY);

		for (int j = 0; j < 10; j++)
			(void)!write(w, line, strlen(line));
		close(w);
	}
	klogctl(8, NULL, 7);
	n = read_rec(fd, &r, 8192);
	check(n == -EPIPE, "a reader that fell behind: EPIPE", "%zd", n);
	n = read_rec(fd, &r, 8192);
	check(n > 0, "then it goes on with the oldest record", "%zd", n);
	close(fd);
}

static void check_syslog(void)
{
	int size = klogctl(10, NULL, 0);
	char *buf = malloc((size_t)size + 1);
	int n;

	emit("<14>syslog-marker\n");
	n = klogctl(3, buf, size);
	buf[n > 0 ? n : 0] = 0;
	check(n > 0 && has_line(buf, "<14>", "syslog-marker"), "READ_ALL holds the line with its <prio>",
	      "%d", n);
	check(klogctl(3, buf, 0) == 0, "READ_ALL of 0 bytes: 0", "errno %d", errno);
	check(klogctl(3, NULL, 10) < 0 && errno == EINVAL, "READ_ALL without a buffer: EINVAL",
	      "errno %d", errno);
	check(klogctl(3, buf, -1) < 0 && errno == EINVAL, "a negative length: EINVAL", "errno %d", errno);
	check(klogctl(3, (char *)8, 100) < 0 && errno == EFAULT, "a bad buffer: EFAULT", "errno %d",
	      errno);
	check(klogctl(2, NULL, 10) < 0 && errno == EINVAL, "READ without a buffer: EINVAL", "errno %d",
	      errno);
	check(klogctl(11, NULL, 0) < 0 && errno == EINVAL, "an unknown action: EINVAL", "errno %d", errno);
	check(klogctl(0, NULL, 0) == 0 && klogctl(1, NULL, 0) == 0, "close and open: 0", "errno %d",
	      errno);
	check(klogctl(8, NULL, 0) < 0 && errno == EINVAL, "console level 0: EINVAL", "errno %d", errno);
	check(klogctl(8, NULL, 9) < 0 && errno == EINVAL, "console level 9: EINVAL", "errno %d", errno);
	check(klogctl(8, NULL, 7) == 0, "console level 7", "errno %d", errno);
	check(klogctl(6, NULL, 0) == 0 && klogctl(7, NULL, 0) == 0, "console off and on", "errno %d",
	      errno);
	check(klogctl(9, NULL, 0) >= 0, "SIZE_UNREAD", "errno %d", errno);

	/* Clear: READ_ALL is empty until a new line, and /dev/kmsg's SEEK_DATA
	 * goes to the first record after the clear. */
	check(klogctl(5, NULL, 0) == 0, "CLEAR", "errno %d", errno);
	n = klogctl(3, buf, size);
	check(n == 0, "READ_ALL right after CLEAR is empty", "%d", n);
	emit("<14>after-clear\n");
	int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK);
	struct rec r;
	check(lseek(fd, 0, SEEK_DATA) == 0 && read_rec(fd, &r, 8192) > 0 &&
	      !strcmp(r.text, "after-clear"), "SEEK_DATA: the first record after the clear", "%s",
	      r.text);
	close(fd);
	n = klogctl(4, buf, size);
	buf[n > 0 ? n : 0] = 0;
	check(n > 0 && strstr(buf, "after-clear"), "READ_CLEAR returns the new line", "%d", n);
	check(klogctl(3, buf, size) == 0, "and clears", "errno %d", errno);
	free(buf);
}

static void check_proc_kmsg(void)
{
	char buf[4096];
	int fd = open("/proc/kmsg", O_RDONLY | O_NONBLOCK);
	ssize_t n;

	check(fd >= 0, "open /proc/kmsg", "errno %d", errno);
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		;
	check(n < 0 && errno == EAGAIN, "non-blocking read with nothing unread: EAGAIN", "%zd errno %d",
	      n, errno);
	emit("<14>proc-kmsg-line\n");
	n = read(fd, buf, sizeof(buf) - 1);
	buf[n > 0 ? n : 0] = 0;
	check(n > 0 && has_line(buf, "<14>", "proc-kmsg-line"), "the next line reads with its <prio>",
	      "%zd", n);
	close(fd);
}

/* Without privileges (dmesg_restrict is on): no reading, writing allowed. */
static void check_unprivileged(void)
{
	int status;
	pid_t pid;

	/* Anyone may open the node for the checks; the log decides. */
	chmod("/dev/kmsg", 0666);
	pid = fork();
	if (pid == 0) {
		int bad = 0, fd;
		char buf[64];

		if (setuid(65534))
			_exit(99);
		fd = open("/dev/kmsg", O_RDONLY);
		bad |= !(fd < 0 && errno == EPERM);
		fd = open("/dev/kmsg", O_WRONLY);
		bad |= (fd < 0) << 1;
		bad |= !(klogctl(3, buf, sizeof(buf)) < 0 && errno == EPERM) << 2;
		bad |= !(klogctl(10, NULL, 0) < 0 && errno == EPERM) << 3;
		bad |= !(open("/proc/kmsg", O_RDONLY) < 0 && errno == EACCES) << 4;
		_exit(bad);
	}
	waitpid(pid, &status, 0);
	chmod("/dev/kmsg", 0644);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "unprivileged: reading refused (EPERM), write-only open allowed", "status %#x", status);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	/* The test archive has no device nodes of its own. */
	mkdir("/dev", 0755);
	check(!mknod("/dev/kmsg", S_IFCHR | 0644, makedev(1, 11)) || errno == EEXIST,
	      "/dev/kmsg is character device 1:11", "errno %d", errno);
	check_records();
	check_syslog();
	check_proc_kmsg();
	check_unprivileged();
	check_overrun();
	return tap_end();
}
