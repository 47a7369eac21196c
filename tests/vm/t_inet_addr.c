/* IPv4 addresses and the family in a fresh network namespace: the
 * namespace's counter files, socket creation answers of the family, the
 * loopback address at device-up, primaries and secondaries on a dummy
 * device with their notifications, deletion with and without promotion,
 * duplicate and lifetime errors, the MTU rule that drops and recreates
 * the device's IPv4 state, and netconf answers. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"

#include <poll.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <kovra/netlink.h>
#include <kovra/rtnetlink.h>
#include <kovra/if_link.h>
#include <kovra/if_addr.h>
#include <kovra/ip_devconf.h>

#define AF_NL 16
#define MODPATH "/lib/modules/dummy.ko"
#define GRP_IPV4_IFADDR (1u << (RTNLGRP_IPV4_IFADDR - 1))

struct req {
	struct nlmsghdr h;
	char body[1024];
};

static uint32_t seqno = 500;

static int nl_open(unsigned groups)
{
	struct sockaddr_nl sa = { .nl_family = AF_NL, .nl_groups = groups };
	int fd = socket(AF_NL, SOCK_RAW | SOCK_CLOEXEC, 0);

	if (fd < 0)
		return -errno;
	if (bind(fd, (struct sockaddr *)&sa, sizeof(sa)) < 0) {
		close(fd);
		return -errno;
	}
	return fd;
}

static void req_init(struct req *r, int type, int flags, const void *hdr, int hdrlen)
{
	memset(r, 0, sizeof(*r));
	r->h.nlmsg_len = NLMSG_LENGTH(hdrlen);
	r->h.nlmsg_type = type;
	r->h.nlmsg_flags = NLM_F_REQUEST | flags;
	r->h.nlmsg_seq = ++seqno;
	memcpy(NLMSG_DATA(&r->h), hdr, hdrlen);
}

static struct nlattr *put_attr(struct req *r, int type, const void *data, int len)
{
	struct nlattr *a = (struct nlattr *)((char *)r + NLMSG_ALIGN(r->h.nlmsg_len));

	a->nla_type = type;
	a->nla_len = NLA_HDRLEN + len;
	if (len)
		memcpy((char *)a + NLA_HDRLEN, data, len);
	r->h.nlmsg_len = NLMSG_ALIGN(r->h.nlmsg_len) + NLA_ALIGN(a->nla_len);
	return a;
}

static void put_u32(struct req *r, int type, uint32_t v)
{
	put_attr(r, type, &v, 4);
}

static void nest_end(struct req *r, struct nlattr *a)
{
	a->nla_len = (char *)r + r->h.nlmsg_len - (char *)a;
}

/* Sends with an acknowledgement: 0 or -errno; replies go to buf. */
static int transact(int fd, struct req *r, char *buf, int size, int *got)
{
	char tmp[16384];
	int n;

	r->h.nlmsg_flags |= NLM_F_ACK;
	if (send(fd, r, r->h.nlmsg_len, 0) < 0)
		return -1000 - errno;
	if (got)
		*got = 0;
	for (;;) {
		n = recv(fd, tmp, sizeof(tmp), 0);
		if (n < 0)
			return -1000 - errno;
		for (struct nlmsghdr *h = (struct nlmsghdr *)tmp; NLMSG_OK(h, n);
		     h = NLMSG_NEXT(h, n)) {
			if (h->nlmsg_seq != r->h.nlmsg_seq)
				continue;
			if (h->nlmsg_type == NLMSG_ERROR)
				return ((struct nlmsgerr *)NLMSG_DATA(h))->error;
			if (buf && got && *got + (int)h->nlmsg_len <= size) {
				memcpy(buf + *got, h, h->nlmsg_len);
				*got += NLMSG_ALIGN(h->nlmsg_len);
			}
		}
	}
}

