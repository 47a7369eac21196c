/* Swap from user space, on testblk RAM disks: swapon refuses what is not
 * a usable swap area and what it may not take; /proc/swaps lists the
 * areas with their automatic priorities and tells pollers of each change;
 * a child's memory beyond RAM goes to two areas of equal priority (one
 * of them non-rotational) and reads back intact, as does a tmpfs file,
 * also after both areas are switched off; with swap full, the OOM killer
 * still kills a hog and spares a task that may not be killed. */
#define _GNU_SOURCE
#include "tap.h"
#include "testblk_mod.h"
#include "wait_for.h"
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#define SWAP_FLAG_PREFER	0x8000
#define SWAP_FLAGS_MAX		0x7ffff

static long sys_swapon(const char *path, int flags)
{
	return syscall(SYS_swapon, path, flags) ? -errno : 0;
}

static long sys_swapoff(const char *path)
{
	return syscall(SYS_swapoff, path) ? -errno : 0;
}

/* Writes a swap header to the first page of path: version and last_page
 * as given, stored byte-reversed when swapped is set; signature unless
 * bare. */
static int write_header(const char *path, uint32_t version, uint32_t last_page, int swapped,
			int bare)
{
	static char page[4096];
	int fd = open(path, O_WRONLY);
	int ok;

	if (fd < 0)
		return -errno;
	memset(page, 0, sizeof(page));
	if (swapped) {
		version = __builtin_bswap32(version);
		last_page = __builtin_bswap32(last_page);
	}
	memcpy(page + 1024, &version, 4);
	memcpy(page + 1028, &last_page, 4);
	if (!bare)
		memcpy(page + 4086, "SWAPSPACE2", 10);
	ok = pwrite(fd, page, sizeof(page), 0) == (ssize_t)sizeof(page) && fsync(fd) == 0;
	close(fd);
	return ok ? 0 : -EIO;
}

/* The kernel log from here on. */
static int kmsg_open(void)
{
	int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK);

	if (fd >= 0)
		lseek(fd, 0, SEEK_END);
	return fd;
}

/* Whether a record logged since kmsg_open holds text. */
static int kmsg_saw(int fd, const char *text)
{
	char buf[8192];
	int seen = 0;

	for (;;) {
		ssize_t n = read(fd, buf, sizeof(buf) - 1);

		if (n < 0 && errno == EPIPE)
			continue;
		if (n <= 0)
			break;
		buf[n] = 0;
		seen |= strstr(buf, text) != NULL;
	}
	return seen;
}

/* The line of /proc/swaps for a device: size, used and priority; 0 when
 * it is not listed. */
static int swaps_line(const char *dev, char *type, long *size, long *used, long *prio)
{
	static char buf[4096];
	char *line;

	if (read_whole("/proc/swaps", buf, sizeof(buf)) < 0)
		return 0;
	for (line = strtok(buf, "\n"); line; line = strtok(NULL, "\n")) {
		char name[256];

		if (sscanf(line, "%255s %31s %ld %ld %ld", name, type, size, used, prio) == 5 &&
		    !strcmp(name, dev))
			return 1;
	}
	return 0;
}

static long meminfo(const char *key)
{
	static char buf[4096];
	char *p;

	if (read_whole("/proc/meminfo", buf, sizeof(buf)) < 0 || !(p = strstr(buf, key)))
		return -1;
	return strtol(p + strlen(key), NULL, 10);
}

/* The user page tables of every address space, with the per-CPU counts
 * folded in so that two readings compare exactly. */
static long page_tables(void)
{
	write_text("/proc/sys/vm/stat_refresh", "1");
	return meminfo("PageTables:");
}

static int wait_node(const char *path)
{
	return WAIT_FOR(access(path, F_OK) == 0);
}

/* ---------------------------------------------------------------- */

