/* TIME-WAIT over loopback in a namespace of the test's own: the side that
 * closes first keeps the tuple in TIME-WAIT (state 06 in /proc/net/tcp);
 * with tcp_tw_reuse 1 a new connect from the same port to the same peer is
 * refused while the TIME-WAIT socket's last timestamp is fresh and takes
 * the tuple over once it is 2 s old; with tcp_max_tw_buckets 0 a close
 * skips TIME-WAIT and counts TCPTimeWaitOverflow. */
#define _GNU_SOURCE
#include "lib/netframe.h"
#include "tap.h"
#include "read_text.h"
#include "inet_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#define SERVER_PORT 81
#define WAIT_MS 5000

static struct sockaddr_in lo_addr(uint16_t port)
{
	struct sockaddr_in a = { .sin_family = AF_INET, .sin_port = htons(port),
				 .sin_addr.s_addr = htonl(INADDR_LOOPBACK) };
	return a;
}

/* Lines of /proc/net/tcp in state st. */
static int count_state(unsigned int st)
{
	static char text[16384];
	int n = 0;
	const char *p;

	if (read_whole("/proc/net/tcp", text, sizeof(text)) <= 0)
		return -1;
	for (p = strchr(text, '\n'); p && p[1]; p = strchr(p + 1, '\n')) {
		unsigned int s;

		if (sscanf(p + 1, "%*d: %*s %*s %x", &s) == 1 && s == st)
			n++;
	}
	return n;
}

/* tcp_tw_reuse and tcp_max_tw_buckets are host-wide: opened before the
 * namespace is left, they stay writable from inside it. */
static int tw_reuse_fd = -1, max_tw_fd = -1;

static int set_global(int fd, const char *val)
{
	return pwrite(fd, val, strlen(val), 0) == (ssize_t)strlen(val) ? 0 : -errno;
}

static long now_ms(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Until /proc/net/tcp shows want lines in state st (guest time bounded). */
static int wait_state(unsigned int st, int want)
{
	long end = now_ms() + WAIT_MS;

	while (count_state(st) != want) {
		if (now_ms() > end)
			return 0;
		usleep(20000);
	}
	return 1;
}

/* A connect to the listener from an automatic port: the socket, or
 * -errno. */
static int connect_from_port(void)
{
	struct sockaddr_in to = lo_addr(SERVER_PORT);
	int fd = socket(AF_INET, SOCK_STREAM, 0);

	if (connect(fd, (struct sockaddr *)&to, sizeof(to))) {
		int e = -errno;

		close(fd);
		return e;
	}
	return fd;
}

/* One connection, closed by the client first and then by the server. */
static int one_connection(int l)
{
	int c = connect_from_port(), s;
	char b;

	if (c < 0)
		return c;
	s = accept(l, NULL, NULL);
	if (s < 0) {
		close(c);
		return -errno;
	}
	close(c);
	/* The server reads the client's end of file, then closes too. */
	if (read(s, &b, 1) != 0) {
		close(s);
		return -EIO;
	}
	close(s);
	return 0;
}

static void tw_reuse(int l)
{
	int r, c;

	check(set_global(tw_reuse_fd, "1") == 0, "tcp_tw_reuse_1", "errno %d", errno);
	write_text("/proc/sys/net/ipv4/ip_local_port_range", "40001 40001");
	r = one_connection(l);
	check(r == 0, "first_connection", "%d", r);
	check(wait_state(0x06, 1), "active_closer_in_time_wait", "%d lines in 06",
	      count_state(0x06));

	c = connect_from_port();
	check(c == -EADDRNOTAVAIL, "fresh_time_wait_tuple_not_reused", "%d", c);
	if (c >= 0)
		close(c);

	/* The stamp is taken in whole seconds: after 2.5 s it is at least
	 * 2 s old. */
	usleep(2500000);
	c = connect_from_port();
	check(c >= 0, "time_wait_tuple_2s_old_reused", "%d", c);
	if (c >= 0) {
		int s = accept(l, NULL, NULL);
		char b;

		check(s >= 0, "reused_tuple_accepted", "errno %d", errno);
		close(c);
		if (s >= 0) {
			check(read(s, &b, 1) == 0, "reused_connection_ends", "errno %d", errno);
			close(s);
		}
	}
	set_global(tw_reuse_fd, "0");
	write_text("/proc/sys/net/ipv4/ip_local_port_range", "40002 40100");
}

static void max_buckets(int l)
{
	char old[32] = "";
	long overflows;
	int r, before;

	if (pread(max_tw_fd, old, sizeof(old) - 1, 0) <= 0)
		old[0] = 0;
	check(set_global(max_tw_fd, "0") == 0, "tcp_max_tw_buckets_0", "errno %d", errno);
	usleep(100000);
	before = count_state(0x06);
	overflows = nf_snmp("TcpExt", "TCPTimeWaitOverflow");
	r = one_connection(l);
	check(r == 0, "connection_at_max_tw_buckets", "%d", r);
	usleep(300000);
	check(count_state(0x06) <= before, "close_skips_time_wait", "%d -> %d", before,
	      count_state(0x06));
	check(nf_snmp("TcpExt", "TCPTimeWaitOverflow") > overflows, "time_wait_overflow_counted",
	      "%ld -> %ld", overflows, nf_snmp("TcpExt", "TCPTimeWaitOverflow"));
	if (old[0])
		set_global(max_tw_fd, old);
}

int main(int argc, char **argv)
{
	struct sockaddr_in a = lo_addr(SERVER_PORT);
	int l, one = 1;

	tap_start(argv[0]);
	tw_reuse_fd = open("/proc/sys/net/ipv4/tcp_tw_reuse", O_RDWR);
	max_tw_fd = open("/proc/sys/net/ipv4/tcp_max_tw_buckets", O_RDWR);
	if (tw_reuse_fd < 0 || max_tw_fd < 0 || unshare(CLONE_NEWNET) || loopback_up(0)) {
		check(0, "netns_lo_up", "errno %d", errno);
		return tap_end();
	}
	l = socket(AF_INET, SOCK_STREAM, 0);
	setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	if (bind(l, (struct sockaddr *)&a, sizeof(a)) || listen(l, 8)) {
		check(0, "listener", "errno %d", errno);
		return tap_end();
	}
	tw_reuse(l);
	max_buckets(l);
	close(l);
	return tap_end();
}
