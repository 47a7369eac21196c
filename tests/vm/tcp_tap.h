/* A TCP peer played on the network test double's tap (10.0.0.2 against
 * np0's 10.0.0.1): segments parsed from the wire and built for it. */
#ifndef KOVRA_VM_TCP_TAP_H
#define KOVRA_VM_TCP_TAP_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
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

static inline uint32_t be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static inline uint16_t be16(const uint8_t *p)
{
	return (uint16_t)(p[0] << 8 | p[1]);
}

static inline void put32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

static inline void put16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}

/* The TCP checksum over the pseudo-header and the segment. */
static inline uint16_t tcp_csum(uint32_t saddr, uint32_t daddr, const uint8_t *seg, unsigned int len)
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

static inline int parse_seg(const struct nf_frame *f, struct seg *s)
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

/* Sends a segment from the peer's port sport to the host's port dport,
 * offering window win. */
static inline int send_seg_win(struct nf_tap *t, uint16_t sport, uint16_t dport, uint32_t seq,
			       uint32_t ack, uint8_t flags, uint16_t win, const void *data,
			       unsigned int dlen)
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
	put16(seg + 14, win);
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

static inline int send_seg(struct nf_tap *t, uint16_t sport, uint16_t dport, uint32_t seq,
			   uint32_t ack, uint8_t flags, const void *data, unsigned int dlen)
{
	return send_seg_win(t, sport, dport, seq, ack, flags, 65535, data, dlen);
}

struct seg_match {
	uint16_t dport;		/* 0: any */
	uint8_t flags;		/* all of these set */
};

static inline int match_seg(const struct nf_frame *f, void *arg)
{
	const struct seg_match *m = arg;
	struct seg s;

	return f->saddr == NF_HOST_IP && f->daddr == NF_PEER_IP && parse_seg(f, &s) &&
	       (!m->dport || s.dport == m->dport) && (s.flags & m->flags) == m->flags;
}

/* The next segment from the host to the peer's port dport with the given
 * flags: 1 with it parsed into s (and its frame in *fr), 0 when none came. */
static inline int expect_seg(struct nf_tap *t, uint16_t dport, uint8_t flags, struct seg *s,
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

static inline int nb_socket(void)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);

	fcntl(fd, F_SETFL, O_NONBLOCK);
	return fd;
}

static inline int connect_peer(int fd, uint16_t port)
{
	struct sockaddr_in a = { .sin_family = AF_INET, .sin_port = htons(port),
				 .sin_addr.s_addr = NF_PEER_IP };

	return connect(fd, (struct sockaddr *)&a, sizeof(a)) ? errno : 0;
}

/* The socket's pending error once poll reports it writable or failed. */
static inline int settled_error(int fd)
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
static inline int send_icmp_about(struct nf_tap *t, const struct nf_frame *f, uint8_t type, uint8_t code,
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


static inline long tcp_tap_now_ms(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* A TcpExt counter of /proc/net/netstat, or -1. */
static inline long tcp_tap_netstat(const char *name)
{
	return nf_snmp("TcpExt", name);
}

/* Waits (on the guest's clock) until the counter passes base. */
static inline long tcp_tap_netstat_above(const char *name, long base)
{
	long end = tcp_tap_now_ms() + WAIT_MS, v;

	while ((v = tcp_tap_netstat(name)) <= base && tcp_tap_now_ms() < end)
		usleep(20000);
	return v;
}

/* A segment from the peer with TCP options (a multiple of 4 bytes). */
static inline int tcp_tap_send_opts(struct nf_tap *t, uint16_t sport, uint16_t dport, uint32_t seq,
				    uint32_t ack, uint8_t flags, const uint8_t *opts,
				    unsigned int optlen)
{
	uint8_t seg[20 + 40], frame[NF_MAX_FRAME];
	struct nf_ip ip = { .saddr = NF_PEER_IP, .daddr = NF_HOST_IP, .proto = 6, .ttl = 64 };
	unsigned int len = 20 + optlen;

	memset(seg, 0, sizeof(seg));
	put16(seg, sport);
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
static inline int tcp_tap_send_sack(struct nf_tap *t, uint16_t sport, uint16_t dport, uint32_t seq,
				    uint32_t ack, uint32_t base, const uint32_t *blocks, int n)
{
	uint8_t opts[4 + 8 * 4];

	opts[0] = 1;
	opts[1] = 1;
	opts[2] = 5;
	opts[3] = (uint8_t)(2 + 8 * n);
	for (int i = 0; i < 2 * n; i++)
		put32(opts + 4 + 4 * i, base + blocks[i]);
	return tcp_tap_send_opts(t, sport, dport, seq, ack, TH_ACK, opts, 4 + 8 * (unsigned int)n);
}

/* Connects fd to a peer on port that agrees to SACK with an MSS of 100:
 * null with the SYN in *s, else the name of the step that failed. */
static inline const char *tcp_tap_sack_handshake(struct nf_tap *t, uint16_t port, int fd,
						 struct seg *s)
{
	static const uint8_t synack_opts[] = { 2, 4, 0, 100, 1, 1, 4, 2 };
	struct seg a = { 0 };

	if (connect_peer(fd, port) != EINPROGRESS || !expect_seg(t, port, TH_SYN, s, NULL, NULL))
		return "syn_sent";
	tcp_tap_send_opts(t, port, s->sport, 9000, s->seq + 1, TH_SYN | TH_ACK, synack_opts,
			  sizeof(synack_opts));
	if (!expect_seg(t, port, TH_ACK, &a, NULL, NULL) || settled_error(fd) != 0)
		return "handshake";
	return NULL;
}

/* Reads the host's data segments to port until len bytes from base have
 * gone out (or none comes): the bytes sent. */
static inline uint32_t tcp_tap_sent(struct nf_tap *t, uint16_t port, uint32_t base, uint32_t len)
{
	struct seg a = { 0 };
	uint32_t high = base;

	while (high - base < len && expect_seg(t, port, TH_ACK, &a, NULL, NULL)) {
		if (a.dlen && a.seq + a.dlen - base > high - base)
			high = a.seq + a.dlen;
	}
	return high - base;
}

#endif
