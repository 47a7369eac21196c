/* IPv4 route entries: the start-up of the route layer. */
#ifndef KOVRA_ROUTE_H
#define KOVRA_ROUTE_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Starts route entries, device addresses, forwarding tables and IPsec. */
int ip_rt_init(void);
/* The net/ipv4/route sysctl table of the initial namespace. */
void ip_static_sysctl_init(void);
KOVRA_END_DECLS

#endif
