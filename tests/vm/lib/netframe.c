/* Frames for the network test double's tap: see netframe.h.  Built with
 * NF_NO_TAP, only the frame code (host tests use it so). */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "netframe.h"

#include <string.h>
#ifndef NF_NO_TAP
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <kovra/rtnetlink.h>
#include <kovra/if_addr.h>
#include "nl.h"
#endif

#define NF_MODPATH "/lib/modules/kst_netpair.ko"

const uint8_t nf_peer_mac[6] = { 0x02, 0, 0, 0, 0, 0x99 };
const uint8_t nf_bcast_mac[6] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };

uint32_t nf_csum_add(uint32_t sum, const void *data, unsigned int len)
{
	const uint8_t *p = (const uint8_t *)data;
	uint64_t s = sum;

	for (; len >= 2; p += 2, len -= 2)
		s += (uint32_t)(p[0] << 8 | p[1]);
	if (len)
		s += (uint32_t)(p[0] << 8);
	while (s >> 32)
		s = (s & 0xffffffffu) + (s >> 32);
	return (uint32_t)s;
}

uint16_t nf_csum_fold(uint32_t sum)
{
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)~sum;
}

uint16_t nf_csum(const void *data, unsigned int len)
{
	return nf_csum_fold(nf_csum_add(0, data, len));
}

static void put16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}

static uint16_t get16(const uint8_t *p)
{
	return (uint16_t)(p[0] << 8 | p[1]);
}

static unsigned int pad(uint8_t *buf, unsigned int len)
{
	if (len < NF_MIN_FRAME) {
		memset(buf + len, 0, NF_MIN_FRAME - len);
		len = NF_MIN_FRAME;
	}
	return len;
}

unsigned int nf_build_eth(uint8_t *buf, const uint8_t *dst, const uint8_t *src, uint16_t type)
{
	memcpy(buf, dst, 6);
	memcpy(buf + 6, src, 6);
	put16(buf + 12, type);
	return NF_ETH_HLEN;
}

unsigned int nf_build_arp(uint8_t *buf, const uint8_t *eth_dst, const uint8_t *eth_src, uint16_t op,
			  const uint8_t *sha, uint32_t sip, const uint8_t *tha, uint32_t tip)
{
	uint8_t *a = buf + nf_build_eth(buf, eth_dst, eth_src, NF_ETH_P_ARP);

	put16(a, 1);			/* Ethernet */
	put16(a + 2, NF_ETH_P_IP);
	a[4] = 6;
	a[5] = 4;
	put16(a + 6, op);
	memcpy(a + 8, sha, 6);
	memcpy(a + 14, &sip, 4);
	memcpy(a + 18, tha, 6);
	memcpy(a + 24, &tip, 4);
	return pad(buf, NF_ETH_HLEN + NF_ARP_LEN);
}

static unsigned int ip_header(uint8_t *h, const struct nf_ip *ip, unsigned int plen)
{
	unsigned int hl = NF_IP_HLEN + ip->opt_len;

	h[0] = (uint8_t)(0x40 | hl / 4);
	h[1] = ip->tos;
	put16(h + 2, (uint16_t)(hl + plen));
	put16(h + 4, ip->id);
	put16(h + 6, ip->frag_off);
	h[8] = ip->ttl;
	h[9] = ip->proto;
	h[10] = h[11] = 0;
	memcpy(h + 12, &ip->saddr, 4);
	memcpy(h + 16, &ip->daddr, 4);
	if (ip->opt_len)
		memcpy(h + 20, ip->opts, ip->opt_len);
	put16(h + 10, nf_csum(h, hl));
	return hl;
}

unsigned int nf_build_ip(uint8_t *buf, const uint8_t *dst, const uint8_t *src, const struct nf_ip *ip,
			 const void *payload, unsigned int plen)
{
	unsigned int hl;

	if (ip->opt_len > 40 || ip->opt_len % 4 ||
	    NF_ETH_HLEN + NF_IP_HLEN + ip->opt_len + plen > NF_MAX_FRAME)
		return 0;
	nf_build_eth(buf, dst, src, NF_ETH_P_IP);
	hl = ip_header(buf + NF_ETH_HLEN, ip, plen);
	if (plen)
		memmove(buf + NF_ETH_HLEN + hl, payload, plen);
	return pad(buf, NF_ETH_HLEN + hl + plen);
}