static struct nlattr *find_attr(struct nlmsghdr *h, int hdrlen, int type)
{
	int rem = h->nlmsg_len - NLMSG_LENGTH(hdrlen);
	struct nlattr *a = (struct nlattr *)((char *)NLMSG_DATA(h) + NLMSG_ALIGN(hdrlen));

	while (rem >= NLA_HDRLEN && a->nla_len >= NLA_HDRLEN && a->nla_len <= rem) {
		if ((a->nla_type & NLA_TYPE_MASK) == type)
			return a;
		rem -= NLA_ALIGN(a->nla_len);
		a = (struct nlattr *)((char *)a + NLA_ALIGN(a->nla_len));
	}
	return NULL;
}

static uint32_t attr_u32(struct nlmsghdr *h, int hdrlen, int type)
{
	struct nlattr *a = find_attr(h, hdrlen, type);
	uint32_t v = 0;

	if (a)
		memcpy(&v, (char *)a + NLA_HDRLEN, 4);
	return v;
}

/* One address as a dump or a notification shows it. */
struct addr {
	int type;
	int index;
	int prefixlen;
	int scope;
	uint32_t flags;
	uint32_t local;
	uint32_t brd;
	char label[16];
};

static void parse_addr(struct nlmsghdr *h, struct addr *a)
{
	struct ifaddrmsg *ifm = NLMSG_DATA(h);
	struct nlattr *l = find_attr(h, sizeof(*ifm), IFA_LABEL);

	memset(a, 0, sizeof(*a));
	a->type = h->nlmsg_type;
	a->index = ifm->ifa_index;
	a->prefixlen = ifm->ifa_prefixlen;
	a->scope = ifm->ifa_scope;
	a->flags = attr_u32(h, sizeof(*ifm), IFA_FLAGS);
	a->local = attr_u32(h, sizeof(*ifm), IFA_LOCAL);
	a->brd = attr_u32(h, sizeof(*ifm), IFA_BROADCAST);
	if (l)
		snprintf(a->label, sizeof(a->label), "%s", (char *)l + NLA_HDRLEN);
}

/* The IPv4 addresses of device index (0: all), in dump order. */
static int dump_addrs(int fd, int index, struct addr *out, int max)
{
	struct ifaddrmsg ifm = { .ifa_family = AF_INET };
	struct req r;
	char buf[16384];
	int n, count = 0;

	req_init(&r, RTM_GETADDR, NLM_F_DUMP, &ifm, sizeof(ifm));
	if (send(fd, &r, r.h.nlmsg_len, 0) < 0)
		return -errno;
	for (;;) {
		n = recv(fd, buf, sizeof(buf), 0);
		if (n < 0)
			return -errno;
		for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, n);
		     h = NLMSG_NEXT(h, n)) {
			if (h->nlmsg_type == NLMSG_DONE)
				return count;
			if (h->nlmsg_type == NLMSG_ERROR)
				return ((struct nlmsgerr *)NLMSG_DATA(h))->error;
			if (h->nlmsg_type != RTM_NEWADDR)
				continue;
			struct addr a;

			parse_addr(h, &a);
			if ((index && a.index != index) || count >= max)
				continue;
			out[count++] = a;
		}
	}
}

/* Address notifications queued on the listener, without waiting. */
static int drain_events(int fd, struct addr *out, int max)
{
	char buf[16384];
	int n, count = 0;

	while ((n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
		for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, n);
		     h = NLMSG_NEXT(h, n)) {
			if ((h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) &&
			    count < max)
				parse_addr(h, &out[count++]);
		}
	}
	return count;
}

static uint32_t ip4(const char *s)
{
	struct in_addr a;

	inet_pton(AF_INET, s, &a);
	return a.s_addr;
}

