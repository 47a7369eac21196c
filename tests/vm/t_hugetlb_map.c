/* Anonymous huge-page mappings (MAP_HUGETLB) on a pool of 16 pages of
 * 2 MiB: reservation at mmap and consumption at the first touch, refusal
 * beyond the pool, copy-on-write after fork, shared pages across fork,
 * overcommit through surplus pages, protection changes, alignment rules,
 * concurrent first touches, and access through /proc/<pid>/mem.  The pool
 * is put back as found. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tap.h"
#include "hugetlb_pool.h"

#define POOL 16

static void *map_huge(size_t len, int flags)
{
	return mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_HUGETLB | flags, -1, 0);
}

/* Exit status of a child running fn, or 128 + signal. */
static int in_child(int (*fn)(void *), void *arg)
{
	int status;
	pid_t pid = fork();

	if (pid == 0)
		_exit(fn(arg));
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

static void reservation_then_consumption(void)
{
	char *p = map_huge(8 << 20, MAP_PRIVATE);
	int good = 1;

	check(p != MAP_FAILED && hp_rsvd() == 4 && hp_free() == POOL,
	      "an 8 MiB mapping reserves 4 pages and takes none", "p %p rsvd %ld free %ld", p,
	      hp_rsvd(), hp_free());
	if (p == MAP_FAILED)
		return;
	for (int i = 0; i < 4; i++)
		memset(p + i * HPAGE, 'a' + i, HPAGE);
	check(hp_free() == POOL - 4 && hp_rsvd() == 0,
	      "touching it takes 4 pages and spends the reservations", "free %ld rsvd %ld",
	      hp_free(), hp_rsvd());
	for (int i = 0; i < 4; i++)
		if (p[i * HPAGE] != 'a' + i || p[i * HPAGE + HPAGE - 1] != 'a' + i)
			good = 0;
	check(good, "each huge page keeps its own bytes", "mixed up");
	munmap(p, 8 << 20);
	check(hp_free() == POOL && hp_rsvd() == 0, "munmap gives the pages back", "free %ld rsvd %ld",
	      hp_free(), hp_rsvd());
}

static void beyond_the_pool(void)
{
	size_t len = (POOL + 1) * HPAGE;
	void *p = map_huge(len, MAP_PRIVATE);
	int err = errno;

	check(p == MAP_FAILED && err == ENOMEM && hp_rsvd() == 0,
	      "a mapping larger than the pool fails at mmap with ENOMEM", "p %p errno %d", p, err);
	if (p != MAP_FAILED)
		munmap(p, len);
	p = map_huge(len, MAP_PRIVATE | MAP_NORESERVE);
	check(p != MAP_FAILED && hp_rsvd() == 0, "with MAP_NORESERVE it maps and reserves nothing",
	      "errno %d rsvd %ld", errno, hp_rsvd());
	if (p != MAP_FAILED)
		munmap(p, len);
}

static char *cow_page;

static int child_writes_private(void *arg)
{
	if (cow_page[0] != 'P' || cow_page[HPAGE - 1] != 'P')
		return 1;
	memset(cow_page, 'C', HPAGE);
	return cow_page[0] == 'C' && cow_page[HPAGE - 1] == 'C' ? 0 : 2;
}

static void copy_on_write_after_fork(void)
{
	int r;

	cow_page = map_huge(HPAGE, MAP_PRIVATE);
	if (cow_page == MAP_FAILED) {
		check(0, "private mapping for fork", "errno %d", errno);
		return;
	}
	memset(cow_page, 'P', HPAGE);
	r = in_child(child_writes_private, NULL);
	check(r == 0 && cow_page[0] == 'P' && cow_page[HPAGE - 1] == 'P',
	      "after fork a private write copies and the parent keeps its bytes", "child %d, %c",
	      r, cow_page[0]);
	/* Only the parent maps the page now: its own write reuses it. */
	memset(cow_page, 'Q', HPAGE);
	check(cow_page[HPAGE / 2] == 'Q' && hp_free() == POOL - 1,
	      "the parent's later write keeps its one page", "free %ld", hp_free());
	munmap(cow_page, HPAGE);
}

static int child_writes_shared(void *arg)
{
	memset(arg, 'S', HPAGE);
	return 0;
}

static void shared_across_fork(void)
{
	char *p = map_huge(HPAGE, MAP_SHARED);
	int r;

	if (p == MAP_FAILED) {
		check(0, "shared mapping", "errno %d", errno);
		return;
	}
	p[0] = 'x';
	r = in_child(child_writes_shared, p);
	check(r == 0 && p[0] == 'S' && p[HPAGE - 1] == 'S' && hp_free() == POOL - 1,
	      "a shared mapping shows the child's writes in the parent", "child %d %c free %ld", r,
	      p[0], hp_free());
	munmap(p, HPAGE);
	check(hp_free() == POOL, "the shared file's page goes back at munmap", "free %ld",
	      hp_free());
}

static void overcommit(void)
{
	size_t len = 40 << 20;
	char *p;
	long surp;

	if (write_text("/proc/sys/vm/nr_overcommit_hugepages", "4") < 0) {
		check(0, "nr_overcommit_hugepages", "errno %d", errno);
		return;
	}
	p = map_huge(len, MAP_PRIVATE);
	surp = hp_surp();
	check(p != MAP_FAILED && surp > 0 && hp_rsvd() == 20,
	      "nr_overcommit_hugepages 4 lets a 40 MiB mapping through with surplus pages",
	      "p %p surp %ld rsvd %ld", p, surp, hp_rsvd());
	if (p != MAP_FAILED) {
		memset(p, 1, len);
		check(p[len - 1] == 1 && hp_meminfo("HugePages_Total:") == 20,
		      "all 20 pages can be touched", "total %ld",
		      hp_meminfo("HugePages_Total:"));
		munmap(p, len);
	}
	write_text("/proc/sys/vm/nr_overcommit_hugepages", "0");
	check(hp_surp() == 0 && hp_meminfo("HugePages_Total:") == POOL,
	      "surplus pages leave the pool at munmap", "surp %ld total %ld", hp_surp(),
	      hp_meminfo("HugePages_Total:"));
}

static int child_writes_readonly(void *arg)
{
	((char *)arg)[0] = 1;
	return 0;
}

static void protection_and_alignment(void)
{
	char *p = map_huge(2 * HPAGE, MAP_PRIVATE);
	void *q;
	int r;

	if (p == MAP_FAILED) {
		check(0, "mapping", "errno %d", errno);
		return;
	}
	memset(p, 7, 2 * HPAGE);
	r = mprotect(p, HPAGE, PROT_READ);
	check(r == 0 && p[0] == 7, "mprotect of one huge page to read-only keeps its bytes",
	      "r %d", r);
	r = in_child(child_writes_readonly, p);
	check(r == 128 + SIGSEGV, "a write to it is refused", "child %d", r);
	r = in_child(child_writes_readonly, p + HPAGE);
	check(r == 0, "the other page stays writable", "child %d", r);
	r = mprotect(p, 4096, PROT_READ | PROT_WRITE);
	check(r == -1 && errno == EINVAL, "mprotect inside a huge page fails with EINVAL",
	      "r %d errno %d", r, errno);
	r = munmap(p + 4096, 4096);
	check(r == -1 && errno == EINVAL, "munmap inside a huge page fails with EINVAL",
	      "r %d errno %d", r, errno);
	munmap(p, 2 * HPAGE);

	q = mmap((void *)(0x40000000UL + 4096), HPAGE, PROT_READ | PROT_WRITE,
		 MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB | MAP_FIXED, -1, 0);
	check(q == MAP_FAILED && errno == EINVAL,
	      "MAP_FIXED at an address not 2 MiB-aligned fails with EINVAL", "q %p errno %d", q,
	      errno);
	q = mmap((void *)0x40000000UL, HPAGE, PROT_READ | PROT_WRITE,
		 MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB | MAP_FIXED, -1, 0);
	check(q == (void *)0x40000000UL, "MAP_FIXED at a 2 MiB boundary maps there", "q %p", q);
	if (q != MAP_FAILED)
		munmap(q, HPAGE);
	q = map_huge(4096, MAP_PRIVATE);
	check(q != MAP_FAILED && ((uintptr_t)q & (HPAGE - 1)) == 0,
	      "a small length is rounded up to a 2 MiB-aligned huge page", "q %p", q);
	if (q != MAP_FAILED)
		munmap(q, HPAGE);
}

static char *race_area;
static pthread_barrier_t race_barrier;

static void *toucher(void *arg)
{
	pthread_barrier_wait(&race_barrier);
	for (int i = 0; i < 8; i++)
		race_area[i * HPAGE + (uintptr_t)arg] = 1;
	return NULL;
}

static void concurrent_first_touch(void)
{
	pthread_t t[2];

	race_area = map_huge(8 * HPAGE, MAP_SHARED);
	if (race_area == MAP_FAILED) {
		check(0, "shared mapping", "errno %d", errno);
		return;
	}
	pthread_barrier_init(&race_barrier, NULL, 2);
	for (uintptr_t i = 0; i < 2; i++)
		pthread_create(&t[i], NULL, toucher, (void *)i);
	for (int i = 0; i < 2; i++)
		pthread_join(t[i], NULL);
	check(hp_free() == POOL - 8 && race_area[0] == 1 && race_area[1] == 1 &&
		      race_area[7 * HPAGE + 1] == 1,
	      "two threads touching the same new pages of a shared mapping use one page each",
	      "free %ld", hp_free());
	munmap(race_area, 8 * HPAGE);
}

static void through_proc_mem(void)
{
	char *p = map_huge(HPAGE, MAP_PRIVATE);
	char buf[64];
	int fd;
	ssize_t n;

	if (p == MAP_FAILED) {
		check(0, "mapping", "errno %d", errno);
		return;
	}
	memset(p, 'm', HPAGE);
	fd = open("/proc/self/mem", O_RDWR);
	n = pread(fd, buf, sizeof(buf), (off_t)(uintptr_t)(p + HPAGE - sizeof(buf)));
	check(n == (ssize_t)sizeof(buf) && buf[0] == 'm' && buf[sizeof(buf) - 1] == 'm',
	      "/proc/self/mem reads a huge page's last bytes", "n %zd", n);
	n = pwrite(fd, "w", 1, (off_t)(uintptr_t)(p + 12345));
	check(n == 1 && p[12345] == 'w', "/proc/self/mem writes into a huge page", "n %zd", n);
	close(fd);
	munmap(p, HPAGE);
}

#define GIB (1UL << 30)
static char *window;

/* Forked with the window's pmd page shared: the parent's pages are there
 * without a fault, a new page shows in the parent, and unmapping or
 * re-protecting one page lets go of the shared table only here. */
static int child_uses_shared_window(void *arg)
{
	if (window[0] != 'p' || window[GIB - 1] != 'q')
		return 1;
	window[3 * HPAGE] = 'c';
	if (munmap(window + 5 * HPAGE, HPAGE))
		return 2;
	if (window[0] != 'p' || window[3 * HPAGE] != 'c')
		return 3;
	if (mprotect(window, HPAGE, PROT_READ) || window[0] != 'p')
		return 4;
	return 0;
}

static void shared_page_tables(void)
{
	int r;

	window = mmap((void *)GIB, GIB, PROT_READ | PROT_WRITE,
		      MAP_SHARED | MAP_ANONYMOUS | MAP_HUGETLB | MAP_NORESERVE | MAP_FIXED, -1, 0);
	if (window == MAP_FAILED) {
		check(0, "a 1 GiB window at 1 GiB", "errno %d", errno);
		return;
	}
	window[0] = 'p';
	window[GIB - 1] = 'q';
	r = in_child(child_uses_shared_window, NULL);
	check(r == 0 && window[3 * HPAGE] == 'c' && window[0] == 'p' && window[5 * HPAGE] == 0,
	      "a child sharing a 1 GiB window's page table sees, adds and drops pages",
	      "child %d", r);
	/* Pages 0, 3, 511, and 5, which the parent's read above filled again. */
	window[0] = 'P';
	check(window[0] == 'P' && hp_free() == POOL - 4,
	      "the parent's table stays whole and writable", "free %ld", hp_free());
	munmap(window, GIB);
	check(hp_free() == POOL, "the window's pages go back", "free %ld", hp_free());
}

#ifndef SHM_HUGETLB
#define SHM_HUGETLB 04000
#endif

static void shm_segment(void)
{
	int id = shmget(IPC_PRIVATE, HPAGE, IPC_CREAT | SHM_HUGETLB | 0600);
	char *p;

	check(id >= 0 && hp_rsvd() == 1, "a SHM_HUGETLB segment reserves its page",
	      "id %d errno %d rsvd %ld", id, errno, hp_rsvd());
	if (id < 0)
		return;
	p = shmat(id, NULL, 0);
	if (p != (void *)-1) {
		memset(p, 's', HPAGE);
		check(((uintptr_t)p & (HPAGE - 1)) == 0 && hp_free() == POOL - 1 && hp_rsvd() == 0,
		      "attached 2 MiB-aligned, its page is the pool's", "p %p free %ld", p,
		      hp_free());
		shmdt(p);
	} else {
		check(0, "shmat", "errno %d", errno);
	}
	shmctl(id, IPC_RMID, NULL);
	check(hp_free() == POOL && hp_rsvd() == 0, "removing the segment frees its page",
	      "free %ld rsvd %ld", hp_free(), hp_rsvd());
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	if (hp_pool(POOL)) {
		skip("hugetlb_map", "no pool of %d free 2 MiB pages", POOL);
		hp_restore();
		return tap_end();
	}
	reservation_then_consumption();
	beyond_the_pool();
	copy_on_write_after_fork();
	shared_across_fork();
	overcommit();
	protection_and_alignment();
	concurrent_first_touch();
	through_proc_mem();
	shm_segment();
	shared_page_tables();
	check(hp_free() == POOL && hp_rsvd() == 0, "nothing is left reserved or in use",
	      "free %ld rsvd %ld", hp_free(), hp_rsvd());
	hp_restore();
	return tap_end();
}