unsigned int nf_build_icmp(uint8_t *buf, const uint8_t *dst, const uint8_t *src, const struct nf_ip *ip,
			   uint8_t type, uint8_t code, uint32_t rest, const void *data, unsigned int dlen)
{
	uint8_t *m;
	unsigned int hl = NF_IP_HLEN + ip->opt_len, len;

	if (NF_ETH_HLEN + hl + NF_ICMP_HLEN + dlen > NF_MAX_FRAME)
		return 0;
	m = buf + NF_ETH_HLEN + hl;
	if (dlen)
		memmove(m + NF_ICMP_HLEN, data, dlen);
	m[0] = type;
	m[1] = code;
	m[2] = m[3] = 0;
	put16(m + 4, (uint16_t)(rest >> 16));
	put16(m + 6, (uint16_t)rest);
	put16(m + 2, nf_csum(m, NF_ICMP_HLEN + dlen));
	len = nf_build_ip(buf, dst, src, ip, m, NF_ICMP_HLEN + dlen);
	return len;
}

void nf_fix_ip_csum(uint8_t *frame)
{
	uint8_t *h = frame + NF_ETH_HLEN;
	unsigned int hl = (h[0] & 15u) * 4;

	h[10] = h[11] = 0;
	put16(h + 10, nf_csum(h, hl));
}

void nf_fix_icmp_csum(uint8_t *frame, unsigned int icmp_len)
{
	uint8_t *m = frame + NF_ETH_HLEN + (frame[NF_ETH_HLEN] & 15u) * 4;

	m[2] = m[3] = 0;
	put16(m + 2, nf_csum(m, icmp_len));
}

int nf_parse(const void *frame, unsigned int len, struct nf_frame *f)
{
	const uint8_t *p = (const uint8_t *)frame, *h;
	unsigned int hl, avail;

	memset(f, 0, sizeof(*f));
	if (len < NF_ETH_HLEN)
		return -1;
	memcpy(f->dst, p, 6);
	memcpy(f->src, p + 6, 6);
	f->type = get16(p + 12);
	h = p + NF_ETH_HLEN;
	avail = len - NF_ETH_HLEN;
	if (f->type == NF_ETH_P_ARP) {
		if (avail < NF_ARP_LEN || get16(h) != 1 || get16(h + 2) != NF_ETH_P_IP || h[4] != 6 ||
		    h[5] != 4)
			return 0;
		f->is_arp = 1;
		f->arp_op = get16(h + 6);
		memcpy(f->arp_sha, h + 8, 6);
		memcpy(&f->arp_sip, h + 14, 4);
		memcpy(f->arp_tha, h + 18, 6);
		memcpy(&f->arp_tip, h + 24, 4);
		return 0;
	}
	if (f->type != NF_ETH_P_IP || avail < NF_IP_HLEN)
		return 0;
	hl = (h[0] & 15u) * 4;
	if (h[0] >> 4 != 4 || hl < NF_IP_HLEN || hl > avail)
		return 0;
	f->is_ip = 1;
	f->ihl = (uint8_t)(hl / 4);
	f->tos = h[1];
	f->tot_len = get16(h + 2);
	f->id = get16(h + 4);
	f->frag_off = get16(h + 6);
	f->ttl = h[8];
	f->proto = h[9];
	memcpy(&f->saddr, h + 12, 4);
	memcpy(&f->daddr, h + 16, 4);
	f->ip_csum_ok = nf_csum(h, hl) == 0;
	f->l4 = h + hl;
	if (f->tot_len < hl)
		return 0;
	f->l4_len = f->tot_len - hl;
	if (f->l4_len > avail - hl)
		f->l4_len = avail - hl;
	if (f->proto != 1 || f->l4_len < NF_ICMP_HLEN)
		return 0;
	f->is_icmp = 1;
	f->icmp_type = f->l4[0];
	f->icmp_code = f->l4[1];
	f->icmp_id = get16(f->l4 + 4);
	f->icmp_seq = get16(f->l4 + 6);
	f->icmp_rest = (uint32_t)f->icmp_id << 16 | f->icmp_seq;
	f->icmp_csum_ok = nf_csum(f->l4, f->l4_len) == 0;
	f->icmp_data = f->l4 + NF_ICMP_HLEN;
	f->icmp_data_len = f->l4_len - NF_ICMP_HLEN;
	return 0;
}

/* ---- the tap ---- */
#ifndef NF_NO_TAP

static int ifreq_ioctl(int sock, unsigned long cmd, struct ifreq *ifr)
{
	memset(ifr->ifr_name, 0, sizeof(ifr->ifr_name));
	strcpy(ifr->ifr_name, "np0");
	return ioctl(sock, cmd, ifr) < 0 ? -errno : 0;
}

