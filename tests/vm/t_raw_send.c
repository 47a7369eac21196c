/* Raw IPv4 sends through the corked builder, in a namespace of their own
 * over its loopback device: an ICMP echo sent through a raw ICMP socket to
 * 127.0.0.1 comes back with its IP header (the socket seeing its own
 * request too); the unspecified address family is taken as IPv4; a
 * protocol-255 socket is header-included; a header-included packet above
 * the MTU leaves a local EMSGSIZE error carrying the MTU on the error
 * queue; and busybox ping, as root, gets its answer. */
#define _GNU_SOURCE
#include <errno.h>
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
#include <sys/time.h>
#include <unistd.h>
#include "tap.h"
#include "read_text.h"
#include "busybox_run.h"
#include "inet_loop.h"
#include "../../include/uapi/kovra/raw.h"
#include "../../include/uapi/kovra/errqueue.h"

/* A report the sender itself raised (the error queue's origin 1). */
#define ORIGIN_LOCAL 1

static void echo_round_trip(void)
{
	uint8_t req[64], buf[256];
	int fd = raw_socket(IPPROTO_ICMP), seen8 = 0, n;
	const struct iphdr *iph = (const struct iphdr *)buf;

	check(fd >= 0, "raw_icmp_socket", "errno %d", errno);
	n = send_to(fd, req, build_echo(req, 0x5151, 1), LOOPBACK);
	check(n == 24, "echo_sent", "%d", n);
	n = recv_icmp(fd, buf, sizeof(buf), ICMP_ECHOREPLY, 0x5151, &seen8);
	check(n == 44 && iph->version == 4 && iph->protocol == IPPROTO_ICMP &&
		      iph->saddr == LOOPBACK && iph->daddr == LOOPBACK && ntohs(iph->tot_len) == 44 &&
		      !memcmp(buf + 28, req + 8, 16) && csum(buf, 20) == 0,
	      "echo_reply_with_ip_header", "len %d proto %d tot_len %d", n, iph->protocol,
	      ntohs(iph->tot_len));
	check(seen8 == 1, "own_request_seen", "%d echo requests read", seen8);
	close(fd);
}

/* The unspecified family is taken as IPv4; a protocol-255 socket reports
 * itself header-included. */
static void family_and_flag(void)
{
	int fd = raw_socket(IPPROTO_ICMP), out = raw_socket(IPPROTO_RAW), n, one = 0;
	struct sockaddr_in sin = { .sin_family = AF_UNSPEC, .sin_addr.s_addr = LOOPBACK };
	socklen_t len = sizeof(one);
	uint8_t req[24];

	build_echo(req, 0x5160, 1);
	n = sendto(fd, req, 24, 0, (struct sockaddr *)&sin, sizeof(sin));
	check(n == 24, "sendto_unspec_family", "%d errno %d", n, errno);
	check(getsockopt(out, IPPROTO_IP, IP_HDRINCL, &one, &len) == 0 && one == 1,
	      "proto255_is_hdrincl", "errno %d val %d", errno, one);
	close(fd);
	close(out);
}

/* Above the device MTU: refused, and with IP_RECVERR a local error that
 * carries the MTU waits on the error queue. */
static void hdrincl_mtu(void)
{
	static uint8_t pkt[3000];
	struct iphdr *iph = (struct iphdr *)pkt;
	int out = raw_socket(IPPROTO_RAW), one = 1, n;
	char cbuf[256];
	uint8_t data[64];
	struct sockaddr_in from;
	struct iovec iov = { .iov_base = data, .iov_len = sizeof(data) };
	struct msghdr mh = { .msg_name = &from, .msg_namelen = sizeof(from), .msg_iov = &iov,
			     .msg_iovlen = 1, .msg_control = cbuf, .msg_controllen = sizeof(cbuf) };
	struct sock_extended_err *ee = NULL;

	setsockopt(out, IPPROTO_IP, IP_RECVERR, &one, sizeof(one));
	memset(pkt, 0, sizeof(pkt));
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->protocol = 253;
	iph->daddr = LOOPBACK;
	n = send_to(out, pkt, sizeof(pkt), LOOPBACK);
	check(n == -EMSGSIZE, "hdrincl_above_mtu", "%d", n);
	n = (int)recvmsg(out, &mh, MSG_ERRQUEUE | MSG_DONTWAIT);
	for (struct cmsghdr *c = CMSG_FIRSTHDR(&mh); n >= 0 && c; c = CMSG_NXTHDR(&mh, c))
		if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR)
			ee = (struct sock_extended_err *)CMSG_DATA(c);
	check(n == 0 && ee && ee->ee_errno == EMSGSIZE && ee->ee_origin == ORIGIN_LOCAL &&
		      ee->ee_info == 1500 && from.sin_addr.s_addr == LOOPBACK,
	      "hdrincl_above_mtu_local_error", "n %d errno %d ee %p errno %u origin %u info %u", n,
	      errno, (void *)ee, ee ? ee->ee_errno : 0, ee ? ee->ee_origin : 0,
	      ee ? ee->ee_info : 0);
	close(out);
}

/* busybox ping, as root, sends through a raw ICMP socket. */
static void busybox_ping(void)
{
	static char out[2048];
	char *argv[] = { "busybox", "ping", "-c", "1", "127.0.0.1", NULL };
	int st = busybox(argv, out, sizeof(out));

	check(st == 0 && strstr(out, "1 packets transmitted, 1 packets received"), "busybox_ping",
	      "status %d: %s", st, out);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	if (unshare(CLONE_NEWNET) || loopback_up(1500)) {
		check(0, "namespace_with_loopback", "errno %d", errno);
		return tap_end();
	}
	echo_round_trip();
	family_and_flag();
	hdrincl_mtu();
	busybox_ping();
	return tap_end();
}
