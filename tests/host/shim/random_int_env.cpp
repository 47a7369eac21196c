/* Host stand-in for the kernel's cheap random values: a multiplicative
 * sequence, so that callers see varying numbers. */
#include <kovra/random.h>

namespace kovra {

unsigned int get_random_int(void)
{
	static unsigned int n;

	return ++n * 2654435761u;
}

} // namespace kovra
