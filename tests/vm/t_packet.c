/* Packet sockets: creation rights and types; frames captured on lo with
 * their receive address (raw and datagram sockets), auxiliary data and
 * truncation; names; sending on the tap of the network test double (read
 * back from the tap, counted by np0, bounded by its MTU, with the VLAN
 * allowance); the /proc/net/packet line; what an unregistered interface
 * leaves behind; and the control options: statistics, memberships that
 * raise promiscuity, versions and header lengths. */
#define _GNU_SOURCE
#include "tap.h"
#include "lib/netframe.h"
#include "read_text.h"
#include "wait_for.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

/* The packet family's user ABI, as this system defines it. */
#define PF_PKT 17
#define SOL_PKT 263
#define P_ETH_P_ALL 0x0003
#define P_ETH_P_IP 0x0800
#define P_HOST 0
#define P_OUTGOING 4
#define OPT_ADD_MEMBERSHIP 1
#define OPT_DROP_MEMBERSHIP 2
#define OPT_STATISTICS 6
#define OPT_AUXDATA 8
#define OPT_VERSION 10
#define OPT_HDRLEN 11
#define OPT_VNET_HDR 15
#define OPT_QDISC_BYPASS 20
#define OPT_ROLLOVER_STATS 21
#define MR_PROMISC 1
#define P_IFF_PROMISC 0x100

struct ll_addr {
	uint16_t sll_family;
	uint16_t sll_protocol;
	int32_t sll_ifindex;
	uint16_t sll_hatype;
	uint8_t sll_pkttype;
	uint8_t sll_halen;
	uint8_t sll_addr[8];
};
_Static_assert(sizeof(struct ll_addr) == 20, "sockaddr_ll is 20 bytes");

struct aux {
	uint32_t tp_status;
	uint32_t tp_len;
	uint32_t tp_snaplen;
	uint16_t tp_mac;
	uint16_t tp_net;
	uint16_t tp_vlan_tci;
	uint16_t tp_vlan_tpid;
};

struct mreq {
	int32_t mr_ifindex;
	uint16_t mr_type;
	uint16_t mr_alen;
	uint8_t mr_address[8];
};

struct pstats {
	uint32_t tp_packets;
	uint32_t tp_drops;
};

static int ifreq_call(unsigned long cmd, struct ifreq *ifr)
{
	int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	int r = ioctl(fd, cmd, ifr) < 0 ? -errno : 0;

	close(fd);
	return r;
}

static int loopback_up(void)
{
	struct ifreq ifr;
	int r;

	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "lo");
	r = ifreq_call(SIOCGIFFLAGS, &ifr);
	if (r)
		return r;
	ifr.ifr_flags |= IFF_UP;
	return ifreq_call(SIOCSIFFLAGS, &ifr);
}

static const char magic[] = "kovra-packet-probe";

static int pkt_socket(int type, uint16_t proto)
{
	return socket(PF_PKT, type, htons(proto));
}

static int bind_ll(int fd, int ifindex, uint16_t proto)
{
	struct ll_addr a = { .sll_family = PF_PKT, .sll_protocol = htons(proto),
			     .sll_ifindex = ifindex };

	return bind(fd, (struct sockaddr *)&a, sizeof(a)) ? -errno : 0;
}

static int ifindex_of(const char *name)
{
	struct ifreq ifr;

	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, name);
	return ifreq_call(SIOCGIFINDEX, &ifr) ? -1 : ifr.ifr_ifindex;
}

/* The next frame on fd holding the probe, waiting up to ms of guest
 * time per frame: its length, 0 when none came. */
static int recv_probe(int fd, void *buf, size_t size, struct ll_addr *from, socklen_t *flen,
		      int ms)
{
	struct pollfd p = { .fd = fd, .events = POLLIN };

	while (poll(&p, 1, ms) == 1) {
		int n;

		*flen = sizeof(*from);
		n = recvfrom(fd, buf, size, MSG_DONTWAIT, (struct sockaddr *)from, flen);
		if (n < 0)
			return 0;
		if (memmem(buf, n, magic, sizeof(magic)))
			return n;
	}
	return 0;
}

