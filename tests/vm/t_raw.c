/* Raw IPv4 sockets in a namespace of their own, over its loopback device:
 * an ICMP echo sent as a whole packet to 127.0.0.1 is seen by a raw ICMP
 * socket, and so is the reply, with its IP header, unless the socket's
 * type filter hides type 8 (the request); a header-included packet leaves
 * as built (only a missing source, identifier, length and checksum are
 * filled in), while a header length beyond the message or a packet above
 * the MTU is refused; the send, bind and option errors; and /proc/net/raw
 * lists the sockets.  (Sends through the corked builder are in
 * t_raw_send.) */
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
#include "inet_loop.h"
#include "../../include/uapi/kovra/raw.h"

/* An echo request as a whole IPv4 packet through the protocol-255 socket
 * out (whose header the kernel completes). */
static int send_echo_packet(int out, uint8_t *req, uint16_t id, uint16_t seq)
{
	uint8_t pkt[44] = { 0 };
	struct iphdr *iph = (struct iphdr *)pkt;

	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->protocol = IPPROTO_ICMP;
	iph->daddr = LOOPBACK;
	build_echo(pkt + 20, id, seq);
	memcpy(req, pkt + 20, 24);
	return send_to(out, pkt, sizeof(pkt), LOOPBACK);
}

static void echo_round_trip(void)
{
	uint8_t req[64], buf[256];
	int fd = raw_socket(IPPROTO_ICMP), out = raw_socket(IPPROTO_RAW), seen8 = 0, n, avail = -1;
	const struct iphdr *iph = (const struct iphdr *)buf;

	check(fd >= 0 && out >= 0, "raw_sockets", "errno %d", errno);
	n = send_echo_packet(out, req, 0x5151, 1);
	check(n == 44, "echo_sent", "%d", n);
	n = recv_icmp(fd, buf, sizeof(buf), ICMP_ECHOREPLY, 0x5151, &seen8);
	check(n == 44 && iph->version == 4 && iph->protocol == IPPROTO_ICMP &&
		      iph->saddr == LOOPBACK && iph->daddr == LOOPBACK && ntohs(iph->tot_len) == 44 &&
		      !memcmp(buf + 28, req + 8, 16) && csum(buf, 20) == 0,
	      "echo_reply_with_ip_header", "len %d proto %d tot_len %d", n, iph->protocol,
	      ntohs(iph->tot_len));
	check(seen8 == 1, "own_request_seen", "%d echo requests read", seen8);

	/* Filter bit 8: the request is hidden, the reply still comes. */
	{
		struct icmp_filter f = { .data = 1u << ICMP_ECHO };
		uint32_t got = 0;
		socklen_t len = sizeof(got);

		check(setsockopt(fd, SOL_RAW, ICMP_FILTER, &f, sizeof(f)) == 0, "filter_set", "errno %d",
		      errno);
		check(getsockopt(fd, SOL_RAW, ICMP_FILTER, &got, &len) == 0 && len == 4 &&
			      got == 1u << ICMP_ECHO,
		      "filter_get", "len %u mask %#x", len, got);
		seen8 = 0;
		send_echo_packet(out, req, 0x5152, 2);
		n = recv_icmp(fd, buf, sizeof(buf), ICMP_ECHOREPLY, 0x5152, &seen8);
		check(n == 44 && seen8 == 0, "filter_hides_echo_request", "len %d requests %d", n, seen8);
		/* The next reply waits whole in the queue: FIONREAD gives its
		 * length, IP header included. */
		send_echo_packet(out, req, 0x5153, 3);
		for (int i = 0; i < 10000 && avail <= 0; i++) {
			if (ioctl(fd, FIONREAD, &avail) < 0)
				break;
			if (avail <= 0)
				usleep(1000);
		}
		check(avail == 44, "fionread_first_packet", "%d", avail);
	}
	close(fd);
	close(out);
}

