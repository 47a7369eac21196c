/* Multiplicative hashing: the product with the golden-ratio constant of
 * the word size spreads the bits of a key into the top bits, which the
 * hashes keep. */
#ifndef KOVRA_HASH_H
#define KOVRA_HASH_H

#include <kovra/types.h>

#define GOLDEN_RATIO_32 0x61C88647U
#define GOLDEN_RATIO_64 0x61C8864680B583EBULL

/* The top bits bits of val times the constant. */
static inline u32 hash_32(u32 val, unsigned int bits)
{
	return (val * GOLDEN_RATIO_32) >> (32 - bits);
}

static inline u64 hash_64(u64 val, unsigned int bits)
{
	return (val * GOLDEN_RATIO_64) >> (64 - bits);
}

#endif
