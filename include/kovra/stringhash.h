/* The hash of a path component, salted with its directory so that equal
 * names in different directories land in different buckets. */
#ifndef KOVRA_STRINGHASH_H
#define KOVRA_STRINGHASH_H

#include <kovra/types.h>
#include <kovra/hash.h>

KOVRA_BEGIN_DECLS
unsigned int full_name_hash(const void *salt, const char *name, unsigned int len);
/* Hash and length of a NUL-terminated name, packed as in a qstr. */
u64 hashlen_string(const void *salt, const char *name);
KOVRA_END_DECLS

#endif
