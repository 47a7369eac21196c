/* CFQ as a program sees it: the "cfq" scheduler chosen on a request-based
 * disk, and its weight files in the io controller on the legacy
 * hierarchy ("blkio.weight" from 10 to 1000) and on the unified one
 * ("io.weight" with "default" and per-device lines), and two groups of
 * weights 100 and 500 reading the disk at once sharing it about 1 to 5. */
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include "blkio_groups.h"
#include "testblk_mod.h"
#include <stdlib.h>
#include <signal.h>
#include <time.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#define V1 "/cgcfq1"
#define V2 "/cgcfq2"

/* The result of writing text to path, and what it then reads. */
static void write_reads(const char *path, const char *text, long want_ret, const char *after)
{
	char buf[256], name[200];
	long r;
	int n;

	r = write_text(path, text);
	n = read_text(path, buf, sizeof(buf));
	snprintf(name, sizeof(name), "%s takes \"%.*s\"", strrchr(path, '/') + 1,
		 (int)strcspn(text, "\n"), text);
	check(r == want_ret && (!after || (n > 0 && !strcmp(buf, after))), name,
	      "wrote %ld (want %ld), reads \"%s\" (want \"%s\")", r, want_ret, n > 0 ? buf : "",
	      after ? after : "-");
}

/* "M:m" of testblk0, or an empty string. */
static void disk_devt(char *devt, size_t len)
{
	int n = read_text("/sys/block/testblk0/dev", devt, len);

	if (n <= 0)
		devt[0] = 0;
	devt[strcspn(devt, "\n")] = 0;
}

static void scheduler(void)
{
	char buf[128];
	long r;
	int n;

	/* Chosen by name until it is every request-based queue's default. */
	r = write_text("/sys/block/testblk0/queue/scheduler", "cfq");
	n = read_text("/sys/block/testblk0/queue/scheduler", buf, sizeof(buf));
	check(r == 3 && n > 0 && !strcmp(buf, "noop deadline [cfq] \n"), "cfq is the disk's scheduler",
	      "wrote %ld, reads \"%s\"", r, n > 0 ? buf : "");
}

static void legacy_weights(void)
{
	if (mkdir(V1, 0755) && errno != EEXIST) {
		check(0, "blkio mount point", "mkdir: %d", errno);
		return;
	}
	if (mount("cgroup", V1, "cgroup", 0, "blkio")) {
		check(0, "the blkio hierarchy mounts", "mount: %d", errno);
		return;
	}
	if (mkdir(V1 "/a", 0755)) {
		check(0, "a blkio group is made", "mkdir: %d", errno);
		umount(V1);
		return;
	}
	write_reads(V1 "/a/blkio.weight", "5", -ERANGE, "500\n");
	write_reads(V1 "/a/blkio.weight", "1001", -ERANGE, "500\n");
	write_reads(V1 "/a/blkio.weight", "10", 2, "10\n");
	write_reads(V1 "/a/blkio.weight", "1000", 4, "1000\n");
	/* The root's "weight" is the weight of its own queues. */
	write_reads(V1 "/blkio.weight", "800", 3, "800\n");
	write_reads(V1 "/blkio.leaf_weight", "1000", 4, "1000\n");
	check(!rmdir(V1 "/a"), "the blkio group goes", "rmdir: %d", errno);
	check(wait_blkio_groups(1), "the removed blkio group is freed", "blkio counts %d groups",
	      blkio_groups());
	check(!umount(V1), "the blkio hierarchy unmounts", "umount: %d", errno);
}

static void unified_weights(void)
{
	char devt[32], line[64];

	disk_devt(devt, sizeof(devt));
	if (mkdir(V2, 0755) && errno != EEXIST) {
		check(0, "cgroup2 mount point", "mkdir: %d", errno);
		return;
	}
	if (mount("cgroup2", V2, "cgroup2", 0, NULL)) {
		check(0, "cgroup2 mounts", "mount: %d", errno);
		return;
	}
	/* The controller may still be leaving the legacy hierarchy. */
	check(WAIT_FOR(write_text(V2 "/cgroup.subtree_control", "+io") > 0),
	      "the io controller is enabled on cgroup2", "subtree_control: %d", errno);
	if (mkdir(V2 "/a", 0755)) {
		check(0, "an io group is made", "mkdir: %d", errno);
		umount(V2);
		return;
	}
	write_reads(V2 "/a/io.weight", "default 300", 11, "default 300\n");
	write_reads(V2 "/a/io.weight", "250\n", 4, "default 250\n");
	write_reads(V2 "/a/io.weight", "0", -ERANGE, "default 250\n");
	write_reads(V2 "/a/io.weight", "10001", -ERANGE, "default 250\n");
	if (devt[0]) {
		char want[96];

		snprintf(line, sizeof(line), "%s 0", devt);
		write_reads(V2 "/a/io.weight", line, -ERANGE, "default 250\n");
		snprintf(line, sizeof(line), "%s 77", devt);
		/* The per-device line names the backing device, "M:m". */
		snprintf(want, sizeof(want), "default 250\n%s 77\n", devt);
		write_reads(V2 "/a/io.weight", line, (long)strlen(line), want);
		/* A cgroup-wide weight leaves the device's own alone. */
		snprintf(want, sizeof(want), "default 40\n%s 77\n", devt);
		write_reads(V2 "/a/io.weight", "40", 2, want);
		snprintf(line, sizeof(line), "%s default", devt);
		write_reads(V2 "/a/io.weight", line, (long)strlen(line), "default 40\n");
		snprintf(line, sizeof(line), "%s heavy", devt);
		write_reads(V2 "/a/io.weight", line, -EINVAL, "default 40\n");
	} else {
		check(0, "testblk0 has a device number", "no dev file");
	}
	check(!rmdir(V2 "/a"), "the io group goes", "rmdir: %d", errno);
	write_text(V2 "/cgroup.subtree_control", "-io");
	check(!umount(V2), "cgroup2 unmounts", "umount: %d", errno);
}

