/* IPv4 route entries: output and input lookups, the per-next-hop route
 * caches and their generation ids, next-hop exceptions (learned path MTUs
 * and redirects), the IPv4 destination operations, and the start-up of the
 * route layer. */
#ifndef KOVRA_ROUTE_H
#define KOVRA_ROUTE_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/percpu.h>
#include <kovra/rcupdate.h>
#include <kovra/dst.h>
#include <kovra/flow.h>
#include <kovra/skbuff.h>
#include <kovra/ip_fib.h>

struct net;
struct net_device;
struct sock;
struct in_device;
struct fib_nh;
struct fib_info;
struct fib_result;
struct nlmsghdr;
struct uncached_list;

/* rt_flags; also reported to user space in rtm_flags. */
#define RT_FLAG_NOTIFY		0x00010000	/* get-route request asked for notification */
#define RT_FLAG_REDIRECTED	0x00040000	/* gateway learned from an ICMP redirect */
#define RT_FLAG_DOREDIRECT	0x01000000	/* get-route reply only: packet marked for a redirect */
#define RT_FLAG_BROADCAST	0x10000000
#define RT_FLAG_MULTICAST	0x20000000
#define RT_FLAG_LOCAL		0x80000000	/* delivered to this host */

/* The largest datagram the IPv4 length field can carry. */
#define IP_MAX_MTU		0xFFFFU

/* Bit 0 of a flow's tos: on-link destinations only. */
#define RTO_ONLINK		0x01
/* The tos bits a route lookup keys on. */
#define IPTOS_RT_MASK		0x1c

/* One IPv4 route. */
struct rtable {
	struct dst_entry dst;		/* first: a dst_entry of IPv4 is its rtable */
	int rt_genid;			/* namespace rt_genid when built */
	u32 rt_flags;			/* RT_FLAG_* */
	u16 rt_type;			/* RTN_* */
	u8 rt_is_input;
	u8 rt_uses_gateway;
	int rt_iif;			/* output routes: the oif asked for */
	__be32 rt_gateway;		/* next hop; the destination when uncached */
	u32 rt_pmtu;			/* valid while dst.expires has not passed */
	u32 rt_table_id;
	struct list_head rt_uncached;
	struct uncached_list *rt_uncached_list;
};

/* Per-CPU route counters, shown in /proc/net/stat/rt_cache. */
struct rt_cache_stat {
	unsigned int in_slow_tot;
	unsigned int in_slow_mc;
	unsigned int in_no_route;
	unsigned int in_brd;
	unsigned int in_martian_dst;
	unsigned int in_martian_src;
	unsigned int out_slow_tot;
	unsigned int out_slow_mc;
};

/* Per-CPU accounting by route class (256 records). */
struct ip_rt_acct {
	u32 o_bytes;
	u32 o_packets;
	u32 i_bytes;
	u32 i_packets;
};

KOVRA_BEGIN_DECLS
extern struct dst_ops ipv4_dst_ops;

/* Tunables (jiffies where a time). */
extern int ip_rt_max_size;
extern int ip_rt_mtu_expires;
extern int ip_rt_min_pmtu;
extern int ip_rt_min_advmss;
extern int ip_rt_gc_timeout;
extern int ip_rt_redirect_number;
extern int ip_rt_redirect_load;
extern int ip_rt_redirect_silence;
/* Token cost and bucket of ICMP unreachables per source (ticks); defined
 * with the input lookup. */
extern int ip_rt_error_cost;
extern int ip_rt_error_burst;

/* Route counters and class accounting (per CPU). */
DECLARE_PER_CPU(struct rt_cache_stat, rt_cache_stat);
extern struct ip_rt_acct *ip_rt_acct;
#define RT_CACHE_STAT_INC(field) this_cpu_inc(rt_cache_stat.field)

/* Start-up: route layer, device addresses, forwarding tables and IPsec. */
int ip_rt_init(void);
/* The net/ipv4/route sysctl table of the initial namespace. */
void ip_static_sysctl_init(void);
/* Registration of the per-namespace routing /proc files and route
 * sysctls, called by ip_rt_init; 0 or an error. */
int ip_rt_proc_init(void);
int ip_rt_sysctl_init(void);
/* RTM_GETROUTE of AF_INET. */
int inet_rtm_getroute(struct sk_buff *in_skb, struct nlmsghdr *nlh);
/* Writes the RTM_NEWROUTE answer for the route attached to skb: 0 or
 * -EMSGSIZE (nothing written). */
int rt_fill_info(struct net *net, __be32 dst, __be32 src, u32 table_id, struct flowi4 *fl4,
		 struct sk_buff *skb, u32 portid, u32 seq);

/* Route entries. */
struct rtable *rt_dst_alloc(struct net_device *dev, unsigned int flags, u16 type,
			    bool nopolicy, bool noxfrm, bool will_cache);
