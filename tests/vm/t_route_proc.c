/* The routing /proc files and route sysctls, in a namespace of the test's
 * own with dummy0 carrying 192.168.1.10/24 and a default route via
 * 192.168.1.1: /proc/net/route (and busybox "route -n" over it),
 * fib_trie, fib_triestat, rt_cache, stat/rt_cache, rt_acct, and
 * net/ipv4/route with its write-only "flush". */
#define _GNU_SOURCE
#include "tap.h"
#include "busybox_run.h"
#include "lib/nl_link.h"
#include "netns_rtnl.h"

#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <kovra/rtnetlink.h>
#include <kovra/if_addr.h>

static long default_route(int fd, int oif, const char *gw)
{
	struct nl_msg m;
	struct rtmsg *rtm = nl_msg_init(&m, RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE |
						     NLM_F_EXCL, ++seqno, sizeof(*rtm));

	rtm->rtm_family = AF_INET;
	rtm->rtm_dst_len = 0;
	rtm->rtm_table = RT_TABLE_MAIN;
	rtm->rtm_protocol = RTPROT_STATIC;
	rtm->rtm_scope = RT_SCOPE_UNIVERSE;
	rtm->rtm_type = RTN_UNICAST;
	nl_attr_put_u32(&m, RTA_OIF, oif);
	nl_attr_put_u32(&m, RTA_GATEWAY, inet_addr(gw));
	return nl_transact(fd, &m, NULL, 0);
}

/* The whole file, NUL-terminated: its length or -errno. */
static long slurp(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	size_t n = 0;
	long r;

	if (fd < 0)
		return -errno;
	while (n < size - 1 && (r = read(fd, buf + n, size - 1 - n)) > 0)
		n += r;
	r = r < 0 ? -errno : (long)n;
	close(fd);
	buf[n] = 0;
	return r;
}

/* Every line of text is exactly width characters before its newline. */
static int lines_of_width(const char *text, size_t width, int *lines)
{
	const char *p = text;

	*lines = 0;
	while (*p) {
		const char *nl = strchr(p, '\n');

		if (!nl || (size_t)(nl - p) != width)
			return 0;
		(*lines)++;
		p = nl + 1;
	}
	return 1;
}

static char buf[65536];

static void test_static_sysctls(void)
{
	long n;

	n = slurp("/proc/sys/net/ipv4/route/min_pmtu", buf, sizeof(buf));
	check(n > 0 && atoi(buf) == 552, "min_pmtu_552", "got %ld '%s'", n, buf);
	n = slurp("/proc/sys/net/ipv4/route/error_burst", buf, sizeof(buf));
	check(n > 0 && atoi(buf) == 1250, "error_burst_ticks", "got %ld '%s'", n, buf);
	n = slurp("/proc/sys/net/ipv4/route/gc_min_interval_ms", buf, sizeof(buf));
	check(n > 0 && atoi(buf) == 500, "gc_min_interval_ms_500", "got %ld '%s'", n, buf);
	n = slurp("/proc/sys/net/ipv4/route/mtu_expires", buf, sizeof(buf));
	check(n > 0 && atoi(buf) == 600, "mtu_expires_seconds", "got %ld '%s'", n, buf);
}

