/* IPv4 fragmentation, reassembly and options over the loopback device of
 * a namespace of its own at MTU 1500: a 20000-byte raw datagram leaves in
 * fragments and reaches a raw receiver whole, counted in /proc/net/snmp;
 * a record-route option set on the socket is filled on the way out and on
 * the way in and survives fragmentation in the first fragment only; the
 * socket options read back as the user gave them; a user source route
 * with pointer 5 is refused; the reassembly thresholds cannot cross. */
#define _GNU_SOURCE
#include "lib/netframe.h"	/* before netinet/ip_icmp.h and its field macros */
#include <errno.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <arpa/inet.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include "tap.h"
#include "read_text.h"
#include "inet_loop.h"

#define PROTO 253
#define BIG 20000

static uint8_t pattern(unsigned int i)
{
	return (uint8_t)(i * 7 + (i >> 9));
}

/* The next datagram of protocol PROTO carrying tag in its first payload
 * byte: its length, or -1. */
static int recv_tagged(int fd, uint8_t *buf, size_t size, uint8_t tag)
{
	for (;;) {
		ssize_t n = recv(fd, buf, size, 0);
		const struct iphdr *iph = (const struct iphdr *)buf;

		if (n < 0)
			return -1;
		if (n > iph->ihl * 4 && buf[iph->ihl * 4] == tag)
			return (int)n;
	}
}

static void big_datagram(void)
{
	static uint8_t out[BIG], in[BIG + 100];
	int tx = raw_socket(PROTO), rx = raw_socket(PROTO), n, ok = 1;
	long creates = nf_snmp("Ip", "FragCreates"), oks = nf_snmp("Ip", "ReasmOKs");
	long fragoks = nf_snmp("Ip", "FragOKs"), reqds = nf_snmp("Ip", "ReasmReqds");

	check(tx >= 0 && rx >= 0, "raw_sockets", "errno %d", errno);
	for (unsigned int i = 0; i < BIG; i++)
		out[i] = pattern(i);
	out[0] = 0x11;
	n = send_to(tx, out, BIG, LOOPBACK);
	check(n == BIG, "big_sent", "%d", n);
	n = recv_tagged(rx, in, sizeof(in), 0x11);
	const struct iphdr *iph = (const struct iphdr *)in;
	check(n == BIG + 20 && ntohs(iph->tot_len) == BIG + 20 && !(ntohs(iph->frag_off) & 0x3fff) &&
		      csum(in, 20) == 0,
	      "big_received_whole", "len %d tot_len %d frag_off %#x", n, ntohs(iph->tot_len),
	      ntohs(iph->frag_off));
	for (int i = 1; n == BIG + 20 && i < BIG; i++)
		ok &= in[20 + i] == pattern((unsigned int)i);
	check(ok, "big_payload_intact", "bytes differ");
	/* 20000 bytes in pieces of 1480: 14 fragments, reassembled once
	 * (the sender's own socket sees the same datagram). */
	check(nf_snmp("Ip", "FragCreates") - creates == 14, "frag_creates",
	      "+%ld", nf_snmp("Ip", "FragCreates") - creates);
	check(nf_snmp("Ip", "FragOKs") - fragoks == 1, "frag_oks", "+%ld",
	      nf_snmp("Ip", "FragOKs") - fragoks);
	check(nf_snmp("Ip", "ReasmOKs") - oks == 1, "reasm_oks", "+%ld",
	      nf_snmp("Ip", "ReasmOKs") - oks);
	check(nf_snmp("Ip", "ReasmReqds") - reqds == 14, "reasm_reqds", "+%ld",
	      nf_snmp("Ip", "ReasmReqds") - reqds);
	close(tx);
	close(rx);
}

/* Record route with room for two addresses. */
static const uint8_t rr_opt[12] = { 7, 11, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0 };

static void record_route(void)
{
	static uint8_t out[4000], in[4200];
	int tx = raw_socket(PROTO), rx = raw_socket(PROTO), n, r;
	uint8_t got[40];
	socklen_t glen = sizeof(got);
	uint32_t lo = LOOPBACK;

	r = setsockopt(tx, IPPROTO_IP, IP_OPTIONS, rr_opt, sizeof(rr_opt));
	check(r == 0, "set_record_route", "errno %d", errno);
	r = getsockopt(tx, IPPROTO_IP, IP_OPTIONS, got, &glen);
	check(r == 0 && glen == sizeof(rr_opt) && !memcmp(got, rr_opt, sizeof(rr_opt)),
	      "get_record_route_as_given", "r %d len %u ptr %u", r, glen, got[2]);

	/* Small: the sender fills the first slot, the receiver the second. */
	memset(out, 0, sizeof(out));
	out[0] = 0x22;
	n = send_to(tx, out, 64, LOOPBACK);
	n = recv_tagged(rx, in, sizeof(in), 0x22);
	const struct iphdr *iph = (const struct iphdr *)in;
	/* (Local delivery leaves the header sum as the sender wrote it.) */
	check(n == 64 + 32 && iph->ihl == 8 && in[20] == 7 && in[21] == 11 && in[22] == 12 &&
		      !memcmp(in + 23, &lo, 4) && !memcmp(in + 27, &lo, 4) && in[31] == 0,
	      "record_route_filled", "len %d ihl %d ptr %d slots %08x %08x end %d", n, iph->ihl,
	      in[22], ntohl(*(uint32_t *)(in + 23)), ntohl(*(uint32_t *)(in + 27)), in[31]);

	/* Fragmented: record route is not copied into later fragments, so
	 * the datagram carries the first fragment's. */
	out[0] = 0x33;
	for (unsigned int i = 1; i < sizeof(out); i++)
		out[i] = pattern(i);
	n = send_to(tx, out, sizeof(out), LOOPBACK);
	check(n == (int)sizeof(out), "record_route_big_sent", "%d", n);
	n = recv_tagged(rx, in, sizeof(in), 0x33);
	check(n == (int)sizeof(out) + 32 && iph->ihl == 8 && in[20] == 7 && in[22] == 12 &&
		      !memcmp(in + 32 + 1, out + 1, sizeof(out) - 1),
	      "record_route_fragmented", "len %d ihl %d ptr %d", n, iph->ihl, in[22]);
	close(tx);
	close(rx);
}