/* 10.0.0.1/24 with broadcast 10.0.0.255 on np0, through routing netlink
 * (an address ioctl needs an IPv4 socket). */
static int add_host_addr(int ifindex)
{
	struct nl_msg m;
	struct ifaddrmsg *ifm;
	int fd = nl_open(NETLINK_ROUTE);
	long r;

	if (fd < 0)
		return fd;
	ifm = (struct ifaddrmsg *)nl_msg_init(&m, RTM_NEWADDR,
					      NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, 1,
					      sizeof(*ifm));
	ifm->ifa_family = AF_INET;
	ifm->ifa_prefixlen = 24;
	ifm->ifa_index = (uint32_t)ifindex;
	nl_attr_put_u32(&m, IFA_LOCAL, NF_HOST_IP);
	nl_attr_put_u32(&m, IFA_ADDRESS, NF_HOST_IP);
	nl_attr_put_u32(&m, IFA_BROADCAST, NF_BCAST_IP);
	r = nl_transact(fd, &m, NULL, 0);
	close(fd);
	return (int)r;
}

#define NF_STEP(expr, what)                                                    \
	do {                                                                   \
		int r_ = (expr);                                               \
		if (r_ < 0) {                                                  \
			printf("# netframe: %s: %d\n", what, r_);              \
			return r_;                                             \
		}                                                              \
	} while (0)

int nf_tap_setup(struct nf_tap *t)
{
	struct ifreq ifr;
	int fd;

	memset(t, 0, sizeof(*t));
	t->fd = t->sock = -1;
	fd = open(NF_MODPATH, O_RDONLY);
	NF_STEP(fd < 0 ? -errno : 0, "module file");
	NF_STEP(syscall(SYS_finit_module, fd, "tap=1", 0) ? -errno : 0, "module load");
	close(fd);
	t->fd = open("/dev/kst_tap", O_RDWR | O_NONBLOCK);
	NF_STEP(t->fd < 0 ? -errno : 0, "open /dev/kst_tap");
	t->sock = socket(AF_UNIX, SOCK_DGRAM, 0);
	NF_STEP(t->sock < 0 ? -errno : 0, "socket");
	NF_STEP(ifreq_ioctl(t->sock, SIOCGIFHWADDR, &ifr), "np0 address");
	memcpy(t->mac, ifr.ifr_hwaddr.sa_data, 6);
	NF_STEP(ifreq_ioctl(t->sock, SIOCGIFINDEX, &ifr), "np0 index");
	t->ifindex = ifr.ifr_ifindex;
	NF_STEP(add_host_addr(t->ifindex), "np0 10.0.0.1/24");
	NF_STEP(ifreq_ioctl(t->sock, SIOCGIFFLAGS, &ifr), "np0 flags");
	ifr.ifr_flags |= IFF_UP;
	NF_STEP(ifreq_ioctl(t->sock, SIOCSIFFLAGS, &ifr), "np0 up");
	return 0;
}

int nf_tap_teardown(struct nf_tap *t)
{
	struct ifreq ifr;
	int r = 0;

	if (t->sock >= 0 && ifreq_ioctl(t->sock, SIOCGIFFLAGS, &ifr) == 0) {
		ifr.ifr_flags &= ~IFF_UP;
		ifreq_ioctl(t->sock, SIOCSIFFLAGS, &ifr);
	}
	if (t->sock >= 0)
		close(t->sock);
	if (t->fd >= 0)
		close(t->fd);
	t->fd = t->sock = -1;
	if (syscall(SYS_delete_module, "kst_netpair", O_NONBLOCK))
		r = -errno;
	return r;
}

int nf_tap_send(struct nf_tap *t, const void *frame, unsigned int len)
{
	ssize_t n = write(t->fd, frame, len);

	if (n < 0)
		return -errno;
	return n == (ssize_t)len ? 0 : -EIO;
}

