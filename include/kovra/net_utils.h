/* Parsing of link-layer addresses. */
#ifndef KOVRA_NET_UTILS_H
#define KOVRA_NET_UTILS_H

#include <kovra/types.h>

struct ratelimit_state;

KOVRA_BEGIN_DECLS
bool mac_pton(const char *s, u8 *mac);
/* The shared limit of network warnings (net.core.message_cost, _burst). */
extern struct ratelimit_state net_ratelimit_state;
KOVRA_END_DECLS

#endif
