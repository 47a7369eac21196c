/* IPv4 fragments on the wire of the network test double's tap (np0, MTU
 * 1500): a 4000-byte UDP datagram leaves as three fragments of 1480, 1480
 * and 1020 data bytes at offsets 0, 185 and 370; an echo request sent in
 * overlapping fragments in reverse order is reassembled and answered; an
 * incomplete datagram draws one time-exceeded report (code 1) once the
 * reassembly time, shortened to a second, has run out. */
#include <errno.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include "tap.h"
#include "read_text.h"
#include "lib/netframe.h"

#define PMTUDISC_DONT 0
#define OPT_MTU_DISCOVER 10

static int match_udp_from_host(const struct nf_frame *f, void *arg)
{
	return f->proto == 17 && f->saddr == NF_HOST_IP && f->daddr == NF_PEER_IP;
}

static void fragments_out(struct nf_tap *t)
{
	static uint8_t data[3972];
	static const unsigned int lens[] = { 1480, 1480, 1020 }, offs[] = { 0, 185, 370 };
	struct sockaddr_in to = { .sin_family = AF_INET, .sin_port = htons(9),
				  .sin_addr.s_addr = NF_PEER_IP };
	int fd = socket(AF_INET, SOCK_DGRAM, 0), v = PMTUDISC_DONT;
	uint8_t frame[NF_MAX_FRAME];
	struct nf_frame f;
	uint16_t id = 0;

	setsockopt(fd, IPPROTO_IP, OPT_MTU_DISCOVER, &v, sizeof(v));
	memset(data, 0x5a, sizeof(data));
	check(sendto(fd, data, sizeof(data), 0, (struct sockaddr *)&to, sizeof(to)) ==
		      (ssize_t)sizeof(data),
	      "udp_4000_sent", "errno %d", errno);
	for (int i = 0; i < 3; i++) {
		int n = nf_tap_expect(t, frame, sizeof(frame), &f, match_udp_from_host, NULL, 1, NULL,
				      5000);
		char name[32];

		snprintf(name, sizeof(name), "fragment_%d", i);
		if (!n) {
			check(0, name, "not seen");
			break;
		}
		if (i == 0)
			id = f.id;
		check(f.ip_csum_ok && f.l4_len == lens[i] && (f.frag_off & 0x1fff) == offs[i] &&
			      !!(f.frag_off & NF_IP_MF) == (i < 2) && f.id == id &&
			      !(f.frag_off & NF_IP_DF),
		      name, "len %u frag_off %#x id %u/%u", f.l4_len, f.frag_off, f.id, id);
	}
	close(fd);
}

/* An ICMP echo request of len bytes (header included) from the peer. */
static unsigned int echo_message(uint8_t *msg, unsigned int len, uint16_t echo_id)
{
	memset(msg, 0, len);
	msg[0] = NF_ICMP_ECHO;
	msg[4] = (uint8_t)(echo_id >> 8);
	msg[5] = (uint8_t)echo_id;
	msg[7] = 1;
	for (unsigned int i = 8; i < len; i++)
		msg[i] = (uint8_t)(i * 13);
	uint16_t sum = nf_csum(msg, len);
	msg[2] = (uint8_t)(sum >> 8);
	msg[3] = (uint8_t)sum;
	return len;
}

static int send_piece(struct nf_tap *t, const uint8_t *msg, uint16_t id, unsigned int off,
		      unsigned int len, int mf)
{
	uint8_t frame[NF_MAX_FRAME];
	struct nf_ip ip = { .saddr = NF_PEER_IP, .daddr = NF_HOST_IP, .proto = 1, .ttl = 64,
			    .id = id, .frag_off = (uint16_t)((off >> 3) | (mf ? NF_IP_MF : 0)) };
	unsigned int n = nf_build_ip(frame, t->mac, nf_peer_mac, &ip, msg + off, len);

	return nf_tap_send(t, frame, n);
}

static void fragments_in(struct nf_tap *t)
{
	static const struct {
		unsigned int off, len;
		int mf;
	} pieces[] = {
		{ 800, 200, 0 }, { 200, 400, 1 }, { 400, 400, 1 }, { 0, 400, 1 },
	};
	uint8_t msg[1000], frame[NF_MAX_FRAME];
	uint16_t echo_id = 0x4711;
	struct nf_frame f;
	long oks = nf_snmp("Ip", "ReasmOKs");
	int r = 0;

	echo_message(msg, sizeof(msg), echo_id);
	for (unsigned int i = 0; i < sizeof(pieces) / sizeof(pieces[0]); i++)
		r |= send_piece(t, msg, 0x3131, pieces[i].off, pieces[i].len, pieces[i].mf);
	check(r == 0, "pieces_sent", "%d", r);
	int n = nf_tap_expect(t, frame, sizeof(frame), &f, nf_match_icmp_echo_reply, &echo_id, 1,
			      NULL, 5000);
	check(n && f.icmp_csum_ok && f.icmp_data_len == sizeof(msg) - 8 &&
		      !memcmp(f.icmp_data, msg + 8, sizeof(msg) - 8),
	      "reversed_overlapping_reassembled", "n %d data %u", n, f.icmp_data_len);
	check(nf_snmp("Ip", "ReasmOKs") - oks == 1, "reasm_ok_counted", "+%ld",
	      nf_snmp("Ip", "ReasmOKs") - oks);
}

static int match_time_exceeded(const struct nf_frame *f, void *arg)
{
	return f->is_icmp && f->icmp_type == NF_ICMP_TIME_EXCEEDED && f->daddr == NF_PEER_IP;
}

static void reassembly_timeout(struct nf_tap *t)
{
	uint8_t msg[64], frame[NF_MAX_FRAME];
	struct nf_frame f;
	long timeouts = nf_snmp("Ip", "ReasmTimeout");
	long w = write_text("/proc/sys/net/ipv4/ipfrag_time", "1\n");
	int n;

	check(w > 0, "ipfrag_time_shortened", "%ld", w);
	echo_message(msg, sizeof(msg), 0x4712);
	check(send_piece(t, msg, 0x3232, 0, 32, 1) == 0, "first_piece_sent", "errno %d", errno);
	n = nf_tap_expect(t, frame, sizeof(frame), &f, match_time_exceeded, NULL, 1, NULL, 10000);
	/* The report quotes the first fragment's header. */
	check(n && f.icmp_code == 1 && f.icmp_data_len >= 28 && f.icmp_data[9] == 1 &&
		      (f.icmp_data[4] << 8 | f.icmp_data[5]) == 0x3232,
	      "time_exceeded_code_1", "n %d code %d", n, n ? f.icmp_code : -1);
	n = nf_tap_expect(t, frame, sizeof(frame), &f, match_time_exceeded, NULL, 1, NULL, 3000);
	check(n == 0, "only_one_report", "a second one came");
	check(nf_snmp("Ip", "ReasmTimeout") - timeouts == 1, "reasm_timeout_counted", "+%ld",
	      nf_snmp("Ip", "ReasmTimeout") - timeouts);
	write_text("/proc/sys/net/ipv4/ipfrag_time", "30\n");
}

int main(int argc, char **argv)
{
	struct nf_tap t;
	int r;

	tap_start(argv[0]);
	r = nf_tap_setup(&t);
	check(r == 0, "tap_setup", "%d", r);
	if (r == 0) {
		fragments_out(&t);
		fragments_in(&t);
		reassembly_timeout(&t);
	}
	r = nf_tap_teardown(&t);
	check(r == 0, "tap_teardown", "%d", r);
	return tap_end();
}