static int send_probe_udp(void)
{
	struct sockaddr_in to = { .sin_family = AF_INET, .sin_port = htons(4242),
				  .sin_addr.s_addr = htonl(INADDR_LOOPBACK) };
	int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
	int r;

	bind(rx, (struct sockaddr *)&to, sizeof(to));
	r = sendto(tx, magic, sizeof(magic), 0, (struct sockaddr *)&to, sizeof(to));
	close(tx);
	close(rx);
	return r;
}

static long proc_packet_line(ino_t ino, int *type, unsigned int *proto, int *iface, int *running)
{
	static char buf[8192];
	char *line;
	int header = 0;

	if (read_whole("/proc/net/packet", buf, sizeof(buf)) < 0)
		return -1;
	for (line = strtok(buf, "\n"); line; line = strtok(NULL, "\n")) {
		unsigned long inode;
		int refs, rmem, user;

		if (!header) {
			header = !strcmp(line, "sk       RefCnt Type Proto  Iface R Rmem   User   Inode");
			if (!header)
				return -2;
			continue;
		}
		if (sscanf(line, "%*s %d %d %x %d %d %d %d %lu", &refs, type, proto, iface, running,
			   &rmem, &user, &inode) == 8 &&
		    inode == ino)
			return 0;
	}
	return -3;
}

/* On lo of a namespace of our own, so that no other traffic shows. */
static int lo_capture(void)
{
	unsigned char buf[2048];
	char cbuf[256];
	struct ll_addr from, name;
	socklen_t flen, nlen = sizeof(name);
	int raw, dgram, lo, n, fails = 0, one = 1, seen_host = 0, seen_out = 0;
	struct iovec iov;
	struct msghdr mh;
	struct cmsghdr *cm;
	struct aux aux = { 0 };
	int got_aux = 0;

	if (unshare(CLONE_NEWNET) || loopback_up())
		return 1 << 0;
	lo = ifindex_of("lo");
	/* Only taps of every protocol see frames on their way out. */
	raw = pkt_socket(SOCK_RAW, 0);
	dgram = pkt_socket(SOCK_DGRAM, P_ETH_P_ALL);
	if (raw < 0 || dgram < 0 || bind_ll(raw, lo, P_ETH_P_ALL))
		return 1 << 1;

	if (send_probe_udp() != sizeof(magic))
		return 1 << 2;

	/* Raw: both directions of the one datagram, each with the Ethernet
	 * header in front and an address naming lo. */
	for (int i = 0; i < 2; i++) {
		n = recv_probe(raw, buf, sizeof(buf), &from, &flen, 2000);
		if (n != 14 + 20 + 8 + (int)sizeof(magic) || flen != 12 + 6 || buf[12] != 0x08 ||
		    buf[13] != 0x00 || buf[14] != 0x45)
			fails |= 1 << 3;
		if (from.sll_family != PF_PKT || from.sll_protocol != htons(P_ETH_P_IP) ||
		    from.sll_ifindex != lo || from.sll_halen != 6 || from.sll_hatype != 772)
			fails |= 1 << 4;
		seen_host |= from.sll_pkttype == P_HOST;
		seen_out |= from.sll_pkttype == P_OUTGOING;
	}
	if (!seen_host || !seen_out)
		fails |= 1 << 5;

	/* Datagram: the IPv4 header first. */
	n = recv_probe(dgram, buf, sizeof(buf), &from, &flen, 2000);
	if (n != 20 + 8 + (int)sizeof(magic) || buf[0] != 0x45 || from.sll_protocol != htons(P_ETH_P_IP))
		fails |= 1 << 6;

	/* Auxiliary data: original length even when the read is cut short. */
	setsockopt(raw, SOL_PKT, OPT_AUXDATA, &one, sizeof(one));
	if (send_probe_udp() != sizeof(magic))
		return fails | 1 << 7;
	{
		struct pollfd p = { .fd = raw, .events = POLLIN };

		poll(&p, 1, 2000);
	}
	iov.iov_base = buf;
	iov.iov_len = 20;
	memset(&mh, 0, sizeof(mh));
	mh.msg_iov = &iov;
	mh.msg_iovlen = 1;
	mh.msg_control = cbuf;
	mh.msg_controllen = sizeof(cbuf);
	n = recvmsg(raw, &mh, MSG_DONTWAIT);
	for (cm = CMSG_FIRSTHDR(&mh); cm; cm = CMSG_NXTHDR(&mh, cm))
		if (cm->cmsg_level == SOL_PKT && cm->cmsg_type == OPT_AUXDATA &&
		    cm->cmsg_len == CMSG_LEN(sizeof(aux))) {
			memcpy(&aux, CMSG_DATA(cm), sizeof(aux));
			got_aux = 1;
		}
	if (n != 20 || !(mh.msg_flags & MSG_TRUNC) || !got_aux || !(aux.tp_status & 1) ||
	    aux.tp_len != 14 + 20 + 8 + sizeof(magic) || aux.tp_snaplen != aux.tp_len ||
	    aux.tp_net != 14 || aux.tp_mac != 0)
		fails |= 1 << 8;

	/* The bound name. */
	if (getsockname(raw, (struct sockaddr *)&name, &nlen) || nlen != 18 ||
	    name.sll_ifindex != lo || name.sll_protocol != htons(P_ETH_P_ALL) || name.sll_halen != 6)
		fails |= 1 << 9;

	close(raw);
	close(dgram);
	return fails;
}