static void refusals(void)
{
	int kmsg;
	long r;

	check(sys_swapon("/dev/testblk0", SWAP_FLAGS_MAX + 1) == -EINVAL,
	      "an unknown flag is refused", "accepted");

	kmsg = kmsg_open();
	r = sys_swapon("/dev/testblk0", 0);
	check(r == -EINVAL && kmsg_saw(kmsg, "Unable to find swap-space signature"),
	      "a disk without signature is refused with its message", "%ld", r);

	write_header("/dev/testblk0", 1, 0, 0, 0);
	r = sys_swapon("/dev/testblk0", 0);
	check(r == -EINVAL && kmsg_saw(kmsg, "Empty swap-file"),
	      "last_page 0 is an empty area", "%ld", r);

	write_header("/dev/testblk0", 2, 100, 0, 0);
	r = sys_swapon("/dev/testblk0", 0);
	check(r == -EINVAL && kmsg_saw(kmsg, "Unable to handle swap header version 2"),
	      "an unknown header version is refused", "%ld", r);

	/* A disk of 1024 pages that claims more. */
	write_header("/dev/testblk0", 1, 5000, 0, 0);
	r = sys_swapon("/dev/testblk0", 0);
	check(r == -EINVAL && kmsg_saw(kmsg, "Swap area shorter than signature indicates"),
	      "a header beyond the disk's end is refused", "%ld", r);
	if (kmsg >= 0)
		close(kmsg);

	/* Written on a machine of the other byte order. */
	write_header("/dev/testblk0", 1, 1023, 1, 0);
	pid_t pid = fork();
	if (pid == 0) {
		setresuid(65534, 65534, 65534);
		_exit(sys_swapon("/dev/testblk0", 0) == -EPERM &&
		      sys_swapoff("/dev/testblk0") == -EPERM ? 0 : 1);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "swapon and swapoff need the administrator", "status %#x", status);

	r = sys_swapon("/dev/testblk0", 0);
	check(r == 0, "a header of the other byte order is accepted", "%ld", r);
	char type[32] = "";
	long size = 0, used = -1, prio = 0;
	check(swaps_line("/dev/testblk0", type, &size, &used, &prio) && !strcmp(type, "partition") &&
		      size == 1023 * 4 && used == 0,
	      "/proc/swaps lists the disk as a partition of 1023 pages", "%s %ld %ld", type, size,
	      used);
	r = sys_swapon("/dev/testblk0", 0);
	check(r == -EBUSY, "a second swapon of the same disk is busy", "%ld", r);
	r = sys_swapoff("/dev/testblk0");
	check(r == 0 && !swaps_line("/dev/testblk0", type, &size, &used, &prio),
	      "swapoff takes it off the list", "%ld", r);
	r = sys_swapoff("/dev/testblk0");
	check(r == -EINVAL, "swapoff of an area not in use is refused", "%ld", r);
}

static void tmpfs_file(void)
{
	const char *dir = "/tmp/t_swap", *file = "/tmp/t_swap/area";
	long r;

	mkdir("/tmp", 0755);
	mkdir(dir, 0755);
	if (mount("tmpfs", dir, "tmpfs", 0, "size=4m")) {
		skip("a tmpfs file is refused", "no tmpfs: %d", errno);
		return;
	}
	int fd = open(file, O_CREAT | O_RDWR, 0600);
	if (fd >= 0) {
		ftruncate(fd, 1 << 20);
		close(fd);
	}
	write_header(file, 1, 255, 0, 0);
	r = sys_swapon(file, 0);
	check(r == -EINVAL, "a file on tmpfs is refused", "%ld", r);
	umount(dir);
}

