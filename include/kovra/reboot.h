/* Restarting, halting and powering off the machine. */
#ifndef KOVRA_REBOOT_H
#define KOVRA_REBOOT_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Restarts at once, without notifiers or device shutdown (panic, SysRq). */
void emergency_restart(void);
KOVRA_END_DECLS

#endif
