/* SO_REUSEPORT groups, as the generic socket meets them. */
#ifndef KOVRA_SOCK_REUSEPORT_H
#define KOVRA_SOCK_REUSEPORT_H

#include <kovra/types.h>

struct sock;

KOVRA_BEGIN_DECLS
/* Takes the socket out of its group. */
void reuseport_detach_sock(struct sock *sk);
KOVRA_END_DECLS

#endif
