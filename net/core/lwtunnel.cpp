/* Lightweight tunnels: the registry of encapsulation types and the calls
 * through which route configuration and the packet paths use a route's
 * encapsulation state.  Slots are read under RCU and replaced by
 * compare-and-exchange; every state pins the module of its type. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/module.h>
#include <kovra/kmod.h>
#include <kovra/rcupdate.h>
#include <kovra/netdevice.h>
#include <kovra/netlink.h>
#include <kovra/rtnetlink.h>
#include <kovra/skbuff.h>
#include <kovra/dst.h>
#include <kovra/lwtunnel.h>

KOVRA_BEGIN_DECLS

static const struct lwtunnel_encap_ops __rcu *lwtun_encaps[LWTUNNEL_ENCAP_MAX + 1];

static const struct lwtunnel_encap_ops *lwtunnel_ops_rcu(unsigned int type)
{
	if (type > LWTUNNEL_ENCAP_MAX)
		return nullptr;
	return rcu_dereference(lwtun_encaps[type]);
}

/* The module name suffix of a type that a module may supply. */
static const char *lwtunnel_encap_str(u16 encap_type)
{
	switch (encap_type) {
	case LWTUNNEL_ENCAP_MPLS:
		return "MPLS";
	case LWTUNNEL_ENCAP_ILA:
		return "ILA";
	case LWTUNNEL_ENCAP_IP:
	case LWTUNNEL_ENCAP_IP6:
		/* The IP tunnel core registers these at start-up. */
		WARN_ON(1);
		break;
	default:
		break;
	}
	return nullptr;
}

struct lwtunnel_state *lwtunnel_state_alloc(int encap_len)
{
	return (struct lwtunnel_state *)kzalloc(sizeof(struct lwtunnel_state) + encap_len,
						GFP_ATOMIC);
}
EXPORT_SYMBOL(lwtunnel_state_alloc);

void lwtstate_free(struct lwtunnel_state *lws)
{
	const struct lwtunnel_encap_ops *ops = nullptr;

	if (lws->type <= LWTUNNEL_ENCAP_MAX)
		ops = __atomic_load_n(&lwtun_encaps[lws->type], __ATOMIC_ACQUIRE);
	kfree(lws);
	if (ops)
		module_put(ops->owner);
}
EXPORT_SYMBOL(lwtstate_free);

