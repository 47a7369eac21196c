/* What the socket layer asks of TCP. */
#ifndef KOVRA_TCP_H
#define KOVRA_TCP_H

#include <kovra/types.h>

struct sock;

#define TCP_CA_NAME_MAX 16
#define TCP_CA_UNSPEC 0

KOVRA_BEGIN_DECLS
/* The name of the congestion-control algorithm with that key, written to
 * buffer (TCP_CA_NAME_MAX bytes), or null when no algorithm has it. */
char *tcp_ca_get_name_by_key(u32 key, char *buffer);
/* The key of the named congestion-control algorithm (TCP_CA_UNSPEC when
 * none has the name); *ecn_ca tells whether it needs ECN. */
u32 tcp_ca_get_key_by_name(const char *name, bool *ecn_ca);
/* Starts (on non-zero) or stops the keepalive timer of a TCP socket. */
void tcp_set_keepalive(struct sock *sk, int val);
/* The oldest unacknowledged sequence number of a TCP socket. */
u32 tcp_snd_una(const struct sock *sk);
KOVRA_END_DECLS

#endif
