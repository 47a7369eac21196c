/* The system status files of /proc as tools read them: meminfo's labels
 * and columns, stat's CPU lines and counters, loadavg, uptime, version,
 * cmdline, consoles, devices, interrupts, softirqs, and the resource and
 * DMA listings (hidden ranges for readers without privileges). */
#define _GNU_SOURCE
#include "tap.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

static char buf[65536];

/* The whole file in small reads (the sequential files resume mid-record),
 * 0-terminated; its length or -errno. */
static ssize_t slurp(const char *path)
{
	int fd = open(path, O_RDONLY);
	size_t n = 0;
	ssize_t r;

	if (fd < 0)
		return -errno;
	while (n < sizeof(buf) - 1 && (r = read(fd, buf + n, sizeof(buf) - 1 - n < 100 ? sizeof(buf) - 1 - n : 100)) > 0)
		n += (size_t)r;
	close(fd);
	buf[n] = 0;
	return (ssize_t)n;
}

static const char *const meminfo_labels[] = {
	"MemTotal:", "MemFree:", "MemAvailable:", "Buffers:", "Cached:", "SwapCached:",
	"Active:", "Inactive:", "Active(anon):", "Inactive(anon):", "Active(file):",
	"Inactive(file):", "Unevictable:", "Mlocked:", "SwapTotal:", "SwapFree:", "Dirty:",
	"Writeback:", "AnonPages:", "Mapped:", "Shmem:", "Slab:", "SReclaimable:", "SUnreclaim:",
	"KernelStack:", "PageTables:", "NFS_Unstable:", "Bounce:", "WritebackTmp:", "CommitLimit:",
	"Committed_AS:", "VmallocTotal:", "VmallocUsed:", "VmallocChunk:", "HardwareCorrupted:",
	"AnonHugePages:", "ShmemHugePages:", "ShmemPmdMapped:",
};

static void check_meminfo(void)
{
	ssize_t n = slurp("/proc/meminfo");
	char *line = buf;
	unsigned int i, bad = 0, misaligned = 0;
	unsigned long total = 0, free_ = 0;

	check(n > 0, "meminfo reads", "%zd", n);
	for (i = 0; i < sizeof(meminfo_labels) / sizeof(meminfo_labels[0]) && line && *line; i++) {
		char *end = strchr(line, '\n');
		size_t l = strlen(meminfo_labels[i]);

		if (strncmp(line, meminfo_labels[i], l))
			bad++;
		/* Label 16 wide, value 8 wide, " kB" (HardwareCorrupted: 19 + 5;
		 * VmallocTotal's constant is longer). */
		if (!end || (end - line != 27 && i != 31) || strncmp(end - 3, " kB", 3))
			misaligned++;
		if (i == 0)
			total = strtoul(line + 16, NULL, 10);
		if (i == 1)
			free_ = strtoul(line + 16, NULL, 10);
		line = end ? end + 1 : NULL;
	}
	check(i == sizeof(meminfo_labels) / sizeof(meminfo_labels[0]) && !bad,
	      "meminfo has the labels in order", "%u labels, %u wrong", i, bad);
	check(!misaligned, "meminfo values right-aligned in 8 columns", "%u misaligned", misaligned);
	check(total > 0 && free_ <= total, "MemFree within MemTotal", "%lu of %lu", free_, total);
	check(strstr(buf, "VmallocTotal:   34359738367 kB\n") != NULL, "VmallocTotal is the constant",
	      "%s", "missing");
}

/* The columns of /proc/softirqs: one per possible CPU. */
static long possible_cpus(void)
{
	long columns = 0;

	slurp("/proc/softirqs");
	for (char *p = buf; (p = strstr(p, "CPU")); p++)
		columns++;
	return columns;
}

static void check_stat(void)
{
	/* The test boots have no CPU that could come later: every possible
	 * one is online. */
	long online = possible_cpus(), cpus = 0;
	ssize_t n = slurp("/proc/stat");
	unsigned long long t[10];
	char *p;

	check(n > 0, "stat reads", "%zd", n);
	check(sscanf(buf, "cpu  %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu\n", &t[0], &t[1],
		     &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &t[8], &t[9]) == 10,
	      "stat starts with \"cpu  \" and ten times", "%.60s", buf);
	for (p = strstr(buf, "\ncpu"); p; p = strstr(p + 1, "\ncpu"))
		cpus++;
	check(cpus == online, "one cpuN line per online CPU", "%ld lines, %ld online", cpus, online);
	unsigned long long ctxt = 0, btime = 0, procs = 0, running = 0, blocked = 0;
	p = strstr(buf, "\nctxt ");
	check(p && sscanf(p, "\nctxt %llu\nbtime %llu\nprocesses %llu\nprocs_running %llu\nprocs_blocked %llu\n",
			  &ctxt, &btime, &procs, &running, &blocked) == 5,
	      "ctxt, btime, processes, procs_running, procs_blocked", "%.80s", p ? p : "");
	check(ctxt > 0 && btime > 0 && procs > 0 && running >= 1, "the counters are plausible",
	      "ctxt %llu btime %llu processes %llu running %llu", ctxt, btime, procs, running);
	check(strstr(buf, "\nintr ") != NULL, "an intr line", "%s", "missing");
	p = strstr(buf, "\nsoftirq ");
	int words = 0;
	if (p)
		for (char *q = p + 1; *q && *q != '\n'; q++)
			words += *q == ' ';
	check(p && words == 11, "softirq: the total and ten kinds", "%d", words);
}

