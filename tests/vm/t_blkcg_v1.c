/* The io controller on a legacy "blkio" hierarchy: the throttle files
 * take "MAJ:MIN VALUE" lines for whole disks only (a partition gives
 * ENODEV, a line without a blank EINVAL), read back the limits set, and
 * a value of 0 removes a limit; the service counters list per direction
 * the I/O that a group issued (through its own request list on the
 * request-based disk) and reset_stats clears them; a task sharing its I/O
 * context is not moved. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include "read_text.h"
#include "tap.h"
#include "testblk_mod.h"
#include "blkio_groups.h"

#define DEV "/dev/testblk0"
#define CG "/cgblkio"
#define G CG "/g"

static unsigned int dmaj, dmin;

/* The number on the "MAJ:MIN what N" line of our disk, or -1. */
static long long counter(const char *file, const char *what)
{
	char buf[1024], pat[64], *p;

	if (get_text(file, buf, sizeof(buf)))
		return -1;
	snprintf(pat, sizeof(pat), "%u:%u %s ", dmaj, dmin, what);
	p = strstr(buf, pat);
	return p ? atoll(p + strlen(pat)) : -1;
}

static void limits(void)
{
	static const char *const files[] = {
		G "/blkio.throttle.read_bps_device", G "/blkio.throttle.write_bps_device",
		G "/blkio.throttle.read_iops_device", G "/blkio.throttle.write_iops_device",
	};
	char line[64], buf[256], want[64];

	for (unsigned i = 0; i < sizeof(files) / sizeof(files[0]); i++) {
		const char *f = files[i];
		int r;

		snprintf(line, sizeof(line), "%u:%u 1048576", dmaj, dmin + 1);
		r = put_text(f, line);
		check(r == -ENODEV, "a partition's line is refused with ENODEV", "%s: %d", f, r);
		snprintf(line, sizeof(line), "%u:%u,1048576", dmaj, dmin);
		r = put_text(f, line);
		check(r == -EINVAL, "a line without a blank is refused with EINVAL", "%s: %d", f, r);
		snprintf(line, sizeof(line), "%u:%u lots", dmaj, dmin);
		r = put_text(f, line);
		check(r == -EINVAL, "a value that is no number is refused", "%s: %d", f, r);

		snprintf(line, sizeof(line), "%u:%u 1048576", dmaj, dmin);
		r = put_text(f, line);
		check(r == 0, "a whole disk's limit is taken", "%s: %d", f, r);
		get_text(f, buf, sizeof(buf));
		snprintf(want, sizeof(want), "%u:%u 1048576\n", dmaj, dmin);
		check(!strcmp(buf, want), "the limit reads back", "%s: \"%s\"", f, buf);

		snprintf(line, sizeof(line), "%u:%u 0", dmaj, dmin);
		r = put_text(f, line);
		get_text(f, buf, sizeof(buf));
		check(r == 0 && buf[0] == 0, "0 removes the limit", "%s: %d \"%s\"", f, r, buf);
	}
}

/* Reads 8 KiB at the start of the disk, past the page cache. */
static ssize_t direct_read(void)
{
	void *buf;
	ssize_t n;
	int fd;

	if (posix_memalign(&buf, 4096, 8192))
		return -1;
	fd = open(DEV, O_RDONLY | O_DIRECT);
	n = fd >= 0 ? pread(fd, buf, 8192, 0) : -1;
	if (fd >= 0)
		close(fd);
	free(buf);
	return n;
}

static void counters(void)
{
	char pid[32];
	ssize_t n;

	snprintf(pid, sizeof(pid), "%d", (int)getpid());
	check(put_text(G "/cgroup.procs", pid) == 0, "the task joins the group", "failed");
	n = direct_read();
	check(n == 8192, "a direct read of 8 KiB", "pread %zd", n);
	put_text(CG "/cgroup.procs", pid);

	check(counter(G "/blkio.throttle.io_service_bytes", "Read") == 8192,
	      "io_service_bytes counts the read", "Read %lld",
	      counter(G "/blkio.throttle.io_service_bytes", "Read"));
	check(counter(G "/blkio.throttle.io_service_bytes", "Write") == 0,
	      "io_service_bytes shows no writes", "Write %lld",
	      counter(G "/blkio.throttle.io_service_bytes", "Write"));
	check(counter(G "/blkio.throttle.io_service_bytes", "Total") == 8192,
	      "io_service_bytes totals reads and writes", "Total %lld",
	      counter(G "/blkio.throttle.io_service_bytes", "Total"));
	check(counter(G "/blkio.throttle.io_serviced", "Read") >= 1, "io_serviced counts the read",
	      "none");

	check(put_text(G "/blkio.reset_stats", "1") == 0, "reset_stats takes a number", "failed");
	check(counter(G "/blkio.throttle.io_service_bytes", "Read") == 0,
	      "reset_stats clears the counters", "Read %lld",
	      counter(G "/blkio.throttle.io_service_bytes", "Read"));
}

/* A task sharing its I/O context with another may not change groups: the
 * other's I/O would go along. */
static void shared_context(void)
{
	char pid[32];
	pid_t child;
	int r;

	/* The submission made this task's context; CLONE_IO shares it. */
	child = (pid_t)syscall(SYS_clone, CLONE_IO | SIGCHLD, 0, 0, 0, 0);
	if (child == 0) {
		pause();
		_exit(0);
	}
	check(child > 0, "a child sharing the I/O context", "errno %d", errno);
	if (child <= 0)
		return;
	snprintf(pid, sizeof(pid), "%d", (int)child);
	r = put_text(G "/cgroup.procs", pid);
	check(r == -EINVAL, "a task sharing its I/O context is not moved", "got %d", r);
	kill(child, SIGKILL);
	waitpid(child, NULL, 0);

	child = fork();
	if (child == 0) {
		pause();
		_exit(0);
	}
	snprintf(pid, sizeof(pid), "%d", (int)child);
	r = put_text(G "/cgroup.procs", pid);
	check(r == 0, "a task with a context of its own is moved", "got %d", r);
	kill(child, SIGKILL);
	waitpid(child, NULL, 0);
}

int main(int argc, char **argv)
{
	struct stat st;

	tap_start(argv[0]);
	check(load("capacity=16384 minors=4 mode=rq") == 0, "testblk loads", "load failed");
	if (stat(DEV, &st)) {
		check(0, "the disk node exists", "%s", strerror(errno));
		return tap_failed;
	}
	dmaj = major(st.st_rdev);
	dmin = minor(st.st_rdev);

	mkdir(CG, 0755);
	check(mount("none", CG, "cgroup", 0, "blkio") == 0, "a blkio hierarchy mounts", "errno %d",
	      errno);
	mkdir(G, 0755);
	check(access(CG "/blkio.throttle.read_bps_device", F_OK) == 0,
	      "the throttle files are on the root too", "missing");

	limits();
	counters();

	shared_context();

	check(rmdir(G) == 0, "the group goes away", "errno %d", errno);
	/* CFQ keeps this process's queue in the group of its last request;
	 * the next one, made in the root group, lets that queue go. */
	check(direct_read() == 8192, "a direct read from the root group", "failed");
	/* Its block groups hold it until they are released: a hierarchy
	 * unmounted with a group still there stays, and keeps io from the
	 * default hierarchy for the rest of the boot. */
	check(wait_blkio_groups(1), "the removed group is freed", "blkio still counts %d groups",
	      blkio_groups());
	umount(CG);
	check(unload() == 0, "testblk unloads", "%s", strerror(errno));
	return tap_end();
}
