/* IPv4 multicast membership seen from UDP sockets on the loopback device
 * of a namespace of the test's own: a joined socket gets the group's
 * datagrams and a socket that did not join (and does not take all
 * multicast) does not; the join and leave errors; the per-socket limit;
 * exclude and include source filters with two sending addresses
 * (127.0.0.1 and 127.0.0.2); a filter read back; /proc/net/igmp and
 * /proc/net/mcfilter; memberships dropped at close. */
#define _GNU_SOURCE
#include "tap.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#define WAIT_MS 2000

/* The ABI, spelled out here. */
#define M_AF_INET 2
#define M_IPPROTO_IP 0
#define M_IP_MULTICAST_IF 32
#define M_IP_ADD_MEMBERSHIP 35
#define M_IP_DROP_MEMBERSHIP 36
#define M_IP_BLOCK_SOURCE 38
#define M_IP_ADD_SOURCE_MEMBERSHIP 39
#define M_IP_DROP_SOURCE_MEMBERSHIP 40
#define M_IP_MSFILTER 41
#define M_MCAST_JOIN_GROUP 42
#define M_IP_MULTICAST_ALL 49
#define M_MCAST_EXCLUDE 0
#define M_MCAST_INCLUDE 1
#define M_SIOCGIFFLAGS 0x8913
#define M_SIOCSIFFLAGS 0x8914
#define M_SIOCGIFINDEX 0x8933
#define M_IFF_UP 0x1
#define M_SOL_SOCKET 1
#define M_SO_REUSEADDR 2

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

struct m_mreq_source {
	uint32_t multiaddr;
	uint32_t interface;
	uint32_t sourceaddr;
};

struct m_msfilter {
	uint32_t multiaddr;
	uint32_t interface;
	uint32_t fmode;
	uint32_t numsrc;
	uint32_t slist[4];
};

struct m_ss {
	uint16_t family;
	char data[126];
} __attribute__((aligned(8)));

struct m_group_req {
	uint32_t interface;
	struct m_ss group;
};

struct m_ifreq {
	char name[16];
	union {
		short flags;
		int ifindex;
		char pad[24];
	};
};

static uint32_t be32(uint32_t v)
{
	return __builtin_bswap32(v);
}

static uint16_t be16(uint16_t v)
{
	return __builtin_bswap16(v);
}

#define IP4(a, b, c, d) be32(((uint32_t)(a) << 24) | ((b) << 16) | ((c) << 8) | (d))

static int lo_index;

static int lo_up(void)
{
	struct m_ifreq ifr;
	int fd = socket(M_AF_INET, SOCK_DGRAM, 0), r = -1;

	if (fd < 0)
		return -1;
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.name, "lo");
	if (ioctl(fd, M_SIOCGIFFLAGS, &ifr) == 0) {
		ifr.flags |= M_IFF_UP;
		r = ioctl(fd, M_SIOCSIFFLAGS, &ifr);
	}
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.name, "lo");
	if (r == 0)
		r = ioctl(fd, M_SIOCGIFINDEX, &ifr);
	lo_index = ifr.ifindex;
	close(fd);
	return r;
}

static int udp_on(uint32_t addr, uint16_t port)
{
	struct m_sin sin = { .family = M_AF_INET, .port = be16(port), .addr = addr };
	int fd = socket(M_AF_INET, SOCK_DGRAM, 0), on = 1;

	if (fd < 0)
		return -1;
	setsockopt(fd, M_SOL_SOCKET, M_SO_REUSEADDR, &on, sizeof(on));
	if (bind(fd, (struct sockaddr *)&sin, sizeof(sin))) {
		close(fd);
		return -1;
	}
	return fd;
}

static int join(int fd, uint32_t group, int opt)
{
	struct m_mreqn m = { .multiaddr = group, .address = 0, .ifindex = lo_index };

	return setsockopt(fd, M_IPPROTO_IP, opt, &m, sizeof(m));
}

