/* IPv4 sockets, as the generic socket meets them. */
#ifndef KOVRA_INET_SOCK_H
#define KOVRA_INET_SOCK_H

#include <kovra/types.h>

struct sock;

KOVRA_BEGIN_DECLS
/* The IPv4 socket's multicast-loop setting. */
bool inet_sk_mc_loop(const struct sock *sk);
KOVRA_END_DECLS

#endif
