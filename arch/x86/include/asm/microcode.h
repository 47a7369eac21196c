/* Early microcode loading. */
#ifndef ASM_X86_MICROCODE_H
#define ASM_X86_MICROCODE_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
void load_ucode_bsp(void);
void load_ucode_ap(void);
KOVRA_END_DECLS

#endif
