/* Files in memory file systems as a program sees them: the umask on every
 * way of creating a name (tmpfs, the root file system, ramfs and the
 * devtmpfs on /dev), the size limits of ftruncate and write on tmpfs, the
 * partial last page of a shared mapping when the file grows, and the
 * offset range mmap accepts. */
#define _GNU_SOURCE
#include "tap.h"
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#ifndef O_TMPFILE
#define O_TMPFILE (020000000 | O_DIRECTORY)
#endif

#define TOP "/t_tmpfs.d"

static const struct fs {
	const char *name, *dir, *type;	/* type: mounted here, or none */
} filesystems[] = {
	{ "tmpfs", TOP "/tmpfs", "tmpfs" },
	{ "rootfs", TOP, NULL },
	{ "ramfs", TOP "/ramfs", "ramfs" },
	{ "devtmpfs", "/dev/t_tmpfs.d", NULL },
};

/* Makes name in dir by one way of creating a node, with the permission
 * bits asked; returns the mode it got, or -errno. */
static long make(const char *dir, const char *how, mode_t perm)
{
	char path[256];
	struct stat st;
	int fd = -1, r;

	snprintf(path, sizeof(path), "%s/%s", dir, how);
	unlink(path);
	rmdir(path);
	if (!strcmp(how, "open")) {
		fd = open(path, O_CREAT | O_EXCL | O_WRONLY, perm);
		r = fd;
	} else if (!strcmp(how, "mkdir")) {
		r = mkdir(path, perm);
	} else if (!strcmp(how, "mknod")) {
		r = mknod(path, S_IFREG | perm, 0);
	} else if (!strcmp(how, "mkfifo")) {
		r = mkfifo(path, perm);
	} else if (!strcmp(how, "tmpfile")) {
		fd = open(dir, O_TMPFILE | O_RDWR, perm);
		r = fd;
	} else {
		r = symlink("target", path);
	}
	if (r < 0)
		return -errno;
	if (fd >= 0) {
		r = fstat(fd, &st);
		close(fd);
	} else {
		r = lstat(path, &st);
	}
	if (r < 0)
		return -errno;
	if (S_ISDIR(st.st_mode))
		rmdir(path);
	else
		unlink(path);
	return st.st_mode & 07777;
}

static void check_umask(void)
{
	static const struct {
		const char *how;
		mode_t perm, mask, want;
	} cases[] = {
		{ "open", 0666, 022, 0644 },	{ "mkdir", 0777, 022, 0755 },
		{ "mknod", 0666, 022, 0644 },	{ "mkfifo", 0666, 022, 0644 },
		{ "tmpfile", 0666, 022, 0644 }, { "open", 0666, 0, 0666 },
		{ "mkdir", 0777, 077, 0700 },	{ "tmpfile", 0666, 077, 0600 },
		{ "symlink", 0, 077, 0777 },	/* links keep 0777 whatever the mask */
	};

	for (size_t f = 0; f < sizeof(filesystems) / sizeof(filesystems[0]); f++) {
		for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
			char name[96];
			long got;

			umask(cases[i].mask);
			got = make(filesystems[f].dir, cases[i].how, cases[i].perm);
			umask(022);
			snprintf(name, sizeof(name), "%s: %s %04o under umask %03o", filesystems[f].name,
				 cases[i].how, (unsigned)cases[i].perm, (unsigned)cases[i].mask);
			/* ramfs has no unnamed files. */
			if (got == -EOPNOTSUPP && !strcmp(cases[i].how, "tmpfile") &&
			    !strcmp(filesystems[f].name, "ramfs"))
				continue;
			check(got == (long)cases[i].want, name, "mode %lo, want %o", got,
			      (unsigned)cases[i].want);
		}
	}
}

static long ftruncate_to(int fd, off_t size)
{
	return ftruncate(fd, size) ? -errno : 0;
}

