/* Sockets, as code outside the socket layer sees them. */
#ifndef KOVRA_SOCK_H
#define KOVRA_SOCK_H

#include <kovra/types.h>
#include <kovra/jump_label.h>

struct sock;
struct net;
struct sk_buff;

KOVRA_BEGIN_DECLS
/* On while some socket may use the emergency reserves. */
DECLARE_STATIC_KEY_FALSE(memalloc_socks);
static __always_inline bool sk_memalloc_socks(void)
{
	return static_branch_unlikely(&memalloc_socks);
}

/* Charges a transmitted buffer to sk's write memory; its release
 * uncharges it. */
void skb_set_owner_w(struct sk_buff *skb, struct sock *sk);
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
