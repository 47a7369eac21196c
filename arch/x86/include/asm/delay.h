/* The architecture's delay loop. */
#ifndef ASM_X86_DELAY_H
#define ASM_X86_DELAY_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Waits with MWAITX instead of spinning. */
void use_mwaitx_delay(void);
KOVRA_END_DECLS

#endif