static void create_rights(void)
{
	int fd, st;
	pid_t pid;

	fd = pkt_socket(SOCK_RAW, P_ETH_P_ALL);
	check(fd >= 0, "root_creates_raw", "%d", errno);
	close(fd);
	fd = pkt_socket(SOCK_DGRAM, 0);
	check(fd >= 0, "root_creates_dgram", "%d", errno);
	close(fd);
	fd = pkt_socket(SOCK_PACKET, P_ETH_P_ALL);
	check(fd >= 0, "root_creates_legacy", "%d", errno);
	close(fd);
	fd = pkt_socket(SOCK_STREAM, P_ETH_P_ALL);
	check(fd < 0 && errno == ESOCKTNOSUPPORT, "stream_refused", "%d %d", fd, errno);
	fd = pkt_socket(SOCK_SEQPACKET, P_ETH_P_ALL);
	check(fd < 0 && errno == ESOCKTNOSUPPORT, "seqpacket_refused", "%d %d", fd, errno);

	pid = fork();
	if (pid == 0) {
		if (setuid(65534))
			_exit(2);
		fd = pkt_socket(SOCK_RAW, P_ETH_P_ALL);
		_exit(fd < 0 && errno == EPERM ? 0 : 1);
	}
	check(waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0,
	      "unprivileged_eperm", "%x", st);
}

static void on_lo(void)
{
	int st;
	pid_t pid = fork();

	if (pid == 0)
		_exit(lo_capture());
	check(waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0, "lo_capture",
	      "failed steps %#x", WIFEXITED(st) ? WEXITSTATUS(st) : -1);
}

static long stat_of(const char *counter)
{
	char path[128], buf[64];

	snprintf(path, sizeof(path), "/sys/class/net/np0/statistics/%s", counter);
	return read_text(path, buf, sizeof(buf)) < 0 ? -1 : strtol(buf, NULL, 0);
}

static long np0_flags(void)
{
	char buf[64];

	return read_text("/sys/class/net/np0/flags", buf, sizeof(buf)) < 0 ? -1 :
									       strtol(buf, NULL, 0);
}

static int statistics(int fd, struct pstats *s)
{
	socklen_t len = sizeof(*s);

	memset(s, 0xff, sizeof(*s));
	return getsockopt(fd, SOL_PKT, OPT_STATISTICS, s, &len) || len != sizeof(*s) ? -1 : 0;
}

static int mr(int fd, int opt, int ifindex, int type, int alen)
{
	struct mreq m = { .mr_ifindex = ifindex, .mr_type = type, .mr_alen = alen };

	return setsockopt(fd, SOL_PKT, opt, &m, sizeof(m)) ? -errno : 0;
}

