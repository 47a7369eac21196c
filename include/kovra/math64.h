/* 64-bit arithmetic helpers: integer square root and division by repeated
 * subtraction for quotients known to be small. */
#ifndef KOVRA_MATH64_H
#define KOVRA_MATH64_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
unsigned long int_sqrt(unsigned long x);
u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder);
KOVRA_END_DECLS

#endif
