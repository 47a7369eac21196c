/* IPv4 policy rules in a namespace of the test's own, with dummy0
 * carrying 10.5.1.2/16 and dummy1 192.168.5.1/24: the default rules, a
 * source rule that steers route queries to table 100 and falls through
 * when that table has no route, the refusing actions, tables made for
 * rules that name none, results refused for a too short prefix, rule
 * deletion by content, and busybox "ip rule". */
#define _GNU_SOURCE
#include "tap.h"
#include "busybox_run.h"
#include "netns_rtnl.h"
#include "route_query.h"

#include <stdlib.h>
#include <unistd.h>
#include <sys/syscall.h>
#include <kovra/fib_rules.h>
#include <kovra/if_link.h>

static uint32_t A(const char *s)
{
	return inet_addr(s);
}

struct rule {
	uint8_t action, src_len, dst_len, tos;
	uint32_t src, dst;
	int pref;		/* -1: not sent */
	uint32_t table;		/* 0: not sent */
	int suppress_prefixlen;	/* -1: not sent */
	uint32_t flow;		/* 0: not sent */
	int suppress_ifgroup;	/* 0: not sent */
};

static long rule_req(int fd, int type, int nlflags, const struct rule *r)
{
	struct nl_msg m;
	struct fib_rule_hdr *frh = (struct fib_rule_hdr *)nl_msg_init(
		&m, (uint16_t)type, (uint16_t)(NLM_F_REQUEST | NLM_F_ACK | nlflags), ++seqno,
		sizeof(*frh));

	frh->family = AF_INET;
	frh->action = r->action;
	frh->src_len = r->src_len;
	frh->dst_len = r->dst_len;
	frh->tos = r->tos;
	if (r->src_len)
		nl_attr_put_u32(&m, FRA_SRC, r->src);
	if (r->dst_len)
		nl_attr_put_u32(&m, FRA_DST, r->dst);
	if (r->pref >= 0)
		nl_attr_put_u32(&m, FRA_PRIORITY, (uint32_t)r->pref);
	if (r->table)
		nl_attr_put_u32(&m, FRA_TABLE, r->table);
	if (r->suppress_prefixlen >= 0)
		nl_attr_put_u32(&m, FRA_SUPPRESS_PREFIXLEN, (uint32_t)r->suppress_prefixlen);
	if (r->flow)
		nl_attr_put_u32(&m, FRA_FLOW, r->flow);
	if (r->suppress_ifgroup)
		nl_attr_put_u32(&m, FRA_SUPPRESS_IFGROUP, (uint32_t)r->suppress_ifgroup);
	return nl_transact(fd, &m, NULL, 0);
}

/* A rule as a dump shows it. */
struct seen {
	uint32_t pref, table, src, dst, flow;
	uint8_t action, src_len, dst_len, tos, hdr_table;
};

static struct seen seen[32];
static int nseen;

static void collect(const struct nlmsghdr *nlh, void *arg)
{
	const struct fib_rule_hdr *frh = (const struct fib_rule_hdr *)NLMSG_DATA(nlh);
	struct nlattr *tb[FRA_MAX + 1];
	struct seen *s;

	if (nlh->nlmsg_type != RTM_NEWRULE || frh->family != AF_INET ||
	    nseen >= (int)(sizeof(seen) / sizeof(seen[0])))
		return;
	s = &seen[nseen++];
	memset(s, 0, sizeof(*s));
	nl_parse_msg(tb, FRA_MAX, nlh, sizeof(*frh));
	s->action = frh->action;
	s->src_len = frh->src_len;
	s->dst_len = frh->dst_len;
	s->tos = frh->tos;
	s->hdr_table = frh->table;
	if (tb[FRA_PRIORITY])
		s->pref = nl_attr_u32(tb[FRA_PRIORITY]);
	if (tb[FRA_TABLE])
		s->table = nl_attr_u32(tb[FRA_TABLE]);
	if (tb[FRA_SRC])
		s->src = nl_attr_u32(tb[FRA_SRC]);
	if (tb[FRA_DST])
		s->dst = nl_attr_u32(tb[FRA_DST]);
	if (tb[FRA_FLOW])
		s->flow = nl_attr_u32(tb[FRA_FLOW]);
}

/* The IPv4 rules in list order: their count or the dump's error. */
static long dump_rules(int fd)
{
	struct nl_msg m;
	struct rtgenmsg *g = (struct rtgenmsg *)nl_msg_init(&m, RTM_GETRULE,
							    NLM_F_REQUEST | NLM_F_DUMP, ++seqno,
							    sizeof(*g));
	long n;

	g->rtgen_family = AF_INET;
	nseen = 0;
	n = nl_dump(fd, &m, NL_BUF_SIZE, collect, NULL, NULL);
	return n < 0 ? n : nseen;
}

