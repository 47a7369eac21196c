/* Bob Jenkins' lookup3 hash. */
#ifndef KOVRA_JHASH_H
#define KOVRA_JHASH_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Hash of a byte string (initial state 0xdeadbeef + length + initval). */
u32 jhash(const void *key, u32 length, u32 initval);
u32 jhash_1word(u32 a, u32 initval);
/* Hash of length 32-bit words (initial state 0xdeadbeef + 4 x length +
 * initval); equal to jhash over the same bytes. */
u32 jhash2(const u32 *k, u32 length, u32 initval);
KOVRA_END_DECLS

#endif
