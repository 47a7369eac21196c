/* Huge-page pools as the administrator sees them: the vm sysctls, the
 * per-pool sysfs directory and the /proc/meminfo lines of the default
 * 2 MiB pool.  A boot with "hugepages=16" passes t_hugetlb_boot=16 and the
 * pool must be filled from the start; one with "hugepagesz=1G hugepages=1"
 * passes t_hugetlb_giga=1.  The program leaves the pools as it found them. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "tap.h"

#define POOL "/sys/kernel/mm/hugepages/hugepages-2048kB/"
#define GIGA "/sys/kernel/mm/hugepages/hugepages-1048576kB/"

static int read_file(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	ssize_t n;

	if (fd < 0)
		return -errno;
	n = read(fd, buf, size - 1);
	close(fd);
	if (n < 0)
		return -errno;
	buf[n] = 0;
	return (int)n;
}

static long read_number(const char *path)
{
	char buf[64];

	if (read_file(path, buf, sizeof(buf)) <= 0)
		return -1;
	return strtol(buf, NULL, 10);
}

/* 0 or the negated errno of the write. */
static int write_file(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	ssize_t n;
	int err;

	if (fd < 0)
		return -errno;
	n = write(fd, text, strlen(text));
	err = n < 0 ? -errno : 0;
	close(fd);
	return err;
}

static long meminfo(const char *key)
{
	static char buf[8192];
	char *p;

	if (read_file("/proc/meminfo", buf, sizeof(buf)) <= 0)
		return -1;
	p = strstr(buf, key);
	if (!p)
		return -1;
	return strtol(p + strlen(key), NULL, 10);
}

static long vmstat(const char *key)
{
	static char buf[16384];
	char *p;
	char pat[64];

	if (read_file("/proc/vmstat", buf, sizeof(buf)) <= 0)
		return -1;
	snprintf(pat, sizeof(pat), "\n%s ", key);
	p = strstr(buf, pat);
	return p ? strtol(p + strlen(pat), NULL, 10) : -1;
}

