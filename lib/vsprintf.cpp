/* The formatted output engine.
 *
 * format_decode() turns one directive (or one run of literal text) into a
 * printf_spec; the loops below fetch the directive's argument and hand it
 * to a renderer.  vbin_printf() and bstr_printf() split the same work in
 * two: the first stores only the arguments in a compact record, the
 * second renders the record later.  Nothing here allocates or sleeps. */
#include <kovra/export.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/ctype.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <asm/page.h>
#include "vsprintf.h"

KOVRA_BEGIN_DECLS

static const char hex_asc_upper[] = "0123456789ABCDEF";

/* Entry n holds the two ASCII digits of n, ones in the low byte: stored
 * little-endian it writes them in the reverse order numbers are built. */
static const u16 decpair[100] = {
	0x3030, 0x3031, 0x3032, 0x3033, 0x3034, 0x3035, 0x3036, 0x3037, 0x3038, 0x3039,
	0x3130, 0x3131, 0x3132, 0x3133, 0x3134, 0x3135, 0x3136, 0x3137, 0x3138, 0x3139,
	0x3230, 0x3231, 0x3232, 0x3233, 0x3234, 0x3235, 0x3236, 0x3237, 0x3238, 0x3239,
	0x3330, 0x3331, 0x3332, 0x3333, 0x3334, 0x3335, 0x3336, 0x3337, 0x3338, 0x3339,
	0x3430, 0x3431, 0x3432, 0x3433, 0x3434, 0x3435, 0x3436, 0x3437, 0x3438, 0x3439,
	0x3530, 0x3531, 0x3532, 0x3533, 0x3534, 0x3535, 0x3536, 0x3537, 0x3538, 0x3539,
	0x3630, 0x3631, 0x3632, 0x3633, 0x3634, 0x3635, 0x3636, 0x3637, 0x3638, 0x3639,
	0x3730, 0x3731, 0x3732, 0x3733, 0x3734, 0x3735, 0x3736, 0x3737, 0x3738, 0x3739,
	0x3830, 0x3831, 0x3832, 0x3833, 0x3834, 0x3835, 0x3836, 0x3837, 0x3838, 0x3839,
	0x3930, 0x3931, 0x3932, 0x3933, 0x3934, 0x3935, 0x3936, 0x3937, 0x3938, 0x3939,
};

static inline char *put_pair(char *buf, unsigned int n)
{
	__builtin_memcpy(buf, &decpair[n], 2);
	return buf + 2;
}

/* Quotients by 100 without a division: exact for x < 10^8, and for the
 * second form for x <= 43698. */
static inline unsigned int div100(unsigned int x)
{
	return (unsigned int)((x * 0x28f5c29ULL) >> 32);
}

static inline unsigned int div100_small(unsigned int x)
{
	return (x * 0x147b) >> 19;
}

/* Digits of 0 <= r < 10^8, stopping at the last significant one (a zero
 * still gives "0"). */
static char *put_dec_trunc8(char *buf, unsigned int r)
{
	unsigned int q;

	if (r < 100)
		goto out_r;
	q = div100(r);
	buf = put_pair(buf, r - 100 * q);
	/* 1 <= q < 10^6 */
	if (q < 100)
		goto out_q;
	r = div100(q);
	buf = put_pair(buf, q - 100 * r);
	/* 1 <= r < 10^4 */
	if (r < 100)
		goto out_r;
	q = div100_small(r);
	buf = put_pair(buf, r - 100 * q);
out_q:
	r = q;
out_r:
	/* 0 <= r < 100: one digit is enough below 10. */
	__builtin_memcpy(buf, &decpair[r], 2);
	return buf + (r < 10 ? 1 : 2);
}

/* Exactly eight digits of 0 <= r < 10^8. */
static char *put_dec_full8(char *buf, unsigned int r)
{
	unsigned int q;

	q = div100(r);
	buf = put_pair(buf, r - 100 * q);
	r = div100(q);
	buf = put_pair(buf, q - 100 * r);
	q = div100_small(r);
	buf = put_pair(buf, r - 100 * q);
	return put_pair(buf, q);
}

char *put_dec(char *buf, unsigned long long n)
{
	/* At most two real divisions: 2^64 / 10^16 is below 10^8. */
	if (n >= 100000000ULL) {
		buf = put_dec_full8(buf, (unsigned int)(n % 100000000ULL));
		n /= 100000000ULL;
	}
	if (n >= 100000000ULL) {
		buf = put_dec_full8(buf, (unsigned int)(n % 100000000ULL));
		n /= 100000000ULL;
	}
	return put_dec_trunc8(buf, (unsigned int)n);
}

