/* IPv4: the parts that are not built yet.
 *
 * IPv4 sockets: not built yet.  A socket of the family carries the
 * default setting: multicast is looped back.
 *
 * IP tunnel core: not built yet.  No tunnel driver reads whether received
 * packets need tunnel metadata, so the count of users has no reader.
 *
 * ARP: not built yet.  The table exists only as the template that device
 * parameters are copied from (base reachable time 30 s); nothing is sent and
 * no entry exists to flush, so a next hop's neighbour is never known.
 *
 * Multicast group membership: not built yet.  Devices keep no group
 * state and sockets can join no group (-EOPNOTSUPP).
 *
 * Per-device configuration files: not built yet.  No sysctl files exist
 * for the configuration sets; registering one succeeds without files.

 * IPv4 policy rules: not built yet.  A namespace keeps the default rules
 * only, which the plain lookup of the main and default tables answers;
 * custom rules never appear, so the rule lookup finds no route.
 *
 * Routing /proc files and route sysctls: not built yet.  A namespace gets
 * none; the route query message is refused (-EOPNOTSUPP).
 *
 * Multicast membership tests: no group is ever joined, so no multicast
 * route is local.
 *
 * IPv4 receive, output and ICMP: not built yet.  Packets handed to local
 * delivery, output or multicast routing are dropped; no ICMP error is
 * sent.
 *
 * IPv4 transports, receive path, reassembly, ICMP and multicast routing:
 * not built yet.  Their start-up steps succeed doing nothing.  The transports'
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
#include <kovra/errno.h>
#include <kovra/jiffies.h>

KOVRA_BEGIN_DECLS

bool inet_sk_mc_loop(const struct sock *sk)
{
	return true;
}

void ip_tunnel_need_metadata(void) {}

void ip_tunnel_unneed_metadata(void) {}

struct neigh_table arp_tbl = {
	.family = AF_INET,
	.entry_size = 0,
	.key_len = 4,
	.protocol = 0,
	.hash = nullptr,
	.key_eq = nullptr,
	.constructor = nullptr,
	.pconstructor = nullptr,
	.pdestructor = nullptr,
	.proxy_redo = nullptr,
	.id = "arp_cache",
	.parms = {
		.net = nullptr,
		.dev = nullptr,
		.list = LIST_HEAD_INIT(arp_tbl.parms.list),
		.neigh_setup = nullptr,
		.neigh_cleanup = nullptr,
		.tbl = &arp_tbl,
		.sysctl_table = nullptr,
		.dead = 0,
		.refcnt = {},
		.callback_head = {},
		.reachable_time = 30 * HZ,
		.data = { 0, 0, 0, 0, 0, 30 * HZ },
		.data_state = {},
	},
	.parms_list = {},
	.gc_interval = 0,
	.gc_thresh1 = 0,
	.gc_thresh2 = 0,
	.gc_thresh3 = 0,
	.last_flush = 0,
	.gc_work = {},
	.proxy_timer = {},
	.proxy_queue = {},
	.entries = {},
	.lock = __RW_LOCK_UNLOCKED(arp_tbl.lock),
	.last_rand = 0,
	.stats = nullptr,
	.nht = nullptr,
	.phash_buckets = nullptr,
};

void arp_init(void) {}

void arp_send(int type, int ptype, __be32 dest_ip, struct net_device *dev, __be32 src_ip,
	      const unsigned char *dest_hw, const unsigned char *src_hw,
	      const unsigned char *target_hw)
{
}

int arp_ioctl(struct net *net, unsigned int cmd, void __user *arg)
{
	return -EINVAL;
}

void arp_ifdown(struct net_device *dev) {}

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

struct neighbour *__ipv4_neigh_lookup_noref(struct net_device *dev, u32 key)
{
	return nullptr;
}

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

int fib_proc_init(struct net *net)
{
	return 0;
}

void fib_proc_exit(struct net *net) {}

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
void ip_static_sysctl_init(void) {}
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

int ip_check_mc_rcu(struct in_device *in_dev, __be32 mc_addr, __be32 src_addr, u8 proto)
{
	return 0;
}

int ip_local_deliver(struct sk_buff *skb)
{
	kfree_skb(skb);
	return NET_RX_DROP;
}

int ip_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	kfree_skb(skb);
	return NET_XMIT_DROP;
}

int ip_mc_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	kfree_skb(skb);
	return NET_XMIT_DROP;
}

int __ip_local_out(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	kfree_skb(skb);
	return NET_XMIT_DROP;
}

int ip_mr_input(struct sk_buff *skb)
{
	kfree_skb(skb);
	return NET_RX_DROP;
}

void icmp_send(struct sk_buff *skb_in, int type, int code, __be32 info) {}

int inet_rtm_getroute(struct sk_buff *in_skb, struct nlmsghdr *nlh)
{
	return -EOPNOTSUPP;
}

int ip_rt_proc_init(void)
{
	return 0;
}

int ip_rt_sysctl_init(void)
{
	return 0;
}

KOVRA_END_DECLS
