/* The policy-rule framework on a test rules family: registration, rule
 * requests and dumps over a routing-netlink socket, default priorities,
 * goto rules and their resolution, mark matching, interface names that
 * come and go, inversion and permanent rules. */
#include <kovra/kselftest.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/string.h>
#include <kovra/net.h>
#include <kovra/socket.h>
#include <kovra/uio.h>
#include <kovra/file.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/netlink.h>
#include <kovra/rtnetlink.h>
#include <kovra/fib_rules.h>
#include <uapi/kovra/netlink.h>
#include <uapi/kovra/if.h>
#include "kt_netdev.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

#define KT_RULES_FAMILY 251

static int kt_rules_deleted, kt_rules_flushed;

static int kt_rule_action(struct fib_rule *rule, struct flowi *fl, int flags,
			  struct fib_lookup_arg *arg)
{
	*(u32 *)arg->result = rule->table;
	return 0;
}

static int kt_rule_match(struct fib_rule *rule, struct flowi *fl, int flags)
{
	return 1;
}

static int kt_rule_configure(struct fib_rule *rule, struct sk_buff *skb, struct fib_rule_hdr *frh,
			     struct nlattr **tb)
{
	return 0;
}

static int kt_rule_delete(struct fib_rule *rule)
{
	kt_rules_deleted++;
	return 0;
}

static int kt_rule_compare(struct fib_rule *rule, struct fib_rule_hdr *frh, struct nlattr **tb)
{
	return 1;
}

static int kt_rule_fill(struct fib_rule *rule, struct sk_buff *skb, struct fib_rule_hdr *frh)
{
	return 0;
}

static void kt_rule_flush(struct fib_rules_ops *ops)
{
	kt_rules_flushed++;
}

static const struct nla_policy kt_rule_policy[FRA_MAX + 1] = {
	[FRA_UNSPEC] = {},
	[FRA_DST] = { .type = NLA_U32, .len = 0 },
	[FRA_SRC] = { .type = NLA_U32, .len = 0 },
	[FRA_IIFNAME] = { .type = NLA_STRING, .len = IFNAMSIZ - 1 },
	[FRA_GOTO] = { .type = NLA_U32, .len = 0 },
	[FRA_UNUSED2] = {},
	[FRA_PRIORITY] = { .type = NLA_U32, .len = 0 },
	[FRA_UNUSED3] = {},
	[FRA_UNUSED4] = {},
	[FRA_UNUSED5] = {},
	[FRA_FWMARK] = { .type = NLA_U32, .len = 0 },
	[FRA_FLOW] = { .type = NLA_U32, .len = 0 },
	[FRA_TUN_ID] = { .type = NLA_U64, .len = 0 },
	[FRA_SUPPRESS_IFGROUP] = { .type = NLA_U32, .len = 0 },
	[FRA_SUPPRESS_PREFIXLEN] = { .type = NLA_U32, .len = 0 },
	[FRA_TABLE] = { .type = NLA_U32, .len = 0 },
	[FRA_FWMASK] = { .type = NLA_U32, .len = 0 },
	[FRA_OIFNAME] = { .type = NLA_STRING, .len = IFNAMSIZ - 1 },
	[FRA_PAD] = {},
	[FRA_L3MDEV] = { .type = NLA_U8, .len = 0 },
};

static const struct fib_rules_ops kt_rules_template = {
	.family = KT_RULES_FAMILY,
	.list = {},
	.rule_size = sizeof(struct fib_rule),
	.addr_size = 4,
	.unresolved_rules = 0,
	.nr_goto_rules = 0,
	.action = kt_rule_action,
	.suppress = nullptr,
	.match = kt_rule_match,
	.configure = kt_rule_configure,
	.delete_ = kt_rule_delete,
	.compare = kt_rule_compare,
	.fill = kt_rule_fill,
	.nlmsg_payload = nullptr,
	.flush_cache = kt_rule_flush,
	.nlgroup = RTNLGRP_IPV4_RULE,
	.policy = kt_rule_policy,
};

