/* The huge-page file system on a pool of 8 pages of 2 MiB: mount options
 * as statfs and the root directory show them, the inode limit, files
 * sized by writable shared mappings, reading, truncation, preallocation
 * and hole punching, and the operations it refuses.  The pool is put back
 * as found. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tap.h"
#include "hugetlb_pool.h"

#ifndef FALLOC_FL_ZERO_RANGE
#define FALLOC_FL_ZERO_RANGE 0x10
#endif

#define POOL 8
#define DIR_ "/tmp/t_hugetlbfs"
#define FILE_ DIR_ "/f"

static int do_mount(const char *options)
{
	return mount("none", DIR_, "hugetlbfs", 0, options);
}

static void options_and_statfs(void)
{
	struct statfs sf;
	struct stat st;
	int r, fd;

	r = do_mount("nr_inodes=1");
	fd = open(FILE_, O_CREAT | O_RDWR, 0600);
	check(r == 0 && fd < 0 && errno == ENOSPC,
	      "nr_inodes=1 leaves room for the root only: the first create fails with ENOSPC",
	      "mount %d fd %d errno %d", r, fd, errno);
	if (fd >= 0)
		close(fd);
	umount(DIR_);

	r = do_mount(NULL);
	check(r == 0 && statfs(DIR_, &sf) == 0 && (unsigned long)sf.f_type == 0x958458f6UL &&
		      sf.f_bsize == (long)HPAGE && sf.f_blocks == 0 && sf.f_files == 0,
	      "statfs without size= reports the magic, 2 MiB blocks and no counts",
	      "mount %d type %lx bsize %ld blocks %lu", r, (unsigned long)sf.f_type,
	      (long)sf.f_bsize, (unsigned long)sf.f_blocks);
	check(stat(DIR_, &st) == 0 && (st.st_mode & 07777) == 0755,
	      "the root directory's mode defaults to 0755", "mode %o", st.st_mode & 07777);
	umount(DIR_);

	r = do_mount("size=4M,nr_inodes=10,mode=4777");
	check(r == 0 && statfs(DIR_, &sf) == 0 && sf.f_blocks == 2 && sf.f_bfree == 2 &&
		      sf.f_files == 10 && sf.f_ffree == 9,
	      "size=4M gives 2 blocks, nr_inodes=10 gives 10 files with the root taken",
	      "mount %d blocks %lu free %lu files %lu ffree %lu", r, (unsigned long)sf.f_blocks,
	      (unsigned long)sf.f_bfree, (unsigned long)sf.f_files, (unsigned long)sf.f_ffree);
	check(stat(DIR_, &st) == 0 && (st.st_mode & 07777) == 0777,
	      "mode=4777 keeps only 0777", "mode %o", st.st_mode & 07777);
	fd = open(FILE_, O_CREAT | O_RDWR, 0600);
	{
		void *p = mmap(NULL, 3 * HPAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);

		check(fd >= 0 && p == MAP_FAILED && errno == ENOMEM,
		      "a mapping beyond the size limit fails with ENOMEM", "fd %d p %p errno %d",
		      fd, p, errno);
		if (p != MAP_FAILED)
			munmap(p, 3 * HPAGE);
	}
	close(fd);
	unlink(FILE_);
	umount(DIR_);

	r = do_mount("size=8M,min_size=16M");
	check(r == -1 && errno == EINVAL, "a minimum larger than the size fails with EINVAL",
	      "mount %d errno %d", r, errno);
	if (r == 0)
		umount(DIR_);
	r = do_mount("size=abc");
	check(r == -1 && errno == EINVAL, "size=abc fails with EINVAL", "mount %d errno %d", r,
	      errno);
	if (r == 0)
		umount(DIR_);
	r = do_mount("min_size=4M");
	check(r == 0 && hp_rsvd() == 2, "min_size=4M reserves 2 pages at mount", "mount %d rsvd %ld",
	      r, hp_rsvd());
	if (r == 0)
		umount(DIR_);
	check(hp_rsvd() == 0, "unmounting gives the minimum back", "rsvd %ld", hp_rsvd());
}

static int child_reads(void *arg)
{
	return ((char *)arg)[0] == 'w' ? 0 : 1;
}

static void files(void)
{
	int fd, fd2, r, status;
	struct stat st;
	char *p, buf[16];
	ssize_t n;
	pid_t pid;

	if (do_mount(NULL)) {
		check(0, "mount", "errno %d", errno);
		return;
	}
	fd = open(FILE_, O_CREAT | O_RDWR, 0600);
	p = mmap(NULL, 2 * HPAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	check(p != MAP_FAILED && fstat(fd, &st) == 0 && st.st_size == (off_t)(2 * HPAGE) &&
		      hp_rsvd() == 2,
	      "a writable 4 MiB shared mapping of an empty file makes it 4 MiB long and reserves 2",
	      "p %p size %ld rsvd %ld", p, (long)st.st_size, hp_rsvd());
	if (p == MAP_FAILED)
		goto out;
	memset(p + HPAGE, 'w', 100);
	check(hp_free() == POOL - 1 && hp_rsvd() == 1, "touching one page takes it from the pool",
	      "free %ld rsvd %ld", hp_free(), hp_rsvd());

	/* The page is the file's: a new mapping in another process sees it. */
	pid = fork();
	if (pid == 0) {
		char *q = mmap(NULL, HPAGE, PROT_READ, MAP_SHARED, fd, (off_t)HPAGE);

		_exit(q == MAP_FAILED ? 2 : child_reads(q));
	}
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "another process mapping the file sees the page", "status %x", status);

	n = pread(fd, buf, sizeof(buf), (off_t)HPAGE);
	check(n == (ssize_t)sizeof(buf) && buf[0] == 'w' && buf[15] == 'w',
	      "read(2) returns what the mapping wrote", "n %zd", n);
	memset(buf, 1, sizeof(buf));
	n = pread(fd, buf, sizeof(buf), 4096);
	check(n == (ssize_t)sizeof(buf) && buf[0] == 0 && buf[15] == 0 && hp_free() == POOL - 1,
	      "a hole reads as zeros and allocates nothing", "n %zd free %ld", n, hp_free());
	n = pread(fd, buf, sizeof(buf), (off_t)(2 * HPAGE));
	check(n == 0, "a read at the end of the file returns 0", "n %zd", n);
	n = write(fd, "x", 1);
	check(n < 0, "write(2) fails", "n %zd", n);

	r = ftruncate(fd, 3 << 20);
	check(r == -1 && errno == EINVAL, "ftruncate to 3 MiB fails with EINVAL", "r %d errno %d",
	      r, errno);
	munmap(p, 2 * HPAGE);
	r = ftruncate(fd, 0);
	check(r == 0 && hp_free() == POOL && hp_rsvd() == 0,
	      "truncating to 0 frees the page and the reservation", "r %d free %ld rsvd %ld", r,
	      hp_free(), hp_rsvd());

	p = mmap(NULL, HPAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 4096);
	check(p == MAP_FAILED && errno == EINVAL,
	      "a mapping at an offset that is not a huge-page multiple fails with EINVAL",
	      "p %p errno %d", p, errno);
	p = mmap((void *)(0x40000000UL + HPAGE / 2), HPAGE, PROT_READ | PROT_WRITE,
		 MAP_SHARED | MAP_FIXED, fd, 0);
	check(p == MAP_FAILED && errno == EINVAL,
	      "a fixed mapping of the file at an address not 2 MiB-aligned fails with EINVAL",
	      "p %p errno %d", p, errno);
	p = mmap(NULL, HPAGE, PROT_READ, MAP_SHARED, fd, 0);
	check(p != MAP_FAILED && fstat(fd, &st) == 0 && st.st_size == 0,
	      "a read-only mapping does not change the size", "size %ld", (long)st.st_size);
	if (p != MAP_FAILED)
		munmap(p, HPAGE);

	fd2 = open(DIR_ "/g", O_CREAT | O_RDWR, 0600);
	r = fallocate(fd2, FALLOC_FL_KEEP_SIZE, 0, 1);
	check(r == 0 && fstat(fd2, &st) == 0 && st.st_size == 0 && hp_free() == POOL - 1,
	      "fallocate with keep-size of 1 byte allocates a page and leaves the size 0",
	      "r %d size %ld free %ld", r, (long)st.st_size, hp_free());
	r = fallocate(fd2, 0, HPAGE, HPAGE);
	check(r == 0 && fstat(fd2, &st) == 0 && st.st_size == (off_t)(2 * HPAGE) &&
		      hp_free() == POOL - 2,
	      "fallocate without keep-size raises the size", "r %d size %ld free %ld", r,
	      (long)st.st_size, hp_free());
	r = fallocate(fd2, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 4096, HPAGE);
	check(r == 0 && hp_free() == POOL - 2, "a hole shorter than a whole page punches nothing",
	      "r %d free %ld", r, hp_free());
	r = fallocate(fd2, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, HPAGE);
	check(r == 0 && hp_free() == POOL - 1 && fstat(fd2, &st) == 0 &&
		      st.st_size == (off_t)(2 * HPAGE),
	      "punching a whole page frees it and keeps the size", "r %d free %ld", r, hp_free());
	r = fallocate(fd2, FALLOC_FL_ZERO_RANGE, 0, HPAGE);
	check(r == -1 && errno == EOPNOTSUPP, "zero-range fails with EOPNOTSUPP", "r %d errno %d",
	      r, errno);
	r = fallocate(fd2, 0, 0, (POOL + 1) * HPAGE);
	check(r == -1 && errno == ENOSPC, "preallocating beyond the pool fails with ENOSPC",
	      "r %d errno %d", r, errno);
	close(fd2);
	unlink(DIR_ "/g");
	check(hp_free() == POOL, "removing the file gives its pages back", "free %ld", hp_free());

	r = symlink("f", DIR_ "/l");
	check(r == -1 && errno == EINVAL, "a symbolic link cannot be created", "r %d errno %d", r,
	      errno);
	r = mkdir(DIR_ "/d", 0700);
	check(r == 0 && rmdir(DIR_ "/d") == 0, "directories come and go", "r %d errno %d", r,
	      errno);
out:
	close(fd);
	unlink(FILE_);
	umount(DIR_);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	if (hp_pool(POOL)) {
		skip("hugetlbfs", "no pool of %d free 2 MiB pages", POOL);
		hp_restore();
		return tap_end();
	}
	mkdir("/tmp", 0777);
	mkdir(DIR_, 0755);
	options_and_statfs();
	files();
	check(hp_free() == POOL && hp_rsvd() == 0, "nothing is left reserved or in use",
	      "free %ld rsvd %ld", hp_free(), hp_rsvd());
	rmdir(DIR_);
	hp_restore();
	return tap_end();
}
