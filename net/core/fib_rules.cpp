/* The policy-rule framework: per (namespace, family) ordered rule lists,
 * the lookup walk with goto rules, the routing-netlink rule requests and
 * notifications, and interface names followed across registration and
 * renaming.  Lists change under RTNL and are read under RCU. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/init.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/module.h>
#include <kovra/rculist.h>
#include <kovra/spinlock.h>
#include <kovra/notifier.h>
#include <kovra/socket.h>
#include <kovra/skbuff.h>
#include <kovra/sock.h>
#include <kovra/netlink.h>
#include <kovra/rtnetlink.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/l3mdev.h>
#include <kovra/ip_tunnels.h>
#include <kovra/fib_rules.h>
#include <uapi/kovra/if.h>

KOVRA_BEGIN_DECLS

static void fib_rule_free_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct fib_rule, rcu));
}

void fib_rule_put(struct fib_rule *rule)
{
	if (rule->refcnt.dec_and_test())
		call_rcu_sched(&rule->rcu, fib_rule_free_rcu);
}
EXPORT_SYMBOL(fib_rule_put);

int fib_default_rule_add(struct fib_rules_ops *ops, u32 pref, u32 table, u32 flags)
{
	struct fib_rule *r;

	r = (struct fib_rule *)kzalloc(ops->rule_size, GFP_KERNEL);
	if (!r)
		return -ENOMEM;
	r->refcnt.set(1);
	r->action = FR_ACT_TO_TBL;
	r->pref = pref;
	r->table = table;
	r->flags = flags;
	r->fr_net = ops->fro_net;
	r->suppress_prefixlen = -1;
	r->suppress_ifgroup = -1;
	/* Nobody sees the ops yet: no ordering needed. */
	list_add_tail(&r->list, &ops->rules_list);
	return 0;
}
EXPORT_SYMBOL(fib_default_rule_add);

/* Just above the first rule, so that a rule added without a priority is
 * examined before the defaults. */
static u32 fib_default_rule_pref(struct fib_rules_ops *ops)
{
	struct list_head *pos;
	struct fib_rule *rule;

	if (!list_empty(&ops->rules_list)) {
		pos = ops->rules_list.next;
		if (pos->next != &ops->rules_list) {
			rule = list_entry(pos->next, struct fib_rule, list);
			if (rule->pref)
				return rule->pref - 1;
		}
	}
	return 0;
}

/* The ops of family with its module pinned, or null. */
static struct fib_rules_ops *lookup_rules_ops(struct net *net, int family)
{
	struct fib_rules_ops *ops;

	rcu_read_lock();
	list_for_each_entry_rcu(ops, &net->rules_ops, list) {
		if (ops->family == family) {
			if (!try_module_get(ops->owner))
				ops = nullptr;
			rcu_read_unlock();
			return ops;
		}
	}
	rcu_read_unlock();
	return nullptr;
}

static void rules_ops_put(struct fib_rules_ops *ops)
{
	if (ops)
		module_put(ops->owner);
}

static void flush_route_cache(struct fib_rules_ops *ops)
{
	if (ops->flush_cache)
		ops->flush_cache(ops);
}

static int __fib_rules_register(struct fib_rules_ops *ops)
{
	int err = -EEXIST;
	struct fib_rules_ops *o;
	struct net *net = ops->fro_net;

	if (ops->rule_size < (int)sizeof(struct fib_rule))
		return -EINVAL;
	if (!ops->match || !ops->configure || !ops->compare || !ops->fill || !ops->action)
		return -EINVAL;

	spin_lock(&net->rules_mod_lock);
	list_for_each_entry(o, &net->rules_ops, list)
		if (ops->family == o->family)
			goto errout;
	list_add_tail_rcu(&ops->list, &net->rules_ops);
	err = 0;
errout:
	spin_unlock(&net->rules_mod_lock);
	return err;
}

struct fib_rules_ops *fib_rules_register(const struct fib_rules_ops *tmpl, struct net *net)
{
	struct fib_rules_ops *ops;
	int err;

