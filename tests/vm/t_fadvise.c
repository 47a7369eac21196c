/* fadvise64 as a program sees it: its errors, and the advice on a memory
 * file, whose dirty pages survive a request to drop them. */
#include "tap.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

static long fadv(int fd, long offset, long len, int advice)
{
	return syscall(SYS_fadvise64, fd, offset, len, advice) ? -errno : 0;
}

static int resident(void *addr, size_t pages)
{
	unsigned char vec[16];
	int n = 0;

	if (mincore(addr, pages * 4096, vec))
		return -errno;
	for (size_t i = 0; i < pages; i++)
		n += vec[i] & 1;
	return n;
}

int main(int argc, char **argv)
{
	static const struct {
		long offset, len;
		int advice;
		long want;
		const char *name;
	} cases[] = {
		{ 0, 0, POSIX_FADV_NORMAL, 0, "normal advice over the whole file" },
		{ 0, 4096, POSIX_FADV_RANDOM, 0, "random advice" },
		{ 0, 4096, POSIX_FADV_SEQUENTIAL, 0, "sequential advice" },
		{ 0, 8192, POSIX_FADV_WILLNEED, 0, "will-need advice" },
		{ 0, 0, POSIX_FADV_NOREUSE, 0, "no-reuse advice" },
		{ 4096, 100, POSIX_FADV_DONTNEED, 0, "don't-need advice within a page" },
		{ 0, -1, POSIX_FADV_NORMAL, -EINVAL, "a negative length is refused" },
		{ 0, 0, 6, -EINVAL, "advice 6 is refused" },
		{ 0, 0, -1, -EINVAL, "advice -1 is refused" },
		{ 0x7fffffffffff0000L, 0x100000L, POSIX_FADV_DONTNEED, 0,
		  "a range past the largest position runs to the end" },
	};
	char path[] = "/fadviseXXXXXX";
	int fd = mkstemp(path), pipefd[2];
	char page[4096];
	void *map;

	tap_start(argv[0]);
	check(fd >= 0, "a file to advise on", "mkstemp: %d", errno);
	if (fd < 0)
		return tap_failed;
	unlink(path);
	memset(page, 'x', sizeof(page));
	for (int i = 0; i < 4; i++)
		if (write(fd, page, sizeof(page)) != (ssize_t)sizeof(page))
			check(0, "the file is written", "write: %d", errno);

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		long r = fadv(fd, cases[i].offset, cases[i].len, cases[i].advice);

		check(r == cases[i].want, cases[i].name, "got %ld, want %ld", r, cases[i].want);
	}

	check(fadv(-1, 0, 0, POSIX_FADV_NORMAL) == -EBADF, "a closed descriptor is EBADF",
	      "not refused");
	if (pipe(pipefd) == 0) {
		long r = fadv(pipefd[0], 0, 0, POSIX_FADV_NORMAL);

		check(r == -ESPIPE, "a pipe is ESPIPE", "got %ld", r);
		close(pipefd[0]);
		close(pipefd[1]);
	}

	map = mmap(NULL, 4 * 4096, PROT_READ, MAP_SHARED, fd, 0);
	check(map != MAP_FAILED, "the file maps", "mmap: %d", errno);
	if (map != MAP_FAILED) {
		int before = resident(map, 4), after;

		check(fadv(fd, 0, 0, POSIX_FADV_DONTNEED) == 0, "don't-need over the whole file",
		      "refused");
		after = resident(map, 4);
		check(before == 4 && after == 4,
		      "pages of a memory file that are never written back stay cached",
		      "resident before %d, after %d", before, after);
		munmap(map, 4 * 4096);
	}
	close(fd);
	return tap_failed;
}
