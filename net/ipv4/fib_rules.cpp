/* IPv4 policy rules: the family's rule record, its matching on source,
 * destination and tos, its actions (a table lookup, or unreachable,
 * prohibit and blackhole answers), the refusal of too general results,
 * and the three default rules of every namespace.  Lookups that go
 * through the rules start at __fib_lookup. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/skbuff.h>
#include <kovra/sock.h>
#include <kovra/netlink.h>
#include <kovra/rtnetlink.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/inetdevice.h>
#include <kovra/l3mdev.h>
#include <kovra/ip.h>
#include <kovra/ip_fib.h>
#include <kovra/route.h>
#include <kovra/fib_rules.h>
#include <uapi/kovra/if.h>

KOVRA_BEGIN_DECLS

struct fib4_rule {
	struct fib_rule common;
	u8 dst_len;
	u8 src_len;
	u8 tos;
	__be32 src;
	__be32 srcmask;
	__be32 dst;
	__be32 dstmask;
	u32 tclassid;			/* realm handed to the result */
};
static_assert(sizeof(struct fib4_rule) == 160);

static struct fib4_rule *to_fib4_rule(struct fib_rule *rule)
{
	return container_of(rule, struct fib4_rule, common);
}

int __fib_lookup(struct net *net, struct flowi4 *flp, struct fib_result *res,
		 unsigned int flags)
{
	struct fib_lookup_arg arg = {};
	int err;

	arg.result = res;
	arg.flags = (int)flags;

	l3mdev_update_flow(net, flowi4_to_flowi(flp));
	err = fib_rules_lookup(net->ipv4.rules_ops, flowi4_to_flowi(flp), 0, &arg);
	res->tclassid = arg.rule ? to_fib4_rule(arg.rule)->tclassid : 0;
	/* The caller gets no handle on the rule, so a reference the walk
	 * took for it would never be dropped. */
	if (arg.rule && !(flags & FIB_LOOKUP_F_NOREF))
		fib_rule_put(arg.rule);
	if (err == -ESRCH)
		err = -ENETUNREACH;
	return err;
}
EXPORT_SYMBOL_GPL(__fib_lookup);

static int fib4_rule_action(struct fib_rule *rule, struct flowi *flp, int flags,
			    struct fib_lookup_arg *arg)
{
	struct fib_table *tbl;
	int err = -EAGAIN;
	u32 tb_id;

	switch (rule->action) {
	case FR_ACT_TO_TBL:
		break;
	case FR_ACT_UNREACHABLE:
		return -ENETUNREACH;
	case FR_ACT_PROHIBIT:
		return -EACCES;
	case FR_ACT_BLACKHOLE:
	default:
		return -EINVAL;
	}

	rcu_read_lock();
	tb_id = rule->l3mdev ? arg->table : rule->table;
	tbl = fib_get_table(rule->fr_net, tb_id);
	if (tbl)
		err = fib_table_lookup(tbl, &flp->u.ip4, (struct fib_result *)arg->result,
				       arg->flags);
	rcu_read_unlock();
	return err;
}

static bool fib4_rule_suppress(struct fib_rule *rule, struct fib_lookup_arg *arg)
{
	struct fib_result *result = (struct fib_result *)arg->result;
	struct net_device *dev = nullptr;

	if (result->fi)
		dev = result->fi->fib_nh[0].nh_dev;

	/* -1 (off) is below every prefix length. */
	if ((int)result->prefixlen <= rule->suppress_prefixlen)
		goto suppress_route;
	if (rule->suppress_ifgroup != -1 && dev && dev->group == rule->suppress_ifgroup)
		goto suppress_route;
	return false;

suppress_route:
	if (!(arg->flags & FIB_LOOKUP_F_NOREF) && result->fi)
		fib_info_put(result->fi);
	return true;
}

static int fib4_rule_match(struct fib_rule *rule, struct flowi *fl, int flags)
{
	struct fib4_rule *r = to_fib4_rule(rule);
	struct flowi4 *fl4 = &fl->u.ip4;
	__be32 daddr = fl4->daddr;
	__be32 saddr = fl4->saddr;

	if (((saddr ^ r->src) & r->srcmask) || ((daddr ^ r->dst) & r->dstmask))
		return 0;
	if (r->tos && r->tos != fl4->flowi4_tos)
		return 0;
	return 1;
}

