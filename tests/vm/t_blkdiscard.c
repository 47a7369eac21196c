/* Range operations and bad-block lists as a program sees them, on the
 * testblk RAM disk: fallocate on the device node zeroes a range or
 * discards it (where discarded sectors read back zeroed), refuses what
 * the device cannot do, and /sys/block/<disk>/badblocks keeps the ranges
 * written to it. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "testblk_mod.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#ifndef FALLOC_FL_KEEP_SIZE
#define FALLOC_FL_KEEP_SIZE 0x01
#endif
#ifndef FALLOC_FL_PUNCH_HOLE
#define FALLOC_FL_PUNCH_HOLE 0x02
#endif
#ifndef FALLOC_FL_ZERO_RANGE
#define FALLOC_FL_ZERO_RANGE 0x10
#endif

#define DISK_BYTES (8192 * 512)

static unsigned char buf[8192];

static int all(const unsigned char *p, size_t n, unsigned char c)
{
	for (size_t i = 0; i < n; i++)
		if (p[i] != c)
			return 0;
	return 1;
}

/* Writes 0xAB over the last 8 KiB and lets fallocate work on them. */
static void fallocate_ranges(void)
{
	static const struct {
		const char *name;
		int mode;
		long long off, len;
		int err;		/* 0 or the errno */
		int zeroed;		/* the last 4 KiB read back zeroed */
	} cases[] = {
		{ "zero range over the last 4 KiB", FALLOC_FL_ZERO_RANGE, DISK_BYTES - 4096, 4096, 0, 1 },
		{ "zero range keeping the size", FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE,
		  DISK_BYTES - 4096, 4096, 0, 1 },
		{ "punch hole discards", FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, DISK_BYTES - 4096,
		  4096, 0, 1 },
		{ "punch hole without keep size", FALLOC_FL_PUNCH_HOLE, DISK_BYTES - 4096, 4096,
		  EOPNOTSUPP, 0 },
		{ "a range past the end", FALLOC_FL_ZERO_RANGE, DISK_BYTES - 4096, 8192, EINVAL, 0 },
		{ "a misaligned range", FALLOC_FL_ZERO_RANGE, DISK_BYTES - 4096 + 1, 512, EINVAL, 0 },
	};
	int fd;

	check(load("capacity=8192 discard=1 discard_zeroes=1") == 0, "testblk loads with discard",
	      "load failed");
	fd = open("/dev/testblk0", O_RDWR);
	check(fd >= 0, "the disk opens", "open: %s", strerror(errno));
	if (fd < 0) {
		unload();
		return;
	}
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int r, ok;

		memset(buf, 0xAB, sizeof(buf));
		ok = pwrite(fd, buf, sizeof(buf), DISK_BYTES - sizeof(buf)) == (ssize_t)sizeof(buf) &&
		     fsync(fd) == 0;
		r = fallocate(fd, cases[i].mode, cases[i].off, cases[i].len) ? errno : 0;
		memset(buf, 0x55, sizeof(buf));
		ok = ok && pread(fd, buf, sizeof(buf), DISK_BYTES - sizeof(buf)) == (ssize_t)sizeof(buf);
		check(ok && r == cases[i].err && all(buf, 4096, 0xAB) &&
			      all(buf + 4096, 4096, cases[i].zeroed ? 0 : 0xAB),
		      cases[i].name, "fallocate gave %d (want %d), io %s, first %02x, last %02x", r,
		      cases[i].err, ok ? "ok" : "failed", buf[0], buf[8191]);
	}
	close(fd);
	check(unload() == 0, "testblk unloads", "unload failed");

	/* Without discard a hole cannot be punched; zeroing still works. */
	check(load("capacity=8192") == 0, "testblk loads without discard", "load failed");
	fd = open("/dev/testblk0", O_RDWR);
	check(fd >= 0 && fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096) &&
		      errno == EOPNOTSUPP,
	      "punching needs discard", "errno %d", errno);
	check(fd >= 0 && fallocate(fd, FALLOC_FL_ZERO_RANGE, 0, 4096) == 0, "zeroing needs none",
	      "errno %d", errno);
	if (fd >= 0)
		close(fd);
	check(unload() == 0, "testblk unloads again", "unload failed");
}

static void badblocks_file(void)
{
	static const struct {
		const char *text;
		long ret;
	} writes[] = {
		{ "100 8\n", 6 },
		{ "600 3", 5 },
		{ "100 0\n", -EINVAL },
		{ "100 8 x\n", -EINVAL },
	};
	const char *path = "/sys/block/testblk0/badblocks";
	char text[256];
	int n;

	check(load("capacity=8192 badblocks=1") == 0, "testblk loads with a bad-block list",
	      "load failed");
	n = read_text(path, text, sizeof(text));
	check(n == 0, "an empty list reads empty", "read %d \"%s\"", n, n > 0 ? text : "");
	for (unsigned i = 0; i < sizeof(writes) / sizeof(writes[0]); i++) {
		long r = write_text(path, writes[i].text);

		check(r == writes[i].ret, writes[i].text, "wrote %ld (want %ld)", r, writes[i].ret);
	}
	n = read_text(path, text, sizeof(text));
	check(n > 0 && !strcmp(text, "100 8\n600 3\n"), "the list reads back",
	      "read %d \"%s\"", n, n > 0 ? text : "");
	check(unload() == 0, "testblk unloads", "unload failed");

	check(load("capacity=8192") == 0, "testblk loads without a list", "load failed");
	n = read_text(path, text, sizeof(text));
	check(n == 1 && !strcmp(text, "\n"), "no list reads a newline", "read %d", n);
	check(write_text(path, "1 1\n") == -ENXIO, "no list takes no ranges", "wrong result");
	check(unload() == 0, "testblk unloads again", "unload failed");
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	fallocate_ranges();
	badblocks_file();
	return tap_end();
}
