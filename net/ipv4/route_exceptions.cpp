/* Next-hop exceptions, path MTU, redirects and IP identifiers.
 *
 * Routes are shared per next hop; what one destination behind it taught
 * us (a smaller path MTU, a better gateway) lives in an exception record
 * of that next hop, hashed by destination, with cached routes of its own.
 * Exceptions change under one lock; readers walk the chains under RCU.
 * A chain never grows past six entries: beyond, the oldest is reused, so
 * forged ICMP cannot make a next hop hold unbounded state. */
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
#include <kovra/jhash.h>
#include <kovra/random.h>
#include <kovra/spinlock.h>
#include <kovra/rcupdate.h>
#include <kovra/byteorder.h>
#include <kovra/in.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/net_utils.h>
#include <kovra/loopback.h>
#include <kovra/inetdevice.h>
#include <kovra/inet_sock.h>
#include <kovra/sock.h>
#include <kovra/neighbour.h>
#include <kovra/netevent.h>
#include <kovra/l3mdev.h>
#include <kovra/lwtunnel.h>
#include <kovra/arp.h>
#include <kovra/icmp.h>
#include <kovra/ip.h>
#include <kovra/ip_fib.h>
#include <kovra/inetpeer.h>
#include <kovra/route.h>
#include "route_internal.h"

KOVRA_BEGIN_DECLS

int ip_rt_mtu_expires = 10 * 60 * HZ;
int ip_rt_min_pmtu = 512 + 20 + 20;
int ip_rt_min_advmss = 256;
int ip_rt_gc_timeout = 300 * HZ;
int ip_rt_redirect_number = 9;
int ip_rt_redirect_load = HZ / 50;
int ip_rt_redirect_silence = (HZ / 50) << (9 + 1);

atomic_t *ip_idents;
u32 *ip_tstamps;

#define IPV4_MAX_ADVMSS		(65535 - 40)

static DEFINE_SPINLOCK(fnhe_lock);

/* Keys drawn once, at first use. */
static DEFINE_SPINLOCK(hashrnd_lock);
static u32 fnhe_hashrnd;
static bool fnhe_hashrnd_ready;
static u32 ip_idents_hashrnd;
static bool ip_idents_hashrnd_ready;

static u32 random_key_once(u32 *key, bool *ready)
{
	unsigned long flags;

	if (__atomic_load_n(ready, __ATOMIC_ACQUIRE))
		return *key;
	spin_lock_irqsave(&hashrnd_lock, flags);
	if (!*ready) {
		get_random_bytes(key, sizeof(*key));
		__atomic_store_n(ready, true, __ATOMIC_RELEASE);
	}
	spin_unlock_irqrestore(&hashrnd_lock, flags);
	return *key;
}

static inline int fnhe_genid(const struct net *net)
{
	return net->fnhe_genid.read();
}

u32 fnhe_hashfun(__be32 daddr)
{
	u32 hval = jhash_1word((u32)daddr, random_key_once(&fnhe_hashrnd, &fnhe_hashrnd_ready));

	return (hval * 0x61C88647U) >> (32 - FNHE_HASH_SHIFT);
}

static inline bool dst_mtu_locked(const struct dst_entry *dst)
{
	return dst_metric_raw(dst, RTAX_LOCK) & (1U << RTAX_MTU);
}

/* The route takes what the exception knows. */
static void fill_route_from_fnhe(struct rtable *rt, const struct fib_nh_exception *fnhe)
{
	rt->rt_pmtu = fnhe->fnhe_pmtu;
	rt->dst.expires = fnhe->fnhe_expires;
	if (fnhe->fnhe_gw) {
		rt->rt_flags |= RT_FLAG_REDIRECTED;
		rt->rt_gateway = fnhe->fnhe_gw;
		rt->rt_uses_gateway = 1;
	}
}

/* Exceptions. */

struct fib_nh_exception *find_exception(struct fib_nh *nh, __be32 daddr)
{
	struct fnhe_hash_bucket *hash = rcu_dereference(nh->nh_exceptions);
	struct fib_nh_exception *fnhe;

	if (!hash)
		return nullptr;
	for (fnhe = rcu_dereference(hash[fnhe_hashfun(daddr)].chain); fnhe;
	     fnhe = rcu_dereference(fnhe->fnhe_next)) {
		if (fnhe->fnhe_daddr == daddr)
			return fnhe;
	}
	return nullptr;
}

