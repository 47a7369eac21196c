/* TCP against a peer the test plays on the network test double's tap (np0,
 * 10.0.0.1; the peer 10.0.0.2): a non-blocking connect is in progress,
 * then already under way, and a reset refuses it; ICMP errors end a
 * connect (host unreachable) or are ignored out of the window; an
 * established connection reports a parameter problem only with IP_RECVERR;
 * segments for a closed port draw resets built from them (the sequence
 * acknowledged: SYN, FIN and payload counted), and a reset draws none; on
 * a listener, a duplicate SYN draws the SYN-ACK again, an ACK of a wrong
 * number a reset (the request stays), an in-window reset drops a request
 * (EmbryonicRsts), and the right ACK makes the child. */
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

static void connect_refused(struct nf_tap *t)
{
	int fd = nb_socket(), e;
	struct seg s = { 0 };

	e = connect_peer(fd, 5001);
	check(e == EINPROGRESS, "nonblocking_connect_einprogress", "errno %d", e);
	e = connect_peer(fd, 5001);
	check(e == EALREADY, "second_connect_ealready", "errno %d", e);
	if (!expect_seg(t, 5001, TH_SYN, &s, NULL, NULL)) {
		check(0, "syn_sent", "no SYN");
		close(fd);
		return;
	}
	/* (np0 completes the checksums of full sockets' segments itself.) */
	check(s.flags == TH_SYN && s.dlen == 0 && s.hlen >= 24, "syn_well_formed",
	      "flags %#x hlen %u", s.flags, s.hlen);
	send_seg(t, 5001, s.sport, 0, s.seq + 1, TH_RST | TH_ACK, NULL, 0);
	e = settled_error(fd);
	check(e == ECONNREFUSED, "reset_refuses_connect", "error %d", e);
	close(fd);
}

static void icmp_ends_connect(struct nf_tap *t)
{
	uint8_t frame[NF_MAX_FRAME];
	struct nf_frame f;
	int fd = nb_socket(), e;
	long oow = nf_snmp("TcpExt", "OutOfWindowIcmps");
	struct seg s = { 0 };

	e = connect_peer(fd, 5002);
	if (e != EINPROGRESS || !expect_seg(t, 5002, TH_SYN, &s, frame, &f)) {
		check(0, "icmp_syn_sent", "errno %d", e);
		close(fd);
		return;
	}
	/* A report about a sequence number never sent is not believed. */
	send_icmp_about(t, &f, 3, 1, 1000);
	send_icmp_about(t, &f, 3, 1, 0);
	e = settled_error(fd);
	check(e == EHOSTUNREACH, "host_unreachable_ends_connect", "error %d", e);
	check(nf_snmp("TcpExt", "OutOfWindowIcmps") - oow == 1, "out_of_window_icmp_counted",
	      "+%ld", nf_snmp("TcpExt", "OutOfWindowIcmps") - oow);
	close(fd);
}

/* A handshake completed by the peer: the host's ACK, then errors that an
 * established connection takes softly unless IP_RECVERR is on. */
