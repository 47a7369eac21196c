/* The io controller on the default hierarchy: io.max limits a group's
 * reads (a 3 MiB direct read at 1 MiB/s takes at least 2 s of the guest's
 * clock), refuses a zero value and an unknown key without changing a
 * limit, and reads back what was set; a parent's limit holds its child;
 * io.stat shows only devices with I/O, and a removed child's writes stay
 * in its parent's sums. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "read_text.h"
#include "tap.h"
#include "testblk_mod.h"

#define DEV "/dev/testblk0"
#define CG "/cgio"
#define A CG "/a"
#define P CG "/p"
#define B P "/b"
#define C CG "/c"

static char devno[32];

/* The value after "key=" on the line of our device in an io.stat file,
 * or -1 when there is no such line. */
static long long stat_field(const char *dir, const char *key)
{
	char path[128], buf[1024], *l, *p;
	char pat[40];

	snprintf(path, sizeof(path), "%s/io.stat", dir);
	if (get_text(path, buf, sizeof(buf)))
		return -1;
	for (l = strtok(buf, "\n"); l; l = strtok(NULL, "\n")) {
		if (strncmp(l, devno, strlen(devno)) || l[strlen(devno)] != ' ')
			continue;
		snprintf(pat, sizeof(pat), " %s=", key);
		p = strstr(l, pat);
		return p ? atoll(p + strlen(pat)) : -1;
	}
	return -1;
}

static int join(const char *dir)
{
	char path[128], pid[32];

	snprintf(path, sizeof(path), "%s/cgroup.procs", dir);
	snprintf(pid, sizeof(pid), "%d", (int)getpid());
	return put_text(path, pid);
}