/* fnhe_lock held. */
void fnhe_flush_routes(struct fib_nh_exception *fnhe)
{
	struct rtable *rt;

	rt = rcu_dereference_protected(fnhe->fnhe_rth_input, 1);
	if (rt) {
		RCU_INIT_POINTER(fnhe->fnhe_rth_input, nullptr);
		rt_free(rt);
	}
	rt = rcu_dereference_protected(fnhe->fnhe_rth_output, 1);
	if (rt) {
		RCU_INIT_POINTER(fnhe->fnhe_rth_output, nullptr);
		rt_free(rt);
	}
}

static struct fib_nh_exception *fnhe_oldest(struct fnhe_hash_bucket *hash)
{
	struct fib_nh_exception *fnhe, *oldest = hash->chain;

	for (fnhe = oldest; fnhe; fnhe = fnhe->fnhe_next) {
		if (time_before(fnhe->fnhe_stamp, oldest->fnhe_stamp))
			oldest = fnhe;
	}
	return oldest;
}

void update_or_create_fnhe(struct fib_nh *nh, __be32 daddr, __be32 gw, u32 pmtu,
			   unsigned long expires)
{
	struct fnhe_hash_bucket *hash;
	struct fib_nh_exception *fnhe;
	struct rtable *rt;
	u32 hval = fnhe_hashfun(daddr);
	int depth, cpu;

	spin_lock_bh(&fnhe_lock);

	hash = rcu_dereference_protected(nh->nh_exceptions, 1);
	if (!hash) {
		hash = (struct fnhe_hash_bucket *)kzalloc(FNHE_HASH_SIZE * sizeof(*hash),
							  GFP_ATOMIC);
		if (!hash)
			goto out_unlock;
		rcu_assign_pointer(nh->nh_exceptions, hash);
	}
	hash += hval;

	depth = 0;
	for (fnhe = hash->chain; fnhe; fnhe = fnhe->fnhe_next) {
		if (fnhe->fnhe_daddr == daddr)
			break;
		depth++;
	}

	if (fnhe) {
		if (gw)
			fnhe->fnhe_gw = gw;
		if (pmtu) {
			fnhe->fnhe_pmtu = pmtu;
			fnhe->fnhe_expires = expires ? expires : 1;
		}
		rt = rcu_dereference_protected(fnhe->fnhe_rth_input, 1);
		if (rt)
			fill_route_from_fnhe(rt, fnhe);
		rt = rcu_dereference_protected(fnhe->fnhe_rth_output, 1);
		if (rt)
			fill_route_from_fnhe(rt, fnhe);
	} else {
		bool fresh = depth <= FNHE_RECLAIM_DEPTH;

		if (!fresh) {
			fnhe = fnhe_oldest(hash);
			fnhe_flush_routes(fnhe);
		} else {
			fnhe = (struct fib_nh_exception *)kzalloc(sizeof(*fnhe), GFP_ATOMIC);
			if (!fnhe)
				goto out_unlock;
		}
		fnhe->fnhe_genid = fnhe_genid(dev_net(nh->nh_dev));
		fnhe->fnhe_daddr = daddr;
		fnhe->fnhe_gw = gw;
		fnhe->fnhe_pmtu = pmtu;
		fnhe->fnhe_expires = expires;
		if (fresh) {
			/* Complete before readers can find it. */
			fnhe->fnhe_next = hash->chain;
			rcu_assign_pointer(hash->chain, fnhe);
		}

		/* Holders of the next hop's shared routes look up again and
		 * find the exception. */
		rt = rcu_dereference_protected(nh->nh_rth_input, 1);
		if (rt)
			rt->dst.obsolete = DST_OBS_KILLED;
		for_each_possible_cpu(cpu) {
			rt = READ_ONCE(*per_cpu_ptr(nh->nh_pcpu_rth_output, cpu));
			if (rt)
				rt->dst.obsolete = DST_OBS_KILLED;
		}
	}
	fnhe->fnhe_stamp = jiffies;

out_unlock:
	spin_unlock_bh(&fnhe_lock);
}

static void fnhe_free_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct fib_nh_exception, rcu));
}