static const struct seen *find_pref(uint32_t pref)
{
	for (int i = 0; i < nseen; i++)
		if (seen[i].pref == pref)
			return &seen[i];
	return NULL;
}

/* The table a query from src to dst is answered from, or its error. */
static long table_of(int fd, const char *src, const char *dst)
{
	struct rq q = { .dst = A(dst), .src = src ? A(src) : 0, .flags = RTM_F_LOOKUP_TABLE };
	struct rq_reply r;
	long e = route_query(fd, &q, &r);

	if (e)
		return e;
	return r.has_table ? (long)r.table : -1000;
}

static void test_defaults(int fd)
{
	long n = dump_rules(fd);

	check(n == 3, "three_default_rules", "got %ld", n);
	if (n != 3)
		return;
	check(seen[0].pref == 0 && seen[0].table == 255 && seen[1].pref == 32766 &&
		      seen[1].table == 254 && seen[2].pref == 32767 && seen[2].table == 253,
	      "default_rules_local_main_default", "%u/%u %u/%u %u/%u", seen[0].pref, seen[0].table,
	      seen[1].pref, seen[1].table, seen[2].pref, seen[2].table);
	check(seen[0].action == FR_ACT_TO_TBL && seen[1].action == FR_ACT_TO_TBL &&
		      seen[2].action == FR_ACT_TO_TBL && !seen[0].src_len && !seen[0].dst_len,
	      "default_rules_to_table", "actions %u %u %u", seen[0].action, seen[1].action,
	      seen[2].action);
}

static void test_source_rule(int fd, int d1)
{
	struct rule r = { .action = FR_ACT_TO_TBL, .src_len = 16, .src = A("10.5.0.0"), .pref = -1,
			  .table = 100, .suppress_prefixlen = -1 };
	const struct seen *s;
	long e;

	/* Without custom rules local and main share one trie. */
	e = table_of(fd, NULL, "10.5.1.2");
	check(e == RT_TABLE_MAIN, "local_in_main_before_rules", "got %ld", e);

	e = route_add(fd, A("172.16.0.0"), 16, 100, d1, 0);
	check(e == 0, "table_100_route", "got %ld", e);
	e = table_of(fd, "10.5.1.2", "172.16.1.1");
	check(e == -ENETUNREACH, "no_rule_no_route", "got %ld", e);

	e = rule_req(fd, RTM_NEWRULE, NLM_F_CREATE, &r);
	check(e == 0, "rule_from_10_5_table_100", "got %ld", e);
	dump_rules(fd);
	s = find_pref(32765);
	check(s && s->src_len == 16 && s->src == A("10.5.0.0") && s->table == 100 &&
		      s->hdr_table == 100 && s->action == FR_ACT_TO_TBL,
	      "rule_listed_above_main", "found %d src_len %u src %#x table %u", s != NULL,
	      s ? s->src_len : 0, s ? s->src : 0, s ? s->table : 0);

	e = table_of(fd, "10.5.1.2", "172.16.1.1");
	check(e == 100, "steered_to_table_100", "got %ld", e);
	e = table_of(fd, "10.5.1.2", "192.168.5.9");
	check(e == RT_TABLE_MAIN, "falls_through_to_main", "got %ld", e);
	e = table_of(fd, NULL, "172.16.1.1");
	check(e == -ENETUNREACH, "other_source_not_steered", "got %ld", e);
	e = table_of(fd, NULL, "10.5.1.2");
	check(e == RT_TABLE_LOCAL, "local_table_apart_after_rules", "got %ld", e);

	/* The same rule at the same place (without a priority it would go
	 * above the first one). */
	r.pref = 32765;
	e = rule_req(fd, RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, &r);
	check(e == -EEXIST, "duplicate_exclusive_eexist", "got %ld", e);
}