static void priorities_and_poll(void)
{
	char type[32];
	long size, used, p0 = 0, p1 = 0;
	struct pollfd pfd;
	long r0, r1;

	write_header("/dev/testblk0", 1, 1023, 0, 0);
	write_header("/dev/testblk1", 1, 1023, 0, 0);

	pfd.fd = open("/proc/swaps", O_RDONLY);
	pfd.events = POLLIN | POLLPRI;
	r0 = sys_swapon("/dev/testblk0", 0);
	r1 = sys_swapon("/dev/testblk1", 0);
	swaps_line("/dev/testblk0", type, &size, &used, &p0);
	swaps_line("/dev/testblk1", type, &size, &used, &p1);
	check(r0 == 0 && r1 == 0 && p0 == -1 && p1 == -2,
	      "areas without a priority get -1 and -2", "%ld %ld: %ld %ld", r0, r1, p0, p1);

	pfd.revents = 0;
	int n1 = poll(&pfd, 1, 0);
	short first = pfd.revents;
	pfd.revents = 0;
	int n2 = poll(&pfd, 1, 0);
	check(n1 == 1 && (first & POLLERR) && (first & POLLPRI) && n2 == 1 &&
		      !(pfd.revents & (POLLERR | POLLPRI)),
	      "a poller of /proc/swaps learns of the change once", "%#x then %#x", first,
	      pfd.revents);

	r0 = sys_swapoff("/dev/testblk0");
	p1 = 0;
	swaps_line("/dev/testblk1", type, &size, &used, &p1);
	check(r0 == 0 && p1 == -1, "switching off the -1 area moves the -2 one up", "%ld %ld", r0,
	      p1);
	pfd.revents = 0;
	poll(&pfd, 1, 0);
	check(pfd.revents & POLLERR, "the poller learns of the swapoff too", "%#x", pfd.revents);
	sys_swapoff("/dev/testblk1");
	close(pfd.fd);
}

/* ---------------------------------------------------------------- */

/* More than the memory left beside the two 48 MiB disks, the kernel and
 * the initial archive (about 115 MiB of 256), and well within that plus
 * the swap areas: the archive grows with every test program. */
#define PATTERN_MB	160
#define KEEP_MB		64

static uint64_t word_of(size_t i)
{
	return i * 0x9e3779b97f4a7c15ULL + 1;
}

/* Whether words first to end hold the pattern, looking at one word in 64
 * (eight per page): enough to catch a lost or misplaced page. */
static int pattern_ok(const uint64_t *p, size_t first, size_t end)
{
	for (size_t i = first; i < end; i += 64)
		if (p[i] != word_of(i))
			return 0;
	return 1;
}

#define SHM_MB		16

/* Writes (or checks) the pattern into a tmpfs file: 1 when it holds. */
static int shm_pattern(const char *path, int write)
{
	static uint64_t buf[512];
	int fd = open(path, write ? O_CREAT | O_RDWR | O_TRUNC : O_RDONLY, 0600);
	int ok = fd >= 0;

	for (size_t page = 0; ok && page < (size_t)SHM_MB << 8; page++) {
		if (write) {
			for (size_t i = 0; i < 512; i++)
				buf[i] = word_of(page * 512 + i) ^ 0x5a5a;
			ok = pwrite(fd, buf, 4096, (off_t)page * 4096) == 4096;
		} else {
			ok = pread(fd, buf, 4096, (off_t)page * 4096) == 4096;
			for (size_t i = 0; ok && i < 512; i++)
				ok = buf[i] == (word_of(page * 512 + i) ^ 0x5a5a);
		}
	}
	if (fd >= 0)
		close(fd);
	return ok;
}

