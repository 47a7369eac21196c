/* TCP over the loopback device of a namespace of the test's own: connect()
 * refuses a short address, another family and a broadcast destination; a
 * connect to a port nobody listens on is reset (ECONNREFUSED); a listener
 * with O_NONBLOCK has nothing to accept (EAGAIN); /proc/net/tcp has its
 * header, lists listeners before connections and prints 127.0.0.1:80 as
 * 0100007F:0050; a connection carries bytes both ways and closes;
 * SO_REUSEADDR sockets share a port until one listens, and a wildcard
 * bind conflicts with a specific one. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "inet_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#define WAIT_MS 5000

static struct sockaddr_in sin_of(const char *addr, uint16_t port)
{
	struct sockaddr_in a;

	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = inet_addr(addr);
	return a;
}

static int tcp_socket(void)
{
	return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

/* connect() results that need no peer: the checks on the address and the
 * route. */
static void connect_errors(void)
{
	static const struct {
		const char *name;
		const char *addr;
		int family, len, err;
	} cases[] = {
		{ "connect_15_byte_address_einval", "127.0.0.1", AF_INET, 15, EINVAL },
		{ "connect_af_inet6_eafnosupport", "127.0.0.1", AF_INET6, 16, EAFNOSUPPORT },
		{ "connect_subnet_broadcast_enetunreach", "127.255.255.255", AF_INET, 16,
		  ENETUNREACH },
		{ "connect_limited_broadcast_enetunreach", "255.255.255.255", AF_INET, 16,
		  ENETUNREACH },
	};

	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		struct sockaddr_in a = sin_of(cases[i].addr, 80);
		int fd = tcp_socket(), r, e;

		a.sin_family = (sa_family_t)cases[i].family;
		r = connect(fd, (struct sockaddr *)&a, (socklen_t)cases[i].len);
		e = r ? errno : 0;
		check(fd >= 0 && r == -1 && e == cases[i].err, cases[i].name, "fd %d r %d errno %d",
		      fd, r, e);
		close(fd);
	}
}

/* Nobody listens on the port: the SYN is answered by a reset. */
static void closed_port(void)
{
	struct sockaddr_in a = sin_of("127.0.0.1", 9);
	int fd = tcp_socket(), r, e;

	r = connect(fd, (struct sockaddr *)&a, sizeof(a));
	e = r ? errno : 0;
	check(r == -1 && e == ECONNREFUSED, "connect_closed_port_econnrefused", "r %d errno %d", r,
	      e);
	close(fd);
}

/* The line of /proc/net/tcp whose local address is local, or -1; its
 * state in *st. */
static int proc_line_of(const char *text, const char *local, unsigned int *st)
{
	const char *p = strchr(text, '\n');
	int n = 0;

	while (p && p[1]) {
		char l[32], rem[32];
		unsigned int s;

		p++;
		if (sscanf(p, "%*d: %31s %31s %x", l, rem, &s) == 3 && !strcmp(l, local)) {
			*st = s;
			return n;
		}
		n++;
		p = strchr(p, '\n');
	}
	return -1;
}

static int lines_padded(const char *text)
{
	const char *p = text;

	while (*p) {
		const char *e = strchr(p, '\n');

		if (!e || e - p != 149)
			return 0;
		p = e + 1;
	}
	return 1;
}

/* A listener on 127.0.0.1:80 and a connection: accept with O_NONBLOCK on
 * an empty queue, the /proc file, data both ways. */
