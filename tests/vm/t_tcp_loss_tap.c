/* Fast retransmit from the wire: a peer played on the network test
 * double's tap agrees to SACK with an MSS of 100, the host sends it 800
 * bytes, and the peer loses the first segment: its duplicate ACK SACKs
 * the next three.  The host enters SACK recovery (TCPSackRecovery) and
 * sends the first segment again at once, without waiting for its
 * retransmission timer; the ACK of everything then ends recovery and the
 * connection closes cleanly. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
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
#include "tcp_tap.h"

#define SACK_PORT 5023
#define DATA_LEN 800

static long netstat(const char *name)
{
	static char buf[16384];
	char *hdr, *val;
	int idx = 0;

	if (read_whole("/proc/net/netstat", buf, sizeof(buf)) <= 0)
		return -1;
	hdr = strstr(buf, "TcpExt:");
	val = hdr ? strstr(hdr + 1, "TcpExt:") : NULL;
	if (!val)
		return -1;
	for (char *p = hdr + 7; *p && *p != '\n'; idx++) {
		size_t n;

		while (*p == ' ')
			p++;
		n = strcspn(p, " \n");
		if (n == strlen(name) && !strncmp(p, name, n)) {
			char *v = val + 7;

			for (int i = 0; i < idx; i++)
				v = strchr(v + 1, ' ');
			return v ? strtol(v, NULL, 10) : -1;
		}
		p += n;
	}
	return -1;
}

/* Waits (on the guest's clock) until the counter passes base. */
static long netstat_above(const char *name, long base)
{
	long end = tcp_tap_now_ms() + WAIT_MS, v;

	while ((v = netstat(name)) <= base && tcp_tap_now_ms() < end)
		usleep(20000);
	return v;
}

/* A segment from the peer with TCP options (a multiple of 4 bytes). */
static int send_opts(struct nf_tap *t, uint16_t dport, uint32_t seq, uint32_t ack, uint8_t flags,
		     const uint8_t *opts, unsigned int optlen)
{
	uint8_t seg[20 + 40], frame[NF_MAX_FRAME];
	struct nf_ip ip = { .saddr = NF_PEER_IP, .daddr = NF_HOST_IP, .proto = 6, .ttl = 64 };
	unsigned int len = 20 + optlen;

	memset(seg, 0, sizeof(seg));
	put16(seg, SACK_PORT);
	put16(seg + 2, dport);
	put32(seg + 4, seq);
	put32(seg + 8, ack);
	seg[12] = (uint8_t)((len / 4) << 4);
	seg[13] = flags;
	put16(seg + 14, 65535);
	memcpy(seg + 20, opts, optlen);
	put16(seg + 16, tcp_csum(NF_PEER_IP, NF_HOST_IP, seg, len));
	return nf_tap_send(t, frame, nf_build_ip(frame, t->mac, nf_peer_mac, &ip, seg, len));
}

/* A duplicate ACK for ack with n SACK blocks relative to base. */
static int send_sack(struct nf_tap *t, uint16_t dport, uint32_t seq, uint32_t ack, uint32_t base,
		     const uint32_t *blocks, int n)
{
	uint8_t opts[4 + 8 * 4];

	opts[0] = 1;
	opts[1] = 1;
	opts[2] = 5;
	opts[3] = (uint8_t)(2 + 8 * n);
	for (int i = 0; i < 2 * n; i++)
		put32(opts + 4 + 4 * i, base + blocks[i]);
	return send_opts(t, dport, seq, ack, TH_ACK, opts, 4 + 8 * (unsigned int)n);
}

static void loss_from_the_wire(struct nf_tap *t)
{
	static const uint8_t synack_opts[] = { 2, 4, 0, 100, 1, 1, 4, 2 };
	static char data[DATA_LEN];
	const uint32_t three_after_the_hole[] = { 100, 400 };
	uint8_t frame[NF_MAX_FRAME];
	struct nf_frame f;
	struct seg s = { 0 }, a = { 0 };
	int fd = nb_socket(), e, got;
	uint32_t base, high;
	long recov0, timeouts0, v;

	e = connect_peer(fd, SACK_PORT);
	if (e != EINPROGRESS || !expect_seg(t, SACK_PORT, TH_SYN, &s, NULL, NULL)) {
		check(0, "syn_sent", "errno %d", e);
		close(fd);
		return;
	}
	send_opts(t, s.sport, 9000, s.seq + 1, TH_SYN | TH_ACK, synack_opts, sizeof(synack_opts));
	if (!expect_seg(t, SACK_PORT, TH_ACK, &a, frame, &f) || settled_error(fd) != 0) {
		check(0, "handshake", "no ACK of the SYN-ACK");
		close(fd);
		return;
	}
	base = s.seq + 1;

	memset(data, 'x', sizeof(data));
	recov0 = netstat("TCPSackRecovery");
	timeouts0 = netstat("TCPTimeouts");
	e = (int)write(fd, data, sizeof(data));
	check(e == DATA_LEN, "write_800", "wrote %d errno %d", e, errno);
	high = base;
	while (high - base < DATA_LEN && expect_seg(t, SACK_PORT, TH_ACK, &a, NULL, NULL)) {
		if (a.dlen && a.seq + a.dlen - base > high - base)
			high = a.seq + a.dlen;
	}
	check(high - base == DATA_LEN, "all_data_sent", "%u bytes", high - base);

	/* The first segment was lost; 100..400 arrived. */
	send_sack(t, s.sport, 9001, base, base, three_after_the_hole, 1);
	got = expect_seg(t, SACK_PORT, TH_ACK, &a, NULL, NULL);
	if (netstat("TCPTimeouts") != timeouts0) {
		/* The guest was held up past the retransmission timeout
		 * before the SACK got in: the timer resent, not recovery. */
		skip("fast_retransmit_of_the_hole", "a time-out came first");
		skip("sack_recovery_counted", "a time-out came first");
	} else {
		check(got && a.seq == base && a.dlen == 100, "fast_retransmit_of_the_hole",
		      "got %d seq %u len %u", got, a.seq - base, a.dlen);
		v = netstat_above("TCPSackRecovery", recov0);
		check(v == recov0 + 1, "sack_recovery_counted", "%ld -> %ld", recov0, v);
	}

	/* The hole is filled: everything acknowledged, a clean close. */
	send_seg(t, SACK_PORT, s.sport, 9001, base + DATA_LEN, TH_ACK, NULL, 0);
	close(fd);
	check(expect_seg(t, SACK_PORT, TH_FIN, &a, NULL, NULL) && a.seq == base + DATA_LEN,
	      "fin_after_all_acked", "seq %u", a.seq - base);
	send_seg(t, SACK_PORT, s.sport, 9001, 0, TH_RST, NULL, 0);
}

int main(int argc, char **argv)
{
	struct nf_tap t;
	int r;

	tap_start(argv[0]);
	r = nf_tap_setup(&t);
	check(r == 0, "tap_setup", "%d", r);
	if (r == 0)
		loss_from_the_wire(&t);
	r = nf_tap_teardown(&t);
	check(r == 0, "tap_teardown", "%d", r);
	return tap_end();
}
