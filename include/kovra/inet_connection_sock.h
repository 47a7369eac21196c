/* Connection sockets of IPv4 transports, as the family meets them. */
#ifndef KOVRA_INET_CONNECTION_SOCK_H
#define KOVRA_INET_CONNECTION_SOCK_H

#include <kovra/types.h>

struct sock;

KOVRA_BEGIN_DECLS
/* Moves a socket to the listening state with room for backlog requests. */
int inet_csk_listen_start(struct sock *sk, int backlog);
KOVRA_END_DECLS

#endif
