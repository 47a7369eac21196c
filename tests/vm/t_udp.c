/* UDP sockets in a namespace of the test's own (lo up, dummy0 carrying
 * 192.0.2.1/24): automatic ports from the local range, truncated reads,
 * corking, the send errors, port unreachables on connected sockets,
 * binding conflicts and address reuse, port-sharing groups of one user,
 * the connected socket's precedence, the one-port range, the queue
 * ioctls, disconnect, transmit counts on dummy0 and /proc/net/udp. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "lib/nl_link.h"
#include "netns_rtnl.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#define SOL_UDP_ 17
#define UDP_CORK_ 1
#define WAIT_MS 3000


static struct sockaddr_in sin_of(const char *addr, uint16_t port)
{
	struct sockaddr_in a;

	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = inet_addr(addr);
	return a;
}

/* A UDP socket bound to addr:port (port 0: automatic), with the options
 * asked for; -errno on failure. */
static int udp_bound(const char *addr, uint16_t port, int reuseaddr, int reuseport)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0), one = 1;
	struct sockaddr_in a = sin_of(addr, port);

	if (fd < 0)
		return -errno;
	if (reuseaddr)
		setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	if (reuseport)
		setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
	if (bind(fd, (struct sockaddr *)&a, sizeof(a))) {
		int e = -errno;

		close(fd);
		return e;
	}
	return fd;
}

static uint16_t local_port(int fd)
{
	struct sockaddr_in a;
	socklen_t len = sizeof(a);

	if (getsockname(fd, (struct sockaddr *)&a, &len))
		return 0;
	return ntohs(a.sin_port);
}

/* A datagram within WAIT_MS of guest time: recv's result, or -errno. */
static ssize_t recv_wait(int fd, void *buf, size_t len, int flags)
{
	struct pollfd p = { .fd = fd, .events = POLLIN };
	ssize_t n;

	if (poll(&p, 1, WAIT_MS) <= 0)
		return -ETIMEDOUT;
	n = recv(fd, buf, len, flags | MSG_DONTWAIT);
	return n < 0 ? -errno : n;
}

/* Whether a datagram is waiting, without taking it. */
static int readable(int fd, int wait_ms)
{
	struct pollfd p = { .fd = fd, .events = POLLIN };

	return poll(&p, 1, wait_ms) > 0 && (p.revents & POLLIN);
}

static ssize_t send_to(int fd, const char *addr, uint16_t port, const void *buf, size_t len)
{
	struct sockaddr_in a = sin_of(addr, port);
	ssize_t n = sendto(fd, buf, len, 0, (struct sockaddr *)&a, sizeof(a));

	return n < 0 ? -errno : n;
}

