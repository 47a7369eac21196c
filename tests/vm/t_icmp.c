/* ICMP and IPv4 delivery through the network test double's tap, with the
 * test as the peer 10.0.0.2: an echo request draws an ARP request for the
 * sender and, once it is answered, the echo reply; an unknown protocol
 * draws one protocol unreachable that quotes the packet within 576 bytes;
 * broadcast echoes and non-first fragments draw nothing; errors are
 * limited per destination (a burst of six, then one per 250 ticks) while
 * echo replies are not; and 20 000 mutated ARP, IPv4 and ICMP frames
 * leave the kernel running with counters that add up. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "tap.h"
#include "wait_for.h"
#include "read_text.h"
#include "lib/netframe.h"

#define WAIT_MS 5000

static uint16_t echo_id = 0x4000;

/* An echo request and its reply (answering ARP on the way): 1 when the
 * reply came, with the right identifier, sequence and data. */
static int ping(struct nf_tap *t, uint16_t seq, unsigned int dlen, struct nf_frame *f)
{
	static uint8_t data[1400], frame[NF_MAX_FRAME];
	uint16_t id = ++echo_id;

	for (unsigned int i = 0; i < dlen; i++)
		data[i] = (uint8_t)(i * 7 + seq);
	if (nf_tap_send_echo(t, NF_HOST_IP, id, seq, data, dlen))
		return 0;
	if (nf_tap_expect(t, frame, sizeof(frame), f, nf_match_icmp_echo_reply, &id, 1, NULL,
			  WAIT_MS) <= 0)
		return 0;
	return f->icmp_seq == seq && f->icmp_data_len == dlen && !memcmp(f->icmp_data, data, dlen) &&
	       f->ip_csum_ok && f->icmp_csum_ok && f->saddr == NF_HOST_IP && f->daddr == NF_PEER_IP;
}

static void echo_and_arp(struct nf_tap *t)
{
	uint8_t frame[NF_MAX_FRAME];
	struct nf_frame f;
	long in_echos = nf_snmp("Icmp", "InEchos"), out_reps = nf_snmp("Icmp", "OutEchoReps");
	int r, n;

	/* The first request: np0 must ask who 10.0.0.2 is before replying. */
	r = nf_tap_send_echo(t, NF_HOST_IP, 0x1111, 1, "abcd", 4);
	check(r == 0, "echo_sent", "%d", r);
	n = nf_tap_recv(t, frame, sizeof(frame), WAIT_MS);
	nf_parse(frame, (unsigned int)(n > 0 ? n : 0), &f);
	check(n > 0 && f.is_arp && f.arp_op == NF_ARP_REQUEST && f.arp_tip == NF_PEER_IP &&
		      f.arp_sip == NF_HOST_IP && !memcmp(f.dst, nf_bcast_mac, 6),
	      "arp_request_for_sender", "len %d arp %d op %d", n, f.is_arp, f.arp_op);
	if (f.is_arp)
		nf_tap_answer_arp(t, &f);
	n = nf_tap_expect(t, frame, sizeof(frame), &f, nf_match_icmp_echo_reply, NULL, 1, NULL, WAIT_MS);
	check(n > 0 && f.icmp_id == 0x1111 && f.icmp_seq == 1 && f.icmp_data_len == 4 &&
		      !memcmp(f.icmp_data, "abcd", 4) && !memcmp(f.dst, nf_peer_mac, 6),
	      "echo_reply_after_arp", "len %d id %#x", n, f.icmp_id);
	check(nf_snmp("Icmp", "InEchos") - in_echos == 1 && nf_snmp("Icmp", "OutEchoReps") - out_reps == 1,
	      "echo_counters", "InEchos +%ld OutEchoReps +%ld", nf_snmp("Icmp", "InEchos") - in_echos,
	      nf_snmp("Icmp", "OutEchoReps") - out_reps);
	/* A large echo comes back whole. */
	check(ping(t, 2, 1400, &f), "large_echo", "id %#x seq %u len %u", f.icmp_id, f.icmp_seq,
	      f.icmp_data_len);
}

