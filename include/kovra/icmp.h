/* ICMP for IPv4, as the family meets it. */
#ifndef KOVRA_ICMP_H
#define KOVRA_ICMP_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Creates the control sockets; negative when it cannot. */
int icmp_init(void);
KOVRA_END_DECLS

#endif
