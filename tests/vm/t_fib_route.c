/* IPv4 routes from user space, in a namespace of the test's own: route
 * requests and their errors, the routes the kernel keeps for interface
 * addresses (announced after the address), dumps, the forwarding-lookup
 * protocol and the old route ioctl.  Checks that need IPv4 addresses or
 * sockets of the family skip while those are not available. */
#define _GNU_SOURCE
#include "tap.h"
#include "lib/nl_link.h"

#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <net/route.h>
#include <sys/syscall.h>
#include <kovra/rtnetlink.h>
#include <kovra/if_addr.h>

/* Attribute numbers of link and address messages used here. */

struct route {
	uint32_t table;
	uint8_t type, scope, protocol, dst_len;
	uint32_t dst, prefsrc;	/* network order */
	int oif;
};

struct routes {
	struct route r[64];
	int n;
};

static void collect_route(const struct nlmsghdr *nlh, void *arg)
{
	struct routes *rs = arg;
	const struct rtmsg *rtm = NLMSG_DATA(nlh);
	struct nlattr *tb[RTA_MAX + 1];
	struct route *r;

	if (nlh->nlmsg_type != RTM_NEWROUTE || rtm->rtm_family != AF_INET || rs->n >= 64)
		return;
	nl_parse_msg(tb, RTA_MAX, nlh, sizeof(*rtm));
	r = &rs->r[rs->n++];
	memset(r, 0, sizeof(*r));
	r->table = tb[RTA_TABLE] ? nl_attr_u32(tb[RTA_TABLE]) : rtm->rtm_table;
	r->type = rtm->rtm_type;
	r->scope = rtm->rtm_scope;
	r->protocol = rtm->rtm_protocol;
	r->dst_len = rtm->rtm_dst_len;
	r->dst = tb[RTA_DST] ? nl_attr_u32(tb[RTA_DST]) : 0;
	r->prefsrc = tb[RTA_PREFSRC] ? nl_attr_u32(tb[RTA_PREFSRC]) : 0;
	r->oif = tb[RTA_OIF] ? (int)nl_attr_u32(tb[RTA_OIF]) : 0;
}

static long dump_routes(int fd, struct routes *rs, unsigned int rtm_flags)
{
	static uint32_t seq = 1000;
	struct nl_msg m;
	struct rtmsg *rtm = nl_msg_init(&m, RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, ++seq,
					sizeof(*rtm));

	rtm->rtm_family = AF_INET;
	rtm->rtm_flags = rtm_flags;
	rs->n = 0;
	return nl_dump(fd, &m, 1024, collect_route, rs, NULL);
}

static const struct route *find(const struct routes *rs, uint32_t table, uint8_t type,
				const char *dst, int dst_len)
{
	uint32_t a = inet_addr(dst);

	for (int i = 0; i < rs->n; i++)
		if (rs->r[i].table == table && rs->r[i].type == type && rs->r[i].dst == a &&
		    rs->r[i].dst_len == dst_len)
			return &rs->r[i];
	return NULL;
}

/* A route request: the acknowledgement's error. */
static long route_req(int fd, int cmd, uint16_t flags, uint8_t type, uint8_t scope,
		      const char *dst, int dst_len, uint32_t table, int oif, const char *gw)
{
	struct nl_msg m;
	struct rtmsg *rtm = nl_msg_init(&m, cmd, NLM_F_REQUEST | NLM_F_ACK | flags, ++seqno,
					sizeof(*rtm));

	rtm->rtm_family = AF_INET;
	rtm->rtm_dst_len = dst_len;
	rtm->rtm_table = RT_TABLE_UNSPEC;
	rtm->rtm_protocol = RTPROT_STATIC;
	rtm->rtm_scope = scope;
	rtm->rtm_type = type;
	nl_attr_put_u32(&m, RTA_DST, inet_addr(dst));
	nl_attr_put_u32(&m, RTA_TABLE, table);
	if (oif)
		nl_attr_put_u32(&m, RTA_OIF, oif);
	if (gw)
		nl_attr_put_u32(&m, RTA_GATEWAY, inet_addr(gw));
	return nl_transact(fd, &m, NULL, 0);
}