/* A sender on lo from src to group:port. */
static int send_from(uint32_t src, uint32_t group, uint16_t port, const char *msg)
{
	struct m_sin to = { .family = M_AF_INET, .port = be16(port), .addr = group };
	struct m_mreqn ifm = { .multiaddr = 0, .address = 0, .ifindex = lo_index };
	int fd = udp_on(src, 0);
	ssize_t n;

	if (fd < 0)
		return -1;
	setsockopt(fd, M_IPPROTO_IP, M_IP_MULTICAST_IF, &ifm, sizeof(ifm));
	n = sendto(fd, msg, strlen(msg), 0, (struct sockaddr *)&to, sizeof(to));
	close(fd);
	return n == (ssize_t)strlen(msg) ? 0 : -1;
}

/* The next datagram on fd within WAIT_MS as a string, or "" for none. */
static const char *recv_one(int fd, int wait_ms)
{
	static char buf[64];
	struct pollfd p = { .fd = fd, .events = POLLIN };
	ssize_t n;

	buf[0] = 0;
	if (poll(&p, 1, wait_ms) != 1)
		return buf;
	n = recv(fd, buf, sizeof(buf) - 1, MSG_DONTWAIT);
	buf[n > 0 ? n : 0] = 0;
	return buf;
}

static int read_file(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	size_t off = 0;
	ssize_t n;

	if (fd < 0)
		return -1;
	/* Small reads, so that every listing is resumed part way. */
	while (off < size - 1 && (n = read(fd, buf + off, size - 1 - off < 7 ? size - 1 - off : 7)) > 0)
		off += (size_t)n;
	buf[off] = 0;
	close(fd);
	return 0;
}

static void join_delivers_to_members_only(void)
{
	uint32_t g = IP4(239, 1, 2, 3);
	int a = udp_on(0, 5000), b = udp_on(0, 5000), off = 0, r;
	const char *got;

	r = join(a, g, M_IP_ADD_MEMBERSHIP);
	check(r == 0, "join_on_lo", "r %d errno %d", r, errno);
	setsockopt(b, M_IPPROTO_IP, M_IP_MULTICAST_ALL, &off, sizeof(off));
	r = send_from(0, g, 5000, "one");
	check(r == 0, "send_to_group", "errno %d", errno);
	got = recv_one(a, WAIT_MS);
	check(strcmp(got, "one") == 0, "member_receives", "got '%s'", got);
	check(recv_one(b, 200)[0] == 0, "non_member_without_mc_all_not", "b got data");

	r = join(a, g, M_IP_ADD_MEMBERSHIP);
	check(r == -1 && errno == EADDRINUSE, "join_twice_eaddrinuse", "r %d errno %d", r, errno);
	r = join(b, g, M_IP_DROP_MEMBERSHIP);
	check(r == -1 && errno == EADDRNOTAVAIL, "leave_unjoined_eaddrnotavail", "r %d errno %d",
	      r, errno);
	r = join(b, IP4(10, 1, 2, 3), M_IP_ADD_MEMBERSHIP);
	check(r == -1 && errno == EINVAL, "join_unicast_einval", "r %d errno %d", r, errno);

	r = join(a, g, M_IP_DROP_MEMBERSHIP);
	check(r == 0, "leave_joined", "r %d errno %d", r, errno);
	/* Without the membership a joins nothing, and its all-multicast
	 * default is what lets it see the group. */
	setsockopt(a, M_IPPROTO_IP, M_IP_MULTICAST_ALL, &off, sizeof(off));
	send_from(0, g, 5000, "two");
	check(recv_one(a, 200)[0] == 0, "left_member_receives_nothing", "a got data");
	close(a);
	close(b);
}

