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
KOVRA_END_DECLS

#endif