int lwtunnel_encap_add_ops(const struct lwtunnel_encap_ops *ops, unsigned int num)
{
	const struct lwtunnel_encap_ops *none = nullptr;

	if (num > LWTUNNEL_ENCAP_MAX)
		return -ERANGE;
	return __atomic_compare_exchange_n(&lwtun_encaps[num], &none, ops, false,
					   __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ? 0 : -1;
}
EXPORT_SYMBOL(lwtunnel_encap_add_ops);

int lwtunnel_encap_del_ops(const struct lwtunnel_encap_ops *ops, unsigned int encap_type)
{
	const struct lwtunnel_encap_ops *expected = ops;
	int ret;

	if (encap_type == LWTUNNEL_ENCAP_NONE || encap_type > LWTUNNEL_ENCAP_MAX)
		return -ERANGE;
	ret = __atomic_compare_exchange_n(&lwtun_encaps[encap_type], &expected, nullptr, false,
					  __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ? 0 : -1;
	synchronize_net();
	return ret;
}
EXPORT_SYMBOL(lwtunnel_encap_del_ops);

int lwtunnel_build_state(struct net_device *dev, u16 encap_type, struct nlattr *encap,
			 unsigned int family, const void *cfg, struct lwtunnel_state **lws)
{
	const struct lwtunnel_encap_ops *ops;
	int ret = -EINVAL;

	if (encap_type == LWTUNNEL_ENCAP_NONE || encap_type > LWTUNNEL_ENCAP_MAX)
		return ret;

	ret = -EOPNOTSUPP;
	rcu_read_lock();
	ops = lwtunnel_ops_rcu(encap_type);
	if (ops && ops->build_state && try_module_get(ops->owner)) {
		ret = ops->build_state(dev, encap, family, cfg, lws);
		if (ret)
			module_put(ops->owner);
	}
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL(lwtunnel_build_state);

int lwtunnel_valid_encap_type(u16 encap_type)
{
	const struct lwtunnel_encap_ops *ops;

	if (encap_type == LWTUNNEL_ENCAP_NONE || encap_type > LWTUNNEL_ENCAP_MAX)
		return -EINVAL;

	rcu_read_lock();
	ops = lwtunnel_ops_rcu(encap_type);
	rcu_read_unlock();
	if (!ops) {
		const char *encap_type_str = lwtunnel_encap_str(encap_type);

		if (encap_type_str) {
			/* The loader may need RTNL itself. */
			__rtnl_unlock();
			request_module("rtnl-lwt-%s", encap_type_str);
			rtnl_lock();

			rcu_read_lock();
			ops = lwtunnel_ops_rcu(encap_type);
			rcu_read_unlock();
		}
	}
	return ops ? 0 : -EOPNOTSUPP;
}
EXPORT_SYMBOL(lwtunnel_valid_encap_type);

static bool rtnh_ok(const struct rtnexthop *rtnh, int remaining)
{
	return remaining >= (int)sizeof(*rtnh) && rtnh->rtnh_len >= sizeof(*rtnh) &&
	       rtnh->rtnh_len <= remaining;
}

int lwtunnel_valid_encap_type_attr(struct nlattr *attr, int remaining)
{
	struct rtnexthop *rtnh = (struct rtnexthop *)attr;

	while (rtnh_ok(rtnh, remaining)) {
		int attrlen = rtnh->rtnh_len - sizeof(*rtnh);

		if (attrlen > 0) {
			struct nlattr *attrs = (struct nlattr *)((char *)rtnh + RTNH_LENGTH(0));
			struct nlattr *nla_entype = nla_find(attrs, attrlen, RTA_ENCAP_TYPE);

			if (nla_entype) {
				/* A type too short to hold its u16 names no
				 * type we could know. */
				if (nla_len(nla_entype) < (int)sizeof(u16))
					return -EOPNOTSUPP;
				if (lwtunnel_valid_encap_type(nla_get_u16(nla_entype)) != 0)
					return -EOPNOTSUPP;
			}
		}
		remaining -= RTNH_ALIGN(rtnh->rtnh_len);
		rtnh = (struct rtnexthop *)((char *)rtnh + RTNH_ALIGN(rtnh->rtnh_len));
	}
	return 0;
}
EXPORT_SYMBOL(lwtunnel_valid_encap_type_attr);

int lwtunnel_fill_encap(struct sk_buff *skb, struct lwtunnel_state *lwtstate)
{
	const struct lwtunnel_encap_ops *ops;
	struct nlattr *nest;
	int ret = -EOPNOTSUPP;

	if (!lwtstate)
		return 0;
	if (lwtstate->type == LWTUNNEL_ENCAP_NONE || lwtstate->type > LWTUNNEL_ENCAP_MAX)
		return 0;

	nest = nla_nest_start(skb, RTA_ENCAP);
	if (!nest)
		return -EMSGSIZE;
	rcu_read_lock();
	ops = lwtunnel_ops_rcu(lwtstate->type);
	if (ops && ops->fill_encap)
		ret = ops->fill_encap(skb, lwtstate);
	rcu_read_unlock();
	if (ret)
		goto nla_put_failure;
	nla_nest_end(skb, nest);
	ret = nla_put_u16(skb, RTA_ENCAP_TYPE, lwtstate->type);
	if (ret)
		goto nla_put_failure;
	return 0;

nla_put_failure:
	nla_nest_cancel(skb, nest);
	/* A type that cannot dump itself: the route goes out without it. */
	return ret == -EOPNOTSUPP ? 0 : ret;
}
EXPORT_SYMBOL(lwtunnel_fill_encap);

int lwtunnel_get_encap_size(struct lwtunnel_state *lwtstate)
{
	const struct lwtunnel_encap_ops *ops;
	int ret = 0;

	if (!lwtstate)
		return 0;
	if (lwtstate->type == LWTUNNEL_ENCAP_NONE || lwtstate->type > LWTUNNEL_ENCAP_MAX)
		return 0;

	rcu_read_lock();
	ops = lwtunnel_ops_rcu(lwtstate->type);
	if (ops && ops->get_encap_size)
		ret = nla_total_size(ops->get_encap_size(lwtstate));
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL(lwtunnel_get_encap_size);

int lwtunnel_cmp_encap(struct lwtunnel_state *a, struct lwtunnel_state *b)
{
	const struct lwtunnel_encap_ops *ops;
	int ret = 0;

	if (!a && !b)
		return 0;
	if (!a || !b)
		return 1;
	if (a->type != b->type)
		return 1;
	if (a->type == LWTUNNEL_ENCAP_NONE || a->type > LWTUNNEL_ENCAP_MAX)
		return 0;

	rcu_read_lock();
	ops = lwtunnel_ops_rcu(a->type);
	if (ops && ops->cmp_encap)
		ret = ops->cmp_encap(a, b);
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL(lwtunnel_cmp_encap);

/* The ops of the packet's route's state, or null. */
static const struct lwtunnel_encap_ops *lwtunnel_skb_ops_rcu(struct sk_buff *skb)
{
	struct lwtunnel_state *lwtstate = skb_dst(skb)->lwtstate;

	return lwtstate ? lwtunnel_ops_rcu(lwtstate->type) : nullptr;
}

KOVRA_END_DECLS

/* Hands skb to its encapsulation's hook; a packet without a route or
 * whose type has no such hook is dropped.  call answers -EOPNOTSUPP for
 * a missing hook. */
template <typename Call>
static int lwtunnel_dispatch(struct sk_buff *skb, Call call)
{
	const struct lwtunnel_encap_ops *ops;
	int ret = -EINVAL;

	if (!skb_dst(skb))
		goto drop;

	ret = -EOPNOTSUPP;
	rcu_read_lock();
	ops = lwtunnel_skb_ops_rcu(skb);
	if (ops)
		ret = call(ops);
	rcu_read_unlock();
	if (ret == -EOPNOTSUPP)
		goto drop;
	return ret;

drop:
	kfree_skb(skb);
	return ret;
}

KOVRA_BEGIN_DECLS

int lwtunnel_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	return lwtunnel_dispatch(skb, [&](const struct lwtunnel_encap_ops *ops) {
		return ops->output ? ops->output(net, sk, skb) : -EOPNOTSUPP;
	});
}
EXPORT_SYMBOL(lwtunnel_output);

int lwtunnel_xmit(struct sk_buff *skb)
{
	return lwtunnel_dispatch(skb, [&](const struct lwtunnel_encap_ops *ops) {
		return ops->xmit ? ops->xmit(skb) : -EOPNOTSUPP;
	});
}
EXPORT_SYMBOL(lwtunnel_xmit);

int lwtunnel_input(struct sk_buff *skb)
{
	return lwtunnel_dispatch(skb, [&](const struct lwtunnel_encap_ops *ops) {
		return ops->input ? ops->input(skb) : -EOPNOTSUPP;
	});
}
EXPORT_SYMBOL(lwtunnel_input);

KOVRA_END_DECLS
