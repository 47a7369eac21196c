/* IPv4 start-up, the namespace's IPv4 counters and the /proc/net files
 * that publish them. */
#ifndef KOVRA_IP_H
#define KOVRA_IP_H

#include <kovra/types.h>

struct net;

KOVRA_BEGIN_DECLS
/* The stack's start-up steps owned by other components; each logs and
 * returns its own error. */
int ip_misc_proc_init(void);
KOVRA_END_DECLS

#endif
