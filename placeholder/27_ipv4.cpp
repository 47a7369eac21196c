/* IPv4: the parts that are not built yet.
 *
 * IPv4 sockets: not built yet.  A socket of the family carries the
 * default setting: multicast is looped back.
 *
 * IP tunnel core: not built yet.  No tunnel driver reads whether received
 * packets need tunnel metadata, so the count of users has no reader.
 *
 * Multicast routing: not built yet; its socket options do not exist
 * (-ENOPROTOOPT), and a route query finds no multicast route (-ENOENT;
 * multicast forwarding is never on, so none is asked).
 *
 * IPv4 transports other than UDP, raw and ping, and multicast routing:
 * not built yet.  Their start-up steps succeed doing nothing.  The
 * transports' records are valid but make no socket (-EPROTONOSUPPORT);
 * nothing is counted in
 * TIME-WAIT.  No multicast-routing ioctl exists (-ENOIOCTLCMD).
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

IPV4_TRANSPORT_PLACEHOLDER(udplite_prot, "UDP-Lite");

struct inet_timewait_death_row tcp_death_row = {};

void udplite4_register(void) {}
void ip_tunnel_core_init(void) {}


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


int ip_mr_input(struct sk_buff *skb)
{
	kfree_skb(skb);
	return NET_RX_DROP;
}

int ipmr_get_route(struct net *net, struct sk_buff *skb, __be32 saddr, __be32 daddr,
		   struct rtmsg *rtm, int nowait, u32 portid)
{
	return -ENOENT;
}

KOVRA_END_DECLS