void ip_del_fnhe(struct fib_nh *nh, __be32 daddr)
{
	struct fnhe_hash_bucket *hash;
	struct fib_nh_exception *fnhe, **fnhe_p;

	spin_lock_bh(&fnhe_lock);
	hash = rcu_dereference_protected(nh->nh_exceptions, 1);
	if (hash) {
		fnhe_p = &hash[fnhe_hashfun(daddr)].chain;
		for (fnhe = *fnhe_p; fnhe; fnhe_p = &fnhe->fnhe_next, fnhe = *fnhe_p) {
			if (fnhe->fnhe_daddr != daddr)
				continue;
			rcu_assign_pointer(*fnhe_p, fnhe->fnhe_next);
			fnhe_flush_routes(fnhe);
			call_rcu(&fnhe->rcu, fnhe_free_rcu);
			break;
		}
	}
	spin_unlock_bh(&fnhe_lock);
}

bool rt_bind_exception(struct rtable *rt, struct fib_nh_exception *fnhe, __be32 daddr)
{
	bool ret = false;

	spin_lock_bh(&fnhe_lock);
	/* The entry may have been reused for another destination. */
	if (daddr == fnhe->fnhe_daddr) {
		int genid = fnhe_genid(dev_net(rt->dst.dev));
		struct rtable **porig;
		struct rtable *orig;

		porig = rt_is_input_route(rt) ? &fnhe->fnhe_rth_input : &fnhe->fnhe_rth_output;
		orig = rcu_dereference_protected(*porig, 1);
		if (fnhe->fnhe_genid != genid) {
			/* Learned before the last flush: forget it. */
			fnhe->fnhe_genid = genid;
			fnhe->fnhe_gw = 0;
			fnhe->fnhe_pmtu = 0;
			fnhe->fnhe_expires = 0;
			fnhe_flush_routes(fnhe);
			orig = nullptr;
		}
		fill_route_from_fnhe(rt, fnhe);
		if (!rt->rt_gateway)
			rt->rt_gateway = daddr;
		if (!(rt->dst.flags & DST_FLAG_NO_CACHE)) {
			rcu_assign_pointer(*porig, rt);
			if (orig)
				rt_free(orig);
			ret = true;
		}
		fnhe->fnhe_stamp = jiffies;
	}
	spin_unlock_bh(&fnhe_lock);
	return ret;
}

/* Flow keys for PMTU and redirect handling. */

static void init_flow4(struct flowi4 *fl4, int oif, u32 mark, u8 tos, u8 proto, u8 flow_flags,
		       __be32 daddr, __be32 saddr)
{
	memset(fl4, 0, sizeof(*fl4));
	fl4->flowi4_oif = oif;
	fl4->flowi4_iif = LOOPBACK_IFINDEX;
	fl4->flowi4_mark = mark;
	fl4->flowi4_tos = tos;
	fl4->flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4->flowi4_proto = proto;
	fl4->flowi4_flags = flow_flags;
	fl4->daddr = daddr;
	fl4->saddr = saddr;
}

static u8 sk_conn_tos(const struct sock *sk)
{
	return RT_TOS(inet_sk(sk)->tos) | (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0);
}

static u8 sk_flow_proto(const struct sock *sk)
{
	return inet_sk(sk)->hdrincl ? IPPROTO_RAW : sk->sk_protocol;
}

static void __build_flow_key(struct flowi4 *fl4, const struct sock *sk, const struct iphdr *iph,
			     int oif, u8 tos, u8 prot, u32 mark, int flow_flags)
{
	if (sk) {
		oif = sk->sk_bound_dev_if;
		mark = sk->sk_mark;
		tos = sk_conn_tos(sk);
		prot = sk_flow_proto(sk);
	}
	init_flow4(fl4, oif, mark, tos, prot, flow_flags, iph->daddr, iph->saddr);
}

static void build_skb_flow_key(struct flowi4 *fl4, const struct sk_buff *skb,
			       const struct sock *sk)
{
	const struct iphdr *iph = ip_hdr(skb);

	__build_flow_key(fl4, sk, iph, skb->dev->ifindex, RT_TOS(iph->tos), iph->protocol,
			 skb->mark, 0);
}

static void build_sk_flow_key(struct flowi4 *fl4, const struct sock *sk)
{
	const struct inet_sock *inet = inet_sk(sk);
	u8 flags = (inet->transparent || inet->hdrincl) ? FLOW_FLAG_ANY_SOURCE : 0;

	init_flow4(fl4, sk->sk_bound_dev_if, sk->sk_mark, sk_conn_tos(sk), sk_flow_proto(sk), flags,
		   inet->inet_daddr, inet->inet_saddr);
}

