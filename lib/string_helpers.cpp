/* Human-readable sizes, and escaping of arbitrary bytes into printable
 * text and back. */
#include <kovra/string_helpers.h>
#include <kovra/kernel.h>
#include <kovra/ctype.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/slab.h>
#include <kovra/err.h>
#include <kovra/bug.h>
#include <kovra/mm.h>
#include <kovra/fs.h>

KOVRA_BEGIN_DECLS

/*
 * Writes size * blk_size with three significant digits and its unit, for
 * example "6.32 MB" or "1.00 KiB".  Both factors are first reduced below
 * 2^32 so that their product cannot overflow; the dropped remainders only
 * cost precision below what is printed.
 */
void string_get_size(u64 size, u64 blk_size, enum string_size_units units, char *buf, int len)
{
	static const char *const units_10[] = { "B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB" };
	static const char *const units_2[] = { "B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB" };
	static const char *const *const units_str[] = { units_10, units_2 };
	static const unsigned int divisor[] = { 1000, 1024 };
	static const unsigned int rounding[] = { 500, 50, 5 };
	unsigned int i = 0, j;
	u32 remainder = 0, sf_cap;
	char tmp[8];
	const char *unit;

	tmp[0] = '\0';

	if (blk_size == 0)
		size = 0;
	if (size == 0)
		goto out;

	while (blk_size >> 32) {
		blk_size /= divisor[units];
		i++;
	}
	while (size >> 32) {
		size /= divisor[units];
		i++;
	}

	size *= blk_size;

	while (size >= divisor[units]) {
		remainder = (u32)(size % divisor[units]);
		size /= divisor[units];
		i++;
	}

	/* Digits after the point: as many as keep three significant ones. */
	sf_cap = (u32)size;
	for (j = 0; sf_cap * 10 < 1000; j++)
		sf_cap *= 10;

	/* The remainder counts 1024ths: make it thousandths. */
	if (units == STRING_UNITS_2) {
		remainder *= 1000;
		remainder >>= 10;
	}

	/* Round at the first digit that is not printed. */
	remainder += rounding[j];
	if (remainder >= 1000) {
		remainder -= 1000;
		size += 1;
	}

	if (j) {
		snprintf(tmp, sizeof(tmp), ".%03u", remainder);
		tmp[j + 1] = '\0';
	}

out:
	if (i >= ARRAY_SIZE(units_2))
		unit = "UNK";
	else
		unit = units_str[units][i];

	snprintf(buf, len, "%u%s %s", (u32)size, tmp, unit);
}

static const char hex_digits[] = "0123456789abcdef";

/* Output of the escaper: counts every byte, stores those that fit. */
struct escape_out {
	char *dst;
	size_t osz;
	size_t n;
};

static inline void out_put(struct escape_out *o, char c)
{
	if (o->n < o->osz)
		o->dst[o->n] = c;
	o->n++;
}

static bool escape_space(unsigned char c, struct escape_out *o)
{
	char to;

	switch (c) {
	case '\n':
		to = 'n';
		break;
	case '\r':
		to = 'r';
		break;
	case '\t':
		to = 't';
		break;
	case '\v':
		to = 'v';
		break;
	case '\f':
		to = 'f';
		break;
	default:
		return false;
	}
	out_put(o, '\\');
	out_put(o, to);
	return true;
}

static bool escape_special(unsigned char c, struct escape_out *o)
{
	char to;

	switch (c) {
	case '\\':
		to = '\\';
		break;
	case '\a':
		to = 'a';
		break;
	case '\e':
		to = 'e';
		break;
	default:
		return false;
	}
	out_put(o, '\\');
	out_put(o, to);
	return true;
}

static bool escape_null(unsigned char c, struct escape_out *o)
{
	if (c)
		return false;
	out_put(o, '\\');
	out_put(o, '0');
	return true;
}

static void escape_octal(unsigned char c, struct escape_out *o)
{
	out_put(o, '\\');
	out_put(o, (char)('0' + ((c >> 6) & 07)));
	out_put(o, (char)('0' + ((c >> 3) & 07)));
	out_put(o, (char)('0' + (c & 07)));
}

static void escape_hex(unsigned char c, struct escape_out *o)
{
	out_put(o, '\\');
	out_put(o, 'x');
	out_put(o, hex_digits[c >> 4]);
	out_put(o, hex_digits[c & 0xf]);
}

/* Whether c is one of the characters of the (non-empty) set only; the
 * set's terminating NUL is not a member. */
static bool in_only_set(unsigned char c, const char *only)
{
	for (; *only; only++)
		if ((unsigned char)*only == c)
			return true;
	return false;
}

/*
 * Escapes isz bytes of src into dst, storing at most osz bytes and no NUL.
 * Returns the size the whole output needs, so a first call with osz 0
 * measures it.
 */
int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only)
{
	struct escape_out o = { dst, osz, 0 };
	bool is_dict = only && *only;

	while (isz--) {
		unsigned char c = *src++;

		/* Printable bytes under ESCAPE_NP, and bytes outside the only
		 * set, pass through; so does a byte no class takes. */
		if (!((flags & ESCAPE_NP) && isprint(c)) && !(is_dict && !in_only_set(c, only))) {
			if ((flags & ESCAPE_SPACE) && escape_space(c, &o))
				continue;
			if ((flags & ESCAPE_SPECIAL) && escape_special(c, &o))
				continue;
			if ((flags & ESCAPE_NULL) && escape_null(c, &o))
				continue;
			/* The catch-all forms come last. */
			if (flags & ESCAPE_OCTAL) {
				escape_octal(c, &o);
				continue;
			}
			if (flags & ESCAPE_HEX) {
				escape_hex(c, &o);
				continue;
			}
		}
		out_put(&o, (char)c);
	}
	return (int)o.n;
}

