/* Disks as a program sees them, through the testblk RAM disk module: its
 * major in /proc/devices, its node in /dev, its line in /proc/partitions
 * and /proc/diskstats, its /sys/block directory with the attribute files,
 * and all of them gone once the module is removed. */
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include "testblk_mod.h"
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

static char big[65536];

/* The block major registered under name in /proc/devices, or -1. */
static int block_major(const char *name)
{
	const char *p;
	char want[64];

	if (read_text("/proc/devices", big, sizeof(big)) <= 0)
		return -1;
	p = strstr(big, "\nBlock devices:\n");
	if (!p)
		return -1;
	snprintf(want, sizeof(want), " %s\n", name);
	p = strstr(p, want);
	if (!p)
		return -1;
	while (p > big && p[-1] != '\n')
		p--;
	return atoi(p);
}

/* The #blocks column of disk's /proc/partitions line, with its numbers;
 * -1 when it is not listed. */
static long long partitions_blocks(const char *disk, int *major, int *minor)
{
	char *line, *save = NULL;

	int n = read_text("/proc/partitions", big, sizeof(big));

	/* Without a disk to list there is no header either. */
	if (n <= 0)
		return n == 0 ? -1 : -3;
	if (strncmp(big, "major minor  #blocks  name\n\n", 28))
		return -2;
	for (line = strtok_r(big + 28, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
		long long blocks;
		char name[64];

		if (sscanf(line, "%d %d %lld %63s", major, minor, &blocks, name) == 4 &&
		    !strcmp(name, disk))
			return blocks;
	}
	return -1;
}

static int diskstats_fields(const char *disk)
{
	char *line, *save = NULL;

	if (read_text("/proc/diskstats", big, sizeof(big)) < 0)
		return -1;
	for (line = strtok_r(big, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
		char name[64];
		unsigned long v[11];
		int ma, mi;

		if (sscanf(line, "%d %d %63s %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu", &ma, &mi,
			   name, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9],
			   &v[10]) >= 3 &&
		    !strcmp(name, disk))
			return 1;
	}
	return 0;
}

static void sys_file_is(const char *disk, const char *file, const char *want)
{
	char path[128], buf[128];
	int n;

	snprintf(path, sizeof(path), "/sys/block/%s/%s", disk, file);
	n = read_text(path, buf, sizeof(buf));
	check(n > 0 && !strcmp(buf, want), file, "%s read %d \"%s\", want \"%s\"", path, n,
	      n > 0 ? buf : "", want);
}

static int node_is_disk(const char *path, int major, int minor)
{
	struct stat st;

	return !stat(path, &st) && S_ISBLK(st.st_mode) && (int)major(st.st_rdev) == major &&
	       (int)minor(st.st_rdev) == minor;
}

static void default_disk(void)
{
	char buf[256], path[128];
	int major, pmajor = -1, pminor = -1;
	long long blocks;
	struct stat st;

	check(load("") == 0, "testblk loads", "load failed");
	major = block_major("testblk");
	check(major > 0 && major < 255, "/proc/devices lists the dynamic major", "major %d",
	      major);

	blocks = partitions_blocks("testblk0", &pmajor, &pminor);
	check(blocks == 65536 && pmajor == major && pminor == 0,
	      "/proc/partitions shows 64 MiB as 65536 blocks", "blocks %lld at %d:%d", blocks,
	      pmajor, pminor);
	check(WAIT_FOR(node_is_disk("/dev/testblk0", major, 0)),
	      "/dev/testblk0 is a block node of the disk's number", "no such node");

	sys_file_is("testblk0", "size", "131072\n");
	sys_file_is("testblk0", "ro", "0\n");
	sys_file_is("testblk0", "removable", "0\n");
	sys_file_is("testblk0", "range", "1\n");
	sys_file_is("testblk0", "ext_range", "1\n");
	sys_file_is("testblk0", "capability", "10\n");
	sys_file_is("testblk0", "inflight", "       0        0\n");

	snprintf(path, sizeof(path), "/sys/block/testblk0/stat");
	check(read_text(path, buf, sizeof(buf)) == 11 * 9, "stat holds eleven 8-wide counters",
	      "read \"%s\"", buf);
	snprintf(path, sizeof(path), "/sys/dev/block/%d:0/size", major);
	check(read_text(path, buf, sizeof(buf)) > 0 && !strcmp(buf, "131072\n"),
	      "/sys/dev/block links to the disk", "%s: \"%s\"", path, buf);
	snprintf(path, sizeof(path), "/sys/block/testblk0/bdi/read_ahead_kb");
	check(read_text(path, buf, sizeof(buf)) > 0 && !strcmp(buf, "128\n"),
	      "the bdi link reaches the queue's device with 32 pages of read-ahead", "read \"%s\"",
	      buf);
	snprintf(path, sizeof(path), "/sys/class/bdi/%d:0", major);
	check(!stat(path, &st), "the backing device is named after the disk's number", "%s",
	      path);
	check(diskstats_fields("testblk0") == 1, "/proc/diskstats lists the disk", "not listed");

	check(unload() == 0, "testblk unloads", "unload failed");
	check(block_major("testblk") < 0, "its major leaves /proc/devices", "still listed");
	check(partitions_blocks("testblk0", &pmajor, &pminor) == -1,
	      "it leaves /proc/partitions", "still listed");
	check(diskstats_fields("testblk0") == 0, "it leaves /proc/diskstats", "still listed");
	check(stat("/sys/block/testblk0", &st) && errno == ENOENT, "/sys/block/testblk0 goes",
	      "still there");
	check(WAIT_FOR(stat("/dev/testblk0", &st) && errno == ENOENT), "/dev/testblk0 goes",
	      "still there");
}

/* A disk of 4096-byte logical blocks still counts 1024-byte blocks. */
static void large_blocks(void)
{
	int pmajor, pminor;

	check(load("logical_block_size=4096 capacity=1000000") == 0,
	      "testblk loads with 4096-byte blocks", "load failed");
	check(partitions_blocks("testblk0", &pmajor, &pminor) == 500000,
	      "1000000 sectors show as 500000 blocks", "wrong count");
	sys_file_is("testblk0", "size", "1000000\n");
	check(unload() == 0, "testblk unloads again", "unload failed");
}

/* Two read-only disks with 16 minors each. */
static void two_ro_disks(void)
{
	int major, pmajor = -1, pminor = -1;

	check(load("count=2 minors=16 ro=1") == 0, "two read-only disks load", "load failed");
	major = block_major("testblk");
	sys_file_is("testblk0", "ro", "1\n");
	sys_file_is("testblk1", "ro", "1\n");
	sys_file_is("testblk1", "range", "16\n");
	check(partitions_blocks("testblk1", &pmajor, &pminor) == 65536 && pmajor == major &&
		      pminor == 16,
	      "the second disk starts at minor 16", "at %d:%d", pmajor, pminor);
	check(WAIT_FOR(node_is_disk("/dev/testblk1", major, 16)), "/dev/testblk1 appears",
	      "no such node");
	check(unload() == 0, "both disks unload", "unload failed");
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	default_disk();
	large_blocks();
	two_ro_disks();
	return tap_end();
}
