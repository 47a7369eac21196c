/* Division by repeated subtraction, for quotients that are known to be
 * small (whole seconds in a nanosecond count just over a second): a few
 * subtractions beat a 64-bit division there. */
#include <kovra/math64.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder)
{
	u32 ret = 0;

	while (dividend >= divisor) {
		/* Keeps the compiler from turning the loop back into the
		 * division it is here to avoid. */
		__asm__("" : "+rm"(dividend));
		dividend -= divisor;
		ret++;
	}
	*remainder = dividend;
	return ret;
}
EXPORT_SYMBOL(iter_div_u64_rem);

KOVRA_END_DECLS