/* A child that joins group dir and reads 4 KiB blocks from start, one at
 * a time and bypassing the cache, until killed; *count (shared) counts
 * them. */
static pid_t reader(const char *dir, off_t start, volatile long *count)
{
	char procs[128], me[16];
	pid_t pid = fork();

	if (pid)
		return pid;
	snprintf(procs, sizeof(procs), "%s/cgroup.procs", dir);
	snprintf(me, sizeof(me), "%d", getpid());
	if (write_text(procs, me) < 0)
		_exit(2);
	int fd = open("/dev/testblk0", O_RDONLY | O_DIRECT);
	void *buf;

	if (fd < 0 || posix_memalign(&buf, 4096, 4096))
		_exit(3);
	for (off_t off = start;; off += 4096) {
		if (off >= start + (64 << 20))
			off = start;
		if (pread(fd, buf, 4096, off) != 4096)
			_exit(4);
		__atomic_add_fetch(count, 1, __ATOMIC_RELAXED);
	}
}

/* Weights 100 and 500: the heavier group gets several times the reads
 * (1 to 5 in theory; emulation is uneven, so the bound is wide). */
static void weighted_groups(void)
{
	volatile long *counts;
	pid_t a, b;
	long na, nb;

	if (mkdir(V2, 0755) && errno != EEXIST) {
		check(0, "cgroup2 mount point", "mkdir: %d", errno);
		return;
	}
	if (mount("cgroup2", V2, "cgroup2", 0, NULL)) {
		check(0, "cgroup2 mounts for the shares", "mount: %d", errno);
		return;
	}
	counts = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (counts == MAP_FAILED || write_text(V2 "/cgroup.subtree_control", "+io") < 0 ||
	    mkdir(V2 "/light", 0755) || mkdir(V2 "/heavy", 0755)) {
		check(0, "two io groups are made", "errno %d", errno);
		umount(V2);
		return;
	}
	check(write_text(V2 "/light/io.weight", "100") == 3 &&
	      write_text(V2 "/heavy/io.weight", "500") == 3, "the groups weigh 100 and 500",
	      "errno %d", errno);
	a = reader(V2 "/light", 0, &counts[0]);
	b = reader(V2 "/heavy", 256 << 20, &counts[1]);
	sleep(1);
	/* Measure after both had their first slices. */
	na = counts[0];
	nb = counts[1];
	sleep(4);
	na = counts[0] - na;
	nb = counts[1] - nb;
	kill(a, SIGKILL);
	kill(b, SIGKILL);
	waitpid(a, NULL, 0);
	waitpid(b, NULL, 0);
	check(na > 0 && nb > 2 * na, "weight 500 reads well over twice what weight 100 reads",
	      "weight 100: %ld reads, weight 500: %ld", na, nb);
	rmdir(V2 "/light");
	rmdir(V2 "/heavy");
	write_text(V2 "/cgroup.subtree_control", "-io");
	munmap((void *)counts, 4096);
	check(!umount(V2), "cgroup2 unmounts after the shares", "umount: %d", errno);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	if (load("mode=rq delay_us=1000 capacity=1048576") != 0) {
		check(0, "testblk loads in request mode", "load failed");
		return tap_end();
	}
	check(WAIT_FOR(access("/sys/block/testblk0/queue/scheduler", F_OK) == 0),
	      "testblk0's queue appears", "no queue directory");
	scheduler();
	legacy_weights();
	unified_weights();
	weighted_groups();
	check(unload() == 0, "testblk unloads", "unload failed");
	return tap_end();
}
