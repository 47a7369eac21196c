/* IPv4 headers arriving through the network test double's tap are checked
 * before anything routes them: each kind of bad header is counted in
 * /proc/net/snmp and netstat as the receive path defines it, and none
 * draws a frame from np0. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include "tap.h"
#include "wait_for.h"
#include "lib/netframe.h"

struct hdr_case {
	const char *name;
	int ihl, version;
	int tot_len_delta;	/* added to tot_len */
	int bad_csum;
	int truncate_to;	/* a frame of this many bytes (0: whole) */
	/* Expected rises of Ip: InHdrErrors, InCsumErrors, InTruncatedPkts. */
	long hdr, csum, trunc;
};

static const struct hdr_case cases[] = {
	{ "bad_checksum", 5, 4, 0, 1, 0, 1, 1, 0 },
	{ "ihl_4", 4, 4, 0, 0, 0, 1, 0, 0 },
	{ "version_6", 5, 6, 0, 0, 0, 1, 0, 0 },
	{ "tot_len_beyond_frame", 5, 4, 100, 0, 0, 0, 0, 1 },
	{ "tot_len_below_header", 5, 4, -30, 0, 0, 1, 0, 0 },
	/* Options claimed past the end of the frame. */
	{ "ihl_15_in_short_frame", 15, 4, 0, 0, NF_ETH_HLEN + 24, 1, 0, 0 },
};

static void header_checks(struct nf_tap *t)
{
	static const uint8_t data[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	uint8_t frame[NF_MAX_FRAME];

	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		const struct hdr_case *c = &cases[i];
		struct nf_ip ip = { .saddr = NF_PEER_IP, .daddr = NF_HOST_IP, .proto = 1, .ttl = 64 };
		long hdr = nf_snmp("Ip", "InHdrErrors"), csum = nf_snmp("IpExt", "InCsumErrors");
		long trunc = nf_snmp("IpExt", "InTruncatedPkts"), in = nf_snmp("Ip", "InReceives");
		unsigned int len = nf_build_icmp(frame, t->mac, nf_peer_mac, &ip, NF_ICMP_ECHO, 0, 1,
						 data, sizeof(data));
		uint8_t *h = frame + NF_ETH_HLEN;
		int tot = (h[2] << 8 | h[3]) + c->tot_len_delta;
		int r;

		h[0] = (uint8_t)(c->version << 4 | c->ihl);
		h[2] = (uint8_t)(tot >> 8);
		h[3] = (uint8_t)tot;
		nf_fix_ip_csum(frame);
		if (c->bad_csum)
			h[10] ^= 0x55;
		if (c->truncate_to)
			len = (unsigned int)c->truncate_to;
		r = nf_tap_send(t, frame, len);
		check(r == 0, c->name, "send %d", r);
		check(WAIT_FOR(nf_snmp("Ip", "InReceives") == in + 1), c->name, "InReceives %ld -> %ld",
		      in, nf_snmp("Ip", "InReceives"));
		check(nf_snmp("Ip", "InHdrErrors") - hdr == c->hdr &&
			      nf_snmp("IpExt", "InCsumErrors") - csum == c->csum &&
			      nf_snmp("IpExt", "InTruncatedPkts") - trunc == c->trunc,
		      c->name, "hdr +%ld csum +%ld trunc +%ld", nf_snmp("Ip", "InHdrErrors") - hdr,
		      nf_snmp("IpExt", "InCsumErrors") - csum, nf_snmp("IpExt", "InTruncatedPkts") - trunc);
	}
	/* Nothing was answered, not even with an ARP request. */
	check(nf_tap_recv(t, frame, sizeof(frame), 0) == 0, "nothing_sent", "a frame of type %#x",
	      frame[12] << 8 | frame[13]);
}

int main(int argc, char **argv)
{
	struct nf_tap t;
	int r;

	tap_start(argv[0]);
	r = nf_tap_setup(&t);
	check(r == 0, "tap_setup", "%d", r);
	if (r == 0)
		header_checks(&t);
	r = nf_tap_teardown(&t);
	check(r == 0, "tap_teardown", "%d", r);
	return tap_end();
}