/* The first table id from 1 up that names no table, made now. */
static struct fib_table *fib_empty_table(struct net *net)
{
	u32 id;

	for (id = 1; id != 0; id++)
		if (!fib_get_table(net, id))
			return fib_new_table(net, id);
	return nullptr;
}

static void fib4_rule_event(struct net *net, enum fib_event_type event)
{
	struct fib_notifier_info info = {};

	info.net = net;
	call_fib_notifiers(net, event, &info);
}

static int fib4_rule_configure(struct fib_rule *rule, struct sk_buff *skb,
			       struct fib_rule_hdr *frh, struct nlattr **tb)
{
	struct net *net = sock_net(skb->sk);
	struct fib4_rule *rule4 = to_fib4_rule(rule);
	int err;

	if (frh->tos & ~IPTOS_TOS_MASK)
		return -EINVAL;

	/* From now on the local table is looked up on its own. */
	err = fib_unmerge(net);
	if (err)
		return err;

	if (rule->table == RT_TABLE_UNSPEC && !rule->l3mdev && rule->action == FR_ACT_TO_TBL) {
		struct fib_table *table = fib_empty_table(net);

		if (!table)
			return -ENOBUFS;
		rule->table = table->tb_id;
	}

	if (frh->src_len)
		rule4->src = nla_get_u32(tb[FRA_SRC]);
	if (frh->dst_len)
		rule4->dst = nla_get_u32(tb[FRA_DST]);
	if (tb[FRA_FLOW]) {
		rule4->tclassid = nla_get_u32(tb[FRA_FLOW]);
		if (rule4->tclassid)
			net->ipv4.fib_num_tclassid_users++;
	}

	rule4->src_len = frh->src_len;
	rule4->srcmask = inet_make_mask(rule4->src_len);
	rule4->dst_len = frh->dst_len;
	rule4->dstmask = inet_make_mask(rule4->dst_len);
	rule4->tos = frh->tos;

	net->ipv4.fib_has_custom_rules = true;
	fib4_rule_event(net, FIB_EVENT_RULE_ADD);
	return 0;
}

static int fib4_rule_delete(struct fib_rule *rule)
{
	struct net *net = rule->fr_net;
	int err;

	err = fib_unmerge(net);
	if (err)
		return err;
	if (to_fib4_rule(rule)->tclassid)
		net->ipv4.fib_num_tclassid_users--;
	/* Lookups keep going through the rules even when only defaults are
	 * left: the tables stay split. */
	net->ipv4.fib_has_custom_rules = true;
	fib4_rule_event(net, FIB_EVENT_RULE_DEL);
	return 0;
}

static int fib4_rule_compare(struct fib_rule *rule, struct fib_rule_hdr *frh, struct nlattr **tb)
{
	struct fib4_rule *rule4 = to_fib4_rule(rule);

	if (frh->src_len && rule4->src_len != frh->src_len)
		return 0;
	if (frh->dst_len && rule4->dst_len != frh->dst_len)
		return 0;
	if (frh->tos && rule4->tos != frh->tos)
		return 0;
	if (tb[FRA_FLOW] && rule4->tclassid != nla_get_u32(tb[FRA_FLOW]))
		return 0;
	if (frh->src_len && rule4->src != nla_get_u32(tb[FRA_SRC]))
		return 0;
	if (frh->dst_len && rule4->dst != nla_get_u32(tb[FRA_DST]))
		return 0;
	return 1;
}

static int fib4_rule_fill(struct fib_rule *rule, struct sk_buff *skb, struct fib_rule_hdr *frh)
{
	struct fib4_rule *rule4 = to_fib4_rule(rule);

	frh->dst_len = rule4->dst_len;
	frh->src_len = rule4->src_len;
	frh->tos = rule4->tos;

	if ((rule4->dst_len && nla_put_u32(skb, FRA_DST, rule4->dst)) ||
	    (rule4->src_len && nla_put_u32(skb, FRA_SRC, rule4->src)) ||
	    (rule4->tclassid && nla_put_u32(skb, FRA_FLOW, rule4->tclassid)))
		return -ENOBUFS;
	return 0;
}

