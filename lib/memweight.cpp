/* Number of set bits in a byte area. */
#include <kovra/bitmap.h>
#include <kovra/bug.h>
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

size_t memweight(const void *ptr, size_t bytes)
{
	size_t ret = 0;
	size_t longs;
	const unsigned char *bitmap = (const unsigned char *)ptr;

	/* Single bytes up to the first aligned word ... */
	for (; bytes > 0 && ((unsigned long)bitmap) % sizeof(long); bytes--, bitmap++)
		ret += hweight8(*bitmap);

	/* ... whole words through the bitmap weight, whose bit count is an
	 * int ... */
	longs = bytes / sizeof(long);
	if (longs) {
		BUG_ON(longs >= INT_MAX / BITS_PER_LONG);
		ret += bitmap_weight((const unsigned long *)bitmap, longs * BITS_PER_LONG);
		bytes -= longs * sizeof(long);
		bitmap += longs * sizeof(long);
	}

	/* ... and the bytes after the last whole word. */
	for (; bytes > 0; bytes--, bitmap++)
		ret += hweight8(*bitmap);

	return ret;
}

KOVRA_END_DECLS