static void listen_and_connect(void)
{
	struct sockaddr_in a = sin_of("127.0.0.1", 80);
	static char text[16384];
	int l = tcp_socket(), c = -1, s = -1, r, e, one = 1;
	unsigned int st = 0;
	char buf[8];

	setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	r = bind(l, (struct sockaddr *)&a, sizeof(a));
	check(r == 0, "bind_127_0_0_1_80", "errno %d", errno);
	r = listen(l, 8);
	check(r == 0, "listen", "errno %d", errno);
	if (r)
		goto out;

	fcntl(l, F_SETFL, O_NONBLOCK);
	r = accept(l, NULL, NULL);
	e = r < 0 ? errno : 0;
	check(r < 0 && e == EAGAIN, "accept_o_nonblock_empty_eagain", "r %d errno %d", r, e);
	fcntl(l, F_SETFL, 0);

	c = tcp_socket();
	r = connect(c, (struct sockaddr *)&a, sizeof(a));
	check(r == 0, "connect_listener", "errno %d", errno);
	s = r ? -1 : accept(l, NULL, NULL);
	check(s >= 0, "accept_connection", "errno %d", errno);

	r = read_whole("/proc/net/tcp", text, sizeof(text));
	check(r > 0 && !strncmp(text, "  sl  local_address rem_address   st tx_queue rx_queue tr "
				      "tm->when retrnsmt   uid  timeout inode",
				sizeof("  sl  local_address rem_address   st tx_queue rx_queue tr "
				       "tm->when retrnsmt   uid  timeout inode") - 1),
	      "proc_header", "%.100s", text);
	check(r > 0 && lines_padded(text), "proc_lines_149_wide", "%.160s", text);
	{
		int li = proc_line_of(text, "0100007F:0050", &st);
		unsigned int cst = 0;
		char local[32];
		struct sockaddr_in me;
		socklen_t ml = sizeof(me);
		int ci;

		check(li == 0 && st == 0x0A, "proc_listener_first_0100007F_0050", "line %d st %x",
		      li, st);
		getsockname(c, (struct sockaddr *)&me, &ml);
		snprintf(local, sizeof(local), "0100007F:%04X", ntohs(me.sin_port));
		ci = proc_line_of(text, local, &cst);
		check(ci > li && cst == 0x01, "proc_connection_after_listener", "line %d st %x", ci,
		      cst);
	}

	if (s >= 0) {
		struct pollfd p = { .fd = c, .events = POLLIN };

		check(write(c, "ping", 4) == 4, "write_client", "errno %d", errno);
		r = (int)read(s, buf, sizeof(buf));
		check(r == 4 && !memcmp(buf, "ping", 4), "read_server", "r %d", r);
		check(write(s, "pong!", 5) == 5, "write_server", "errno %d", errno);
		r = poll(&p, 1, WAIT_MS);
		r = r == 1 ? (int)read(c, buf, sizeof(buf)) : -1;
		check(r == 5 && !memcmp(buf, "pong!", 5), "read_client", "r %d", r);
		close(s);
		s = -1;
		r = poll(&p, 1, WAIT_MS);
		r = r == 1 ? (int)read(c, buf, sizeof(buf)) : -1;
		check(r == 0, "eof_after_peer_close", "r %d", r);
	}
out:
	if (s >= 0)
		close(s);
	if (c >= 0)
		close(c);
	close(l);
}


static int bound(const char *addr, uint16_t port, int reuse)
{
	struct sockaddr_in a = sin_of(addr, port);
	int fd = tcp_socket();

	if (reuse)
		setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
	if (bind(fd, (struct sockaddr *)&a, sizeof(a))) {
		int e = -errno;

		close(fd);
		return e;
	}
	return fd;
}

/* Port sharing: SO_REUSEADDR sockets share until one listens; a wildcard
 * bind conflicts with a specific one without it. */
static void bind_rules(void)
{
	int a = bound("127.0.0.1", 7000, 1), b = bound("127.0.0.1", 7000, 1), c, w, s;

	check(a >= 0 && b >= 0, "reuseaddr_sockets_share_port", "%d %d", a, b);
	if (b >= 0)
		close(b);
	check(a >= 0 && listen(a, 1) == 0, "one_listens", "errno %d", errno);
	c = bound("127.0.0.1", 7000, 1);
	check(c == -EADDRINUSE, "no_sharing_with_a_listener", "%d", c);
	if (c >= 0)
		close(c);
	if (a >= 0)
		close(a);

	s = bound("127.0.0.1", 7001, 0);
	w = bound("0.0.0.0", 7001, 0);
	check(s >= 0 && w == -EADDRINUSE, "wildcard_conflicts_with_specific", "%d %d", s, w);
	if (w >= 0)
		close(w);
	if (s >= 0)
		close(s);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	if (unshare(CLONE_NEWNET) || loopback_up(0)) {
		check(0, "netns_lo_up", "errno %d", errno);
		return tap_end();
	}
	connect_errors();
	closed_port();
	bind_rules();
	listen_and_connect();
	return tap_end();
}
