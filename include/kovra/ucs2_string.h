/* UCS-2 strings as firmware variables use them: 16-bit code units ending
 * with a 0 unit. */
#ifndef KOVRA_UCS2_STRING_H
#define KOVRA_UCS2_STRING_H

#include <kovra/types.h>

typedef u16 ucs2_char_t;

KOVRA_BEGIN_DECLS
unsigned long ucs2_strnlen(const ucs2_char_t *s, size_t maxlength);
unsigned long ucs2_strlen(const ucs2_char_t *s);
unsigned long ucs2_strsize(const ucs2_char_t *data, unsigned long maxlength);
int ucs2_strncmp(const ucs2_char_t *a, const ucs2_char_t *b, size_t len);
unsigned long ucs2_utf8size(const ucs2_char_t *src);
unsigned long ucs2_as_utf8(u8 *dest, const ucs2_char_t *src, unsigned long maxlength);
KOVRA_END_DECLS

#endif
