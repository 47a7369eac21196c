/* Partitions of a testblk disk as a program sees them: an MS-DOS table
 * written to the disk and read again becomes partition devices in
 * /proc/partitions and sysfs with their start, size, number and uevent
 * variables, reads through a partition land at its start, logical
 * numbers past the disk's minors take the extended major, and a
 * partition past the end of the disk is cut short with a log line. */
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include "testblk_mod.h"
#include <stdint.h>
#include <stdlib.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#define DBG "/sys/kernel/debug"
#define DEV "/dev/testblk0"
#define SYS "/sys/block/testblk0/"

static char big[65536];

struct entry {
	uint8_t type;
	uint32_t start, size;
};

static void put_le32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

/* An MS-DOS boot record of n entries at sector of the open disk. */
static int boot_record(int fd, uint64_t sector, const struct entry *e, int n)
{
	uint8_t sec[512] = { 0 };

	for (int i = 0; i < n; i++) {
		sec[446 + 16 * i + 4] = e[i].type;
		put_le32(sec + 446 + 16 * i + 8, e[i].start);
		put_le32(sec + 446 + 16 * i + 12, e[i].size);
	}
	sec[510] = 0x55;
	sec[511] = 0xAA;
	return pwrite(fd, sec, 512, (off_t)(sector * 512)) == 512 ? 0 : -1;
}

static int rescan(void)
{
	return write_text(DBG "/testblk0/rescan", "1") == 1 ? 0 : -1;
}

/* The #blocks column of name's /proc/partitions line, -1 when absent. */
static long long listed_blocks(const char *name)
{
	char want[64], *p;

	if (read_text("/proc/partitions", big, sizeof(big)) <= 0)
		return -1;
	snprintf(want, sizeof(want), " %s\n", name);
	p = strstr(big, want);
	if (!p)
		return -1;
	while (p > big && p[-1] != '\n')
		p--;
	{
		int major, minor;
		long long blocks;

		if (sscanf(p, "%d %d %lld", &major, &minor, &blocks) != 3)
			return -1;
		return blocks;
	}
}

static int file_is(const char *path, const char *want)
{
	char buf[256];

	return read_text(path, buf, sizeof(buf)) > 0 && !strcmp(buf, want);
}

/* The node of a partition: devtmpfs's, or one made from its sysfs number. */
static int open_part(const char *name, int flags)
{
	char path[128], dev[32];
	unsigned int ma, mi;
	int fd;

	snprintf(path, sizeof(path), "/dev/%s", name);
	WAIT_FOR(access(path, F_OK) == 0);
	fd = open(path, flags);
	if (fd >= 0)
		return fd;
	snprintf(path, sizeof(path), SYS "%s/dev", name);
	if (read_text(path, dev, sizeof(dev)) <= 0 || sscanf(dev, "%u:%u", &ma, &mi) != 2)
		return -1;
	snprintf(path, sizeof(path), "/tmp/%s", name);
	unlink(path);
	if (mknod(path, S_IFBLK | 0600, makedev(ma, mi)))
		return -1;
	return open(path, flags);
}