static long addr_req(int fd, int cmd, int ifindex, const char *local, int plen, const char *brd)
{
	struct nl_msg m;
	struct ifaddrmsg *ifa = nl_msg_init(&m, cmd, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE |
						     NLM_F_EXCL, ++seqno, sizeof(*ifa));

	ifa->ifa_family = AF_INET;
	ifa->ifa_prefixlen = plen;
	ifa->ifa_index = ifindex;
	nl_attr_put_u32(&m, IFA_LOCAL, inet_addr(local));
	nl_attr_put_u32(&m, IFA_ADDRESS, inet_addr(local));
	if (brd)
		nl_attr_put_u32(&m, IFA_BROADCAST, inet_addr(brd));
	return nl_transact(fd, &m, NULL, 0);
}

static long link_set(int fd, int ifindex, int up)
{
	struct nl_msg m;
	struct ifinfomsg *ifi = nl_msg_init(&m, RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, ++seqno,
					    sizeof(*ifi));

	ifi->ifi_index = ifindex;
	ifi->ifi_flags = up ? IFF_UP : 0;
	ifi->ifi_change = IFF_UP;
	return nl_transact(fd, &m, NULL, 0);
}

/* The forwarding-lookup protocol: the answer for addr in table tb_id. */
static long fib_lookup_nl(struct fib_result_nl *frn, const char *addr, uint8_t tb_id)
{
	struct {
		struct nlmsghdr nlh;
		struct fib_result_nl frn;
	} req, ans;
	int fd = nl_open(NETLINK_FIB_LOOKUP);
	long n;

	if (fd < 0)
		return fd;
	memset(&req, 0, sizeof(req));
	req.nlh.nlmsg_len = sizeof(req);
	req.nlh.nlmsg_seq = 7;
	req.frn.fl_addr = inet_addr(addr);
	req.frn.tb_id_in = tb_id;
	n = nl_send_raw(fd, &req, sizeof(req));
	if (n >= 0)
		n = nl_recv(fd, &ans, sizeof(ans), 0);
	close(fd);
	if (n < 0)
		return n;
	if (n < (long)sizeof(ans))
		return -EPROTO;
	*frn = ans.frn;
	return 0;
}

/* Notifications of an address add, in order: the types seen. */
static int read_events(int fd, int *types, int max)
{
	static char buf[NL_BUF_SIZE] __attribute__((aligned(8)));
	int n = 0;

	for (;;) {
		long len = nl_recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
		struct nlmsghdr *nlh;
		int l;

		if (len <= 0)
			return n;
		l = (int)len;
		for (nlh = (struct nlmsghdr *)buf; NLMSG_OK(nlh, l); nlh = NLMSG_NEXT(nlh, l))
			if (n < max)
				types[n++] = nlh->nlmsg_type;
	}
}

