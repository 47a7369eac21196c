/* Raw hash compression functions: one block at a time, no padding and no
 * finalisation; callers feed whole blocks and pad for themselves. */
#ifndef KOVRA_CRYPTOHASH_H
#define KOVRA_CRYPTOHASH_H

#include <kovra/types.h>

#define SHA_DIGEST_WORDS	5
#define SHA_MESSAGE_BYTES	64
#define SHA_WORKSPACE_WORDS	16

#define MD5_DIGEST_WORDS	4
#define MD5_MESSAGE_BYTES	64

KOVRA_BEGIN_DECLS
void sha_init(u32 *buf);
void sha_transform(u32 *digest, const char *data, u32 *workspace);
void md5_transform(u32 *hash, const u32 *in);
u32 half_md4_transform(u32 buf[4], const u32 in[8]);
KOVRA_END_DECLS

#endif
