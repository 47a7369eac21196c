/* Route queries in a namespace of the test's own, with dummy0 carrying
 * 10.9.0.1/24 and 172.20.0.0/16 routed through 10.9.0.254: output
 * lookups (local, on-link, through a gateway, with a given source, mark
 * and notify flag), input lookups named by RTA_IIF (local, and refused
 * until forwarding is on), the errors, and busybox "ip route get". */
#define _GNU_SOURCE
#include "tap.h"
#include "busybox_run.h"
#include "netns_rtnl.h"
#include "read_text.h"
#include "route_query.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/syscall.h>

static uint32_t A(const char *s)
{
	return inet_addr(s);
}

static void test_loopback(int fd)
{
	struct rq q = { .dst = A("127.0.0.1") };
	struct rq_reply r;
	long e = route_query(fd, &q, &r);

	check(e == 0, "loopback_answered", "got %ld", e);
	if (e)
		return;
	check(r.rtm.rtm_family == AF_INET && r.rtm.rtm_type == RTN_LOCAL &&
		      r.rtm.rtm_dst_len == 32 && r.rtm.rtm_src_len == 0 &&
		      r.rtm.rtm_scope == RT_SCOPE_UNIVERSE && r.rtm.rtm_protocol == 0,
	      "loopback_header", "family %u type %u dst_len %u src_len %u scope %u proto %u",
	      r.rtm.rtm_family, r.rtm.rtm_type, r.rtm.rtm_dst_len, r.rtm.rtm_src_len,
	      r.rtm.rtm_scope, r.rtm.rtm_protocol);
	check(r.rtm.rtm_flags == 0x80000200u, "loopback_flags_local_cloned", "flags %#x",
	      r.rtm.rtm_flags);
	check(r.has_oif && r.oif == 1, "loopback_oif_lo", "has %d oif %u", r.has_oif, r.oif);
	check(r.has_prefsrc && r.prefsrc == A("127.0.0.1"), "loopback_prefsrc", "has %d %#x",
	      r.has_prefsrc, r.prefsrc);
	check(r.has_table && r.table == RT_TABLE_MAIN && r.rtm.rtm_table == RT_TABLE_MAIN,
	      "loopback_table_main", "has %d table %u header %u", r.has_table, r.table,
	      r.rtm.rtm_table);
	check(r.has_dst && r.dst == A("127.0.0.1") && !r.has_src && !r.has_iif && !r.has_gateway &&
		      r.has_cacheinfo && !r.has_mark && !r.has_flow,
	      "loopback_attributes", "dst %d src %d iif %d gw %d cacheinfo %d mark %d flow %d",
	      r.has_dst, r.has_src, r.has_iif, r.has_gateway, r.has_cacheinfo, r.has_mark,
	      r.has_flow);
}

static void test_output(int fd, int ifindex)
{
	struct rq_reply r;
	struct rq q;
	long e;

	memset(&q, 0, sizeof(q));
	q.dst = A("10.9.0.7");
	e = route_query(fd, &q, &r);
	check(e == 0 && r.rtm.rtm_type == RTN_UNICAST && r.rtm.rtm_flags == 0x200 &&
		      r.oif == (uint32_t)ifindex && r.has_prefsrc && r.prefsrc == A("10.9.0.1") &&
		      !r.has_gateway,
	      "onlink_unicast", "got %ld type %u flags %#x oif %u prefsrc %d %#x gw %d", e,
	      r.rtm.rtm_type, r.rtm.rtm_flags, r.oif, r.has_prefsrc, r.prefsrc, r.has_gateway);

	q.dst = A("172.20.1.1");
	e = route_query(fd, &q, &r);
	check(e == 0 && r.has_gateway && r.gateway == A("10.9.0.254") &&
		      r.oif == (uint32_t)ifindex,
	      "through_gateway", "got %ld gw %d %#x oif %u", e, r.has_gateway, r.gateway, r.oif);

	/* The source asked for is the one chosen: reported as the source,
	 * not as a preferred one. */
	q.src = A("10.9.0.1");
	e = route_query(fd, &q, &r);
	check(e == 0 && r.rtm.rtm_src_len == 32 && r.has_src && r.src == A("10.9.0.1") &&
		      !r.has_prefsrc,
	      "given_source", "got %ld src_len %u src %d %#x prefsrc %d", e, r.rtm.rtm_src_len,
	      r.has_src, r.src, r.has_prefsrc);

	memset(&q, 0, sizeof(q));
	q.dst = A("10.9.0.7");
	q.mark = 7;
	q.tos = 0x10;
	q.flags = RTM_F_NOTIFY;
	e = route_query(fd, &q, &r);
	check(e == 0 && r.has_mark && r.mark == 7 && r.rtm.rtm_tos == 0x10 &&
		      (r.rtm.rtm_flags & RTM_F_NOTIFY) && (r.rtm.rtm_flags & RTM_F_CLONED),
	      "mark_tos_notify", "got %ld mark %d %u tos %#x flags %#x", e, r.has_mark, r.mark,
	      r.rtm.rtm_tos, r.rtm.rtm_flags);

	q.mark = 0;
	q.flags = 0;
	q.tos = 0;
	q.oif = ifindex;
	q.dst = A("10.9.0.8");
	e = route_query(fd, &q, &r);
	check(e == 0 && r.oif == (uint32_t)ifindex, "given_oif", "got %ld oif %u", e, r.oif);
}

