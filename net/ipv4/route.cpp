/* IPv4 route entries and the output route lookup.
 *
 * A route (struct rtable) is built for a flow and cached on the next hop
 * the forwarding tables chose: one output slot per CPU, one input slot,
 * or a slot of the next hop's exception for the destination.  Cached
 * routes are never walked to invalidate them: every route carries the
 * namespace's generation id, and a bump of that id makes every check of
 * every cached route fail, so the next lookup builds a new one.  Routes
 * that no slot holds sit on a per-CPU uncached list, so that a vanishing
 * device can be taken from them. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/bug.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/percpu.h>
#include <kovra/cpumask.h>
#include <kovra/jiffies.h>
#include <kovra/random.h>
#include <kovra/spinlock.h>
#include <kovra/rcupdate.h>
#include <kovra/byteorder.h>
#include <kovra/in.h>
#include <kovra/netdevice.h>
#include <kovra/loopback.h>
#include <kovra/net_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/inetdevice.h>
#include <kovra/ip_fib.h>
#include <kovra/ip.h>
#include <kovra/igmp.h>
#include <kovra/mroute.h>
#include <kovra/xfrm.h>
#include <kovra/lwtunnel.h>
#include <kovra/inetpeer.h>
#include <kovra/route.h>
#include "route_internal.h"

KOVRA_BEGIN_DECLS

int ip_rt_max_size;

DEFINE_PER_CPU(struct rt_cache_stat, rt_cache_stat);
struct ip_rt_acct *ip_rt_acct;

/* Routes that no cache slot holds, per CPU. */
struct uncached_list {
	spinlock_t lock;
	struct list_head head;
};

static DEFINE_PER_CPU(struct uncached_list, rt_uncached_list);

static inline int rt_genid_ipv4(const struct net *net)
{
	return net->ipv4.rt_genid.read();
}

static inline bool rt_is_expired(const struct rtable *rth)
{
	return rth->rt_genid != rt_genid_ipv4(dev_net(rth->dst.dev));
}

bool rt_cache_valid(const struct rtable *rt)
{
	return rt && rt->dst.obsolete == DST_OBS_CHECK && !rt_is_expired(rt);
}

void rt_cache_flush(struct net *net)
{
	net->ipv4.rt_genid.inc();
}
EXPORT_SYMBOL(rt_cache_flush);

void ip_rt_multicast_event(struct in_device *in_dev)
{
	rt_cache_flush(dev_net(in_dev->dev));
}

/* Destination operations. */

static struct dst_entry *ipv4_dst_check(struct dst_entry *dst, u32 cookie)
{
	/* Only routes built for checking are ever valid here: one a
	 * family's code turned to another state is gone for good. */
	if (dst->obsolete != DST_OBS_CHECK || rt_is_expired((struct rtable *)dst))
		return nullptr;
	return dst;
}

static u32 *ipv4_cow_metrics(struct dst_entry *dst, unsigned long old)
{
	WARN_ON(1);
	return nullptr;
}

static void ipv4_dst_destroy(struct dst_entry *dst)
{
	struct rtable *rt = (struct rtable *)dst;

	if (!list_empty(&rt->rt_uncached)) {
		struct uncached_list *ul = rt->rt_uncached_list;

		spin_lock_bh(&ul->lock);
		list_del(&rt->rt_uncached);
		spin_unlock_bh(&ul->lock);
	}
}

struct dst_ops ipv4_dst_ops = {
	.family = AF_INET,
	.gc_thresh = 0,
	.gc = nullptr,
	.check = ipv4_dst_check,
	.default_advmss = ipv4_default_advmss,
	.mtu = ipv4_mtu,
	.cow_metrics = ipv4_cow_metrics,
	.destroy = ipv4_dst_destroy,
	.ifdown = nullptr,
	.negative_advice = ipv4_negative_advice,
	.link_failure = ipv4_link_failure,
	.update_pmtu = ip_rt_update_pmtu,
	.redirect = ip_do_redirect,
	.local_out = __ip_local_out,
	.neigh_lookup = ipv4_neigh_lookup,
	.kmem_cachep = nullptr,
	.pcpuc_entries = {},
};
EXPORT_SYMBOL(ipv4_dst_ops);

