/* The affinity calls of 32-bit programs, run by t_affinity (not a test of
 * its own): the mask moves in 32-bit words, a length of whole 32-bit words
 * that holds every CPU id (a count t_affinity gives) is taken (4 bytes only while there are at most
 * 32 ids), the count returned is at most 64 bytes, and pinning through a
 * 4-byte mask moves the caller.  Each failed check prints a line; the
 * exit status is the number of failures. */
#define IA32_PROG "t_affinity"
#include "ia32.h"

#define NR_read			3
#define NR_sched_setaffinity	241
#define NR_sched_getaffinity	242
#define NR_getcpu		318
#define EINVAL			22

/* The number of CPU ids, which t_affinity writes to standard input
 * (this program cannot open files). */
static int possible_ids(void)
{
	char buf[16];
	long n = sys(NR_read, 0, (long)buf, sizeof(buf), 0);
	int ids = 0;

	for (long i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; i++)
		ids = ids * 10 + buf[i] - '0';
	return n > 0 ? ids : -1;
}

int main(void)
{
	u32 mask[34];
	int ids = possible_ids();
	long r;

	check(ids > 0, "possible CPU list", ids);
	for (int i = 0; i < 34; i++)
		mask[i] = 0xa5a5a5a5u;
	r = sys(NR_sched_getaffinity, 0, 128, (long)mask, 0);
	check(r == 64, "getaffinity len 128", r);
	check(mask[0] & 1, "CPU 0 in the mask", (long)mask[0]);
	check(mask[15] == 0, "last word of the mask", (long)mask[15]);
	check(mask[16] == 0xa5a5a5a5u, "written past 64 bytes", (long)mask[16]);

	r = sys(NR_sched_getaffinity, 0, 4, (long)mask, 0);
	check(r == (ids > 32 ? -EINVAL : 4), "getaffinity len 4", r);
	r = sys(NR_sched_getaffinity, 0, 6, (long)mask, 0);
	check(r == -EINVAL, "getaffinity len 6", r);
	r = sys(NR_sched_getaffinity, 0, 8, (long)mask, 0);
	check(r == (ids > 64 ? -EINVAL : 8), "getaffinity len 8", r);

	/* Pinned to CPU 0 through a one-word mask, and back to all. */
	mask[0] = 1;
	r = sys(NR_sched_setaffinity, 0, 4, (long)mask, 0);
	check(r == 0, "setaffinity len 4", r);
	u32 cpu = ~0u;
	sys(NR_getcpu, (long)&cpu, 0, 0, 0);
	check(cpu == 0, "on CPU 0 once pinned", (long)cpu);
	mask[1] = 0xa5a5a5a5u;
	r = sys(NR_sched_getaffinity, 0, 64, (long)mask, 0);
	check(r == 64 && mask[0] == 1 && mask[1] == 0, "mask of one CPU", (long)mask[0]);
	mask[0] = 0;
	check(sys(NR_sched_setaffinity, 0, 4, (long)mask, 0) == -EINVAL, "empty mask", 0);
	for (int i = 0; i < 16; i++)
		mask[i] = ~0u;
	check(sys(NR_sched_setaffinity, 0, 64, (long)mask, 0) == 0, "setaffinity len 64", 0);
	return failures;
}
