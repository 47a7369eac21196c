/* What the firmware's processor tables reported. */
#ifndef ASM_X86_MPSPEC_H
#define ASM_X86_MPSPEC_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* An MP configuration was found. */
extern int smp_found_config;
/* The MP table says the system boots in PIC mode. */
extern int pic_mode;
KOVRA_END_DECLS

#endif
