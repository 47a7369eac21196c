/* What the rest of the kernel asks of the terminal layer. */
#ifndef KOVRA_TTY_H
#define KOVRA_TTY_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Hangs up the calling task's controlling terminal. */
void tty_vhangup_self(void);
KOVRA_END_DECLS

#endif
