/* IPv4 multicast routing, as the family meets it. */
#ifndef KOVRA_MROUTE_H
#define KOVRA_MROUTE_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
int ip_mr_init(void);
KOVRA_END_DECLS

#endif