static void pressure(void)
{
	const char *shm_dir = "/tmp/t_swap", *shm_file = "/tmp/t_swap/data";
	const size_t words = (size_t)PATTERN_MB << 17, keep = (size_t)KEEP_MB << 17;
	int to_child[2], to_parent[2];
	char type[32] = "";
	long size, used0 = 0, used1 = 0, prio, r;
	char c;

	check(write_text("/sys/block/testblk1/queue/rotational", "0") == 1,
	      "testblk1 can be made non-rotational", "write failed");
	/* 48 MiB each. */
	write_header("/dev/testblk0", 1, 12287, 0, 0);
	write_header("/dev/testblk1", 1, 12287, 0, 0);

	int kmsg = kmsg_open();
	r = sys_swapon("/dev/testblk0", SWAP_FLAG_PREFER | 5);
	long r1 = sys_swapon("/dev/testblk1", SWAP_FLAG_PREFER | 5);
	check(r == 0 && r1 == 0, "both disks are swapped on at priority 5", "%ld %ld", r, r1);
	check(kmsg_saw(kmsg, "Adding 49148k swap on /dev/testblk1.  Priority:5 extents:1 "
			     "across:49148k SS"),
	      "the non-rotational one takes the cluster path", "no such message");
	if (kmsg >= 0)
		close(kmsg);
	long total = meminfo("SwapTotal:"), free0 = meminfo("SwapFree:");
	check(total == 2 * 49148 && free0 == total, "SwapTotal and SwapFree count both areas",
	      "%ld %ld", total, free0);

	mkdir("/tmp", 0755);
	mkdir(shm_dir, 0755);
	int shm = mount("tmpfs", shm_dir, "tmpfs", 0, "size=32m") == 0;
	check(shm && shm_pattern(shm_file, 1), "a tmpfs file is written", "errno %d", errno);

	long shmem0 = meminfo("Shmem:");

	if (pipe(to_child) || pipe(to_parent))
		return;
	pid_t pid = fork();
	if (pid == 0) {
		uint64_t *p = mmap(NULL, words * 8, PROT_READ | PROT_WRITE,
				   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		char ok;

		if (p == MAP_FAILED)
			_exit(2);
		for (size_t i = 0; i < words; i += 64)
			p[i] = word_of(i);
		ok = pattern_ok(p, 0, words) ? 'y' : 'n';
		write(to_parent[1], &ok, 1);
		/* Keep only what fits without swap. */
		read(to_child[0], &ok, 1);
		munmap(p + keep, (words - keep) * 8);
		write(to_parent[1], &ok, 1);
		read(to_child[0], &ok, 1);
		ok = pattern_ok(p, 0, keep) ? 'y' : 'n';
		write(to_parent[1], &ok, 1);
		_exit(0);
	}
	/* A child that dies (the OOM killer) then ends the reads below. */
	close(to_child[0]);
	close(to_parent[1]);
	c = 0;
	read(to_parent[0], &c, 1);
	check(c == 'y', "160 MiB of a child's memory read back intact", "'%c'", c);
	swaps_line("/dev/testblk0", type, &size, &used0, &prio);
	swaps_line("/dev/testblk1", type, &size, &used1, &prio);
	long free1 = meminfo("SwapFree:"), shmem1 = meminfo("Shmem:");
	check(used0 > 0 && used1 > 0, "both areas of equal priority took pages", "%ld %ld kB",
	      used0, used1);
	check(free1 >= 0 && free1 < free0 && free0 - free1 >= used0 + used1 - 2 * 4096,
	      "SwapFree falls with what is used", "%ld -> %ld, used %ld", free0, free1,
	      used0 + used1);

	/* The file was written before the child's memory: its pages are
	 * the oldest on the lists. */
	check(shm && shmem1 >= 0 && shmem1 < shmem0, "tmpfs pages went to swap too",
	      "Shmem %ld -> %ld kB", shmem0, shmem1);

	write(to_child[1], "x", 1);
	read(to_parent[0], &c, 1);
	r = sys_swapoff("/dev/testblk0");
	r1 = sys_swapoff("/dev/testblk1");
	check(r == 0 && r1 == 0 && meminfo("SwapTotal:") == 0,
	      "both areas are switched off with the child's pages in them", "%ld %ld", r, r1);
	write(to_child[1], "x", 1);
	c = 0;
	read(to_parent[0], &c, 1);
	check(c == 'y', "the pages brought back still hold the pattern", "'%c'", c);
	check(shm && shm_pattern(shm_file, 0), "the tmpfs file still holds its pattern",
	      "errno %d", errno);
	if (shm)
		umount(shm_dir);
	int status = -1;
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the child ends normally",
	      "status %#x", status);
	close(to_child[1]);
	close(to_parent[0]);
}

