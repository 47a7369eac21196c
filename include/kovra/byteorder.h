/* Network byte order: the wire is big-endian, this machine little-endian. */
#ifndef KOVRA_BYTEORDER_H
#define KOVRA_BYTEORDER_H

#include <kovra/types.h>

static constexpr inline __be16 cpu_to_be16(u16 x) { return __builtin_bswap16(x); }
static constexpr inline u16 be16_to_cpu(__be16 x) { return __builtin_bswap16(x); }
static constexpr inline __be32 cpu_to_be32(u32 x) { return __builtin_bswap32(x); }
static constexpr inline u32 be32_to_cpu(__be32 x) { return __builtin_bswap32(x); }

#endif
