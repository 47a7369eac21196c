/* IGMP on the wire of the network test double (np0, 10.0.0.1/24, its
 * wire on /dev/kst_tap): a join announced by a version-3 change report
 * to 224.0.0.22 and a leave by a change back to include; a general query
 * answered by a current-state report; with force_igmp_version 2 a
 * version-2 report to the group and, once this host reported, a leave to
 * 224.0.0.2.  Every wait is for the frame itself, bounded by guest time. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "tap.h"
#include "wait_for.h"

#define MODPATH "/lib/modules/kst_netpair.ko"

/* The ABI, spelled out here. */
#define M_AF_INET 2
#define M_IPPROTO_IP 0
#define M_IP_ADD_MEMBERSHIP 35
#define M_IP_DROP_MEMBERSHIP 36
#define M_IP_MSFILTER 41

struct m_sin {
	uint16_t family;
	uint16_t port;
	uint32_t addr;
	uint8_t zero[8];
};

struct m_mreqn {
	uint32_t multiaddr;
	uint32_t address;
	int ifindex;
};

#define IP4(a, b, c, d) __builtin_bswap32(((uint32_t)(a) << 24) | ((b) << 16) | ((c) << 8) | (d))

static int tapfd, np0_index;
static unsigned char np0_mac[6];

static int xioctl(int fd, unsigned long cmd, struct ifreq *ifr, const char *name)
{
	memset(ifr->ifr_name, 0, sizeof(ifr->ifr_name));
	strncpy(ifr->ifr_name, name, sizeof(ifr->ifr_name) - 1);
	return ioctl(fd, cmd, ifr) < 0 ? -errno : 0;
}

static int set_addr(int sock, unsigned long cmd, uint32_t addr)
{
	struct ifreq ifr;
	struct m_sin *sin = (struct m_sin *)&ifr.ifr_addr;

	memset(&ifr, 0, sizeof(ifr));
	sin->family = M_AF_INET;
	sin->addr = addr;
	return xioctl(sock, cmd, &ifr, "np0");
}

