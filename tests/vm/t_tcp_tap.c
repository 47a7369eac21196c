/* TCP against a peer the test plays on the network test double's tap (np0,
 * 10.0.0.1; the peer 10.0.0.2): a non-blocking connect is in progress,
 * then already under way, and a reset refuses it; ICMP errors end a
 * connect (host unreachable) or are ignored out of the window; an
 * established connection reports a parameter problem only with IP_RECVERR;
 * segments for a closed port draw resets built from them (the sequence
 * acknowledged: SYN, FIN and payload counted), and a reset draws none. */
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
	}
	r = nf_tap_teardown(&t);
	check(r == 0, "tap_teardown", "%d", r);
	return tap_end();
}