/* A rule request: header fields, then attributes. */
struct kt_rule_req {
	int type;		/* RTM_NEWRULE / RTM_DELRULE */
	int nlflags;
	u8 family;
	u8 action;
	u32 flags;
	u8 src_len;
	int prio;		/* -1: none */
	u32 table;		/* 0: none */
	int goto_;		/* -1: none */
	u32 mark, mask;		/* sent when non-zero */
	const char *iif, *oif;
	int l3mdev;		/* -1: none */
};

struct kt_msg {
	struct nlmsghdr h;
	struct fib_rule_hdr frh;
	u8 attrs[256];
};

static void kt_put(struct kt_msg *m, int type, const void *data, int len)
{
	struct nlattr *nla = (struct nlattr *)((u8 *)m + NLMSG_ALIGN(m->h.nlmsg_len));

	nla->nla_type = type;
	nla->nla_len = NLA_HDRLEN + len;
	memcpy(nla_data(nla), data, len);
	m->h.nlmsg_len = NLMSG_ALIGN(m->h.nlmsg_len) + NLA_ALIGN(nla->nla_len);
}

static int kt_send(struct socket *sock, void *msg, int len)
{
	struct msghdr mh = {};
	struct kvec iov = { msg, (size_t)len };

	return kernel_sendmsg(sock, &mh, &iov, 1, len);
}

static int kt_recv(struct socket *sock, void *buf, int len)
{
	struct msghdr mh = {};
	struct kvec iov = { buf, (size_t)len };

	return kernel_recvmsg(sock, &mh, &iov, 1, len, MSG_DONTWAIT);
}

static u8 kt_buf[8192];

/* The request's answer: 0 or the negative error. */
static int kt_rule_request(struct socket *sock, const struct kt_rule_req *r)
{
	static u32 seq;
	struct kt_msg m = {};
	struct nlmsghdr *h = (struct nlmsghdr *)kt_buf;
	int n;

	m.h.nlmsg_len = NLMSG_LENGTH(sizeof(m.frh));
	m.h.nlmsg_type = r->type;
	m.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | r->nlflags;
	m.h.nlmsg_seq = ++seq;
	m.frh.family = r->family ? r->family : KT_RULES_FAMILY;
	m.frh.action = r->action;
	m.frh.flags = r->flags;
	m.frh.src_len = r->src_len;
	if (r->prio >= 0)
		kt_put(&m, FRA_PRIORITY, &r->prio, 4);
	if (r->table)
		kt_put(&m, FRA_TABLE, &r->table, 4);
	if (r->goto_ >= 0)
		kt_put(&m, FRA_GOTO, &r->goto_, 4);
	if (r->mark)
		kt_put(&m, FRA_FWMARK, &r->mark, 4);
	if (r->mask)
		kt_put(&m, FRA_FWMASK, &r->mask, 4);
	if (r->iif)
		kt_put(&m, FRA_IIFNAME, r->iif, strlen(r->iif) + 1);
	if (r->oif)
		kt_put(&m, FRA_OIFNAME, r->oif, strlen(r->oif) + 1);
	if (r->l3mdev >= 0) {
		u8 v = r->l3mdev;

		kt_put(&m, FRA_L3MDEV, &v, 1);
	}
	n = kt_send(sock, &m, m.h.nlmsg_len);
	if (n < 0)
		return n;
	n = kt_recv(sock, kt_buf, sizeof(kt_buf));
	if (n < (int)NLMSG_LENGTH(sizeof(struct nlmsgerr)) || h->nlmsg_type != NLMSG_ERROR ||
	    h->nlmsg_seq != seq)
		return -EPROTO;
	return ((struct nlmsgerr *)NLMSG_DATA(h))->error;
}

/* One rule as a dump reports it. */
struct kt_dumped {
	u32 pref, table, flags, goto_;
};

