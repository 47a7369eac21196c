/* Width of a decimal number, for column layouts that print CPU counts. */
#include <asm/misc.h>

KOVRA_BEGIN_DECLS

int num_digits(int val)
{
	int m = 10;
	int d = 1;
	if (val < 0) {
		d++;
		val = -val;
	}
	while (val >= m) {
		m *= 10;
		d++;
	}
	return d;
}

KOVRA_END_DECLS
