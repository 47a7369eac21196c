/* Signal delivery on x86. */
#ifndef ASM_X86_SIGNAL_H
#define ASM_X86_SIGNAL_H

#include <kovra/types.h>

struct pt_regs;
struct ksignal;

KOVRA_BEGIN_DECLS
/* Delivers the current task's pending signals on its way to user mode:
 * default actions run inside, a caught signal gets its handler frame. */
void do_signal(struct pt_regs *regs);
/* Builds the handler frame of ksig on the user stack; 0 or a negative
 * error when the frame cannot be written. */
int setup_rt_frame(struct ksignal *ksig, struct pt_regs *regs);
KOVRA_END_DECLS

#endif