static void test_refusals(int fd)
{
	static const struct {
		const char *name;
		uint8_t action;
		const char *net, *probe;
		long want;
	} cases[] = {
		{ "unreachable_enetunreach", FR_ACT_UNREACHABLE, "198.51.100.0", "198.51.100.1",
		  -ENETUNREACH },
		{ "prohibit_eacces", FR_ACT_PROHIBIT, "198.51.101.0", "198.51.101.1", -EACCES },
		{ "blackhole_einval", FR_ACT_BLACKHOLE, "198.51.102.0", "198.51.102.1", -EINVAL },
	};
	struct rule bad = { .action = FR_ACT_TO_TBL, .tos = 0x01, .pref = 90, .table = 100,
			    .suppress_prefixlen = -1 };
	long e;

	e = rule_req(fd, RTM_NEWRULE, NLM_F_CREATE, &bad);
	check(e == -EINVAL, "header_tos_01_einval", "got %ld", e);
	bad.tos = 0x20;
	e = rule_req(fd, RTM_NEWRULE, NLM_F_CREATE, &bad);
	check(e == -EINVAL, "header_tos_20_einval", "got %ld", e);

	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		struct rule r = { .action = cases[i].action, .dst_len = 24, .dst = A(cases[i].net),
				  .pref = 100 + (int)i, .suppress_prefixlen = -1 };

		e = rule_req(fd, RTM_NEWRULE, NLM_F_CREATE, &r);
		if (e == 0)
			e = table_of(fd, NULL, cases[i].probe);
		check(e == cases[i].want, cases[i].name, "got %ld", e);
	}
}

static void test_new_table(int fd)
{
	struct rule r = { .action = FR_ACT_TO_TBL, .dst_len = 24, .dst = A("198.51.103.0"),
			  .pref = 200, .suppress_prefixlen = -1, .flow = 0x10005 };
	const struct seen *s;
	long e;

	e = rule_req(fd, RTM_NEWRULE, NLM_F_CREATE, &r);
	check(e == 0, "rule_without_table", "got %ld", e);
	dump_rules(fd);
	s = find_pref(200);
	check(s && s->table == 1 && s->dst_len == 24 && s->dst == A("198.51.103.0") &&
		      s->flow == 0x10005,
	      "gets_table_1_keeps_realm", "found %d table %u dst_len %u flow %#x", s != NULL,
	      s ? s->table : 0, s ? s->dst_len : 0, s ? s->flow : 0);
}

/* Ids above 255 fit only the attribute: the header says 252. */
static void test_table_1000(int fd, int d1)
{
	struct rule r = { .action = FR_ACT_TO_TBL, .dst_len = 24, .dst = A("198.51.104.0"),
			  .pref = 300, .table = 1000, .suppress_prefixlen = -1 };
	struct rq q = { .dst = A("198.51.104.1"), .flags = RTM_F_LOOKUP_TABLE };
	struct rq_reply rr;
	long e;

	memset(&rr, 0, sizeof(rr));
	e = route_add(fd, A("198.51.104.0"), 24, 1000, d1, 0);
	if (e == 0)
		e = rule_req(fd, RTM_NEWRULE, NLM_F_CREATE, &r);
	if (e == 0)
		e = route_query(fd, &q, &rr);
	check(e == 0 && rr.rtm.rtm_table == RT_TABLE_COMPAT && rr.has_table && rr.table == 1000,
	      "table_1000_header_252", "got %ld header %u attribute %d %u", e, rr.rtm.rtm_table,
	      rr.has_table, rr.table);
	q.flags = 0;
	e = route_query(fd, &q, &rr);
	check(e == 0 && rr.rtm.rtm_table == RT_TABLE_MAIN && rr.table == RT_TABLE_MAIN,
	      "table_main_without_lookup_flag", "got %ld header %u attribute %u", e,
	      rr.rtm.rtm_table, rr.table);
}

static void test_delete(int fd)
{
	struct rule r = { .action = FR_ACT_TO_TBL, .src_len = 16, .src = A("10.6.0.0"), .pref = -1,
			  .table = 100, .suppress_prefixlen = -1 };
	long e;

	e = rule_req(fd, RTM_DELRULE, 0, &r);
	check(e == -ENOENT, "delete_other_source_enoent", "got %ld", e);
	r.src = A("10.5.0.0");
	e = rule_req(fd, RTM_DELRULE, 0, &r);
	check(e == 0, "delete_by_content", "got %ld", e);
	e = table_of(fd, "10.5.1.2", "172.16.1.1");
	check(e == -ENETUNREACH, "deleted_rule_steers_no_more", "got %ld", e);
	dump_rules(fd);
	check(!find_pref(32765), "deleted_rule_not_listed", "still there");
}

