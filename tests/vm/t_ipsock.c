/* IPv4 socket options, control messages and the error queue seen from a
 * UDP socket on the loopback device of a namespace of the test's own:
 * IP_TTL's range and default, IP_PKTINFO naming the destination of a
 * received datagram, a DF datagram too big for a 1500-byte MTU refused
 * with a local error that carries the MTU, and a closed port answering a
 * connected socket with ECONNREFUSED and a queued port-unreachable record.
 *
 * Waiting here for UDP sockets: it moves to tests/vm/ once they exist. */
#define _GNU_SOURCE
#include "tap.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <kovra/errqueue.h>

#define WAIT_MS 5000

static int lo_setup(int mtu)
{
	struct ifreq ifr;
	int fd = socket(AF_INET, SOCK_DGRAM, 0), r = -1;

	if (fd < 0)
		return -1;
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "lo");
	if (ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
		ifr.ifr_flags |= IFF_UP;
		r = ioctl(fd, SIOCSIFFLAGS, &ifr);
	}
	if (r == 0 && mtu) {
		ifr.ifr_mtu = mtu;
		r = ioctl(fd, SIOCSIFMTU, &ifr);
	}
	close(fd);
	return r;
}

static int udp_bound(uint16_t port)
{
	struct sockaddr_in sin = { .sin_family = AF_INET, .sin_port = htons(port),
				   .sin_addr.s_addr = htonl(INADDR_LOOPBACK) };
	int fd = socket(AF_INET, SOCK_DGRAM, 0);

	if (fd >= 0 && bind(fd, (struct sockaddr *)&sin, sizeof(sin))) {
		close(fd);
		return -1;
	}
	return fd;
}

static void ttl_rules(void)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0), v, r;
	socklen_t len = sizeof(v);

	v = 0;
	r = setsockopt(fd, IPPROTO_IP, IP_TTL, &v, sizeof(v));
	check(r == -1 && errno == EINVAL, "ttl_0_einval", "r %d errno %d", r, errno);
	v = 256;
	r = setsockopt(fd, IPPROTO_IP, IP_TTL, &v, sizeof(v));
	check(r == -1 && errno == EINVAL, "ttl_256_einval", "r %d errno %d", r, errno);
	v = -1;
	r = setsockopt(fd, IPPROTO_IP, IP_TTL, &v, sizeof(v));
	v = 0;
	r |= getsockopt(fd, IPPROTO_IP, IP_TTL, &v, &len);
	check(r == 0 && v == 64 && len == sizeof(v), "ttl_default_reads_64", "r %d v %d", r, v);
	close(fd);
}

static void pktinfo_names_destination(void)
{
	int rx = udp_bound(4001), tx = socket(AF_INET, SOCK_DGRAM, 0), on = 1, found = 0;
	struct sockaddr_in to = { .sin_family = AF_INET, .sin_port = htons(4001),
				  .sin_addr.s_addr = htonl(INADDR_LOOPBACK) };
	char data[16], ctl[256];
	struct iovec iov = { data, sizeof(data) };
	struct msghdr msg = { .msg_iov = &iov, .msg_iovlen = 1, .msg_control = ctl,
			      .msg_controllen = sizeof(ctl) };
	struct pollfd p = { .fd = rx, .events = POLLIN };
	ssize_t n;

	setsockopt(rx, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
	n = sendto(tx, "hello", 5, 0, (struct sockaddr *)&to, sizeof(to));
	check(n == 5, "pktinfo_sent", "%zd errno %d", n, errno);
	poll(&p, 1, WAIT_MS);
	n = recvmsg(rx, &msg, MSG_DONTWAIT);
	for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); n == 5 && c; c = CMSG_NXTHDR(&msg, c)) {
		struct in_pktinfo pi;

		if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO)
			continue;
		memcpy(&pi, CMSG_DATA(c), sizeof(pi));
		found = pi.ipi_addr.s_addr == htonl(INADDR_LOOPBACK) &&
			pi.ipi_spec_dst.s_addr == htonl(INADDR_LOOPBACK) && pi.ipi_ifindex == 1;
	}
	check(found, "pktinfo_reports_destination", "n %zd", n);
	close(rx);
	close(tx);
}