	ops = (struct fib_rules_ops *)kmemdup(tmpl, sizeof(*ops), GFP_KERNEL);
	if (!ops)
		return (struct fib_rules_ops *)ERR_PTR(-ENOMEM);
	INIT_LIST_HEAD(&ops->rules_list);
	ops->fro_net = net;
	err = __fib_rules_register(ops);
	if (err) {
		kfree(ops);
		ops = (struct fib_rules_ops *)ERR_PTR(err);
	}
	return ops;
}
EXPORT_SYMBOL(fib_rules_register);

static void fib_rules_cleanup_ops(struct fib_rules_ops *ops)
{
	struct fib_rule *rule, *tmp;

	list_for_each_entry_safe(rule, tmp, &ops->rules_list, list) {
		list_del_rcu(&rule->list);
		if (ops->delete_)
			ops->delete_(rule);
		fib_rule_put(rule);
	}
}

static void fib_rules_ops_free_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct fib_rules_ops, rcu));
}

void fib_rules_unregister(struct fib_rules_ops *ops)
{
	struct net *net = ops->fro_net;

	spin_lock(&net->rules_mod_lock);
	list_del_rcu(&ops->list);
	spin_unlock(&net->rules_mod_lock);

	fib_rules_cleanup_ops(ops);
	call_rcu_sched(&ops->rcu, fib_rules_ops_free_rcu);
}
EXPORT_SYMBOL(fib_rules_unregister);

static int fib_rule_match(struct fib_rule *rule, struct fib_rules_ops *ops, struct flowi *fl,
			  int flags, struct fib_lookup_arg *arg)
{
	int ret = 0;

	if (rule->iifindex && rule->iifindex != fl->flowi_iif)
		goto out;
	if (rule->oifindex && rule->oifindex != fl->flowi_oif)
		goto out;
	if ((rule->mark ^ fl->flowi_mark) & rule->mark_mask)
		goto out;
	if (rule->tun_id && rule->tun_id != fl->flowi_tun_key.tun_id)
		goto out;
	if (rule->l3mdev && !l3mdev_fib_rule_match(rule->fr_net, fl, arg))
		goto out;
	ret = ops->match(rule, fl, flags);
out:
	return (rule->flags & RULE_FLAG_INVERT) ? !ret : ret;
}

int fib_rules_lookup(struct fib_rules_ops *ops, struct flowi *fl, int flags,
		     struct fib_lookup_arg *arg)
{
	struct fib_rule *rule;
	int err;

	rcu_read_lock();
	list_for_each_entry_rcu(rule, &ops->rules_list, list) {
jumped:
		if (!fib_rule_match(rule, ops, fl, flags, arg))
			continue;

		if (rule->action == FR_ACT_GOTO) {
			struct fib_rule *target = rcu_dereference(rule->ctarget);

			if (!target)
				continue;
			/* Targets lie further down: the walk always ends. */
			rule = target;
			goto jumped;
		} else if (rule->action == FR_ACT_NOP) {
			continue;
		}
		err = ops->action(rule, fl, flags, arg);
		if (!err && ops->suppress && ops->suppress(rule, arg))
			continue;
		if (err != -EAGAIN) {
			if ((arg->flags & FIB_LOOKUP_F_NOREF) || rule->refcnt.inc_not_zero()) {
				arg->rule = rule;
				goto out;
			}
			/* Being freed: it cannot decide any more. */
			break;
		}
	}
	err = -ESRCH;
out:
	rcu_read_unlock();
	return err;
}
EXPORT_SYMBOL(fib_rules_lookup);

static int validate_rulemsg(struct fib_rule_hdr *frh, struct nlattr **tb,
			    struct fib_rules_ops *ops)
{
	if (frh->src_len)
		if (!tb[FRA_SRC] || frh->src_len > (ops->addr_size * 8) ||
		    nla_len(tb[FRA_SRC]) != ops->addr_size)
			return -EINVAL;
	if (frh->dst_len)
		if (!tb[FRA_DST] || frh->dst_len > (ops->addr_size * 8) ||
		    nla_len(tb[FRA_DST]) != ops->addr_size)
			return -EINVAL;
	return 0;
}

