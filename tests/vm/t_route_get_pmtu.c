/* A learned path MTU in a route query: the peer 10.0.0.2 behind the
 * network test double's tap answers an echo reply of ours with
 * "fragmentation needed, MTU 1000"; a query for 10.0.0.2 then reports
 * 1000 as the route's MTU metric, until the route cache is flushed. */
#define _GNU_SOURCE
#include "tap.h"
#include "lib/netframe.h"
#include "read_text.h"
#include "route_query.h"

#include <fcntl.h>
#include <unistd.h>

#define WAIT_MS 5000

/* The reply to a fresh echo request (answering ARP on the way): frames
 * are handled in order, so whatever came before has been handled. */
static int sync_echo(struct nf_tap *t, uint16_t id)
{
	static uint8_t frame[NF_MAX_FRAME];
	struct nf_frame f;

	if (nf_tap_send_echo(t, NF_HOST_IP, id, 0, NULL, 0))
		return 0;
	return nf_tap_expect(t, frame, sizeof(frame), &f, nf_match_icmp_echo_reply, &id, 1, NULL,
			     WAIT_MS) > 0;
}

/* "Fragmentation needed" from the peer about an echo reply we sent it. */
static int send_frag_needed(struct nf_tap *t, uint16_t mtu)
{
	static uint8_t frame[NF_MAX_FRAME], quote[NF_IP_HLEN + NF_ICMP_HLEN];
	struct nf_ip outer = { .saddr = NF_PEER_IP, .daddr = NF_HOST_IP, .proto = 1, .ttl = 64 };
	unsigned int n;

	memset(quote, 0, sizeof(quote));
	quote[0] = 0x45;
	quote[2] = 0x05;		/* tot_len 1400 */
	quote[3] = 0x78;
	quote[6] = 0x40;		/* DF */
	quote[8] = 64;
	quote[9] = 1;			/* ICMP, an echo reply (type 0) */
	memcpy(quote + 12, &(uint32_t){ NF_HOST_IP }, 4);
	memcpy(quote + 16, &(uint32_t){ NF_PEER_IP }, 4);
	{
		uint16_t sum = nf_csum(quote, NF_IP_HLEN);

		quote[10] = (uint8_t)(sum >> 8);
		quote[11] = (uint8_t)sum;
	}
	n = nf_build_icmp(frame, t->mac, nf_peer_mac, &outer, NF_ICMP_UNREACH, 4, mtu, quote,
			  sizeof(quote));
	return n ? nf_tap_send(t, frame, n) : -EMSGSIZE;
}

int main(int argc, char **argv)
{
	struct rq q = { .dst = NF_PEER_IP };
	struct rq_reply r;
	struct nf_tap t;
	long e;
	int fd;

	tap_start(argv[0]);
	e = nf_tap_setup(&t);
	check(e == 0, "tap_setup", "got %ld", e);
	if (e)
		return tap_end();
	fd = nl_open(NETLINK_ROUTE);
	e = fd >= 0 ? nl_bind(fd, 0, 0) : fd;
	check(e == 0, "route_socket", "got %ld", e);
	if (e == 0) {
		e = route_query(fd, &q, &r);
		check(e == 0 && r.oif == (uint32_t)t.ifindex && r.mtu == 0, "no_mtu_before",
		      "got %ld oif %u mtu %u", e, r.oif, r.mtu);

		e = send_frag_needed(&t, 1000);
		check(e == 0 && sync_echo(&t, 0x6101), "frag_needed_sent", "got %ld", e);
		e = route_query(fd, &q, &r);
		check(e == 0 && r.has_metrics && r.mtu == 1000, "learned_mtu_reported",
		      "got %ld metrics %d mtu %u", e, r.has_metrics, r.mtu);

		/* A flush forgets what was learned. */
		e = write_text("/proc/sys/net/ipv4/route/flush", "1\n");
		if (e > 0)
			e = route_query(fd, &q, &r);
		check(e == 0 && r.mtu == 0, "forgotten_after_flush", "got %ld mtu %u", e, r.mtu);
		close(fd);
	}
	nf_tap_teardown(&t);
	return tap_end();
}
