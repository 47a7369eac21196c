/* A disk used as a file, through the testblk RAM disk: reads and writes at
 * odd offsets through the device's page cache, the end of the device,
 * shared and exclusive opens, fsync and the flusher reaching the driver,
 * mapped access, a read-only disk and a failing sector. */
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include "testblk_mod.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define DEV "/dev/testblk0"
#define SIZE (64LL << 20)

static int node_ready(void)
{
	struct stat st;

	return !stat(DEV, &st) && S_ISBLK(st.st_mode);
}

static char big[65536];

/* Sectors written to disk so far, from /proc/diskstats; -1 if unlisted. */
static long long sectors_written(const char *disk)
{
	char *line, *save = NULL;

	if (read_text("/proc/diskstats", big, sizeof(big)) < 0)
		return -1;
	for (line = strtok_r(big, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
		unsigned long long v[7];
		char name[64];
		int ma, mi;

		if (sscanf(line, "%d %d %63s %llu %llu %llu %llu %llu %llu %llu", &ma, &mi, name,
			   &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]) == 10 &&
		    !strcmp(name, disk))
			return (long long)v[6];
	}
	return -1;
}

static int write_sysctl(const char *path, const char *val)
{
	int fd = open(path, O_WRONLY);
	int ok;

	if (fd < 0)
		return -1;
	ok = write(fd, val, strlen(val)) == (ssize_t)strlen(val);
	close(fd);
	return ok ? 0 : -1;
}

static void fill(unsigned char *buf, size_t len, unsigned seed)
{
	for (size_t i = 0; i < len; i++)
		buf[i] = (unsigned char)(seed + i * 7 + (i >> 9));
}

/* Ranges that start and end inside blocks and pages, and one across the
 * boundary of two pages. */
static const struct {
	long long off;
	size_t len;
} ranges[] = {
	{ 1234567, 10000 },
	{ 4095, 3 },
	{ 40 << 20, 513 },
	{ SIZE - 777, 777 },
};
#define NRANGES (sizeof(ranges) / sizeof(ranges[0]))

static unsigned char wbuf[16384], rbuf[16384];

static int ranges_read_back(int fd, unsigned seed)
{
	for (size_t i = 0; i < NRANGES; i++) {
		fill(wbuf, ranges[i].len, seed + (unsigned)i);
		memset(rbuf, 0, ranges[i].len);
		if (pread(fd, rbuf, ranges[i].len, ranges[i].off) != (ssize_t)ranges[i].len ||
		    memcmp(rbuf, wbuf, ranges[i].len))
			return (int)i + 1;
	}
	return 0;
}

static void pattern_and_end(void)
{
	long long before, after;
	unsigned char *map;
	int fd, bad;
	ssize_t n;

	fd = open(DEV, O_RDWR);
	check(fd >= 0, "the disk opens for reading and writing", "open: %s", strerror(errno));
	if (fd < 0)
		return;
	check(lseek(fd, 0, SEEK_END) == SIZE, "SEEK_END gives the size", "lseek: %lld",
	      (long long)lseek(fd, 0, SEEK_END));

	n = pread(fd, rbuf, 4096, 8192);
	bad = 0;
	for (int i = 0; i < 4096; i++)
		bad |= rbuf[i];
	check(n == 4096 && !bad, "a block never written reads as zeros", "read %zd", n);

	before = sectors_written("testblk0");
	bad = 0;
	for (size_t i = 0; i < NRANGES; i++) {
		fill(wbuf, ranges[i].len, 11 + (unsigned)i);
		if (pwrite(fd, wbuf, ranges[i].len, ranges[i].off) != (ssize_t)ranges[i].len)
			bad = (int)i + 1;
	}
	check(!bad, "writes at odd offsets complete", "range %d: %s", bad, strerror(errno));
	check(ranges_read_back(fd, 11) == 0, "they read back through the cache", "range differs");
	check(fsync(fd) == 0, "fsync succeeds", "fsync: %s", strerror(errno));
	after = sectors_written("testblk0");
	check(before >= 0 && after > before, "diskstats counts the written sectors after fsync",
	      "%lld -> %lld", before, after);

	n = pread(fd, rbuf, 100, SIZE);
	check(n == 0, "a read at the size returns 0", "read %zd", n);
	n = pwrite(fd, wbuf, 100, SIZE);
	check(n < 0 && errno == ENOSPC, "a write at the size fails with ENOSPC", "write %zd: %s", n,
	      strerror(errno));
	fill(wbuf, 8192, 99);
	n = pwrite(fd, wbuf, 8192, SIZE - 100);
	check(n == 100, "a write across the end is shortened to the bytes left", "wrote %zd", n);
	n = pread(fd, rbuf, 8192, SIZE - 100);
	check(n == 100 && !memcmp(rbuf, wbuf, 100), "a read across the end is shortened too",
	      "read %zd", n);
	/* Put the last range back the way the checks below expect it. */
	fill(wbuf, ranges[3].len, 11 + 3);
	pwrite(fd, wbuf, ranges[3].len, ranges[3].off);
	close(fd);

	/* The last close empties the cache: what reads back now came from
	 * the driver. */
	fd = open(DEV, O_RDONLY);
	check(fd >= 0 && ranges_read_back(fd, 11) == 0, "the pattern reads back after reopening",
	      "range %d differs", fd >= 0 ? ranges_read_back(fd, 11) : -1);
	map = fd >= 0 ? (unsigned char *)mmap(NULL, 2 << 20, PROT_READ, MAP_SHARED, fd, 1 << 20)
		      : (unsigned char *)MAP_FAILED;
	fill(wbuf, ranges[0].len, 11);
	check(map != MAP_FAILED && !memcmp(map + 1234567 - (1 << 20), wbuf, ranges[0].len),
	      "the pattern reads back through a shared mapping", "mmap: %s", strerror(errno));
	if (map != MAP_FAILED)
		munmap(map, 2 << 20);
	close(fd);
}

