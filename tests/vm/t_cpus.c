/* The CPU devices as a program sees them in /sys/devices/system/cpu: the
 * mask files, kernel_max, taking processors offline and online through
 * their online files with the offline list and the topology directories
 * following, and the sibling lists (the expected list of CPU 0's threads
 * comes from the environment when the boot gives one), and with
 * t_cpus_cpu0 in the environment (a boot with cpu0_hotplug) CPU 0 going
 * offline and back. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#define CPU_DIR "/sys/devices/system/cpu"

/* The text without its newline, for a diagnostic on one line. */
static const char *one_line(char *text)
{
	char *nl = strchr(text, '\n');

	if (nl)
		*nl = 0;
	return text;
}

static int exists(const char *path)
{
	struct stat st;

	return stat(path, &st) == 0;
}

static long set_online(int cpu, int on)
{
	char path[96];

	snprintf(path, sizeof(path), CPU_DIR "/cpu%d/online", cpu);
	return write_text(path, on ? "1\n" : "0\n");
}

static int has_topology(int cpu)
{
	char path[96];

	snprintf(path, sizeof(path), CPU_DIR "/cpu%d/topology/core_id", cpu);
	return exists(path);
}

int main(int argc, char **argv)
{
	const char *siblings = getenv("t_cpus_siblings");
	int cpu0_goes = getenv("t_cpus_cpu0") != NULL;
	int victims[3], nvictims = 0;
	char buf[4096], want[64];
	int n, last;

	tap_start(argv[0]);

	n = read_text(CPU_DIR "/kernel_max", buf, sizeof(buf));
	check(n > 0 && !strcmp(buf, "511\n"), "kernel_max", "read %d: '%s'", n, buf);

	n = read_text(CPU_DIR "/online", buf, sizeof(buf));
	check(n > 1 && buf[0] == '0' && buf[n - 1] == '\n', "online_list", "read %d: '%s'", n, buf);
	last = last_of_list(buf);
	n = read_text(CPU_DIR "/possible", buf, sizeof(buf));
	check(n > 1 && last_of_list(buf) >= last, "possible_list", "read %d: '%s'", n, buf);
	n = read_text(CPU_DIR "/present", buf, sizeof(buf));
	check(n > 1 && last_of_list(buf) == last, "present_list", "read %d: '%s'", n, buf);
	n = read_text(CPU_DIR "/offline", buf, sizeof(buf));
	check(n == 1 && buf[0] == '\n', "offline_empty", "read %d: '%s'", n, buf);

	n = read_text(CPU_DIR "/modalias", buf, sizeof(buf));
	check(n > 0 && !strncmp(buf, "cpu:type:x86,ven", 16) && strstr(buf, ":feature:,0000") &&
	      buf[n - 1] == '\n', "modalias", "read %d: '%.60s'", n, buf);
	n = read_text(CPU_DIR "/cpu0/uevent", buf, sizeof(buf));
	check(n > 0 && !strncmp(buf, "MODALIAS=cpu:type:x86,ven", 25), "cpu_uevent",
	      "read %d: '%.60s'", n, buf);

	/* The boot processor stays, unless the boot allows it to go: it has
	 * an online file only then. */
	check(!exists(CPU_DIR "/cpu0/online") == !cpu0_goes && exists(CPU_DIR "/cpu0/topology"),
	      "cpu0_stays", "online file or topology wrong");

	if (siblings) {
		n = read_text(CPU_DIR "/cpu0/topology/thread_siblings_list", buf, sizeof(buf));
		snprintf(want, sizeof(want), "%s\n", siblings);
		if (n <= 0 || strcmp(buf, want)) {
			char pkg[16] = "", core[16] = "", pkg1[16] = "", core1[16] = "";

			read_text(CPU_DIR "/cpu0/topology/physical_package_id", pkg, sizeof(pkg));
			read_text(CPU_DIR "/cpu0/topology/core_id", core, sizeof(core));
			read_text(CPU_DIR "/cpu1/topology/physical_package_id", pkg1, sizeof(pkg1));
			read_text(CPU_DIR "/cpu1/topology/core_id", core1, sizeof(core1));
			check(0, "thread_siblings_list",
			      "read %d: '%s', want '%s' (cpu0 package %s core %s, cpu1 package %s core %s)",
			      n, one_line(buf), siblings, one_line(pkg), one_line(core), one_line(pkg1),
			      one_line(core1));
		} else {
			check(1, "thread_siblings_list", "%s", buf);
		}
	}
	n = read_text(CPU_DIR "/cpu0/topology/core_siblings_list", buf, sizeof(buf));
	check(n > 1 && buf[0] == '0', "core_siblings_list", "read %d: '%s'", n, buf);

	if (last < 1) {
		check(1, "single_cpu", "nothing to take offline");
		return tap_end();
	}
	/* With eight processors: 4, 6 and 7; with fewer, the last one. */
	if (last >= 7) {
		victims[nvictims++] = 4;
		victims[nvictims++] = 6;
		victims[nvictims++] = 7;
		snprintf(want, sizeof(want), "4,6-7\n");
	} else {
		victims[nvictims++] = last;
		snprintf(want, sizeof(want), "%d\n", last);
	}
	for (int i = 0; i < nvictims; i++) {
		n = set_online(victims[i], 0);
		check(n == 2, "offline_write", "cpu%d: %d", victims[i], n);
	}
	n = read_text(CPU_DIR "/offline", buf, sizeof(buf));
	check(n > 0 && !strcmp(buf, want), "offline_list", "read '%s', want '%s'", buf, want);
	snprintf(want, sizeof(want), CPU_DIR "/cpu%d/online", victims[0]);
	n = read_text(want, buf, sizeof(buf));
	check(n == 2 && !strcmp(buf, "0\n"), "online_reads_0", "read %d: '%s'", n, buf);
	check(!has_topology(victims[0]), "topology_gone", "cpu%d keeps topology/", victims[0]);
	/* Writing what it is already is no change and no error. */
	n = set_online(victims[0], 0);
	check(n == 2, "offline_again", "write: %d", n);

	for (int i = 0; i < nvictims; i++) {
		n = set_online(victims[i], 1);
		check(n == 2, "online_write", "cpu%d: %d", victims[i], n);
	}
	check(has_topology(victims[0]), "topology_back", "cpu%d has no topology/", victims[0]);
	n = read_text(CPU_DIR "/offline", buf, sizeof(buf));
	check(n == 1 && buf[0] == '\n', "offline_empty_again", "read %d: '%s'", n, buf);
	n = write_text(CPU_DIR "/cpu1/online", "maybe");
	check(n == -EINVAL, "online_rejects_words", "write: %d", n);
	if (cpu0_goes) {
		/* The boot processor goes and comes back like any other; its
		 * work moves to the others meanwhile. */
		int ok;

		n = set_online(0, 0);
		check(n == 2, "cpu0_offline", "write: %d", n);
		n = read_text(CPU_DIR "/offline", buf, sizeof(buf));
		ok = n == 2 && !strcmp(buf, "0\n");
		check(ok, "cpu0_offline_list", "read %d: '%s'", n, one_line(buf));
		n = set_online(0, 1);
		check(n == 2, "cpu0_online", "write: %d", n);
		n = read_text(CPU_DIR "/cpu0/online", buf, sizeof(buf));
		ok = n == 2 && !strcmp(buf, "1\n");
		check(ok, "cpu0_online_reads_1", "read %d: '%s'", n, one_line(buf));
		n = read_text(CPU_DIR "/offline", buf, sizeof(buf));
		ok = n == 1 && buf[0] == '\n';
		check(ok, "cpu0_offline_empty_again", "read %d: '%s'", n, one_line(buf));
	}
	return tap_end();
}