static u32 frh_get_table(struct fib_rule_hdr *frh, struct nlattr **tb)
{
	if (tb[FRA_TABLE])
		return nla_get_u32(tb[FRA_TABLE]);
	return frh->table;
}

static __be64 nla_get_be64_unaligned(const struct nlattr *nla)
{
	__be64 v;

	memcpy(&v, nla_data(nla), sizeof(v));
	return v;
}

static bool rule_exists(struct fib_rules_ops *ops, struct fib_rule_hdr *frh, struct nlattr **tb,
			struct fib_rule *rule)
{
	struct fib_rule *r;

	list_for_each_entry(r, &ops->rules_list, list) {
		if (r->action != rule->action || r->table != rule->table || r->pref != rule->pref ||
		    memcmp(r->iifname, rule->iifname, IFNAMSIZ) ||
		    memcmp(r->oifname, rule->oifname, IFNAMSIZ) || r->mark != rule->mark ||
		    r->mark_mask != rule->mark_mask || r->tun_id != rule->tun_id ||
		    r->fr_net != rule->fr_net || r->l3mdev != rule->l3mdev)
			continue;
		if (!ops->compare(r, frh, tb))
			continue;
		return true;
	}
	return false;
}

/* The bytes a notification of rule may need. */
static size_t fib_rule_nlmsg_size(struct fib_rules_ops *ops, struct fib_rule *rule)
{
	size_t payload = NLMSG_ALIGN(sizeof(struct fib_rule_hdr))
			 + nla_total_size(IFNAMSIZ)	/* FRA_IIFNAME */
			 + nla_total_size(IFNAMSIZ)	/* FRA_OIFNAME */
			 + nla_total_size(4)		/* FRA_PRIORITY */
			 + nla_total_size(4)		/* FRA_TABLE */
			 + nla_total_size(4)		/* FRA_SUPPRESS_PREFIXLEN */
			 + nla_total_size(4)		/* FRA_SUPPRESS_IFGROUP */
			 + nla_total_size(4)		/* FRA_FWMARK */
			 + nla_total_size(4)		/* FRA_FWMASK */
			 + nla_total_size(4)		/* FRA_GOTO */
			 + nla_total_size(8) + nla_total_size(0) /* FRA_TUN_ID, FRA_PAD */
			 + nla_total_size(1);		/* FRA_L3MDEV */

	if (ops->nlmsg_payload)
		payload += ops->nlmsg_payload(rule);
	return payload;
}

