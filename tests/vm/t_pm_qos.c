/* The PM QoS device files: a request lives as long as its open file; 4
 * bytes are a binary value, anything else hexadecimal text; a read gives
 * the class's aggregate.  /proc/misc lists the four devices. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include "tap.h"
#include "read_text.h"

static const char *const classes[] = { "cpu_dma_latency", "network_latency",
				       "network_throughput", "memory_bandwidth" };
static int minors[4];

/* A fresh node for one class, opened read-write. */
static int open_class(int i)
{
	char path[64];

	snprintf(path, sizeof(path), "/qos_%s", classes[i]);
	if (mknod(path, S_IFCHR | 0600, makedev(10, minors[i])) && errno != EEXIST)
		return -1;
	return open(path, O_RDWR);
}

static int32_t aggregate(int fd)
{
	int32_t v = -12345;

	if (pread(fd, &v, sizeof(v), 0) != sizeof(v))
		return -12345;
	return v;
}

static int32_t put(int fd, int32_t v)
{
	return (int32_t)write(fd, &v, sizeof(v));
}

int main(int argc, char **argv)
{
	static char list[4096];
	int n, fd, fd2, found = 0;
	int32_t v;

	tap_start(argv[0]);
	n = read_text("/proc/misc", list, sizeof(list));
	for (int i = 0; i < 4; i++) {
		char *p = list;
		char want[48];

		snprintf(want, sizeof(want), " %s\n", classes[i]);
		while ((p = strstr(p, want))) {
			/* The minor fills the three columns before the name. */
			if (p - list >= 3 && (p - list == 3 || p[-4] == '\n')) {
				sscanf(p - 3, "%d", &minors[i]);
				found++;
				break;
			}
			p++;
		}
	}
	check(n > 0 && found == 4, "proc_misc_lists_classes", "%d found of %d bytes:\n%s", found,
	      n, list);
	check(minors[0] <= 63 && minors[3] <= 63 && minors[0] != minors[3], "dynamic_minors",
	      "%d %d", minors[0], minors[3]);
	if (found != 4)
		return tap_end();

	fd = open_class(0);
	check(fd >= 0 && aggregate(fd) == 2000000000, "dma_default", "fd %d value %d", fd,
	      fd >= 0 ? aggregate(fd) : 0);
	v = put(fd, 0);
	check(v == 4 && aggregate(fd) == 0, "dma_binary_zero", "write %d value %d", v,
	      aggregate(fd));
	fd2 = open_class(0);
	check(aggregate(fd2) == 0, "dma_min_of_files", "%d", aggregate(fd2));
	close(fd);
	check(aggregate(fd2) == 2000000000, "dma_close_restores", "%d", aggregate(fd2));
	n = (int)write(fd2, "64", 2);
	check(n == 2 && aggregate(fd2) == 100, "dma_text_is_hex", "write %d value %d", n,
	      aggregate(fd2));
	n = (int)write(fd2, "zz", 2);
	check(n == -1 && errno == EINVAL && aggregate(fd2) == 100, "dma_bad_text",
	      "write %d errno %d", n, errno);
	v = -12345;
	n = (int)pread(fd2, &v, sizeof(v), 4);
	check(n == 0, "read_past_value", "%d", n);
	check(lseek(fd2, 100, SEEK_SET) >= 0, "seek_allowed", "errno %d", errno);
	close(fd2);

	fd = open_class(3);
	fd2 = open_class(3);
	put(fd, 50);
	put(fd2, 30);
	check(aggregate(fd) == 80, "bandwidth_sum", "%d", aggregate(fd));
	close(fd);
	check(aggregate(fd2) == 30, "bandwidth_after_close", "%d", aggregate(fd2));
	close(fd2);

	/* The debug view lists the requests and the aggregate. */
	mkdir("/qos_dbg", 0700);
	n = mount("debugfs", "/qos_dbg", "debugfs", 0, NULL);
	check(n == 0, "debugfs_mount", "errno %d", errno);
	n = read_text("/qos_dbg/pm_qos/network_throughput", list, sizeof(list));
	check(n > 0 && !strcmp(list, "Empty!\n"), "debug_empty", "%d '%s'", n, list);
	fd = open_class(0);
	fd2 = open_class(0);
	put(fd, 20);
	n = read_text("/qos_dbg/pm_qos/cpu_dma_latency", list, sizeof(list));
	check(n > 0 && !strcmp(list, "1: 20: Active\n2: 2000000000: Default\n"
				     "Type=Minimum, Value=20, Requests: active=1 / total=2\n"),
	      "debug_requests", "%d '%s'", n, list);
	close(fd);
	close(fd2);
	umount("/qos_dbg");
	rmdir("/qos_dbg");

	fd = open_class(2);
	fd2 = open_class(2);
	put(fd, 7);
	put(fd2, 3);
	check(aggregate(fd) == 7, "throughput_max", "%d", aggregate(fd));
	close(fd);
	close(fd2);

	for (int i = 0; i < 4; i++) {
		char path[64];

		snprintf(path, sizeof(path), "/qos_%s", classes[i]);
		unlink(path);
	}
	return tap_end();
}