int num_to_str(char *buf, int size, unsigned long long num)
{
	char tmp[sizeof(num) * 3];
	int idx, len;

	len = (int)(put_dec(tmp, num) - tmp);
	if (len > size)
		return 0;
	for (idx = 0; idx < len; ++idx)
		buf[idx] = tmp[len - idx - 1];
	return len;
}

static inline void put_char(char **bufp, char *end, char c)
{
	if (*bufp < end)
		**bufp = c;
	++*bufp;
}

char *number(char *buf, char *end, unsigned long long num, struct printf_spec spec)
{
	char tmp[3 * sizeof(num)];
	char sign;
	char locase;
	bool need_pfx = (spec.flags & SPECIAL) && spec.base != 10;
	int i;
	bool is_zero = num == 0;
	int field_width = spec.field_width;
	int precision = spec.precision;

	/* OR-ing the case bit into a digit leaves it alone and lowers a
	 * letter. */
	locase = (char)(spec.flags & SMALL);
	if (spec.flags & LEFT)
		spec.flags &= ~ZEROPAD;
	sign = 0;
	if (spec.flags & SIGN) {
		if ((long long)num < 0) {
			sign = '-';
			num = -(long long)num;
			field_width--;
		} else if (spec.flags & PLUS) {
			sign = '+';
			field_width--;
		} else if (spec.flags & SPACE) {
			sign = ' ';
			field_width--;
		}
	}
	if (need_pfx) {
		if (spec.base == 16)
			field_width -= 2;
		else if (!is_zero)
			field_width--;
	}

	/* Digits, least significant first. */
	i = 0;
	if (num < spec.base) {
		tmp[i++] = hex_asc_upper[num] | locase;
	} else if (spec.base != 10) {
		unsigned int mask = spec.base - 1;
		int shift = spec.base == 16 ? 4 : 3;

		do {
			tmp[i++] = hex_asc_upper[(unsigned char)num & mask] | locase;
			num >>= shift;
		} while (num);
	} else {
		i = (int)(put_dec(tmp, num) - tmp);
	}

	/* A precision never cuts digits: %2d of 100 is "100". */
	if (i > precision)
		precision = i;
	field_width -= precision;
	if (!(spec.flags & (ZEROPAD | LEFT))) {
		while (--field_width >= 0)
			put_char(&buf, end, ' ');
	}
	if (sign)
		put_char(&buf, end, sign);
	if (need_pfx) {
		if (spec.base == 16 || !is_zero)
			put_char(&buf, end, '0');
		if (spec.base == 16)
			put_char(&buf, end, 'X' | locase);
	}
	if (!(spec.flags & LEFT)) {
		char c = ' ' + (spec.flags & ZEROPAD);

		while (--field_width >= 0)
			put_char(&buf, end, c);
	}
	while (i <= --precision)
		put_char(&buf, end, '0');
	while (--i >= 0)
		put_char(&buf, end, tmp[i]);
	while (--field_width >= 0)
		put_char(&buf, end, ' ');
	return buf;
}

char *special_hex_number(char *buf, char *end, unsigned long long num, int size)
{
	struct printf_spec spec;

	spec.type = FORMAT_TYPE_PTR;
	spec.field_width = 2 + 2 * size;	/* 0x + hex */
	spec.flags = SPECIAL | SMALL | ZEROPAD;
	spec.base = 16;
	spec.precision = -1;
	return number(buf, end, num, spec);
}

/* Shifts the len bytes at buf right by spaces within [buf, end) and fills
 * the gap with blanks; what no longer fits is dropped. */
static void move_right(char *buf, char *end, unsigned int len, unsigned int spaces)
{
	size_t size;

	if (buf >= end)
		return;
	size = end - buf;
	if (size <= spaces) {
		memset(buf, ' ', size);
		return;
	}
	if (len) {
		if (len > size - spaces)
			len = (unsigned int)(size - spaces);
		memmove(buf + spaces, buf, len);
	}
	memset(buf, ' ', spaces);
}

/* The n bytes before buf have been written (or counted): pad them out to
 * the field width, on the left unless left-justified. */
