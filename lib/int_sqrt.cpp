/* Integer square root, bit by bit from the top: no multiplication and no
 * division, exact for the whole 64-bit range. */
#include <kovra/math64.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

unsigned long int_sqrt(unsigned long x)
{
	unsigned long b, m, y = 0;

	if (x <= 1)
		return x;
	m = 1UL << 62;
	while (m != 0) {
		b = y + m;
		y >>= 1;
		if (x >= b) {
			x -= b;
			y += m;
		}
		m >>= 2;
	}
	return y;
}
EXPORT_SYMBOL(int_sqrt);

KOVRA_END_DECLS
