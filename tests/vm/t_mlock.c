/* Locking, advice, residency and write-back of mappings as a program sees
 * them: mlock and its relatives, madvise, mincore and msync. */
#define _GNU_SOURCE
#include "tap.h"
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define PG 4096UL
#define MLOCK_ONFAULT_FLAG 1

static unsigned char *map_anon(size_t pages)
{
	return mmap(NULL, pages * PG, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

/* The residency vector as a bit mask (bit i: page i), or -1 on error. */
static long resident(void *p, size_t pages)
{
	unsigned char vec[64];
	long mask = 0;

	if (pages > 64 || mincore(p, pages * PG, vec))
		return -1;
	for (size_t i = 0; i < pages; i++) {
		if (vec[i] & ~1)
			return -1;
		mask |= (long)(vec[i] & 1) << i;
	}
	return mask;
}

static long mlock2_(void *p, size_t len, int flags)
{
	return syscall(325, p, len, flags);
}

static void test_locking(void)
{
	unsigned char *m = map_anon(8);

	check(resident(m, 8) == 0, "fresh_mapping_not_resident", "mask %lx", resident(m, 8));
	check(mlock(m, 8 * PG) == 0 && resident(m, 8) == 0xff, "mlock_populates_every_page",
	      "errno %d mask %lx", errno, resident(m, 8));
	/* Unaligned start and length cover the pages they touch. */
	check(munlock(m + 100, PG) == 0 && mlock(m + PG + 1, 10) == 0, "mlock_rounds_to_pages",
	      "errno %d", errno);
	errno = 0;
	check(madvise(m, 8 * PG, MADV_DONTNEED) == -1 && errno == EINVAL, "dontneed_on_locked_refused",
	      "errno %d", errno);
	check(munlock(m, 8 * PG) == 0 && madvise(m, 8 * PG, MADV_DONTNEED) == 0,
	      "munlock_then_dontneed", "errno %d", errno);
	munmap(m, 8 * PG);

	/* On fault: only pages touched before or after are brought in. */
	m = map_anon(8);
	m[0] = 1;
	long r = mlock2_(m, 8 * PG, MLOCK_ONFAULT_FLAG);
	check(r == 0 && resident(m, 8) == 0x1, "mlock2_onfault_leaves_untouched_out", "r %ld mask %lx",
	      r, resident(m, 8));
	m[3 * PG] = 2;
	check(resident(m, 8) == 0x9, "mlock2_onfault_locks_on_touch", "mask %lx", resident(m, 8));
	errno = 0;
	r = mlock2_(m, PG, 2);
	check(r == -1 && errno == EINVAL, "mlock2_unknown_flag", "r %ld errno %d", r, errno);
	munmap(m, 8 * PG);

	/* A hole in the range: the part before it is unlocked, then ENOMEM. */
	m = map_anon(4);
	munmap(m + 2 * PG, PG);
	errno = 0;
	check(munlock(m, 4 * PG) == -1 && errno == ENOMEM, "munlock_over_hole", "errno %d", errno);
	errno = 0;
	check(mlock(m, 4 * PG) == -1 && errno == ENOMEM, "mlock_over_hole", "errno %d", errno);
	munmap(m, 4 * PG);

	errno = 0;
	check(mlockall(0) == -1 && errno == EINVAL, "mlockall_needs_flags", "errno %d", errno);
	check(mlockall(MCL_FUTURE) == 0, "mlockall_future", "errno %d", errno);
	m = map_anon(4);
	check(m != MAP_FAILED && resident(m, 4) == 0xf, "mlockall_future_populates_new_mappings",
	      "mask %lx", resident(m, 4));
	check(munlockall() == 0, "munlockall", "errno %d", errno);
	munmap(m, 4 * PG);
	m = map_anon(4);
	check(resident(m, 4) == 0, "munlockall_ends_future_locking", "mask %lx", resident(m, 4));
	munmap(m, 4 * PG);

	/* Unprivileged with no allowance: refused. */
	pid_t pid = fork();
	if (pid == 0) {
		struct rlimit rl = { 0, 0 };
		unsigned char *c = map_anon(1);

		if (setrlimit(RLIMIT_MEMLOCK, &rl) || setuid(65534))
			_exit(2);
		errno = 0;
		if (mlock(c, PG) != -1 || errno != EPERM)
			_exit(3);
		errno = 0;
		if (mlockall(MCL_CURRENT) != -1 || errno != EPERM)
			_exit(4);
		_exit(0);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	check(WIFEXITED(st) && WEXITSTATUS(st) == 0, "mlock_unprivileged_without_limit_eperm",
	      "status %#x", st);

	/* A small allowance: locking past it fails, relocking does not count twice. */
	pid = fork();
	if (pid == 0) {
		struct rlimit rl = { 4 * PG, 4 * PG };
		unsigned char *c = map_anon(8);

		if (setrlimit(RLIMIT_MEMLOCK, &rl) || setuid(65534))
			_exit(2);
		if (mlock(c, 4 * PG) || mlock(c, 4 * PG))
			_exit(3);
		errno = 0;
		if (mlock(c + 4 * PG, PG) != -1 || errno != ENOMEM)
			_exit(4);
		if (munlock(c, 2 * PG) || mlock(c + 4 * PG, 2 * PG))
			_exit(5);
		_exit(0);
	}
	waitpid(pid, &st, 0);
	check(WIFEXITED(st) && WEXITSTATUS(st) == 0, "mlock_within_memlock_limit", "status %#x", st);
}

static int write_file(const char *path, size_t pages, char fill)
{
	int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
	char buf[PG];

	memset(buf, fill, sizeof(buf));
	for (size_t i = 0; fd >= 0 && i < pages; i++)
		if (write(fd, buf, PG) != (ssize_t)PG)
			return -1;
	return fd;
}

static void test_advice(void)
{
	unsigned char *m = map_anon(4);

	memset(m, 0xaa, 4 * PG);
	check(madvise(m, 4 * PG, MADV_DONTNEED) == 0 && m[0] == 0 && m[3 * PG + 7] == 0,
	      "dontneed_anon_reads_zero", "byte %#x", m[0]);
	/* Only the two pages just read are back (the zero page). */
	check(resident(m, 4) == 0x9, "dontneed_drops_pages", "mask %lx", resident(m, 4));

	static const int bad[] = { 5, 6, 7, 18, -1 };
	int ok = 1;
	for (unsigned i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		errno = 0;
		ok &= madvise(m, PG, bad[i]) == -1 && errno == EINVAL;
	}
	check(ok, "madvise_unknown_advice", "errno %d", errno);
	errno = 0;
	check(madvise(m + 1, PG, MADV_NORMAL) == -1 && errno == EINVAL, "madvise_unaligned", "errno %d",
	      errno);

	/* A hole inside the range: every area is handled, then ENOMEM. */
	memset(m, 0x55, 4 * PG);
	munmap(m + PG, PG);
	errno = 0;
	check(madvise(m, 4 * PG, MADV_DONTNEED) == -1 && errno == ENOMEM && m[0] == 0 &&
		      m[3 * PG] == 0,
	      "dontneed_over_hole", "errno %d bytes %#x %#x", errno, m[0], m[3 * PG]);
	check(madvise(m, 4 * PG, MADV_RANDOM) == -1 && errno == ENOMEM, "flag_advice_over_hole",
	      "errno %d", errno);
	munmap(m, 4 * PG);

	/* Advice that changes flags splits the area and keeps contents. */
	m = map_anon(4);
	memset(m, 0x33, 4 * PG);
	check(madvise(m + PG, PG, MADV_DONTFORK) == 0 && madvise(m + PG, PG, MADV_DOFORK) == 0 &&
		      madvise(m, 4 * PG, MADV_SEQUENTIAL) == 0 && madvise(m, 4 * PG, MADV_WILLNEED) == 0 &&
		      m[PG] == 0x33 && m[3 * PG] == 0x33,
	      "flag_advice_keeps_contents", "errno %d", errno);
	munmap(m, 4 * PG);

	/* A private file mapping: dropped pages come back from the file. */
	int fd = write_file("/t_mlock.dat", 4, 'F');
	m = fd >= 0 ? mmap(NULL, 4 * PG, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0) : MAP_FAILED;
	if (m != MAP_FAILED) {
		m[PG] = 'X';
		check(m[PG] == 'X' && madvise(m, 4 * PG, MADV_DONTNEED) == 0 && m[PG] == 'F',
		      "dontneed_private_file_rereads_file", "byte %c", m[PG]);
		errno = 0;
		check(madvise(m, PG, MADV_REMOVE) == -1 && errno == EACCES, "remove_on_private_refused",
		      "errno %d", errno);
		/* Untouched file pages are resident in the page cache. */
		check(resident(m, 4) == 0xf, "mincore_sees_cached_file_pages", "mask %lx",
		      resident(m, 4));
		munmap(m, 4 * PG);
	} else {
		check(0, "dontneed_private_file_rereads_file", "no mapping, errno %d", errno);
	}

	/* A shared file mapping: written back through the file. */
	m = fd >= 0 ? mmap(NULL, 4 * PG, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
	if (m != MAP_FAILED) {
		char c = 0;

		m[2 * PG] = 'S';
		check(msync(m, 4 * PG, MS_SYNC) == 0 && pread(fd, &c, 1, 2 * PG) == 1 && c == 'S',
		      "msync_sync_shared_file", "errno %d byte %c", errno, c);
		check(msync(m, 4 * PG, MS_ASYNC) == 0 && msync(m, 4 * PG, MS_INVALIDATE) == 0,
		      "msync_async_and_invalidate", "errno %d", errno);
		munmap(m, 4 * PG);
	}
	if (fd >= 0)
		close(fd);
	unlink("/t_mlock.dat");

	m = map_anon(4);
	errno = 0;
	check(msync(m, PG, MS_ASYNC | MS_SYNC) == -1 && errno == EINVAL, "msync_async_and_sync",
	      "errno %d", errno);
	errno = 0;
	check(msync(m + 1, PG, MS_SYNC) == -1 && errno == EINVAL, "msync_unaligned", "errno %d", errno);
	mlock(m, PG);
	errno = 0;
	check(msync(m, PG, MS_INVALIDATE) == -1 && errno == EBUSY, "msync_invalidate_locked",
	      "errno %d", errno);
	munlock(m, PG);
	munmap(m + 2 * PG, 2 * PG);
	errno = 0;
	check(msync(m + 2 * PG, PG, MS_SYNC) == -1 && errno == ENOMEM, "msync_unmapped", "errno %d",
	      errno);
	errno = 0;
	check(msync(m, 4 * PG, MS_ASYNC) == -1 && errno == ENOMEM, "msync_range_past_end", "errno %d",
	      errno);
	munmap(m, 2 * PG);
}

static void test_residency(void)
{
	unsigned char *m = map_anon(16);
	unsigned char vec[16];

	m[1 * PG] = 1;
	m[4 * PG + 100] = 1;
	(void)*(volatile unsigned char *)(m + 9 * PG);
	long mask = resident(m, 16);
	/* A read of untouched anonymous memory maps the shared zero page,
	 * which is present. */
	check(mask == ((1 << 1) | (1 << 4) | (1 << 9)), "mincore_matches_touched_pages", "mask %lx",
	      mask);
	errno = 0;
	check(mincore(m + 1, PG, vec) == -1 && errno == EINVAL, "mincore_unaligned", "errno %d", errno);
	munmap(m + 8 * PG, 8 * PG);
	errno = 0;
	check(mincore(m + 8 * PG, PG, vec) == -1 && errno == ENOMEM, "mincore_unmapped", "errno %d",
	      errno);
	errno = 0;
	check(mincore(m, 16 * PG, vec) == -1 && errno == ENOMEM, "mincore_runs_into_hole", "errno %d",
	      errno);
	errno = 0;
	check(mincore(m, PG, (unsigned char *)8) == -1 && errno == EFAULT, "mincore_bad_vector",
	      "errno %d", errno);
	munmap(m, 8 * PG);

	/* More pages than one pass fills. */
	size_t n = 5000;
	unsigned char *big = mmap(NULL, n * PG, PROT_READ | PROT_WRITE,
				  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	unsigned char *bv = malloc(n);
	int ok = big != MAP_FAILED && bv;
	if (ok) {
		big[0] = big[4095 * PG] = big[4096 * PG] = big[4999 * PG] = 1;
		ok = mincore(big, n * PG, bv) == 0;
		for (size_t i = 0; ok && i < n; i++)
			ok = bv[i] == (i == 0 || i == 4095 || i == 4096 || i == 4999);
	}
	check(ok, "mincore_in_several_passes", "errno %d", errno);
	free(bv);
	if (big != MAP_FAILED)
		munmap(big, n * PG);
}

int main(int argc, char **argv)
{
	(void)argc;
	tap_start(argv[0]);
	test_locking();
	test_advice();
	test_residency();
	return tap_end();
}
