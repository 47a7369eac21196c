/* IPv4 multicast routing, as the family meets it. */
#ifndef KOVRA_MROUTE_H
#define KOVRA_MROUTE_H

#include <kovra/types.h>

struct sk_buff;

KOVRA_BEGIN_DECLS
int ip_mr_init(void);
/* Input of multicast routes that are forwarded. */
int ip_mr_input(struct sk_buff *skb);
KOVRA_END_DECLS

#endif
