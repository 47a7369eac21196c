/* Network (big-endian) byte order on this little-endian machine. */
#ifndef KOVRA_BYTEORDER_H
#define KOVRA_BYTEORDER_H

#include <kovra/types.h>

static constexpr inline u16 cpu_to_be16(u16 x) { return __builtin_bswap16(x); }
static constexpr inline u16 be16_to_cpu(u16 x) { return __builtin_bswap16(x); }
static constexpr inline u32 cpu_to_be32(u32 x) { return __builtin_bswap32(x); }
static constexpr inline u32 be32_to_cpu(u32 x) { return __builtin_bswap32(x); }
static constexpr inline u16 htons(u16 x) { return __builtin_bswap16(x); }
static constexpr inline u16 ntohs(u16 x) { return __builtin_bswap16(x); }
static constexpr inline u32 htonl(u32 x) { return __builtin_bswap32(x); }
static constexpr inline u32 ntohl(u32 x) { return __builtin_bswap32(x); }

static inline u16 get_unaligned_be16(const void *p)
{
	const u8 *b = (const u8 *)p;

	return (u16)(b[0] << 8 | b[1]);
}

static inline u32 get_unaligned_be32(const void *p)
{
	const u8 *b = (const u8 *)p;

	return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
}

static inline void put_unaligned_be32(u32 v, void *p)
{
	u8 *b = (u8 *)p;

	b[0] = v >> 24;
	b[1] = v >> 16;
	b[2] = v >> 8;
	b[3] = v;
}

#endif