static void check_size_limits(void)
{
	static const struct {
		const char *name;
		off_t size;
		int err;
	} cases[] = {
		{ "1 MiB", 1 << 20, 0 },
		{ "3 GiB, past 2^31", 3LL << 30, 0 },
		{ "1 TiB, sparse", 1LL << 40, 0 },
		{ "largest offset", INT64_MAX, 0 },
		{ "back to 100", 100, 0 },
		{ "negative", -1, EINVAL },
	};
	struct stat st;
	char c = 'x';
	int fd = open(TOP "/tmpfs/size", O_CREAT | O_RDWR | O_TRUNC, 0600);

	check(fd >= 0, "tmpfs file for sizes", "%s", strerror(errno));
	if (fd < 0)
		return;
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		long r = ftruncate_to(fd, cases[i].size);
		char name[64];

		snprintf(name, sizeof(name), "ftruncate %s", cases[i].name);
		if (cases[i].err)
			check(r == -cases[i].err, name, "%ld, want %d", r, -cases[i].err);
		else
			check(r == 0 && fstat(fd, &st) == 0 && st.st_size == cases[i].size, name,
			      "%ld, size %lld", r, (long long)st.st_size);
	}

	/* Data at the far end of a large sparse file, and none past the
	 * largest offset. */
	check(pwrite(fd, &c, 1, (3LL << 30) + 7) == 1, "write at 3 GiB", "%s", strerror(errno));
	check(pread(fd, &c, 1, 1LL << 30) == 1 && c == 0, "a hole reads zero", "%s %d",
	      strerror(errno), c);
	ssize_t n = pwrite(fd, "a", 1, INT64_MAX - 1);
	check(n == 1 && fstat(fd, &st) == 0 && st.st_size == INT64_MAX,
	      "a write of the last byte", "%zd %s, size %lld", n,
	      strerror(errno), (long long)st.st_size);
	n = pwrite(fd, &c, 1, INT64_MAX);
	int err = errno;
	check(n == -1 && err == EINVAL, "a write past the last offset", "%zd %s", n, strerror(err));

	/* The file-size limit: EFBIG with SIGXFSZ, whose default would end
	 * the program. */
	struct rlimit old, lim = { 1 << 20, RLIM_INFINITY };
	signal(SIGXFSZ, SIG_IGN);
	getrlimit(RLIMIT_FSIZE, &old);
	setrlimit(RLIMIT_FSIZE, &lim);
	long r = ftruncate_to(fd, 1 << 20);
	check(r == 0, "ftruncate to the file-size limit", "%ld", r);
	r = ftruncate_to(fd, (1 << 20) + 1);
	check(r == -EFBIG, "ftruncate past the file-size limit", "%ld", r);
	setrlimit(RLIMIT_FSIZE, &old);
	signal(SIGXFSZ, SIG_DFL);
	close(fd);

	/* A limited instance: sparse sizes are free, blocks are not. */
	mkdir(TOP "/small", 0755);
	if (mount("tmpfs", TOP "/small", "tmpfs", 0, "size=64k") == 0) {
		fd = open(TOP "/small/f", O_CREAT | O_RDWR, 0600);
		r = ftruncate_to(fd, 1 << 30);
		check(r == 0, "1 GiB sparse on a 64 KiB instance", "%ld", r);
		r = fallocate(fd, 0, 0, 1 << 20) ? -errno : 0;
		check(r == -ENOSPC, "allocating 1 MiB there is ENOSPC", "%ld", r);
		close(fd);
		umount(TOP "/small");
	} else {
		check(0, "mount a 64 KiB tmpfs", "%s", strerror(errno));
	}
	rmdir(TOP "/small");
}

/* Bytes stored through a shared mapping past the end of the file, in its
 * partial last page, are no file data: growing the file shows zeros. */
