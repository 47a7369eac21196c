/* The magic SysRq keys: an action chosen by one key, from a keyboard
 * chord, a serial break or /proc/sysrq-trigger. */
#ifndef KOVRA_SYSRQ_H
#define KOVRA_SYSRQ_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
void handle_sysrq(int key);
/* Which SysRq functions the keyboard may call (kernel.sysrq), and the
 * switch that follows a change of it. */
extern int __sysrq_enabled;
void sysrq_toggle_support(int enable_mask);
KOVRA_END_DECLS

#endif
