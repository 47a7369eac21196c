/* IPv4 multicast routing, as the family meets it. */
#ifndef KOVRA_MROUTE_H
#define KOVRA_MROUTE_H

#include <kovra/types.h>

struct sk_buff;
struct sock;

KOVRA_BEGIN_DECLS
int ip_mr_init(void);
/* Input of multicast routes that are forwarded. */
int ip_mr_input(struct sk_buff *skb);
/* The multicast-routing ioctls of a raw socket (native and 32-bit). */
int ipmr_ioctl(struct sock *sk, int cmd, void __user *arg);
int ipmr_compat_ioctl(struct sock *sk, unsigned int cmd, void __user *arg);
KOVRA_END_DECLS

#endif