static void test_requests(int fd)
{
	struct routes rs;
	long e;

	/* Routes that need no device. */
	e = route_req(fd, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, RTN_BLACKHOLE,
		      RT_SCOPE_UNIVERSE, "10.50.0.0", 16, RT_TABLE_MAIN, 0, NULL);
	check(e == 0, "blackhole_add", "got %ld", e);
	e = route_req(fd, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, RTN_BLACKHOLE,
		      RT_SCOPE_UNIVERSE, "10.50.0.0", 16, RT_TABLE_MAIN, 0, NULL);
	check(e == -EEXIST, "add_again_excl_eexist", "got %ld", e);

	/* Identical attributes: one record for both; each deletes alone. */
	e = route_req(fd, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, RTN_BLACKHOLE,
		      RT_SCOPE_UNIVERSE, "10.51.0.0", 16, RT_TABLE_MAIN, 0, NULL);
	check(e == 0, "second_blackhole_add", "got %ld", e);
	e = route_req(fd, RTM_DELROUTE, 0, RTN_BLACKHOLE, RT_SCOPE_NOWHERE, "10.50.0.0", 16,
		      RT_TABLE_MAIN, 0, NULL);
	check(e == 0, "delete", "got %ld", e);
	e = route_req(fd, RTM_DELROUTE, 0, RTN_BLACKHOLE, RT_SCOPE_NOWHERE, "10.50.0.0", 16,
		      RT_TABLE_MAIN, 0, NULL);
	check(e == -ESRCH, "second_delete_esrch", "got %ld", e);
	dump_routes(fd, &rs, 0);
	check(find(&rs, RT_TABLE_MAIN, RTN_BLACKHOLE, "10.51.0.0", 16) &&
		      !find(&rs, RT_TABLE_MAIN, RTN_BLACKHOLE, "10.50.0.0", 16),
	      "shared_attributes_other_route_stays", "%d routes", rs.n);

	e = route_req(fd, RTM_NEWROUTE, NLM_F_CREATE, RTN_BLACKHOLE, RT_SCOPE_UNIVERSE,
		      "10.52.0.0", 16, RT_TABLE_MAIN, 1, NULL);
	check(e == -EINVAL, "blackhole_with_oif_einval", "got %ld", e);
	e = route_req(fd, RTM_NEWROUTE, NLM_F_CREATE, RTN_UNICAST, RT_SCOPE_HOST, "10.53.0.0", 16,
		      RT_TABLE_MAIN, 1, "10.0.0.1");
	check(e == -EINVAL, "host_scope_with_gateway_einval", "got %ld", e);
	e = route_req(fd, RTM_NEWROUTE, NLM_F_CREATE, RTN_BLACKHOLE, RT_SCOPE_UNIVERSE,
		      "10.54.0.1", 16, RT_TABLE_MAIN, 0, NULL);
	check(e == -EINVAL, "bits_below_prefix_einval", "got %ld", e);
	e = route_req(fd, RTM_NEWROUTE, 0, RTN_BLACKHOLE, RT_SCOPE_UNIVERSE, "10.55.0.0", 16,
		      RT_TABLE_MAIN, 0, NULL);
	check(e == -ENOENT, "add_without_create_enoent", "got %ld", e);
	e = route_req(fd, RTM_DELROUTE, 0, RTN_BLACKHOLE, RT_SCOPE_NOWHERE, "10.50.0.0", 16, 4242,
		      0, NULL);
	check(e == -ESRCH, "delete_missing_table_esrch", "got %ld", e);

	/* A table above 255 reports 252 in the header, the id in RTA_TABLE. */
	e = route_req(fd, RTM_NEWROUTE, NLM_F_CREATE, RTN_UNREACHABLE, RT_SCOPE_UNIVERSE,
		      "10.56.0.0", 16, 1000, 0, NULL);
	dump_routes(fd, &rs, 0);
	check(e == 0 && find(&rs, 1000, RTN_UNREACHABLE, "10.56.0.0", 16), "table_1000_dumped",
	      "add %ld, %d routes", e, rs.n);

	e = dump_routes(fd, &rs, RTM_F_CLONED);
	check(e == 0 && rs.n == 0, "cloned_dump_empty", "got %ld, %d routes", e, rs.n);

	struct fib_result_nl frn;

	e = fib_lookup_nl(&frn, "10.51.1.1", 77);
	check(e == 0 && frn.err == -ENOENT, "lookup_protocol_missing_table_enoent",
	      "got %ld err %d", e, frn.err);
	e = fib_lookup_nl(&frn, "10.51.1.1", RT_TABLE_MAIN);
	check(e == 0 && frn.err == -EINVAL && frn.tb_id == RT_TABLE_MAIN,
	      "lookup_protocol_blackhole_einval", "got %ld err %d table %d", e, frn.err,
	      frn.tb_id);
	e = fib_lookup_nl(&frn, "10.56.1.1", RT_TABLE_MAIN);
	check(e == 0 && frn.err == -EAGAIN, "lookup_protocol_no_route_eagain", "got %ld err %d",
	      e, frn.err);
}

/* The old ioctl: needs a socket of the family. */
static void test_ioctl(void)
{
	struct rtentry rt;
	struct sockaddr_in *dst = (struct sockaddr_in *)&rt.rt_dst;
	struct sockaddr_in *mask = (struct sockaddr_in *)&rt.rt_genmask;
	int s = socket(AF_INET, SOCK_DGRAM, 0);

	if (s < 0) {
		check(0, "siocaddrt_noncontiguous_mask_einval", "no IPv4 socket (errno %d)", errno);
		return;
	}
	memset(&rt, 0, sizeof(rt));
	dst->sin_family = AF_INET;
	dst->sin_addr.s_addr = inet_addr("10.0.0.0");
	mask->sin_family = AF_INET;
	mask->sin_addr.s_addr = inet_addr("255.0.255.0");
	rt.rt_flags = RTF_UP;
	check(ioctl(s, SIOCADDRT, &rt) < 0 && errno == EINVAL,
	      "siocaddrt_noncontiguous_mask_einval", "errno %d", errno);
	dst->sin_addr.s_addr = inet_addr("10.1.0.0");
	mask->sin_addr.s_addr = inet_addr("255.0.0.0");
	check(ioctl(s, SIOCADDRT, &rt) < 0 && errno == EINVAL, "siocaddrt_bits_outside_mask_einval",
	      "errno %d", errno);
	close(s);
}