static long long now_ms(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

int nf_tap_recv(struct nf_tap *t, void *buf, unsigned int size, int wait_ms)
{
	long long end = now_ms() + wait_ms;

	for (;;) {
		ssize_t n = read(t->fd, buf, size);

		if (n > 0)
			return (int)n;
		if (n < 0 && errno != EAGAIN)
			return -errno;
		if (now_ms() >= end)
			return 0;
		usleep(1000);
	}
}

int nf_tap_answer_arp(struct nf_tap *t, const struct nf_frame *f)
{
	uint8_t frame[NF_MAX_FRAME];
	unsigned int len;

	if (!f->is_arp || f->arp_op != NF_ARP_REQUEST || f->arp_tip != NF_PEER_IP)
		return 0;
	len = nf_build_arp(frame, f->src, nf_peer_mac, NF_ARP_REPLY, nf_peer_mac, NF_PEER_IP,
			   f->arp_sha, f->arp_sip);
	return nf_tap_send(t, frame, len) ?: 1;
}

int nf_tap_expect(struct nf_tap *t, void *buf, unsigned int size, struct nf_frame *f,
		  nf_match_fn match, void *arg, int answer_arp, int *skipped, int wait_ms)
{
	long long end = now_ms() + wait_ms;

	for (;;) {
		long long left = end - now_ms();
		int n = nf_tap_recv(t, buf, size, left > 0 ? (int)left : 0);

		if (n <= 0)
			return n;
		nf_parse(buf, (unsigned int)n, f);
		if (match ? match(f, arg) : f->is_ip)
			return n;
		if (answer_arp && nf_tap_answer_arp(t, f) == 1)
			continue;
		if (skipped)
			(*skipped)++;
	}
}

int nf_tap_send_echo(struct nf_tap *t, uint32_t dst, uint16_t id, uint16_t seq, const void *data,
		     unsigned int dlen)
{
	uint8_t frame[NF_MAX_FRAME];
	struct nf_ip ip = { .saddr = NF_PEER_IP, .daddr = dst, .proto = 1, .ttl = 64, .id = id };
	unsigned int len = nf_build_icmp(frame, t->mac, nf_peer_mac, &ip, NF_ICMP_ECHO, 0,
					 (uint32_t)id << 16 | seq, data, dlen);

	return len ? nf_tap_send(t, frame, len) : -EMSGSIZE;
}

int nf_match_icmp_echo_reply(const struct nf_frame *f, void *arg)
{
	return f->is_icmp && f->icmp_type == NF_ICMP_ECHOREPLY &&
	       (!arg || f->icmp_id == *(const uint16_t *)arg);
}

int nf_tap_frames_before_echo(struct nf_tap *t, uint16_t id, nf_match_fn match, void *arg,
			      struct nf_frame *last, int wait_ms)
{
	static uint8_t frame[NF_MAX_FRAME];
	struct nf_frame f;
	int count = 0;

	nf_tap_send_echo(t, NF_HOST_IP, id, 0, NULL, 0);
	for (;;) {
		int n = nf_tap_recv(t, frame, sizeof(frame), wait_ms);

		if (n <= 0)
			return -1;
		nf_parse(frame, (unsigned int)n, &f);
		if (nf_tap_answer_arp(t, &f) == 1)
			continue;
		if (nf_match_icmp_echo_reply(&f, &id))
			return count;
		if (!match || match(&f, arg)) {
			count++;
			if (last)
				*last = f;
		}
	}
}

/* The counter name of group in one /proc/net file of name-line and
 * value-line pairs; -1 when absent. */
static long counter_in(const char *path, const char *group, const char *name)
{
	static char buf[16384];
	size_t glen = strlen(group);
	char *line, *next, *save = NULL;
	int fd = open(path, O_RDONLY);
	ssize_t n, len = 0;

	if (fd < 0)
		return -1;
	while (len < (ssize_t)sizeof(buf) - 1 && (n = read(fd, buf + len, sizeof(buf) - 1 - len)) > 0)
		len += n;
	close(fd);
	buf[len] = 0;
	for (line = strtok_r(buf, "\n", &save); line; line = next) {
		char *ns, *vs, *nt, *vt;

		next = strtok_r(NULL, "\n", &save);
		if (!next)
			break;
		if (strncmp(line, group, glen) || line[glen] != ':' || strncmp(next, line, glen + 1))
			continue;
		nt = strtok_r(line + glen + 1, " ", &ns);
		vt = strtok_r(next + glen + 1, " ", &vs);
		for (; nt && vt; nt = strtok_r(NULL, " ", &ns), vt = strtok_r(NULL, " ", &vs))
			if (!strcmp(nt, name))
				return atol(vt);
		next = strtok_r(NULL, "\n", &save);
	}
	return -1;
}

long nf_snmp(const char *group, const char *name)
{
	long v = counter_in("/proc/net/snmp", group, name);

	return v >= 0 ? v : counter_in("/proc/net/netstat", group, name);
}
#endif

uint32_t nf_rand(uint64_t *state)
{
	uint64_t x = *state ? *state : 0x9e3779b97f4a7c15ull;

	x ^= x >> 12;
	x ^= x << 25;
	x ^= x >> 27;
	*state = x;
	return (uint32_t)((x * 0x2545f4914f6cdd1dull) >> 32);
}
