/* What the socket layer asks of TCP. */
#ifndef KOVRA_TCP_H
#define KOVRA_TCP_H

#include <kovra/types.h>

struct sock;

KOVRA_BEGIN_DECLS
/* Starts (on non-zero) or stops the keepalive timer of a TCP socket. */
void tcp_set_keepalive(struct sock *sk, int val);
/* The oldest unacknowledged sequence number of a TCP socket. */
u32 tcp_snd_una(const struct sock *sk);
KOVRA_END_DECLS

#endif