static void filter_options(void)
{
	int fd = raw_socket(IPPROTO_ICMP), udp = raw_socket(IPPROTO_UDP);
	uint32_t mask = 0xffffffff, got = 0;
	uint16_t low = 0;
	socklen_t len = sizeof(got);
	int neg = -1;

	setsockopt(fd, SOL_RAW, ICMP_FILTER, &mask, 4);
	check(setsockopt(fd, SOL_RAW, ICMP_FILTER, &low, 2) == 0 &&
		      getsockopt(fd, SOL_RAW, ICMP_FILTER, &got, &len) == 0 && got == 0xffff0000u,
	      "filter_two_bytes_set_low_half", "mask %#x", got);
	len = 2;
	got = 0;
	check(getsockopt(fd, SOL_RAW, ICMP_FILTER, &got, &len) == 0 && len == 2 && got == 0,
	      "filter_get_short", "len %u got %#x", len, got);
	check(getsockopt(fd, SOL_RAW, ICMP_FILTER, &got, (socklen_t *)&neg) < 0 && errno == EINVAL,
	      "filter_get_negative_length", "errno %d", errno);
	check(setsockopt(fd, SOL_RAW, 2, &mask, 4) < 0 && errno == ENOPROTOOPT,
	      "raw_option_unknown", "errno %d", errno);
	check(setsockopt(udp, SOL_RAW, ICMP_FILTER, &mask, 4) < 0 && errno == EOPNOTSUPP,
	      "filter_only_for_icmp", "errno %d", errno);
	close(fd);
	close(udp);
}

static void send_errors(void)
{
	static uint8_t big[70000];
	int fd = raw_socket(IPPROTO_ICMP), n;
	struct sockaddr_in sin = { .sin_family = AF_INET6, .sin_addr.s_addr = LOOPBACK };
	uint8_t req[24];

	build_echo(req, 0x5160, 1);
	n = sendto(fd, req, 24, 0, (struct sockaddr *)&sin, sizeof(sin));
	check(n < 0 && errno == EAFNOSUPPORT, "sendto_wrong_family", "%d errno %d", n, errno);
	sin.sin_family = AF_INET;
	n = sendto(fd, req, 24, 0, (struct sockaddr *)&sin, 15);
	check(n < 0 && errno == EINVAL, "sendto_short_address", "%d errno %d", n, errno);
	n = send(fd, req, 24, 0);
	check(n < 0 && errno == EDESTADDRREQ, "send_unconnected", "%d errno %d", n, errno);
	n = sendto(fd, big, 65536, 0, (struct sockaddr *)&sin, sizeof(sin));
	check(n < 0 && errno == EMSGSIZE, "send_too_long", "%d errno %d", n, errno);
	n = sendto(fd, req, 24, MSG_OOB, (struct sockaddr *)&sin, sizeof(sin));
	check(n < 0 && errno == EOPNOTSUPP, "send_oob", "%d errno %d", n, errno);
	close(fd);
}

static void bind_rules(void)
{
	int fd = raw_socket(IPPROTO_ICMP);
	struct sockaddr_in sin = { .sin_family = AF_INET, .sin_addr.s_addr = htonl(0x0a090909) };
	socklen_t len = sizeof(sin);

	check(bind(fd, (struct sockaddr *)&sin, sizeof(sin)) < 0 && errno == EADDRNOTAVAIL,
	      "bind_nonlocal", "errno %d", errno);
	sin.sin_addr.s_addr = htonl(0x7f000002);
	check(bind(fd, (struct sockaddr *)&sin, sizeof(sin)) == 0 &&
		      getsockname(fd, (struct sockaddr *)&sin, &len) == 0 &&
		      sin.sin_addr.s_addr == htonl(0x7f000002) && ntohs(sin.sin_port) == IPPROTO_ICMP,
	      "bind_local", "errno %d addr %#x port %u", errno, ntohl(sin.sin_addr.s_addr),
	      ntohs(sin.sin_port));
	check(bind(fd, (struct sockaddr *)&sin, 15) < 0 && errno == EINVAL, "bind_short_address",
	      "errno %d", errno);
	close(fd);
}

/* A user-built echo request through a protocol-255 socket, seen by an
 * ICMP raw socket as the host receives it. */
