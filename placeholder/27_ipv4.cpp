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

 * IPv4 policy rules: not built yet.  A namespace keeps the default rules
 * only, which the plain lookup of the main and default tables answers;
 * custom rules never appear, so the rule lookup finds no route.
 *
 * Multicast routing: not built yet; its socket options do not exist
 * (-ENOPROTOOPT).
 *
 * Route query messages: not built yet; RTM_GETROUTE is refused
 * (-EOPNOTSUPP).
 *
 * Multicast membership tests: no group is ever joined, so no multicast
 * route is local.
 *
 * IPv4 transports other than UDP, raw and ping, reassembly and multicast
 * routing: not built yet.  Their start-up steps succeed doing nothing.
 * The transports' records are valid but make no socket
 * (-EPROTONOSUPPORT); their receive handlers drop every packet; nothing is
 * counted in TIME-WAIT or reassembly.  No multicast-routing ioctl exists
 * (-ENOIOCTLCMD).
 *
 * Forwarding: not built yet.  A packet routed to another host is dropped.
 *
 * Fragmentation, reassembly and IP options: not built yet.  Every
 * received fragment is dropped and counted as a reassembly failure; a
 * packet larger than its MTU is refused (-EMSGSIZE); received options are
 * accepted unread, sent headers and replies carry none; a socket or a
 * control message can set no options (-EINVAL), only clear them.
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

/* No socket holds a membership, so none has a source filter to apply. */
int ip_mc_sf_allow(struct sock *sk, __be32 loc_addr, __be32 rmt_addr, int dif)
{
	return 1;
}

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
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/socket.h>
#include <kovra/slab.h>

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
IPV4_TRANSPORT_PLACEHOLDER(udplite_prot, "UDP-Lite");

struct inet_timewait_death_row tcp_death_row = {};

/* The transports' receive handlers take each packet and drop it. */
static int transport_rcv_missing(struct sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

const struct net_protocol tcp_protocol = {
	.early_demux = nullptr, .handler = transport_rcv_missing, .err_handler = nullptr,
	.no_policy = 1, .netns_ok = 1, .icmp_strict_tag_validation = 1,
};
const struct net_protocol igmp_protocol = {
	.early_demux = nullptr, .handler = transport_rcv_missing, .err_handler = nullptr,
	.no_policy = 0, .netns_ok = 1, .icmp_strict_tag_validation = 0,
};

int inet_csk_listen_start(struct sock *sk, int backlog)
{
	return -EOPNOTSUPP;
}

void tcp_v4_init(void) {}
void udplite4_register(void) {}
void ipfrag_init(void) {}
void ip_tunnel_core_init(void) {}

int tcp4_proc_init(void)
{
	return 0;
}

void tcp4_proc_exit(void) {}

int ipmr_ioctl(struct sock *sk, int cmd, void __user *arg)
{
	return -ENOIOCTLCMD;
}

int ipmr_compat_ioctl(struct sock *sk, unsigned int cmd, void __user *arg)
{
	return -ENOIOCTLCMD;
}

int ip_mr_init(void)
{
	return 0;
}

int ip_mroute_setsockopt(struct sock *sk, int optname, char __user *optval,
			 unsigned int optlen)
{
	return -ENOPROTOOPT;
}

int ip_mroute_getsockopt(struct sock *sk, int optname, char __user *optval,
			 int __user *optlen)
{
	return -ENOPROTOOPT;
}

unsigned int ip_frag_mem(struct net *net)
{
	return 0;
}

/* Reassembly: every fragment is dropped and counted as a failure. */
int ip_defrag(struct net *net, struct sk_buff *skb, u32 user)
{
	IP_INC_STATS(net, IPSTATS_MIB_REASMFAILS);
	kfree_skb(skb);
	return -ENOMEM;
}

/* Fragmentation: a packet that does not fit is refused. */
int ip_fragment(struct net *net, struct sock *sk, struct sk_buff *skb, unsigned int mtu,
		int (*output)(struct net *, struct sock *, struct sk_buff *))
{
	IP_INC_STATS(net, IPSTATS_MIB_FRAGFAILS);
	kfree_skb(skb);
	return -EMSGSIZE;
}

/* Options: received ones are accepted unread (no source route is ever
 * seen), sent headers carry none, replies echo none. */
int ip_options_compile(struct net *net, struct ip_options *opt, struct sk_buff *skb)
{
	return 0;
}

int ip_options_rcv_srr(struct sk_buff *skb)
{
	return 0;
}

void ip_options_build(struct sk_buff *skb, struct ip_options *opt, __be32 daddr,
		      struct rtable *rt, int is_frag)
{
}

int ip_options_echo(struct ip_options *dopt, struct sk_buff *skb)
{
	memset(dopt, 0, sizeof(*dopt));
	return 0;
}

int __ip_options_echo(struct ip_options *dopt, struct sk_buff *skb,
		      const struct ip_options *sopt)
{
	memset(dopt, 0, sizeof(*dopt));
	return 0;
}

/* Options cannot be parsed yet: an empty set is accepted (it clears a
 * socket's options), any other is refused. */
int ip_options_get(struct net *net, struct ip_options_rcu **optp, unsigned char *data, int optlen)
{
	if (optlen > 0)
		return -EINVAL;
	kfree(*optp);
	*optp = nullptr;
	return 0;
}

int ip_options_get_from_user(struct net *net, struct ip_options_rcu **optp,
			     unsigned char __user *data, int optlen)
{
	return ip_options_get(net, optp, nullptr, optlen);
}

void ip_options_undo(struct ip_options *opt) {}

/* Forwarding: a packet routed to another host is dropped. */
int ip_forward(struct sk_buff *skb)
{
	kfree_skb(skb);
	return NET_RX_DROP;
}

int ip_check_mc_rcu(struct in_device *in_dev, __be32 mc_addr, __be32 src_addr, u8 proto)
{
	return 0;
}

int ip_mr_input(struct sk_buff *skb)
{
	kfree_skb(skb);
	return NET_RX_DROP;
}

int inet_rtm_getroute(struct sk_buff *in_skb, struct nlmsghdr *nlh)
{
	return -EOPNOTSUPP;
}

KOVRA_END_DECLS
