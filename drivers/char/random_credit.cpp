/* Entropy credit arithmetic of the pools, kept apart from the pools
 * themselves so that it builds and is checked without hardware.
 *
 * A positive credit never fills the pool outright: each step moves the
 * count three quarters of the credited share of the remaining gap, so a
 * source that overstates its entropy still leaves room for the others. */
#include <kovra/random.h>

KOVRA_BEGIN_DECLS

int entropy_credit_count(int count, int nfrac, int poolbitshift, int pool_size)
{
	if (nfrac < 0)
		return count + nfrac;

	const unsigned int s = (unsigned int)poolbitshift + 5;
	int remaining = nfrac;

	do {
		int a = remaining < pool_size / 2 ? remaining : pool_size / 2;
		/* The gap times the share can exceed 31 bits; the product is
		 * kept unsigned so it wraps the way the shift expects. */
		unsigned int add = ((unsigned int)(pool_size - count) * (unsigned int)a * 3U) >> s;

		count += (int)add;
		remaining -= a;
	} while (count < pool_size - 2 && remaining > 0);

	return count;
}

KOVRA_END_DECLS