static void test_errors(int fd, int ifindex)
{
	static const struct {
		const char *name;
		struct rq q;
		long want;
	} cases[] = {
		{ "no_route_enetunreach", { .dst = 0x08080808 }, -ENETUNREACH },
		{ "unknown_iif_enodev", { .dst = 0x0709000a, .src = 0x0709000a, .iif = 9999 },
		  -ENODEV },
		/* A source that is not ours cannot be used on output. */
		{ "foreign_source_einval", { .dst = 0x0709000a, .src = 0x05050505 }, -EINVAL },
	};
	struct rq_reply r;
	struct nl_msg m;
	long e;

	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		e = route_query(fd, &cases[i].q, &r);
		check(e == cases[i].want, cases[i].name, "got %ld", e);
	}

	/* A request shorter than its route header. */
	*(uint8_t *)nl_msg_init(&m, RTM_GETROUTE, NLM_F_REQUEST, ++seqno, 4) = AF_INET;
	e = nl_transact(fd, &m, NULL, 0);
	check(e == -EINVAL, "short_request_einval", "got %ld", e);
	(void)ifindex;
}

static void test_input(int fd, int ifindex)
{
	struct rq q = { .dst = A("10.9.0.1"), .src = A("10.9.0.7"), .iif = ifindex };
	struct rq_reply r;
	long e;

	e = route_query(fd, &q, &r);
	check(e == 0 && r.rtm.rtm_type == RTN_LOCAL && r.rtm.rtm_flags == 0x80000200u &&
		      r.has_iif && r.iif == (uint32_t)ifindex && r.oif == 1 && !r.has_prefsrc,
	      "input_local", "got %ld type %u flags %#x iif %d %u oif %u prefsrc %d", e,
	      r.rtm.rtm_type, r.rtm.rtm_flags, r.has_iif, r.iif, r.oif, r.has_prefsrc);

	/* Through this host to elsewhere: refused while it does not
	 * forward. */
	q.dst = A("172.20.1.1");
	e = route_query(fd, &q, &r);
	check(e == -EHOSTUNREACH, "input_not_forwarding_ehostunreach", "got %ld", e);

	if (access("/proc/sys/net/ipv4/ip_forward", F_OK)) {
		skip("input_forwarding_unicast", "no net.ipv4.ip_forward here");
		return;
	}
	e = write_text("/proc/sys/net/ipv4/ip_forward", "1\n");
	check(e > 0, "ip_forward_on", "got %ld", e);
	e = route_query(fd, &q, &r);
	/* Sent back out of the link it came from, to a sender that could
	 * reach the gateway itself: marked for a redirect. */
	check(e == 0 && r.rtm.rtm_type == RTN_UNICAST && r.has_iif && r.iif == (uint32_t)ifindex &&
		      r.oif == (uint32_t)ifindex && r.gateway == A("10.9.0.254") &&
		      !r.has_prefsrc && (r.rtm.rtm_flags & RQ_F_DOREDIRECT),
	      "input_forwarding_unicast", "got %ld type %u iif %u oif %u gw %#x prefsrc %d flags %#x",
	      e, r.rtm.rtm_type, r.iif, r.oif, r.gateway, r.has_prefsrc, r.rtm.rtm_flags);
	write_text("/proc/sys/net/ipv4/ip_forward", "0\n");
}

static char buf[4096];

static void test_busybox(void)
{
	char *const argv[] = { "busybox", "ip", "route", "get", "10.9.0.7", NULL };
	int st;

	if (access("/bin/busybox", X_OK)) {
		skip("busybox_ip_route_get", "no busybox in this image");
		return;
	}
	st = busybox(argv, buf, sizeof(buf));
	check(st == 0 && strstr(buf, "10.9.0.7 dev dummy0") && strstr(buf, "src 10.9.0.1"),
	      "busybox_ip_route_get", "status %d: '%.400s'", st, buf);
}

int main(int argc, char **argv)
{
	long e;
	int fd, ifindex;

	tap_start(argv[0]);
	fd = netns_route_socket();
	if (fd < 0)
		return tap_end();
	e = link_up(fd, 1);
	check(e == 0, "lo_up", "got %ld", e);
	test_loopback(fd);

	e = dummy_link(fd, "dummy0", "10.9.0.1", 24);
	check(e > 0, "dummy0", "got %ld", e);
	if (e > 0) {
		ifindex = (int)e;
		e = route_add(fd, A("172.20.0.0"), 16, RT_TABLE_MAIN, ifindex, A("10.9.0.254"));
		check(e == 0, "gateway_route", "got %ld", e);
		test_output(fd, ifindex);
		test_errors(fd, ifindex);
		test_input(fd, ifindex);
		test_busybox();
	}
	close(fd);
	syscall(SYS_delete_module, "dummy", O_NONBLOCK);
	return tap_end();
}