/* The family's rules in list order; the count, or a negative error. */
static int kt_rule_dump(struct socket *sock, struct kt_dumped *out, int max)
{
	struct {
		struct nlmsghdr h;
		struct rtgenmsg g;
	} req = {};
	int count = 0;

	req.h.nlmsg_len = NLMSG_LENGTH(sizeof(req.g));
	req.h.nlmsg_type = RTM_GETRULE;
	req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
	req.g.rtgen_family = KT_RULES_FAMILY;
	if (kt_send(sock, &req, req.h.nlmsg_len) < 0)
		return -EIO;
	for (;;) {
		int n = kt_recv(sock, kt_buf, sizeof(kt_buf));
		struct nlmsghdr *h = (struct nlmsghdr *)kt_buf;

		if (n <= 0)
			return -EPROTO;
		for (; NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
			struct fib_rule_hdr *frh = (struct fib_rule_hdr *)NLMSG_DATA(h);
			struct nlattr *tb[FRA_MAX + 1];

			if (h->nlmsg_type == NLMSG_DONE)
				return count;
			if (h->nlmsg_type != RTM_NEWRULE || count == max)
				return -EPROTO;
			if (nlmsg_parse(h, sizeof(*frh), tb, FRA_MAX, kt_rule_policy) < 0)
				return -EPROTO;
			out[count].pref = tb[FRA_PRIORITY] ? nla_get_u32(tb[FRA_PRIORITY]) : 0;
			out[count].table = tb[FRA_TABLE] ? nla_get_u32(tb[FRA_TABLE]) : 0;
			out[count].goto_ = tb[FRA_GOTO] ? nla_get_u32(tb[FRA_GOTO]) : 0;
			out[count].flags = frh->flags;
			count++;
		}
	}
}

/* The table the lookup chose, or the lookup's error. */
static long kt_lookup(struct fib_rules_ops *ops, int iif, int oif, u32 mark)
{
	struct flowi fl = {};
	struct fib_lookup_arg arg = {};
	u32 table = 0;
	int err;

	fl.flowi_iif = iif;
	fl.flowi_oif = oif;
	fl.flowi_mark = mark;
	arg.result = &table;
	arg.flags = FIB_LOOKUP_F_NOREF;
	err = fib_rules_lookup(ops, &fl, 0, &arg);
	return err ? err : (long)table;
}

/* A routing-netlink socket with a file, as a capable user's: requests
 * that change rules need the opener's net_admin. */
static struct socket *kt_rtnl_open(struct file **filep)
{
	struct socket *sock;
	struct file *file;

	if (sock_create(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, &sock))
		return nullptr;
	file = sock_alloc_file(sock, 0, nullptr);
	if (IS_ERR(file)) {
		sock_release(sock);
		return nullptr;
	}
	*filep = file;
	return sock;
}

static struct kt_rule_req kt_req(int type, int prio, u32 table)
{
	struct kt_rule_req r = {};

	r.type = type;
	r.action = FR_ACT_TO_TBL;
	r.prio = prio;
	r.table = table;
	r.goto_ = -1;
	r.l3mdev = -1;
	return r;
}

KST_IN_TASK(fib_rules_register)
{
	struct fib_rules_ops tmpl = kt_rules_template;
	struct fib_rules_ops *ops, *again;

	tmpl.match = nullptr;
	KT_EXPECT_EQ(PTR_ERR(fib_rules_register(&tmpl, &init_net)), -EINVAL);
	tmpl = kt_rules_template;
	tmpl.rule_size = sizeof(struct fib_rule) - 1;
	KT_EXPECT_EQ(PTR_ERR(fib_rules_register(&tmpl, &init_net)), -EINVAL);

	ops = fib_rules_register(&kt_rules_template, &init_net);
	if (!KT_EXPECT(!IS_ERR(ops)))
		return;
	KT_EXPECT(ops != &kt_rules_template && ops->fro_net == &init_net);
	again = fib_rules_register(&kt_rules_template, &init_net);
	KT_EXPECT_EQ(PTR_ERR(again), -EEXIST);
	fib_rules_unregister(ops);
}

