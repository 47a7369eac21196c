/* A request-based disk as a program sees it, through testblk in request
 * mode: the "scheduler" file and switching schedulers by name, deadline's
 * "iosched" files, the request-queue files of the queue directory,
 * adjacent writes merged into requests in /proc/diskstats, and fsync of a
 * disk with a write cache reaching the disk as cache flushes. */
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include "testblk_mod.h"
#include <stdlib.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/stat.h>

#define DBG "/sys/kernel/debug"

static char big[1 << 17];

static void file_is(const char *file, const char *want)
{
	char path[160], buf[128];
	int n;

	snprintf(path, sizeof(path), "/sys/block/testblk0/queue/%s", file);
	n = read_text(path, buf, sizeof(buf));
	check(n > 0 && !strcmp(buf, want), file, "%s read %d \"%s\", want \"%s\"", path, n,
	      n > 0 ? buf : "", want);
}

/* Writes text to a queue file; the result and what it reads back. */
static void write_reads(const char *file, const char *text, long want_ret, const char *after)
{
	char path[160], buf[128], name[160];
	long r;
	int n;

	snprintf(path, sizeof(path), "/sys/block/testblk0/queue/%s", file);
	r = write_text(path, text);
	n = read_text(path, buf, sizeof(buf));
	snprintf(name, sizeof(name), "%s takes \"%.*s\"", file, (int)strcspn(text, "\n"), text);
	check(r == want_ret && n > 0 && !strcmp(buf, after), name,
	      "wrote %ld (want %ld), reads \"%s\" (want \"%s\")", r, want_ret, n > 0 ? buf : "",
	      after);
}

/* Whether the kernel log holds text. */
static int log_has(const char *text)
{
	int n = klogctl(3, big, sizeof(big) - 1);

	if (n < 0)
		return 0;
	big[n] = 0;
	return strstr(big, text) != NULL;
}

static void schedulers(void)
{
	struct stat st;

	file_is("scheduler", "noop deadline [cfq] \n");
	check(!stat("/sys/block/testblk0/queue/iosched", &st) && S_ISDIR(st.st_mode),
	      "a request-based queue has a scheduler directory", "no iosched");
	write_reads("scheduler", "noop\n", 5, "[noop] deadline cfq \n");
	write_reads("scheduler", "deadline\n", 9, "noop [deadline] cfq \n");

	file_is("iosched/read_expire", "500\n");
	file_is("iosched/write_expire", "5000\n");
	file_is("iosched/writes_starved", "2\n");
	file_is("iosched/front_merges", "1\n");
	file_is("iosched/fifo_batch", "16\n");
	/* Whole jiffies of 4 ms. */
	write_reads("iosched/read_expire", "10", 2, "12\n");
	write_reads("iosched/fifo_batch", "-5", 2, "0\n");
	write_reads("iosched/front_merges", "7", 1, "1\n");

	write_reads("scheduler", "bogus", -EINVAL, "noop [deadline] cfq \n");
	check(log_has("elevator: type bogus not found"), "an unknown scheduler is reported",
	      "no log line");
	check(log_has("elevator: switch to bogus failed"), "and so is the failed switch",
	      "no log line");
	write_reads("scheduler", "noop", 4, "[noop] deadline cfq \n");
	check(stat("/sys/block/testblk0/queue/iosched/read_expire", &st) && errno == ENOENT,
	      "noop's directory has no deadline files", "read_expire still there");
}

static void queue_files(void)
{
	static const struct {
		const char *file, *text;
		long ret;
		const char *after;
	} writes[] = {
		{ "nr_requests", "2\n", 2, "4\n" },
		{ "nr_requests", "64\n", 3, "64\n" },
		{ "nr_requests", "4294967296\n", -EINVAL, "64\n" },
		{ "max_sectors_kb", "3\n", -EINVAL, "127\n" },
		{ "nomerges", "5\n", 2, "1\n" },
		{ "nomerges", "0\n", 2, "0\n" },
		{ "write_cache", "none\n", 5, "write through\n" },
	};

	for (unsigned i = 0; i < sizeof(writes) / sizeof(writes[0]); i++)
		write_reads(writes[i].file, writes[i].text, writes[i].ret, writes[i].after);
}

/* The writes-merged column of the disk's /proc/diskstats line, -1 when
 * it is not listed. */
