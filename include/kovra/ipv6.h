/* IPv6 sockets, as the generic socket meets them. */
#ifndef KOVRA_IPV6_H
#define KOVRA_IPV6_H

#include <kovra/types.h>

struct sock;

KOVRA_BEGIN_DECLS
/* The IPv6 socket's multicast-loop setting. */
bool inet6_sk_mc_loop(const struct sock *sk);
KOVRA_END_DECLS

#endif
