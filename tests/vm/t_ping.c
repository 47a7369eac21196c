/* Ping sockets in a namespace of their own, over its loopback device:
 * none can be opened under the default group range, not even by root;
 * once the range admits every group, an echo to 127.0.0.1 comes back
 * (header included, the identifier the socket's), automatically bound
 * sockets get consecutive identifiers, an identifier in use is refused
 * unless both sockets allow reuse, only echo requests of at least 8
 * bytes are sent, a port unreachable quoting a connected socket's echo
 * becomes ECONNREFUSED, and /proc/net/icmp lists the sockets. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <arpa/inet.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include "tap.h"
#include "read_text.h"
#include "inet_loop.h"

#define RANGE_FILE "/proc/sys/net/ipv4/ping_group_range"

static int ping_socket(void)
{
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
	struct timeval tv = { .tv_sec = 10 };

	if (fd >= 0)
		setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	return fd;
}

static int send_echo(int fd, uint8_t type, uint16_t seq, size_t len)
{
	uint8_t buf[64] = { 0 };
	struct icmphdr *h = (struct icmphdr *)buf;
	struct sockaddr_in sin = { .sin_family = AF_INET, .sin_addr.s_addr = LOOPBACK };

	h->type = type;
	h->un.echo.id = htons(0xdead);	/* the kernel puts the socket's own */
	h->un.echo.sequence = htons(seq);
	for (size_t i = 8; i < sizeof(buf); i++)
		buf[i] = (uint8_t)(i * 3);
	return sendto(fd, buf, len, 0, (struct sockaddr *)&sin, sizeof(sin)) < 0 ? -errno : (int)len;
}

static uint16_t local_ident(int fd)
{
	struct sockaddr_in sin;
	socklen_t len = sizeof(sin);

	if (getsockname(fd, (struct sockaddr *)&sin, &len))
		return 0;
	return ntohs(sin.sin_port);
}

static void echo_and_identifiers(void)
{
	int a = ping_socket(), b = ping_socket(), n;
	uint8_t buf[128];
	const struct icmphdr *h = (const struct icmphdr *)buf;
	struct sockaddr_in from;
	socklen_t flen = sizeof(from);
	uint16_t ia, ib;

	check(a >= 0 && b >= 0, "ping_socket_in_range", "errno %d", errno);
	n = send_echo(a, ICMP_ECHO, 7, 40);
	check(n == 40, "echo_sent", "%d", n);
	ia = local_ident(a);
	n = (int)recvfrom(a, buf, sizeof(buf), 0, (struct sockaddr *)&from, &flen);
	check(n == 40 && h->type == ICMP_ECHOREPLY && ntohs(h->un.echo.id) == ia &&
		      ntohs(h->un.echo.sequence) == 7 && buf[39] == (uint8_t)(39 * 3) &&
		      csum(buf, 40) == 0 && from.sin_family == AF_INET &&
		      from.sin_addr.s_addr == LOOPBACK && flen == sizeof(from),
	      "echo_reply_with_header", "len %d type %d id %u/%u seq %u", n, h->type,
	      ntohs(h->un.echo.id), ia, ntohs(h->un.echo.sequence));
	/* A short buffer: cut, and told so. */
	send_echo(a, ICMP_ECHO, 8, 40);
	n = (int)recv(a, buf, 10, MSG_TRUNC);
	check(n == 10, "echo_reply_truncated", "%d", n);

	n = send_echo(b, ICMP_ECHO, 1, 8);
	ib = local_ident(b);
	check(n == 8 && ia && ib == (uint16_t)(ia + (ia == 0xffff ? 2 : 1)),
	      "autobind_consecutive_identifiers", "%u then %u", ia, ib);

	check(send_echo(a, ICMP_ECHO, 2, 7) == -EINVAL, "send_seven_bytes", "errno %d", errno);
	check(send_echo(a, ICMP_TIMESTAMP, 2, 20) == -EINVAL, "send_type_13", "errno %d", errno);
	{
		uint8_t req[8] = { ICMP_ECHO, 1 };
		struct sockaddr_in sin = { .sin_family = AF_INET, .sin_addr.s_addr = LOOPBACK };

		check(sendto(a, req, 8, 0, (struct sockaddr *)&sin, sizeof(sin)) < 0 && errno == EINVAL,
		      "send_code_1", "errno %d", errno);
		sin.sin_family = AF_INET6;
		req[1] = 0;
		check(sendto(a, req, 8, 0, (struct sockaddr *)&sin, sizeof(sin)) < 0 &&
			      errno == EAFNOSUPPORT,
		      "send_wrong_family", "errno %d", errno);
	}

	/* Binding to an identifier in use. */
	{
		struct sockaddr_in sin = { .sin_family = AF_INET, .sin_port = htons(ia) };
		int c = ping_socket(), d = ping_socket(), zero = 0;

		setsockopt(c, SOL_SOCKET, SO_REUSEADDR, &zero, sizeof(zero));
		check(bind(c, (struct sockaddr *)&sin, sizeof(sin)) < 0 && errno == EADDRINUSE,
		      "bind_identifier_in_use", "errno %d", errno);
		check(bind(d, (struct sockaddr *)&sin, sizeof(sin)) == 0 && local_ident(d) == ia,
		      "bind_identifier_shared_with_reuse", "errno %d", errno);
		check(bind(d, (struct sockaddr *)&sin, sizeof(sin)) < 0 && errno == EINVAL,
		      "bind_twice", "errno %d", errno);
		sin.sin_port = 0;
		sin.sin_addr.s_addr = htonl(0x0a090909);
		check(bind(c, (struct sockaddr *)&sin, sizeof(sin)) < 0 && errno == EADDRNOTAVAIL,
		      "bind_nonlocal", "errno %d", errno);
		check(bind(c, (struct sockaddr *)&sin, 15) < 0 && errno == EINVAL, "bind_short",
		      "errno %d", errno);
		close(c);
		close(d);
	}
	close(a);
	close(b);
}

