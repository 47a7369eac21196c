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

#define TH_FIN 0x01
#define TH_SYN 0x02
#define TH_RST 0x04
#define TH_PSH 0x08
#define TH_ACK 0x10
#define OPT_RECVERR 11
#define PEER_PORT 4000
#define WAIT_MS 5000

/* A TCP segment seen on the wire. */
struct seg {
	uint16_t sport, dport;
	uint32_t seq, ack;
	uint8_t flags;
	uint16_t win;
	unsigned int hlen, dlen;
	int csum_ok;
};

static uint32_t be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static uint16_t be16(const uint8_t *p)
{
	return (uint16_t)(p[0] << 8 | p[1]);
}

static void put32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

static void put16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}

/* The TCP checksum over the pseudo-header and the segment. */
static uint16_t tcp_csum(uint32_t saddr, uint32_t daddr, const uint8_t *seg, unsigned int len)
{
	uint8_t ph[12];
	uint32_t sum;

	memcpy(ph, &saddr, 4);
	memcpy(ph + 4, &daddr, 4);
	ph[8] = 0;
	ph[9] = 6;
	put16(ph + 10, (uint16_t)len);
	sum = nf_csum_add(0, ph, sizeof(ph));
	sum = nf_csum_add(sum, seg, len);
	return nf_csum_fold(sum);
}

static int parse_seg(const struct nf_frame *f, struct seg *s)
{
	if (!f->is_ip || f->proto != 6 || f->l4_len < 20)
		return 0;
	s->sport = be16(f->l4);
	s->dport = be16(f->l4 + 2);
	s->seq = be32(f->l4 + 4);
	s->ack = be32(f->l4 + 8);
	s->hlen = (unsigned int)(f->l4[12] >> 4) * 4;
	s->flags = f->l4[13];
	s->win = be16(f->l4 + 14);
	s->dlen = f->l4_len > s->hlen ? f->l4_len - s->hlen : 0;
	s->csum_ok = tcp_csum(f->saddr, f->daddr, f->l4, f->l4_len) == 0;
	return 1;
}

/* Sends a segment from the peer's port sport to the host's port dport. */
static int send_seg(struct nf_tap *t, uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack,
		    uint8_t flags, const void *data, unsigned int dlen)
{
	uint8_t seg[20 + 4 + 64], frame[NF_MAX_FRAME];
	struct nf_ip ip = { .saddr = NF_PEER_IP, .daddr = NF_HOST_IP, .proto = 6, .ttl = 64 };
	unsigned int hlen = (flags & TH_SYN) ? 24 : 20, len = hlen + dlen;
	uint16_t sum;

	if (dlen > 64)
		return -EINVAL;
	memset(seg, 0, sizeof(seg));
	put16(seg, sport);
	put16(seg + 2, dport);
	put32(seg + 4, seq);
	put32(seg + 8, ack);
	seg[12] = (uint8_t)((hlen / 4) << 4);
	seg[13] = flags;
	put16(seg + 14, 65535);
	if (flags & TH_SYN) {
		seg[20] = 2;	/* MSS 1460 */
		seg[21] = 4;
		put16(seg + 22, 1460);
	}
	if (dlen)
		memcpy(seg + hlen, data, dlen);
	sum = tcp_csum(NF_PEER_IP, NF_HOST_IP, seg, len);
	put16(seg + 16, sum);
	return nf_tap_send(t, frame, nf_build_ip(frame, t->mac, nf_peer_mac, &ip, seg, len));
}

struct seg_match {
	uint16_t dport;		/* 0: any */
	uint8_t flags;		/* all of these set */
};

static int match_seg(const struct nf_frame *f, void *arg)
{
	const struct seg_match *m = arg;
	struct seg s;

	return f->saddr == NF_HOST_IP && f->daddr == NF_PEER_IP && parse_seg(f, &s) &&
	       (!m->dport || s.dport == m->dport) && (s.flags & m->flags) == m->flags;
}

/* The next segment from the host to the peer's port dport with the given
 * flags: 1 with it parsed into s (and its frame in *fr), 0 when none came. */
static int expect_seg(struct nf_tap *t, uint16_t dport, uint8_t flags, struct seg *s,
		      uint8_t *frame, struct nf_frame *fr)
{
	struct seg_match m = { dport, flags };
	static uint8_t buf[NF_MAX_FRAME];
	struct nf_frame f;
	int n;

	n = nf_tap_expect(t, frame ? frame : buf, NF_MAX_FRAME, &f, match_seg, &m, 1, NULL,
			  WAIT_MS);
	if (!n)
		return 0;
	parse_seg(&f, s);
	if (fr)
		*fr = f;
	return 1;
}

static int nb_socket(void)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);

	fcntl(fd, F_SETFL, O_NONBLOCK);
	return fd;
}

static int connect_peer(int fd, uint16_t port)
{
	struct sockaddr_in a = { .sin_family = AF_INET, .sin_port = htons(port),
				 .sin_addr.s_addr = NF_PEER_IP };

	return connect(fd, (struct sockaddr *)&a, sizeof(a)) ? errno : 0;
}

/* The socket's pending error once poll reports it writable or failed. */
static int settled_error(int fd)
{
	struct pollfd p = { .fd = fd, .events = POLLOUT };
	int err = -1;
	socklen_t l = sizeof(err);

	if (poll(&p, 1, WAIT_MS) != 1)
		return -1;
	getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
	return err;
}

/* The ICMP error of type/code about the host's segment in frame. */
static int send_icmp_about(struct nf_tap *t, const struct nf_frame *f, uint8_t type, uint8_t code,
			   int seq_delta)
{
	uint8_t quote[28], frame[NF_MAX_FRAME];
	struct nf_ip ip = { .saddr = NF_PEER_IP, .daddr = NF_HOST_IP, .proto = 1, .ttl = 64 };
	const uint8_t *iph = f->l4 - f->ihl * 4;

	memcpy(quote, iph, 20);
	memcpy(quote + 20, f->l4, 8);
	put32(quote + 24, be32(quote + 24) + (uint32_t)seq_delta);
	return nf_tap_send(t, frame,
			   nf_build_icmp(frame, t->mac, nf_peer_mac, &ip, type, code, 0, quote,
					 sizeof(quote)));
}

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