char *widen_string(char *buf, int n, char *end, struct printf_spec spec)
{
	unsigned int spaces;

	if (likely(n >= spec.field_width))
		return buf;
	spaces = spec.field_width - n;
	if (!(spec.flags & LEFT)) {
		move_right(buf - n, end, n, spaces);
		return buf + spaces;
	}
	while (spaces--)
		put_char(&buf, end, ' ');
	return buf;
}

char *string(char *buf, char *end, const char *s, struct printf_spec spec)
{
	int len = 0;
	size_t lim = spec.precision;	/* -1 becomes "no limit" */

	if ((unsigned long)s < PAGE_SIZE)
		s = "(null)";
	while (lim--) {
		char c = *s++;

		if (!c)
			break;
		put_char(&buf, end, c);
		++len;
	}
	return widen_string(buf, len, end, spec);
}

static int skip_atoi(const char **s)
{
	int i = 0;

	do {
		i = i * 10 + *((*s)++) - '0';
	} while (isdigit(**s));
	return i;
}

void set_field_width(struct printf_spec *spec, int width)
{
	spec->field_width = width;
	if (WARN_ONCE(spec->field_width != width, "field width %d too large", width))
		spec->field_width = clamp(width, -FIELD_WIDTH_MAX, FIELD_WIDTH_MAX);
}

void set_precision(struct printf_spec *spec, int prec)
{
	spec->precision = prec;
	if (WARN_ONCE(spec->precision != prec, "precision %d too large", prec))
		spec->precision = clamp(prec, 0, PRECISION_MAX);
}

/* Decodes the directive (or run of literal text) at fmt into *spec and
 * returns the number of format characters it took.  A "*" width or
 * precision ends the call early; the caller stores the argument and calls
 * again, and decoding resumes where it stopped. */
static int format_decode(const char *fmt, struct printf_spec *spec)
{
	const char *start = fmt;
	char qualifier;

	if (spec->type == FORMAT_TYPE_WIDTH) {
		if (spec->field_width < 0) {
			spec->field_width = -spec->field_width;
			spec->flags |= LEFT;
		}
		spec->type = FORMAT_TYPE_NONE;
		goto precision;
	}
	if (spec->type == FORMAT_TYPE_PRECISION) {
		if (spec->precision < 0)
			spec->precision = 0;
		spec->type = FORMAT_TYPE_NONE;
		goto qualifier;
	}

	spec->type = FORMAT_TYPE_NONE;
	for (; *fmt; ++fmt)
		if (*fmt == '%')
			break;
	/* Literal text up to the next directive. */
	if (fmt != start || !*fmt)
		return (int)(fmt - start);

	spec->flags = 0;
	for (;;) {
		bool found = true;

		++fmt;	/* the first pass skips the '%' */
		switch (*fmt) {
		case '-': spec->flags |= LEFT; break;
		case '+': spec->flags |= PLUS; break;
		case ' ': spec->flags |= SPACE; break;
		case '#': spec->flags |= SPECIAL; break;
		case '0': spec->flags |= ZEROPAD; break;
		default: found = false;
		}
		if (!found)
			break;
	}

	spec->field_width = -1;
	if (isdigit(*fmt)) {
		spec->field_width = skip_atoi(&fmt);
	} else if (*fmt == '*') {
		spec->type = FORMAT_TYPE_WIDTH;
		return (int)(++fmt - start);
	}

precision:
	spec->precision = -1;
	if (*fmt == '.') {
		++fmt;
		if (isdigit(*fmt)) {
			spec->precision = skip_atoi(&fmt);
			if (spec->precision < 0)
				spec->precision = 0;
		} else if (*fmt == '*') {
			spec->type = FORMAT_TYPE_PRECISION;
			return (int)(++fmt - start);
		}
	}

qualifier:
	qualifier = 0;
	if (*fmt == 'h' || _tolower(*fmt) == 'l' || _tolower(*fmt) == 'z' || *fmt == 't') {
		qualifier = *fmt++;
		if (unlikely(qualifier == *fmt)) {
			if (qualifier == 'l') {
				qualifier = 'L';
				++fmt;
			} else if (qualifier == 'h') {
				qualifier = 'H';
				++fmt;
			}
		}
	}

	spec->base = 10;
	switch (*fmt) {
	case 'c':
		spec->type = FORMAT_TYPE_CHAR;
		return (int)(++fmt - start);
	case 's':
		spec->type = FORMAT_TYPE_STR;
		return (int)(++fmt - start);
	case 'p':
		/* The extension letters stay in the format for pointer(). */
		spec->type = FORMAT_TYPE_PTR;
		return (int)(++fmt - start);
	case '%':
		spec->type = FORMAT_TYPE_PERCENT_CHAR;
		return (int)(++fmt - start);
	case 'o':
		spec->base = 8;
		break;
	case 'x':
		spec->flags |= SMALL;
		[[fallthrough]];
	case 'X':
		spec->base = 16;
		break;
	case 'd':
	case 'i':
		spec->flags |= SIGN;
		break;
	case 'u':
		break;
	default:
		/* Including %n: writing through an argument is never
		 * supported. */
		WARN_ONCE(1, "Please remove unsupported %%%c in format string\n", *fmt);
		spec->type = FORMAT_TYPE_INVALID;
		return (int)(fmt - start);
	}

	if (qualifier == 'L')
		spec->type = FORMAT_TYPE_LONG_LONG;
	else if (qualifier == 'l')
		spec->type = FORMAT_TYPE_ULONG + (spec->flags & SIGN);
	else if (_tolower(qualifier) == 'z')
		spec->type = FORMAT_TYPE_SIZE_T;
	else if (qualifier == 't')
		spec->type = FORMAT_TYPE_PTRDIFF;
	else if (qualifier == 'H')
		spec->type = FORMAT_TYPE_UBYTE + (spec->flags & SIGN);
	else if (qualifier == 'h')
		spec->type = FORMAT_TYPE_USHORT + (spec->flags & SIGN);
	else
		spec->type = FORMAT_TYPE_UINT + (spec->flags & SIGN);

	return (int)(++fmt - start);
}

