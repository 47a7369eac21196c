/* IPv4: the parts that are not built yet.
 *
 * IPv4 sockets: not built yet.  A socket of the family carries the
 * default setting: multicast is looped back.
 *
 * IP tunnel core: not built yet.  No tunnel driver reads whether received
 * packets need tunnel metadata, so the count of users has no reader.
 *
 * Multicast group membership: not built yet.  Devices keep no group
 * state and sockets can join no group (-EOPNOTSUPP).
 *
 * Per-device configuration files: not built yet.  No sysctl files exist
 * for the configuration sets; registering one succeeds without files.

 * Route entries and their cache: not built yet.  Routes are allocated
 * and counted but never cached, so there is nothing to flush or to take
 * from a device; next hops learn no exceptions, no peer is remembered
 * (every ICMP error may be sent), and an output lookup finds no route.
 * The route layer's start-up makes the route cache and counters, starts
 * device addresses and forwarding tables and registers the route sysctls
 * and /proc files.
 *
 * IPv4 policy rules: not built yet.  A namespace keeps the default rules
 * only, which the plain lookup of the main and default tables answers;
 * custom rules never appear, so the rule lookup finds no route.
 *
 * IPv4 transports, receive path, forwarding, reassembly, ICMP, peers and
 * multicast routing: not built yet.  Their start-up steps succeed doing
 * nothing; packets handed to forwarding or multicast routing are dropped
 * and no ICMP message is sent.  The transports'
 * records are valid but make no socket (-EPROTONOSUPPORT); no protocol
 * handler is stored, since no packet is received; received IPv4 frames
 * are dropped; nothing is counted in TIME-WAIT, UDP memory or
 * reassembly.
 */
#include <kovra/errno.h>
#include <kovra/inet_sock.h>
#include <kovra/ip_tunnels.h>
#include <kovra/inetdevice.h>
#include <kovra/neighbour.h>
#include <kovra/arp.h>
#include <kovra/igmp.h>
#include <kovra/ip_fib.h>
#include <kovra/jiffies.h>
#include <kovra/err.h>

KOVRA_BEGIN_DECLS

bool inet_sk_mc_loop(const struct sock *sk)
{
	return true;
}

void ip_tunnel_need_metadata(void) {}

void ip_tunnel_unneed_metadata(void) {}


int igmp_mc_init(void)
{
	return 0;
}

void ip_mc_init_dev(struct in_device *in_dev) {}
void ip_mc_up(struct in_device *in_dev) {}
void ip_mc_down(struct in_device *in_dev) {}
void ip_mc_destroy_dev(struct in_device *in_dev) {}
void ip_mc_unmap(struct in_device *in_dev) {}
void ip_mc_remap(struct in_device *in_dev) {}

int ip_mc_join_group(struct sock *sk, struct ip_mreqn *imr)
{
	return -EOPNOTSUPP;
}

int ip_mc_leave_group(struct sock *sk, struct ip_mreqn *imr)
{
	return -EOPNOTSUPP;
}

void ip_mc_drop_socket(struct sock *sk) {}

int __devinet_sysctl_register(struct net *net, const char *dev_name, int ifindex,
			      struct ipv4_devconf *p)
{
	return 0;
}

void __devinet_sysctl_unregister(struct ipv4_devconf *cnf) {}

int devinet_sysctl_register(struct in_device *idev)
{
	return 0;
}

void devinet_sysctl_unregister(struct in_device *idev) {}

void rt_cache_flush(struct net *net) {}

void rt_flush_dev(struct net_device *dev) {}

int __fib_lookup(struct net *net, struct flowi4 *flp, struct fib_result *res,
		 unsigned int flags)
{
	return -ENETUNREACH;
}

int fib4_rules_init(struct net *net)
{
	return 0;
}

void fib4_rules_exit(struct net *net) {}

KOVRA_END_DECLS