static void test_ephemeral_and_trunc(void)
{
	char buf[200], big[100];
	int rx = udp_bound("127.0.0.1", 0, 0, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
	uint16_t rport = rx >= 0 ? local_port(rx) : 0, tport;
	ssize_t n;
	struct msghdr m;
	struct iovec iov;

	check(rx >= 0 && rport >= 32768 && rport <= 60999, "ephemeral_port_in_range", "fd %d port %u",
	      rx, rport);
	memset(big, 'x', sizeof(big));
	n = send_to(tx, "127.0.0.1", rport, big, sizeof(big));
	tport = local_port(tx);
	check(n == 100 && tport >= 32768 && tport <= 60999, "autobind_on_send", "sent %zd port %u", n,
	      tport);

	/* 10 bytes of a 100-byte datagram: 10 and the truncation flag. */
	memset(&m, 0, sizeof(m));
	iov.iov_base = buf;
	iov.iov_len = 10;
	m.msg_iov = &iov;
	m.msg_iovlen = 1;
	n = readable(rx, WAIT_MS) ? recvmsg(rx, &m, MSG_DONTWAIT) : -1;
	check(n == 10 && (m.msg_flags & MSG_TRUNC), "short_read_truncates", "got %zd flags %#x", n,
	      m.msg_flags);
	/* With the flag in the call, the full length comes back. */
	send_to(tx, "127.0.0.1", rport, big, sizeof(big));
	n = recv_wait(rx, buf, 10, MSG_TRUNC);
	check(n == 100, "trunc_flag_gives_length", "got %zd", n);

	/* The sender's address comes with the datagram. */
	{
		struct sockaddr_in from;
		socklen_t flen = sizeof(from);

		send_to(tx, "127.0.0.1", rport, "hi", 2);
		n = readable(rx, WAIT_MS) ?
			    recvfrom(rx, buf, sizeof(buf), MSG_DONTWAIT, (struct sockaddr *)&from, &flen) :
			    -1;
		check(n == 2 && flen == sizeof(from) && from.sin_family == AF_INET &&
			      ntohs(from.sin_port) == tport && from.sin_addr.s_addr == htonl(0x7f000001),
		      "source_address", "got %zd len %u port %u", n, flen, ntohs(from.sin_port));
	}

	/* The input-queue ioctl: the first datagram's length. */
	{
		int inq = -1;

		send_to(tx, "127.0.0.1", rport, big, 37);
		send_to(tx, "127.0.0.1", rport, big, 50);
		readable(rx, WAIT_MS);
		ioctl(rx, FIONREAD, &inq);
		check(inq == 37, "inq_first_datagram", "got %d", inq);
		recv_wait(rx, buf, sizeof(buf), 0);
		recv_wait(rx, buf, sizeof(buf), 0);
		inq = -1;
		ioctl(rx, FIONREAD, &inq);
		check(inq == 0, "inq_empty", "got %d", inq);
	}
	close(rx);
	close(tx);
}

static void test_cork(void)
{
	char buf[200];
	int rx = udp_bound("127.0.0.1", 0, 0, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
	uint16_t rport = local_port(rx);
	int v = 5, got = 0;
	socklen_t len = sizeof(got);
	short small = 0x7777;
	ssize_t n;

	setsockopt(tx, SOL_UDP_, UDP_CORK_, &v, sizeof(v));
	getsockopt(tx, SOL_UDP_, UDP_CORK_, &got, &len);
	check(got == 1 && len == 4, "cork_reads_one", "got %d len %u", got, len);
	len = 2;
	getsockopt(tx, SOL_UDP_, UDP_CORK_, &small, &len);
	check(len == 2 && small == 1, "cork_short_read", "len %u val %d", len, small);

	n = send_to(tx, "127.0.0.1", rport, "aaaaaaaaaa", 10);
	n += send_to(tx, "127.0.0.1", rport, "bbbbbbbbbbbbbbbbbbbb", 20);
	n += send_to(tx, "127.0.0.1", rport, "cccccccccccccccccccccccccccccc", 30);
	check(n == 60 && !readable(rx, 200), "corked_sends_held", "sent %zd", n);
	v = 0;
	setsockopt(tx, SOL_UDP_, UDP_CORK_, &v, sizeof(v));
	n = recv_wait(rx, buf, sizeof(buf), 0);
	check(n == 60 && buf[0] == 'a' && buf[10] == 'b' && buf[30] == 'c' && buf[59] == 'c',
	      "uncork_sends_one_datagram", "got %zd", n);
	check(!readable(rx, 200), "only_one_datagram", "more came");

	/* MSG_MORE corks one call's worth too. */
	send(tx, "x", 0, 0);
	{
		struct sockaddr_in a = sin_of("127.0.0.1", rport);

		sendto(tx, "12345", 5, MSG_MORE, (struct sockaddr *)&a, sizeof(a));
		sendto(tx, "678", 3, 0, (struct sockaddr *)&a, sizeof(a));
	}
	n = recv_wait(rx, buf, sizeof(buf), 0);
	check(n == 8 && !memcmp(buf, "12345678", 8), "msg_more_joins", "got %zd", n);
	close(rx);
	close(tx);
}

static void test_send_errors(void)
{
	static char huge[65536];
	int fd = socket(AF_INET, SOCK_DGRAM, 0), one = 1;
	struct sockaddr_in6_like {
		uint16_t family;
		char rest[26];
	} a6 = { .family = AF_INET6 };
	struct sockaddr_in a = sin_of("127.0.0.1", 9);
	struct {
		const char *name;
		ssize_t got, want;
	} cases[5];
	int i = 0;

	cases[i].name = "send_65536_emsgsize";
	cases[i].got = send_to(fd, "127.0.0.1", 9, huge, sizeof(huge));
	cases[i++].want = -EMSGSIZE;
	cases[i].name = "no_destination_edestaddrreq";
	cases[i].got = send(fd, "x", 1, 0) < 0 ? -errno : 0;
	cases[i++].want = -EDESTADDRREQ;
	cases[i].name = "port_zero_einval";
	cases[i].got = send_to(fd, "127.0.0.1", 0, "x", 1);
	cases[i++].want = -EINVAL;
	cases[i].name = "family_inet6_eafnosupport";
	cases[i].got = sendto(fd, "x", 1, 0, (struct sockaddr *)&a6, sizeof(a6)) < 0 ? -errno : 0;
	cases[i++].want = -EAFNOSUPPORT;
	cases[i].name = "short_address_einval";
	cases[i].got = sendto(fd, "x", 1, 0, (struct sockaddr *)&a, 8) < 0 ? -errno : 0;
	cases[i++].want = -EINVAL;
	for (int k = 0; k < i; k++)
		check(cases[k].got == cases[k].want, cases[k].name, "got %zd want %zd", cases[k].got,
		      cases[k].want);

	/* Broadcast needs the socket's permission. */
	check(send_to(fd, "192.0.2.255", 9, "x", 1) == -EACCES, "broadcast_needs_permission", "got %zd",
	      send_to(fd, "192.0.2.255", 9, "x", 1));
	setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
	check(send_to(fd, "192.0.2.255", 9, "x", 1) == 1, "broadcast_permitted", "got %zd",
	      send_to(fd, "192.0.2.255", 9, "x", 1));
	close(fd);
}

static void test_refused_and_disconnect(void)
{
	int probe = udp_bound("127.0.0.1", 0, 0, 0);
	uint16_t closed = local_port(probe);
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in a = sin_of("127.0.0.1", closed);
	struct sockaddr un = { .sa_family = AF_UNSPEC };
	char buf[8];
	ssize_t n;

	close(probe);	/* now nobody has the port */
	check(connect(fd, (struct sockaddr *)&a, sizeof(a)) == 0, "connect", "errno %d", errno);
	n = send(fd, "ping", 4, 0);
	check(n == 4, "send_to_closed_port", "got %zd errno %d", n, errno);
	n = recv_wait(fd, buf, sizeof(buf), 0);
	check(n == -ECONNREFUSED, "connected_gets_econnrefused", "got %zd", n);

	/* An unconnected socket without error reporting sets no error. */
	{
		int u = socket(AF_INET, SOCK_DGRAM, 0), err = -1;
		socklen_t len = sizeof(err);

		send_to(u, "127.0.0.1", closed, "ping", 4);
		usleep(100000);
		getsockopt(u, SOL_SOCKET, SO_ERROR, &err, &len);
		check(err == 0, "unconnected_no_error", "got %d", err);
		close(u);
	}

	check(connect(fd, &un, sizeof(un)) == 0, "disconnect", "errno %d", errno);
	n = send(fd, "x", 1, 0) < 0 ? -errno : 0;
	check(n == -EDESTADDRREQ, "disconnected_has_no_peer", "got %zd", n);
	close(fd);
}

static void test_bind_rules(void)
{
	int wild = udp_bound("0.0.0.0", 45000, 0, 0);
	int spec = udp_bound("192.0.2.1", 45000, 0, 0);
	int tx = socket(AF_INET, SOCK_DGRAM, 0);
	char buf[16];

	check(wild >= 0 && spec == -EADDRINUSE, "specific_after_wildcard_in_use", "wild %d spec %d", wild,
	      spec);
	if (spec >= 0)
		close(spec);
	close(wild);

	wild = udp_bound("0.0.0.0", 45001, 1, 0);
	spec = udp_bound("192.0.2.1", 45001, 1, 0);
	check(wild >= 0 && spec >= 0, "reuseaddr_both_bind", "wild %d spec %d", wild, spec);
	send_to(tx, "192.0.2.1", 45001, "S", 1);
	send_to(tx, "127.0.0.1", 45001, "W", 1);
	check(recv_wait(spec, buf, sizeof(buf), 0) == 1 && buf[0] == 'S', "specific_socket_receives",
	      "buf %c", buf[0]);
	check(recv_wait(wild, buf, sizeof(buf), 0) == 1 && buf[0] == 'W' && !readable(spec, 100),
	      "wildcard_takes_the_rest", "buf %c", buf[0]);
	close(wild);
	close(spec);

	/* A connected socket wins for datagrams of its peer. */
	{
		int peer = udp_bound("127.0.0.1", 45003, 0, 0), other = udp_bound("127.0.0.1", 0, 0, 0);
		int plain = udp_bound("0.0.0.0", 45002, 1, 0), conn = udp_bound("127.0.0.1", 45002, 1, 0);
		struct sockaddr_in pa = sin_of("127.0.0.1", 45003);

		connect(conn, (struct sockaddr *)&pa, sizeof(pa));
		send_to(peer, "127.0.0.1", 45002, "P", 1);
		send_to(other, "127.0.0.1", 45002, "O", 1);
		check(recv_wait(conn, buf, sizeof(buf), 0) == 1 && buf[0] == 'P', "connected_wins",
		      "buf %c", buf[0]);
		check(recv_wait(plain, buf, sizeof(buf), 0) == 1 && buf[0] == 'O',
		      "unconnected_takes_other_peers", "buf %c", buf[0]);
		close(peer);
		close(other);
		close(plain);
		close(conn);
	}
	close(tx);
}

static void test_reuseport(void)
{
	enum { N = 4, FLOWS = 32 };
	int g[N], got[N] = { 0 }, hit = 0, total = 0;
	char buf[8];

	for (int i = 0; i < N; i++)
		g[i] = udp_bound("127.0.0.1", 45100, 0, 1);
	check(g[0] >= 0 && g[1] >= 0 && g[2] >= 0 && g[3] >= 0, "reuseport_group_binds",
	      "%d %d %d %d", g[0], g[1], g[2], g[3]);
	/* Every flow is a different source port: the group spreads them. */
	for (int f = 0; f < FLOWS; f++) {
		int tx = socket(AF_INET, SOCK_DGRAM, 0);

		send_to(tx, "127.0.0.1", 45100, "f", 1);
		close(tx);
	}
	for (int i = 0; i < N; i++) {
		while (readable(g[i], 300) && recv(g[i], buf, sizeof(buf), MSG_DONTWAIT) == 1)
			got[i]++;
		hit += got[i] > 0;
		total += got[i];
	}
	check(total == FLOWS && hit >= 2, "reuseport_spreads_flows", "total %d members hit %d", total,
	      hit);

	/* Another user may not join the group. */
	{
		pid_t pid = fork();
		int status = 0;

		if (pid == 0) {
			int fd;

			if (setresuid(1000, 1000, 1000))
				_exit(2);
			fd = udp_bound("127.0.0.1", 45100, 0, 1);
			_exit(fd == -EADDRINUSE ? 0 : 1);
		}
		waitpid(pid, &status, 0);
		check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "reuseport_other_user_refused",
		      "status %#x", status);
	}
	/* Without the option nobody joins either. */
	{
		int fd = udp_bound("127.0.0.1", 45100, 0, 0);

		check(fd == -EADDRINUSE, "no_reuseport_refused", "got %d", fd);
		if (fd >= 0)
			close(fd);
	}
	for (int i = 0; i < N; i++)
		close(g[i]);
}

static void test_one_port_range(void)
{
	const char *path = "/proc/sys/net/ipv4/ip_local_port_range";
	char old[64];
	int fd, a, b;

	if (read_text(path, old, sizeof(old)) <= 0) {
		skip("one_port_range", "no %s in this kernel", path);
		return;
	}
	fd = open(path, O_WRONLY);
	if (fd < 0 || write(fd, "40500 40500", 11) != 11) {
		check(0, "one_port_range_set", "errno %d", errno);
		if (fd >= 0)
			close(fd);
		return;
	}
	close(fd);
	a = udp_bound("127.0.0.1", 0, 0, 0);
	b = udp_bound("127.0.0.1", 0, 0, 0);
	check(a >= 0 && local_port(a) == 40500, "one_port_range_first", "fd %d port %u", a,
	      a >= 0 ? local_port(a) : 0);
	check(b == -EADDRINUSE || b == -EAGAIN, "one_port_range_then_fails", "got %d", b);
	if (a >= 0)
		close(a);
	if (b >= 0)
		close(b);
	/* A reserved port is never chosen automatically, but an explicit bind
	 * still gets it. */
	fd = open("/proc/sys/net/ipv4/ip_local_reserved_ports", O_WRONLY);
	if (fd < 0 || write(fd, "40500", 5) != 5) {
		check(0, "reserved_port_set", "errno %d", errno);
	} else {
		a = udp_bound("127.0.0.1", 0, 0, 0);
		check(a == -EADDRINUSE || a == -EAGAIN, "reserved_port_not_chosen", "got %d port %u",
		      a, a >= 0 ? local_port(a) : 0);
		if (a >= 0)
			close(a);
		a = udp_bound("127.0.0.1", 40500, 0, 0);
		check(a >= 0, "reserved_port_explicit_bind", "got %d", a);
		if (a >= 0)
			close(a);
	}
	if (fd >= 0)
		close(fd);
	fd = open("/proc/sys/net/ipv4/ip_local_reserved_ports", O_WRONLY);
	if (fd < 0 || write(fd, "\n", 1) != 1)
		check(0, "reserved_port_clear", "errno %d", errno);
	if (fd >= 0)
		close(fd);
	fd = open(path, O_WRONLY);
	if (fd >= 0) {
		if (write(fd, old, strlen(old)) < 0)
			check(0, "one_port_range_restore", "errno %d", errno);
		close(fd);
	}
}

/* dummy0's transmitted packets from /proc/net/dev, or -1. */
static long tx_packets(void)
{
	static char dev[4096];
	unsigned long long v[10];
	char *p;

	if (read_text("/proc/net/dev", dev, sizeof(dev)) <= 0 || !(p = strstr(dev, "dummy0:")))
		return -1;
	if (sscanf(p + 7, "%llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
		   &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]) != 10)
		return -1;
	return (long)v[9];
}