/* A port unreachable from 127.0.0.1 quoting an echo request of ident. */
static int send_port_unreachable(uint16_t ident)
{
	uint8_t msg[36] = { 0 };
	struct iphdr *q = (struct iphdr *)(msg + 8);
	int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP), r;
	struct sockaddr_in sin = { .sin_family = AF_INET, .sin_addr.s_addr = LOOPBACK };

	msg[0] = ICMP_DEST_UNREACH;
	msg[1] = ICMP_PORT_UNREACH;
	q->version = 4;
	q->ihl = 5;
	q->ttl = 64;
	q->protocol = IPPROTO_ICMP;
	q->tot_len = htons(28);
	q->saddr = LOOPBACK;
	q->daddr = LOOPBACK;
	q->check = csum(q, 20);
	msg[28] = ICMP_ECHO;
	msg[32] = (uint8_t)(ident >> 8);
	msg[33] = (uint8_t)ident;
	*(uint16_t *)(msg + 2) = csum(msg, sizeof(msg));
	r = sendto(fd, msg, sizeof(msg), 0, (struct sockaddr *)&sin, sizeof(sin)) < 0 ? -errno : 0;
	close(fd);
	return r;
}

static void connected_error(void)
{
	int fd = ping_socket(), n;
	struct sockaddr_in sin = { .sin_family = AF_INET, .sin_addr.s_addr = LOOPBACK };
	uint8_t buf[64];

	n = connect(fd, (struct sockaddr *)&sin, sizeof(sin));
	check(n == 0 && local_ident(fd) != 0, "connect_autobinds", "%d errno %d", n, errno);
	n = send_port_unreachable(local_ident(fd));
	check(n == 0, "forged_unreachable_sent", "%d", n);
	n = (int)recv(fd, buf, sizeof(buf), 0);
	check(n < 0 && errno == ECONNREFUSED, "port_unreachable_is_econnrefused", "%d errno %d", n,
	      errno);
	close(fd);
}

/* /proc/net/icmp: lines of 127 characters; the socket's identifier. */
static void proc_icmp(void)
{
	static char text[8192], want[64];
	int fd = ping_socket(), r;
	char *nl;

	send_echo(fd, ICMP_ECHO, 1, 8);
	r = read_whole("/proc/net/icmp", text, sizeof(text));
	nl = r > 0 ? strchr(text, '\n') : NULL;
	check(nl && nl - text == 127 &&
		      !strncmp(text, "  sl  local_address rem_address   st tx_queue rx_queue tr "
				     "tm->when retrnsmt   uid  timeout inode ref pointer drops",
			       113),
	      "proc_icmp_header", "%.130s", text);
	snprintf(want, sizeof(want), ": 00000000:%04X 00000000:0000 07 ", local_ident(fd));
	check(nl && strstr(nl, want) && strlen(nl + 1) % 128 == 0, "proc_icmp_lists_socket",
	      "want %s in %s", want, text);
	close(fd);
}

int main(int argc, char **argv)
{
	int fd, w;

	tap_start(argv[0]);
	if (unshare(CLONE_NEWNET) || loopback_up(0)) {
		check(0, "namespace_with_loopback", "errno %d", errno);
		return tap_end();
	}
	fd = ping_socket();
	check(fd < 0 && errno == EACCES, "default_range_refuses_root", "fd %d errno %d", fd, errno);
	if (fd >= 0)
		close(fd);

	w = open(RANGE_FILE, O_WRONLY);
	if (w < 0) {
		skip("ping_sockets", "no %s to open the group range", RANGE_FILE);
		return tap_end();
	}
	check(write(w, "0 2147483647", 12) == 12, "range_opened", "errno %d", errno);
	close(w);

	echo_and_identifiers();
	connected_error();
	proc_icmp();
	return tap_end();
}
