/* A multi-queue disk as a program sees it, through testblk in mq mode:
 * no scheduler, the mq directory with a context's tags, CPU list and
 * polling counters, software-queue directories that follow CPU hot-plug,
 * the tag depth through nr_requests, patterns that read back over one
 * and several hardware queues and over a shared tag set, and fsync of a
 * disk with a write cache reaching the disk as cache flushes. */
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include "testblk_mod.h"
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#define DBG "/sys/kernel/debug"
#define MQ "/sys/block/testblk0/mq"

static void file_is(const char *path, const char *want)
{
	char buf[256];
	int n = read_text(path, buf, sizeof(buf));

	check(n > 0 && !strcmp(buf, want), path, "read %d \"%s\", want \"%s\"", n,
	      n > 0 ? buf : "", want);
}

static int exists(const char *path)
{
	struct stat st;

	return !stat(path, &st);
}

static void mq_files(void)
{
	char buf[512];
	int n;

	file_is("/sys/block/testblk0/queue/scheduler", "none\n");
	file_is(MQ "/0/tags", "nr_tags=64, reserved_tags=0, bits_per_word=16\n"
			      "nr_free=64, nr_reserved=0\n"
			      "active_queues=0\n");
	file_is(MQ "/0/io_poll", "considered=0, invoked=0, success=0\n");
	check(write_text(MQ "/0/io_poll", "0") == 1, "io_poll takes a write", "write failed");
	file_is(MQ "/0/active", "0\n");
	n = read_text(MQ "/0/dispatched", buf, sizeof(buf));
	check(n > 0 && strstr(buf, "       0\t") == buf && strstr(buf, "      32+\t"),
	      "dispatched has its seven buckets", "\"%s\"", n > 0 ? buf : "");
	n = read_text(MQ "/0/cpu0/dispatched", buf, sizeof(buf));
	check(n > 0, "a software queue's files read", "cpu0/dispatched: %d", n);
	file_is(MQ "/0/pending", "HCTX pending:\n");
	file_is(MQ "/0/cpu0/rq_list", "CTX pending:\n");
}

/* The tag depth follows nr_requests up to the set's depth. */
static void nr_requests(void)
{
	static const struct {
		const char *text;
		long ret;
		const char *after;
	} writes[] = {
		{ "32\n", 3, "32\n" },
		{ "65\n", -EINVAL, "32\n" },
		{ "64\n", 3, "64\n" },
	};

	for (unsigned i = 0; i < sizeof(writes) / sizeof(writes[0]); i++) {
		char buf[32], name[64];
		long r = write_text("/sys/block/testblk0/queue/nr_requests", writes[i].text);
		int n = read_text("/sys/block/testblk0/queue/nr_requests", buf, sizeof(buf));

		snprintf(name, sizeof(name), "nr_requests takes %.*s", (int)strcspn(writes[i].text, "\n"),
			 writes[i].text);
		check(r == writes[i].ret && n > 0 && !strcmp(buf, writes[i].after), name,
		      "wrote %ld, reads \"%s\"", r, n > 0 ? buf : "");
	}
}

/* With two CPUs on one context: CPU 1's directory goes with the CPU and
 * comes back with it. */
static void hotplug(void)
{
	if (sysconf(_SC_NPROCESSORS_ONLN) != 2 || !exists("/sys/devices/system/cpu/cpu1/online")) {
		printf("# hot-plug checks need two CPUs\n");
		return;
	}
	file_is(MQ "/0/cpu_list", "0, 1\n");
	check(exists(MQ "/0/cpu1"), "CPU 1 has a software-queue directory", "no cpu1");
	check(write_text("/sys/devices/system/cpu/cpu1/online", "0") == 1, "CPU 1 goes offline",
	      "write failed");
	check(!exists(MQ "/0/cpu1") && exists(MQ "/0/cpu0"), "its directory goes with it",
	      "cpu1 %d cpu0 %d", exists(MQ "/0/cpu1"), exists(MQ "/0/cpu0"));
	file_is(MQ "/0/cpu_list", "0\n");
	check(write_text("/sys/devices/system/cpu/cpu1/online", "1") == 1, "CPU 1 comes back",
	      "write failed");
	check(exists(MQ "/0/cpu1"), "and so does its directory", "no cpu1");
	file_is(MQ "/0/cpu_list", "0, 1\n");
}

