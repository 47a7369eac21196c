/* Scanning eight bytes at a time for a zero byte (x86-64, little-endian).
 *
 * c contains a zero byte iff (c - 0x01..01) & ~c & 0x80..80 is non-zero.
 * That value can have false hits, but only in bytes above a real zero, so
 * its lowest set bit always marks the first zero byte. */
#ifndef KOVRA_WORD_AT_A_TIME_H
#define KOVRA_WORD_AT_A_TIME_H

#include <kovra/types.h>

#define WORD_ONES_CONST  0x0101010101010101UL
#define WORD_HIGHS_CONST 0x8080808080808080UL

/* Non-zero (the marker word) when c holds a zero byte. */
static inline unsigned long word_has_zero(unsigned long c)
{
	return (c - WORD_ONES_CONST) & ~c & WORD_HIGHS_CONST;
}

/* Mask of the bytes that come before the first zero byte, from the marker
 * word returned by word_has_zero(). */
static inline unsigned long word_zero_bytemask(unsigned long marker)
{
	return ((marker - 1) & ~marker) >> 7;
}

/* Index (0-7) of the first zero byte, from word_zero_bytemask(). */
static inline unsigned long word_find_zero(unsigned long bytemask)
{
	return (bytemask * 0x0001020304050608UL) >> 56;
}

/* Mask of the low n bytes of a word (n < 8). */
static inline unsigned long word_low_bytes(unsigned long n)
{
	return (1UL << (8 * n)) - 1;
}

/* An unaligned word load that may read past the end of the string it
 * scans, as long as it stays within the page of the string's last byte.
 * The host's address sanitizer would take the bytes beyond the object for
 * an overflow, so host builds exempt this one load. */
#ifdef KOVRA_HOST
__attribute__((no_sanitize_address)) noinline
#endif
static inline unsigned long read_word_at_a_time(const void *p)
{
	unsigned long v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}

static inline void write_word_unaligned(void *p, unsigned long v)
{
	__builtin_memcpy(p, &v, sizeof(v));
}

#endif