static void established_errors(struct nf_tap *t)
{
	uint8_t frame[NF_MAX_FRAME];
	struct nf_frame f;
	int fd = nb_socket(), e, one = 1, err;
	socklen_t l = sizeof(err);
	struct seg s = { 0 }, a = { 0 };

	e = connect_peer(fd, 5003);
	if (e != EINPROGRESS || !expect_seg(t, 5003, TH_SYN, &s, NULL, NULL)) {
		check(0, "est_syn_sent", "errno %d", e);
		close(fd);
		return;
	}
	send_seg(t, 5003, s.sport, 7000, s.seq + 1, TH_SYN | TH_ACK, NULL, 0);
	check(expect_seg(t, 5003, TH_ACK, &a, frame, &f) && a.seq == s.seq + 1 && a.ack == 7001 &&
		      !(a.flags & (TH_SYN | TH_RST)),
	      "handshake_acked", "seq %u ack %u flags %#x", a.seq - s.seq, a.ack, a.flags);
	e = settled_error(fd);
	check(e == 0, "connect_completes", "error %d", e);

	/* Without IP_RECVERR the error stays soft: no POLLERR, the
	 * connection goes on, and SO_ERROR hands the soft error out once. */
	send_icmp_about(t, &f, 11, 0, 0);
	usleep(200000);
	{
		struct pollfd p = { .fd = fd, .events = POLLIN };

		check(poll(&p, 1, 0) == 0, "time_exceeded_no_pollerr_without_recverr",
		      "revents %#x", p.revents);
	}
	getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
	check(err == EHOSTUNREACH, "time_exceeded_soft_ehostunreach", "error %d", err);

	setsockopt(fd, IPPROTO_IP, OPT_RECVERR, &one, sizeof(one));
	send_icmp_about(t, &f, 12, 0, 0);
	{
		struct pollfd p = { .fd = fd, .events = POLLIN };

		check(poll(&p, 1, WAIT_MS) == 1 && (p.revents & POLLERR),
		      "parameter_problem_pollerr_with_recverr", "revents %#x", p.revents);
	}
	err = -1;
	getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
	check(err == EPROTO, "parameter_problem_with_recverr_eproto", "error %d", err);

	/* Let the peer go without leaving the host retransmitting. */
	send_seg(t, 5003, s.sport, 7001, 0, TH_RST, NULL, 0);
	close(fd);
}

static int match_any_tcp(const struct nf_frame *f, void *arg)
{
	return f->is_ip && f->proto == 6;
}

/* Segments for a port nobody uses. */
static void resets(struct nf_tap *t)
{
	static const struct {
		const char *name;
		uint32_t seq, ack;
		uint8_t flags;
		unsigned int dlen;
		uint8_t want_flags;
		uint32_t want_seq, want_ack;
	} cases[] = {
		{ "rst_for_syn_acks_seq_plus_1", 1000, 0, TH_SYN, 0, TH_RST | TH_ACK, 0, 1001 },
		{ "rst_for_ack_takes_its_ack_number", 1000, 5555, TH_ACK, 0, TH_RST, 5555, 0 },
		{ "rst_for_fin_data_counts_fin_and_payload", 2000, 0, TH_FIN | TH_PSH, 10,
		  TH_RST | TH_ACK, 0, 2011 },
	};
	long out_rsts = nf_snmp("Tcp", "OutRsts");

	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		struct seg s = { 0 };
		int got;

		send_seg(t, PEER_PORT, 7777, cases[i].seq, cases[i].ack, cases[i].flags,
			 "0123456789", cases[i].dlen);
		got = expect_seg(t, PEER_PORT, TH_RST, &s, NULL, NULL);
		check(got && s.csum_ok && s.sport == 7777 && s.flags == cases[i].want_flags &&
			      s.seq == cases[i].want_seq &&
			      (!(s.flags & TH_ACK) || s.ack == cases[i].want_ack) && s.dlen == 0,
		      cases[i].name, "got %d csum %d flags %#x seq %u ack %u", got, s.csum_ok,
		      s.flags, s.seq, s.ack);
	}
	check(nf_snmp("Tcp", "OutRsts") - out_rsts == 3, "out_rsts_counted", "+%ld",
	      nf_snmp("Tcp", "OutRsts") - out_rsts);

	send_seg(t, PEER_PORT, 7777, 3000, 0, TH_RST, NULL, 0);
	check(nf_tap_frames_before_echo(t, 0x5151, match_any_tcp, NULL, NULL, WAIT_MS) == 0,
	      "no_rst_for_rst", "a segment answered the reset");
}


/* Whether /proc/net/tcp lists a request (state 03) from the peer's port. */
static int proc_has_request(uint16_t peer_port)
{
	static char text[16384];
	char want[32];
	const char *p;

	snprintf(want, sizeof(want), "0200000A:%04X 03", peer_port);
	if (read_whole("/proc/net/tcp", text, sizeof(text)) <= 0)
		return 0;
	for (p = strchr(text, '\n'); p && p[1]; p = strchr(p + 1, '\n'))
		if (strstr(p + 1, want) && strstr(p + 1, want) < strchr(p + 1, '\n'))
			return 1;
	return 0;
}