static uint16_t csum(const void *p, size_t len)
{
	const unsigned char *b = p;
	uint32_t s = 0;

	for (size_t i = 0; i + 1 < len; i += 2)
		s += (uint32_t)(b[i] << 8 | b[i + 1]);
	if (len & 1)
		s += (uint32_t)b[len - 1] << 8;
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

/* What a sent IGMP frame said. */
struct seen {
	uint32_t ip_dst;
	int ttl, ihl, ra, csum_ok, tot;
	int type;
	uint32_t group;			/* versions 1, 2 */
	int nrec;
	struct {
		int type, nsrcs;
		uint32_t mca;
	} rec[8];
};

/* The next IGMP frame np0 sent; 0 when one was read, -1 when none is
 * there now. */
static int next_igmp(struct seen *s)
{
	unsigned char f[2048];
	ssize_t n;

	while ((n = read(tapfd, f, sizeof(f))) > 0) {
		unsigned char *ip = f + 14, *ig;
		int ihl, tot;

		if (n < 14 + 20 || f[12] != 0x08 || f[13] != 0x00 || ip[9] != 2)
			continue;
		ihl = (ip[0] & 15) * 4;
		tot = ip[2] << 8 | ip[3];
		if (tot > n - 14 || tot < ihl + 8)
			continue;
		ig = ip + ihl;
		memset(s, 0, sizeof(*s));
		memcpy(&s->ip_dst, ip + 16, 4);
		s->ttl = ip[8];
		s->tot = tot;
		s->ihl = ip[0] & 15;
		s->ra = ihl >= 24 && ip[20] == 0x94 && ip[21] == 4;
		s->csum_ok = csum(ig, (size_t)(tot - ihl)) == 0 && csum(ip, (size_t)ihl) == 0;
		s->type = ig[0];
		memcpy(&s->group, ig + 4, 4);
		if (s->type == 0x22) {
			int ngrec = ig[6] << 8 | ig[7], off = 8;

			for (int i = 0; i < ngrec && i < 8 && off + 8 <= tot - ihl; i++) {
				s->rec[i].type = ig[off];
				s->rec[i].nsrcs = ig[off + 2] << 8 | ig[off + 3];
				memcpy(&s->rec[i].mca, ig + off + 4, 4);
				off += 8 + 4 * s->rec[i].nsrcs;
				s->nrec++;
			}
		}
		return 0;
	}
	return -1;
}

static int has_rec(const struct seen *s, int type, uint32_t mca)
{
	for (int i = 0; i < s->nrec; i++)
		if (s->rec[i].type == type && s->rec[i].mca == mca)
			return 1;
	return 0;
}

/* Waits for a version-3 report with a record of type for mca. */
static int wait_v3(int type, uint32_t mca, struct seen *s)
{
	return WAIT_FOR(next_igmp(s) == 0 && s->type == 0x22 && has_rec(s, type, mca));
}

static int member(int fd, uint32_t group, int opt)
{
	struct m_mreqn m = { .multiaddr = group, .address = 0, .ifindex = np0_index };

	return setsockopt(fd, M_IPPROTO_IP, opt, &m, sizeof(m));
}

static void drain(void)
{
	struct seen s;

	while (next_igmp(&s) == 0)
		;
}

static void v3_join_and_leave(int sock)
{
	uint32_t g = IP4(239, 5, 5, 5);
	struct seen s;
	int ok;

	check(member(sock, g, M_IP_ADD_MEMBERSHIP) == 0, "join", "errno %d", errno);
	ok = wait_v3(4, g, &s);
	check(ok && s.ip_dst == IP4(224, 0, 0, 22) && s.ttl == 1 && s.ihl == 6 && s.ra && s.csum_ok,
	      "join_sends_v3_to_exclude", "ok %d dst %08x ttl %d ihl %d ra %d csum %d", ok,
	      s.ip_dst, s.ttl, s.ihl, s.ra, s.csum_ok);
	check(member(sock, g, M_IP_DROP_MEMBERSHIP) == 0, "leave", "errno %d", errno);
	ok = wait_v3(3, g, &s);
	check(ok && s.csum_ok, "leave_sends_v3_to_include", "ok %d", ok);
}

/* A general query from 10.0.0.2 to all hosts: version 3 (12 bytes) or,
 * with v2 set, version 2 (8 bytes). */
static int send_query(uint8_t code, int v2)
{
	unsigned char f[64] = { 0x01, 0x00, 0x5e, 0x00, 0x00, 0x01,
					  0x02, 0x00, 0x00, 0x00, 0x00, 0x42, 0x08, 0x00 };
	unsigned char *ip = f + 14, *q = ip + 24;
	uint32_t src = IP4(10, 0, 0, 2), dst = IP4(224, 0, 0, 1);
	size_t qlen = v2 ? 8 : 12, flen = 14 + 24 + qlen;
	uint16_t c;

	ip[0] = 0x46;
	ip[1] = 0xc0;
	ip[3] = (unsigned char)(24 + qlen);
	ip[8] = 1;
	ip[9] = 2;
	memcpy(ip + 12, &src, 4);
	memcpy(ip + 16, &dst, 4);
	ip[20] = 0x94;
	ip[21] = 4;
	c = csum(ip, 24);
	ip[10] = (uint8_t)(c >> 8);
	ip[11] = (uint8_t)c;
	q[0] = 0x11;
	q[1] = code;
	if (!v2) {
		q[8] = 2;	/* robustness */
		q[9] = 125;
	}
	c = csum(q, qlen);
	q[2] = (uint8_t)(c >> 8);
	q[3] = (uint8_t)c;
	/* The frame is padded to the Ethernet minimum either way. */
	return write(tapfd, f, flen < 60 ? 60 : flen) >= 0 ? 0 : -1;
}

static void v3_query_answered(int sock)
{
	uint32_t g = IP4(239, 7, 7, 7);
	struct seen s;
	int ok;

	member(sock, g, M_IP_ADD_MEMBERSHIP);
	/* The join's change reports first: the answer is told apart by its
	 * record type (current state, exclude). */
	wait_v3(4, g, &s);
	check(send_query(10, 0) == 0, "query_written", "errno %d", errno);
	ok = wait_v3(2, g, &s);
	check(ok && s.ip_dst == IP4(224, 0, 0, 22) && s.csum_ok, "general_query_answered",
	      "ok %d", ok);
	member(sock, g, M_IP_DROP_MEMBERSHIP);
	wait_v3(3, g, &s);
}

/* With the smallest IPv4 MTU a change to exclude with twenty sources is cut
 * to what one packet holds: 68 bytes less the 24-byte header and the 8-byte
 * report header leave a record header and seven sources. */
static void v3_report_fits_mtu(int sock)
{
	uint32_t g = IP4(239, 9, 9, 9);
	struct {
		uint32_t multiaddr, interface, fmode, numsrc, slist[20];
	} f;
	struct ifreq ifr;
	struct seen s;
	int ok, r;

	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_mtu = 68;
	r = xioctl(sock, SIOCSIFMTU, &ifr, "np0");
	r |= write_text("/proc/sys/net/ipv4/igmp_max_msf", "20") == 2 ? 0 : -1;
	r |= member(sock, g, M_IP_ADD_MEMBERSHIP);
	memset(&f, 0, sizeof(f));
	f.multiaddr = g;
	f.interface = IP4(10, 0, 0, 1);
	f.numsrc = 20;
	for (int i = 0; i < 20; i++)
		f.slist[i] = IP4(10, 9, 9, i + 1);
	r |= setsockopt(sock, M_IPPROTO_IP, M_IP_MSFILTER, &f, sizeof(f));
	check(r == 0, "exclude_twenty_sources", "r %d errno %d", r, errno);
	ok = WAIT_FOR(next_igmp(&s) == 0 && s.type == 0x22 && s.nrec == 1 &&
		      s.rec[0].type == 4 && s.rec[0].mca == g && s.rec[0].nsrcs > 0);
	check(ok && s.rec[0].nsrcs == 7 && s.tot <= 68 && s.csum_ok, "to_exclude_cut_to_mtu",
	      "ok %d nsrcs %d tot %d", ok, s.rec[0].nsrcs, s.tot);
	member(sock, g, M_IP_DROP_MEMBERSHIP);
	wait_v3(3, g, &s);
	write_text("/proc/sys/net/ipv4/igmp_max_msf", "10");
	ifr.ifr_mtu = 1500;
	xioctl(sock, SIOCSIFMTU, &ifr, "np0");
}

static void v2_report_and_leave(int sock)
{
	uint32_t g = IP4(239, 6, 6, 6);
	struct seen s;
	int ok;

	check(write_text("/proc/sys/net/ipv4/conf/np0/force_igmp_version", "2") == 1,
	      "force_v2", "errno %d", errno);
	drain();
	member(sock, g, M_IP_ADD_MEMBERSHIP);
	ok = WAIT_FOR(next_igmp(&s) == 0 && s.type == 0x16 && s.group == g);
	check(ok && s.ip_dst == g && s.ttl == 1 && s.ra && s.csum_ok, "v2_report_to_group",
	      "ok %d dst %08x", ok, s.ip_dst);
	{
		char buf[4096], want[64];

		slurp("/proc/net/igmp", buf, sizeof(buf), 5);
		snprintf(want, sizeof(want), "%d\tnp0       :     2      V2\n", np0_index);
		check(strstr(buf, want) && strstr(buf, "\t\t\t\t060606EF     1 ") &&
			      strstr(buf, "\t\t1\n"),
		      "proc_igmp_shows_v2_reporter", "%s", buf);
	}
	member(sock, g, M_IP_DROP_MEMBERSHIP);
	ok = WAIT_FOR(next_igmp(&s) == 0 && s.type == 0x17);
	check(ok && s.group == g && s.ip_dst == IP4(224, 0, 0, 2) && s.csum_ok, "v2_leave_to_routers",
	      "ok %d group %08x dst %08x", ok, s.group, s.ip_dst);
	write_text("/proc/sys/net/ipv4/conf/np0/force_igmp_version", "0");
}

/* A version-2 querier: a joined group answers with a version-2 report to
 * the group, and the device shows version 2 from then on. */
static void v2_querier_heard(int sock)
{
	uint32_t g = IP4(239, 8, 8, 8);
	char buf[4096], want[64];
	struct seen s;
	int ok;

	member(sock, g, M_IP_ADD_MEMBERSHIP);
	wait_v3(4, g, &s);
	check(send_query(100, 1) == 0, "v2_query_written", "errno %d", errno);
	ok = WAIT_FOR(next_igmp(&s) == 0 && s.type == 0x16 && s.group == g);
	check(ok && s.ip_dst == g && s.csum_ok, "v2_query_answered_v2", "ok %d", ok);
	slurp("/proc/net/igmp", buf, sizeof(buf), 4096);
	snprintf(want, sizeof(want), "%d\tnp0       :     2      V2\n", np0_index);
	check(strstr(buf, want) != NULL, "v2_querier_sets_v2", "%s", buf);
	member(sock, g, M_IP_DROP_MEMBERSHIP);
}

int main(int argc, char **argv)
{
	struct ifreq ifr;
	int sock, r;

	tap_start(argv[0]);
	r = (int)syscall(SYS_finit_module, open(MODPATH, O_RDONLY), "tap=1", 0);
	check(r == 0, "module_loads", "%d", errno);
	if (r)
		return tap_end();
	tapfd = open("/dev/kst_tap", O_RDWR | O_NONBLOCK);
	sock = socket(M_AF_INET, SOCK_DGRAM, 0);
	r = set_addr(sock, SIOCSIFADDR, IP4(10, 0, 0, 1));
	r |= set_addr(sock, SIOCSIFNETMASK, IP4(255, 255, 255, 0));
	r |= xioctl(sock, SIOCGIFFLAGS, &ifr, "np0");
	ifr.ifr_flags |= IFF_UP;
	r |= xioctl(sock, SIOCSIFFLAGS, &ifr, "np0");
	r |= xioctl(sock, SIOCGIFINDEX, &ifr, "np0");
	np0_index = ifr.ifr_ifindex;
	r |= xioctl(sock, SIOCGIFHWADDR, &ifr, "np0");
	memcpy(np0_mac, ifr.ifr_hwaddr.sa_data, 6);
	check(tapfd >= 0 && r == 0, "np0_up", "tap %d r %d", tapfd, r);
	if (tapfd >= 0 && r == 0) {
		v3_join_and_leave(sock);
		v3_query_answered(sock);
		v3_report_fits_mtu(sock);
		v2_report_and_leave(sock);
		v2_querier_heard(sock);
	}
	if (xioctl(sock, SIOCGIFFLAGS, &ifr, "np0") == 0) {
		ifr.ifr_flags &= ~IFF_UP;
		xioctl(sock, SIOCSIFFLAGS, &ifr, "np0");
	}
	close(sock);
	if (tapfd >= 0)
		close(tapfd);
	r = syscall(SYS_delete_module, "kst_netpair", O_NONBLOCK) ? -errno : 0;
	check(r == 0, "module_unloads", "%d", r);
	return tap_end();
}
