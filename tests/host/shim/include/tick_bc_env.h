/* What the tick-broadcast host tests read and set in their stand-ins. */
#ifndef TICK_BC_ENV_H
#define TICK_BC_ENV_H

#include <kovra/types.h>
#include <kovra/tick.h>

namespace kovra {
/* The per-CPU tick devices tick_get_device hands out. */
extern struct tick_device bc_host_td[4];
/* What ktime_get answers. */
extern ktime_t bc_host_now;
extern int bc_host_notifies;
extern int bc_host_periodic_setups;
/* tick_program_event calls for the local device and the last expiry. */
extern int bc_host_local_programs;
extern ktime_t bc_host_local_expiry;
/* CPUs 0-3 online, empty tick devices, the clock at 1 s. */
void bc_host_reset(void);
}

#endif
