/* Signal delivery on x86. */
#ifndef ASM_X86_SIGNAL_H
#define ASM_X86_SIGNAL_H

#include <kovra/types.h>

struct pt_regs;

KOVRA_BEGIN_DECLS
/* Delivers the current task's pending signals, building their frames. */
void do_signal(struct pt_regs *regs);
KOVRA_END_DECLS

#endif