static double now_s(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Direct I/O of len bytes at off in the current group; bytes done. */
static ssize_t direct(int write_, size_t len, off_t off)
{
	void *buf;
	ssize_t n;
	int fd;

	if (posix_memalign(&buf, 4096, len))
		return -1;
	memset(buf, 0x5a, len);
	fd = open(DEV, (write_ ? O_WRONLY : O_RDONLY) | O_DIRECT);
	if (fd < 0) {
		free(buf);
		return -1;
	}
	n = write_ ? pwrite(fd, buf, len, off) : pread(fd, buf, len, off);
	close(fd);
	free(buf);
	return n;
}

static void limits(void)
{
	char line[96], buf[256], want[128];
	double t0, t;
	ssize_t n;
	int r;

	snprintf(line, sizeof(line), "%s rbps=1048576", devno);
	check(put_text(A "/io.max", line) == 0, "io.max takes a read limit", "errno %d", errno);
	check(!get_text(A "/io.max", buf, sizeof(buf)), "io.max reads", "read failed");
	snprintf(want, sizeof(want), "%s rbps=1048576 wbps=max riops=max wiops=max\n", devno);
	check(!strcmp(buf, want), "io.max shows the limit", "got \"%s\"", buf);

	/* 3 MiB at 1 MiB/s: about 100 KiB pass at once, the rest waits. */
	r = join(A);
	check(r == 0, "the task joins the group", "error %d", r);
	t0 = now_s();
	n = direct(0, 3 << 20, 0);
	t = now_s() - t0;
	check(n == 3 << 20, "the throttled direct read completes", "pread %zd", n);
	check(t >= 2.0, "the read took at least 2 s", "took %.3f s", t);
	check(join(CG) == 0, "the task leaves the group", "errno %d", errno);

	snprintf(line, sizeof(line), "%s rbps=0", devno);
	check(put_text(A "/io.max", line) == -ERANGE, "a zero value is out of range", "errno %d",
	      -put_text(A "/io.max", line));
	snprintf(line, sizeof(line), "%s rbps=max bogus=3", devno);
	check(put_text(A "/io.max", line) == -EINVAL, "an unknown key is refused", "wrong errno");
	snprintf(line, sizeof(line), "%s rbps", devno);
	check(put_text(A "/io.max", line) == -EINVAL, "a key without a value is refused", "wrong errno");
	get_text(A "/io.max", buf, sizeof(buf));
	check(!strcmp(buf, want), "refused writes change no limit", "got \"%s\"", buf);

	snprintf(line, sizeof(line), "%s rbps=max wiops=100", devno);
	check(put_text(A "/io.max", line) == 0, "max and a write iops limit are taken", "errno %d",
	      errno);
	get_text(A "/io.max", buf, sizeof(buf));
	snprintf(want, sizeof(want), "%s rbps=max wbps=max riops=max wiops=100\n", devno);
	check(!strcmp(buf, want), "io.max shows max and the iops limit", "got \"%s\"", buf);
	snprintf(line, sizeof(line), "%s wiops=max", devno);
	put_text(A "/io.max", line);
	get_text(A "/io.max", buf, sizeof(buf));
	check(buf[0] == 0, "a group without limits shows no line", "got \"%s\"", buf);

	check(put_text(A "/io.max", devno) == -EINVAL, "a device number alone is refused",
	      "wrong errno");
}

static void stats(void)
{
	char line[96];
	long long w;
	double t0, t;

	/* A group whose block group exists but did no I/O lists nothing. */
	snprintf(line, sizeof(line), "%s riops=50", devno);
	check(put_text(C "/io.max", line) == 0, "a limit makes c's block group", "errno %d", errno);
	check(stat_field(C, "rbytes") == -1, "io.stat omits a device without I/O", "listed");

	/* A parent's limit holds for its subtree: the child's reads wait at
	 * the parent. */
	snprintf(line, sizeof(line), "%s rbps=1048576", devno);
	check(put_text(P "/io.max", line) == 0, "the parent takes a read limit", "failed");
	check(join(B) == 0, "the task joins the child", "errno %d", errno);
	t0 = now_s();
	check(direct(0, 3 << 20, 0) == 3 << 20, "the child reads 3 MiB", "pread failed");
	t = now_s() - t0;
	check(t >= 2.0, "the parent's limit held the child's read", "took %.3f s", t);
	snprintf(line, sizeof(line), "%s rbps=max", devno);
	check(put_text(P "/io.max", line) == 0, "the parent's limit goes", "failed");

	check(direct(1, 1 << 20, 4 << 20) == 1 << 20, "the child writes 1 MiB", "pwrite failed");
	check(join(CG) == 0, "the task leaves the child", "errno %d", errno);

	w = stat_field(B, "wbytes");
	check(w >= 1 << 20, "the child's io.stat counts its writes", "wbytes %lld", w);
	w = stat_field(P, "wbytes");
	check(w >= 1 << 20, "the parent's io.stat includes the child", "wbytes %lld", w);
	check(stat_field(P, "wios") >= 1, "the parent counts the child's write I/Os", "none");

	check(rmdir(B) == 0, "the child goes away", "errno %d", errno);
	usleep(200000);
	w = stat_field(P, "wbytes");
	check(w >= 1 << 20, "the removed child's writes stay in the parent", "wbytes %lld", w);
}

/* Whether the default hierarchy offers io, waiting up to 20 s for it. */
static int io_on_default(void)
{
	double t0 = now_s();
	char buf[256], *w;

	while (now_s() - t0 < 20.0) {
		if (!get_text(CG "/cgroup.controllers", buf, sizeof(buf)))
			for (w = strtok(buf, " \n"); w; w = strtok(NULL, " \n"))
				if (!strcmp(w, "io"))
					return 1;
		usleep(20000);
	}
	return 0;
}

int main(int argc, char **argv)
{
	struct stat st;
	int r;

	tap_start(argv[0]);
	check(load("capacity=16384") == 0, "testblk loads", "load failed");
	if (stat(DEV, &st)) {
		check(0, "the disk node exists", "%s", strerror(errno));
		return tap_failed;
	}
	snprintf(devno, sizeof(devno), "%u:%u", major(st.st_rdev), minor(st.st_rdev));

	mkdir(CG, 0755);
	r = mount("none", CG, "cgroup2", 0, NULL);
	check(r == 0, "cgroup2 mounts", "errno %d", errno);
	/* A legacy hierarchy that held io (another program's) lets it go
	 * once its last group is freed, after grace periods: wait for it. */
	check(io_on_default(), "io is offered on the default hierarchy", "not within 20 s");
	r = put_text(CG "/cgroup.subtree_control", "+io");
	check(r == 0, "io is enabled for the children", "error %d", r);
	mkdir(A, 0755);
	mkdir(C, 0755);
	mkdir(P, 0755);
	check(put_text(P "/cgroup.subtree_control", "+io") == 0, "io is enabled below p", "errno %d",
	      errno);
	mkdir(B, 0755);
	check(access(CG "/io.max", F_OK) != 0 && access(A "/io.max", F_OK) == 0,
	      "io.max exists below the root only", "wrong");

	limits();
	stats();

	check(rmdir(A) == 0 && rmdir(C) == 0 && rmdir(P) == 0, "the groups go away", "errno %d",
	      errno);
	put_text(CG "/cgroup.subtree_control", "-io");
	put_text(CG "/cgroup.subtree_control", "-memory");
	umount(CG);
	check(unload() == 0, "testblk unloads", "%s", strerror(errno));
	return tap_end();
}