static int match_unreach(const struct nf_frame *f, void *arg)
{
	return f->is_icmp && f->icmp_type == NF_ICMP_UNREACH;
}

/* Sends an IPv4 packet of protocol proto from the peer with dlen bytes. */
static int send_proto(struct nf_tap *t, uint8_t proto, uint32_t daddr, uint16_t frag_off,
		      unsigned int dlen)
{
	static uint8_t data[1400], frame[NF_MAX_FRAME];
	struct nf_ip ip = { .saddr = NF_PEER_IP, .daddr = daddr, .proto = proto, .ttl = 64,
			    .id = 0x777, .frag_off = frag_off };
	unsigned int len;

	memset(data, 0xab, dlen);
	len = nf_build_ip(frame, t->mac, nf_peer_mac, &ip, data, dlen);
	return len ? nf_tap_send(t, frame, len) : -EMSGSIZE;
}

/* What np0 sends before the reply to a fresh echo request: frames are
 * handled in order, so anything an earlier frame drew comes first. */
static int frames_before_sync(struct nf_tap *t, int want_unreach, struct nf_frame *last)
{
	return nf_tap_frames_before_echo(t, ++echo_id, want_unreach ? match_unreach : NULL, NULL,
					 last, WAIT_MS);
}

static void errors(struct nf_tap *t)
{
	struct nf_frame f;
	long unknown = nf_snmp("Ip", "InUnknownProtos"), inerr = nf_snmp("Icmp", "InErrors");
	int n;

	/* Protocol 253: one protocol unreachable quoting the header. */
	send_proto(t, 253, NF_HOST_IP, 0, 16);
	n = frames_before_sync(t, 1, &f);
	check(n == 1 && f.icmp_code == 2 && f.tos == 0xc0 && f.icmp_data_len == 20 + 16 &&
		      f.icmp_data[9] == 253,
	      "protocol_unreachable", "n %d code %d tos %#x quoted %u", n, f.icmp_code, f.tos,
	      f.icmp_data_len);
	check(nf_snmp("Ip", "InUnknownProtos") - unknown == 1, "unknown_proto_counted", "%ld",
	      nf_snmp("Ip", "InUnknownProtos") - unknown);

	/* A big offending packet: the error is cut to 576 bytes. */
	send_proto(t, 253, NF_HOST_IP, 0, 1400);
	n = frames_before_sync(t, 1, &f);
	check(n == 1 && f.tot_len == 576, "error_within_576", "n %d tot_len %u", n, f.tot_len);

	/* A fragment with a non-zero offset never draws an error. */
	send_proto(t, 253, NF_HOST_IP, 10, 16);
	check(frames_before_sync(t, 1, NULL) == 0, "no_error_for_later_fragment", "an error came");
	check(nf_snmp("Ip", "ReasmReqds") >= 1, "fragment_counted", "%ld", nf_snmp("Ip", "ReasmReqds"));

	/* An echo to the broadcast address: an ICMP error, no reply. */
	nf_tap_send_echo(t, NF_BCAST_IP, 0x2222, 1, NULL, 0);
	check(frames_before_sync(t, 0, NULL) == 0, "broadcast_echo_unanswered", "answered");
	check(nf_snmp("Icmp", "InErrors") - inerr == 1, "broadcast_echo_is_error", "%ld",
	      nf_snmp("Icmp", "InErrors") - inerr);
}

/* Bursts: protocol unreachables to one host stop after six; echo replies
 * keep coming. */
