/* Small helpers of the architecture library. */
#ifndef ASM_X86_MISC_H
#define ASM_X86_MISC_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Decimal digits of val, plus one for a minus sign. */
int num_digits(int val);
KOVRA_END_DECLS

#endif