/* A pattern over a disk, written and read back after the disk was
 * closed. */
static void pattern(const char *dev, const char *label, int seed)
{
	static char data[16 * 4096], back[16 * 4096];
	char name[128];
	int fd, ok;

	for (unsigned i = 0; i < sizeof(data); i++)
		data[i] = (char)(i * 13 + seed);
	fd = open(dev, O_WRONLY);
	ok = fd >= 0 && pwrite(fd, data, sizeof(data), 8192) == (ssize_t)sizeof(data) &&
	     fsync(fd) == 0;
	if (fd >= 0)
		close(fd);
	memset(back, 0, sizeof(back));
	fd = open(dev, O_RDONLY);
	ok = ok && fd >= 0 && pread(fd, back, sizeof(back), 8192) == (ssize_t)sizeof(back) &&
	     !memcmp(data, back, sizeof(data));
	if (fd >= 0)
		close(fd);
	snprintf(name, sizeof(name), "%s: a pattern reads back", label);
	check(ok, name, "errno %d", errno);
}

static long flushes(void)
{
	char buf[32];

	if (read_text(DBG "/testblk0/flushes", buf, sizeof(buf)) <= 0)
		return -1;
	return strtol(buf, NULL, 10);
}

/* fsync of a disk whose cache is volatile flushes it. */
static void fsync_flushes(void)
{
	static char data[4 * 4096];
	int mounted = !mkdir(DBG, 0755) || errno == EEXIST, ours;
	long before, after;
	int fd;

	ours = mounted && !mount("debugfs", DBG, "debugfs", 0, NULL);
	mounted = mounted && (ours || errno == EBUSY);
	fd = open("/dev/testblk0", O_RDWR);
	if (fd < 0 || !mounted) {
		check(0, "the disk and debugfs open", "open %d, debugfs %d", errno, mounted);
		if (fd >= 0)
			close(fd);
		if (ours)
			umount(DBG);
		return;
	}
	memset(data, 'q', sizeof(data));
	before = flushes();
	check(pwrite(fd, data, sizeof(data), 0) == (ssize_t)sizeof(data) && fsync(fd) == 0,
	      "a write is synced", "write/fsync: %d", errno);
	after = flushes();
	check(before >= 0 && after > before, "fsync flushes the disk's cache", "flushes %ld -> %ld",
	      before, after);
	close(fd);
	if (ours)
		umount(DBG);
}

static int loaded(const char *args)
{
	char name[128];

	long r = load(args);

	snprintf(name, sizeof(name), "testblk loads with %s", args);
	check(r == 0, name, "load: %ld", r);
	if (r)
		return 0;
	check(WAIT_FOR(access("/dev/testblk0", F_OK) == 0), "/dev/testblk0 appears", "no node");
	return 1;
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	if (loaded("mode=mq nr_hw_queues=1 queue_depth=64 wc=1")) {
		mq_files();
		nr_requests();
		hotplug();
		pattern("/dev/testblk0", "one context", 1);
		fsync_flushes();
		check(unload() == 0, "testblk unloads", "unload failed");
	}
	if (loaded("mode=mq nr_hw_queues=2 queue_depth=32 busy_nth=3 requeue_nth=5")) {
		check(exists(MQ "/0") && (sysconf(_SC_NPROCESSORS_ONLN) < 2 || exists(MQ "/1")),
		      "each mapped context has a directory", "mq/0 %d mq/1 %d", exists(MQ "/0"),
		      exists(MQ "/1"));
		pattern("/dev/testblk0", "two contexts, a BUSY answer and a requeue", 2);
		check(unload() == 0, "testblk unloads", "unload failed");
	}
	if (loaded("mode=mq count=2 shared_tags=1 queue_depth=16")) {
		check(WAIT_FOR(access("/dev/testblk1", F_OK) == 0), "/dev/testblk1 appears", "no node");
		pattern("/dev/testblk0", "first disk of a shared tag set", 3);
		pattern("/dev/testblk1", "second disk of a shared tag set", 4);
		check(unload() == 0, "testblk unloads", "unload failed");
	}
	return tap_end();
}
