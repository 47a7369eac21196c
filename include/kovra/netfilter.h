/* The packet-filter hook core, as the socket layer starts it. */
#ifndef KOVRA_NETFILTER_H
#define KOVRA_NETFILTER_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
void netfilter_init(void);
KOVRA_END_DECLS

#endif