/* Frames to and from np0 through the tap. */
static void on_tap(void)
{
	static uint8_t frame[2048], in[2048];
	struct nf_tap t;
	struct ll_addr to, from;
	socklen_t flen;
	struct pstats s;
	struct stat sb;
	const uint8_t peer[6] = { 0x02, 0, 0, 0, 0, 0x42 };
	int fd, n, r, v, type, iface, running;
	unsigned int proto;
	long before, flags;
	socklen_t len;

	if (nf_tap_setup(&t)) {
		check(0, "tap_setup", "see above");
		return;
	}
	fd = pkt_socket(SOCK_RAW, P_ETH_P_ALL);
	check(fd >= 0 && bind_ll(fd, t.ifindex, 0) == 0, "raw_bound_np0", "%d %d", fd, errno);

	/* A frame from the peer arrives with the peer's address. */
	n = nf_build_eth(frame, t.mac, peer, 0x88B5);
	memcpy(frame + n, magic, sizeof(magic));
	n += sizeof(magic) + 20;
	check(nf_tap_send(&t, frame, n) == 0, "peer_frame_sent", "%d", errno);
	r = recv_probe(fd, in, sizeof(in), &from, &flen, 2000);
	check(r >= n && !memcmp(in, frame, n) && from.sll_pkttype == P_HOST &&
		      from.sll_ifindex == t.ifindex && from.sll_halen == 6 &&
		      !memcmp(from.sll_addr, peer, 6) && from.sll_protocol == htons(0x88B5),
	      "peer_frame_captured", "%d type %d index %d", r, from.sll_pkttype, from.sll_ifindex);

	/* Statistics count the frame, then read as zeros. */
	check(statistics(fd, &s) == 0 && s.tp_packets >= 1 && s.tp_drops == 0, "stats_counted",
	      "%u %u", s.tp_packets, s.tp_drops);
	check(statistics(fd, &s) == 0 && s.tp_packets == 0 && s.tp_drops == 0, "stats_cleared",
	      "%u %u", s.tp_packets, s.tp_drops);

	/* A full receive buffer drops and counts; the packet count includes
	 * the drops. */
	v = 1;
	setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &v, sizeof(v));
	before = stat_of("rx_packets");
	memset(frame + 14, 0x5a, 1000);
	for (int i = 0; i < 40; i++)
		nf_tap_send(&t, frame, 1014);
	check(WAIT_FOR(stat_of("rx_packets") >= before + 40), "burst_received", "%ld %ld", before,
	      stat_of("rx_packets"));
	check(statistics(fd, &s) == 0 && s.tp_packets >= 40 && s.tp_drops > 0 &&
		      s.tp_drops < s.tp_packets,
	      "drops_counted", "%u %u", s.tp_packets, s.tp_drops);
	while (recv(fd, in, sizeof(in), MSG_DONTWAIT) > 0)
		;
	v = 1 << 20;
	setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &v, sizeof(v));

	/* Sending: the frame leaves np0 whole and is counted. */
	before = stat_of("tx_packets");
	n = nf_build_eth(frame, peer, t.mac, 0x88B5);
	memcpy(frame + n, magic, sizeof(magic));
	n += sizeof(magic) + 30;
	memset(&to, 0, sizeof(to));
	to.sll_family = PF_PKT;
	to.sll_ifindex = t.ifindex;
	to.sll_halen = 6;
	r = sendto(fd, frame, n, 0, (struct sockaddr *)&to, sizeof(to));
	check(r == n, "raw_sent", "%d %d", r, errno);
	for (r = 0; (r = nf_tap_recv(&t, in, sizeof(in), 2000)) > 0;)
		if (r == n && !memcmp(in, frame, n))
			break;
	check(r == n, "raw_frame_on_wire", "%d", r);
	check(stat_of("tx_packets") > before, "tx_counted", "%ld %ld", before,
	      stat_of("tx_packets"));

	/* Through the bound interface, without a name, bypassing the qdisc. */
	v = 1;
	check(setsockopt(fd, SOL_PKT, OPT_QDISC_BYPASS, &v, sizeof(v)) == 0, "bypass_set", "%d",
	      errno);
	frame[14] ^= 0xff;
	r = send(fd, frame, n, 0);
	for (v = 0; (v = nf_tap_recv(&t, in, sizeof(in), 2000)) > 0;)
		if (v == n && !memcmp(in, frame, n))
			break;
	check(r == n && v == n, "bypass_frame_on_wire", "%d %d", r, v);
	len = sizeof(v);
	check(getsockopt(fd, SOL_PKT, OPT_QDISC_BYPASS, &v, &len) == 0 && v == 1, "bypass_read",
	      "%d", v);

	/* Size limits: MTU plus header; 4 more only for a VLAN tag. */
	memset(frame + 14, 0, 1600);
	r = sendto(fd, frame, 1514 + 1, 0, (struct sockaddr *)&to, sizeof(to));
	check(r < 0 && errno == EMSGSIZE, "untagged_oversize", "%d %d", r, errno);
	frame[12] = 0x81;
	frame[13] = 0x00;
	r = sendto(fd, frame, 1514 + 4, 0, (struct sockaddr *)&to, sizeof(to));
	check(r == 1518, "vlan_allowance", "%d %d", r, errno);
	r = sendto(fd, frame, 1514 + 5, 0, (struct sockaddr *)&to, sizeof(to));
	check(r < 0 && errno == EMSGSIZE, "vlan_oversize", "%d %d", r, errno);

	/* Malformed destinations. */
	r = sendto(fd, frame, 60, 0, (struct sockaddr *)&to, 12);
	check(r < 0 && errno == EINVAL, "short_name", "%d %d", r, errno);
	to.sll_halen = 9;
	r = sendto(fd, frame, 60, 0, (struct sockaddr *)&to, sizeof(to));
	check(r < 0 && errno == EINVAL, "name_shorter_than_halen", "%d %d", r, errno);
	to.sll_halen = 6;
	to.sll_ifindex = 9999;
	r = sendto(fd, frame, 60, 0, (struct sockaddr *)&to, sizeof(to));
	check(r < 0 && errno == ENXIO, "missing_device_send", "%d %d", r, errno);
	check(bind_ll(fd, 9999, 0) == -ENODEV, "missing_device_bind", "%d", errno);

	/* /proc/net/packet. */
	fstat(fd, &sb);
	r = proc_packet_line(sb.st_ino, &type, &proto, &iface, &running);
	check(r == 0 && type == SOCK_RAW && proto == P_ETH_P_ALL && iface == t.ifindex &&
		      running == 1,
	      "proc_line", "%d type %d proto %x iface %d R %d", r, type, proto, iface, running);

	/* Memberships: counted per socket, undone at the last drop. */
	flags = np0_flags();
	check(flags >= 0 && !(flags & P_IFF_PROMISC), "not_promisc", "%lx", flags);
	check(mr(fd, OPT_ADD_MEMBERSHIP, t.ifindex, MR_PROMISC, 0) == 0 &&
		      (np0_flags() & P_IFF_PROMISC),
	      "promisc_added", "%lx", np0_flags());
	check(mr(fd, OPT_ADD_MEMBERSHIP, t.ifindex, MR_PROMISC, 0) == 0, "promisc_added_twice",
	      "%d", errno);
	check(mr(fd, OPT_DROP_MEMBERSHIP, t.ifindex, MR_PROMISC, 0) == 0 &&
		      (np0_flags() & P_IFF_PROMISC),
	      "promisc_kept", "%lx", np0_flags());
	check(mr(fd, OPT_DROP_MEMBERSHIP, t.ifindex, MR_PROMISC, 0) == 0 &&
		      !(np0_flags() & P_IFF_PROMISC),
	      "promisc_dropped", "%lx", np0_flags());
	check(mr(fd, OPT_ADD_MEMBERSHIP, 9999, MR_PROMISC, 0) == -ENODEV, "mreq_missing_device",
	      "%d", errno);
	check(mr(fd, OPT_ADD_MEMBERSHIP, t.ifindex, 0, 7) == -EINVAL, "mreq_long_address", "%d",
	      errno);
	check(mr(fd, OPT_ADD_MEMBERSHIP, t.ifindex, MR_PROMISC, 0) == 0, "promisc_again", "%d",
	      errno);

	/* Unregistering np0 undoes memberships and leaves index -1. */
	nf_tap_teardown(&t);
	len = sizeof(to);
	check(getsockname(fd, (struct sockaddr *)&to, &len) == 0 && to.sll_ifindex == -1,
	      "unregistered_index", "%d", to.sll_ifindex);
	r = proc_packet_line(sb.st_ino, &type, &proto, &iface, &running);
	check(r == 0 && iface == -1 && running == 0, "unregistered_proc", "%d %d %d", r, iface,
	      running);
	close(fd);
}