/* The end of the output buffer; a buffer that would wrap past the top of
 * the address space ends at the last address. */
static char *buffer_end(char *buf, size_t size)
{
	if ((unsigned long)buf + size < (unsigned long)buf)
		return (char *)-1UL;
	return buf + size;
}

static char *copy_literal(char *str, char *end, const char *text, int len)
{
	if (str < end) {
		size_t copy = len;

		if (copy > (size_t)(end - str))
			copy = end - str;
		memcpy(str, text, copy);
	}
	return str + len;
}

static char *put_padded_char(char *str, char *end, char c, struct printf_spec *spec)
{
	if (!(spec->flags & LEFT)) {
		while (--spec->field_width > 0)
			put_char(&str, end, ' ');
	}
	put_char(&str, end, c);
	while (--spec->field_width > 0)
		put_char(&str, end, ' ');
	return str;
}

static void terminate(char *buf, size_t size, char *str, char *end)
{
	if (size > 0) {
		if (str < end)
			*str = '\0';
		else
			end[-1] = '\0';
	}
}

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	unsigned long long num;
	char *str, *end;
	struct printf_spec spec = {};

	/* Sizes that do not fit an int are callers' mistakes, not unknown
	 * buffer sizes. */
	if (WARN_ON_ONCE(size > INT_MAX))
		return 0;

	str = buf;
	end = buffer_end(buf, size);

	while (*fmt) {
		const char *old_fmt = fmt;
		int read = format_decode(fmt, &spec);

		fmt += read;
		switch (spec.type) {
		case FORMAT_TYPE_NONE:
			str = copy_literal(str, end, old_fmt, read);
			break;
		case FORMAT_TYPE_WIDTH:
			set_field_width(&spec, va_arg(args, int));
			break;
		case FORMAT_TYPE_PRECISION:
			set_precision(&spec, va_arg(args, int));
			break;
		case FORMAT_TYPE_CHAR:
			str = put_padded_char(str, end, (unsigned char)va_arg(args, int), &spec);
			break;
		case FORMAT_TYPE_STR:
			str = string(str, end, va_arg(args, char *), spec);
			break;
		case FORMAT_TYPE_PTR:
			str = pointer(fmt, str, end, va_arg(args, void *), spec);
			while (isalnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			put_char(&str, end, '%');
			break;
		case FORMAT_TYPE_INVALID:
			/* The arguments after an unknown directive cannot be
			 * fetched safely: stop here. */
			goto out;
		default:
			switch (spec.type) {
			case FORMAT_TYPE_LONG_LONG:
				num = va_arg(args, long long);
				break;
			case FORMAT_TYPE_ULONG:
				num = va_arg(args, unsigned long);
				break;
			case FORMAT_TYPE_LONG:
				num = va_arg(args, long);
				break;
			case FORMAT_TYPE_SIZE_T:
				if (spec.flags & SIGN)
					num = va_arg(args, ssize_t);
				else
					num = va_arg(args, size_t);
				break;
			case FORMAT_TYPE_PTRDIFF:
				num = va_arg(args, ptrdiff_t);
				break;
			case FORMAT_TYPE_UBYTE:
				num = (unsigned char)va_arg(args, int);
				break;
			case FORMAT_TYPE_BYTE:
				num = (signed char)va_arg(args, int);
				break;
			case FORMAT_TYPE_USHORT:
				num = (unsigned short)va_arg(args, int);
				break;
			case FORMAT_TYPE_SHORT:
				num = (short)va_arg(args, int);
				break;
			case FORMAT_TYPE_INT:
				num = (int)va_arg(args, int);
				break;
			default:
				num = va_arg(args, unsigned int);
			}
			str = number(str, end, num, spec);
		}
	}
out:
	terminate(buf, size, str, end);
	return (int)(str - buf);
}
EXPORT_SYMBOL(vsnprintf);

