/* The routing-netlink mutex RTNL, which serialises network configuration,
 * and the registration of routing-netlink request handlers. */
#ifndef KOVRA_RTNETLINK_H
#define KOVRA_RTNETLINK_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
void rtnl_lock(void);
void rtnl_unlock(void);
int rtnl_trylock(void);
int rtnl_is_locked(void);
KOVRA_END_DECLS

#endif
