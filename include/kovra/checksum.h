/* Combining partial Internet checksums of pieces of one buffer. */
#ifndef KOVRA_CHECKSUM_H
#define KOVRA_CHECKSUM_H

#include <asm/checksum.h>

static inline __wsum csum_add(__wsum csum, __wsum addend)
{
	u32 res = csum + addend;

	return res + (res < addend);
}

/* A piece that starts at an odd offset has its bytes in the other halves
 * of the 16-bit words: its sum is added rotated by one byte. */
static inline __wsum csum_block_add(__wsum csum, __wsum csum2, int offset)
{
	u32 sum = csum2;

	if (offset & 1)
		sum = (sum >> 8) | (sum << 24);
	return csum_add(csum, sum);
}

#endif