#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/netdevice.h>
#include <kovra/protocol.h>
#include <kovra/tcp.h>
#include <kovra/udp.h>
#include <kovra/raw.h>
#include <kovra/ping.h>
#include <kovra/icmp.h>
#include <kovra/route.h>
#include <kovra/inetpeer.h>
#include <kovra/mroute.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/ip.h>
#include <kovra/dst.h>
#include <kovra/slab.h>
#include <kovra/percpu.h>
#include <kovra/percpu_counter.h>
#include <kovra/net_namespace.h>
#include <kovra/panic.h>

KOVRA_BEGIN_DECLS

static int transport_missing(struct sock *sk)
{
	return -EPROTONOSUPPORT;
}

static void transport_close(struct sock *sk, long timeout)
{
	sk_common_release(sk);
}

#define IPV4_TRANSPORT_PLACEHOLDER(var, pname)                                         \
	struct proto var = {                                                          \
		.close = transport_close,                                              \
		.init = transport_missing,                                             \
		.hash = transport_missing,                                             \
		.obj_size = sizeof(struct inet_sock),                                  \
		.name = pname,                                                         \
	}

IPV4_TRANSPORT_PLACEHOLDER(tcp_prot, "TCP");
IPV4_TRANSPORT_PLACEHOLDER(udp_prot, "UDP");
IPV4_TRANSPORT_PLACEHOLDER(udplite_prot, "UDP-Lite");
IPV4_TRANSPORT_PLACEHOLDER(raw_prot, "RAW");
IPV4_TRANSPORT_PLACEHOLDER(ping_prot, "PING");

struct inet_timewait_death_row tcp_death_row = {};
atomic_long_t udp_memory_allocated = {};

const struct net_protocol icmp_protocol = {};
const struct net_protocol udp_protocol = {};
const struct net_protocol tcp_protocol = {};
const struct net_protocol igmp_protocol = {};

int inet_add_protocol(const struct net_protocol *prot, unsigned char protocol)
{
	return 0;
}

int inet_del_protocol(const struct net_protocol *prot, unsigned char protocol)
{
	return 0;
}

unsigned int tcp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait)
{
	return 0;
}

unsigned int udp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait)
{
	return 0;
}

ssize_t tcp_splice_read(struct socket *sk, loff_t *ppos, struct pipe_inode_info *pipe,
			size_t len, unsigned int flags)
{
	return -EOPNOTSUPP;
}

int tcp_peek_len(struct socket *sock)
{
	return 0;
}

int tcp_read_sock(struct sock *sk, struct read_descriptor_t *desc,
		  int (*recv_actor)(struct read_descriptor_t *, struct sk_buff *, unsigned int,
				    size_t))
{
	return -EOPNOTSUPP;
}

int inet_csk_listen_start(struct sock *sk, int backlog)
{
	return -EOPNOTSUPP;
}

void tcp_v4_init(void) {}
void tcp_init(void) {}
void udp_init(void) {}
void udplite4_register(void) {}
void ping_init(void) {}
void inet_initpeers(void) {}
void ipfrag_init(void) {}
void ip_tunnel_core_init(void) {}

int tcp4_proc_init(void)
{
	return 0;
}

void tcp4_proc_exit(void) {}

int udp4_proc_init(void)
{
	return 0;
}

void udp4_proc_exit(void) {}

int raw_proc_init(void)
{
	return 0;
}

void raw_proc_exit(void) {}

int ping_proc_init(void)
{
	return 0;
}

void ping_proc_exit(void) {}

int icmp_init(void)
{
	return 0;
}

int ip_mr_init(void)
{
	return 0;
}

/* Route entries: a minimal stand-in.  Routes are allocated and counted
 * but never cached, no next hop learns exceptions, and nothing is
 * remembered per peer. */
struct dst_ops ipv4_dst_ops = {
	.family = AF_INET,
	.gc_thresh = ~0u,
};
DEFINE_PER_CPU(struct rt_cache_stat, rt_cache_stat);
struct ip_rt_acct *ip_rt_acct;
int ip_rt_max_size = 2147483647;
int ip_rt_mtu_expires = 10 * 60 * HZ;
int ip_rt_min_pmtu = 512 + 20 + 20;
int ip_rt_min_advmss = 256;
int ip_rt_gc_timeout = 300 * HZ;
int ip_rt_redirect_number = 9;
int ip_rt_redirect_load = HZ / 50;
int ip_rt_redirect_silence = (HZ / 50) << (9 + 1);

