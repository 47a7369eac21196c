/* move_pages(2): where pages are, moving them between nodes, and the
 * call's checks.  The boot with two emulated nodes passes t_numa=2; in the
 * main run there is one node and only node 0 has memory. */
#define _GNU_SOURCE
#include "tap.h"
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define NR 8
#define MOVE_ALL 4
#define PAGE 4096

static long move_pages(int pid, unsigned long n, void **pages, const int *nodes, int *status,
		       int flags)
{
	long r = syscall(SYS_move_pages, pid, n, pages, nodes, status, flags);

	return r < 0 ? -errno : r;
}

/* Every status is want; the first that is not, else -1. */
static int first_not(const int *status, int n, int want)
{
	for (int i = 0; i < n; i++)
		if (status[i] != want)
			return i;
	return -1;
}

int main(int argc, char **argv)
{
	const char *t = getenv("t_numa");
	int nr_nodes = t ? atoi(t) : 1;
	char *area = mmap(NULL, (NR + 2) * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
			  -1, 0);
	void *pages[NR + 2];
	int nodes[NR + 2], status[NR + 2];
	long r;
	int i, from, to;

	tap_start(argv[0]);
	if (area == MAP_FAILED) {
		check(0, "mmap", "%s", strerror(errno));
		return tap_end();
	}
	/* The last page stays untouched; the one before is unmapped. */
	for (i = 0; i < NR; i++) {
		area[i * PAGE] = (char)i;
		pages[i] = area + i * PAGE;
	}
	munmap(area + NR * PAGE, PAGE);
	pages[NR] = area + NR * PAGE;
	pages[NR + 1] = area + (NR + 1) * PAGE;

	/* Only asking. */
	memset(status, 0x55, sizeof(status));
	r = move_pages(0, NR + 2, pages, NULL, status, 0);
	from = status[0];
	check(r == 0 && from >= 0 && from < nr_nodes && first_not(status, NR, from) < 0 &&
		      status[NR] == -EFAULT && status[NR + 1] == -ENOENT,
	      "query: node of each page, EFAULT unmapped, ENOENT untouched",
	      "r %ld status %d %d .. %d %d", r, status[0], status[NR - 1], status[NR], status[NR + 1]);

	/* To the node they are on already: nothing moves. */
	for (i = 0; i < NR + 1; i++)
		nodes[i] = from;
	r = move_pages(0, NR + 1, pages, nodes, status, 0);
	check(r == 0 && first_not(status, NR, from) < 0 && status[NR] == -EFAULT,
	      "move to their own node: status is that node", "r %ld status %d .. %d", r, status[0],
	      status[NR]);

	if (nr_nodes == 2) {
		to = 1 - from;
		for (i = 0; i < NR; i++)
			nodes[i] = to;
		r = move_pages(0, NR, pages, nodes, status, 0);
		i = first_not(status, NR, to);
		check(r == 0 && i < 0, "moved to the other node", "r %ld status[%d] %d", r, i,
		      status[i < 0 ? 0 : i]);
		r = move_pages(0, NR, pages, NULL, status, 0);
		check(r == 0 && first_not(status, NR, to) < 0, "the query agrees", "r %ld status %d", r,
		      status[0]);
		/* The contents came along. */
		for (i = 0; i < NR && area[i * PAGE] == (char)i; i++)
			;
		check(i == NR, "contents kept", "page %d differs", i);
	} else {
		nodes[0] = 1;
		r = move_pages(0, 1, pages, nodes, status, 0);
		check(r == -ENODEV, "a node without memory: ENODEV", "r %ld", r);
	}

	nodes[0] = 64;
	r = move_pages(0, 1, pages, nodes, status, 0);
	check(r == -ENODEV, "node 64: ENODEV", "r %ld", r);
	nodes[0] = -1;
	r = move_pages(0, 1, pages, nodes, status, 0);
	check(r == -ENODEV, "node -1: ENODEV", "r %ld", r);

	nodes[0] = from;
	r = move_pages(0, 1, pages, nodes, status, 1);
	check(r == -EINVAL, "flag 1: EINVAL", "r %ld", r);
	r = move_pages(0x7ffffff0, 1, pages, nodes, status, 0);
	check(r == -ESRCH, "no such process: ESRCH", "r %ld", r);
	r = move_pages(0, 1, pages, nodes, status, MOVE_ALL);
	check(r == 0 && status[0] == from, "flag 4 with the capability", "r %ld status %d", r,
	      status[0]);

	/* Without the capability, once the ids no longer match root's. */
	pid_t child = fork();
	if (child == 0) {
		if (setresuid(65534, 65534, 65534))
			_exit(10);
		r = move_pages(0, 1, pages, nodes, status, MOVE_ALL);
		if (r != -EPERM)
			_exit(11);
		r = move_pages(getppid(), 1, pages, NULL, status, 0);
		_exit(r == -EPERM ? 0 : 12);
	}
	int ws = 0;
	waitpid(child, &ws, 0);
	check(WIFEXITED(ws) && WEXITSTATUS(ws) == 0,
	      "without the capability: flag 4 and another owner's process are EPERM", "status %#x", ws);
	return tap_end();
}
