/* Human-readable sizes and the escaping of arbitrary bytes into text (and
 * back). */
#ifndef KOVRA_STRING_HELPERS_H
#define KOVRA_STRING_HELPERS_H

#include <kovra/types.h>
#include <kovra/gfp.h>

enum string_size_units {
	STRING_UNITS_10 = 0, /* powers of 1000: kB, MB, ... */
	STRING_UNITS_2 = 1,  /* powers of 1024: KiB, MiB, ... */
};

/* Classes of string_escape_mem. */
#define ESCAPE_SPACE   0x01
#define ESCAPE_SPECIAL 0x02
#define ESCAPE_NULL    0x04
#define ESCAPE_OCTAL   0x08
#define ESCAPE_ANY     (ESCAPE_SPACE | ESCAPE_OCTAL | ESCAPE_SPECIAL | ESCAPE_NULL)
#define ESCAPE_NP      0x10
#define ESCAPE_ANY_NP  (ESCAPE_ANY | ESCAPE_NP)
#define ESCAPE_HEX     0x20

/* Classes of string_unescape. */
#define UNESCAPE_SPACE   0x01
#define UNESCAPE_OCTAL   0x02
#define UNESCAPE_HEX     0x04
#define UNESCAPE_SPECIAL 0x08
#define UNESCAPE_ANY     (UNESCAPE_SPACE | UNESCAPE_OCTAL | UNESCAPE_HEX | UNESCAPE_SPECIAL)

static_assert(ESCAPE_ANY == 0x0f && ESCAPE_ANY_NP == 0x1f && UNESCAPE_ANY == 0x0f);

struct task_struct;
struct file;

KOVRA_BEGIN_DECLS
void string_get_size(u64 size, u64 blk_size, enum string_size_units units, char *buf, int len);
int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only);
int string_unescape(char *src, char *dst, size_t size, unsigned int flags);
char *kstrdup_quotable(const char *src, gfp_t gfp);
char *kstrdup_quotable_cmdline(struct task_struct *task, gfp_t gfp);
char *kstrdup_quotable_file(struct file *file, gfp_t gfp);
KOVRA_END_DECLS

#endif