static void test_files(int ifindex)
{
	int lines = 0, fd;
	long n;
	char *p;

	n = slurp("/proc/net/route", buf, sizeof(buf));
	check(n > 0 && lines_of_width(buf, 127, &lines) && lines >= 3, "route_lines_127",
	      "got %ld, %d lines: '%.300s'", n, lines, buf);
	check(strncmp(buf, "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU"
			   "\tWindow\tIRTT", 70) == 0,
	      "route_header", "'%.128s'", buf);
	p = strstr(buf, "dummy0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0");
	check(p != NULL, "route_default_via_gateway", "'%.600s'", buf);
	p = strstr(buf, "dummy0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t");
	check(p != NULL, "route_subnet", "'%.600s'", buf);
	/* Local and broadcast routes are not shown. */
	check(strstr(buf, "0A01A8C0") == NULL && strstr(buf, "FF01A8C0") == NULL,
	      "route_no_local_or_broadcast", "'%.600s'", buf);

	n = slurp("/proc/net/rt_cache", buf, sizeof(buf));
	check(n == 128 && lines_of_width(buf, 127, &lines) && lines == 1 &&
		      strncmp(buf, "Iface\tDestination\tGateway \tFlags\t\tRefCnt", 39) == 0,
	      "rt_cache_one_128_char_line", "got %ld: '%s'", n, buf);

	n = slurp("/proc/net/fib_trie", buf, sizeof(buf));
	check(n > 0 && strstr(buf, "Main:\n") && strstr(buf, "Local:\n") &&
		      strstr(buf, "|-- 0.0.0.0\n") && strstr(buf, "/0 universe UNICAST\n") &&
		      strstr(buf, "|-- 192.168.1.10\n") && strstr(buf, "/32 host LOCAL\n") &&
		      strstr(buf, "/24 link UNICAST\n"),
	      "fib_trie_entries", "got %ld: '%.2000s'", n, buf);

	n = slurp("/proc/net/fib_triestat", buf, sizeof(buf));
	check(n > 0 &&
		      strncmp(buf, "Basic info: size of leaf: 48 bytes, size of tnode: 40 bytes.\n",
			      61) == 0 &&
		      strstr(buf, "\tLeaves:         ") && strstr(buf, "\nCounters:\n---------\ngets = "),
	      "fib_triestat", "got %ld: '%.1000s'", n, buf);

	n = slurp("/proc/net/stat/rt_cache", buf, sizeof(buf));
	check(n > 0 && strncmp(buf, "entries  in_hit in_slow_tot in_slow_mc", 38) == 0 &&
		      strchr(buf, '\n') && strlen(strchr(buf, '\n') + 1) > 0,
	      "stat_rt_cache", "got %ld: '%.400s'", n, buf);

	n = slurp("/proc/net/rt_acct", buf, sizeof(buf));
	check(n == 4096, "rt_acct_4096_bytes", "got %ld", n);

	/* flush is write-only: reading fails, writing flushes. */
	fd = open("/proc/sys/net/ipv4/route/flush", O_RDWR);
	if (fd < 0)
		fd = open("/proc/sys/net/ipv4/route/flush", O_WRONLY);
	check(fd >= 0, "flush_opens", "errno %d", errno);
	if (fd >= 0) {
		int r = (int)write(fd, "1\n", 2);

		check(r == 2, "flush_write", "got %d errno %d", r, errno);
		close(fd);
	}
	fd = open("/proc/sys/net/ipv4/route/flush", O_RDONLY);
	if (fd >= 0) {
		char c;
		long r = read(fd, &c, 1);

		check(r < 0 && errno == EINVAL, "flush_not_readable", "got %ld errno %d", r, errno);
		close(fd);
	} else {
		/* Mode 0200 keeps even the administrator from opening it
		 * for reading. */
		check(errno == EACCES, "flush_not_readable", "open errno %d", errno);
	}
	(void)ifindex;
}

static void test_busybox_route(void)
{
	char *const argv[] = { "busybox", "route", "-n", NULL };
	int st;

	if (access("/bin/busybox", X_OK)) {
		skip("busybox_route_n", "no busybox in this image");
		return;
	}
	st = busybox(argv, buf, sizeof(buf));
	check(st == 0 && strstr(buf, "0.0.0.0         192.168.1.1     0.0.0.0         UG") &&
		      strstr(buf, "192.168.1.0     0.0.0.0         255.255.255.0   U") &&
		      strstr(buf, "dummy0"),
	      "busybox_route_n", "status %d: '%.600s'", st, buf);
}

int main(int argc, char **argv)
{
	int fd, ifindex;
	long e;

	tap_start(argv[0]);
	test_static_sysctls();
	fd = netns_route_socket();
	if (fd < 0)
		return tap_end();
	e = link_up(fd, 1);
	check(e == 0, "lo_up", "got %ld", e);
	e = load_dummy();
	if (e == 0)
		e = new_dummy(fd, "dummy0");
	ifindex = if_nametoindex("dummy0");
	check(e == 0 && ifindex > 0, "dummy0", "got %ld index %d", e, ifindex);
	if (ifindex > 0) {
		e = link_up(fd, ifindex);
		if (e == 0)
			e = addr_add(fd, ifindex, "192.168.1.10", 24);
		if (e == 0)
			e = default_route(fd, ifindex, "192.168.1.1");
		check(e == 0, "dummy0_configured", "got %ld", e);
		test_files(ifindex);
		test_busybox_route();
	}
	close(fd);
	syscall(SYS_delete_module, "dummy", O_NONBLOCK);
	return tap_end();
}
