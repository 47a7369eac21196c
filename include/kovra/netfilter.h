/* The packet-filter hook core, as the socket layer starts it. */
#ifndef KOVRA_NETFILTER_H
#define KOVRA_NETFILTER_H

#include <kovra/types.h>

struct sk_buff;

KOVRA_BEGIN_DECLS
void netfilter_init(void);
/* Runs a device's ingress packet-filter hooks: negative when the packet
 * was taken (stolen or dropped). */
int nf_hook_ingress(struct sk_buff *skb);
KOVRA_END_DECLS

#endif