static int set_np0_up(struct nf_tap *t, int up)
{
	struct ifreq ifr;

	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "np0");
	if (ioctl(t->sock, SIOCGIFFLAGS, &ifr))
		return -errno;
	ifr.ifr_flags = up ? ifr.ifr_flags | IFF_UP : ifr.ifr_flags & ~IFF_UP;
	return ioctl(t->sock, SIOCSIFFLAGS, &ifr) ? -errno : 0;
}

/* The frame np0 sends next that carries the probe: its length, 0 if none. */
static int tap_probe(struct nf_tap *t, uint8_t *in, unsigned int size)
{
	int r;

	while ((r = nf_tap_recv(t, in, size, 2000)) > 0)
		if (memmem(in, r, magic, sizeof(magic)))
			return r;
	return 0;
}

/* Built link headers, the older socket type, release of memberships,
 * binding while the interface is down, and the silent protocol 0. */
static void on_tap_more(void)
{
	static uint8_t frame[256], in[2048];
	const uint8_t peer[6] = { 0x02, 0, 0, 0, 0, 0x42 };
	struct nf_tap t;
	struct ll_addr to, from;
	struct sockaddr sa;
	struct sockaddr_pktaddr {
		uint16_t spkt_family;
		char spkt_device[14];
		uint16_t spkt_protocol;
	} pa;
	struct stat sb;
	socklen_t len;
	int fd, r, n, v, type, iface, running;
	unsigned int proto;

	if (nf_tap_setup(&t)) {
		check(0, "tap_setup_again", "see above");
		return;
	}

	/* A datagram socket's frame gets its Ethernet header built. */
	fd = pkt_socket(SOCK_DGRAM, 0);
	memset(&to, 0, sizeof(to));
	to.sll_family = PF_PKT;
	to.sll_protocol = htons(0x88B5);
	to.sll_ifindex = t.ifindex;
	to.sll_halen = 6;
	memcpy(to.sll_addr, peer, 6);
	r = sendto(fd, magic, sizeof(magic), 0, (struct sockaddr *)&to, sizeof(to));
	n = tap_probe(&t, in, sizeof(in));
	check(r == sizeof(magic) && n >= 14 + (int)sizeof(magic) && !memcmp(in, peer, 6) &&
		      !memcmp(in + 6, t.mac, 6) && in[12] == 0x88 && in[13] == 0xB5 &&
		      !memcmp(in + 14, magic, sizeof(magic)),
	      "dgram_header_built", "%d %d", r, n);
	close(fd);

	/* The older type: the interface by name, in both directions. */
	fd = pkt_socket(SOCK_PACKET, P_ETH_P_ALL);
	memset(&sa, 0, sizeof(sa));
	sa.sa_family = PF_PKT;
	strcpy(sa.sa_data, "np0");
	check(bind(fd, &sa, sizeof(sa)) == 0, "legacy_bind_by_name", "%d", errno);
	len = sizeof(sa);
	memset(&sa, 0x55, sizeof(sa));
	check(getsockname(fd, &sa, &len) == 0 && len == 16 && !strcmp(sa.sa_data, "np0"),
	      "legacy_name", "%u", len);
	n = nf_build_eth(frame, t.mac, peer, 0x88B5);
	memcpy(frame + n, magic, sizeof(magic));
	n += sizeof(magic) + 30;
	nf_tap_send(&t, frame, n);
	r = recv_probe(fd, in, sizeof(in), (struct ll_addr *)&pa, &len, 2000);
	check(r >= n && !memcmp(in, frame, n) && pa.spkt_family == 1 &&
		      !strcmp(pa.spkt_device, "np0") && pa.spkt_protocol == htons(0x88B5),
	      "legacy_receive", "%d family %u", r, pa.spkt_family);
	check(send(fd, frame, n, 0) < 0 && errno == ENOTCONN, "legacy_needs_name", "%d", errno);
	memset(&pa, 0, sizeof(pa));
	pa.spkt_family = PF_PKT;
	strcpy(pa.spkt_device, "np0");
	pa.spkt_protocol = htons(0x88B5);
	memcpy(frame, peer, 6);
	memcpy(frame + 6, t.mac, 6);
	r = sendto(fd, frame, n, 0, (struct sockaddr *)&pa, 18);
	v = tap_probe(&t, in, sizeof(in));
	check(r == n && v == n && !memcmp(in, frame, n), "legacy_send", "%d %d", r, v);
	strcpy(pa.spkt_device, "np9");
	check(sendto(fd, frame, n, 0, (struct sockaddr *)&pa, 18) < 0 && errno == ENODEV,
	      "legacy_missing_device", "%d", errno);
	close(fd);
	fd = socket(AF_INET, SOCK_PACKET, htons(P_ETH_P_ALL));
	check(fd >= 0, "inet_packet_is_packet", "%d", errno);
	close(fd);

	/* Closing a socket undoes its memberships. */
	fd = pkt_socket(SOCK_RAW, 0);
	check(mr(fd, OPT_ADD_MEMBERSHIP, t.ifindex, MR_PROMISC, 0) == 0 &&
		      (np0_flags() & P_IFF_PROMISC),
	      "promisc_before_close", "%lx", np0_flags());
	close(fd);
	check(!(np0_flags() & P_IFF_PROMISC), "promisc_undone_by_close", "%lx", np0_flags());

	/* Protocol 0: bound but silent until a protocol is given. */
	fd = pkt_socket(SOCK_RAW, 0);
	fstat(fd, &sb);
	r = bind_ll(fd, t.ifindex, 0);
	check(r == 0 && proc_packet_line(sb.st_ino, &type, &proto, &iface, &running) == 0 &&
		      running == 0 && proto == 0 && iface == t.ifindex,
	      "protocol_0_silent", "%d %d %x", r, running, proto);

	/* Bound while down: an asynchronous ENETDOWN, hooked once it is up. */
	check(set_np0_up(&t, 0) == 0, "np0_down", "%d", errno);
	r = bind_ll(fd, t.ifindex, P_ETH_P_ALL);
	len = sizeof(v);
	v = 0;
	getsockopt(fd, SOL_SOCKET, SO_ERROR, &v, &len);
	check(r == 0 && v == ENETDOWN, "bound_down_enetdown", "%d %d", r, v);
	check(proc_packet_line(sb.st_ino, &type, &proto, &iface, &running) == 0 && running == 0,
	      "bound_down_not_running", "%d", running);
	check(set_np0_up(&t, 1) == 0 &&
		      proc_packet_line(sb.st_ino, &type, &proto, &iface, &running) == 0 &&
		      running == 1,
	      "hooked_when_up", "%d", running);
	nf_tap_send(&t, frame, n);
	r = recv_probe(fd, in, sizeof(in), &from, &len, 2000);
	check(r >= n, "receives_after_up", "%d", r);

	/* Going down unhooks and reports; coming up hooks again. */
	set_np0_up(&t, 0);
	len = sizeof(v);
	v = 0;
	getsockopt(fd, SOL_SOCKET, SO_ERROR, &v, &len);
	check(v == ENETDOWN && proc_packet_line(sb.st_ino, &type, &proto, &iface, &running) == 0 &&
		      running == 0,
	      "down_unhooks", "%d %d", v, running);
	set_np0_up(&t, 1);
	check(proc_packet_line(sb.st_ino, &type, &proto, &iface, &running) == 0 && running == 1,
	      "up_hooks_again", "%d", running);
	close(fd);

	/* With the virtio-net header: 10 bytes in front, both ways. */
	fd = pkt_socket(SOCK_RAW, 0);
	v = 1;
	check(setsockopt(fd, SOL_PKT, OPT_VNET_HDR, &v, sizeof(v)) == 0 &&
		      bind_ll(fd, t.ifindex, 0x88B5) == 0,
	      "vnet_hdr_set", "%d", errno);
	memcpy(frame, t.mac, 6);
	memcpy(frame + 6, peer, 6);
	nf_tap_send(&t, frame, n);
	nf_tap_send(&t, frame, n);
	{
		struct pollfd p = { .fd = fd, .events = POLLIN };

		poll(&p, 1, 2000);
	}
	r = recv(fd, in, 8, MSG_DONTWAIT);
	check(r < 0 && errno == EINVAL, "vnet_hdr_short_read", "%d %d", r, errno);
	{
		struct pollfd p = { .fd = fd, .events = POLLIN };

		poll(&p, 1, 2000);
	}
	r = recv(fd, in, sizeof(in), MSG_DONTWAIT);
	check(r >= 10 + n && in[1] == 0 && !memcmp(in + 10, frame, n), "vnet_hdr_received",
	      "%d gso %d", r, in[1]);
	memset(in, 0, 10);
	memcpy(frame, peer, 6);
	memcpy(frame + 6, t.mac, 6);
	memcpy(in + 10, frame, n);
	r = send(fd, in, 10 + n, 0);
	v = tap_probe(&t, in, sizeof(in));
	check(r == 10 + n && v == n && !memcmp(in, frame, n), "vnet_hdr_sent", "%d %d", r, v);
	memset(in, 0, 10);
	in[1] = 2; /* no such offload type */
	in[4] = 100; /* a segment size */
	memcpy(in + 10, frame, n);
	check(send(fd, in, 10 + n, 0) < 0 && errno == EINVAL, "vnet_hdr_bad_gso", "%d", errno);
	close(fd);

	nf_tap_teardown(&t);
}

