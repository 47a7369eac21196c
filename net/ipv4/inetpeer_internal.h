/* The inet-peer rate limit with the clock given, for the self-tests. */
#ifndef KOVRA_NET_IPV4_INETPEER_INTERNAL_H
#define KOVRA_NET_IPV4_INETPEER_INTERNAL_H

#include <kovra/types.h>

struct inet_peer;

KOVRA_BEGIN_DECLS
bool __inet_peer_xrlim_allow(struct inet_peer *peer, int timeout, unsigned long now);
KOVRA_END_DECLS

#endif