/* Reads one error record; 0 when one came. */
static int read_error(int fd, struct sock_extended_err *ee, struct sockaddr_in *from)
{
	char data[64], ctl[256];
	struct iovec iov = { data, sizeof(data) };
	struct msghdr msg = { .msg_name = from, .msg_namelen = sizeof(*from), .msg_iov = &iov,
			      .msg_iovlen = 1, .msg_control = ctl, .msg_controllen = sizeof(ctl) };
	struct pollfd p = { .fd = fd, .events = 0 };

	poll(&p, 1, WAIT_MS);
	if (recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
		return -1;
	for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
		if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) {
			memcpy(ee, CMSG_DATA(c), sizeof(*ee));
			return 0;
		}
	}
	return -1;
}

static void pmtu_do_local_error(void)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0), v = IP_PMTUDISC_DO, on = 1, r;
	struct sockaddr_in to = { .sin_family = AF_INET, .sin_port = htons(4002),
				  .sin_addr.s_addr = htonl(INADDR_LOOPBACK) }, from;
	static char big[2000];
	struct sock_extended_err ee;
	ssize_t n;

	setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &v, sizeof(v));
	setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
	n = sendto(fd, big, sizeof(big), 0, (struct sockaddr *)&to, sizeof(to));
	check(n == -1 && errno == EMSGSIZE, "pmtu_do_emsgsize", "n %zd errno %d", n, errno);
	memset(&ee, 0, sizeof(ee));
	r = read_error(fd, &ee, &from);
	check(r == 0 && ee.ee_errno == EMSGSIZE && ee.ee_origin == SO_EE_ORIGIN_LOCAL &&
		      ee.ee_info == 1500,
	      "pmtu_local_error_carries_mtu", "r %d errno %u origin %u info %u", r, ee.ee_errno,
	      ee.ee_origin, ee.ee_info);
	close(fd);
}

static void closed_port_refused(void)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0), on = 1, r;
	struct sockaddr_in to = { .sin_family = AF_INET, .sin_port = htons(4003),
				  .sin_addr.s_addr = htonl(INADDR_LOOPBACK) }, from;
	struct sock_extended_err ee;
	struct pollfd p = { .fd = fd, .events = 0 };
	char buf[8];
	ssize_t n;

	setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
	r = connect(fd, (struct sockaddr *)&to, sizeof(to));
	check(r == 0, "connect_closed_port", "r %d errno %d", r, errno);
	n = send(fd, "x", 1, 0);
	check(n == 1, "send_to_closed_port", "n %zd errno %d", n, errno);
	poll(&p, 1, WAIT_MS);
	memset(&ee, 0, sizeof(ee));
	r = read_error(fd, &ee, &from);
	check(r == 0 && ee.ee_errno == ECONNREFUSED && ee.ee_origin == SO_EE_ORIGIN_ICMP &&
		      ee.ee_type == 3 && ee.ee_code == 3 && from.sin_port == htons(4003),
	      "port_unreachable_record", "r %d errno %u origin %u type %u code %u", r, ee.ee_errno,
	      ee.ee_origin, ee.ee_type, ee.ee_code);
	/* Another round: the pending error comes back on a read. */
	send(fd, "y", 1, 0);
	poll(&p, 1, WAIT_MS);
	n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
	check(n == -1 && errno == ECONNREFUSED, "connected_read_econnrefused", "n %zd errno %d", n,
	      errno);
	close(fd);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	if (unshare(CLONE_NEWNET) || lo_setup(1500)) {
		check(0, "setup", "errno %d", errno);
		return tap_end();
	}
	ttl_rules();
	pktinfo_names_destination();
	pmtu_do_local_error();
	closed_port_refused();
	return tap_end();
}