/* Stores through a shared mapping dirty the device's pages and their
 * buffers; msync writes them to the driver. */
static void mapped_write(void)
{
	unsigned char *map;
	int fd = open(DEV, O_RDWR);

	map = (unsigned char *)mmap(NULL, 16384, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 8 << 20);
	check(map != MAP_FAILED, "the disk maps shared and writable", "mmap: %s", strerror(errno));
	if (map == MAP_FAILED) {
		close(fd);
		return;
	}
	fill(wbuf, 5000, 42);
	memcpy(map + 3000, wbuf, 5000);
	check(msync(map, 16384, MS_SYNC) == 0, "msync writes the mapped stores", "msync: %s",
	      strerror(errno));
	munmap(map, 16384);
	close(fd);

	fd = open(DEV, O_RDONLY);
	memset(rbuf, 0, 5000);
	check(pread(fd, rbuf, 5000, (8 << 20) + 3000) == 5000 && !memcmp(rbuf, wbuf, 5000),
	      "stores through the mapping read back after reopening", "differs");
	close(fd);
}

static void exclusive_opens(void)
{
	int a, b, c;

	a = open(DEV, O_RDWR | O_EXCL);
	check(a >= 0, "an O_EXCL open succeeds", "open: %s", strerror(errno));
	b = open(DEV, O_RDWR | O_EXCL);
	check(b < 0 && errno == EBUSY, "a second O_EXCL open fails with EBUSY", "open %d: %s", b,
	      strerror(errno));
	c = open(DEV, O_RDONLY);
	check(c >= 0, "a shared open still succeeds", "open: %s", strerror(errno));
	close(c);
	close(a);
	b = open(DEV, O_RDWR | O_EXCL);
	check(b >= 0, "the claim goes with the holder's close", "open: %s", strerror(errno));
	close(b);
}

/* Dirty pages left alone reach the driver through the flusher. */
static void flusher(void)
{
	long long before, after = -1;
	int fd = open(DEV, O_RDWR);

	write_sysctl("/proc/sys/vm/dirty_expire_centisecs", "10");
	write_sysctl("/proc/sys/vm/dirty_writeback_centisecs", "10");
	before = sectors_written("testblk0");
	fill(wbuf, 4096, 7);
	check(pwrite(fd, wbuf, 4096, 20 << 20) == 4096, "a page is written and left dirty",
	      "write: %s", strerror(errno));
	check(WAIT_FOR((after = sectors_written("testblk0")) >= before + 8),
	      "the flusher writes it to the driver", "%lld -> %lld", before, after);
	write_sysctl("/proc/sys/vm/dirty_writeback_centisecs", "500");
	write_sysctl("/proc/sys/vm/dirty_expire_centisecs", "3000");
	close(fd);
}

static void read_only(void)
{
	int fd;

	check(load("ro=1") == 0, "a read-only disk loads", "load failed");
	check(WAIT_FOR(node_ready()), "its node appears", "no node");
	fd = open(DEV, O_RDWR);
	check(fd >= 0 && write(fd, wbuf, 0) < 0 && errno == EPERM,
	      "even a 0-byte write to it fails with EPERM", "fd %d: %s", fd, strerror(errno));
	if (fd >= 0)
		close(fd);
	check(unload() == 0, "the read-only disk unloads", "unload failed");
}

static void failing_sector(void)
{
	ssize_t n;
	int fd;

	check(load("fail_sector=4100") == 0, "a disk with a failing sector loads", "load failed");
	check(WAIT_FOR(node_ready()), "its node appears", "no node");
	fd = open(DEV, O_RDONLY);
	n = pread(fd, rbuf, 512, 4100 * 512);
	check(n < 0 && errno == EIO, "a read over the failing sector fails with EIO", "read %zd: %s",
	      n, strerror(errno));
	n = pread(fd, rbuf, 4096, 0);
	check(n == 4096, "other sectors still read", "read %zd: %s", n, strerror(errno));
	close(fd);
	check(unload() == 0, "that disk unloads", "unload failed");
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	check(load("") == 0, "testblk loads", "load failed");
	check(WAIT_FOR(node_ready()), DEV " appears", "no node");
	pattern_and_end();
	mapped_write();
	exclusive_opens();
	flusher();
	check(unload() == 0, "testblk unloads", "unload failed");
	read_only();
	failing_sector();
	return tap_end();
}