static int addr_req(int fd, int type, int flags, int index, const char *local, int plen,
		    const char *brd, const struct ifa_cacheinfo *ci)
{
	struct ifaddrmsg ifm = { .ifa_family = AF_INET, .ifa_prefixlen = plen,
				 .ifa_index = index };
	struct req r;

	req_init(&r, type, flags, &ifm, sizeof(ifm));
	put_u32(&r, IFA_LOCAL, ip4(local));
	if (type == RTM_NEWADDR)
		put_u32(&r, IFA_ADDRESS, ip4(local));
	if (brd)
		put_u32(&r, IFA_BROADCAST, ip4(brd));
	if (ci)
		put_attr(&r, IFA_CACHEINFO, ci, sizeof(*ci));
	return transact(fd, &r, NULL, 0, NULL);
}

static int add_addr(int fd, int index, const char *local, int plen, const char *brd)
{
	return addr_req(fd, RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, index, local, plen, brd,
			NULL);
}

static int del_addr(int fd, int index, const char *local, int plen)
{
	return addr_req(fd, RTM_DELADDR, 0, index, local, plen, NULL, NULL);
}

/* RTM_NEWLINK on an existing device: flags, MTU and IPv4 values. */
static int setlink(int fd, int index, unsigned flags, unsigned change, int mtu, int conf_id,
		   int conf_val)
{
	struct ifinfomsg ifi = { .ifi_index = index, .ifi_flags = flags, .ifi_change = change };
	struct req r;

	req_init(&r, RTM_NEWLINK, 0, &ifi, sizeof(ifi));
	if (mtu)
		put_u32(&r, IFLA_MTU, mtu);
	if (conf_id) {
		struct nlattr *spec = put_attr(&r, IFLA_AF_SPEC, NULL, 0);
		struct nlattr *inet = put_attr(&r, AF_INET, NULL, 0);
		struct nlattr *conf = put_attr(&r, IFLA_INET_CONF, NULL, 0);

		put_u32(&r, conf_id, conf_val);
		nest_end(&r, conf);
		nest_end(&r, inet);
		nest_end(&r, spec);
	}
	return transact(fd, &r, NULL, 0, NULL);
}

static int newdummy(int fd, const char *name)
{
	struct ifinfomsg ifi = { 0 };
	struct req r;
	struct nlattr *li;

	req_init(&r, RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, &ifi, sizeof(ifi));
	put_attr(&r, IFLA_IFNAME, name, strlen(name) + 1);
	li = put_attr(&r, IFLA_LINKINFO, NULL, 0);
	put_attr(&r, IFLA_INFO_KIND, "dummy", 6);
	nest_end(&r, li);
	return transact(fd, &r, NULL, 0, NULL);
}

static int netconf_get(int fd, int index, int *got_index, int *forwarding)
{
	struct netconfmsg ncm = { .ncm_family = AF_INET };
	struct req r;
	char buf[4096];
	int got = 0, err;

	req_init(&r, RTM_GETNETCONF, 0, &ncm, sizeof(ncm));
	put_u32(&r, NETCONFA_IFINDEX, (uint32_t)index);
	err = transact(fd, &r, buf, sizeof(buf), &got);
	if (err)
		return err;
	if (got < (int)NLMSG_LENGTH(sizeof(ncm)))
		return -9999;
	*got_index = (int)attr_u32((struct nlmsghdr *)buf, sizeof(ncm), NETCONFA_IFINDEX);
	*forwarding = (int)attr_u32((struct nlmsghdr *)buf, sizeof(ncm), NETCONFA_FORWARDING);
	return 0;
}