int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int i = vsnprintf(buf, size, fmt, args);

	if (likely((size_t)i < size))
		return i;
	if (size != 0)
		return (int)(size - 1);
	return 0;
}
EXPORT_SYMBOL(vscnprintf);

int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}
EXPORT_SYMBOL(snprintf);

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}
EXPORT_SYMBOL(scnprintf);

int vsprintf(char *buf, const char *fmt, va_list args)
{
	return vsnprintf(buf, INT_MAX, fmt, args);
}
EXPORT_SYMBOL(vsprintf);

int sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vsnprintf(buf, INT_MAX, fmt, args);
	va_end(args);
	return i;
}
EXPORT_SYMBOL(sprintf);

/*
 * The binary argument record.  Each argument sits at the next offset
 * aligned to its own size, except that 8-byte values are stored as two
 * 32-bit halves (low first) aligned to 4.  Strings are stored whole with
 * their NUL and no alignment.  An argument is stored only when it fits,
 * but the offset always advances, so the result tells the size needed.
 */

static inline size_t align_up(size_t off, size_t a)
{
	return (off + a - 1) & ~(a - 1);
}

struct bin_writer {
	char *base;
	size_t size;	/* bytes */
	size_t pos;
};

static void bin_put(struct bin_writer *w, unsigned long long v, size_t width)
{
	if (width == 8) {
		u32 halves[2] = { (u32)v, (u32)(v >> 32) };

		w->pos = align_up(w->pos, 4);
		if (w->pos + 8 <= w->size)
			__builtin_memcpy(w->base + w->pos, halves, 8);
	} else {
		w->pos = align_up(w->pos, width);
		if (w->pos + width <= w->size) {
			if (width == 4) {
				u32 x = (u32)v;
				__builtin_memcpy(w->base + w->pos, &x, 4);
			} else if (width == 2) {
				u16 x = (u16)v;
				__builtin_memcpy(w->base + w->pos, &x, 2);
			} else {
				w->base[w->pos] = (char)v;
			}
		}
	}
	w->pos += width;
}

int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args)
{
	struct printf_spec spec = {};
	struct bin_writer w = { (char *)bin_buf, size * sizeof(u32), 0 };

	while (*fmt) {
		fmt += format_decode(fmt, &spec);
		switch (spec.type) {
		case FORMAT_TYPE_NONE:
		case FORMAT_TYPE_PERCENT_CHAR:
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		case FORMAT_TYPE_WIDTH:
		case FORMAT_TYPE_PRECISION:
			bin_put(&w, (unsigned int)va_arg(args, int), 4);
			break;
		case FORMAT_TYPE_CHAR:
			bin_put(&w, (unsigned int)va_arg(args, int), 1);
			break;
		case FORMAT_TYPE_STR: {
			const char *s = va_arg(args, char *);
			size_t len;

			if ((unsigned long)s > (unsigned long)-PAGE_SIZE || (unsigned long)s < PAGE_SIZE)
				s = "(null)";
			len = strlen(s) + 1;
			if (w.pos + len <= w.size)
				memcpy(w.base + w.pos, s, len);
			w.pos += len;
			break;
		}
		case FORMAT_TYPE_PTR:
			bin_put(&w, (unsigned long)va_arg(args, void *), 8);
			while (isalnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_LONG_LONG:
			bin_put(&w, va_arg(args, long long), 8);
			break;
		case FORMAT_TYPE_ULONG:
		case FORMAT_TYPE_LONG:
			bin_put(&w, va_arg(args, unsigned long), 8);
			break;
		case FORMAT_TYPE_SIZE_T:
			bin_put(&w, va_arg(args, size_t), 8);
			break;
		case FORMAT_TYPE_PTRDIFF:
			bin_put(&w, va_arg(args, ptrdiff_t), 8);
			break;
		case FORMAT_TYPE_UBYTE:
		case FORMAT_TYPE_BYTE:
			bin_put(&w, (unsigned int)va_arg(args, int), 1);
			break;
		case FORMAT_TYPE_USHORT:
		case FORMAT_TYPE_SHORT:
			bin_put(&w, (unsigned int)va_arg(args, int), 2);
			break;
		default:
			bin_put(&w, (unsigned int)va_arg(args, int), 4);
		}
	}
out:
	return (int)(align_up(w.pos, 4) / sizeof(u32));
}
EXPORT_SYMBOL(vbin_printf);

int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int ret;

	va_start(args, fmt);
	ret = vbin_printf(bin_buf, size, fmt, args);
	va_end(args);
	return ret;
}
EXPORT_SYMBOL(bprintf);