static void options(void)
{
	int raw = pkt_socket(SOCK_RAW, 0), dgram = pkt_socket(SOCK_DGRAM, 0);
	int v;
	socklen_t len;
	uint64_t roll[3];

	v = 3;
	check(setsockopt(raw, SOL_PKT, OPT_VERSION, &v, sizeof(v)) < 0 && errno == EINVAL,
	      "version_3_refused", "%d", errno);
	v = 2;
	len = sizeof(v);
	check(setsockopt(raw, SOL_PKT, OPT_VERSION, &v, sizeof(v)) == 0 &&
		      getsockopt(raw, SOL_PKT, OPT_VERSION, &v, &len) == 0 && v == 2,
	      "version_set", "%d %d", v, errno);
	v = 2;
	len = sizeof(v);
	check(getsockopt(raw, SOL_PKT, OPT_HDRLEN, &v, &len) == 0 && v == 48 && len == 4,
	      "hdrlen_v3", "%d", v);
	v = 1;
	len = sizeof(v);
	check(getsockopt(raw, SOL_PKT, OPT_HDRLEN, &v, &len) == 0 && v == 32, "hdrlen_v2", "%d",
	      v);
	v = 1;
	check(setsockopt(dgram, SOL_PKT, OPT_VNET_HDR, &v, sizeof(v)) < 0 && errno == EINVAL,
	      "vnet_hdr_dgram_refused", "%d", errno);
	len = sizeof(roll);
	check(getsockopt(raw, SOL_PKT, OPT_ROLLOVER_STATS, roll, &len) < 0 && errno == EINVAL,
	      "no_rollover_stats", "%d", errno);
	check(setsockopt(raw, SOL_PKT + 1, OPT_AUXDATA, &v, sizeof(v)) < 0 && errno == ENOPROTOOPT,
	      "other_level", "%d", errno);
	close(raw);
	close(dgram);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	create_rights();
	on_lo();
	on_tap();
	on_tap_more();
	options();
	return tap_end();
}
