/*
 * Division by a run-time constant through multiplication: for a divisor d,
 * reciprocal_value(d) gives m, sh1 and sh2 such that
 * t = (a * m) >> 32 and (t + ((a - t) >> sh1)) >> sh2 equal a / d for
 * every 32-bit a.
 */
#ifndef KOVRA_RECIPROCAL_DIV_H
#define KOVRA_RECIPROCAL_DIV_H

#include <kovra/types.h>

struct reciprocal_value {
	u32 m;
	u8 sh1, sh2;
};

KOVRA_BEGIN_DECLS
/* d must not be 0. */
struct reciprocal_value reciprocal_value(u32 d);

static inline u32 reciprocal_divide(u32 a, struct reciprocal_value r)
{
	u32 t = (u32)(((u64)a * r.m) >> 32);

	return (t + ((a - t) >> r.sh1)) >> r.sh2;
}
KOVRA_END_DECLS

#endif