static size_t fib4_rule_nlmsg_payload(struct fib_rule *rule)
{
	return nla_total_size(4)	/* dst */
	       + nla_total_size(4)	/* src */
	       + nla_total_size(4);	/* flow */
}

static void fib4_rule_flush_cache(struct fib_rules_ops *ops)
{
	rt_cache_flush(ops->fro_net);
}

/* Every index is listed: the compiler takes array designators only in
 * order and without gaps.  Source and destination are checked against
 * the address size by the framework. */
static const struct nla_policy fib4_rule_policy[FRA_MAX + 1] = {
	[FRA_UNSPEC] = {},
	[FRA_DST] = {},
	[FRA_SRC] = {},
	[FRA_IIFNAME] = { NLA_STRING, IFNAMSIZ - 1 },
	[FRA_GOTO] = { NLA_U32, 0 },
	[FRA_UNUSED2] = {},
	[FRA_PRIORITY] = { NLA_U32, 0 },
	[FRA_UNUSED3] = {},
	[FRA_UNUSED4] = {},
	[FRA_UNUSED5] = {},
	[FRA_FWMARK] = { NLA_U32, 0 },
	[FRA_FLOW] = { NLA_U32, 0 },
	/* The framework reads eight bytes of it. */
	[FRA_TUN_ID] = { NLA_U64, 0 },
	[FRA_SUPPRESS_IFGROUP] = { NLA_U32, 0 },
	[FRA_SUPPRESS_PREFIXLEN] = { NLA_U32, 0 },
	[FRA_TABLE] = { NLA_U32, 0 },
	[FRA_FWMASK] = { NLA_U32, 0 },
	[FRA_OIFNAME] = { NLA_STRING, IFNAMSIZ - 1 },
	[FRA_PAD] = {},
	[FRA_L3MDEV] = { NLA_U8, 0 },
};

static const struct fib_rules_ops fib4_rules_ops_template = {
	.family = AF_INET,
	.list = {},
	.rule_size = sizeof(struct fib4_rule),
	.addr_size = sizeof(u32),
	.unresolved_rules = 0,
	.nr_goto_rules = 0,
	.action = fib4_rule_action,
	.suppress = fib4_rule_suppress,
	.match = fib4_rule_match,
	.configure = fib4_rule_configure,
	.delete_ = fib4_rule_delete,
	.compare = fib4_rule_compare,
	.fill = fib4_rule_fill,
	.nlmsg_payload = fib4_rule_nlmsg_payload,
	.flush_cache = fib4_rule_flush_cache,
	.nlgroup = RTNLGRP_IPV4_RULE,
	.policy = fib4_rule_policy,
	.rules_list = {},
	.owner = nullptr,
	.fro_net = nullptr,
	.rcu = {},
};

static int fib_default_rules_init(struct fib_rules_ops *ops)
{
	int err;

	err = fib_default_rule_add(ops, 0, RT_TABLE_LOCAL, 0);
	if (err < 0)
		return err;
	err = fib_default_rule_add(ops, 0x7FFE, RT_TABLE_MAIN, 0);
	if (err < 0)
		return err;
	return fib_default_rule_add(ops, 0x7FFF, RT_TABLE_DEFAULT, 0);
}

int fib4_rules_init(struct net *net)
{
	struct fib_rules_ops *ops;
	int err;

	ops = fib_rules_register(&fib4_rules_ops_template, net);
	if (IS_ERR(ops))
		return (int)PTR_ERR(ops);

	err = fib_default_rules_init(ops);
	if (err < 0) {
		/* Frees the rules added so far. */
		fib_rules_unregister(ops);
		return err;
	}
	net->ipv4.rules_ops = ops;
	net->ipv4.fib_has_custom_rules = false;
	return 0;
}

void fib4_rules_exit(struct net *net)
{
	fib_rules_unregister(net->ipv4.rules_ops);
}

KOVRA_END_DECLS
