/* The number encodings of the accounting record: comp_t (a 13-bit
 * mantissa scaled by a power of 8, rounded) and the bits of an IEEE
 * single-precision number, made without floating-point registers. */
#include <kovra/acct.h>

KOVRA_BEGIN_DECLS

comp_t encode_comp_t(unsigned long value)
{
	unsigned int exp = 0, rnd = 0;

	while (value > 8191) {
		rnd = (unsigned int)(value & 4);
		value >>= 3;
		exp++;
	}
	if (rnd && ++value > 8191) {
		value >>= 3;
		exp++;
	}
	return (comp_t)((exp << 13) + value);
}

u32 encode_float(u64 value)
{
	unsigned int exp = 190;

	if (value == 0)
		return 0;
	while ((s64)value > 0) {
		value <<= 1;
		exp--;
	}
	return (exp << 23) | (u32)((value >> 40) & 0x7fffffULL);
}

KOVRA_END_DECLS