static void test_dummy_tx(void)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	long before = tx_packets(), after;
	int sent = 0;

	for (int i = 0; i < 10; i++)
		sent += send_to(fd, "192.0.2.7", 5000, "datagram", 8) == 8;
	after = tx_packets();
	check(before >= 0 && sent == 10 && after - before == 10, "dummy_tx_packets", "sent %d +%ld",
	      sent, after - before);
	close(fd);
}

static void test_proc(void)
{
	static char text[65536];
	int fd = udp_bound("127.0.0.1", 45200, 0, 0);
	int n = read_whole("/proc/net/udp", text, sizeof(text));
	char *line, *save;
	int lines = 0, width_ok = 1, found = 0;

	check(n > 0 && !strncmp(text, "  sl  local_address rem_address   st tx_queue", 45),
	      "proc_udp_header", "got %d", n);
	for (line = strtok_r(text, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
		lines++;
		width_ok &= strlen(line) == 127;
		if (strstr(line, " 0100007F:B090 00000000:0000 07 "))
			found = 1;
	}
	check(found, "proc_udp_lists_socket", "%d lines", lines);
	check(lines >= 2 && width_ok, "proc_udp_lines_127_wide", "%d lines", lines);
	close(fd);
}

int main(int argc, char **argv)
{
	int fd, ifindex;
	long e;

	tap_start(argv[0]);
	fd = netns_route_socket();
	if (fd < 0)
		return tap_end();
	e = link_up(fd, 1);
	check(e == 0, "lo_up", "got %ld", e);
	e = load_dummy();
	if (e == 0)
		e = new_dummy(fd, "dummy0");
	ifindex = (int)if_nametoindex("dummy0");
	if (e == 0 && ifindex > 0)
		e = link_up(fd, ifindex);
	if (e == 0 && ifindex > 0)
		e = addr_add(fd, ifindex, "192.0.2.1", 24);
	check(e == 0 && ifindex > 0, "dummy0_configured", "got %ld index %d", e, ifindex);

	test_ephemeral_and_trunc();
	test_cork();
	test_refused_and_disconnect();
	test_bind_rules();
	test_dummy_tx();
	test_send_errors();
	test_reuseport();
	test_one_port_range();
	test_proc();

	close(fd);
	syscall(SYS_delete_module, "dummy", O_NONBLOCK);
	return tap_end();
}