/* Accumulates which of texts the log shows since the last call. */
static void kmsg_scan(int fd, const char *const *texts, int *seen, int n)
{
	char buf[8192];

	for (;;) {
		ssize_t got = read(fd, buf, sizeof(buf) - 1);

		if (got < 0 && errno == EPIPE)
			continue;
		if (got <= 0)
			break;
		buf[got] = 0;
		for (int i = 0; i < n; i++)
			seen[i] |= strstr(buf, texts[i]) != NULL;
	}
}

static char *touch(size_t bytes)
{
	char *p = mmap(NULL, bytes, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);

	if (p == MAP_FAILED)
		return NULL;
	for (size_t i = 0; i < bytes; i += 4096)
		p[i] = 1;
	return p;
}

static void oom_with_swap(void)
{
	char killed[64];
	long r0, r1;
	int status = 0;

	write_header("/dev/testblk0", 1, 12287, 0, 0);
	write_header("/dev/testblk1", 1, 12287, 0, 0);
	r0 = sys_swapon("/dev/testblk0", 0);
	r1 = sys_swapon("/dev/testblk1", 0);
	check(r0 == 0 && r1 == 0, "both disks are swapped on again", "%ld %ld", r0, r1);

	long tables0 = page_tables();
	int kmsg = kmsg_open();
	pid_t safe = fork();
	if (safe == 0) {
		write_text("/proc/self/oom_score_adj", "-1000");
		touch(8 << 20);
		for (;;)
			pause();
	}
	pid_t hog = fork();
	if (hog == 0)
		/* More than memory and swap together: it never returns. */
		_exit(touch((size_t)1 << 30) ? 4 : 3);
	waitpid(hog, &status, 0);
	check(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
	      "with swap full, the hog dies of SIGKILL", "status %#x", status);
	check(waitpid(safe, NULL, WNOHANG) == 0, "a task with oom_score_adj -1000 survives",
	      "it is gone");
	kill(safe, SIGKILL);
	waitpid(safe, NULL, 0);

	snprintf(killed, sizeof(killed), "Killed process %d (", hog);
	const char *texts[] = { "invoked oom-killer", killed };
	int seen[2] = { 0 };
	/* Logged before the kill; the console may still be draining. */
	WAIT_FOR((kmsg_scan(kmsg, texts, seen, 2), seen[0] && seen[1]));
	if (kmsg >= 0)
		close(kmsg);
	check(seen[0] && seen[1], "the log shows the OOM kill of the hog", "%d %d", seen[0],
	      seen[1]);

	/* The hog is reaped once it is a zombie, but when the OOM reaper
	 * held its address space at that moment, the reaper's last put
	 * tears it down later from a work item: until then its pages and
	 * swap slots are still taken, and a swapoff may rightly find no
	 * memory to bring the areas in.  The page tables go last. */
	long tables = 0;
	check(WAIT_FOR((tables = page_tables()) <= tables0),
	      "the hog's address space is torn down", "page tables %ld kB, %ld kB before",
	      tables, tables0);
	r0 = sys_swapoff("/dev/testblk0");
	r1 = sys_swapoff("/dev/testblk1");
	check(r0 == 0 && r1 == 0 && meminfo("SwapTotal:") == 0,
	      "both areas are switched off after the kill", "%ld %ld", r0, r1);
}

int main(int argc, char **argv)
{
	(void)argc;
	tap_start(argv[0]);

	/* Two small disks of 4 MiB. */
	long r = load("count=2 capacity=8192");
	check(r == 0 && wait_node("/dev/testblk0") && wait_node("/dev/testblk1"),
	      "testblk loads two small disks", "%ld", r);
	if (r == 0) {
		refusals();
		tmpfs_file();
		priorities_and_poll();
		check(unload() == 0, "testblk unloads", "unload failed");
	}

	/* Two of 48 MiB whose blocks exist from the start. */
	r = load("count=2 capacity=98304 prealloc=1");
	check(r == 0 && wait_node("/dev/testblk0") && wait_node("/dev/testblk1"),
	      "testblk loads two preallocated disks", "%ld", r);
	if (r == 0) {
		pressure();
		oom_with_swap();
		check(unload() == 0, "testblk unloads again", "unload failed");
	}
	return tap_end();
}
