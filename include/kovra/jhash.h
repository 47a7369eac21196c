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
/* Hash of three 32-bit words: jhash2 over them. */
static inline u32 jhash_3words(u32 a, u32 b, u32 c, u32 initval)
{
	u32 k[3] = { a, b, c };

	return jhash2(k, 3, initval);
}
KOVRA_END_DECLS

#endif
