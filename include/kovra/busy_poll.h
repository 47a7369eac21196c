/* Busy polling of sockets: the time a select or poll call may spin on a
 * socket's receive queue before it sleeps. */
#ifndef KOVRA_BUSY_POLL_H
#define KOVRA_BUSY_POLL_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Microseconds of busy polling per select or poll call; 0 disables it
 * (the net.core sysctl "busy_poll"). */
extern unsigned int sysctl_net_busy_poll;
/* Busy-poll time of a new socket's reads, in microseconds. */
extern unsigned int sysctl_net_busy_read;
KOVRA_END_DECLS

#endif
