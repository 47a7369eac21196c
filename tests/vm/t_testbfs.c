/* The block-mapped test file system on a testblk disk: files written
 * through the page cache come back from the disk after their pages were
 * dropped, holes read as zeros, and truncation forgets blocks, with both
 * block sizes; direct I/O reads and writes around the cache. */
#define _GNU_SOURCE
#include "tap.h"
#include "testblk_mod.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define DEV "/dev/testblk0"
#define MNT "/mnt/testbfs"

static void fill(unsigned char *buf, size_t len, unsigned seed)
{
	for (size_t i = 0; i < len; i++)
		buf[i] = (unsigned char)(seed + i * 7 + (i >> 9));
}

/* Writes and syncs, drops the cached pages, reads back. */
static void round_trip(const char *opts)
{
	enum { LEN = 3 * 4096 + 1500, HOLE_AT = 40960 };
	static unsigned char buf[LEN], back[LEN];
	char name[128];
	int fd, ok;
	ssize_t n;

	if (mount(DEV, MNT, "testbfs", 0, opts)) {
		check(0, "testbfs mounts", "%s: %s", opts, strerror(errno));
		return;
	}
	fd = open(MNT "/f", O_RDWR | O_CREAT | O_TRUNC, 0644);
	fill(buf, LEN, (unsigned)strlen(opts));
	n = pwrite(fd, buf, LEN, 0);
	snprintf(name, sizeof(name), "a %d-byte write lands (%s)", LEN, opts);
	check(n == LEN, name, "pwrite %zd: %s", n, strerror(errno));
	/* A block far out leaves a hole between. */
	n = pwrite(fd, "tail", 4, HOLE_AT);
	check(fsync(fd) == 0, "fsync writes the file back", "%s", strerror(errno));
	check(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0, "the cached pages are dropped",
	      "%s", strerror(errno));
	memset(back, 0xee, LEN);
	n = pread(fd, back, LEN, 0);
	snprintf(name, sizeof(name), "the data comes back from the disk (%s)", opts);
	check(n == LEN && !memcmp(buf, back, LEN), name, "read %zd", n);
	memset(back, 0xee, 8192);
	n = pread(fd, back, 8192, 16384);
	ok = n == 8192;
	for (int i = 0; ok && i < 8192; i++)
		ok = back[i] == 0;
	snprintf(name, sizeof(name), "a hole reads as zeros (%s)", opts);
	check(ok, name, "read %zd", n);
	n = pread(fd, back, 16, HOLE_AT);
	check(n == 4 && !memcmp(back, "tail", 4), "the block past the hole reads back", "read %zd",
	      n);

	/* Shrinking into a block and growing again: the cut-off bytes and the
	 * blocks beyond read as zeros. */
	check(ftruncate(fd, 5000) == 0, "the file shrinks", "%s", strerror(errno));
	check(ftruncate(fd, HOLE_AT + 4) == 0, "the file grows again", "%s", strerror(errno));
	posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
	n = pread(fd, back, 8192, 4096);
	ok = n == 8192 && !memcmp(back, buf + 4096, 5000 - 4096);
	for (int i = 5000 - 4096; ok && i < 8192; i++)
		ok = back[i] == 0;
	check(ok, "bytes cut off by the truncation read as zeros", "read %zd", n);
	n = pread(fd, back, 4, HOLE_AT);
	check(n == 4 && !memcmp(back, "\0\0\0\0", 4), "a forgotten block reads as zeros",
	      "read %zd", n);
	close(fd);

	/* Direct I/O: a new file written around the cache reads back both
	 * ways; a write past a hole fills it (or, with dio_skip_holes, goes
	 * through the cache) and still reads back. */
	unsigned char *al, *al2;

	if (!posix_memalign((void **)&al, 4096, 8192) && !posix_memalign((void **)&al2, 4096, 8192)) {
		fill(al, 8192, 99);
		fd = open(MNT "/d", O_RDWR | O_CREAT | O_TRUNC | O_DIRECT, 0644);
		n = pwrite(fd, al, 8192, 0);
		snprintf(name, sizeof(name), "a direct write lands (%s)", opts);
		check(n == 8192, name, "pwrite %zd: %s", n, strerror(errno));
		n = pwrite(fd, al, 4096, 16384);
		check(n == 4096, "a direct write past a hole lands", "pwrite %zd: %s", n,
		      strerror(errno));
		memset(al2, 0, 8192);
		n = pread(fd, al2, 8192, 0);
		check(n == 8192 && !memcmp(al, al2, 8192), "a direct read returns it", "pread %zd",
		      n);
		n = pread(fd, al2, 8192, 12288);
		ok = n == 8192 && !memcmp(al, al2 + 4096, 4096);
		for (int i = 0; ok && i < 4096; i++)
			ok = al2[i] == 0;
		check(ok, "a direct read of a hole returns zeros", "pread %zd", n);
		n = pread(fd, al2, 8192, 20480);
		check(n == 0, "a direct read at the end returns 0", "pread %zd", n);
		close(fd);
		fd = open(MNT "/d", O_RDONLY);
		n = pread(fd, back, 8192, 0);
		check(n == 8192 && !memcmp(al, back, 8192), "a buffered read sees the direct write",
		      "pread %zd", n);
		close(fd);
		free(al);
		free(al2);
	}
	check(umount(MNT) == 0, "testbfs unmounts", "%s", strerror(errno));
}

int main(int argc, char **argv)
{
	long r;

	tap_start(argv[0]);
	r = load("capacity=16384");
	check(r == 0, "testblk loads", "%ld", r);
	r = fs_load();
	check(r == 0, "testbfs loads", "%ld", r);
	mkdir("/mnt", 0755);
	mkdir(MNT, 0755);
	if (!r) {
		round_trip("");
		round_trip("blocksize=1024");
		round_trip("blocksize=1024,dio_skip_holes");
		check(mount(DEV, MNT, "testbfs", 0, "blocksize=512") != 0 && errno == EINVAL,
		      "an unsupported block size is refused", "%s", strerror(errno));
		check(syscall(SYS_delete_module, "testbfs", O_NONBLOCK) == 0, "testbfs unloads", "%s",
		      strerror(errno));
	}
	check(unload() == 0, "testblk unloads", "%s", strerror(errno));
	return tap_failed > 100 ? 100 : tap_failed;
}
