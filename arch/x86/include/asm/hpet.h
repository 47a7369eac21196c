/* The HPET timer block's services used outside its driver. */
#ifndef ASM_HPET_H
#define ASM_HPET_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Set by "hpet=force": use an HPET the firmware described badly. */
extern int hpet_force_user;
KOVRA_END_DECLS

#endif