static void membership_limit_and_many_groups(void)
{
	int fd = udp_on(0, 5001), i, r = 0, ok = 1;
	struct m_group_req gr;

	for (i = 0; i < 19 && r == 0; i++)
		r = join(fd, IP4(239, 2, 0, i + 1), M_IP_ADD_MEMBERSHIP);
	/* The twentieth through the protocol-independent request. */
	memset(&gr, 0, sizeof(gr));
	gr.interface = (uint32_t)lo_index;
	gr.group.family = M_AF_INET;
	((struct m_sin *)&gr.group)->addr = IP4(239, 2, 0, 20);
	if (r == 0)
		r = setsockopt(fd, M_IPPROTO_IP, M_MCAST_JOIN_GROUP, &gr, sizeof(gr));
	check(r == 0, "twenty_joins", "join %d r %d errno %d", i, r, errno);
	r = join(fd, IP4(239, 2, 0, 21), M_IP_ADD_MEMBERSHIP);
	check(r == -1 && errno == ENOBUFS, "twenty_first_enobufs", "r %d errno %d", r, errno);
	/* Twenty groups put the device's groups in a hash: every one is still
	 * found on receive. */
	for (i = 1; i <= 20 && ok; i++) {
		char msg[8];

		msg[0] = 'g';
		msg[1] = (char)('a' + i);
		msg[2] = 0;
		send_from(0, IP4(239, 2, 0, i), 5001, msg);
		ok = strcmp(recv_one(fd, WAIT_MS), msg) == 0;
	}
	check(ok, "every_group_found_in_hash", "group %d lost", i - 1);
	close(fd);
}

static void source_filters(void)
{
	uint32_t g = IP4(239, 3, 3, 3), s1 = IP4(127, 0, 0, 1), s2 = IP4(127, 0, 0, 2);
	int ex = udp_on(0, 5002), in = udp_on(0, 5002), r;
	struct m_mreq_source ms = { .multiaddr = g, .interface = IP4(127, 0, 0, 1), .sourceaddr = s2 };
	struct m_msfilter f;
	const char *got;
	socklen_t len;
	char buf[2048];

	r = join(ex, g, M_IP_ADD_MEMBERSHIP);
	r |= setsockopt(ex, M_IPPROTO_IP, M_IP_BLOCK_SOURCE, &ms, sizeof(ms));
	check(r == 0, "block_source", "r %d errno %d", r, errno);
	r = setsockopt(ex, M_IPPROTO_IP, M_IP_BLOCK_SOURCE, &ms, sizeof(ms));
	check(r == -1 && errno == EADDRNOTAVAIL, "block_same_source_twice", "r %d errno %d", r,
	      errno);
	ms.sourceaddr = s1;
	r = setsockopt(in, M_IPPROTO_IP, M_IP_ADD_SOURCE_MEMBERSHIP, &ms, sizeof(ms));
	check(r == 0, "add_source_membership", "r %d errno %d", r, errno);

	send_from(s2, g, 5002, "from2");
	send_from(s1, g, 5002, "from1");
	got = recv_one(ex, WAIT_MS);
	check(strcmp(got, "from1") == 0, "exclude_blocks_only_listed", "got '%s'", got);
	got = recv_one(in, WAIT_MS);
	check(strcmp(got, "from1") == 0, "include_passes_only_listed", "got '%s'", got);

	memset(&f, 0, sizeof(f));
	f.multiaddr = g;
	f.interface = IP4(127, 0, 0, 1);
	f.numsrc = 4;
	len = sizeof(f);
	r = getsockopt(in, M_IPPROTO_IP, M_IP_MSFILTER, &f, &len);
	check(r == 0 && f.fmode == M_MCAST_INCLUDE && f.numsrc == 1 && f.slist[0] == s1 &&
		      len == 20,
	      "msfilter_reads_back", "r %d errno %d mode %u n %u len %u", r, errno, f.fmode,
	      f.numsrc, (unsigned)len);

	read_file("/proc/net/mcfilter", buf, sizeof(buf));
	check(strstr(buf, "Idx Device        MCA        SRC    INC    EXC\n") == buf &&
		      strstr(buf, "    lo 0xef030303 0x7f000002      0      1\n") &&
		      strstr(buf, "    lo 0xef030303 0x7f000001      1      0\n"),
	      "proc_mcfilter_lists_sources", "%s", buf);

	/* The whole filter replaced: exclude 127.0.0.1 now. */
	f.fmode = M_MCAST_EXCLUDE;
	f.numsrc = 1;
	r = setsockopt(in, M_IPPROTO_IP, M_IP_MSFILTER, &f, 20);
	check(r == 0, "msfilter_set", "r %d errno %d", r, errno);
	send_from(s1, g, 5002, "again1");
	send_from(s2, g, 5002, "again2");
	got = recv_one(in, WAIT_MS);
	check(strcmp(got, "again2") == 0, "msfilter_exclude_applies", "got '%s'", got);
	recv_one(ex, WAIT_MS);

	/* Dropping the only source of an include membership leaves the group. */
	f.fmode = M_MCAST_INCLUDE;
	r = setsockopt(in, M_IPPROTO_IP, M_IP_MSFILTER, &f, 20);
	ms.sourceaddr = s1;
	r |= setsockopt(in, M_IPPROTO_IP, M_IP_DROP_SOURCE_MEMBERSHIP, &ms, sizeof(ms));
	r |= join(in, g, M_IP_ADD_MEMBERSHIP);
	check(r == 0, "last_include_source_leaves_group", "r %d errno %d", r, errno);
	close(ex);
	close(in);
}