void rt_add_uncached_list(struct rtable *rt);
/* Stores rt in nh's slot for its direction; false if another CPU won. */
bool rt_cache_route(struct fib_nh *nh, struct rtable *rt);
void rt_set_nexthop(struct rtable *rt, __be32 daddr, const struct fib_result *res,
		    struct fib_nh_exception *fnhe, struct fib_info *fi, u16 type, u32 itag);
/* Frees a displaced cached route after a grace period. */
void rt_free(struct rtable *rt);

/* Output lookups: a referenced route or an error pointer; fl4 is
 * completed (source, oif, iif, tos, scope). mp_hash -1 computes one. */
struct rtable *__ip_route_output_key_hash(struct net *net, struct flowi4 *fl4, int mp_hash);
struct rtable *__ip_route_output_key(struct net *net, struct flowi4 *fl4);
struct rtable *ip_route_output_flow(struct net *net, struct flowi4 *fl4, const struct sock *sk);
struct rtable *ip_route_output_key(struct net *net, struct flowi4 *fl4);
struct dst_entry *ipv4_blackhole_route(struct net *net, struct dst_entry *dst_orig);

/* Input lookups and source validation. */
int ip_route_input_noref(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos,
			 struct net_device *dev);
int ip_route_input_slow(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos,
			struct net_device *dev);
int ip_mc_validate_source(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos,
			  struct net_device *dev, struct in_device *in_dev, u32 *itag);
int fib_validate_source(struct sk_buff *skb, __be32 src, __be32 dst, u8 tos, int oif,
			struct net_device *dev, struct in_device *idev, u32 *itag);
int ip_error(struct sk_buff *skb);
/* Counts a martian source and logs it when the device asks for that. */
void ip_handle_martian_source(struct net_device *dev, struct in_device *in_dev,
			      struct sk_buff *skb, __be32 daddr, __be32 saddr);
int ip_rt_bug(struct net *net, struct sock *sk, struct sk_buff *skb);

/* Invalidation. */
void rt_cache_flush(struct net *net);
void ip_rt_multicast_event(struct in_device *in_dev);
void rt_flush_dev(struct net_device *dev);

/* The source to record in a route-recording IP option. */
void ip_rt_get_source(u8 *addr, struct sk_buff *skb, struct rtable *rt);

/* Next-hop exceptions. */
struct fib_nh_exception *find_exception(struct fib_nh *nh, __be32 daddr);
void update_or_create_fnhe(struct fib_nh *nh, __be32 daddr, __be32 gw, u32 pmtu,
			   unsigned long expires);
void ip_del_fnhe(struct fib_nh *nh, __be32 daddr);
void fnhe_flush_routes(struct fib_nh_exception *fnhe);
/* Releases a next hop's exceptions and cached routes (its fib_info is
 * being freed). */
void fib_nh_free_route_caches(struct fib_nh *nh);

/* Destination operations of IPv4. */
unsigned int ipv4_mtu(const struct dst_entry *dst);
unsigned int ipv4_default_advmss(const struct dst_entry *dst);
struct dst_entry *ipv4_negative_advice(struct dst_entry *dst);
void ipv4_link_failure(struct sk_buff *skb);
void ip_rt_update_pmtu(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb, u32 mtu);
void ip_do_redirect(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb);
struct neighbour *ipv4_neigh_lookup(const struct dst_entry *dst, struct sk_buff *skb,
				    const void *daddr);

/* For ICMP error handlers: skb data starts at the offending IP header. */
void ipv4_update_pmtu(struct sk_buff *skb, struct net *net, u32 mtu, int oif, u32 mark,
		      u8 protocol, int flow_flags);
void ipv4_sk_update_pmtu(struct sk_buff *skb, struct sock *sk, u32 mtu);
void ipv4_redirect(struct sk_buff *skb, struct net *net, int oif, u32 mark, u8 protocol,
		   int flow_flags);
void ipv4_sk_redirect(struct sk_buff *skb, struct sock *sk);
/* Forwarding: a rate-limited ICMP redirect for a marked packet. */
void ip_rt_send_redirect(struct sk_buff *skb);

static inline struct rtable *skb_rtable(const struct sk_buff *skb)
{
	return (struct rtable *)skb_dst(skb);
}

static inline bool rt_is_input_route(const struct rtable *rt)
{
	return rt->rt_is_input != 0;
}

static inline bool rt_is_output_route(const struct rtable *rt)
{
	return rt->rt_is_input == 0;
}

static inline __be32 rt_nexthop(const struct rtable *rt, __be32 daddr)
{
	return rt->rt_gateway ? rt->rt_gateway : daddr;
}

static inline void ip_rt_put(struct rtable *rt)
{
	if (rt)
		dst_release(&rt->dst);
}
KOVRA_END_DECLS

#endif