static struct dst_entry *ipv4_blackhole_dst_check(struct dst_entry *dst, u32 cookie)
{
	return nullptr;
}

static unsigned int ipv4_blackhole_mtu(const struct dst_entry *dst)
{
	unsigned int mtu = dst_metric_raw(dst, RTAX_MTU);

	return mtu ? mtu : dst->dev->mtu;
}

static void ipv4_rt_blackhole_update_pmtu(struct dst_entry *dst, struct sock *sk,
					  struct sk_buff *skb, u32 mtu)
{
}

static void ipv4_rt_blackhole_redirect(struct dst_entry *dst, struct sock *sk,
				       struct sk_buff *skb)
{
}

static u32 *ipv4_rt_blackhole_cow_metrics(struct dst_entry *dst, unsigned long old)
{
	return nullptr;
}

static struct dst_ops ipv4_dst_blackhole_ops = {
	.family = AF_INET,
	.gc_thresh = 0,
	.gc = nullptr,
	.check = ipv4_blackhole_dst_check,
	.default_advmss = ipv4_default_advmss,
	.mtu = ipv4_blackhole_mtu,
	.cow_metrics = ipv4_rt_blackhole_cow_metrics,
	.destroy = nullptr,
	.ifdown = nullptr,
	.negative_advice = nullptr,
	.link_failure = nullptr,
	.update_pmtu = ipv4_rt_blackhole_update_pmtu,
	.redirect = ipv4_rt_blackhole_redirect,
	.local_out = nullptr,
	.neigh_lookup = ipv4_neigh_lookup,
	.kmem_cachep = nullptr,
	.pcpuc_entries = {},
};

/* Freeing displaced routes. */

/* An entry no cache can hand out any more: destroyed now when nobody
 * holds it, else left to the garbage task (which also takes it when a
 * holder's last release comes later). */
void rt_dst_free(struct dst_entry *dst)
{
	if (dst->obsolete > 0)
		return;		/* already handed over */
	if (!dst->__refcnt.read()) {
		dst = dst_destroy(dst);
		if (!dst)
			return;
	}
	__dst_free(dst);
}

static void rt_free_rcu(struct rcu_head *head)
{
	rt_dst_free(container_of(head, struct dst_entry, callback_head));
}

void rt_free(struct rtable *rt)
{
	/* A reader may have loaded the slot just before it changed. */
	call_rcu(&rt->dst.callback_head, rt_free_rcu);
}

/* The uncached lists. */

void rt_add_uncached_list(struct rtable *rt)
{
	struct uncached_list *ul = raw_cpu_ptr(&rt_uncached_list);

	rt->rt_uncached_list = ul;
	spin_lock_bh(&ul->lock);
	list_add_tail(&rt->rt_uncached, &ul->head);
	spin_unlock_bh(&ul->lock);
}

void rt_flush_dev(struct net_device *dev)
{
	struct net *net = dev_net(dev);
	int cpu;

	for_each_possible_cpu(cpu) {
		struct uncached_list *ul = &per_cpu(rt_uncached_list, cpu);
		struct rtable *rt;

		spin_lock_bh(&ul->lock);
		list_for_each_entry(rt, &ul->head, rt_uncached) {
			if (rt->dst.dev != dev)
				continue;
			rt->dst.dev = net->loopback_dev;
			dev_hold(rt->dst.dev);
			dev_put(dev);
		}
		spin_unlock_bh(&ul->lock);
	}
}

/* Allocation and binding to a next hop. */

