/* IPv4 multicast routing, as the family meets it. */
#ifndef KOVRA_MROUTE_H
#define KOVRA_MROUTE_H

#include <kovra/types.h>

struct sk_buff;
struct sock;
struct net;
struct rtmsg;

/* The socket options of the routing daemon's socket. */
#define MRT_BASE	200
#define MRT_MAX		(MRT_BASE + 11)

KOVRA_BEGIN_DECLS
int ip_mr_init(void);
/* Input of multicast routes that are forwarded. */
int ip_mr_input(struct sk_buff *skb);
/* The routing daemon's socket options (MRT_BASE to MRT_MAX). */
int ip_mroute_setsockopt(struct sock *sk, int optname, char __user *optval,
			 unsigned int optlen);
int ip_mroute_getsockopt(struct sock *sk, int optname, char __user *optval,
			 int __user *optlen);
/* The multicast-routing ioctls of a raw socket (native and 32-bit). */
int ipmr_ioctl(struct sock *sk, int cmd, void __user *arg);
int ipmr_compat_ioctl(struct sock *sk, unsigned int cmd, void __user *arg);
/* The multicast part of a route query's answer for (saddr, daddr), in
 * the message that rtm heads: 0 when the answer is complete or will be
 * sent later, or an error. */
int ipmr_get_route(struct net *net, struct sk_buff *skb, __be32 saddr, __be32 daddr,
		   struct rtmsg *rtm, int nowait, u32 portid);
KOVRA_END_DECLS

#endif