KST_IN_TASK(fib_rules_requests)
{
	struct fib_rules_ops *ops;
	struct socket *sock;
	struct file *file;
	struct kt_dumped d[16];
	struct kt_rule_req r;
	struct fib_lookup_arg arg = {};
	struct flowi fl = {};
	u32 table;
	int n, deleted, flushed;

	ops = fib_rules_register(&kt_rules_template, &init_net);
	if (!KT_EXPECT(!IS_ERR(ops)))
		return;
	KT_EXPECT_EQ(fib_default_rule_add(ops, 0, 255, RULE_FLAG_PERMANENT), 0);
	/* Out of the lookups' way: they carry other marks. */
	list_first_entry(&ops->rules_list, struct fib_rule, list)->mark = 0xffff;
	list_first_entry(&ops->rules_list, struct fib_rule, list)->mark_mask = 0xffffffff;
	KT_EXPECT_EQ(fib_default_rule_add(ops, 32766, 254, 0), 0);
	KT_EXPECT_EQ(fib_default_rule_add(ops, 32767, 253, 0), 0);
	sock = kt_rtnl_open(&file);
	if (!KT_EXPECT(sock)) {
		fib_rules_unregister(ops);
		return;
	}

	/* Malformed or refused requests change nothing. */
	static const struct {
		const char *what;
		int prio, goto_, action, l3mdev, src_len, family, table;
		int want;
	} bad[] = {
		{ "goto backwards", 200, 100, FR_ACT_GOTO, -1, 0, 0, 0, -EINVAL },
		{ "goto to itself", 200, 200, FR_ACT_GOTO, -1, 0, 0, 0, -EINVAL },
		{ "goto target on a table rule", 200, 300, FR_ACT_TO_TBL, -1, 0, 0, 0, -EINVAL },
		{ "goto rule without target", 200, -1, FR_ACT_GOTO, -1, 0, 0, 0, -EINVAL },
		{ "l3mdev 2", 200, -1, FR_ACT_TO_TBL, 2, 0, 0, 0, -EINVAL },
		{ "l3mdev with a table", 200, -1, FR_ACT_TO_TBL, 1, 0, 0, 9, -EINVAL },
		{ "source length without source", 200, -1, FR_ACT_TO_TBL, -1, 8, 0, 0, -EINVAL },
		{ "unknown family", 200, -1, FR_ACT_TO_TBL, -1, 0, 250, 0, -EAFNOSUPPORT },
	};
	for (const auto &c : bad) {
		r = kt_req(RTM_NEWRULE, c.prio, c.table);
		r.goto_ = c.goto_;
		r.action = c.action;
		r.l3mdev = c.l3mdev;
		r.src_len = c.src_len;
		r.family = c.family;
		if (!KT_EXPECT_EQ(kt_rule_request(sock, &r), c.want))
			pr_info("# fib_rules_requests: %s\n", c.what);
	}
	KT_EXPECT_EQ(kt_rule_dump(sock, d, 16), 3);

	/* No priority: just above the second rule. */
	flushed = kt_rules_flushed;
	r = kt_req(RTM_NEWRULE, -1, 10);
	KT_EXPECT_EQ(kt_rule_request(sock, &r), 0);
	KT_EXPECT_EQ(kt_rules_flushed, flushed + 1);
	n = kt_rule_dump(sock, d, 16);
	if (KT_EXPECT_EQ(n, 4)) {
		KT_EXPECT_EQ(d[1].pref, 32765);
		KT_EXPECT_EQ(d[1].table, 10);
		KT_EXPECT_EQ(d[0].flags, RULE_FLAG_PERMANENT);
	}
	r.nlflags = NLM_F_EXCL;
	r.prio = 32765;
	KT_EXPECT_EQ(kt_rule_request(sock, &r), -EEXIST);

	/* A goto to a priority nobody has yet: reported unresolved and
	 * skipped, until a rule of that priority comes. */
	r = kt_req(RTM_NEWRULE, 50, 0);
	r.action = FR_ACT_GOTO;
	r.goto_ = 100;
	KT_EXPECT_EQ(kt_rule_request(sock, &r), 0);
	r = kt_req(RTM_NEWRULE, 60, 60);
	r.mark = 7;
	KT_EXPECT_EQ(kt_rule_request(sock, &r), 0);
	n = kt_rule_dump(sock, d, 16);
	if (KT_EXPECT_EQ(n, 6)) {
		KT_EXPECT_EQ(d[1].pref, 50);
		KT_EXPECT_EQ(d[1].goto_, 100);
		KT_EXPECT(d[1].flags & RULE_FLAG_UNRESOLVED);
	}
	KT_EXPECT_EQ(kt_lookup(ops, 0, 0, 7), 60);	/* goto unresolved: skipped */
	KT_EXPECT_EQ(kt_lookup(ops, 0, 0, 0xffff), 255);

	r = kt_req(RTM_DELRULE, 0, 0);
	r.action = 0;
	KT_EXPECT_EQ(kt_rule_request(sock, &r), -EPERM);
	r = kt_req(RTM_DELRULE, 12345, 0);
	r.action = 0;
	KT_EXPECT_EQ(kt_rule_request(sock, &r), -ENOENT);

	deleted = kt_rules_deleted;
	r = kt_req(RTM_NEWRULE, 100, 100);
	KT_EXPECT_EQ(kt_rule_request(sock, &r), 0);
	KT_EXPECT_EQ(kt_lookup(ops, 0, 0, 7), 100);	/* jumps over 60 */
	n = kt_rule_dump(sock, d, 16);
	if (KT_EXPECT_EQ(n, 7))
		KT_EXPECT(!(d[1].flags & RULE_FLAG_UNRESOLVED));
	r = kt_req(RTM_DELRULE, 100, 0);
	r.action = 0;
	KT_EXPECT_EQ(kt_rule_request(sock, &r), 0);
	KT_EXPECT_EQ(kt_rules_deleted, deleted + 1);
	KT_EXPECT_EQ(kt_lookup(ops, 0, 0, 7), 60);
	n = kt_rule_dump(sock, d, 16);
	if (KT_EXPECT_EQ(n, 6))
		KT_EXPECT(d[1].flags & RULE_FLAG_UNRESOLVED);

	/* The lookup without NOREF holds the deciding rule. */
	table = 0;
	fl.flowi_mark = 7;
	arg.result = &table;
	KT_EXPECT_EQ(fib_rules_lookup(ops, &fl, 0, &arg), 0);
	if (KT_EXPECT(arg.rule)) {
		KT_EXPECT_EQ(arg.rule->refcnt.read(), 2);
		fib_rule_put(arg.rule);
	}

	fput(file);
	deleted = kt_rules_deleted;
	fib_rules_unregister(ops);
	KT_EXPECT_EQ(kt_rules_deleted, deleted + 6);
}

