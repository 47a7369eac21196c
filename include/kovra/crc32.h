/* CRC-32 in both bit orders and CRC-32C (Castagnoli).  No initial or final
 * inversion: callers start from ~0 and invert where their format wants it. */
#ifndef KOVRA_CRC32_H
#define KOVRA_CRC32_H

#include <kovra/types.h>

#define CRCPOLY_LE	0xedb88320u
#define CRCPOLY_BE	0x04c11db7u
#define CRC32C_POLY_LE	0x82f63b78u

KOVRA_BEGIN_DECLS
u32 crc32_le(u32 crc, const unsigned char *p, size_t len);
u32 crc32_be(u32 crc, const unsigned char *p, size_t len);
u32 __crc32c_le(u32 crc, const unsigned char *p, size_t len);
u32 crc32_le_shift(u32 crc, size_t len);
u32 __crc32c_le_shift(u32 crc, size_t len);
KOVRA_END_DECLS

#endif
