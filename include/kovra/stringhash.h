/* The hash of a path component, salted with its directory so that equal
 * names in different directories land in different buckets. */
#ifndef KOVRA_STRINGHASH_H
#define KOVRA_STRINGHASH_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
unsigned int full_name_hash(const void *salt, const char *name, unsigned int len);
/* Hash and length of a NUL-terminated name, packed as in a qstr. */
u64 hashlen_string(const void *salt, const char *name);
KOVRA_END_DECLS

/* Multiplicative hash keeping the top bits. */
static inline u32 hash_32(u32 val, unsigned int bits)
{
	return (val * 0x61C88647U) >> (32 - bits);
}

#endif
