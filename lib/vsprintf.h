/* Internals shared by the formatted output engine and its pointer
 * renderers: the decoded directive and the renderers that write through a
 * bounded output position. */
#ifndef KOVRA_LIB_VSPRINTF_H
#define KOVRA_LIB_VSPRINTF_H

#include <kovra/types.h>

enum format_type {
	FORMAT_TYPE_NONE,		/* literal text */
	FORMAT_TYPE_WIDTH,
	FORMAT_TYPE_PRECISION,
	FORMAT_TYPE_CHAR,
	FORMAT_TYPE_STR,
	FORMAT_TYPE_PTR,
	FORMAT_TYPE_PERCENT_CHAR,
	FORMAT_TYPE_INVALID,
	FORMAT_TYPE_LONG_LONG,
	FORMAT_TYPE_ULONG,
	FORMAT_TYPE_LONG,
	FORMAT_TYPE_UBYTE,
	FORMAT_TYPE_BYTE,
	FORMAT_TYPE_USHORT,
	FORMAT_TYPE_SHORT,
	FORMAT_TYPE_UINT,
	FORMAT_TYPE_INT,
	FORMAT_TYPE_SIZE_T,
	FORMAT_TYPE_PTRDIFF,
};
static_assert(FORMAT_TYPE_PTRDIFF == 18);

/* Directive flags.  SIGN is 1 so that adding it to an unsigned integer
 * type gives the signed twin; ZEROPAD plus a space is "0"; SMALL is the
 * ASCII case bit. */
#define SIGN    1
#define LEFT    2
#define PLUS    4
#define SPACE   8
#define ZEROPAD 16
#define SMALL   32
#define SPECIAL 64

static_assert(FORMAT_TYPE_ULONG + SIGN == FORMAT_TYPE_LONG);
static_assert(FORMAT_TYPE_UBYTE + SIGN == FORMAT_TYPE_BYTE);
static_assert(FORMAT_TYPE_USHORT + SIGN == FORMAT_TYPE_SHORT);
static_assert(FORMAT_TYPE_UINT + SIGN == FORMAT_TYPE_INT);
static_assert(' ' + ZEROPAD == '0');
static_assert(SMALL == ('a' - 'A'));

/* One decoded directive, small enough to pass by value in a register. */
struct printf_spec {
	unsigned int type : 8;		/* enum format_type */
	signed int field_width : 24;	/* -1: none given */
	unsigned int flags : 8;
	unsigned int base : 8;		/* 8, 10 or 16 */
	signed int precision : 16;	/* -1: none given */
} __packed;
static_assert(sizeof(struct printf_spec) == 8);

#define FIELD_WIDTH_MAX ((1 << 23) - 1)
#define PRECISION_MAX   ((1 << 15) - 1)

KOVRA_BEGIN_DECLS
/* Every renderer writes only below end but always advances its position,
 * so that the caller learns the untruncated length. */
char *number(char *buf, char *end, unsigned long long num, struct printf_spec spec);
char *string(char *buf, char *end, const char *s, struct printf_spec spec);
char *widen_string(char *buf, int n, char *end, struct printf_spec spec);
char *special_hex_number(char *buf, char *end, unsigned long long num, int size);
/* Renders "%p" and its extensions; fmt points just after the "p". */
char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec);
/* Decimal digits of n, least significant first; at least one digit. */
char *put_dec(char *buf, unsigned long long n);
void set_field_width(struct printf_spec *spec, int width);
void set_precision(struct printf_spec *spec, int prec);
KOVRA_END_DECLS

#endif