struct rtable *rt_dst_alloc(struct net_device *dev, unsigned int flags, u16 type,
			    bool nopolicy, bool noxfrm, bool will_cache)
{
	struct rtable *rt;

	rt = (struct rtable *)dst_alloc(&ipv4_dst_ops, dev, 1, DST_OBS_CHECK,
					DST_FLAG_HOST | (nopolicy ? DST_FLAG_NO_POLICY : 0) |
						(noxfrm ? DST_FLAG_NO_XFRM : 0) |
						/* nothing caches: the last
						 * release frees the route */
						DST_FLAG_NO_CACHE);
	if (!rt)
		return nullptr;
	rt->rt_genid = dev_net(dev)->ipv4.rt_genid.read();
	rt->rt_flags = flags;
	rt->rt_type = type;
	rt->rt_is_input = 0;
	rt->rt_iif = 0;
	rt->rt_pmtu = 0;
	rt->rt_gateway = 0;
	rt->rt_uses_gateway = 0;
	rt->rt_table_id = 0;
	rt->rt_uncached_list = nullptr;
	INIT_LIST_HEAD(&rt->rt_uncached);
	rt->dst.output = dst_discard_out;
	rt->dst.input = dst_discard;
	return rt;
}

void rt_add_uncached_list(struct rtable *rt) {}

bool rt_cache_route(struct fib_nh *nh, struct rtable *rt)
{
	return false;
}

void rt_set_nexthop(struct rtable *rt, __be32 daddr, const struct fib_result *res,
		    struct fib_nh_exception *fnhe, struct fib_info *fi, u16 type, u32 itag)
{
	rt->dst.tclassid = itag;
}

struct fib_nh_exception *find_exception(struct fib_nh *nh, __be32 daddr)
{
	return nullptr;
}

void ip_del_fnhe(struct fib_nh *nh, __be32 daddr) {}

struct inet_peer *inet_getpeer(struct inet_peer_base *base, const struct inetpeer_addr *daddr,
			       int create)
{
	return nullptr;
}

void inet_putpeer(struct inet_peer *p) {}

struct rtable *ip_route_output_key(struct net *net, struct flowi4 *fl4)
{
	return (struct rtable *)ERR_PTR(-ENETUNREACH);
}

int ip_rt_init(void)
{
	ipv4_dst_ops.kmem_cachep = kmem_cache_create("ip_dst_cache", sizeof(struct rtable), 0,
						     SLAB_PANIC_ON_FAIL, nullptr);
	if (percpu_counter_init(&ipv4_dst_ops.pcpuc_entries, 0, GFP_KERNEL))
		panic("IP: failed to count routes\n");
	ip_rt_acct = (struct ip_rt_acct *)__alloc_percpu(256 * sizeof(struct ip_rt_acct),
							 __alignof__(struct ip_rt_acct));
	if (!ip_rt_acct)
		panic("IP: failed to allocate ip_rt_acct\n");
	devinet_init();
	ip_fib_init();
	register_pernet_subsys(&sysctl_route_ops);
	register_pernet_subsys(&ip_rt_proc_ops);
	return 0;
}

/* IPv4 receive, forwarding, ICMP, IGMP and multicast routing: packets that
 * reach them are dropped and nothing is sent. */
int ip_forward(struct sk_buff *skb)
{
	kfree_skb(skb);
	return NET_RX_DROP;
}

void icmp_send(struct sk_buff *skb_in, int type, int code, __be32 info) {}

int ip_check_mc_rcu(struct in_device *in_dev, __be32 mc_addr, __be32 src_addr, u8 proto)
{
	return 0;
}

int ip_mr_input(struct sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

int ip_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt,
	   struct net_device *orig_dev)
{
	kfree_skb(skb);
	return NET_RX_DROP;
}

int ip_recv_error(struct sock *sk, struct msghdr *msg, int len, int *addr_len)
{
	return -EAGAIN;
}

unsigned int ip_frag_mem(struct net *net)
{
	return 0;
}

KOVRA_END_DECLS