/* Marks, interface names and inversion, one rule at a time in front of a
 * catch-all rule of table 1. */
KST_IN_TASK(fib_rules_matching)
{
	struct fib_rules_ops *ops;
	struct socket *sock;
	struct file *file;
	struct net_device *dev;
	struct kt_dumped d[4];
	struct kt_rule_req r;
	char name[IFNAMSIZ];
	int ifi;

	ops = fib_rules_register(&kt_rules_template, &init_net);
	if (!KT_EXPECT(!IS_ERR(ops)))
		return;
	KT_EXPECT_EQ(fib_default_rule_add(ops, 1000, 1, 0), 0);
	sock = kt_rtnl_open(&file);
	if (!KT_EXPECT(sock)) {
		fib_rules_unregister(ops);
		return;
	}

	static const struct {
		u32 mark, mask, flow_mark;
		long want;
	} marks[] = {
		{ 5, 0, 5, 20 },	/* a mark alone matches exactly */
		{ 5, 0, 0x15, 1 },
		{ 5, 0x0F, 0x15, 20 },
		{ 5, 0x0F, 0x25, 20 },
		{ 5, 0x0F, 0x16, 1 },
	};
	for (const auto &c : marks) {
		r = kt_req(RTM_NEWRULE, 10, 20);
		r.mark = c.mark;
		r.mask = c.mask;
		KT_EXPECT_EQ(kt_rule_request(sock, &r), 0);
		KT_EXPECT_EQ(kt_lookup(ops, 0, 0, c.flow_mark), c.want);
		r.type = RTM_DELRULE;
		KT_EXPECT_EQ(kt_rule_request(sock, &r), 0);
	}

	/* A name without a device: detached, never matching, until a device
	 * of that name comes; gone again with it. */
	dev = kt_netdev_alloc("ktfr%d", nullptr);
	if (!KT_EXPECT(dev))
		goto out;
	strscpy(name, "ktfr_rule", sizeof(name));
	r = kt_req(RTM_NEWRULE, 10, 30);
	r.iif = name;
	KT_EXPECT_EQ(kt_rule_request(sock, &r), 0);
	if (KT_EXPECT_EQ(kt_rule_dump(sock, d, 4), 2))
		KT_EXPECT_EQ(d[0].flags, RULE_FLAG_IIF_DETACHED);
	strscpy(dev->name, name, sizeof(dev->name));
	if (!KT_EXPECT_EQ(kt_netdev_register(dev), 0)) {
		free_netdev(dev);
		goto out;
	}
	ifi = dev->ifindex;
	KT_EXPECT_EQ(kt_lookup(ops, ifi, 0, 0), 30);
	KT_EXPECT_EQ(kt_lookup(ops, ifi + 1000, 0, 0), 1);
	if (KT_EXPECT_EQ(kt_rule_dump(sock, d, 4), 2))
		KT_EXPECT_EQ(d[0].flags, 0);

	/* Inverted: every flow but the device's. */
	r = kt_req(RTM_NEWRULE, 5, 40);
	r.oif = name;
	r.flags = RULE_FLAG_INVERT;
	KT_EXPECT_EQ(kt_rule_request(sock, &r), 0);
	KT_EXPECT_EQ(kt_lookup(ops, 0, ifi + 1000, 0), 40);
	KT_EXPECT_EQ(kt_lookup(ops, 0, ifi, 0), 1);

	/* Renamed away and unregistered: detached again. */
	rtnl_lock();
	KT_EXPECT_EQ(dev_change_name(dev, "ktfr_other"), 0);
	rtnl_unlock();
	KT_EXPECT_EQ(kt_lookup(ops, ifi, ifi, 0), 40);	/* inverted, detached oif */
	if (KT_EXPECT_EQ(kt_rule_dump(sock, d, 4), 3))
		KT_EXPECT_EQ(d[1].flags, RULE_FLAG_IIF_DETACHED);
	rtnl_lock();
	KT_EXPECT_EQ(dev_change_name(dev, name), 0);
	rtnl_unlock();
	KT_EXPECT_EQ(kt_lookup(ops, ifi, ifi, 0), 30);
	kt_netdev_destroy(dev);
	KT_EXPECT_EQ(kt_lookup(ops, ifi, 0, 0), 40);
	if (KT_EXPECT_EQ(kt_rule_dump(sock, d, 4), 3)) {
		KT_EXPECT_EQ(d[0].flags, RULE_FLAG_INVERT | RULE_FLAG_OIF_DETACHED);
		KT_EXPECT_EQ(d[1].flags, RULE_FLAG_IIF_DETACHED);
	}
out:
	fput(file);
	fib_rules_unregister(ops);
}

KOVRA_END_DECLS
