/* Services of the QEL hypervisor's paravirtual interface to the rest of
 * the kernel. */
#ifndef ASM_QEL_PARA_H
#define ASM_QEL_PARA_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Whether the host paused this virtual CPU since the last call (clearing
 * the host's flag and touching the watchdogs); false without the QEL
 * clock, as on bare hardware. */
bool qel_check_and_clear_guest_paused(void);
KOVRA_END_DECLS

#endif
