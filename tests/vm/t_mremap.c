/* Mappings that grow, shrink and move as a program sees them, the
 * large-block realloc of the C library that relies on them, and the
 * commitment charge across refused and failed moves. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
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

/* Committed_AS in kB, read without the C library's allocator (whose
 * mappings are charged too), or -1. */
static long committed_kb(void)
{
	static char buf[4096];
	char *p;

	if (read_text("/proc/meminfo", buf, sizeof(buf)) <= 0 || !(p = strstr(buf, "Committed_AS:")))
		return -1;
	return strtol(p + 13, NULL, 10);
}

/* A length of 0 asks for a second mapping of the same pages: refused for
 * private memory, which would be charged once for both, and what a
 * shared mapping gets. */
static void zero_length_moves(void)
{
	const size_t len = 256 * PG;
	unsigned char *m = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	unsigned char *far = mmap(NULL, PG, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	long before, after;
	int refused = 1;

	munmap(far, PG);
	fill(m, len, 5);
	before = committed_kb();
	for (int i = 0; i < 16; i++) {
		errno = 0;
		void *r = mremap(m, 0, PG, MREMAP_MAYMOVE);
		refused &= r == MAP_FAILED && errno == EINVAL;
		errno = 0;
		r = mremap(m, 0, PG, MREMAP_MAYMOVE | MREMAP_FIXED, far);
		refused &= r == MAP_FAILED && errno == EINVAL;
	}
	after = committed_kb();
	check(refused && before >= 0 && after == before && fill_ok(m, len, 5),
	      "mremap_zero_length_private_refused", "refused %d, Committed_AS %ld kB then %ld kB",
	      refused, before, after);
	munmap(m, len);

	unsigned char *sh = mmap(NULL, 4 * PG, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	sh[PG] = 7;
	before = committed_kb();
	unsigned char *dup = mremap(sh, 0, 4 * PG, MREMAP_MAYMOVE);
	after = committed_kb();
	int shared = dup != MAP_FAILED && dup != sh && dup[PG] == 7;
	if (shared) {
		dup[2 * PG] = 9;
		shared = sh[2 * PG] == 9 && sh[PG] == 7;
	}
	check(shared && after == before, "mremap_zero_length_shared_duplicates",
	      "got %p for %p, Committed_AS %ld kB then %ld kB", (void *)dup, (void *)sh, before, after);
	if (dup != MAP_FAILED)
		munmap(dup, 4 * PG);
	munmap(sh, 4 * PG);
}

/* With no room for the areas a move may need, it fails before anything
 * moves: the mapping stays with its pages and its charge. */
static void failed_move_keeps_charge(void)
{
	const char *knob = "/proc/sys/vm/max_map_count";
	unsigned char *m = mmap(NULL, 64 * PG, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	unsigned char *far = mmap(NULL, 64 * PG, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	char old[32];
	long before, after;
	void *r;
	int e;

	munmap(far, 64 * PG);
	fill(m, 64 * PG, 11);
	if (read_text(knob, old, sizeof(old)) <= 0) {
		check(0, "mremap_failed_move_keeps_charge", "cannot read %s", knob);
		return;
	}
	before = committed_kb();
	write_text(knob, "1");
	errno = 0;
	r = mremap(m, 64 * PG, 64 * PG, MREMAP_MAYMOVE | MREMAP_FIXED, far);
	e = errno;
	write_text(knob, old);
	after = committed_kb();
	check(r == MAP_FAILED && e == ENOMEM && after == before && fill_ok(m, 64 * PG, 11),
	      "mremap_failed_move_keeps_charge", "got %p errno %d, Committed_AS %ld kB then %ld kB",
	      r, e, before, after);
	munmap(m, 64 * PG);
}

/* Bit 55 of the pagemap entry of addr (soft-dirty), or -1. */
static int soft_dirty(const void *addr)
{
	unsigned long long e = 0;
	int fd = open("/proc/self/pagemap", O_RDONLY);
	ssize_t n = fd < 0 ? -1 : pread(fd, &e, sizeof(e), (off_t)((uintptr_t)addr / PG * 8));

	if (fd >= 0)
		close(fd);
	return n == sizeof(e) ? (int)((e >> 55) & 1) : -1;
}

/* Moved entries are changes a soft-dirty tracker must see at their new
 * place, even when it had seen them clean at the old one. */
static void move_marks_soft_dirty(void)
{
	unsigned char *m = mmap(NULL, 4 * PG, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	unsigned char *far = mmap(NULL, 4 * PG, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	int clean, moved;

	munmap(far, 4 * PG);
	fill(m, 4 * PG, 13);
	write_text("/proc/self/clear_refs", "4");
	clean = soft_dirty(m + PG);
	void *r = mremap(m, 4 * PG, 4 * PG, MREMAP_MAYMOVE | MREMAP_FIXED, far);
	moved = r == far ? soft_dirty(far + PG) : -1;
	check(clean == 0 && moved == 1 && fill_ok(far, 4 * PG, 13), "mremap_marks_moved_soft_dirty",
	      "soft-dirty %d after clearing, %d after the move to %p", clean, moved, r);
	munmap(r == far ? far : m, 4 * PG);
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

	zero_length_moves();
	failed_move_keeps_charge();
	move_marks_soft_dirty();
	return tap_end();
}
