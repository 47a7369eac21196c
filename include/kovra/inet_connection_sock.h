/* Connection sockets of IPv4 transports, as the family meets them. */
#ifndef KOVRA_INET_CONNECTION_SOCK_H
#define KOVRA_INET_CONNECTION_SOCK_H

#include <kovra/types.h>

struct sock;
struct net;

KOVRA_BEGIN_DECLS
/* Moves a socket to the listening state with room for backlog requests. */
int inet_csk_listen_start(struct sock *sk, int backlog);
/* The namespace's ephemeral port range, read consistently. */
void inet_get_local_port_range(struct net *net, int *low, int *high);
bool inet_is_local_reserved_port(struct net *net, int port);
KOVRA_END_DECLS

#endif
