/* The processor, interrupt and timer reports of /proc: one /proc/cpuinfo
 * block per online CPU (and none for a CPU taken offline), the counts of
 * /proc/interrupts moving, the /proc/irq affinity files, and the header of
 * /proc/timer_list. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <unistd.h>
#include <errno.h>
#include <time.h>
#include "tap.h"
#include "read_text.h"

static char buf[256 * 1024];

/* The whole file, through as many reads as it takes. */
static int read_all(const char *path)
{
	return read_whole(path, buf, sizeof(buf));
}

static int count_of(const char *s, const char *needle)
{
	int n = 0;

	for (const char *p = s; (p = strstr(p, needle)) != NULL; p += strlen(needle))
		n++;
	return n;
}

static int online_cpus(void)
{
	return (int)sysconf(_SC_NPROCESSORS_ONLN);
}

static void test_cpuinfo(void)
{
	int n = read_all("/proc/cpuinfo");
	int cpus = online_cpus();
	char *flags;

	check(n > 0 && count_of(buf, "processor\t: ") == cpus, "cpuinfo_one_block_per_cpu",
	      "%d blocks, %d online CPUs", count_of(buf, "processor\t: "), cpus);
	check(!strncmp(buf, "processor\t: 0\nvendor_id\t: ", 26), "cpuinfo_starts_with_cpu0",
	      "'%.40s'", buf);
	flags = strstr(buf, "\nflags\t\t:");
	check(flags && strstr(flags, " fpu ") && strstr(flags, " lm "), "cpuinfo_flags",
	      "no fpu or lm in '%.200s'", flags ? flags : "(none)");
	check(strstr(buf, "\nbogomips\t: ") && strstr(buf, "\naddress sizes\t: ") &&
		      strstr(buf, "power management:") && n > 2 && !strcmp(buf + n - 2, "\n\n"),
	      "cpuinfo_block_shape", "tail '%s'", n > 40 ? buf + n - 40 : buf);

	if (cpus < 2) {
		skip("cpuinfo_loses_offline_cpu", "one CPU");
		return;
	}
	if (write_text("/sys/devices/system/cpu/cpu1/online", "0") != 1) {
		skip("cpuinfo_loses_offline_cpu", "cpu1 cannot go offline");
		return;
	}
	read_all("/proc/cpuinfo");
	check(!strstr(buf, "processor\t: 1\n") && count_of(buf, "processor\t: ") == cpus - 1,
	      "cpuinfo_loses_offline_cpu", "%d blocks", count_of(buf, "processor\t: "));
	check(write_text("/sys/devices/system/cpu/cpu1/online", "1") == 1, "cpu1_back", "online");
	read_all("/proc/cpuinfo");
	check(strstr(buf, "processor\t: 1\n") != NULL, "cpuinfo_cpu1_returns", "no block");
}

/* The summed per-CPU counts of the row whose name column ends in label
 * (" 0:" or "LOC:"), or -1 when there is none. */
static long row_total(const char *text, const char *label, int cpus)
{
	const char *p = text;
	size_t ll = strlen(label);

	while ((p = strstr(p, label)) != NULL) {
		if (p == text || p[-1] == ' ' || p[-1] == '\n') {
			const char *line = p;
			long sum = 0;

			while (line > text && line[-1] == ' ')
				line--;
			if (line == text || line[-1] == '\n') {
				char *end;

				p += ll;
				for (int i = 0; i < cpus; i++) {
					sum += strtol(p, &end, 10);
					p = end;
				}
				return sum;
			}
		}
		p += ll;
	}
	return -1;
}

/* The total of the line whose handler name is name, or -1. */
static long named_total(const char *text, const char *name, int cpus, int *irq)
{
	const char *p = strstr(text, name);
	const char *line;
	char label[16];

	if (!p)
		return -1;
	line = p;
	while (line > text && line[-1] != '\n')
		line--;
	*irq = atoi(line);
	snprintf(label, sizeof(label), "%d:", *irq);
	return row_total(line, label, cpus);
}

