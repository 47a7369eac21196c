/* Sockets, as code outside the socket layer sees them. */
#ifndef KOVRA_SOCK_H
#define KOVRA_SOCK_H

#include <kovra/types.h>

struct sock;
struct net;

KOVRA_BEGIN_DECLS
/* The network namespace the socket belongs to. */
struct net *sock_net(const struct sock *sk);

/* Buffer limits and defaults of sockets (net.core). */
extern u32 sysctl_wmem_max;
extern u32 sysctl_rmem_max;
extern u32 sysctl_wmem_default;
extern u32 sysctl_rmem_default;
/* Option memory (filters, control data) one socket may hold. */
extern int sysctl_optmem_max;
extern int sysctl_tstamp_allow_data;
/* Page fragments a transmitted buffer may carry. */
extern int sysctl_max_skb_frags;
KOVRA_END_DECLS

#endif