static int fib_nl_fill_rule(struct sk_buff *skb, struct fib_rule *rule, u32 pid, u32 seq,
			    int type, int flags, struct fib_rules_ops *ops)
{
	struct nlmsghdr *nlh;
	struct fib_rule_hdr *frh;

	nlh = nlmsg_put(skb, pid, seq, type, sizeof(*frh), flags);
	if (!nlh)
		return -EMSGSIZE;

	frh = (struct fib_rule_hdr *)nlmsg_data(nlh);
	/* The family's fill writes the lengths and TOS; nothing else of the
	 * buffer may reach user space. */
	memset(frh, 0, sizeof(*frh));
	frh->family = ops->family;
	frh->table = rule->table;
	if (nla_put_u32(skb, FRA_TABLE, rule->table))
		goto nla_put_failure;
	if (nla_put_u32(skb, FRA_SUPPRESS_PREFIXLEN, rule->suppress_prefixlen))
		goto nla_put_failure;
	frh->res1 = 0;
	frh->res2 = 0;
	frh->action = rule->action;
	frh->flags = rule->flags;

	if (rule->action == FR_ACT_GOTO && !rcu_access_pointer(rule->ctarget))
		frh->flags |= RULE_FLAG_UNRESOLVED;

	if (rule->iifname[0]) {
		if (nla_put_string(skb, FRA_IIFNAME, rule->iifname))
			goto nla_put_failure;
		if (rule->iifindex == -1)
			frh->flags |= RULE_FLAG_IIF_DETACHED;
	}
	if (rule->oifname[0]) {
		if (nla_put_string(skb, FRA_OIFNAME, rule->oifname))
			goto nla_put_failure;
		if (rule->oifindex == -1)
			frh->flags |= RULE_FLAG_OIF_DETACHED;
	}

	if ((rule->pref && nla_put_u32(skb, FRA_PRIORITY, rule->pref)) ||
	    (rule->mark && nla_put_u32(skb, FRA_FWMARK, rule->mark)) ||
	    ((rule->mark_mask || rule->mark) && nla_put_u32(skb, FRA_FWMASK, rule->mark_mask)) ||
	    (rule->target && nla_put_u32(skb, FRA_GOTO, rule->target)) ||
	    (rule->tun_id && nla_put_64bit(skb, FRA_TUN_ID, sizeof(rule->tun_id), &rule->tun_id,
					   FRA_PAD)) ||
	    (rule->l3mdev && nla_put_u8(skb, FRA_L3MDEV, rule->l3mdev)))
		goto nla_put_failure;

	if (rule->suppress_ifgroup != -1) {
		if (nla_put_u32(skb, FRA_SUPPRESS_IFGROUP, rule->suppress_ifgroup))
			goto nla_put_failure;
	}

	if (ops->fill(rule, skb, frh) < 0)
		goto nla_put_failure;

	nlmsg_end(skb, nlh);
	return 0;

nla_put_failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

static void notify_rule_change(int event, struct fib_rule *rule, struct fib_rules_ops *ops,
			       struct nlmsghdr *nlh, u32 pid)
{
	struct net *net = ops->fro_net;
	struct sk_buff *skb;
	int err = -ENOBUFS;

	skb = nlmsg_new(fib_rule_nlmsg_size(ops, rule), GFP_KERNEL);
	if (!skb)
		goto errout;

	err = fib_nl_fill_rule(skb, rule, pid, nlh->nlmsg_seq, event, 0, ops);
	if (err < 0) {
		/* The size above undercounts what fill wrote. */
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
		goto errout;
	}
	rtnl_notify(skb, net, pid, ops->nlgroup, nlh, GFP_KERNEL);
	return;

errout:
	rtnl_set_sk_err(net, ops->nlgroup, err);
}

/* What a rule request passes before its family acts on it: a whole
 * header, a registered family (whose reference *opsp then holds) and
 * attributes valid by its policy. */
static int fib_nl_parse_rule(struct net *net, struct nlmsghdr *nlh, struct nlattr **tb,
			     struct fib_rules_ops **opsp)
{
	struct fib_rule_hdr *frh = (struct fib_rule_hdr *)nlmsg_data(nlh);
	int err;

	*opsp = nullptr;
	if (nlh->nlmsg_len < (u32)nlmsg_msg_size(sizeof(*frh)))
		return -EINVAL;
	*opsp = lookup_rules_ops(net, frh->family);
	if (!*opsp)
		return -EAFNOSUPPORT;
	err = nlmsg_parse(nlh, sizeof(*frh), tb, FRA_MAX, (*opsp)->policy);
	if (err < 0)
		return err;
	return validate_rulemsg(frh, tb, *opsp);
}

int fib_nl_newrule(struct sk_buff *skb, struct nlmsghdr *nlh)
{
	struct net *net = sock_net(skb->sk);
	struct fib_rule_hdr *frh = (struct fib_rule_hdr *)nlmsg_data(nlh);
	struct fib_rules_ops *ops = nullptr;
	struct fib_rule *rule, *r, *last = nullptr;
	struct nlattr *tb[FRA_MAX + 1];
	int err, unresolved = 0;

	err = fib_nl_parse_rule(net, nlh, tb, &ops);
	if (err < 0)
		goto errout;

	rule = (struct fib_rule *)kzalloc(ops->rule_size, GFP_KERNEL);
	if (!rule) {
		err = -ENOMEM;
		goto errout;
	}
	rule->refcnt.set(1);
	rule->fr_net = net;

	rule->pref = tb[FRA_PRIORITY] ? nla_get_u32(tb[FRA_PRIORITY]) : fib_default_rule_pref(ops);

	if (tb[FRA_IIFNAME]) {
		struct net_device *dev;

		rule->iifindex = -1;
		nla_strlcpy(rule->iifname, tb[FRA_IIFNAME], IFNAMSIZ);
		dev = __dev_get_by_name(net, rule->iifname);
		if (dev)
			rule->iifindex = dev->ifindex;
	}

	if (tb[FRA_OIFNAME]) {
		struct net_device *dev;

		rule->oifindex = -1;
		nla_strlcpy(rule->oifname, tb[FRA_OIFNAME], IFNAMSIZ);
		dev = __dev_get_by_name(net, rule->oifname);
		if (dev)
			rule->oifindex = dev->ifindex;
	}

	if (tb[FRA_FWMARK]) {
		rule->mark = nla_get_u32(tb[FRA_FWMARK]);
		if (rule->mark)
			/* A mark alone matches exactly. */
			rule->mark_mask = 0xFFFFFFFF;
	}

	if (tb[FRA_FWMASK])
		rule->mark_mask = nla_get_u32(tb[FRA_FWMASK]);

	if (tb[FRA_TUN_ID])
		rule->tun_id = nla_get_be64_unaligned(tb[FRA_TUN_ID]);

	err = -EINVAL;
	if (tb[FRA_L3MDEV]) {
		if (nla_get_u8(tb[FRA_L3MDEV]) != 1)
			goto errout_free;
		rule->l3mdev = 1;
	}

	rule->action = frh->action;
	rule->flags = frh->flags;
	rule->table = frh_get_table(frh, tb);
	if (tb[FRA_SUPPRESS_PREFIXLEN])
		rule->suppress_prefixlen = nla_get_u32(tb[FRA_SUPPRESS_PREFIXLEN]);
	else
		rule->suppress_prefixlen = -1;

	if (tb[FRA_SUPPRESS_IFGROUP])
		rule->suppress_ifgroup = nla_get_u32(tb[FRA_SUPPRESS_IFGROUP]);
	else
		rule->suppress_ifgroup = -1;

	if (tb[FRA_GOTO]) {
		if (rule->action != FR_ACT_GOTO)
			goto errout_free;

		rule->target = nla_get_u32(tb[FRA_GOTO]);
		/* Backward jumps could loop. */
		if (rule->target <= rule->pref)
			goto errout_free;

		list_for_each_entry(r, &ops->rules_list, list) {
			if (r->pref == rule->target) {
				RCU_INIT_POINTER(rule->ctarget, r);
				break;
			}
		}

		if (!rcu_dereference_protected(rule->ctarget, 1))
			unresolved = 1;
	} else if (rule->action == FR_ACT_GOTO) {
		goto errout_free;
	}

	if (rule->l3mdev && rule->table)
		goto errout_free;

	if ((nlh->nlmsg_flags & NLM_F_EXCL) && rule_exists(ops, frh, tb, rule)) {
		err = -EEXIST;
		goto errout_free;
	}

	err = ops->configure(rule, skb, frh, tb);
	if (err < 0)
		goto errout_free;

	list_for_each_entry(r, &ops->rules_list, list) {
		if (r->pref > rule->pref)
			break;
		last = r;
	}

	if (last)
		list_add_rcu(&rule->list, &last->list);
	else
		list_add_rcu(&rule->list, &ops->rules_list);

	if (ops->unresolved_rules) {
		/* Goto rules that waited for this priority jump here now. */
		list_for_each_entry(r, &ops->rules_list, list) {
			if (r->action == FR_ACT_GOTO && r->target == rule->pref &&
			    !rtnl_dereference(r->ctarget)) {
				rcu_assign_pointer(r->ctarget, rule);
				if (--ops->unresolved_rules == 0)
					break;
			}
		}
	}

	if (rule->action == FR_ACT_GOTO)
		ops->nr_goto_rules++;

	if (unresolved)
		ops->unresolved_rules++;

	if (rule->tun_id)
		ip_tunnel_need_metadata();

	notify_rule_change(RTM_NEWRULE, rule, ops, nlh, NETLINK_CB(skb).portid);
	flush_route_cache(ops);
	rules_ops_put(ops);
	return 0;

errout_free:
	kfree(rule);
errout:
	rules_ops_put(ops);
	return err;
}
EXPORT_SYMBOL(fib_nl_newrule);

int fib_nl_delrule(struct sk_buff *skb, struct nlmsghdr *nlh)
{
	struct net *net = sock_net(skb->sk);
	struct fib_rule_hdr *frh = (struct fib_rule_hdr *)nlmsg_data(nlh);
	struct fib_rules_ops *ops = nullptr;
	struct fib_rule *rule, *tmp;
	struct nlattr *tb[FRA_MAX + 1];
	int err;

	err = fib_nl_parse_rule(net, nlh, tb, &ops);
	if (err < 0)
		goto errout;

	list_for_each_entry(rule, &ops->rules_list, list) {
		if (frh->action && frh->action != rule->action)
			continue;
		if (frh_get_table(frh, tb) && frh_get_table(frh, tb) != rule->table)
			continue;
		if (tb[FRA_PRIORITY] && rule->pref != nla_get_u32(tb[FRA_PRIORITY]))
			continue;
		if (tb[FRA_IIFNAME] && nla_strcmp(tb[FRA_IIFNAME], rule->iifname))
			continue;
		if (tb[FRA_OIFNAME] && nla_strcmp(tb[FRA_OIFNAME], rule->oifname))
			continue;
		if (tb[FRA_FWMARK] && rule->mark != nla_get_u32(tb[FRA_FWMARK]))
			continue;
		if (tb[FRA_FWMASK] && rule->mark_mask != nla_get_u32(tb[FRA_FWMASK]))
			continue;
		if (tb[FRA_TUN_ID] && rule->tun_id != nla_get_be64_unaligned(tb[FRA_TUN_ID]))
			continue;
		if (tb[FRA_L3MDEV] && rule->l3mdev != nla_get_u8(tb[FRA_L3MDEV]))
			continue;
		if (!ops->compare(rule, frh, tb))
			continue;

		if (rule->flags & RULE_FLAG_PERMANENT) {
			err = -EPERM;
			goto errout;
		}

		if (ops->delete_) {
			err = ops->delete_(rule);
			if (err)
				goto errout;
		}

		if (rule->tun_id)
			ip_tunnel_unneed_metadata();

		list_del_rcu(&rule->list);

		if (rule->action == FR_ACT_GOTO) {
			ops->nr_goto_rules--;
			if (!rtnl_dereference(rule->ctarget))
				ops->unresolved_rules--;
		}

		/* Goto rules that jumped here wait for a new target. */
		if (ops->nr_goto_rules > 0) {
			list_for_each_entry(tmp, &ops->rules_list, list) {
				if (rtnl_dereference(tmp->ctarget) == rule) {
					RCU_INIT_POINTER(tmp->ctarget, nullptr);
					ops->unresolved_rules++;
				}
			}
		}

		notify_rule_change(RTM_DELRULE, rule, ops, nlh, NETLINK_CB(skb).portid);
		fib_rule_put(rule);
		flush_route_cache(ops);
		rules_ops_put(ops);
		return 0;
	}

	err = -ENOENT;
errout:
	rules_ops_put(ops);
	return err;
}
EXPORT_SYMBOL(fib_nl_delrule);

/* Writes ops' rules from cb->args[1]; a rule that does not fit is where
 * the next call starts. */
static int dump_rules(struct sk_buff *skb, struct netlink_callback *cb, struct fib_rules_ops *ops)
{
	int idx = 0;
	struct fib_rule *rule;
	int err = 0;

	rcu_read_lock();
	list_for_each_entry_rcu(rule, &ops->rules_list, list) {
		if (idx < cb->args[1])
			goto skip;

		err = fib_nl_fill_rule(skb, rule, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq,
				       RTM_NEWRULE, NLM_F_MULTI, ops);
		if (err)
			break;
skip:
		idx++;
	}
	rcu_read_unlock();
	cb->args[1] = idx;
	rules_ops_put(ops);
	return err;
}

static int fib_nl_dumprule(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct net *net = sock_net(skb->sk);
	struct fib_rules_ops *ops;
	int idx = 0, family = AF_UNSPEC;

	if (nlmsg_len(cb->nlh) > 0)
		family = ((struct rtgenmsg *)nlmsg_data(cb->nlh))->rtgen_family;
	if (family != AF_UNSPEC) {
		/* Protocol specific dump request */
		ops = lookup_rules_ops(net, family);
		if (!ops)
			return -EAFNOSUPPORT;
		dump_rules(skb, cb, ops);
		return skb->len;
	}

	rcu_read_lock();
	list_for_each_entry_rcu(ops, &net->rules_ops, list) {
		if (idx < cb->args[0] || !try_module_get(ops->owner))
			goto skip;
		if (dump_rules(skb, cb, ops) < 0)
			break;
		cb->args[1] = 0;
skip:
		idx++;
	}
	rcu_read_unlock();
	cb->args[0] = idx;
	return skb->len;
}

static void attach_rules(struct list_head *rules, struct net_device *dev)
{
	struct fib_rule *rule;

	list_for_each_entry(rule, rules, list) {
		if (rule->iifindex == -1 && strcmp(dev->name, rule->iifname) == 0)
			rule->iifindex = dev->ifindex;
		if (rule->oifindex == -1 && strcmp(dev->name, rule->oifname) == 0)
			rule->oifindex = dev->ifindex;
	}
}

static void detach_rules(struct list_head *rules, struct net_device *dev)
{
	struct fib_rule *rule;

	list_for_each_entry(rule, rules, list) {
		if (rule->iifindex == dev->ifindex)
			rule->iifindex = -1;
		if (rule->oifindex == dev->ifindex)
			rule->oifindex = -1;
	}
}

static int fib_rules_event(struct notifier_block *nb, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	struct net *net = dev_net(dev);
	struct fib_rules_ops *ops;

	ASSERT_RTNL();

	switch (event) {
	case NETDEV_REGISTER:
		list_for_each_entry(ops, &net->rules_ops, list)
			attach_rules(&ops->rules_list, dev);
		break;
	case NETDEV_CHANGENAME:
		list_for_each_entry(ops, &net->rules_ops, list) {
			detach_rules(&ops->rules_list, dev);
			attach_rules(&ops->rules_list, dev);
		}
		break;
	case NETDEV_UNREGISTER:
		list_for_each_entry(ops, &net->rules_ops, list)
			detach_rules(&ops->rules_list, dev);
		break;
	}
	return NOTIFY_DONE;
}

static struct notifier_block fib_rules_notifier = {
	.notifier_call = fib_rules_event,
	.next = nullptr,
	.priority = 0,
};

static int fib_rules_net_init(struct net *net)
{
	INIT_LIST_HEAD(&net->rules_ops);
	spin_lock_init(&net->rules_mod_lock);
	return 0;
}

static struct pernet_operations fib_rules_net_ops = {
	.list = {},
	.init = fib_rules_net_init,
	.exit = nullptr,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

static int __init fib_rules_init(void)
{
	int err;

	rtnl_register(AF_UNSPEC, RTM_NEWRULE, fib_nl_newrule, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_DELRULE, fib_nl_delrule, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_GETRULE, nullptr, fib_nl_dumprule, nullptr);

	err = register_pernet_subsys(&fib_rules_net_ops);
	if (err < 0)
		goto fail;

	err = register_netdevice_notifier(&fib_rules_notifier);
	if (err < 0)
		goto fail_unregister;
	return 0;

fail_unregister:
	unregister_pernet_subsys(&fib_rules_net_ops);
fail:
	rtnl_unregister(AF_UNSPEC, RTM_NEWRULE);
	rtnl_unregister(AF_UNSPEC, RTM_DELRULE);
	rtnl_unregister(AF_UNSPEC, RTM_GETRULE);
	return err;
}
subsys_initcall(fib_rules_init);

KOVRA_END_DECLS
