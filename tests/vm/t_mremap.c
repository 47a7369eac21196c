/* Mappings that grow, shrink and move as a program sees them, and the
 * large-block realloc of the C library that relies on them. */
#define _GNU_SOURCE
#include "tap.h"
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#define PG 4096UL

static int fill_ok(const unsigned char *p, size_t n, unsigned seed)
{
	for (size_t i = 0; i < n; i += 997)
		if (p[i] != (unsigned char)(i * 7 + seed))
			return 0;
	return 1;
}

static void fill(unsigned char *p, size_t n, unsigned seed)
{
	for (size_t i = 0; i < n; i += 997)
		p[i] = (unsigned char)(i * 7 + seed);
}

int main(int argc, char **argv)
{
	(void)argc;
	tap_start(argv[0]);

	/* realloc of blocks beyond the heap threshold: musl resizes them in
	 * their own mappings. */
	size_t n = 256 * 1024;
	unsigned char *b = malloc(n);
	fill(b, n, 3);
	int ok = 1;
	for (int step = 0; step < 6 && b; step++) {
		unsigned char *nb = realloc(b, n * 2);
		if (!nb) {
			ok = 0;
			break;
		}
		ok &= fill_ok(nb, n, 3);
		b = nb;
		n *= 2;
		fill(b, n, 3);
	}
	check(ok && b, "realloc_grows_large_blocks", "contents lost at %zu bytes", n);
	b = b ? realloc(b, 300 * 1024) : b;
	check(b && fill_ok(b, 300 * 1024, 3), "realloc_shrinks_large_blocks", "contents lost");
	free(b);

	/* Grow in place when the room after is free. */
	unsigned char *m = mmap(NULL, 8 * PG, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	munmap(m + 2 * PG, 6 * PG);
	fill(m, 2 * PG, 9);
	void *r = mremap(m, 2 * PG, 8 * PG, 0);
	check(r == m && fill_ok(m, 2 * PG, 9), "mremap_grows_in_place", "got %p for %p", r, (void *)m);
	m[7 * PG] = 1;

	/* A neighbour in the way: only a move helps. */
	void *block = mmap(m + 8 * PG, PG, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
	errno = 0;
	r = mremap(m, 8 * PG, 16 * PG, 0);
	check(block == m + 8 * PG && r == MAP_FAILED && errno == ENOMEM, "mremap_blocked_without_maymove",
	      "got %p errno %d", r, errno);
	unsigned char *moved = mremap(m, 8 * PG, 16 * PG, MREMAP_MAYMOVE);
	check(moved != MAP_FAILED && moved != m && fill_ok(moved, 2 * PG, 9) && moved[7 * PG] == 1,
	      "mremap_moves_with_contents", "got %p", (void *)moved);

	errno = 0;
	r = mremap(moved, PG, PG, MREMAP_FIXED, m);
	check(r == MAP_FAILED && errno == EINVAL, "mremap_fixed_needs_maymove", "errno %d", errno);
	errno = 0;
	r = mremap(moved, 4 * PG, 4 * PG, MREMAP_FIXED | MREMAP_MAYMOVE, moved + 2 * PG);
	check(r == MAP_FAILED && errno == EINVAL, "mremap_overlap_refused", "errno %d", errno);

	/* Shrinking frees the tail: a touch there is a fault. */
	r = mremap(moved, 16 * PG, 2 * PG, 0);
	pid_t pid = fork();
	if (pid == 0) {
		moved[4 * PG] = 1;
		_exit(0);
	}
	int st = 0;
	waitpid(pid, &st, 0);
	check(r == moved && WIFSIGNALED(st) && WTERMSIG(st) == SIGSEGV && fill_ok(moved, 2 * PG, 9),
	      "mremap_shrink_frees_tail", "status %#x", st);
	return tap_end();
}