static void check_small_files(void)
{
	double a, b, c, up, idle;
	int running, threads, last, k;
	struct utsname u;
	ssize_t n;

	n = slurp("/proc/loadavg");
	k = sscanf(buf, "%lf %lf %lf %d/%d %d", &a, &b, &c, &running, &threads, &last);
	check(k == 6 && running >= 1 && threads >= running, "loadavg: three loads, running/threads, last pid",
	      "%s", buf);
	pid_t pid = fork();
	if (pid == 0)
		_exit(0);
	waitpid(pid, NULL, 0);
	slurp("/proc/loadavg");
	sscanf(buf, "%lf %lf %lf %d/%d %d", &a, &b, &c, &running, &threads, &last);
	check(last >= pid, "the last pid follows a fork", "%d after %d", last, pid);
	check(strlen(buf) > 5 && buf[strlen(buf) - 1] == '\n' && buf[1] == '.' && buf[4] == ' ',
	      "loads have two decimals", "%s", buf);

	n = slurp("/proc/uptime");
	check(n > 0 && sscanf(buf, "%lf %lf", &up, &idle) == 2 && up > 0 && idle >= 0,
	      "uptime: seconds up and idle", "%s", buf);

	uname(&u);
	n = slurp("/proc/version");
	check(n > 0 && !strncmp(buf, u.sysname, strlen(u.sysname)) &&
	      !strncmp(buf + strlen(u.sysname), " version ", 9) && strstr(buf, u.release) &&
	      strstr(buf, u.version) && buf[n - 1] == '\n',
	      "version: the UTS names in the banner", "%s", buf);

	n = slurp("/proc/cmdline");
	check(n > 1 && buf[n - 1] == '\n' && !strchr(buf, '\n')[1], "cmdline: one line", "%s", buf);
}

static void check_listings(void)
{
	ssize_t n;
	struct stat st;

	n = slurp("/proc/consoles");
	/* name+index padded to 20, R/W/U, six flag letters, the device. */
	check(n > 0 && strlen(buf) > 30 && strchr("R-", buf[20]) && strchr("W-", buf[21]) &&
	      strchr("U-", buf[22]) && buf[23] == ' ' && buf[24] == '(' && buf[31] == ')',
	      "consoles: name, operations and flags in columns", "%s", buf);
	check(strstr(buf, "(EC") != NULL, "consoles: one enabled console device", "%s", buf);

	n = slurp("/proc/devices");
	check(n > 0 && !strncmp(buf, "Character devices:\n", 19) && strstr(buf, "\n  1 mem\n") &&
	      strstr(buf, "\nBlock devices:\n"), "devices: both registries, mem at major 1", "%.200s",
	      buf);

	n = slurp("/proc/interrupts");
	check(n >= 0, "interrupts reads", "%zd", n);

	n = slurp("/proc/softirqs");
	check(n > 0 && !strncmp(buf, "                    CPU0       ", 31),
	      "softirqs: header of CPU columns, 11 wide", "%.60s", buf);
	static const char *const kinds[] = { "HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "IRQ_POLL",
					     "TASKLET", "SCHED", "HRTIMER", "RCU" };
	char *line = strchr(buf, '\n');
	int good = 0;
	for (int i = 0; i < 10 && line; i++, line = strchr(line + 1, '\n')) {
		char name[16];
		if (sscanf(line + 1, " %15[^:]:", name) == 1 && !strcmp(name, kinds[i]))
			good++;
	}
	check(good == 10, "softirqs: the ten kinds in order", "%d", good);

	n = slurp("/proc/dma");
	check(n > 0 && !strcmp(buf, " 4: cascade\n"), "dma: only the cascade channel", "%s", buf);

	check(stat("/proc/kmsg", &st) == 0 && (st.st_mode & 0777) == 0400, "kmsg is mode 0400",
	      "%o", st.st_mode);
}

/* Every line "start-end : name", indented by nesting, the numbers width
 * digits wide; returns the number of lines, or -1 on a malformed one.  With
 * zero set, every range must read as zeros. */
static int parse_tree(int width, int zero)
{
	int lines = 0;

	for (char *p = buf; *p; lines++) {
		char *end = strchr(p, '\n');
		int indent = 0;

		if (!end)
			return -1;
		while (p[indent] == ' ')
			indent++;
		char *q = p + indent;
		if (indent % 2 || indent > 10 || end - q < 2 * width + 4 || q[width] != '-' ||
		    strncmp(q + 2 * width + 1, " : ", 3))
			return -1;
		if (zero && (strspn(q, "0") != (size_t)width || strspn(q + width + 1, "0") != (size_t)width))
			return -1;
		p = end + 1;
	}
	return lines;
}

static void check_resources(void)
{
	int lines;
	ssize_t n;
	pid_t pid;
	int status;

	n = slurp("/proc/iomem");
	lines = parse_tree(8, 0);
	check(n > 0 && lines > 0 && strstr(buf, " : System RAM\n"), "iomem: the memory tree with System RAM",
	      "%d lines", lines);
	check(strncmp(buf + 9, "00000000", 8) != 0, "iomem: ranges shown to root", "%.40s", buf);
	n = slurp("/proc/ioports");
	lines = parse_tree(4, 0);
	check(n > 0 && lines > 0, "ioports: the port tree, 4 digits", "%d lines: %.80s", lines, buf);

	pid = fork();
	if (pid == 0) {
		if (setuid(65534))
			_exit(99);
		slurp("/proc/iomem");
		int a = parse_tree(8, 1);
		slurp("/proc/ioports");
		int b = parse_tree(4, 1);
		_exit((a > 0 ? 0 : 1) | (b > 0 ? 0 : 2) | (strstr(buf, "00000000") ? 4 : 0));
	}
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "unprivileged: iomem reads 00000000-00000000, ioports 0000-0000", "status %#x", status);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	check_meminfo();
	check_stat();
	check_small_files();
	check_listings();
	check_resources();
	return tap_end();
}