static void user_options(void)
{
	static const struct {
		const char *name;
		uint8_t opt[40];
		unsigned int len;
		int err;
	} cases[] = {
		/* A loose source route must start at pointer 4. */
		{ "lsrr_pointer_5", { 131, 7, 5, 10, 0, 0, 2, 0 }, 8, EINVAL },
		{ "lsrr_short", { 131, 3, 4, 0 }, 4, EINVAL },
		{ "lsrr_ragged", { 131, 9, 4, 10, 0, 0, 2, 10, 0, 0, 0, 0 }, 12, EINVAL },
		{ "rr_pointer_3", { 7, 7, 3, 0, 0, 0, 0, 0 }, 8, EINVAL },
		{ "ts_flags_0", { 68, 8, 5, 0, 0, 0, 0, 0 }, 8, 0 },
		{ "router_alert", { 148, 4, 0, 0 }, 4, 0 },
		{ "two_record_routes", { 7, 7, 4, 0, 0, 0, 0, 7, 7, 4, 0, 0, 0, 0, 0, 0 }, 16, EINVAL },
		{ "length_past_end", { 7, 9, 4, 0 }, 4, EINVAL },
		{ "too_long", { 0 }, 41, EINVAL },
	};
	int fd = socket(AF_INET, SOCK_DGRAM, 0);

	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		uint8_t buf[44] = { 0 };
		int r;

		memcpy(buf, cases[i].opt, sizeof(cases[i].opt));
		r = setsockopt(fd, IPPROTO_IP, IP_OPTIONS, buf, cases[i].len);
		check(cases[i].err ? r < 0 && errno == cases[i].err : r == 0, cases[i].name,
		      "r %d errno %d", r, errno);
	}

	/* A source route of three addresses: the first becomes the first
	 * hop, and reading the option back gives the route as written. */
	static const uint8_t lsrr[16] = { 131, 15, 4, 10, 0, 0, 7, 10, 0, 0, 8, 10, 0, 0, 9, 0 };
	uint8_t got[40];
	socklen_t glen = sizeof(got);
	int r = setsockopt(fd, IPPROTO_IP, IP_OPTIONS, lsrr, sizeof(lsrr));
	check(r == 0, "lsrr_three_addresses", "errno %d", errno);
	r = getsockopt(fd, IPPROTO_IP, IP_OPTIONS, got, &glen);
	check(r == 0 && glen == sizeof(lsrr) && !memcmp(got, lsrr, sizeof(lsrr)), "lsrr_read_back",
	      "r %d len %u: %u.%u.%u.%u", r, glen, got[3], got[4], got[5], got[6]);
	/* An empty option clears. */
	r = setsockopt(fd, IPPROTO_IP, IP_OPTIONS, NULL, 0);
	glen = sizeof(got);
	check(r == 0 && getsockopt(fd, IPPROTO_IP, IP_OPTIONS, got, &glen) == 0 && glen == 0,
	      "options_cleared", "r %d len %u", r, glen);
	close(fd);
}

static void thresholds(void)
{
	char high[32], low[32], text[32];
	long r;

	check(read_text("/proc/sys/net/ipv4/ipfrag_high_thresh", high, sizeof(high)) > 0 &&
		      read_text("/proc/sys/net/ipv4/ipfrag_low_thresh", low, sizeof(low)) > 0,
	      "thresholds_readable", "errno %d", errno);
	check(atol(high) == 4194304 && atol(low) == 3145728, "threshold_defaults", "%ld %ld",
	      atol(high), atol(low));
	snprintf(text, sizeof(text), "%ld\n", atol(high) + 1);
	r = write_text("/proc/sys/net/ipv4/ipfrag_low_thresh", text);
	check(r == -EINVAL, "low_above_high_refused", "%ld", r);
	snprintf(text, sizeof(text), "%ld\n", atol(low) - 1);
	r = write_text("/proc/sys/net/ipv4/ipfrag_high_thresh", text);
	check(r == -EINVAL, "high_below_low_refused", "%ld", r);
	r = write_text("/proc/sys/net/ipv4/ipfrag_low_thresh", "1000\n");
	check(r > 0, "low_lowered", "%ld", r);
	check(read_text("/proc/sys/net/ipv4/ipfrag_time", text, sizeof(text)) > 0 &&
		      atol(text) == 30,
	      "ipfrag_time_30", "%s", text);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	if (unshare(CLONE_NEWNET) || loopback_up(1500)) {
		check(0, "namespace_with_loopback", "errno %d", errno);
		return tap_end();
	}
	big_datagram();
	record_route();
	user_options();
	thresholds();
	return tap_end();
}