static void test_address_routes(int fd, int evfd, int ifindex)
{
	struct routes rs;
	const struct route *r;
	int types[32], n, first_route = -1;
	uint32_t me = inet_addr("192.168.1.10");
	long e;

	read_events(evfd, types, 32);
	e = addr_req(fd, RTM_NEWADDR, ifindex, "192.168.1.10", 24, "192.168.1.255");
	if (e == -EOPNOTSUPP) {
		skip("address_routes", "no IPv4 addresses here");
		return;
	}
	check(e == 0, "address_add", "got %ld", e);

	n = read_events(evfd, types, 32);
	for (int i = 0; i < n; i++)
		if (types[i] == RTM_NEWROUTE && first_route < 0)
			first_route = i;
	check(n > 1 && types[0] == RTM_NEWADDR && first_route > 0, "newaddr_before_routes",
	      "%d events, first %d, first route at %d", n, n ? types[0] : -1, first_route);

	dump_routes(fd, &rs, 0);
	r = find(&rs, RT_TABLE_LOCAL, RTN_LOCAL, "192.168.1.10", 32);
	check(r && r->scope == RT_SCOPE_HOST && r->protocol == RTPROT_KERNEL && r->prefsrc == me &&
		      r->oif == ifindex,
	      "local_route", "%s", r ? "wrong attributes" : "missing");
	r = find(&rs, RT_TABLE_LOCAL, RTN_BROADCAST, "192.168.1.255", 32);
	check(r && r->scope == RT_SCOPE_LINK && r->protocol == RTPROT_KERNEL && r->prefsrc == me,
	      "broadcast_route", "%s", r ? "wrong attributes" : "missing");
	r = find(&rs, RT_TABLE_LOCAL, RTN_BROADCAST, "192.168.1.0", 32);
	check(r && r->scope == RT_SCOPE_LINK && r->protocol == RTPROT_KERNEL && r->prefsrc == me,
	      "network_broadcast_route", "%s", r ? "wrong attributes" : "missing");
	r = find(&rs, RT_TABLE_MAIN, RTN_UNICAST, "192.168.1.0", 24);
	check(r && r->scope == RT_SCOPE_LINK && r->protocol == RTPROT_KERNEL && r->prefsrc == me &&
		      r->oif == ifindex,
	      "prefix_route", "%s", r ? "wrong attributes" : "missing");

	struct fib_result_nl frn;

	e = fib_lookup_nl(&frn, "192.168.1.10", RT_TABLE_LOCAL);
	check(e == 0 && frn.err == 0 && frn.type == RTN_LOCAL && frn.prefixlen == 32,
	      "lookup_protocol_local", "got %ld err %d type %d", e, frn.err, frn.type);

	/* A route through the interface, then the same with EXCL. */
	e = route_req(fd, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, RTN_UNICAST, RT_SCOPE_LINK,
		      "10.60.0.0", 16, RT_TABLE_MAIN, ifindex, NULL);
	check(e == 0, "device_route_add", "got %ld", e);
	e = route_req(fd, RTM_NEWROUTE, NLM_F_CREATE, RTN_UNICAST, RT_SCOPE_UNIVERSE, "10.61.0.0",
		      16, RT_TABLE_MAIN, 0, "192.168.1.1");
	check(e == 0, "gateway_route_add", "got %ld", e);

	/* A /31 has no network or broadcast routes. */
	e = addr_req(fd, RTM_NEWADDR, ifindex, "10.9.9.0", 31, NULL);
	dump_routes(fd, &rs, 0);
	check(e == 0 && find(&rs, RT_TABLE_LOCAL, RTN_LOCAL, "10.9.9.0", 32) &&
		      find(&rs, RT_TABLE_MAIN, RTN_UNICAST, "10.9.9.0", 31) &&
		      !find(&rs, RT_TABLE_LOCAL, RTN_BROADCAST, "10.9.9.0", 32) &&
		      !find(&rs, RT_TABLE_LOCAL, RTN_BROADCAST, "10.9.9.1", 32),
	      "slash31_no_broadcasts", "add %ld", e);

	/* A device going down kills the routes through it but the local
	 * one; coming up brings the address routes back, not the others. */
	e = link_set(fd, ifindex, 0);
	dump_routes(fd, &rs, 0);
	check(e == 0 && !find(&rs, RT_TABLE_MAIN, RTN_UNICAST, "10.60.0.0", 16) &&
		      !find(&rs, RT_TABLE_MAIN, RTN_UNICAST, "10.61.0.0", 16) &&
		      !find(&rs, RT_TABLE_MAIN, RTN_UNICAST, "192.168.1.0", 24) &&
		      !find(&rs, RT_TABLE_LOCAL, RTN_BROADCAST, "192.168.1.255", 32) &&
		      find(&rs, RT_TABLE_LOCAL, RTN_LOCAL, "192.168.1.10", 32),
	      "device_down_flushes_its_routes", "down %ld, %d routes", e, rs.n);
	e = link_set(fd, ifindex, 1);
	dump_routes(fd, &rs, 0);
	check(e == 0 && find(&rs, RT_TABLE_MAIN, RTN_UNICAST, "192.168.1.0", 24) &&
		      find(&rs, RT_TABLE_LOCAL, RTN_BROADCAST, "192.168.1.255", 32) &&
		      !find(&rs, RT_TABLE_MAIN, RTN_UNICAST, "10.60.0.0", 16),
	      "device_up_restores_address_routes", "up %ld, %d routes", e, rs.n);

	/* Removing the address takes its routes. */
	e = addr_req(fd, RTM_DELADDR, ifindex, "192.168.1.10", 24, NULL);
	dump_routes(fd, &rs, 0);
	check(e == 0 && !find(&rs, RT_TABLE_LOCAL, RTN_LOCAL, "192.168.1.10", 32) &&
		      !find(&rs, RT_TABLE_MAIN, RTN_UNICAST, "192.168.1.0", 24) &&
		      !find(&rs, RT_TABLE_LOCAL, RTN_BROADCAST, "192.168.1.255", 32),
	      "address_delete_removes_routes", "del %ld, %d routes", e, rs.n);
}

