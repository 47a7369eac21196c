/* A raw socket of protocol 17 in a namespace of its own gets a copy of a
 * UDP datagram sent to 127.0.0.1, IP and UDP headers included, while the
 * UDP socket bound to the port still receives the datagram itself. */
#define _GNU_SOURCE
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <arpa/inet.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include "tap.h"
#include "inet_loop.h"

static void timeout(int fd)
{
	struct timeval tv = { .tv_sec = 10 };

	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

int main(int argc, char **argv)
{
	struct sockaddr_in sin = { .sin_family = AF_INET, .sin_port = htons(4242),
				   .sin_addr.s_addr = LOOPBACK };
	uint8_t buf[256];
	const struct iphdr *iph = (const struct iphdr *)buf;
	int raw, rx, tx, n;

	tap_start(argv[0]);
	if (unshare(CLONE_NEWNET) || loopback_up(0)) {
		check(0, "namespace_with_loopback", "errno %d", errno);
		return tap_end();
	}
	raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
	rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
	tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
	timeout(raw);
	timeout(rx);
	check(raw >= 0 && rx >= 0 && tx >= 0 && bind(rx, (struct sockaddr *)&sin, sizeof(sin)) == 0,
	      "sockets", "errno %d", errno);
	n = (int)sendto(tx, "hello", 5, 0, (struct sockaddr *)&sin, sizeof(sin));
	check(n == 5, "udp_sent", "%d errno %d", n, errno);

	n = (int)recv(raw, buf, sizeof(buf), 0);
	check(n == 33 && iph->protocol == IPPROTO_UDP && ntohs(iph->tot_len) == 33 &&
		      buf[22] == 0x10 && buf[23] == 0x92 && !memcmp(buf + 28, "hello", 5),
	      "raw_copy_with_headers", "len %d proto %d", n, iph->protocol);
	n = (int)recv(rx, buf, sizeof(buf), 0);
	check(n == 5 && !memcmp(buf, "hello", 5), "udp_still_delivers", "len %d errno %d", n, errno);
	return tap_end();
}
