/* O_DIRECT on a disk: aligned buffers go straight to the device and come
 * back, also through the page cache; misaligned buffers, lengths and
 * offsets are refused with EINVAL. */
#define _GNU_SOURCE
#include "tap.h"
#include "testblk_mod.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/uio.h>
#include <unistd.h>

#define DEV "/dev/testblk0"

static void fill(unsigned char *buf, size_t len, unsigned seed)
{
	for (size_t i = 0; i < len; i++)
		buf[i] = (unsigned char)(seed + i * 13 + (i >> 10));
}

static void round_trip(void)
{
	enum { LEN = 3 * 4096 };
	unsigned char *buf, *back, *plain;
	int fd, bfd;
	ssize_t n;

	if (posix_memalign((void **)&buf, 4096, LEN + 4096) ||
	    posix_memalign((void **)&back, 4096, LEN + 4096)) {
		check(0, "aligned buffers", "no memory");
		return;
	}
	plain = malloc(LEN);
	fd = open(DEV, O_RDWR | O_DIRECT);
	check(fd >= 0, "O_DIRECT opens the disk", "open: %s", strerror(errno));
	if (fd < 0)
		return;
	fill(buf, LEN, 1);
	n = pwrite(fd, buf, LEN, 8192);
	check(n == LEN, "an aligned direct write is whole", "pwrite %zd: %s", n, strerror(errno));
	memset(back, 0, LEN);
	n = pread(fd, back, LEN, 8192);
	check(n == LEN && !memcmp(buf, back, LEN), "an aligned direct read returns it",
	      "pread %zd: %s", n, strerror(errno));

	/* The page cache sees what went around it. */
	bfd = open(DEV, O_RDONLY);
	n = pread(bfd, plain, LEN, 8192);
	check(n == LEN && !memcmp(buf, plain, LEN), "a buffered read sees the direct write",
	      "pread %zd", n);
	close(bfd);

	/* Sector alignment is enough: 512 bytes at 512 through a buffer
	 * aligned to 512 only. */
	fill(buf + LEN + 512, 512, 7);
	n = pwrite(fd, buf + LEN + 512, 512, 512);
	check(n == 512, "a sector-aligned direct write passes", "pwrite %zd: %s", n,
	      strerror(errno));
	n = pread(fd, back + LEN + 512, 512, 512);
	check(n == 512 && !memcmp(buf + LEN + 512, back + LEN + 512, 512),
	      "a sector-aligned direct read passes",
	      "pread %zd: %s", n, strerror(errno));

	static const struct {
		size_t buf_off, len;
		off_t pos;
		const char *name;
	} bad[] = {
		{ 1, 4096, 0, "a misaligned buffer is refused with EINVAL" },
		{ 0, 100, 0, "a length that is no sector multiple is refused with EINVAL" },
		{ 0, 4096, 256, "an offset that is no sector multiple is refused with EINVAL" },
	};
	for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		n = pread(fd, back + bad[i].buf_off, bad[i].len, bad[i].pos);
		check(n < 0 && errno == EINVAL, bad[i].name, "pread %zd: %s", n, strerror(errno));
		n = pwrite(fd, buf + bad[i].buf_off, bad[i].len, bad[i].pos);
		check(n < 0 && errno == EINVAL, bad[i].name, "pwrite %zd: %s", n, strerror(errno));
	}

	/* Vectored: two aligned segments in one request. */
	struct iovec iov[2] = { { back, 4096 }, { back + 8192, 4096 } };

	memset(back, 0, LEN + 4096);
	n = preadv(fd, iov, 2, 8192);
	check(n == 8192 && !memcmp(back, buf, 4096) && !memcmp(back + 8192, buf + 4096, 4096),
	      "a vectored direct read fills both segments", "preadv %zd: %s", n, strerror(errno));

	/* At the end of the disk a read returns nothing. */
	off_t size = lseek(fd, 0, SEEK_END);

	n = pread(fd, back, 4096, size);
	check(n == 0, "a direct read at the end returns 0", "pread %zd", n);
	close(fd);
	free(buf);
	free(back);
	free(plain);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	check(load("capacity=8192") == 0, "testblk loads", "load failed");
	round_trip();
	check(unload() == 0, "testblk unloads", "%s", strerror(errno));
	return tap_failed > 100 ? 100 : tap_failed;
}
