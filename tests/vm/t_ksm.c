/* Same-page merging as a program sees it: /sys/kernel/mm/ksm.  Two 8 MiB
 * mergeable areas whose page i holds pattern i merge into 2048 KSM pages
 * shared by 2048 more mappings; a write unshares only the written page;
 * a forked child and its parent each write and still read the right data;
 * "run" 2 breaks everything and zeroes the counters; bad values and a mode
 * change while pages are shared are refused.  Every wait is bounded by the
 * guest's own clock.  The settings are put back as they were found. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "tap.h"
#include "read_text.h"

#define KSM "/sys/kernel/mm/ksm/"
#define PAGE 4096UL
#define NPAGES 2048UL
#define AREA (NPAGES * PAGE)
#define WAIT_SECONDS 240

static long ksm_value(const char *name)
{
	char path[128], buf[64];

	snprintf(path, sizeof(path), KSM "%s", name);
	if (read_text(path, buf, sizeof(buf)) <= 0)
		return -1;
	return strtol(buf, NULL, 10);
}

static long ksm_set(const char *name, const char *value)
{
	char path[128];

	snprintf(path, sizeof(path), KSM "%s", name);
	return write_text(path, value);
}

static double now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Waits until pages_shared and pages_sharing read the wanted values. */
static int wait_counters(long shared, long sharing)
{
	double end = now() + WAIT_SECONDS;

	do {
		if (ksm_value("pages_shared") == shared && ksm_value("pages_sharing") == sharing)
			return 1;
		usleep(20000);
	} while (now() < end);
	return 0;
}

static uint64_t word(unsigned long page, unsigned long i)
{
	return (uint64_t)page * 0x9e3779b97f4a7c15ULL + i;
}

static void fill(unsigned char *area, unsigned long page, uint64_t salt)
{
	uint64_t *p = (uint64_t *)(area + page * PAGE);

	for (unsigned long i = 0; i < PAGE / 8; i++)
		p[i] = word(page, i) ^ salt;
}

/* The first page of area that does not hold its pattern (salted for the
 * pages in the salted list), or -1. */
static long first_bad(unsigned char *area, const unsigned long *salted, int nsalted,
		      uint64_t salt)
{
	for (unsigned long page = 0; page < NPAGES; page++) {
		const uint64_t *p = (const uint64_t *)(area + page * PAGE);
		uint64_t s = 0;

		for (int k = 0; k < nsalted; k++)
			if (salted[k] == page)
				s = salt;
		for (unsigned long i = 0; i < PAGE / 8; i++)
			if (p[i] != (word(page, i) ^ s))
				return (long)page;
	}
	return -1;
}

