/* Greatest common divisor by the binary method: shifts and subtractions
 * only, no division. */
#include <kovra/gcd.h>
#include <kovra/bitops.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

unsigned long gcd(unsigned long a, unsigned long b)
{
	unsigned long r = a | b;

	if (!a || !b)
		return r;
	b >>= __ffs(b);
	if (b == 1)
		return r & -r;
	for (;;) {
		a >>= __ffs(a);
		if (a == 1)
			return r & -r;
		if (a == b)
			return a << __ffs(r);
		if (a < b) {
			unsigned long t = a;
			a = b;
			b = t;
		}
		a -= b;
	}
}
EXPORT_SYMBOL_GPL(gcd);

/* No overflow check: callers keep their operands small. */
unsigned long lcm(unsigned long a, unsigned long b)
{
	if (a && b)
		return (a / gcd(a, b)) * b;
	return 0;
}
EXPORT_SYMBOL_GPL(lcm);

unsigned long lcm_not_zero(unsigned long a, unsigned long b)
{
	unsigned long l = lcm(a, b);

	if (l)
		return l;
	return b ? b : a;
}
EXPORT_SYMBOL_GPL(lcm_not_zero);

KOVRA_END_DECLS