static void test_interrupts(void)
{
	int cpus = online_cpus();
	long timer0, timer1, tty0, tty1, loc0, loc1;
	int n, tty_irq = -1, irq;
	struct timespec ts = { 0, 100 * 1000 * 1000 };

	n = read_all("/proc/interrupts");
	check(n > 0 && !strncmp(buf, "           CPU0", 15), "interrupts_header",
	      "'%.40s'", buf);
	timer0 = named_total(buf, "  timer", cpus, &irq);
	tty0 = named_total(buf, "  serial", cpus, &tty_irq);
	loc0 = row_total(buf, "LOC:", cpus);
	check(timer0 >= 0 && tty0 >= 0 && loc0 >= 0 && strstr(buf, "ERR:"), "interrupts_rows",
	      "timer %ld serial %ld LOC %ld in '%.300s'", timer0, tty0, loc0, buf);

	/* Output on the console raises the serial line; the tick raises
	 * the timer's. */
	printf("# t_procirq: some console output to count\n");
	nanosleep(&ts, NULL);
	read_all("/proc/interrupts");
	timer1 = named_total(buf, "  timer", cpus, &irq);
	tty1 = named_total(buf, "  serial", cpus, &irq);
	loc1 = row_total(buf, "LOC:", cpus);
	check(tty1 > tty0, "interrupts_serial_grows", "%ld then %ld", tty0, tty1);
	check(timer1 > timer0 || loc1 > loc0, "interrupts_timer_grows",
	      "timer %ld then %ld, LOC %ld then %ld", timer0, timer1, loc0, loc1);
}

static void test_proc_irq(void)
{
	char old[128], path[64];
	long n;

	n = read_text("/proc/irq/4/smp_affinity", buf, sizeof(buf));
	check(n > 1 && buf[n - 1] == '\n', "irq4_affinity_reads", "%ld '%s'", n, buf);
	n = write_text("/proc/irq/4/smp_affinity", "0");
	check(n == 1, "irq4_affinity_zero_picks_default", "write: %ld", n);
	n = read_text("/proc/irq/4/smp_affinity_list", buf, sizeof(buf));
	check(n > 1 && buf[0] >= '0' && buf[0] <= '9', "irq4_affinity_list", "%ld '%s'", n, buf);
	n = write_text("/proc/irq/4/smp_affinity_list", "0");
	check(n == 1, "irq4_affinity_list_write", "write: %ld", n);
	n = read_text("/proc/irq/4/smp_affinity_list", buf, sizeof(buf));
	check(n == 2 && !strcmp(buf, "0\n"), "irq4_affinity_list_cpu0", "%ld '%s'", n, buf);
	n = write_text("/proc/irq/4/smp_affinity", "zz");
	check(n == -EINVAL, "irq4_affinity_rejects_words", "write: %ld", n);

	n = read_text("/proc/irq/4/spurious", buf, sizeof(buf));
	check(n > 0 && !strncmp(buf, "count ", 6) && strstr(buf, "\nunhandled ") &&
		      strstr(buf, " ms\n"), "irq4_spurious", "'%s'", buf);
	n = read_text("/proc/irq/4/node", buf, sizeof(buf));
	check(n > 1 && buf[n - 1] == '\n', "irq4_node", "'%s'", buf);
	snprintf(path, sizeof(path), "/proc/irq/4/serial");
	check(access(path, F_OK) == 0, "irq4_handler_dir", "%s: %d", path, errno);

	n = read_text("/proc/irq/default_smp_affinity", old, sizeof(old));
	check(n > 1, "default_affinity_reads", "%ld", n);
	n = write_text("/proc/irq/default_smp_affinity", "0");
	check(n == -EINVAL, "default_affinity_empty_einval", "write: %ld", n);
	read_text("/proc/irq/default_smp_affinity", buf, sizeof(buf));
	check(!strcmp(buf, old), "default_affinity_kept", "'%s' became '%s'", old, buf);
	n = write_text("/proc/irq/default_smp_affinity", "1");
	check(n == 1, "default_affinity_write", "write: %ld", n);
	write_text("/proc/irq/default_smp_affinity", old);
}

static void test_timer_list(void)
{
	static const char head[] = "Timer List Version: v0.8\nHRTIMER_MAX_CLOCK_BASES: 4\nnow at ";
	int n = read_all("/proc/timer_list");
	int cpus = online_cpus();

	check(n > 0 && !strncmp(buf, head, strlen(head)), "timer_list_header", "'%.80s'", buf);
	check(count_of(buf, "\ncpu: ") == cpus && count_of(buf, "Per CPU device: ") == cpus &&
		      strstr(buf, "Broadcast device\n") && strstr(buf, "\ntick_broadcast_mask: "),
	      "timer_list_records", "%d cpu records, %d tick devices", count_of(buf, "\ncpu: "),
	      count_of(buf, "Per CPU device: "));
	check(strstr(buf, "  .get_time:   ktime_get\n") != NULL, "timer_list_symbols",
	      "no ktime_get");
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	test_cpuinfo();
	test_interrupts();
	test_proc_irq();
	test_timer_list();
	return tap_failed > 125 ? 125 : tap_failed;
}
