/* Packets on their way in: frames written to the network test double's
 * tap arrive on np0 and are counted in /proc/net/dev and the statistics
 * files (a type no protocol takes as a receive drop); and a fresh network
 * namespace has its own lo, index 1, listed once it is up. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"

#define MODPATH "/lib/modules/kst_netpair.ko"
#define FRAME_LEN 60

static int xioctl(int fd, unsigned long cmd, struct ifreq *ifr, const char *name)
{
	memset(ifr->ifr_name, 0, sizeof(ifr->ifr_name));
	strncpy(ifr->ifr_name, name, sizeof(ifr->ifr_name) - 1);
	return ioctl(fd, cmd, ifr) < 0 ? -errno : 0;
}

static int set_up(int fd, const char *name, int up)
{
	struct ifreq ifr;
	int r = xioctl(fd, SIOCGIFFLAGS, &ifr, name);

	if (r)
		return r;
	ifr.ifr_flags = up ? ifr.ifr_flags | IFF_UP : ifr.ifr_flags & ~IFF_UP;
	return xioctl(fd, SIOCSIFFLAGS, &ifr, name);
}

static long stat_of(const char *dev, const char *counter)
{
	char path[128], buf[64];

	snprintf(path, sizeof(path), "/sys/class/net/%s/statistics/%s", dev, counter);
	return read_text(path, buf, sizeof(buf)) < 0 ? -1 : atol(buf);
}

/* The receive bytes, packets and drops of a device's /proc/net/dev line. */
static int proc_net_dev(const char *dev, long *bytes, long *packets, long *drops)
{
	static char buf[8192];
	char key[IFNAMSIZ + 2];
	char *line;
	long errs;

	if (read_whole("/proc/net/dev", buf, sizeof(buf)) < 0)
		return -1;
	snprintf(key, sizeof(key), "%s:", dev);
	for (line = strtok(buf, "\n"); line; line = strtok(NULL, "\n")) {
		char *p = line + strspn(line, " ");

		if (strncmp(p, key, strlen(key)))
			continue;
		return sscanf(p + strlen(key), "%ld %ld %ld %ld", bytes, packets, &errs, drops) == 4 ?
			       0 : -1;
	}
	return -1;
}

static void tap_frames(int sock)
{
	struct ifreq ifr;
	unsigned char frame[FRAME_LEN] = { 0 };
	long bytes = 0, packets = 0, drops = 0;
	int fd, r;

	fd = syscall(SYS_finit_module, open(MODPATH, O_RDONLY), "tap=1", 0);
	check(fd == 0, "module_loads", "%d", errno);
	if (fd)
		return;
	fd = open("/dev/kst_tap", O_RDWR | O_NONBLOCK);
	check(fd >= 0, "tap_opens", "%d", errno);
	r = set_up(sock, "np0", 1);
	check(r == 0, "np0_up", "%d", r);
	r = xioctl(sock, SIOCGIFHWADDR, &ifr, "np0");
	check(r == 0 && ifr.ifr_hwaddr.sa_family == 1, "np0_is_ethernet", "%d %d", r,
	      ifr.ifr_hwaddr.sa_family);
	if (fd < 0 || r)
		goto out;

	/* To np0, of a local experimental type nobody here handles. */
	memcpy(frame, ifr.ifr_hwaddr.sa_data, 6);
	frame[6] = 0x02;
	frame[11] = 0x42;
	frame[12] = 0x88;
	frame[13] = 0xB5;
	check(write(fd, frame, 10) < 0 && errno == EINVAL, "runt_refused", "%d", errno);
	for (int i = 0; i < 3; i++) {
		frame[14] = i;
		r = write(fd, frame, sizeof(frame));
		check(r == sizeof(frame), "frame_written", "%d %d", r, errno);
	}
	check(WAIT_FOR(stat_of("np0", "rx_packets") == 3), "rx_packets_counted", "%ld",
	      stat_of("np0", "rx_packets"));
	check(WAIT_FOR(stat_of("np0", "rx_dropped") == 3), "unhandled_type_dropped", "%ld",
	      stat_of("np0", "rx_dropped"));
	check(stat_of("np0", "rx_bytes") == 3 * FRAME_LEN, "rx_bytes_counted", "%ld",
	      stat_of("np0", "rx_bytes"));
	r = proc_net_dev("np0", &bytes, &packets, &drops);
	check(r == 0 && bytes == 3 * FRAME_LEN && packets == 3 && drops == 3, "proc_net_dev_line",
	      "%d %ld %ld %ld", r, bytes, packets, drops);
	/* np0 sent nothing of its own. */
	check(read(fd, frame, sizeof(frame)) < 0 && errno == EAGAIN, "nothing_sent", "%d", errno);

out:
	set_up(sock, "np0", 0);
	if (fd >= 0)
		close(fd);
	r = syscall(SYS_delete_module, "kst_netpair", O_NONBLOCK) ? -errno : 0;
	check(r == 0, "module_unloads", "%d", r);
	check(WAIT_FOR(access("/sys/class/net/np0", F_OK) < 0), "np0_gone", "%d", errno);
}

/* In a child: a namespace of its own, with only its own lo. */
static int fresh_namespace(void)
{
	static char buf[4096];
	struct ifreq ifr;
	int sock, r, fails = 0;

	if (unshare(CLONE_NEWNET))
		return 100;
	sock = socket(AF_UNIX, SOCK_DGRAM, 0);
	if (sock < 0)
		return 101;
	fails += xioctl(sock, SIOCGIFINDEX, &ifr, "lo") != 0 || ifr.ifr_ifindex != 1;
	fails += (xioctl(sock, SIOCGIFMTU, &ifr, "lo") != 0 || ifr.ifr_mtu != 65536) << 1;
	fails += (xioctl(sock, SIOCGIFHWADDR, &ifr, "lo") != 0 || ifr.ifr_hwaddr.sa_family != 772) << 2;
	fails += (xioctl(sock, SIOCGIFINDEX, &ifr, "np0") != -ENODEV) << 3;
	r = set_up(sock, "lo", 1);
	fails += (r != 0) << 4;
	r = read_whole("/proc/net/dev", buf, sizeof(buf));
	/* Two header lines, then lo, the namespace's only device. */
	if (r < 0 || strncmp(buf, "Inter-|", 7) || !strstr(buf, "\n face |") ||
	    !strstr(buf, "\n    lo:") || strstr(buf, "np0"))
		fails += 1 << 5;
	close(sock);
	return fails;
}

int main(int argc, char **argv)
{
	int sock, status = -1;
	pid_t pid;

	tap_start(argv[0]);
	sock = socket(AF_UNIX, SOCK_DGRAM, 0);
	check(sock >= 0, "socket", "%d", errno);
	if (sock < 0)
		return tap_end();
	tap_frames(sock);
	close(sock);

	pid = fork();
	if (pid == 0)
		_exit(fresh_namespace());
	check(pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
		      WEXITSTATUS(status) == 0,
	      "fresh_namespace_lo", "status %#x", status);
	return tap_end();
}