struct rtable *rt_dst_alloc(struct net_device *dev, unsigned int flags, u16 type,
			    bool nopolicy, bool noxfrm, bool will_cache)
{
	unsigned short dflags = DST_FLAG_HOST;
	struct rtable *rt;

	if (!will_cache)
		dflags |= DST_FLAG_NO_CACHE;
	if (nopolicy)
		dflags |= DST_FLAG_NO_POLICY;
	if (noxfrm)
		dflags |= DST_FLAG_NO_XFRM;
	rt = (struct rtable *)dst_alloc(&ipv4_dst_ops, dev, 1, DST_OBS_CHECK, dflags);
	if (!rt)
		return nullptr;
	rt->rt_genid = rt_genid_ipv4(dev_net(dev));
	rt->rt_flags = flags;
	rt->rt_type = type;
	rt->rt_is_input = 0;
	rt->rt_iif = 0;
	rt->rt_pmtu = 0;
	rt->rt_gateway = 0;
	rt->rt_uses_gateway = 0;
	rt->rt_table_id = 0;
	INIT_LIST_HEAD(&rt->rt_uncached);
	rt->rt_uncached_list = nullptr;
	rt->dst.output = ip_output;
	if (flags & RT_FLAG_LOCAL)
		rt->dst.input = ip_local_deliver;
	return rt;
}
EXPORT_SYMBOL(rt_dst_alloc);