static void test_proc_files(void)
{
	char buf[8192];
	int n = read_text("/proc/net/snmp", buf, sizeof(buf));
	char *vals = n > 0 ? strstr(buf, "\nIp: ") : NULL;

	check(n > 0 && !strncmp(buf, "Ip: Forwarding DefaultTTL InReceives", 36),
	      "snmp_ip_names_first", "n %d: %.60s", n, n > 0 ? buf : "");
	check(vals && !strncmp(vals, "\nIp: 2 64 0", 11), "snmp_fresh_ns_forwarding_2_ttl_64",
	      "%.40s", vals ? vals : "(none)");
	check(n > 0 && !strstr(buf, "IcmpMsg"), "snmp_fresh_ns_no_icmpmsg", "found");
	check(n > 0 && strstr(buf, "\nTcp: 1 200 120000 -1 ") != NULL, "snmp_tcp_fixed_values",
	      "%s", buf);
	check(n > 0 && strstr(buf, "\nUdpLite: InDatagrams") && buf[n - 1] == '\n',
	      "snmp_udplite_and_final_newline", "last %d", n > 0 ? buf[n - 1] : -1);

	n = read_text("/proc/net/sockstat", buf, sizeof(buf));
	check(n > 0 && !strncmp(buf, "sockets: used ", 14) &&
		      strstr(buf, "\nFRAG: inuse 0 memory 0\n"),
	      "sockstat_lines", "%s", n > 0 ? buf : "");

	n = read_text("/proc/net/netstat", buf, sizeof(buf));
	check(n > 0 && !strncmp(buf, "TcpExt: SyncookiesSent", 22) &&
		      strstr(buf, " TW TWRecycled ") && strstr(buf, "\nIpExt: InNoRoutes"),
	      "netstat_names", "%.80s", n > 0 ? buf : "");
}

static void test_family(void)
{
	static const struct {
		const char *name;
		int type, proto, err;
	} cases[] = {
		{ "raw_protocol_256_einval", SOCK_RAW, 256, EINVAL },
		{ "raw_protocol_negative_einval", SOCK_RAW, -1, EINVAL },
		{ "dgram_is_udp", SOCK_DGRAM, 0, 0 },
		/* Ping sockets: no group may open one under the default range. */
		{ "icmp_dgram_default_range_eacces", SOCK_DGRAM, 1, EACCES },
		{ "stream_is_tcp", SOCK_STREAM, 0, 0 },
		{ "stream_unknown_protocol", SOCK_STREAM, 17, EPROTONOSUPPORT },
		{ "seqpacket_empty_list", SOCK_SEQPACKET, 0, ESOCKTNOSUPPORT },
	};

	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int fd = socket(AF_INET, cases[i].type, cases[i].proto);
		int e = fd < 0 ? errno : 0;

		if (fd >= 0)
			close(fd);
		check(e == cases[i].err, cases[i].name, "got %d want %d", e, cases[i].err);
	}
}

static void test_loopback(int fd)
{
	struct addr a[8];
	int n, err;

	err = setlink(fd, 1, 1 /* IFF_UP */, 1, 0, 0, 0);
	n = dump_addrs(fd, 1, a, 8);
	check(err == 0 && n == 1 && a[0].local == ip4("127.0.0.1") && a[0].prefixlen == 8 &&
		      a[0].scope == 254 && !strcmp(a[0].label, "lo") &&
		      (a[0].flags & IFADDR_FLAG_PERMANENT),
	      "lo_up_adds_127_0_0_1_8_host", "err %d n %d plen %d scope %d label %s", err, n,
	      n > 0 ? a[0].prefixlen : -1, n > 0 ? a[0].scope : -1, n > 0 ? a[0].label : "");
}

static int ifindex_of(const char *name)
{
	unsigned idx = if_nametoindex(name);

	return idx ? (int)idx : -1;
}