static void check_mapped_tail(const struct fs *fs)
{
	char path[128], buf[4096], name[96];
	size_t bad = 0;
	int fd;

	snprintf(path, sizeof(path), "%s/tail", fs->dir);
	fd = open(path, O_CREAT | O_RDWR | O_TRUNC, 0600);
	memset(buf, 'd', 100);
	if (fd < 0 || write(fd, buf, 100) != 100) {
		check(0, fs->name, "file: %s", strerror(errno));
		return;
	}
	char *p = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);

	if (p == MAP_FAILED) {
		check(0, fs->name, "mmap: %s", strerror(errno));
		close(fd);
		return;
	}
	memset(p + 100, 'X', 4096 - 100);
	snprintf(name, sizeof(name), "%s: ftruncate up", fs->name);
	check(ftruncate(fd, 8192) == 0 && pread(fd, buf, 4096, 0) == 4096, name, "%s",
	      strerror(errno));
	snprintf(name, sizeof(name), "%s: ftruncate up shows zeros past the old end", fs->name);
	for (size_t i = 100; i < 4096; i++)
		bad += buf[i] != 0 || p[i] != 0;
	check(bad == 0 && memcmp(buf, "dddd", 4) == 0, name, "%zu bytes not zero", bad);

	/* Stores inside the file stay. */
	p[200] = 'Y';
	snprintf(name, sizeof(name), "%s: a store inside the grown file stays", fs->name);
	check(pread(fd, buf, 1, 200) == 1 && buf[0] == 'Y', name, "%c", buf[0]);

	/* Growing by a write past the partial page exposes the same bytes. */
	check(ftruncate(fd, 300) == 0, "cut back", "%s", strerror(errno));
	memset(p + 300, 'X', 4096 - 300);
	snprintf(name, sizeof(name), "%s: a write past the end", fs->name);
	bad = 0;
	check(pwrite(fd, "e", 1, 6000) == 1 && pread(fd, buf, 4096, 0) == 4096, name, "%s",
	      strerror(errno));
	snprintf(name, sizeof(name), "%s: a write past the end shows zeros between", fs->name);
	for (size_t i = 300; i < 4096; i++)
		bad += buf[i] != 0;
	check(bad == 0, name, "%zu bytes not zero", bad);
	munmap(p, 4096);
	close(fd);
	unlink(path);
}

static void check_mmap_offsets(void)
{
	static const struct {
		const char *name;
		uint64_t off;
		size_t len;
		int err;
	} cases[] = {
		{ "end past the largest offset", 0x7ffffffffffff000ull, 8192, EOVERFLOW },
		{ "end exactly at 2^63", 0x7fffffffffffe000ull, 8192, EOVERFLOW },
		{ "offset 2^63", 0x8000000000000000ull, 4096, EOVERFLOW },
		{ "ends a page below 2^63", 0x7fffffffffffe000ull, 4096, 0 },
		{ "within the file", 0, 8192, 0 },
	};
	int fd = open(TOP "/tmpfs/map", O_CREAT | O_RDWR, 0600);

	check(fd >= 0 && ftruncate(fd, 8192) == 0, "file to map", "%s", strerror(errno));
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		char name[80];
		void *p = mmap(NULL, cases[i].len, PROT_READ, MAP_SHARED, fd, (off_t)cases[i].off);
		int err = p == MAP_FAILED ? errno : 0;

		snprintf(name, sizeof(name), "mmap: %s", cases[i].name);
		check(err == cases[i].err, name, "%s, want %s", strerror(err),
		      strerror(cases[i].err));
		if (p != MAP_FAILED)
			munmap(p, cases[i].len);
	}
	close(fd);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	umask(022);
	mkdir(TOP, 0755);
	mkdir(TOP "/tmpfs", 0755);
	mkdir(TOP "/ramfs", 0755);
	mkdir("/dev/t_tmpfs.d", 0755);
	check(mount("tmpfs", TOP "/tmpfs", "tmpfs", 0, NULL) == 0, "mount tmpfs", "%s",
	      strerror(errno));
	check(mount("ramfs", TOP "/ramfs", "ramfs", 0, NULL) == 0, "mount ramfs", "%s",
	      strerror(errno));

	check_umask();
	check_size_limits();
	check_mapped_tail(&filesystems[0]);
	check_mapped_tail(&filesystems[2]);
	check_mmap_offsets();

	umount(TOP "/tmpfs");
	umount(TOP "/ramfs");
	rmdir(TOP "/tmpfs");
	rmdir(TOP "/ramfs");
	rmdir(TOP);
	rmdir("/dev/t_tmpfs.d");
	return tap_end();
}