static void ip_rt_build_flow_key(struct flowi4 *fl4, const struct sock *sk,
				 const struct sk_buff *skb)
{
	if (skb)
		build_skb_flow_key(fl4, skb, sk);
	else
		build_sk_flow_key(fl4, sk);
}

/* Path MTU. */

static void __ip_rt_update_pmtu(struct rtable *rt, struct flowi4 *fl4, u32 mtu)
{
	struct dst_entry *dst = &rt->dst;
	struct fib_result res;

	if (dst_mtu_locked(dst))
		return;
	/* Only decreases are learned. */
	if (ipv4_mtu(dst) < mtu)
		return;
	if (mtu < (u32)ip_rt_min_pmtu)
		mtu = ip_rt_min_pmtu;
	if (rt->rt_pmtu == mtu && time_before(jiffies, dst->expires - ip_rt_mtu_expires / 2))
		return;

	rcu_read_lock();
	if (fib_lookup(dev_net(dst->dev), fl4, &res, 0) == 0)
		update_or_create_fnhe(&FIB_RES_NH(res), fl4->daddr, 0, mtu,
				      jiffies + ip_rt_mtu_expires);
	rcu_read_unlock();
}

void ip_rt_update_pmtu(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb, u32 mtu)
{
	struct flowi4 fl4;

	ip_rt_build_flow_key(&fl4, sk, skb);
	__ip_rt_update_pmtu((struct rtable *)dst, &fl4, mtu);
}

void ipv4_update_pmtu(struct sk_buff *skb, struct net *net, u32 mtu, int oif, u32 mark,
		      u8 protocol, int flow_flags)
{
	const struct iphdr *iph = (const struct iphdr *)skb->data;
	struct flowi4 fl4;
	struct rtable *rt;

	__build_flow_key(&fl4, nullptr, iph, oif, RT_TOS(iph->tos), protocol, mark, flow_flags);
	rt = __ip_route_output_key(net, &fl4);
	if (!IS_ERR(rt)) {
		__ip_rt_update_pmtu(rt, &fl4, mtu);
		ip_rt_put(rt);
	}
}
EXPORT_SYMBOL(ipv4_update_pmtu);

static struct dst_entry *sk_dst_get_ref(struct sock *sk)
{
	struct dst_entry *dst;

	rcu_read_lock();
	dst = rcu_dereference(sk->sk_dst_cache);
	if (dst && !dst->__refcnt.inc_not_zero())
		dst = nullptr;
	rcu_read_unlock();
	return dst;
}

static bool dst_still_valid(struct dst_entry *dst)
{
	return !dst->obsolete || dst->ops->check(dst, 0);
}

static void __ipv4_sk_update_pmtu(struct sk_buff *skb, struct sock *sk, u32 mtu)
{
	const struct iphdr *iph = (const struct iphdr *)skb->data;
	struct flowi4 fl4;
	struct rtable *rt;

	__build_flow_key(&fl4, sk, iph, 0, 0, 0, 0, 0);
	rt = __ip_route_output_key(sock_net(sk), &fl4);
	if (!IS_ERR(rt)) {
		__ip_rt_update_pmtu(rt, &fl4, mtu);
		ip_rt_put(rt);
	}
}

void ipv4_sk_update_pmtu(struct sk_buff *skb, struct sock *sk, u32 mtu)
{
	const struct iphdr *iph = (const struct iphdr *)skb->data;
	struct dst_entry *odst = nullptr;
	bool new_ = false;
	struct flowi4 fl4;
	struct rtable *rt;
	u8 mode = inet_sk(sk)->pmtudisc;

	if (mode == IP_PMTUDISC_INTERFACE || mode == IP_PMTUDISC_OMIT)
		return;

	spin_lock_bh(&sk->sk_lock.slock);
	odst = sk_dst_get_ref(sk);
	if (sock_owned_by_user(sk) || !odst) {
		__ipv4_sk_update_pmtu(skb, sk, mtu);
		goto out;
	}

	__build_flow_key(&fl4, sk, iph, 0, 0, 0, 0, 0);
	rt = (struct rtable *)odst;
	if (!dst_still_valid(odst)) {
		rt = ip_route_output_flow(sock_net(sk), &fl4, sk);
		if (IS_ERR(rt))
			goto out;
		new_ = true;
	}

	__ip_rt_update_pmtu((struct rtable *)rt->dst.path, &fl4, mtu);

	if (!dst_still_valid(&rt->dst)) {
		if (new_)
			dst_release(&rt->dst);
		rt = ip_route_output_flow(sock_net(sk), &fl4, sk);
		if (IS_ERR(rt))
			goto out;
		new_ = true;
	}
	if (new_)
		sk_dst_set(sk, &rt->dst);	/* takes our reference */
out:
	spin_unlock_bh(&sk->sk_lock.slock);
	dst_release(odst);
}
EXPORT_SYMBOL(ipv4_sk_update_pmtu);

