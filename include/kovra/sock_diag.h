/* Socket diagnostics, as the generic socket meets it: destruction events
 * of TCP and UDP sockets go to the listeners of the namespace. */
#ifndef KOVRA_SOCK_DIAG_H
#define KOVRA_SOCK_DIAG_H

#include <kovra/types.h>

struct sock;

KOVRA_BEGIN_DECLS
/* A listener of group (1 TCP/IPv4, 2 UDP/IPv4, 3 TCP/IPv6, 4 UDP/IPv6)
 * exists in the socket's namespace. */
bool sock_diag_has_destroy_listeners(const struct sock *sk, int group);
/* Reports the socket's destruction and destroys it afterwards. */
void sock_diag_broadcast_destroy(struct sock *sk);
KOVRA_END_DECLS

#endif