bool rt_cache_route(struct fib_nh *nh, struct rtable *rt)
{
	struct rtable **p, *orig;

	if (rt_is_input_route(rt))
		p = &nh->nh_rth_input;
	else
		p = raw_cpu_ptr(nh->nh_pcpu_rth_output);
	orig = READ_ONCE(*p);
	if (!__atomic_compare_exchange_n(p, &orig, rt, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
		return false;	/* another CPU changed the slot meanwhile */
	if (orig)
		rt_free(orig);
	return true;
}

/* Each half of the class id is filled only while it is 0. */
static void set_class_tag(struct rtable *rt, u32 tag)
{
	if (!(rt->dst.tclassid & 0xFFFF))
		rt->dst.tclassid |= tag & 0xFFFF;
	if (!(rt->dst.tclassid & 0xFFFF0000))
		rt->dst.tclassid |= tag & 0xFFFF0000;
}

void rt_set_nexthop(struct rtable *rt, __be32 daddr, const struct fib_result *res,
		    struct fib_nh_exception *fnhe, struct fib_info *fi, u16 type, u32 itag)
{
	bool cached = false;

	if (fi) {
		struct fib_nh *nh = &FIB_RES_NH(*res);

		if (nh->nh_gw && nh->nh_scope == RT_SCOPE_LINK) {
			rt->rt_gateway = nh->nh_gw;
			rt->rt_uses_gateway = 1;
		}
		dst_init_metrics(&rt->dst, fi->fib_metrics, true);
		rt->dst.tclassid = nh->nh_tclassid;
		rt->dst.lwtstate = lwtstate_get(nh->nh_lwtstate);
		if (fnhe)
			cached = rt_bind_exception(rt, fnhe, daddr);
		else if (!(rt->dst.flags & DST_FLAG_NO_CACHE))
			cached = rt_cache_route(nh, rt);
		if (!cached) {
			/* Freed by its last release, and findable by device
			 * removal meanwhile. */
			rt->dst.flags |= DST_FLAG_NO_CACHE;
			if (!rt->rt_gateway)
				rt->rt_gateway = daddr;
			rt_add_uncached_list(rt);
		}
	} else {
		rt_add_uncached_list(rt);
	}
	set_class_tag(rt, res->tclassid);
	set_class_tag(rt, itag);
}

/* The output lookup. */

static struct rtable *__mkroute_output(const struct fib_result *res, const struct flowi4 *fl4,
				       int orig_oif, struct net_device *dev_out,
				       unsigned int flags)
{
	struct fib_info *fi = res->fi;
	struct fib_nh_exception *fnhe = nullptr;
	struct in_device *in_dev;
	u16 type = res->type;
	struct rtable *rth;
	bool do_cache;

	in_dev = __in_dev_get_rcu(dev_out);
	if (!in_dev)
		return (struct rtable *)ERR_PTR(-EINVAL);
	if (!IN_DEV_ROUTE_LOCALNET(in_dev) && ipv4_is_loopback(fl4->saddr) &&
	    !(dev_out->flags & IFF_LOOPBACK) && !(dev_out->priv_flags & IFF_L3MDEV_MASTER))
		return (struct rtable *)ERR_PTR(-EINVAL);

	if (ipv4_is_lbcast(fl4->daddr))
		type = RTN_BROADCAST;
	else if (ipv4_is_multicast(fl4->daddr))
		type = RTN_MULTICAST;
	else if (ipv4_is_zeronet(fl4->daddr))
		return (struct rtable *)ERR_PTR(-EINVAL);

	if (dev_out->flags & IFF_LOOPBACK)
		flags |= RT_FLAG_LOCAL;

	do_cache = true;
	if (type == RTN_BROADCAST) {
		flags |= RT_FLAG_BROADCAST | RT_FLAG_LOCAL;
		fi = nullptr;
	} else if (type == RTN_MULTICAST) {
		flags |= RT_FLAG_MULTICAST;
		if (!ip_check_mc_rcu(in_dev, fl4->daddr, fl4->saddr, fl4->flowi4_proto))
			flags &= ~RT_FLAG_LOCAL;
		else
			do_cache = false;
		/* A default-like route must not give multicast a gateway. */
		if (fi && res->prefixlen < 4)
			fi = nullptr;
	} else if (type == RTN_LOCAL && orig_oif && orig_oif != dev_out->ifindex) {
		/* Asked for another device than the local route's: such
		 * a route is the caller's alone. */
		fi = nullptr;
	}

	do_cache &= fi != nullptr;
	if (do_cache) {
		struct fib_nh *nh = &FIB_RES_NH(*res);
		struct rtable **prth;

		fnhe = find_exception(nh, fl4->daddr);
		if (fnhe) {
			prth = &fnhe->fnhe_rth_output;
			rth = rcu_dereference(*prth);
			if (rth && rth->dst.expires && time_after(jiffies, rth->dst.expires)) {
				ip_del_fnhe(nh, fl4->daddr);
				fnhe = nullptr;
			} else {
				goto rt_cache;
			}
		}
		if ((fl4->flowi4_flags & FLOW_FLAG_KNOWN_NEXTHOP) &&
		    !(nh->nh_gw && nh->nh_scope == RT_SCOPE_LINK)) {
			do_cache = false;
			goto add;
		}
		prth = raw_cpu_ptr(nh->nh_pcpu_rth_output);
		rth = rcu_dereference(*prth);
rt_cache:
		if (rt_cache_valid(rth)) {
			dst_hold(&rth->dst);
			return rth;
		}
	}

add:
	rth = rt_dst_alloc(dev_out, flags, type, IN_DEV_CONF_GET(in_dev, NOPOLICY),
			   IN_DEV_CONF_GET(in_dev, NOXFRM), do_cache);
	if (!rth)
		return (struct rtable *)ERR_PTR(-ENOBUFS);
	rth->rt_iif = orig_oif;
	if (res->table)
		rth->rt_table_id = res->table->tb_id;
	RT_CACHE_STAT_INC(out_slow_tot);

	if (flags & (RT_FLAG_BROADCAST | RT_FLAG_MULTICAST)) {
		if ((flags & RT_FLAG_LOCAL) && !(dev_out->flags & IFF_LOOPBACK)) {
			rth->dst.output = ip_mc_output;
			RT_CACHE_STAT_INC(out_slow_mc);
		}
		if (type == RTN_MULTICAST && IN_DEV_MFORWARD(in_dev) &&
		    !ipv4_is_local_multicast(fl4->daddr)) {
			rth->dst.input = ip_mr_input;
			rth->dst.output = ip_mc_output;
		}
	}

	rt_set_nexthop(rth, fl4->daddr, res, fnhe, fi, type, 0);
	if (rth->dst.lwtstate && (rth->dst.lwtstate->flags & LWTUNNEL_STATE_OUTPUT_REDIRECT))
		rth->dst.output = lwtunnel_output;
	return rth;
}

/* The loopback of dev's L3 domain. */
static struct net_device *l3_domain_loopback(struct net *net, struct net_device *dev)
{
	if (dev && (dev->priv_flags & IFF_L3MDEV_MASTER))
		return dev;
	if (dev && (dev->priv_flags & IFF_L3MDEV_SLAVE)) {
		struct net_device *master = netdev_master_upper_dev_get_rcu(dev);

		if (master)
			return master;
	}
	return net->loopback_dev;
}

struct rtable *__ip_route_output_key_hash(struct net *net, struct flowi4 *fl4, int mp_hash)
{
	struct net_device *dev_out = nullptr;
	u8 tos = fl4->flowi4_tos;
	unsigned int flags = 0;
	struct fib_result res;
	struct rtable *rth;
	int orig_oif;
	int err;

	memset(&res, 0, sizeof(res));
	orig_oif = fl4->flowi4_oif;
	fl4->flowi4_iif = LOOPBACK_IFINDEX;
	fl4->flowi4_tos = tos & IPTOS_RT_MASK;
	fl4->flowi4_scope = (tos & RTO_ONLINK) ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;

	rcu_read_lock();
	if (fl4->saddr) {
		rth = (struct rtable *)ERR_PTR(-EINVAL);
		if (ipv4_is_multicast(fl4->saddr) || ipv4_is_lbcast(fl4->saddr) ||
		    ipv4_is_zeronet(fl4->saddr))
			goto out;

		if (fl4->flowi4_oif == 0 &&
		    (ipv4_is_multicast(fl4->daddr) || ipv4_is_lbcast(fl4->daddr))) {
			/* The source names the device: no table has a say. */
			dev_out = __ip_dev_find(net, fl4->saddr, false);
			if (!dev_out)
				goto out;
			fl4->flowi4_oif = dev_out->ifindex;
			goto make_route;
		}
		if (!(fl4->flowi4_flags & FLOW_FLAG_ANY_SOURCE) &&
		    !__ip_dev_find(net, fl4->saddr, false))
			goto out;
	}

	if (fl4->flowi4_oif) {
		dev_out = dev_get_by_index_rcu(net, fl4->flowi4_oif);
		rth = (struct rtable *)ERR_PTR(-ENODEV);
		if (!dev_out)
			goto out;
		if (!(dev_out->flags & IFF_UP) || !__in_dev_get_rcu(dev_out)) {
			rth = (struct rtable *)ERR_PTR(-ENETUNREACH);
			goto out;
		}
		if (ipv4_is_local_multicast(fl4->daddr) || ipv4_is_lbcast(fl4->daddr) ||
		    fl4->flowi4_proto == IPPROTO_IGMP) {
			if (!fl4->saddr)
				fl4->saddr = inet_select_addr(dev_out, 0, RT_SCOPE_LINK);
			goto make_route;
		}
		if (!fl4->saddr) {
			if (ipv4_is_multicast(fl4->daddr))
				fl4->saddr = inet_select_addr(dev_out, 0, fl4->flowi4_scope);
			else if (!fl4->daddr)
				fl4->saddr = inet_select_addr(dev_out, 0, RT_SCOPE_HOST);
		}
	}

	if (!fl4->daddr) {
		fl4->daddr = fl4->saddr;
		if (!fl4->daddr)
			fl4->daddr = fl4->saddr = htonl(INADDR_LOOPBACK);
		dev_out = net->loopback_dev;
		fl4->flowi4_oif = LOOPBACK_IFINDEX;
		res.type = RTN_LOCAL;
		flags |= RT_FLAG_LOCAL;
		goto make_route;
	}

	err = fib_lookup(net, fl4, &res, 0);
	if (err) {
		res.fi = nullptr;
		res.table = nullptr;
		if (fl4->flowi4_oif && !(dev_out->priv_flags & IFF_L3MDEV_MASTER)) {
			/* No table knows the destination, but the caller
			 * named the device: take it as directly reachable. */
			if (fl4->saddr == 0)
				fl4->saddr = inet_select_addr(dev_out, 0, RT_SCOPE_LINK);
			res.type = RTN_UNICAST;
			goto make_route;
		}
		rth = (struct rtable *)ERR_PTR(err);
		goto out;
	}

	if (res.type == RTN_LOCAL) {
		if (!fl4->saddr)
			fl4->saddr = res.fi->fib_prefsrc ? res.fi->fib_prefsrc : fl4->daddr;
		dev_out = l3_domain_loopback(net, dev_out);
		fl4->flowi4_oif = dev_out->ifindex;
		flags |= RT_FLAG_LOCAL;
		goto make_route;
	}

	fib_select_path(net, &res, fl4, mp_hash);
	dev_out = FIB_RES_DEV(res);
	fl4->flowi4_oif = dev_out->ifindex;

make_route:
	rth = __mkroute_output(&res, fl4, orig_oif, dev_out, flags);
out:
	rcu_read_unlock();
	return rth;
}
EXPORT_SYMBOL(__ip_route_output_key_hash);

struct rtable *__ip_route_output_key(struct net *net, struct flowi4 *fl4)
{
	return __ip_route_output_key_hash(net, fl4, -1);
}
EXPORT_SYMBOL(__ip_route_output_key);

struct rtable *ip_route_output_flow(struct net *net, struct flowi4 *fl4, const struct sock *sk)
{
	struct rtable *rt = __ip_route_output_key_hash(net, fl4, -1);

	if (IS_ERR(rt))
		return rt;
	if (fl4->flowi4_proto)
		rt = (struct rtable *)xfrm_lookup_route(net, &rt->dst, (const struct flowi *)fl4,
							 sk, 0);
	return rt;
}
EXPORT_SYMBOL(ip_route_output_flow);

struct rtable *ip_route_output_key(struct net *net, struct flowi4 *fl4)
{
	return ip_route_output_flow(net, fl4, nullptr);
}
EXPORT_SYMBOL(ip_route_output_key);

struct dst_entry *ipv4_blackhole_route(struct net *net, struct dst_entry *dst_orig)
{
	struct rtable *ort = (struct rtable *)dst_orig;
	struct rtable *rt;

	rt = (struct rtable *)dst_alloc(&ipv4_dst_blackhole_ops, nullptr, 1, DST_OBS_NONE, 0);
	if (rt) {
		struct dst_entry *new_ = &rt->dst;

		new_->__use = 1;
		new_->input = dst_discard;
		new_->output = dst_discard_out;
		new_->dev = ort->dst.dev;
		if (new_->dev)
			dev_hold(new_->dev);
		rt->rt_is_input = ort->rt_is_input;
		rt->rt_iif = ort->rt_iif;
		rt->rt_pmtu = ort->rt_pmtu;
		rt->rt_genid = rt_genid_ipv4(net);
		rt->rt_flags = ort->rt_flags;
		rt->rt_type = ort->rt_type;
		rt->rt_gateway = ort->rt_gateway;
		rt->rt_uses_gateway = ort->rt_uses_gateway;
		rt->rt_table_id = 0;
		INIT_LIST_HEAD(&rt->rt_uncached);
		rt->rt_uncached_list = nullptr;
		/* The holders' releases free it from now on. */
		rt_dst_free(new_);
	}
	dst_release(dst_orig);
	return rt ? &rt->dst : (struct dst_entry *)ERR_PTR(-ENOMEM);
}
EXPORT_SYMBOL(ipv4_blackhole_route);

void ip_rt_get_source(u8 *addr, struct sk_buff *skb, struct rtable *rt)
{
	const struct iphdr *iph = ip_hdr(skb);
	__be32 src;

	if (rt_is_output_route(rt)) {
		src = iph->saddr;
	} else {
		struct net *net = dev_net(rt->dst.dev);
		struct fib_result res;
		struct flowi4 fl4;

		memset(&fl4, 0, sizeof(fl4));
		fl4.daddr = iph->daddr;
		fl4.saddr = iph->saddr;
		fl4.flowi4_tos = RT_TOS(iph->tos);
		fl4.flowi4_oif = rt->dst.dev->ifindex;
		fl4.flowi4_iif = skb->dev->ifindex;
		fl4.flowi4_mark = skb->mark;

		rcu_read_lock();
		if (fib_lookup(net, &fl4, &res, 0) == 0) {
			src = fib_result_prefsrc(net, &res);
		} else {
			src = inet_select_addr(rt->dst.dev, rt_nexthop(rt, iph->daddr),
					       RT_SCOPE_UNIVERSE);
		}
		rcu_read_unlock();
	}
	memcpy(addr, &src, 4);
}

/* Freeing a next hop's caches, from the fib_info's RCU callback: no
 * reader can reach them any more. */

static void rt_fibinfo_free(struct rtable **rtp)
{
	struct rtable *rt = READ_ONCE(*rtp);

	if (!rt)
		return;
	*rtp = nullptr;
	rt_dst_free(&rt->dst);
}

void fib_nh_free_route_caches(struct fib_nh *nh)
{
	struct fnhe_hash_bucket *hash = nh->nh_exceptions;
	int i, cpu;

	if (hash) {
		for (i = 0; i < FNHE_HASH_SIZE; i++) {
			struct fib_nh_exception *fnhe = hash[i].chain;

			while (fnhe) {
				struct fib_nh_exception *next = fnhe->fnhe_next;

				rt_fibinfo_free(&fnhe->fnhe_rth_input);
				rt_fibinfo_free(&fnhe->fnhe_rth_output);
				kfree(fnhe);
				fnhe = next;
			}
		}
		kfree(hash);
		nh->nh_exceptions = nullptr;
	}
	rt_fibinfo_free(&nh->nh_rth_input);
	if (nh->nh_pcpu_rth_output) {
		for_each_possible_cpu(cpu)
			rt_fibinfo_free(per_cpu_ptr(nh->nh_pcpu_rth_output, cpu));
	}
}

/* Start-up. */

static int rt_genid_init(struct net *net)
{
	net->ipv4.rt_genid.set(0);
	net->fnhe_genid.set(0);
	int genid;

	get_random_bytes(&genid, sizeof(genid));
	net->ipv4.dev_addr_genid.set(genid);
	return 0;
}

static struct pernet_operations rt_genid_ops = {
	.list = {},
	.init = rt_genid_init,
	.exit = nullptr,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

int ip_rt_init(void)
{
	int cpu;

	ip_idents = (atomic_t *)kmalloc(IP_IDENTS_SZ * sizeof(*ip_idents), GFP_KERNEL);
	if (!ip_idents)
		panic("IP: failed to allocate ip_idents\n");
	get_random_bytes(ip_idents, IP_IDENTS_SZ * sizeof(*ip_idents));
	ip_tstamps = (u32 *)kcalloc(IP_IDENTS_SZ, sizeof(*ip_tstamps), GFP_KERNEL);
	if (!ip_tstamps)
		panic("IP: failed to allocate ip_tstamps\n");

	for_each_possible_cpu(cpu) {
		struct uncached_list *ul = &per_cpu(rt_uncached_list, cpu);

		INIT_LIST_HEAD(&ul->head);
		spin_lock_init(&ul->lock);
	}

	ip_rt_acct = (struct ip_rt_acct *)__alloc_percpu(256 * sizeof(struct ip_rt_acct),
							 __alignof__(struct ip_rt_acct));
	if (!ip_rt_acct)
		panic("IP: failed to allocate ip_rt_acct\n");

	ipv4_dst_ops.kmem_cachep = kmem_cache_create("ip_dst_cache", sizeof(struct rtable), 0,
						     SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL,
						     nullptr);
	ipv4_dst_blackhole_ops.kmem_cachep = ipv4_dst_ops.kmem_cachep;
	if (percpu_counter_init(&ipv4_dst_ops.pcpuc_entries, 0, GFP_KERNEL))
		panic("IP: failed to allocate ipv4_dst_ops counter\n");
	if (percpu_counter_init(&ipv4_dst_blackhole_ops.pcpuc_entries, 0, GFP_KERNEL))
		panic("IP: failed to allocate ipv4_dst_blackhole_ops counter\n");

	ipv4_dst_ops.gc_thresh = ~0U;
	ip_rt_max_size = INT_MAX;

	devinet_init();
	ip_fib_init();

	if (ip_rt_proc_init())
		pr_err("IPv4: Unable to create route proc files\n");
	xfrm_init();
	xfrm4_init();
	rtnl_register(AF_INET, RTM_GETROUTE, inet_rtm_getroute, nullptr, nullptr);

	ip_rt_sysctl_init();
	register_pernet_subsys(&rt_genid_ops);
	register_pernet_subsys(&ipv4_inetpeer_ops);
	return 0;
}

KOVRA_END_DECLS
