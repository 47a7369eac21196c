/* The T10 DIF CRC-16 (polynomial 0x8bb7, no inversion).  The front end uses
 * the crypto layer's "crct10dif" algorithm when one is registered and the
 * crypto layer's table routine otherwise. */
#ifndef KOVRA_CRC_T10DIF_H
#define KOVRA_CRC_T10DIF_H

#include <kovra/types.h>
#include <kovra/jump_label.h>

#define CRC_T10DIF_DIGEST_SIZE	2

KOVRA_BEGIN_DECLS
/* Front end (lib/crc-t10dif). */
u16 crc_t10dif(const unsigned char *buffer, size_t len);
u16 crc_t10dif_update(u16 crc, const unsigned char *buffer, size_t len);
extern struct static_key_false crct10dif_fallback;
/* Table routine of the crypto layer. */
u16 crc_t10dif_generic(u16 crc, const unsigned char *buffer, size_t len);
KOVRA_END_DECLS

#endif
