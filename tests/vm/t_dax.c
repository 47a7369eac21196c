/* Files that bypass the page cache: the block-mapped test file system
 * mounted with "dax" on a testblk disk that hands out its pages.  Stores
 * through a shared mapping land in the device's own memory and, once
 * fsync has written the processor caches back, are read from the disk
 * itself with O_DIRECT; reads and writes of the file reach the same
 * memory; holes read as zeros; mounting needs a disk that offers direct
 * access. */
#define _GNU_SOURCE
#include "tap.h"
#include "testblk_mod.h"
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define DEV "/dev/testblk0"
#define MNT "/mnt/testbfs"
#define PG 4096

/* The disk's page-sized block n, read past every cache. */
static int read_block(long n, unsigned char *buf)
{
	int fd = open(DEV, O_RDONLY | O_DIRECT);
	ssize_t r;

	if (fd < 0)
		return -1;
	r = pread(fd, buf, PG, n * PG);
	close(fd);
	return r == PG ? 0 : -1;
}

/* The device block of the file's block 0: the only block on the disk that
 * holds the pattern. */
static long find_block(const unsigned char *pattern, long blocks, unsigned char *buf)
{
	for (long n = 1; n < blocks; n++)
		if (read_block(n, buf) == 0 && !memcmp(buf, pattern, PG))
			return n;
	return -1;
}

static void mapped_stores(unsigned char *buf)
{
	static unsigned char pattern[PG];
	int fd = open(MNT "/mapped", O_RDWR | O_CREAT | O_TRUNC, 0644);
	unsigned char *p;
	long n;

	for (int i = 0; i < PG; i++)
		pattern[i] = (unsigned char)(i * 7 + 1);
	check(fd >= 0 && ftruncate(fd, 2 * PG) == 0, "a two-page file of holes", "errno %d", errno);
	p = mmap(NULL, 2 * PG, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	check(p != MAP_FAILED, "it maps shared", "errno %d", errno);
	if (p == MAP_FAILED) {
		close(fd);
		return;
	}
	check(p[100] == 0 && p[PG + 100] == 0, "the holes read as zeros through the mapping", "%u %u",
	      p[100], p[PG + 100]);
	memcpy(p, pattern, PG);
	check(fsync(fd) == 0, "fsync after the stores", "errno %d", errno);
	n = find_block(pattern, 64, buf);
	check(n > 0, "the stores are on the disk, read with O_DIRECT", "not found");
	check(pread(fd, buf, PG, 0) == PG && !memcmp(buf, pattern, PG),
	      "a read of the file sees them", "errno %d", errno);
	check(pread(fd, buf, PG, PG) == PG && buf[0] == 0 && buf[PG - 1] == 0,
	      "the page read only is still a hole of zeros", "%u", buf[0]);

	/* A write of the file goes to the very memory the mapping shows. */
	check(pwrite(fd, "direct", 6, 10) == 6 && !memcmp(p + 10, "direct", 6),
	      "a write of the file shows in the mapping at once", "errno %d", errno);
	check(n > 0 && read_block(n, buf) == 0 && !memcmp(buf + 10, "direct", 6),
	      "and is on the disk", "not there");
	check(pread(fd, buf, PG, 2 * PG) == 0, "a read at the end of file returns 0", "errno %d",
	      errno);
	munmap(p, 2 * PG);

	/* Truncation zeroes the rest of the last page on the device. */
	check(ftruncate(fd, 100) == 0 && n > 0 && read_block(n, buf) == 0 && buf[99] == pattern[99] &&
		      buf[100] == 0 && buf[PG - 1] == 0,
	      "truncating to 100 bytes zeroes the rest of the block", "%u %u", buf[99], buf[100]);
	close(fd);
}

int main(int argc, char **argv)
{
	static unsigned char buf[PG] __attribute__((aligned(PG)));
	long r;

	tap_start(argv[0]);
	mkdir("/mnt", 0755);
	mkdir(MNT, 0755);
	r = fs_load();
	check(r == 0, "testbfs loads", "%ld", r);

	/* A disk without direct access refuses the option. */
	r = load("capacity=2048");
	check(r == 0, "a plain testblk loads", "%ld", r);
	check(mount(DEV, MNT, "testbfs", 0, "dax") == -1 && errno == EOPNOTSUPP,
	      "dax on a disk without direct access: EOPNOTSUPP", "errno %d", errno);
	check(unload() == 0, "it unloads", "%s", strerror(errno));

	r = load("capacity=2048 dax=1");
	check(r == 0, "testblk loads with dax", "%ld", r);
	check(mount(DEV, MNT, "testbfs", 0, "dax,blocksize=1024") == -1 && errno == EINVAL,
	      "dax with 1 KiB blocks: EINVAL", "errno %d", errno);
	r = mount(DEV, MNT, "testbfs", 0, "dax") ? -errno : 0;
	check(r == 0, "testbfs mounts with dax", "%ld", r);
	if (r) {
		unload();
		return tap_end();
	}
	mapped_stores(buf);
	check(umount(MNT) == 0, "testbfs unmounts", "%s", strerror(errno));
	check(syscall(SYS_delete_module, "testbfs", O_NONBLOCK) == 0, "testbfs unloads", "%s",
	      strerror(errno));
	check(unload() == 0, "testblk unloads", "%s", strerror(errno));
	return tap_end();
}
