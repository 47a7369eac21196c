/* Extent reports through the extent-mapped I/O library: FIEMAP on files
 * of the block-mapped test file system, whose block table answers as
 * extents.  One block, runs split by a hole, counting only, and the
 * request flags. */
#define _GNU_SOURCE
#include "tap.h"
#include "testblk_mod.h"
#include "../../include/uapi/kovra/fiemap.h"
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define DEV "/dev/testblk0"
#define MNT "/mnt/testbfs"
/* Read-write, type 'f', number 11, a 32-byte header. */
#define FS_IOC_FIEMAP 0xc020660bUL

static struct {
	struct fiemap fm;
	struct fiemap_extent ext[4];
} req;

/* FIEMAP of the whole file with room for count extents: 0 or -errno. */
static long fiemap(int fd, unsigned count, unsigned flags)
{
	memset(&req, 0, sizeof(req));
	req.fm.fm_start = 0;
	req.fm.fm_length = ~0ULL;
	req.fm.fm_flags = flags;
	req.fm.fm_extent_count = count;
	return ioctl(fd, FS_IOC_FIEMAP, &req) ? -errno : 0;
}

static int write_at(int fd, long off, size_t len)
{
	static char buf[8192];

	memset(buf, 0x3c, sizeof(buf));
	return pwrite(fd, buf, len, off) == (ssize_t)len ? 0 : -1;
}

static void reports(void)
{
	int fd = open(MNT "/one", O_RDWR | O_CREAT | O_TRUNC, 0644);

	check(fd >= 0 && write_at(fd, 0, 4096) == 0, "a one-block file", "errno %d", errno);
	check(fiemap(fd, 4, FIEMAP_FLAG_SYNC) == 0 && req.fm.fm_mapped_extents == 1,
	      "FIEMAP finds one extent", "errno %d, %u extents", errno, req.fm.fm_mapped_extents);
	check(req.ext[0].fe_flags == 0x1001 && req.ext[0].fe_logical == 0 &&
		      req.ext[0].fe_length == 4096 && req.ext[0].fe_physical &&
		      req.ext[0].fe_physical % 4096 == 0,
	      "it is the last and a merged one, one block long", "flags %#x logical %llu length %llu",
	      req.ext[0].fe_flags, (unsigned long long)req.ext[0].fe_logical,
	      (unsigned long long)req.ext[0].fe_length);
	close(fd);

	/* Blocks 0-1 and 3: two runs around a hole. */
	fd = open(MNT "/holey", O_RDWR | O_CREAT | O_TRUNC, 0644);
	check(fd >= 0 && write_at(fd, 0, 8192) == 0 && write_at(fd, 3 * 4096, 4096) == 0,
	      "a file with a hole", "errno %d", errno);
	check(fiemap(fd, 4, 0) == 0 && req.fm.fm_mapped_extents == 2, "two extents", "%u",
	      req.fm.fm_mapped_extents);
	check(req.ext[0].fe_logical == 0 && req.ext[0].fe_length == 8192 &&
		      req.ext[0].fe_flags == 0x1000 && req.ext[1].fe_logical == 3 * 4096 &&
		      req.ext[1].fe_length == 4096 && req.ext[1].fe_flags == 0x1001,
	      "in order, only the second one last", "%llu+%llu %#x, %llu+%llu %#x",
	      (unsigned long long)req.ext[0].fe_logical, (unsigned long long)req.ext[0].fe_length,
	      req.ext[0].fe_flags, (unsigned long long)req.ext[1].fe_logical,
	      (unsigned long long)req.ext[1].fe_length, req.ext[1].fe_flags);
	check(fiemap(fd, 0, 0) == 0 && req.fm.fm_mapped_extents == 2,
	      "with no room the extents are counted", "%u", req.fm.fm_mapped_extents);
	check(fiemap(fd, 1, 0) == 0 && req.fm.fm_mapped_extents == 1 && req.ext[0].fe_flags == 0x1000,
	      "with room for one the walk stops after it", "%u %#x", req.fm.fm_mapped_extents,
	      req.ext[0].fe_flags);
	check(fiemap(fd, 4, FIEMAP_FLAG_XATTR) == -EBADR && req.fm.fm_flags == FIEMAP_FLAG_XATTR,
	      "an attribute-fork request is refused with EBADR", "errno %d flags %#x", errno,
	      req.fm.fm_flags);
	close(fd);

	fd = open(MNT "/empty", O_RDWR | O_CREAT | O_TRUNC, 0644);
	check(fd >= 0 && fiemap(fd, 4, 0) == 0 && req.fm.fm_mapped_extents == 0,
	      "an empty file has no extents", "%u", req.fm.fm_mapped_extents);
	close(fd);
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
		if (mount(DEV, MNT, "testbfs", 0, "")) {
			check(0, "testbfs mounts", "%s", strerror(errno));
		} else {
			reports();
			check(umount(MNT) == 0, "testbfs unmounts", "%s", strerror(errno));
		}
		check(syscall(SYS_delete_module, "testbfs", O_NONBLOCK) == 0, "testbfs unloads", "%s",
		      strerror(errno));
	}
	check(unload() == 0, "testblk unloads", "%s", strerror(errno));
	return tap_end();
}
