/* Greatest common divisor and least common multiple of machine words. */
#ifndef KOVRA_GCD_H
#define KOVRA_GCD_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
unsigned long gcd(unsigned long a, unsigned long b);
unsigned long lcm(unsigned long a, unsigned long b);
unsigned long lcm_not_zero(unsigned long a, unsigned long b);
KOVRA_END_DECLS

#endif