static void test_dummy(int fd, int ev)
{
	struct addr a[16], e[16];
	struct ifa_cacheinfo ci;
	int idx, n, ne, err;

	err = newdummy(fd, "dummy0");
	idx = ifindex_of("dummy0");
	check(err == 0 && idx > 0, "dummy0_created", "err %d index %d", err, idx);
	if (idx <= 0)
		return;
	setlink(fd, idx, 1, 1, 0, 0, 0);
	drain_events(ev, e, 16);

	err = add_addr(fd, idx, "192.168.1.10", 24, "192.168.1.255");
	n = dump_addrs(fd, idx, a, 16);
	ne = drain_events(ev, e, 16);
	check(err == 0 && n == 1 && a[0].brd == ip4("192.168.1.255") &&
		      !(a[0].flags & IFADDR_FLAG_SECONDARY) && !strcmp(a[0].label, "dummy0"),
	      "add_primary_with_broadcast", "err %d n %d", err, n);
	check(ne == 1 && e[0].type == RTM_NEWADDR && e[0].local == ip4("192.168.1.10"),
	      "add_notifies_newaddr", "events %d", ne);

	err = add_addr(fd, idx, "192.168.1.10", 24, NULL);
	check(err == -EEXIST, "same_address_again_eexist", "got %d", err);

	ci = (struct ifa_cacheinfo){ .ifa_prefered = 100, .ifa_valid = 50 };
	err = addr_req(fd, RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, idx, "10.0.0.1", 8, NULL, &ci);
	check(err == -EINVAL, "cacheinfo_preferred_over_valid_einval", "got %d", err);
	ci = (struct ifa_cacheinfo){ .ifa_prefered = 0, .ifa_valid = 0 };
	err = addr_req(fd, RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, idx, "10.0.0.1", 8, NULL, &ci);
	check(err == -EINVAL, "cacheinfo_valid_zero_einval", "got %d", err);

	/* A finite lifetime is reported counting down from what was set. */
	ci = (struct ifa_cacheinfo){ .ifa_prefered = 0, .ifa_valid = 3600 };
	err = addr_req(fd, RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, idx, "10.0.0.1", 8, NULL, &ci);
	n = dump_addrs(fd, idx, a, 16);
	{
		int found = 0;

		for (int i = 0; i < n; i++)
			if (a[i].local == ip4("10.0.0.1"))
				found = (a[i].flags & IFADDR_FLAG_DEPRECATED) &&
					!(a[i].flags & IFADDR_FLAG_PERMANENT);
		check(err == 0 && found, "preferred_zero_is_deprecated", "err %d", err);
	}
	del_addr(fd, idx, "10.0.0.1", 8);

	add_addr(fd, idx, "192.168.1.11", 24, NULL);
	add_addr(fd, idx, "192.168.1.12", 24, NULL);
	n = dump_addrs(fd, idx, a, 16);
	check(n == 3 && a[0].local == ip4("192.168.1.10") && (a[1].flags & IFADDR_FLAG_SECONDARY) &&
		      (a[2].flags & IFADDR_FLAG_SECONDARY) && a[1].local == ip4("192.168.1.11"),
	      "same_subnet_secondaries_follow", "n %d", n);

	/* A different scope within the subnet is refused. */
	{
		struct ifaddrmsg ifm = { .ifa_family = AF_INET, .ifa_prefixlen = 24,
					 .ifa_scope = 253, .ifa_index = idx };
		struct req r;

		req_init(&r, RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, &ifm, sizeof(ifm));
		put_u32(&r, IFA_LOCAL, ip4("192.168.1.13"));
		err = transact(fd, &r, NULL, 0, NULL);
		check(err == -EINVAL, "secondary_other_scope_einval", "got %d", err);
	}

	drain_events(ev, e, 16);
	err = del_addr(fd, idx, "192.168.1.10", 24);
	n = dump_addrs(fd, idx, a, 16);
	ne = drain_events(ev, e, 16);
	check(err == 0 && n == 0, "delete_primary_takes_secondaries", "err %d left %d", err, n);
	check(ne == 3 && e[0].type == RTM_DELADDR && e[1].type == RTM_DELADDR &&
		      e[2].type == RTM_DELADDR && e[0].local == ip4("192.168.1.11") &&
		      e[2].local == ip4("192.168.1.10"),
	      "one_deladdr_each", "events %d", ne);

	err = setlink(fd, idx, 0, 0, 0, IPV4_DEVCONF_PROMOTE_SECONDARIES, 1);
	check(err == 0, "set_promote_secondaries_by_link_message", "got %d", err);
	add_addr(fd, idx, "192.168.1.10", 24, NULL);
	add_addr(fd, idx, "192.168.1.11", 24, NULL);
	add_addr(fd, idx, "192.168.1.12", 24, NULL);
	drain_events(ev, e, 16);
	err = del_addr(fd, idx, "192.168.1.10", 24);
	n = dump_addrs(fd, idx, a, 16);
	ne = drain_events(ev, e, 16);
	check(err == 0 && n == 2 && a[0].local == ip4("192.168.1.11") &&
		      !(a[0].flags & IFADDR_FLAG_SECONDARY) && (a[1].flags & IFADDR_FLAG_SECONDARY),
	      "promote_first_secondary", "err %d n %d", err, n);
	check(ne == 2 && e[0].type == RTM_DELADDR && e[0].local == ip4("192.168.1.10") &&
		      e[1].type == RTM_NEWADDR && e[1].local == ip4("192.168.1.11") &&
		      !(e[1].flags & IFADDR_FLAG_SECONDARY),
	      "promotion_announced_after_delete", "events %d", ne);

	err = del_addr(fd, idx, "192.168.9.9", 24);
	check(err == -EADDRNOTAVAIL, "delete_missing_eaddrnotavail", "got %d", err);

	/* Below 68 the device leaves IPv4; at 68 it comes back empty. */
	{
		int gi = 0, fw = -1;

		err = setlink(fd, idx, 0, 0, 67, 0, 0);
		n = dump_addrs(fd, idx, a, 16);
		int nc = netconf_get(fd, idx, &gi, &fw);

		check(err == 0 && n == 0 && nc == -EINVAL, "mtu_67_drops_ipv4",
		      "err %d addrs %d netconf %d", err, n, nc);
		err = setlink(fd, idx, 0, 0, 68, 0, 0);
		n = dump_addrs(fd, idx, a, 16);
		nc = netconf_get(fd, idx, &gi, &fw);
		check(err == 0 && n == 0 && nc == 0 && gi == idx, "mtu_68_brings_empty_ipv4",
		      "err %d addrs %d netconf %d", err, n, nc);
		err = add_addr(fd, idx, "192.168.2.1", 24, NULL);
		check(err == 0, "mtu_68_takes_addresses", "got %d", err);
	}
}