/* The passive open against the peer: a duplicate SYN draws the SYN-ACK
 * again, an ACK of a wrong number draws a reset and leaves the request,
 * an in-window reset drops a request, and the right ACK makes the child. */
static void passive_open(struct nf_tap *t)
{
	struct sockaddr_in a = { .sin_family = AF_INET, .sin_port = htons(6010),
				 .sin_addr.s_addr = NF_HOST_IP };
	int l = socket(AF_INET, SOCK_STREAM, 0), one = 1, c;
	long embryonic = nf_snmp("TcpExt", "EmbryonicRsts");
	struct seg sa = { 0 }, sa2 = { 0 }, rst = { 0 }, sb = { 0 };
	struct pollfd p;

	setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	if (bind(l, (struct sockaddr *)&a, sizeof(a)) || listen(l, 4)) {
		check(0, "passive_listener", "errno %d", errno);
		close(l);
		return;
	}
	send_seg(t, PEER_PORT + 10, 6010, 7000, 0, TH_SYN, NULL, 0);
	check(expect_seg(t, PEER_PORT + 10, TH_SYN | TH_ACK, &sa, NULL, NULL) && sa.ack == 7001 &&
		      sa.hlen > 20,
	      "syn_answered_by_synack", "ack %u hlen %u", sa.ack, sa.hlen);
	check(proc_has_request(PEER_PORT + 10), "proc_lists_request_state_03", "no 03 line");

	send_seg(t, PEER_PORT + 10, 6010, 7000, 0, TH_SYN, NULL, 0);
	check(expect_seg(t, PEER_PORT + 10, TH_SYN | TH_ACK, &sa2, NULL, NULL) &&
		      sa2.seq == sa.seq && sa2.ack == 7001,
	      "duplicate_syn_resends_synack", "seq %+d", (int)(sa2.seq - sa.seq));

	send_seg(t, PEER_PORT + 10, 6010, 7001, sa.seq + 100, TH_ACK, NULL, 0);
	check(expect_seg(t, PEER_PORT + 10, TH_RST, &rst, NULL, NULL) && rst.seq == sa.seq + 100,
	      "wrong_ack_draws_reset", "seq %+d", (int)(rst.seq - sa.seq));
	check(proc_has_request(PEER_PORT + 10), "request_stays_after_wrong_ack", "gone");

	/* A second request, reset in its window. */
	send_seg(t, PEER_PORT + 11, 6010, 8000, 0, TH_SYN, NULL, 0);
	check(expect_seg(t, PEER_PORT + 11, TH_SYN | TH_ACK, &sb, NULL, NULL), "second_synack",
	      "none");
	send_seg(t, PEER_PORT + 11, 6010, 8001, 0, TH_RST, NULL, 0);
	usleep(100000);
	check(!proc_has_request(PEER_PORT + 11) &&
		      nf_snmp("TcpExt", "EmbryonicRsts") - embryonic == 1,
	      "in_window_rst_drops_request", "listed %d, EmbryonicRsts +%ld",
	      proc_has_request(PEER_PORT + 11), nf_snmp("TcpExt", "EmbryonicRsts") - embryonic);

	/* The first one completes. */
	send_seg(t, PEER_PORT + 10, 6010, 7001, sa.seq + 1, TH_ACK, NULL, 0);
	p.fd = l;
	p.events = POLLIN;
	c = poll(&p, 1, WAIT_MS) == 1 ? accept(l, NULL, NULL) : -1;
	check(c >= 0, "right_ack_makes_child", "errno %d", errno);
	if (c >= 0) {
		send_seg(t, PEER_PORT + 10, 6010, 7001, 0, TH_RST, NULL, 0);
		close(c);
	}
	close(l);
}

int main(int argc, char **argv)
{
	struct nf_tap t;
	int r;

	tap_start(argv[0]);
	r = nf_tap_setup(&t);
	check(r == 0, "tap_setup", "%d", r);
	if (r == 0) {
		resets(&t);
		connect_refused(&t);
		icmp_ends_connect(&t);
		established_errors(&t);
		passive_open(&t);
	}
	r = nf_tap_teardown(&t);
	check(r == 0, "tap_teardown", "%d", r);
	return tap_end();
}
