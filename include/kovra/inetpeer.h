/* Long-lived per-peer IPv4 state. */
#ifndef KOVRA_INETPEER_H
#define KOVRA_INETPEER_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
void inet_initpeers(void);
KOVRA_END_DECLS

#endif