/* Redirects received. */

/* The referenced ARP entry of key on dev, created when absent. */
static struct neighbour *ipv4_neigh_get(struct net_device *dev, __be32 key)
{
	struct neighbour *n;

	rcu_read_lock();
	n = __ipv4_neigh_lookup_noref(dev, (u32)key);
	if (n && !n->refcnt.inc_not_zero())
		n = nullptr;
	rcu_read_unlock();
	if (!n)
		n = neigh_create(&arp_tbl, &key, dev);
	return n;
}

static void __ip_do_redirect(struct rtable *rt, struct sk_buff *skb, struct flowi4 *fl4,
			     bool kill_route)
{
	__be32 new_gw = icmp_hdr(skb)->un.gateway;
	__be32 old_gw = ip_hdr(skb)->saddr;
	struct net_device *dev = skb->dev;
	struct in_device *in_dev;
	struct fib_result res;
	struct neighbour *n;
	struct net *net;
	bool accept;

	switch (icmp_hdr(skb)->code & 7) {
	case ICMP_REDIR_NET:
	case ICMP_REDIR_NETTOS:
	case ICMP_REDIR_HOST:
	case ICMP_REDIR_HOSTTOS:
		break;
	default:
		return;
	}

	if (rt->rt_gateway != old_gw)
		return;

	rcu_read_lock();
	in_dev = __in_dev_get_rcu(dev);
	if (!in_dev)
		goto out;
	net = dev_net(dev);

	if (IN_DEV_FORWARD(in_dev))
		accept = IN_DEV_ANDCONF(in_dev, ACCEPT_REDIRECTS);
	else
		accept = IN_DEV_ORCONF(in_dev, ACCEPT_REDIRECTS);
	if (new_gw == old_gw || !accept || ipv4_is_multicast(new_gw) || ipv4_is_lbcast(new_gw) ||
	    ipv4_is_zeronet(new_gw))
		goto reject_redirect;

	if (!IN_DEV_ORCONF(in_dev, SHARED_MEDIA)) {
		if (!inet_addr_onlink(in_dev, new_gw, old_gw))
			goto reject_redirect;
		if (IN_DEV_ORCONF(in_dev, SECURE_REDIRECTS) && ip_fib_check_default(new_gw, dev))
			goto reject_redirect;
	} else if (inet_addr_type(net, new_gw) != RTN_UNICAST) {
		goto reject_redirect;
	}

	n = ipv4_neigh_get(rt->dst.dev, new_gw);
	if (!IS_ERR_OR_NULL(n)) {
		if (!(READ_ONCE(n->nud_state) & NEIGH_STATES_VALID)) {
			/* Learn it once the gateway answers. */
			neigh_event_send(n, nullptr);
		} else {
			if (fib_lookup(net, fl4, &res, 0) == 0)
				update_or_create_fnhe(&FIB_RES_NH(res), fl4->daddr, new_gw, 0,
						      jiffies + ip_rt_gc_timeout);
			if (kill_route)
				rt->dst.obsolete = DST_OBS_KILLED;
			call_netevent_notifiers(NETEVENT_NEIGH_UPDATE, n);
		}
		neigh_release(n);
	}
	goto out;

reject_redirect:
	if (IN_DEV_ORCONF(in_dev, LOG_MARTIANS) && net_ratelimit()) {
		const struct iphdr *iph = (const struct iphdr *)skb->data;
		__be32 daddr = iph->daddr;
		__be32 saddr = iph->saddr;

		pr_info("IPv4: Redirect from %pI4 on %s about %pI4 ignored\n"
			"  Advised path = %pI4 -> %pI4\n",
			&old_gw, dev->name, &new_gw, &saddr, &daddr);
	}
out:
	rcu_read_unlock();
}

