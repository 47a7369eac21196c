/* A GUID partition table written to the testblk RAM disk becomes its
 * partitions once the disk is re-read: entry 0 (LBAs 2048-4095, named
 * "ROOT") is testblk0p1 and entry 2 (LBAs 8192-10239) testblk0p3, with
 * their starts and sizes in sysfs, their lines in /proc/partitions, and
 * the name in the partition's uevent; a partition read equals the disk
 * read at its start.  A primary header with a broken checksum leaves the
 * disk without partitions. */
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include "testblk_mod.h"
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#define DEV "/dev/testblk0"
#define BLKRRPART 0x125F
#define NR_SECTS 131072ULL	/* testblk's default capacity */
#define ENTRIES 128

static char big[65536];

static uint32_t crc32_plain(const uint8_t *p, size_t len)
{
	uint32_t crc = 0xFFFFFFFFu;

	while (len--) {
		crc ^= *p++;
		for (int k = 0; k < 8; k++)
			crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
	}
	return ~crc;
}

static void le(uint8_t *p, uint64_t v, int n)
{
	for (int i = 0; i < n; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

static void entry(uint8_t *e, uint8_t id, uint64_t first, uint64_t last, const char *name)
{
	memset(e, id, 16);		/* a type that is not all zero */
	for (int i = 0; i < 16; i++)
		e[16 + i] = (uint8_t)(0x10 + i + id);
	le(e + 32, first, 8);
	le(e + 40, last, 8);
	for (int i = 0; name[i] && i < 36; i++)
		le(e + 56 + 2 * i, (uint8_t)name[i], 2);
}

static void header(uint8_t *h, uint64_t my, uint64_t alt, uint64_t entries, uint32_t array_crc)
{
	memset(h, 0, 512);
	memcpy(h, "EFI PART", 8);
	le(h + 8, 0x00010000, 4);
	le(h + 12, 92, 4);
	le(h + 24, my, 8);
	le(h + 32, alt, 8);
	le(h + 40, 34, 8);
	le(h + 48, NR_SECTS - 34, 8);
	le(h + 72, entries, 8);
	le(h + 80, ENTRIES, 4);
	le(h + 84, 128, 4);
	le(h + 88, array_crc, 4);
	le(h + 16, crc32_plain(h, 92), 4);
}

static int write_gpt(int fd, int break_primary)
{
	static uint8_t mbr[512], h[512], arr[ENTRIES * 128];
	uint64_t last = NR_SECTS - 1;
	uint32_t crc;

	memset(mbr, 0, sizeof(mbr));
	mbr[446 + 4] = 0xEE;
	le(mbr + 446 + 8, 1, 4);
	le(mbr + 446 + 12, NR_SECTS - 1, 4);
	mbr[510] = 0x55;
	mbr[511] = 0xAA;

	memset(arr, 0, sizeof(arr));
	entry(arr, 1, 2048, 4095, "ROOT");
	entry(arr + 2 * 128, 2, 8192, 10239, "data");
	crc = crc32_plain(arr, sizeof(arr));

	if (pwrite(fd, mbr, 512, 0) != 512 || pwrite(fd, arr, sizeof(arr), 2 * 512) != sizeof(arr) ||
	    pwrite(fd, arr, sizeof(arr), (last - 32) * 512) != sizeof(arr))
		return -1;
	header(h, 1, last, 2, crc);
	if (break_primary)
		h[16] ^= 1;
	if (pwrite(fd, h, 512, 512) != 512)
		return -1;
	header(h, last, 1, last - 32, crc);
	if (pwrite(fd, h, 512, last * 512) != 512)
		return -1;
	return fsync(fd);
}

static long long sys_number(const char *path)
{
	if (read_text(path, big, sizeof(big)) <= 0)
		return -1;
	return atoll(big);
}

static int node_ready(const char *path)
{
	struct stat st;

	return !stat(path, &st) && S_ISBLK(st.st_mode);
}

int main(int argc, char **argv)
{
	static char a[4096], b[4096];
	int fd, pfd;

	tap_start(argv[0]);
	check(load("minors=16") == 0, "testblk loads with 16 minors", "load failed");
	check(WAIT_FOR(node_ready(DEV)), DEV " appears", "no node");

	fd = open(DEV, O_RDWR);
	check(fd >= 0 && write_gpt(fd, 0) == 0, "a GUID table is written", "%s", strerror(errno));
	for (int i = 0; i < 4096; i++)
		a[i] = (char)(i * 7 + 3);
	check(pwrite(fd, a, sizeof(a), 2048 * 512 + 4096) == sizeof(a), "data written in entry 0",
	      "%s", strerror(errno));
	check(ioctl(fd, BLKRRPART) == 0, "BLKRRPART re-reads the disk", "%s", strerror(errno));

	check(sys_number("/sys/block/testblk0/testblk0p1/start") == 2048 &&
		      sys_number("/sys/block/testblk0/testblk0p1/size") == 2048,
	      "entry 0 is testblk0p1 at 2048, 2048 sectors", "start %lld size %lld",
	      sys_number("/sys/block/testblk0/testblk0p1/start"),
	      sys_number("/sys/block/testblk0/testblk0p1/size"));
	check(sys_number("/sys/block/testblk0/testblk0p3/start") == 8192 &&
		      sys_number("/sys/block/testblk0/testblk0p3/size") == 2048,
	      "entry 2 is testblk0p3 at 8192", "start %lld",
	      sys_number("/sys/block/testblk0/testblk0p3/start"));
	check(access("/sys/block/testblk0/testblk0p2", F_OK) != 0, "the unused entry 1 is no partition",
	      "testblk0p2 exists");
	check(read_text("/proc/partitions", big, sizeof(big)) > 0 && strstr(big, " testblk0p1\n") &&
		      strstr(big, " testblk0p3\n"),
	      "both are listed in /proc/partitions", "%s", big);
	check(read_text("/sys/block/testblk0/testblk0p1/uevent", big, sizeof(big)) > 0 &&
		      strstr(big, "PARTN=1\n") && strstr(big, "PARTNAME=ROOT\n"),
	      "testblk0p1's uevent names partition 1 ROOT", "%s", big);

	check(WAIT_FOR(node_ready("/dev/testblk0p1")), "/dev/testblk0p1 appears", "no node");
	pfd = open("/dev/testblk0p1", O_RDONLY);
	check(pfd >= 0 && pread(pfd, b, sizeof(b), 4096) == sizeof(b) && !memcmp(a, b, sizeof(a)),
	      "the partition reads what the disk holds at its start", "%s", strerror(errno));
	if (pfd >= 0)
		close(pfd);

	check(write_gpt(fd, 1) == 0 && ioctl(fd, BLKRRPART) == 0,
	      "a broken primary header is re-read", "%s", strerror(errno));
	check(access("/sys/block/testblk0/testblk0p1", F_OK) != 0,
	      "without \"gpt\" the alternate is not used: no partitions", "testblk0p1 exists");
	close(fd);

	check(unload() == 0, "testblk unloads", "unload failed");
	return tap_end();
}