static void source_limit_and_no_device(void)
{
	struct m_mreq_source ms = { .multiaddr = IP4(239, 4, 4, 4), .interface = IP4(127, 0, 0, 1) };
	struct m_mreqn m = { .multiaddr = IP4(239, 4, 4, 5), .address = 0, .ifindex = 0 };
	int fd = udp_on(0, 5004), r = 0, i;

	join(fd, ms.multiaddr, M_IP_ADD_MEMBERSHIP);
	for (i = 1; i <= 10 && r == 0; i++) {
		ms.sourceaddr = IP4(10, 9, 9, i);
		r = setsockopt(fd, M_IPPROTO_IP, M_IP_BLOCK_SOURCE, &ms, sizeof(ms));
	}
	check(r == 0, "ten_sources", "source %d r %d errno %d", i - 1, r, errno);
	ms.sourceaddr = IP4(10, 9, 9, 11);
	r = setsockopt(fd, M_IPPROTO_IP, M_IP_BLOCK_SOURCE, &ms, sizeof(ms));
	check(r == -1 && errno == ENOBUFS, "eleventh_source_enobufs", "r %d errno %d", r, errno);
	/* No device named and no route to the group: nothing to join on. */
	r = setsockopt(fd, M_IPPROTO_IP, M_IP_ADD_MEMBERSHIP, &m, sizeof(m));
	check(r == -1 && errno == ENODEV, "join_without_route_enodev", "r %d errno %d", r, errno);
	r = setsockopt(fd, M_IPPROTO_IP, M_IP_DROP_MEMBERSHIP, &m, sizeof(m));
	check(r == -1 && errno == ENODEV, "leave_without_route_enodev", "r %d errno %d", r, errno);
	close(fd);
}

static void proc_igmp_and_close(void)
{
	uint32_t g = IP4(239, 1, 2, 3);
	int a = udp_on(0, 5003), b = udp_on(0, 5003);
	char buf[4096], want[128];

	join(a, g, M_IP_ADD_MEMBERSHIP);
	join(b, g, M_IP_ADD_MEMBERSHIP);
	read_file("/proc/net/igmp", buf, sizeof(buf));
	snprintf(want, sizeof(want), "%d\tlo        :     2      V3\n", lo_index);
	check(strstr(buf, "Idx\tDevice    : Count Querier\tGroup    Users Timer\tReporter\n") == buf &&
		      strstr(buf, want) &&
		      strstr(buf, "\t\t\t\t030201EF     2 0:00000000\t\t0\n") &&
		      strstr(buf, "\t\t\t\t010000E0     1 0:00000000\t\t0\n"),
	      "proc_igmp_lists_groups", "%s", buf);
	close(a);
	read_file("/proc/net/igmp", buf, sizeof(buf));
	check(strstr(buf, "\t\t\t\t030201EF     1 0:00000000\t\t0\n") != NULL,
	      "close_drops_one_user", "%s", buf);
	close(b);
	read_file("/proc/net/igmp", buf, sizeof(buf));
	check(strstr(buf, "030201EF") == NULL, "last_close_drops_group", "%s", buf);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	if (unshare(CLONE_NEWNET) || lo_up()) {
		check(0, "setup", "errno %d", errno);
		return tap_end();
	}
	join_delivers_to_members_only();
	membership_limit_and_many_groups();
	source_filters();
	source_limit_and_no_device();
	proc_igmp_and_close();
	return tap_end();
}
