/* Reciprocals for division by multiplication.  With l = ceil(log2 d),
 * m = floor(2^32 * (2^l - d) / d) + 1 is the 33-bit multiplier's low word
 * (its top bit is implied by the add-back step of the division), so the
 * product never overflows 64 bits. */
#include <kovra/reciprocal_div.h>
#include <kovra/bitops.h>
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

struct reciprocal_value reciprocal_value(u32 d)
{
	struct reciprocal_value r;
	int l = fls(d - 1);
	u64 m = ((1ULL << 32) * ((1ULL << l) - d)) / d + 1;

	r.m = (u32)m;
	r.sh1 = (u8)min(l, 1);
	r.sh2 = (u8)max(l - 1, 0);
	return r;
}

KOVRA_END_DECLS
