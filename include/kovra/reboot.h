/* Restarting, halting and powering off the machine. */
#ifndef KOVRA_REBOOT_H
#define KOVRA_REBOOT_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Set by "reboot=force": restart without stopping the other CPUs. */
extern int reboot_force;
/* Restarts at once, without notifiers or device shutdown (panic, SysRq). */
void emergency_restart(void);
KOVRA_END_DECLS

#endif
