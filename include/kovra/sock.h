/* Sockets, as code outside the socket layer sees them. */
#ifndef KOVRA_SOCK_H
#define KOVRA_SOCK_H

#include <kovra/types.h>

struct sock;
struct net;

KOVRA_BEGIN_DECLS
/* The network namespace the socket belongs to. */
struct net *sock_net(const struct sock *sk);
KOVRA_END_DECLS

#endif
