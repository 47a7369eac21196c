/* UUIDs: generation and parsing of the 36-character text form. */
#ifndef KOVRA_UUID_H
#define KOVRA_UUID_H

#include <kovra/types.h>

#define UUID_STRING_LEN 36

/* The first three groups stored byte-reversed. */
typedef struct {
	u8 b[16];
} uuid_le;

/* The bytes in the order of the text. */
typedef struct {
	u8 b[16];
} uuid_be;

static_assert(sizeof(uuid_le) == 16 && sizeof(uuid_be) == 16);

KOVRA_BEGIN_DECLS
void generate_random_uuid(unsigned char uuid[16]);
void uuid_le_gen(uuid_le *u);
void uuid_be_gen(uuid_be *u);
bool uuid_is_valid(const char *uuid);
int uuid_le_to_bin(const char *uuid, uuid_le *u);
int uuid_be_to_bin(const char *uuid, uuid_be *u);
KOVRA_END_DECLS

#endif
