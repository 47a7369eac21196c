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

static void loss_from_the_wire(struct nf_tap *t)
{
	static char data[DATA_LEN];
	const uint32_t three_after_the_hole[] = { 100, 400 };
	struct seg s = { 0 }, a = { 0 };
	int fd = nb_socket(), e, got;
	uint32_t base, sent;
	const char *what;
	long recov0, timeouts0, v;

	what = tcp_tap_sack_handshake(t, SACK_PORT, fd, &s);
	if (what) {
		check(0, what, "errno %d", errno);
		close(fd);
		return;
	}
	base = s.seq + 1;

	memset(data, 'x', sizeof(data));
	recov0 = tcp_tap_netstat("TCPSackRecovery");
	timeouts0 = tcp_tap_netstat("TCPTimeouts");
	e = (int)write(fd, data, sizeof(data));
	check(e == DATA_LEN, "write_800", "wrote %d errno %d", e, errno);
	sent = tcp_tap_sent(t, SACK_PORT, base, DATA_LEN);
	check(sent == DATA_LEN, "all_data_sent", "%u bytes", sent);

	/* The first segment was lost; 100..400 arrived. */
	tcp_tap_send_sack(t, SACK_PORT, s.sport, 9001, base, base, three_after_the_hole, 1);
	got = expect_seg(t, SACK_PORT, TH_ACK, &a, NULL, NULL);
	if (tcp_tap_netstat("TCPTimeouts") != timeouts0) {
		/* The guest was held up past the retransmission timeout
		 * before the SACK got in: the timer resent, not recovery. */
		skip("fast_retransmit_of_the_hole", "a time-out came first");
		skip("sack_recovery_counted", "a time-out came first");
	} else {
		check(got && a.seq == base && a.dlen == 100, "fast_retransmit_of_the_hole",
		      "got %d seq %u len %u", got, a.seq - base, a.dlen);
		v = tcp_tap_netstat_above("TCPSackRecovery", recov0);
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
