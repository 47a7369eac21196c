/* UUIDs: random generation and the 36-character text form
 * xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx. */
#include <kovra/uuid.h>
#include <kovra/random.h>
#include <kovra/hexdump.h>
#include <kovra/ctype.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

/* Where each byte of the text goes in the binary forms: the little-endian
 * form reverses the first three groups. */
static const u8 uuid_le_order[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
static const u8 uuid_be_order[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };

/* Text position of each byte's two digits. */
static const u8 uuid_text_pos[16] = { 0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34 };

/* Version 4 (random) in the top nibble of byte 6, variant 10 in the top
 * two bits of byte 8. */
void generate_random_uuid(unsigned char uuid[16])
{
	get_random_bytes(uuid, 16);
	uuid[6] = (uuid[6] & 0x0F) | 0x40;
	uuid[8] = (uuid[8] & 0x3F) | 0x80;
}

static void __uuid_gen_common(u8 b[16])
{
	prandom_bytes(b, 16);
	b[8] = (b[8] & 0x3F) | 0x80;
}

/* The version nibble sits where the text's byte 6 lands: byte 7 of the
 * little-endian form. */
void uuid_le_gen(uuid_le *lu)
{
	__uuid_gen_common(lu->b);
	lu->b[7] = (lu->b[7] & 0x0F) | 0x40;
}

void uuid_be_gen(uuid_be *bu)
{
	__uuid_gen_common(bu->b);
	bu->b[6] = (bu->b[6] & 0x0F) | 0x40;
}

/* Only the first 36 characters are looked at; a shorter string fails at
 * its terminator, which is neither a digit nor a hyphen. */
bool uuid_is_valid(const char *uuid)
{
	for (unsigned int i = 0; i < UUID_STRING_LEN; i++) {
		if (i == 8 || i == 13 || i == 18 || i == 23) {
			if (uuid[i] != '-')
				return false;
		} else if (!isxdigit(uuid[i])) {
			return false;
		}
	}
	return true;
}

static int __uuid_to_bin(const char *uuid, u8 b[16], const u8 order[16])
{
	if (!uuid_is_valid(uuid))
		return -EINVAL;

	for (unsigned int i = 0; i < 16; i++) {
		int hi = hex_to_bin(uuid[uuid_text_pos[i] + 0]);
		int lo = hex_to_bin(uuid[uuid_text_pos[i] + 1]);

		b[order[i]] = (u8)((hi << 4) | lo);
	}
	return 0;
}

int uuid_le_to_bin(const char *uuid, uuid_le *u)
{
	return __uuid_to_bin(uuid, u->b, uuid_le_order);
}

int uuid_be_to_bin(const char *uuid, uuid_be *u)
{
	return __uuid_to_bin(uuid, u->b, uuid_be_order);
}

KOVRA_END_DECLS