struct bin_reader {
	const char *base;
	size_t pos;
};

static unsigned long long bin_get(struct bin_reader *r, size_t width)
{
	unsigned long long v;

	if (width == 8) {
		u32 halves[2];

		r->pos = align_up(r->pos, 4);
		__builtin_memcpy(halves, r->base + r->pos, 8);
		v = halves[0] | ((unsigned long long)halves[1] << 32);
	} else {
		r->pos = align_up(r->pos, width);
		if (width == 4) {
			u32 x;
			__builtin_memcpy(&x, r->base + r->pos, 4);
			v = x;
		} else if (width == 2) {
			u16 x;
			__builtin_memcpy(&x, r->base + r->pos, 2);
			v = x;
		} else {
			v = (unsigned char)r->base[r->pos];
		}
	}
	r->pos += width;
	return v;
}

int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf)
{
	struct printf_spec spec = {};
	struct bin_reader r = { (const char *)bin_buf, 0 };
	char *str, *end;

	if (WARN_ON_ONCE(size > INT_MAX))
		return 0;

	str = buf;
	end = buffer_end(buf, size);

	while (*fmt) {
		const char *old_fmt = fmt;
		int read = format_decode(fmt, &spec);
		unsigned long long num;

		fmt += read;
		switch (spec.type) {
		case FORMAT_TYPE_NONE:
			str = copy_literal(str, end, old_fmt, read);
			break;
		case FORMAT_TYPE_WIDTH:
			set_field_width(&spec, (int)bin_get(&r, 4));
			break;
		case FORMAT_TYPE_PRECISION:
			set_precision(&spec, (int)bin_get(&r, 4));
			break;
		case FORMAT_TYPE_CHAR:
			str = put_padded_char(str, end, (char)bin_get(&r, 1), &spec);
			break;
		case FORMAT_TYPE_STR: {
			const char *s = r.base + r.pos;

			r.pos += strlen(s) + 1;
			str = string(str, end, s, spec);
			break;
		}
		case FORMAT_TYPE_PTR:
			str = pointer(fmt, str, end, (void *)(unsigned long)bin_get(&r, 8), spec);
			while (isalnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			put_char(&str, end, '%');
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		default:
			switch (spec.type) {
			case FORMAT_TYPE_LONG_LONG:
			case FORMAT_TYPE_ULONG:
			case FORMAT_TYPE_LONG:
			case FORMAT_TYPE_SIZE_T:
			case FORMAT_TYPE_PTRDIFF:
				num = bin_get(&r, 8);
				break;
			case FORMAT_TYPE_UBYTE:
				num = (unsigned char)bin_get(&r, 1);
				break;
			case FORMAT_TYPE_BYTE:
				num = (signed char)bin_get(&r, 1);
				break;
			case FORMAT_TYPE_USHORT:
				num = (unsigned short)bin_get(&r, 2);
				break;
			case FORMAT_TYPE_SHORT:
				num = (short)bin_get(&r, 2);
				break;
			case FORMAT_TYPE_UINT:
				num = (unsigned int)bin_get(&r, 4);
				break;
			default:
				num = (int)bin_get(&r, 4);
			}
			str = number(str, end, num, spec);
		}
	}
out:
	terminate(buf, size, str, end);
	return (int)(str - buf);
}
EXPORT_SYMBOL(bstr_printf);

KOVRA_END_DECLS
