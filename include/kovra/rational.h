/* Best rational approximation within numerator and denominator limits. */
#ifndef KOVRA_RATIONAL_H
#define KOVRA_RATIONAL_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
void rational_best_approximation(unsigned long given_numerator, unsigned long given_denominator,
				 unsigned long max_numerator, unsigned long max_denominator,
				 unsigned long *best_numerator, unsigned long *best_denominator);
KOVRA_END_DECLS

#endif