int main(int argc, char **argv)
{
	char saved_scan[32] = "100\n", saved_sleep[32] = "20\n";
	unsigned char *a, *b, *shared;
	unsigned long a_salted[2] = { 5, 7 }, b_salted[1] = { 9 };
	pid_t pid;
	int status;
	long r;

	(void)argc;
	tap_start(argv[0]);
	if (access(KSM "run", F_OK)) {
		check(0, "ksm_directory", "%s missing: %s", KSM "run", strerror(errno));
		return tap_end();
	}
	read_text(KSM "pages_to_scan", saved_scan, sizeof(saved_scan));
	read_text(KSM "sleep_millisecs", saved_sleep, sizeof(saved_sleep));

	/* Refused values change nothing. */
	r = ksm_set("run", "3\n");
	check(r == -EINVAL, "run_3_einval", "write 3 gave %ld", r);
	r = ksm_set("run", "x\n");
	check(r == -EINVAL, "run_text_einval", "write x gave %ld", r);
	r = ksm_set("merge_across_nodes", "2\n");
	check(r == -EINVAL, "merge_across_nodes_2_einval", "write 2 gave %ld", r);
	check(ksm_value("run") == 0, "run_still_0", "run reads %ld", ksm_value("run"));

	/* Advice on a shared mapping is accepted and ignored. */
	shared = mmap(NULL, 4 * PAGE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	r = shared == MAP_FAILED ? -1 : madvise(shared, 4 * PAGE, MADV_MERGEABLE);
	check(r == 0, "shared_mapping_advice_0", "madvise gave %ld (%s)", r, strerror(errno));

	a = mmap(NULL, AREA, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	b = mmap(NULL, AREA, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (a == MAP_FAILED || b == MAP_FAILED) {
		check(0, "map_areas", "mmap: %s", strerror(errno));
		return tap_end();
	}
	for (unsigned long page = 0; page < NPAGES; page++) {
		fill(a, page, 0);
		fill(b, page, 0);
	}
	check(madvise(a, AREA, MADV_MERGEABLE) == 0 && madvise(b, AREA, MADV_MERGEABLE) == 0,
	      "advice_mergeable", "madvise: %s", strerror(errno));

	ksm_set("pages_to_scan", "1000\n");
	ksm_set("sleep_millisecs", "0\n");
	check(ksm_set("run", "1\n") == 2, "run_1", "run 1 refused");
	check(wait_counters((long)NPAGES, (long)NPAGES), "merged_2048_2048",
	      "pages_shared %ld pages_sharing %ld after %d s", ksm_value("pages_shared"),
	      ksm_value("pages_sharing"), WAIT_SECONDS);
	check(first_bad(a, NULL, 0, 0) < 0 && first_bad(b, NULL, 0, 0) < 0, "merged_data_right",
	      "a bad at %ld, b bad at %ld", first_bad(a, NULL, 0, 0), first_bad(b, NULL, 0, 0));
	r = ksm_value("pages_volatile");
	check(r >= 0, "pages_volatile_not_negative", "pages_volatile %ld", r);

	/* The mode cannot change while pages are shared. */
	r = ksm_set("merge_across_nodes", "0\n");
	check(r == -EBUSY, "merge_across_nodes_busy", "write 0 gave %ld", r);
	r = ksm_set("merge_across_nodes", "1\n");
	check(r == 2, "merge_across_nodes_same_value", "write 1 gave %ld", r);

	/* A write unshares only the written page. */
	fill(a, 5, 0x5a5a5a5a5a5a5a5aULL);
	check(wait_counters((long)NPAGES, (long)NPAGES - 1), "write_unshares_one",
	      "pages_shared %ld pages_sharing %ld", ksm_value("pages_shared"),
	      ksm_value("pages_sharing"));
	check(first_bad(a, a_salted, 1, 0x5a5a5a5a5a5a5a5aULL) < 0 && first_bad(b, NULL, 0, 0) < 0,
	      "write_data_right", "a bad at %ld, b bad at %ld",
	      first_bad(a, a_salted, 1, 0x5a5a5a5a5a5a5a5aULL), first_bad(b, NULL, 0, 0));

	/* A forked child and its parent write merged pages of their own. */
	pid = fork();
	if (pid == 0) {
		fill(a, 7, 0x5a5a5a5a5a5a5a5aULL);
		_exit(first_bad(a, a_salted, 2, 0x5a5a5a5a5a5a5a5aULL) < 0 &&
		      first_bad(b, NULL, 0, 0) < 0 ? 0 : 1);
	}
	fill(b, 9, 0x5a5a5a5a5a5a5a5aULL);
	status = -1;
	if (pid > 0)
		waitpid(pid, &status, 0);
	check(pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0, "fork_child_data_right",
	      "child status %#x", status);
	check(first_bad(a, a_salted, 1, 0x5a5a5a5a5a5a5a5aULL) < 0 &&
		      first_bad(b, b_salted, 1, 0x5a5a5a5a5a5a5a5aULL) < 0,
	      "fork_parent_data_right", "a bad at %ld, b bad at %ld",
	      first_bad(a, a_salted, 1, 0x5a5a5a5a5a5a5a5aULL),
	      first_bad(b, b_salted, 1, 0x5a5a5a5a5a5a5a5aULL));

	/* Stop, then unmerge everything. */
	check(ksm_set("run", "0\n") == 2, "run_0", "run 0 refused");
	check(ksm_value("pages_shared") > 0, "stop_keeps_merged", "pages_shared %ld",
	      ksm_value("pages_shared"));
	check(ksm_set("run", "2\n") == 2, "run_2", "run 2 refused");
	check(ksm_value("pages_shared") == 0 && ksm_value("pages_sharing") == 0 &&
		      ksm_value("pages_unshared") == 0 && ksm_value("full_scans") == 0,
	      "run_2_counters_0", "shared %ld sharing %ld unshared %ld full_scans %ld",
	      ksm_value("pages_shared"), ksm_value("pages_sharing"), ksm_value("pages_unshared"),
	      ksm_value("full_scans"));
	check(first_bad(a, a_salted, 1, 0x5a5a5a5a5a5a5a5aULL) < 0 &&
		      first_bad(b, b_salted, 1, 0x5a5a5a5a5a5a5a5aULL) < 0,
	      "run_2_data_right", "data changed");

	/* With nothing shared the mode may change: per-node trees now. */
	r = ksm_set("merge_across_nodes", "0\n");
	check(r == 2 && ksm_value("merge_across_nodes") == 0, "merge_across_nodes_0_after_unmerge",
	      "write 0 gave %ld", r);

	/* a's page 5 and b's page 9 now hold contents of their own. */
	check(ksm_set("run", "1\n") == 2, "run_1_again", "run 1 refused");
	check(wait_counters((long)NPAGES - 2, (long)NPAGES - 2), "merged_again_per_node",
	      "pages_shared %ld pages_sharing %ld", ksm_value("pages_shared"),
	      ksm_value("pages_sharing"));

	/* Unmerging advice breaks the pages of its range at once. */
	check(madvise(b, AREA, MADV_UNMERGEABLE) == 0, "advice_unmergeable", "madvise: %s",
	      strerror(errno));
	check(first_bad(b, b_salted, 1, 0x5a5a5a5a5a5a5a5aULL) < 0 &&
		      first_bad(a, a_salted, 1, 0x5a5a5a5a5a5a5a5aULL) < 0,
	      "unmergeable_data_right", "b bad at %ld", first_bad(b, b_salted, 1,
							       0x5a5a5a5a5a5a5a5aULL));

	check(ksm_set("run", "2\n") == 2 && ksm_value("pages_shared") == 0 &&
		      ksm_value("pages_sharing") == 0,
	      "run_2_again", "pages_shared %ld", ksm_value("pages_shared"));
	r = ksm_set("merge_across_nodes", "1\n");
	check(r == 2 && ksm_value("merge_across_nodes") == 1, "merge_across_nodes_1_again",
	      "write 1 gave %ld", r);

	ksm_set("pages_to_scan", saved_scan);
	ksm_set("sleep_millisecs", saved_sleep);
	munmap(a, AREA);
	munmap(b, AREA);
	if (shared != MAP_FAILED)
		munmap(shared, 4 * PAGE);
	return tap_end();
}