void ip_do_redirect(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb)
{
	const struct iphdr *iph = (const struct iphdr *)skb->data;
	struct flowi4 fl4;

	__build_flow_key(&fl4, sk, iph, skb->dev->ifindex, RT_TOS(iph->tos), iph->protocol,
			 skb->mark, 0);
	__ip_do_redirect((struct rtable *)dst, skb, &fl4, true);
}

void ipv4_redirect(struct sk_buff *skb, struct net *net, int oif, u32 mark, u8 protocol,
		   int flow_flags)
{
	const struct iphdr *iph = (const struct iphdr *)skb->data;
	struct flowi4 fl4;
	struct rtable *rt;

	__build_flow_key(&fl4, nullptr, iph, oif, RT_TOS(iph->tos), protocol, mark, flow_flags);
	rt = __ip_route_output_key(net, &fl4);
	if (!IS_ERR(rt)) {
		__ip_do_redirect(rt, skb, &fl4, false);
		ip_rt_put(rt);
	}
}
EXPORT_SYMBOL(ipv4_redirect);

void ipv4_sk_redirect(struct sk_buff *skb, struct sock *sk)
{
	const struct iphdr *iph = (const struct iphdr *)skb->data;
	struct flowi4 fl4;
	struct rtable *rt;

	__build_flow_key(&fl4, sk, iph, 0, 0, 0, 0, 0);
	rt = __ip_route_output_key(sock_net(sk), &fl4);
	if (!IS_ERR(rt)) {
		__ip_do_redirect(rt, skb, &fl4, false);
		ip_rt_put(rt);
	}
}
EXPORT_SYMBOL(ipv4_sk_redirect);

/* Redirects sent. */

bool rt_redirect_allowed(struct inet_peer *peer, unsigned long now, bool *ignored)
{
	*ignored = false;
	/* A long silence: the host may listen again. */
	if (time_after(now, peer->rate_last + ip_rt_redirect_silence))
		peer->rate_tokens = 0;
	if (peer->rate_tokens >= (u32)ip_rt_redirect_number) {
		peer->rate_last = now;
		return false;
	}
	if (peer->rate_tokens == 0 ||
	    time_after(now, peer->rate_last + ((unsigned long)ip_rt_redirect_load
					       << peer->rate_tokens))) {
		peer->rate_last = now;
		peer->rate_tokens++;
		*ignored = peer->rate_tokens == (u32)ip_rt_redirect_number;
		return true;
	}
	return false;
}

void ip_rt_send_redirect(struct sk_buff *skb)
{
	struct rtable *rt = skb_rtable(skb);
	const struct iphdr *iph = ip_hdr(skb);
	__be32 gw = rt_nexthop(rt, iph->daddr);
	struct in_device *in_dev;
	struct inet_peer *peer;
	struct net *net;
	bool log_martians, ignored;
	int vif;

	rcu_read_lock();
	in_dev = __in_dev_get_rcu(rt->dst.dev);
	if (!in_dev || !IN_DEV_ORCONF(in_dev, SEND_REDIRECTS)) {
		rcu_read_unlock();
		return;
	}
	log_martians = IN_DEV_ORCONF(in_dev, LOG_MARTIANS);
	vif = l3mdev_master_ifindex_rcu(rt->dst.dev);
	rcu_read_unlock();

	net = dev_net(rt->dst.dev);
	peer = inet_getpeer_v4(net->ipv4.peers, iph->saddr, vif, 1);
	if (!peer) {
		icmp_send(skb, ICMP_REDIRECT, ICMP_REDIR_HOST, gw);
		return;
	}
	if (rt_redirect_allowed(peer, jiffies, &ignored)) {
		icmp_send(skb, ICMP_REDIRECT, ICMP_REDIR_HOST, gw);
		if (ignored && log_martians && net_ratelimit()) {
			__be32 saddr = iph->saddr, daddr = iph->daddr;

			pr_warn("IPv4: host %pI4/if%d ignores redirects for %pI4 to %pI4\n", &saddr,
				rt->rt_iif ? rt->rt_iif : skb->skb_iif, &daddr, &gw);
		}
	}
	inet_putpeer(peer);
}

/* The remaining destination operations. */