static void rate_limits(struct nf_tap *t)
{
	struct nf_frame f;
	int got, replies = 0;
	long long start, secs;

	sleep(7);	/* a full per-destination bucket again: six seconds' worth */
	start = wait_for_now_ns();
	for (int i = 0; i < 10; i++)
		send_proto(t, 253, NF_HOST_IP, 0, 8);
	got = frames_before_sync(t, 1, NULL);
	/* Six, and one more for each second (250 ticks) the guest spent. */
	secs = (wait_for_now_ns() - start) / 1000000000LL;
	check(got >= 6 && got <= 6 + secs + 1, "unreachable_burst", "%d in %lld s", got, secs);
	for (int i = 0; i < 20; i++)
		replies += ping(t, (uint16_t)(100 + i), 8, &f);
	check(replies == 20, "echo_replies_unlimited", "%d", replies);
}

/* 20 000 mutated frames from a fixed seed; then the host still answers
 * and every frame it took is counted once. */
static void mutations(struct nf_tap *t)
{
	static uint8_t frame[NF_MAX_FRAME], out[NF_MAX_FRAME];
	uint64_t seed = 0x6b6f7672613935ull;
	long in0 = nf_snmp("Ip", "InReceives");
	long sent_ip = 0;
	struct nf_frame f;
	int n;

	for (int i = 0; i < 20000; i++) {
		struct nf_ip ip = { .saddr = NF_PEER_IP, .daddr = NF_HOST_IP, .proto = 1, .ttl = 64 };
		uint32_t r = nf_rand(&seed);
		unsigned int len, flips;

		if (r % 3 == 0) {
			static const uint8_t zero[6];

			len = nf_build_arp(frame, nf_bcast_mac, nf_peer_mac, NF_ARP_REQUEST, nf_peer_mac,
					   NF_PEER_IP, zero, NF_HOST_IP);
		} else if (r % 3 == 1) {
			ip.proto = (uint8_t)nf_rand(&seed);
			len = nf_build_ip(frame, t->mac, nf_peer_mac, &ip, "mutation", 8);
		} else {
			len = nf_build_icmp(frame, t->mac, nf_peer_mac, &ip, (uint8_t)(nf_rand(&seed) % 20),
					    (uint8_t)(nf_rand(&seed) % 17), nf_rand(&seed), "mutation", 8);
		}
		/* Flip up to four bytes past the Ethernet addresses, and
		 * sometimes cut the frame short. */
		flips = nf_rand(&seed) % 5;
		for (unsigned int k = 0; k < flips; k++)
			frame[12 + nf_rand(&seed) % (len - 12)] ^= (uint8_t)(1 + nf_rand(&seed) % 255);
		if (nf_rand(&seed) % 8 == 0)
			len = NF_ETH_HLEN + nf_rand(&seed) % (len - NF_ETH_HLEN + 1);
		if (frame[12] == 0x08 && frame[13] == 0x00)
			sent_ip++;
		nf_tap_send(t, frame, len);
		/* Drain what the host answers, answering its ARP requests. */
		while ((n = nf_tap_recv(t, out, sizeof(out), 0)) > 0) {
			nf_parse(out, (unsigned int)n, &f);
			nf_tap_answer_arp(t, &f);
		}
	}
	check(ping(t, 9999, 32, &f), "alive_after_mutations", "no reply");
	/* Every IPv4 frame went through ip_rcv once: InReceives grew by the
	 * frames of type 0x0800, plus the last echo. */
	check(WAIT_FOR(nf_snmp("Ip", "InReceives") - in0 == sent_ip + 1), "in_receives_add_up",
	      "%ld of %ld", nf_snmp("Ip", "InReceives") - in0, sent_ip + 1);
}

int main(int argc, char **argv)
{
	struct nf_tap t;
	int r;

	tap_start(argv[0]);
	r = nf_tap_setup(&t);
	check(r == 0, "tap_setup", "%d", r);
	if (r == 0) {
		echo_and_arp(&t);
		errors(&t);
		rate_limits(&t);
		mutations(&t);
	}
	r = nf_tap_teardown(&t);
	check(r == 0, "tap_teardown", "%d", r);
	return tap_end();
}