static void test_netconf(int fd)
{
	static const struct {
		const char *name;
		int index, err;
	} cases[] = {
		{ "netconf_default_index_minus_2", -2, 0 },
		{ "netconf_all_index_minus_1", -1, 0 },
		{ "netconf_unknown_index_einval", 9999, -EINVAL },
	};

	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int gi = 0, fw = -1;
		int err = netconf_get(fd, cases[i].index, &gi, &fw);

		check(err == cases[i].err && (err || (gi == cases[i].index && fw == 0)),
		      cases[i].name, "err %d index %d forwarding %d", err, gi, fw);
	}
}

int main(int argc, char **argv)
{
	int fd, ev, mfd;

	tap_start(argv[0]);
	mfd = open(MODPATH, O_RDONLY);
	if (mfd >= 0) {
		/* Already loaded by an earlier program is as good. */
		syscall(SYS_finit_module, mfd, "numdummies=0", 0);
		close(mfd);
	}
	if (unshare(CLONE_NEWNET)) {
		check(0, "unshare_netns", "errno %d", errno);
		return 1;
	}
	test_proc_files();
	test_family();

	fd = nl_open(0);
	ev = nl_open(GRP_IPV4_IFADDR);
	check(fd >= 0 && ev >= 0, "netlink_sockets", "fd %d ev %d", fd, ev);
	if (fd < 0 || ev < 0)
		return tap_failed;
	test_loopback(fd);
	test_netconf(fd);
	test_dummy(fd, ev);
	close(fd);
	close(ev);
	/* Later programs load the module with their own parameters. */
	syscall(SYS_delete_module, "dummy", O_NONBLOCK);
	return tap_end();
}
