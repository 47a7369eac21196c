/* Bob Jenkins' lookup3 hash: three 32-bit lanes mixed every 12 bytes,
 * with a final avalanche over the tail.  Bytes are read little-endian,
 * at any alignment. */
#include <kovra/jhash.h>
#include <kovra/bitops.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

#define JHASH_INITVAL 0xdeadbeefU

static inline u32 jhash_rol32(u32 w, unsigned int s)
{
	return (w << s) | (w >> (32 - s));
}

#define __jhash_mix(a, b, c) do {                                          \
	a -= c; a ^= jhash_rol32(c, 4);  c += b;                           \
	b -= a; b ^= jhash_rol32(a, 6);  a += c;                           \
	c -= b; c ^= jhash_rol32(b, 8);  b += a;                           \
	a -= c; a ^= jhash_rol32(c, 16); c += b;                           \
	b -= a; b ^= jhash_rol32(a, 19); a += c;                           \
	c -= b; c ^= jhash_rol32(b, 4);  b += a;                           \
} while (0)

#define __jhash_final(a, b, c) do {                                        \
	c ^= b; c -= jhash_rol32(b, 14);                                   \
	a ^= c; a -= jhash_rol32(c, 11);                                   \
	b ^= a; b -= jhash_rol32(a, 25);                                   \
	c ^= b; c -= jhash_rol32(b, 16);                                   \
	a ^= c; a -= jhash_rol32(c, 4);                                    \
	b ^= a; b -= jhash_rol32(a, 14);                                   \
	c ^= b; c -= jhash_rol32(b, 24);                                   \
} while (0)

static inline u32 jhash_le32(const u8 *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

u32 jhash(const void *key, u32 length, u32 initval)
{
	const u8 *k = (const u8 *)key;
	u32 a, b, c;

	a = b = c = JHASH_INITVAL + length + initval;

	while (length > 12) {
		a += jhash_le32(k);
		b += jhash_le32(k + 4);
		c += jhash_le32(k + 8);
		__jhash_mix(a, b, c);
		length -= 12;
		k += 12;
	}

	/* the last 1..12 bytes; none at all leaves the state unmixed */
	switch (length) {
	case 12: c += (u32)k[11] << 24; [[fallthrough]];
	case 11: c += (u32)k[10] << 16; [[fallthrough]];
	case 10: c += (u32)k[9] << 8; [[fallthrough]];
	case 9:  c += k[8]; [[fallthrough]];
	case 8:  b += (u32)k[7] << 24; [[fallthrough]];
	case 7:  b += (u32)k[6] << 16; [[fallthrough]];
	case 6:  b += (u32)k[5] << 8; [[fallthrough]];
	case 5:  b += k[4]; [[fallthrough]];
	case 4:  a += (u32)k[3] << 24; [[fallthrough]];
	case 3:  a += (u32)k[2] << 16; [[fallthrough]];
	case 2:  a += (u32)k[1] << 8; [[fallthrough]];
	case 1:  a += k[0];
		__jhash_final(a, b, c);
		break;
	default:
		break;
	}
	return c;
}
EXPORT_SYMBOL(jhash);

u32 jhash2(const u32 *k, u32 length, u32 initval)
{
	u32 a, b, c;

	a = b = c = JHASH_INITVAL + (length << 2) + initval;

	while (length > 3) {
		a += k[0];
		b += k[1];
		c += k[2];
		__jhash_mix(a, b, c);
		length -= 3;
		k += 3;
	}

	switch (length) {
	case 3: c += k[2]; [[fallthrough]];
	case 2: b += k[1]; [[fallthrough]];
	case 1: a += k[0];
		__jhash_final(a, b, c);
		break;
	default:
		break;
	}
	return c;
}
EXPORT_SYMBOL(jhash2);

u32 jhash_1word(u32 a, u32 initval)
{
	return jhash2(&a, 1, initval);
}
EXPORT_SYMBOL(jhash_1word);

KOVRA_END_DECLS