static long write_merges(const char *disk, unsigned long *writes)
{
	char *line, *save = NULL;

	if (read_text("/proc/diskstats", big, sizeof(big)) < 0)
		return -1;
	for (line = strtok_r(big, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
		unsigned long v[11];
		char name[64];
		int ma, mi;

		if (sscanf(line, "%d %d %63s %lu %lu %lu %lu %lu %lu", &ma, &mi, name, &v[0], &v[1],
			   &v[2], &v[3], &v[4], &v[5]) == 9 &&
		    !strcmp(name, disk)) {
			*writes = v[4];
			return (long)v[5];
		}
	}
	return -1;
}

static void merged_writes(void)
{
	static char data[16 * 4096];
	unsigned long writes = 0;
	long merges;
	int fd;

	check(WAIT_FOR(access("/dev/testblk0", F_OK) == 0), "/dev/testblk0 appears", "no node");
	memset(data, 'x', sizeof(data));
	fd = open("/dev/testblk0", O_WRONLY | O_SYNC);
	check(fd >= 0, "the disk opens for writing", "open: %d", errno);
	if (fd < 0)
		return;
	check(write(fd, data, sizeof(data)) == (ssize_t)sizeof(data),
	      "16 adjacent pages are written through", "write: %d", errno);
	close(fd);
	merges = write_merges("testblk0", &writes);
	check(merges > 0 && writes > 0 && writes < 16, "they reached the disk merged",
	      "%lu writes, %ld merged", writes, merges);
}

/* The driver's count of cache flushes, -1 when unreadable. */
static long flushes(void)
{
	char buf[32];

	if (read_text(DBG "/testblk0/flushes", buf, sizeof(buf)) <= 0)
		return -1;
	return strtol(buf, NULL, 10);
}

/* fsync of a disk whose cache is volatile flushes it; written data reads
 * back through the flush sequencing, with and without FUA. */
static void fsync_flushes(const char *args)
{
	static char data[8 * 4096], back[8 * 4096];
	int mounted = !mkdir(DBG, 0755) || errno == EEXIST, ours;
	long before, after;
	char name[96];
	int fd;

	if (load(args) != 0) {
		check(0, "testblk loads with a write cache", "load %s failed", args);
		return;
	}
	/* Unmounted again at the end when this test mounted it: a later
	 * program mounts debugfs itself and checks that this succeeds. */
	ours = mounted && !mount("debugfs", DBG, "debugfs", 0, NULL);
	mounted = mounted && (ours || errno == EBUSY);
	check(WAIT_FOR(access("/dev/testblk0", F_OK) == 0), "/dev/testblk0 appears", "no node");
	file_is("write_cache", "write back\n");
	for (unsigned i = 0; i < sizeof(data); i++)
		data[i] = (char)(i * 7 + 3);
	fd = open("/dev/testblk0", O_RDWR);
	if (fd < 0 || !mounted) {
		check(0, "the disk and debugfs open", "open %d, debugfs %d", errno, mounted);
		if (fd >= 0)
			close(fd);
		unload();
		if (ours)
			umount(DBG);
		return;
	}
	before = flushes();
	snprintf(name, sizeof(name), "%s: a pattern is written and synced", args);
	check(pwrite(fd, data, sizeof(data), 4096) == (ssize_t)sizeof(data) && fsync(fd) == 0, name,
	      "write/fsync: %d", errno);
	after = flushes();
	snprintf(name, sizeof(name), "%s: fsync flushes the disk's cache", args);
	check(before >= 0 && after > before, name, "flushes %ld -> %ld", before, after);
	snprintf(name, sizeof(name), "%s: the pattern reads back", args);
	check(pread(fd, back, sizeof(back), 4096) == (ssize_t)sizeof(back) &&
	      !memcmp(data, back, sizeof(data)), name, "read back differs");
	close(fd);
	check(unload() == 0, "testblk unloads", "unload failed");
	if (ours)
		umount(DBG);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	if (load("mode=rq delay_us=200") != 0) {
		check(0, "testblk loads in request mode", "load failed");
		return tap_end();
	}
	schedulers();
	queue_files();
	merged_writes();
	check(unload() == 0, "testblk unloads", "unload failed");
	fsync_flushes("mode=rq wc=1");
	fsync_flushes("mode=rq wc=1 fua=1 softirq=1");
	return tap_end();
}