int main(int argc, char **argv)
{
	static const char *const files[] = { "nr_hugepages", "nr_overcommit_hugepages",
					     "free_hugepages", "resv_hugepages",
					     "surplus_hugepages", "nr_hugepages_mempolicy" };
	const char *boot = getenv("t_hugetlb_boot");
	char buf[8192];
	long start, allocs;
	int missing = 0, r;
	struct stat st;

	tap_start(argv[0]);
	if (read_file("/proc/meminfo", buf, sizeof(buf)) <= 0 || !strstr(buf, "HugePages_Total:")) {
		skip("hugetlb_pools", "no huge-page pool (no PSE)");
		return tap_end();
	}
	check(strstr(buf, "Hugepagesize:       2048 kB\n") != NULL, "meminfo shows the 2 MiB default",
	      "%s", strstr(buf, "HugePages_Total"));
	for (unsigned i = 0; i < sizeof(files) / sizeof(files[0]); i++) {
		char path[128];

		snprintf(path, sizeof(path), POOL "%s", files[i]);
		if (stat(path, &st) || (st.st_mode & 0777) != (i == 2 || i == 3 || i == 4 ? 0444 : 0644))
			missing++;
	}
	check(!missing, "the pool directory has its six files with their modes", "%d wrong", missing);

	start = meminfo("HugePages_Total:");
	if (boot)
		check(start == atol(boot) && read_number("/proc/sys/vm/nr_hugepages") == start &&
			      read_number(POOL "free_hugepages") == start,
		      "the boot option filled the default pool", "total %ld, wanted %s", start, boot);

	/* Growing through the sysctl. */
	allocs = vmstat("htlb_buddy_alloc_success");
	r = write_file("/proc/sys/vm/nr_hugepages", "16");
	check(r == 0 && meminfo("HugePages_Total:") == 16 && meminfo("HugePages_Free:") == 16 &&
		      read_number(POOL "nr_hugepages") == 16 &&
		      read_number("/proc/sys/vm/nr_hugepages") == 16,
	      "vm.nr_hugepages 16 fills the pool", "write %d, total %ld, free %ld", r,
	      meminfo("HugePages_Total:"), meminfo("HugePages_Free:"));
	check(vmstat("htlb_buddy_alloc_success") - allocs == 16 - start,
	      "each fresh page counts in htlb_buddy_alloc_success", "%ld -> %ld", allocs,
	      vmstat("htlb_buddy_alloc_success"));

	/* Shrinking through sysfs. */
	r = write_file(POOL "nr_hugepages", "5");
	check(r == 0 && meminfo("HugePages_Total:") == 5 &&
		      read_number("/proc/sys/vm/nr_hugepages") == 5 &&
		      read_number(POOL "nr_hugepages_mempolicy") == 5 &&
		      meminfo("HugePages_Surp:") == 0 && meminfo("HugePages_Rsvd:") == 0,
	      "sysfs nr_hugepages 5 shrinks it", "write %d, total %ld", r,
	      meminfo("HugePages_Total:"));
	r = write_file("/proc/sys/vm/nr_hugepages_mempolicy", "7");
	check(r == 0 && meminfo("HugePages_Total:") == 7, "vm.nr_hugepages_mempolicy resizes too",
	      "write %d, total %ld", r, meminfo("HugePages_Total:"));

	/* The overcommit limit, both ways in. */
	r = write_file("/proc/sys/vm/nr_overcommit_hugepages", "4");
	check(r == 0 && read_number(POOL "nr_overcommit_hugepages") == 4,
	      "vm.nr_overcommit_hugepages reaches the pool", "write %d, sysfs %ld", r,
	      read_number(POOL "nr_overcommit_hugepages"));
	r = write_file(POOL "nr_overcommit_hugepages", "0");
	check(r == 0 && read_number("/proc/sys/vm/nr_overcommit_hugepages") == 0,
	      "sysfs nr_overcommit_hugepages reaches the sysctl", "write %d", r);
	r = write_file(POOL "nr_hugepages", "abc");
	check(r == -EINVAL && meminfo("HugePages_Total:") == 7, "a bad count is refused",
	      "write %d", r);

	/* A 1 GiB pool exists only where the processor has 1 GiB pages; it
	 * takes no overcommit. */
	if (stat("/sys/kernel/mm/hugepages/hugepages-1048576kB", &st) == 0) {
		if (getenv("t_hugetlb_giga"))
			check(read_number("/sys/kernel/mm/hugepages/hugepages-1048576kB/nr_hugepages") ==
					      atol(getenv("t_hugetlb_giga")) &&
				      read_number("/sys/kernel/mm/hugepages/hugepages-1048576kB/free_hugepages") ==
					      atol(getenv("t_hugetlb_giga")),
			      "the boot filled the 1 GiB pool from the boot memory map", "%ld pages",
			      read_number("/sys/kernel/mm/hugepages/hugepages-1048576kB/nr_hugepages"));
		if (getenv("t_hugetlb_giga")) {
			/* Given back whole, then taken again as a contiguous range
			 * (the one just freed is free). */
			r = write_file(GIGA "nr_hugepages", "0");
			check(r == 0 && read_number(GIGA "nr_hugepages") == 0,
			      "the 1 GiB page goes back to the page allocator", "write %d", r);
			r = write_file(GIGA "nr_hugepages", getenv("t_hugetlb_giga"));
			check(r == 0 && read_number(GIGA "nr_hugepages") == atol(getenv("t_hugetlb_giga")) &&
				      read_number(GIGA "free_hugepages") == atol(getenv("t_hugetlb_giga")),
			      "a 1 GiB page is taken from a contiguous range at run time",
			      "write %d, %ld pages", r, read_number(GIGA "nr_hugepages"));
		}
		r = write_file("/sys/kernel/mm/hugepages/hugepages-1048576kB/nr_overcommit_hugepages",
			       "1");
		check(r == -EINVAL, "the 1 GiB pool refuses overcommit", "write %d", r);
	} else {
		skip("gigantic_overcommit", "no 1 GiB pages on this processor");
	}

	/* As found. */
	snprintf(buf, sizeof(buf), "%ld", start);
	r = write_file("/proc/sys/vm/nr_hugepages", buf);
	check(r == 0 && meminfo("HugePages_Total:") == start && meminfo("HugePages_Free:") == start,
	      "the pool goes back to its size", "total %ld", meminfo("HugePages_Total:"));
	return tap_end();
}