static bool unescape_space(char **src, char **dst)
{
	char *p = *dst, *q = *src;

	switch (*q) {
	case 'n':
		*p = '\n';
		break;
	case 'r':
		*p = '\r';
		break;
	case 't':
		*p = '\t';
		break;
	case 'v':
		*p = '\v';
		break;
	case 'f':
		*p = '\f';
		break;
	default:
		return false;
	}
	*dst += 1;
	*src += 1;
	return true;
}

/* One to three octal digits; a further digit is read only while the value
 * is below 32, so the byte cannot overflow. */
static bool unescape_octal(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	u8 num;

	if (!isodigit(*q))
		return false;

	num = (*q++) & 7;
	while (num < 32 && isodigit(*q) && (q - *src < 3)) {
		num <<= 3;
		num += (*q++) & 7;
	}
	*p = (char)num;
	*dst += 1;
	*src = q;
	return true;
}

static int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c = _tolower(c);
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

/* "x" and one or two hex digits. */
static bool unescape_hex(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	int digit;
	u8 num;

	if (*q++ != 'x')
		return false;

	digit = hex_value(*q++);
	if (digit < 0)
		return false;
	num = (u8)digit;

	digit = hex_value(*q);
	if (digit >= 0) {
		q++;
		num = (u8)((num << 4) | digit);
	}
	*p = (char)num;
	*dst += 1;
	*src = q;
	return true;
}

static bool unescape_special(char **src, char **dst)
{
	char *p = *dst, *q = *src;

	switch (*q) {
	case '\"':
		*p = '\"';
		break;
	case '\\':
		*p = '\\';
		break;
	case 'a':
		*p = '\a';
		break;
	case 'e':
		*p = '\e';
		break;
	default:
		return false;
	}
	*dst += 1;
	*src += 1;
	return true;
}

/*
 * Decodes the escapes of the selected classes from src into dst (which
 * may be src itself) of size bytes, always NUL-terminated.  An escape that
 * no selected class decodes is copied as it stands.  Returns the length
 * without the NUL.
 */
int string_unescape(char *src, char *dst, size_t size, unsigned int flags)
{
	char *out = dst;

	/* No room even for the terminator. */
	if (!size)
		return 0;

	while (*src && --size) {
		if (src[0] == '\\' && src[1] != '\0' && size > 1) {
			src++;
			size--;

			if ((flags & UNESCAPE_SPACE) && unescape_space(&src, &out))
				continue;
			if ((flags & UNESCAPE_OCTAL) && unescape_octal(&src, &out))
				continue;
			if ((flags & UNESCAPE_HEX) && unescape_hex(&src, &out))
				continue;
			if ((flags & UNESCAPE_SPECIAL) && unescape_special(&src, &out))
				continue;

			*out++ = '\\';
		}
		*out++ = *src++;
	}
	*out = '\0';

	return (int)(out - dst);
}

/* A copy safe to print between double quotes on one line: control
 * characters that format text, the backslash and the quote become hex
 * escapes. */
char *kstrdup_quotable(const char *src, gfp_t gfp)
{
	static const char esc[] = "\f\n\r\t\v\a\e\\\"";
	const unsigned int flags = ESCAPE_HEX;
	size_t slen, dlen;
	char *dst;

	if (!src)
		return nullptr;
	slen = strlen(src);

	dlen = string_escape_mem(src, slen, nullptr, 0, flags, esc);
	dst = (char *)kmalloc(dlen + 1, gfp);
	if (!dst)
		return nullptr;

	WARN_ON((size_t)string_escape_mem(src, slen, dst, dlen, flags, esc) != dlen);
	dst[dlen] = '\0';

	return dst;
}

/* The task's command line with its arguments joined by blanks, quoted. */
char *kstrdup_quotable_cmdline(struct task_struct *task, gfp_t gfp)
{
	enum { WORK_SIZE = 4096 };
	char *buffer, *quoted;
	int i, res;

	buffer = (char *)kmalloc(WORK_SIZE, gfp);
	if (!buffer)
		return nullptr;

	res = get_cmdline(task, buffer, WORK_SIZE - 1);
	if (res < 0)
		res = 0;
	buffer[res] = '\0';

	/* Drop trailing NULs, leaving res at the last non-NUL byte. */
	while (--res >= 0 && buffer[res] == '\0')
		;

	/* The NULs between arguments become blanks. */
	for (i = 0; i <= res; i++)
		if (buffer[i] == '\0')
			buffer[i] = ' ';

	quoted = kstrdup_quotable(buffer, gfp);
	kfree(buffer);
	return quoted;
}

/* The file's path, quoted; the fall-back texts are allocated copies too,
 * so the caller always frees the result. */
char *kstrdup_quotable_file(struct file *file, gfp_t gfp)
{
	/* A full path and the " (deleted)" that may follow it. */
	enum { WORK_SIZE = 4096 + 11 };
	char *temp, *pathname;

	if (!file)
		return kstrdup("<unknown>", gfp);

	temp = (char *)kmalloc(WORK_SIZE, gfp);
	if (!temp)
		return kstrdup("<no_memory>", gfp);

	pathname = file_path(file, temp, WORK_SIZE);
	if (IS_ERR(pathname))
		pathname = kstrdup("<too_long>", gfp);
	else
		pathname = kstrdup_quotable(pathname, gfp);

	kfree(temp);
	return pathname;
}

KOVRA_END_DECLS