static void hdrincl(void)
{
	uint8_t pkt[64], buf[256];
	struct iphdr *iph = (struct iphdr *)pkt;
	const struct iphdr *got = (const struct iphdr *)buf;
	int out = raw_socket(IPPROTO_RAW), in = raw_socket(IPPROTO_ICMP), n;

	memset(pkt, 0, sizeof(pkt));
	iph->version = 4;
	iph->ihl = 5;
	iph->tos = 0x10;
	iph->ttl = 33;
	iph->id = htons(0x1234);
	iph->protocol = IPPROTO_ICMP;
	iph->daddr = LOOPBACK;
	/* saddr, tot_len and check left 0 for the kernel. */
	build_echo(pkt + 20, 0x5170, 9);
	n = send_to(out, pkt, 44, LOOPBACK);
	check(n == 44, "hdrincl_sent", "%d", n);
	n = recv_icmp(in, buf, sizeof(buf), ICMP_ECHO, 0x5170, NULL);
	check(n == 44 && got->tos == 0x10 && got->ttl == 33 && got->id == htons(0x1234) &&
		      got->saddr == LOOPBACK && ntohs(got->tot_len) == 44 && csum(buf, 20) == 0 &&
		      !memcmp(buf + 20, pkt + 20, 24),
	      "hdrincl_leaves_as_built", "len %d tos %#x ttl %d id %#x saddr %#x", n, got->tos,
	      got->ttl, ntohs(got->id), ntohl(got->saddr));

	/* An identifier of 0 without DF is filled in. */
	iph->id = 0;
	build_echo(pkt + 20, 0x5171, 10);
	send_to(out, pkt, 44, LOOPBACK);
	n = recv_icmp(in, buf, sizeof(buf), ICMP_ECHO, 0x5171, NULL);
	check(n == 44 && got->id != 0 && csum(buf, 20) == 0, "hdrincl_fills_identifier",
	      "len %d id %#x", n, ntohs(got->id));

	/* A header length of 60 bytes in a 40-byte message. */
	iph->ihl = 15;
	n = send_to(out, pkt, 40, LOOPBACK);
	check(n == -EINVAL, "hdrincl_ihl_beyond_message", "%d", n);
	iph->ihl = 5;
	close(out);
	close(in);
}
/* Above the device MTU: refused. */
static void hdrincl_mtu(void)
{
	static uint8_t pkt[3000];
	struct iphdr *iph = (struct iphdr *)pkt;
	int out = raw_socket(IPPROTO_RAW), n;

	memset(pkt, 0, sizeof(pkt));
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->protocol = 253;
	iph->daddr = LOOPBACK;
	n = send_to(out, pkt, sizeof(pkt), LOOPBACK);
	check(n == -EMSGSIZE, "hdrincl_above_mtu", "%d", n);
	close(out);
}

/* /proc/net/raw: the header, then one line per socket with the protocol
 * as the local port. */
static void proc_raw(void)
{
	static char text[8192];
	int fd = raw_socket(IPPROTO_ICMP), udp = raw_socket(IPPROTO_UDP);
	struct sockaddr_in sin = { .sin_family = AF_INET, .sin_addr.s_addr = LOOPBACK };
	int r;

	bind(udp, (struct sockaddr *)&sin, sizeof(sin));
	r = read_whole("/proc/net/raw", text, sizeof(text));
	check(r > 0 && !strncmp(text, "  sl  local_address rem_address   st tx_queue rx_queue tr "
					"tm->when retrnsmt   uid  timeout inode ref pointer drops\n",
				 strlen("  sl  local_address rem_address   st tx_queue rx_queue tr "
					"tm->when retrnsmt   uid  timeout inode ref pointer drops\n")),
	      "proc_raw_header", "%.80s", text);
	check(r > 0 && strstr(text, "   1: 00000000:0001 00000000:0000 07 ") &&
		      strstr(text, "  17: 0100007F:0011 00000000:0000 07 "),
	      "proc_raw_lists_sockets", "%s", text);
	close(fd);
	close(udp);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	if (unshare(CLONE_NEWNET) || loopback_up(1500)) {
		check(0, "namespace_with_loopback", "errno %d", errno);
		return tap_end();
	}
	echo_round_trip();
	filter_options();
	send_errors();
	bind_rules();
	hdrincl();
	hdrincl_mtu();
	proc_raw();
	return tap_end();
}