static void test_suppress(int fd, int d0, int d1)
{
	struct rule main_but_default = { .action = FR_ACT_TO_TBL, .pref = 50,
					 .table = RT_TABLE_MAIN, .suppress_prefixlen = 0 };
	struct rule other = { .action = FR_ACT_TO_TBL, .pref = 60, .table = 101,
			      .suppress_prefixlen = -1 };
	long e;

	e = route_add(fd, 0, 0, RT_TABLE_MAIN, d1, A("192.168.5.254"));
	if (e == 0)
		e = route_add(fd, 0, 0, 101, d0, 0);
	check(e == 0, "default_routes", "got %ld", e);
	e = table_of(fd, NULL, "203.0.113.9");
	check(e == RT_TABLE_MAIN, "default_route_of_main", "got %ld", e);

	e = rule_req(fd, RTM_NEWRULE, NLM_F_CREATE, &main_but_default);
	if (e == 0)
		e = rule_req(fd, RTM_NEWRULE, NLM_F_CREATE, &other);
	check(e == 0, "suppress_rules", "got %ld", e);
	e = table_of(fd, NULL, "203.0.113.9");
	check(e == 101, "default_route_refused_walk_goes_on", "got %ld", e);
	e = table_of(fd, NULL, "192.168.5.9");
	check(e == RT_TABLE_MAIN, "longer_prefix_kept", "got %ld", e);
}

/* A rule refusing results whose device is in group 5 passes them on. */
static void test_suppress_ifgroup(int fd, int d1)
{
	struct rule not_group5 = { .action = FR_ACT_TO_TBL, .pref = 40, .table = RT_TABLE_MAIN,
				   .suppress_prefixlen = -1, .suppress_ifgroup = 5 };
	struct rule other = { .action = FR_ACT_TO_TBL, .pref = 45, .table = 101,
			      .suppress_prefixlen = -1 };
	struct nl_msg m;
	struct ifinfomsg *ifi = (struct ifinfomsg *)nl_msg_init(&m, RTM_NEWLINK,
								NLM_F_REQUEST | NLM_F_ACK, ++seqno,
								sizeof(*ifi));
	long e;

	ifi->ifi_index = d1;
	nl_attr_put_u32(&m, IFLA_GROUP, 5);
	e = nl_transact(fd, &m, NULL, 0);
	if (e == 0)
		e = rule_req(fd, RTM_NEWRULE, NLM_F_CREATE, &not_group5);
	if (e == 0)
		e = rule_req(fd, RTM_NEWRULE, NLM_F_CREATE, &other);
	check(e == 0, "ifgroup_rules", "got %ld", e);
	/* Main's route out of dummy1 (group 5) is refused at 40; table 101
	 * answers at 45. */
	e = table_of(fd, NULL, "192.168.5.9");
	check(e == 101, "ifgroup_result_refused", "got %ld", e);
	/* Local results come from the rule at 0, before either. */
	e = table_of(fd, NULL, "192.168.5.1");
	check(e == RT_TABLE_LOCAL, "ifgroup_local_untouched", "got %ld", e);
}

static char buf[8192];

static void test_busybox(void)
{
	char *const add[] = { "busybox", "ip", "rule", "add", "from", "10.7.0.0/16", "table", "102",
			      NULL };
	char *const list[] = { "busybox", "ip", "rule", NULL };
	int st;

	if (access("/bin/busybox", X_OK)) {
		skip("busybox_ip_rule", "no busybox in this image");
		return;
	}
	st = busybox(add, buf, sizeof(buf));
	check(st == 0, "busybox_ip_rule_add", "status %d: '%.400s'", st, buf);
	st = busybox(list, buf, sizeof(buf));
	check(st == 0 && strstr(buf, "0:\tfrom all lookup local") &&
		      strstr(buf, "from 10.7.0.0/16 lookup 102") &&
		      strstr(buf, "32766:\tfrom all lookup main") &&
		      strstr(buf, "32767:\tfrom all lookup default"),
	      "busybox_ip_rule", "status %d: '%.1000s'", st, buf);
}

int main(int argc, char **argv)
{
	long d0, d1;
	int fd;

	tap_start(argv[0]);
	fd = netns_route_socket();
	if (fd < 0)
		return tap_end();
	check(link_up(fd, 1) == 0, "lo_up", "%s", "failed");
	test_defaults(fd);
	d0 = dummy_link(fd, "dummy0", "10.5.1.2", 16);
	d1 = dummy_link(fd, "dummy1", "192.168.5.1", 24);
	check(d0 > 0 && d1 > 0, "dummies", "got %ld %ld", d0, d1);
	if (d0 > 0 && d1 > 0) {
		test_source_rule(fd, (int)d1);
		test_refusals(fd);
		test_new_table(fd);
		test_table_1000(fd, (int)d1);
		test_delete(fd);
		test_suppress(fd, (int)d0, (int)d1);
		test_suppress_ifgroup(fd, (int)d1);
		test_busybox();
	}
	close(fd);
	syscall(SYS_delete_module, "dummy", O_NONBLOCK);
	return tap_end();
}