unsigned int ipv4_mtu(const struct dst_entry *dst)
{
	const struct rtable *rt = (const struct rtable *)dst;
	unsigned int mtu = rt->rt_pmtu;

	if (!mtu || time_after_eq(jiffies, rt->dst.expires))
		mtu = dst_metric_raw(dst, RTAX_MTU);
	if (mtu)
		return mtu;

	mtu = READ_ONCE(dst->dev->mtu);
	if (dst_mtu_locked(dst) && rt->rt_uses_gateway && mtu > 576)
		mtu = 576;
	if (mtu > IP_MAX_MTU)
		mtu = IP_MAX_MTU;
	if (dst->lwtstate && (dst->lwtstate->flags & LWTUNNEL_STATE_XMIT_REDIRECT) &&
	    dst->lwtstate->headroom < mtu)
		mtu -= dst->lwtstate->headroom;
	return mtu;
}

unsigned int ipv4_default_advmss(const struct dst_entry *dst)
{
	unsigned int advmss = dst_metric_raw(dst, RTAX_ADVMSS);

	if (advmss == 0) {
		advmss = dst->dev->mtu - 40;
		if (advmss < (unsigned int)ip_rt_min_advmss)
			advmss = ip_rt_min_advmss;
		if (advmss > IPV4_MAX_ADVMSS)
			advmss = IPV4_MAX_ADVMSS;
	}
	return advmss;
}

struct dst_entry *ipv4_negative_advice(struct dst_entry *dst)
{
	struct rtable *rt = (struct rtable *)dst;

	if (rt && (dst->obsolete > 0 || (rt->rt_flags & RT_FLAG_REDIRECTED) || dst->expires)) {
		ip_rt_put(rt);
		return nullptr;
	}
	return dst;
}

void ipv4_link_failure(struct sk_buff *skb)
{
	struct rtable *rt;

	icmp_send(skb, ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 0);
	rt = skb_rtable(skb);
	if (rt) {
		unsigned long expires = jiffies;

		if (!expires)
			expires = 1;
		if (!rt->dst.expires || time_before(expires, rt->dst.expires))
			rt->dst.expires = expires;
	}
}

struct neighbour *ipv4_neigh_lookup(const struct dst_entry *dst, struct sk_buff *skb,
				    const void *daddr)
{
	const struct rtable *rt = (const struct rtable *)dst;
	struct neighbour *n;
	__be32 key;

	if (rt->rt_gateway)
		key = rt->rt_gateway;
	else if (skb)
		key = ip_hdr(skb)->daddr;
	else
		memcpy(&key, daddr, sizeof(key));
	n = ipv4_neigh_get(dst->dev, key);
	return IS_ERR(n) ? nullptr : n;
}

/* IP identifiers. */

u32 __ip_idents_reserve(u32 hash, int segs, u32 now)
{
	u32 *p_tstamp = ip_tstamps + hash % IP_IDENTS_SZ;
	atomic_t *p_id = ip_idents + hash % IP_IDENTS_SZ;
	u32 old = READ_ONCE(*p_tstamp);
	u32 delta = 0;
	int cur, next;

	/* A slot idle for a while jumps by a random amount up to the idle
	 * time, so that its counter tells an observer nothing. */
	if (old != now &&
	    __atomic_compare_exchange_n(p_tstamp, &old, now, false, __ATOMIC_SEQ_CST,
					__ATOMIC_RELAXED))
		delta = (u32)(((u64)prandom_u32() * (now - old)) >> 32);

	cur = p_id->read();
	do {
		next = (int)((u32)cur + delta + (u32)segs);
	} while (!p_id->try_cmpxchg(&cur, next));
	return (u32)next - (u32)segs;
}

u32 ip_idents_reserve(u32 hash, int segs)
{
	return __ip_idents_reserve(hash, segs, (u32)jiffies);
}
EXPORT_SYMBOL(ip_idents_reserve);

void __ip_select_ident(struct net *net, struct iphdr *iph, int segs)
{
	u32 key[3];
	u32 hash, id;

	key[0] = (u32)iph->daddr;
	key[1] = (u32)iph->saddr;
	key[2] = iph->protocol ^ (u32)((unsigned long)net >> 6);
	hash = jhash2(key, 3, random_key_once(&ip_idents_hashrnd, &ip_idents_hashrnd_ready));
	id = ip_idents_reserve(hash, segs);
	iph->id = htons((u16)id);
}
EXPORT_SYMBOL(__ip_select_ident);

KOVRA_END_DECLS
