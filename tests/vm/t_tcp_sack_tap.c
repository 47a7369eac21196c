/* SACK from the wire: a peer played on the network test double's tap
 * agrees to SACK with an MSS of 100, the host sends it 800 bytes, and the
 * peer answers with duplicate ACKs carrying SACK blocks.  A late SACK
 * below the highest one counts as reordering (TCPFACKReorder), a block
 * below the ACK is a D-SACK (TCPDSACKRecv), a block past what was sent is
 * discarded (TCPSACKDiscard), and the cumulative ACK of everything still
 * closes the connection cleanly. */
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

#define SACK_PORT 5021
#define DATA_LEN 800

static void sack_from_the_wire(struct nf_tap *t)
{
	static char data[DATA_LEN];
	const uint32_t late_high[] = { 700, 800 };
	const uint32_t late_low[] = { 400, 500, 700, 800 };
	const uint32_t dsack[] = { 0, 100, 700, 800 };
	const uint32_t past[] = { 900, 1000 };
	struct seg s = { 0 }, a = { 0 };
	int fd = nb_socket(), e;
	uint32_t base, sent;
	const char *what;
	long reorder0, dsack0, discard0, v;

	what = tcp_tap_sack_handshake(t, SACK_PORT, fd, &s);
	if (what) {
		check(0, what, "errno %d", errno);
		close(fd);
		return;
	}
	base = s.seq + 1;

	memset(data, 'x', sizeof(data));
	e = (int)write(fd, data, sizeof(data));
	check(e == DATA_LEN, "write_800", "wrote %d errno %d", e, errno);
	/* Everything leaves at once: the initial window is ten segments. */
	sent = tcp_tap_sent(t, SACK_PORT, base, DATA_LEN);
	check(sent == DATA_LEN, "all_data_sent", "%u bytes", sent);

	reorder0 = tcp_tap_netstat("TCPFACKReorder");
	dsack0 = tcp_tap_netstat("TCPDSACKRecv");
	discard0 = tcp_tap_netstat("TCPSACKDiscard");

	/* The first segment arrived, and the last; then the fifth turns up
	 * late: it was reordered, not lost.  (The last one's SACK starts
	 * fast recovery, which resends the two segments after the first:
	 * a SACK for one of those could be for the resend.) */
	tcp_tap_send_sack(t, SACK_PORT, s.sport, 9001, base + 100, base, late_high, 1);
	tcp_tap_send_sack(t, SACK_PORT, s.sport, 9001, base + 100, base, late_low, 2);
	v = tcp_tap_netstat_above("TCPFACKReorder", reorder0);
	check(v == reorder0 + 1, "late_sack_is_reordering", "%ld -> %ld", reorder0, v);

	/* The first segment again: a D-SACK below the ACK. */
	tcp_tap_send_sack(t, SACK_PORT, s.sport, 9001, base + 100, base, dsack, 2);
	v = tcp_tap_netstat_above("TCPDSACKRecv", dsack0);
	check(v == dsack0 + 1, "dsack_below_ack_counted", "%ld -> %ld", dsack0, v);

	/* A block for data never sent is thrown away. */
	tcp_tap_send_sack(t, SACK_PORT, s.sport, 9001, base + 100, base, past, 1);
	v = tcp_tap_netstat_above("TCPSACKDiscard", discard0);
	check(v == discard0 + 1, "block_past_snd_nxt_discarded", "%ld -> %ld", discard0, v);

	/* Everything acknowledged: the connection closes normally. */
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
		sack_from_the_wire(&t);
	r = nf_tap_teardown(&t);
	check(r == 0, "tap_teardown", "%d", r);
	return tap_end();
}