static void test_loopback(int fd)
{
	struct routes rs;
	long e;

	e = link_up(fd, 1);
	check(e == 0, "lo_up", "got %ld", e);
	/* Bringing lo up may have given it 127.0.0.1/8 already. */
	e = addr_req(fd, RTM_NEWADDR, 1, "127.0.0.1", 8, NULL);
	if (e == -EEXIST)
		e = 0;
	if (e == -EOPNOTSUPP) {
		skip("lo_local_routes", "no IPv4 addresses here");
		return;
	}
	dump_routes(fd, &rs, 0);
	check(e == 0 && find(&rs, RT_TABLE_LOCAL, RTN_LOCAL, "127.0.0.1", 32) &&
		      find(&rs, RT_TABLE_LOCAL, RTN_LOCAL, "127.0.0.0", 8) &&
		      find(&rs, RT_TABLE_LOCAL, RTN_BROADCAST, "127.0.0.0", 32) &&
		      find(&rs, RT_TABLE_LOCAL, RTN_BROADCAST, "127.255.255.255", 32),
	      "lo_local_routes", "add %ld, %d routes", e, rs.n);
}

int main(int argc, char **argv)
{
	int fd, evfd, ifindex;
	long e;

	tap_start(argv[0]);
	if (unshare(CLONE_NEWNET)) {
		check(0, "unshare_netns", "errno %d", errno);
		return tap_end();
	}
	fd = nl_open(NETLINK_ROUTE);
	evfd = nl_open(NETLINK_ROUTE);
	check(fd >= 0 && evfd >= 0 && nl_bind(fd, 0, 0) == 0 &&
		      nl_bind(evfd, 0, (1u << (RTNLGRP_IPV4_IFADDR - 1)) |
					       (1u << (RTNLGRP_IPV4_ROUTE - 1))) == 0,
	      "route_sockets", "fd %d %d", fd, evfd);
	if (fd < 0 || evfd < 0)
		return tap_end();

	test_requests(fd);
	test_ioctl();
	test_loopback(fd);

	e = load_dummy();
	if (e == 0)
		e = new_dummy(fd, "dummy0");
	ifindex = if_nametoindex("dummy0");
	check(e == 0 && ifindex > 0, "dummy0", "got %ld index %d", e, ifindex);
	if (ifindex > 0) {
		e = link_up(fd, ifindex);
		check(e == 0, "dummy0_up", "got %ld", e);
		test_address_routes(fd, evfd, ifindex);
	}
	close(fd);
	close(evfd);
	/* Later programs load the module with their own parameters. */
	syscall(SYS_delete_module, "dummy", O_NONBLOCK);
	return tap_end();
}