static void table_read_again(void)
{
	static char data[4096], back[4096];
	struct entry mbr[] = { { 0x83, 2048, 4096 }, { 0x05, 8192, 32768 } };
	char dev[32];
	int fd, ok = 1;

	fd = open(DEV, O_RDWR);
	if (fd < 0) {
		check(0, "the disk opens", "open: %s", strerror(errno));
		return;
	}
	ok &= !boot_record(fd, 0, mbr, 2);
	/* Logical partitions 5 to 20, one EBR each, 1024 sectors apart. */
	for (uint32_t k = 0; k < 16; k++) {
		struct entry ebr[] = { { 0x83, 1, 100 }, { 0x05, (k + 1) * 1024, 1024 } };

		ok &= !boot_record(fd, 8192 + k * 1024, ebr, k < 15 ? 2 : 1);
	}
	for (unsigned i = 0; i < sizeof(data); i++)
		data[i] = (char)(i * 13 + 5);
	ok &= pwrite(fd, data, sizeof(data), (2048 + 8) * 512) == (ssize_t)sizeof(data);
	ok &= fsync(fd) == 0;
	close(fd);
	check(ok, "an MS-DOS table is written", "write: %s", strerror(errno));
	check(rescan() == 0, "the table is read again", "rescan: %s", strerror(errno));

	check(listed_blocks("testblk0p1") == 2048 && listed_blocks("testblk0p2") == 1 &&
		      listed_blocks("testblk0p5") == 50 && listed_blocks("testblk0p20") == 50 &&
		      listed_blocks("testblk0p3") == -1,
	      "/proc/partitions lists p1, p2 and the logicals", "p1 %lld p2 %lld p5 %lld p20 %lld",
	      listed_blocks("testblk0p1"), listed_blocks("testblk0p2"),
	      listed_blocks("testblk0p5"), listed_blocks("testblk0p20"));
	check(file_is(SYS "testblk0p1/start", "2048\n") && file_is(SYS "testblk0p1/size", "4096\n") &&
		      file_is(SYS "testblk0p1/partition", "1\n") &&
		      file_is(SYS "testblk0p2/start", "8192\n") &&
		      file_is(SYS "testblk0p2/size", "2\n") &&
		      file_is(SYS "testblk0p5/start", "8193\n"),
	      "sysfs shows start, size and number", "attribute files differ");
	check(read_text(SYS "testblk0p1/uevent", big, sizeof(big)) > 0 &&
		      strstr(big, "PARTN=1\n") && !strstr(big, "PARTNAME="),
	      "the uevent of p1 has PARTN and no PARTNAME", "uevent: %s", big);
	check(read_text(SYS "testblk0p20/dev", dev, sizeof(dev)) > 0 && !strncmp(dev, "259:", 4),
	      "partition 20 takes the extended major", "dev %s", dev);

	fd = open_part("testblk0p1", O_RDONLY);
	check(fd >= 0 && pread(fd, back, sizeof(back), 8 * 512) == (ssize_t)sizeof(back) &&
		      !memcmp(back, data, sizeof(data)),
	      "a read of p1 is the disk's at its start", "fd %d: %s", fd, strerror(errno));
	if (fd >= 0)
		close(fd);

	/* A table with only p1 left drops the others. */
	fd = open(DEV, O_RDWR);
	ok = fd >= 0 && !boot_record(fd, 0, mbr, 1) && !fsync(fd);
	if (fd >= 0)
		close(fd);
	check(ok && rescan() == 0 && listed_blocks("testblk0p1") == 2048 &&
		      listed_blocks("testblk0p2") == -1 && listed_blocks("testblk0p20") == -1 &&
		      access(SYS "testblk0p5", F_OK) != 0,
	      "a second read drops the partitions gone", "p2 %lld", listed_blocks("testblk0p2"));
}

/* The kernel log holds text. */
static int logged(const char *text)
{
	int n = klogctl(3, big, sizeof(big) - 1);

	if (n < 0)
		return 0;
	big[n] = 0;
	return strstr(big, text) != NULL;
}

static void past_the_end(void)
{
	struct entry mbr[] = { { 0x83, 9900, 1000 } };
	int fd, ok;

	if (load("capacity=10000 minors=16") != 0) {
		check(0, "a small disk loads", "load failed");
		return;
	}
	WAIT_FOR(access(DEV, F_OK) == 0);
	fd = open(DEV, O_RDWR);
	ok = fd >= 0 && !boot_record(fd, 0, mbr, 1) && !fsync(fd);
	if (fd >= 0)
		close(fd);
	check(ok && rescan() == 0, "a table past the end is read", "rescan: %s", strerror(errno));
	check(file_is(SYS "testblk0p1/size", "100\n"), "the partition is cut at the end",
	      "size differs");
	check(logged("testblk0: p1 size 1000 extends beyond EOD, truncated"),
	      "the log says it was truncated", "no log line");
	check(unload() == 0, "the small disk unloads", "unload failed");
}

int main(int argc, char **argv)
{
	int mounted = !mkdir(DBG, 0755) || errno == EEXIST, ours;

	tap_start(argv[0]);
	ours = mounted && !mount("debugfs", DBG, "debugfs", 0, NULL);
	mounted = mounted && (ours || errno == EBUSY);
	check(mounted, "debugfs is mounted", "mount: %s", strerror(errno));
	check(load("capacity=65536 minors=16 ext_devt=1") == 0, "testblk loads", "load failed");
	check(WAIT_FOR(access(DEV, F_OK) == 0), DEV " appears", "no node");
	table_read_again();
	check(unload() == 0, "testblk unloads", "unload failed");
	past_the_end();
	if (ours)
		umount(DBG);
	return tap_end();
}
