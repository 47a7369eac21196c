/* Lenient number readers and the formatted-input scanner.  Parsers of
 * boot options, match tables and device text take a number off the front
 * of a string and go on from where it ended; nothing here reports an error
 * beyond the count of fields that were stored. */
#include <kovra/export.h>
#include <kovra/kstrtox.h>
#include <kovra/sprintf.h>
#include <kovra/ctype.h>
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base)
{
	unsigned long long result;
	unsigned int rv;

	cp = _parse_integer_fixup_radix(cp, &base);
	rv = _parse_integer(cp, base, &result);
	/* Overflow wraps silently: only the count of digits matters here. */
	cp += (rv & ~KSTRTOX_OVERFLOW);
	if (endp)
		*endp = (char *)cp;
	return result;
}
EXPORT_SYMBOL(simple_strtoull);

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	return simple_strtoull(cp, endp, base);
}
EXPORT_SYMBOL(simple_strtoul);

long simple_strtol(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return -(long)simple_strtoul(cp + 1, endp, base);
	return (long)simple_strtoul(cp, endp, base);
}
EXPORT_SYMBOL(simple_strtol);

long long simple_strtoll(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return -(long long)simple_strtoull(cp + 1, endp, base);
	return (long long)simple_strtoull(cp, endp, base);
}
EXPORT_SYMBOL(simple_strtoll);

/* Reads a field width; held in 16 bits like the widths themselves, so
 * absurd widths come out non-positive and stop the scan. */
static short skip_atoi(const char **s)
{
	unsigned short i = 0;

	while (isdigit(**s))
		i = (unsigned short)(i * 10 + *((*s)++) - '0');
	return (short)i;
}

static const char *skip_ws(const char *s)
{
	while (isspace(*s))
		s++;
	return s;
}

/* Whether c may start a number of the given base (0: detected later, any
 * decimal digit is a valid start). */
static bool starts_number(char c, unsigned int base)
{
	switch (base) {
	case 16:
		return isxdigit(c);
	case 8:
		return c >= '0' && c <= '7';
	default:
		return isdigit(c);
	}
}

int vsscanf(const char *buf, const char *fmt, va_list args)
{
	const char *str = buf;
	char *next;
	int num = 0;
	int qualifier;
	unsigned int base;
	union {
		long long s;
		unsigned long long u;
	} val;
	short field_width;
	bool is_sign;

	while (*fmt) {
		/* White space in the format matches any amount of white space,
		 * none included, in the input. */
		if (isspace(*fmt)) {
			fmt = skip_ws(++fmt);
			str = skip_ws(str);
		}

		/* Anything that is not a directive must match exactly. */
		if (*fmt != '%' && *fmt) {
			if (*fmt++ != *str++)
				break;
			continue;
		}

		if (!*fmt)
			break;
		++fmt;

		/* A skipped field: up to the next white space in both. */
		if (*fmt == '*') {
			if (!*str)
				break;
			while (!isspace(*fmt) && *fmt != '%' && *fmt)
				fmt++;
			while (!isspace(*str) && *str)
				str++;
			continue;
		}

		field_width = -1;
		if (isdigit(*fmt)) {
			field_width = skip_atoi(&fmt);
			if (field_width <= 0)
				break;
		}

		qualifier = -1;
		if (*fmt == 'h' || _tolower(*fmt) == 'l' || _tolower(*fmt) == 'z') {
			qualifier = *fmt++;
			if (unlikely(qualifier == *fmt)) {
				if (qualifier == 'h') {
					qualifier = 'H';
					fmt++;
				} else if (qualifier == 'l') {
					qualifier = 'L';
					fmt++;
				}
			}
		}

		if (!*fmt)
			break;

		if (*fmt == 'n') {
			*va_arg(args, int *) = (int)(str - buf);
			++fmt;
			continue;
		}

		if (!*str)
			break;

		base = 10;
		is_sign = false;

		switch (*fmt++) {
		case 'c': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = 1;
			do {
				*s++ = *str++;
			} while (--field_width > 0 && *str);
			num++;
			continue;
		}
		case 's': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = SHRT_MAX;
			str = skip_ws(str);
			while (*str && !isspace(*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case '[': {
			char *s = va_arg(args, char *);
			bool set[256] = {};
			unsigned int len = 0;
			bool negate = (*fmt == '^');

			/* A scan set needs a width to bound the copy. */
			if (field_width == -1)
				return num;
			if (negate)
				++fmt;
			for (; *fmt && *fmt != ']'; ++fmt, ++len)
				set[(unsigned char)*fmt] = true;
			if (!*fmt || !len)
				return num;
			++fmt;
			if (negate) {
				for (bool &b : set)
					b = !b;
				/* The end of the input is never a member. */
				set[0] = false;
			}
			if (!set[(unsigned char)*str])
				return num;
			while (set[(unsigned char)*str] && field_width--)
				*s++ = *str++;
			*s = '\0';
			++num;
			continue;
		}
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'i':
			base = 0;
			[[fallthrough]];
		case 'd':
			is_sign = true;
			[[fallthrough]];
		case 'u':
			break;
		case '%':
			if (*str++ != '%')
				return num;
			continue;
		default:
			return num;
		}

		/* An integer: skip white space, then the first character (after
		 * a minus for signed conversions) must be a digit. */
		str = skip_ws(str);
		char digit = *str;
		if (is_sign && digit == '-')
			digit = *(str + 1);
		if (!digit || !starts_number(digit, base))
			break;

		if (is_sign)
			val.s = qualifier != 'L' ? simple_strtol(str, &next, base)
						 : simple_strtoll(str, &next, base);
		else
			val.u = qualifier != 'L' ? simple_strtoul(str, &next, base)
						 : simple_strtoull(str, &next, base);

		/* Only the first field_width characters count: drop the extra
		 * digits again, one division per character. */
		if (field_width > 0 && next - str > field_width) {
			if (base == 0)
				_parse_integer_fixup_radix(str, &base);
			while (next - str > field_width) {
				if (is_sign)
					val.s = val.s / (long long)base;
				else
					val.u = val.u / base;
				--next;
			}
		}

		switch (qualifier) {
		case 'H':
			if (is_sign)
				*va_arg(args, signed char *) = (signed char)val.s;
			else
				*va_arg(args, unsigned char *) = (unsigned char)val.u;
			break;
		case 'h':
			if (is_sign)
				*va_arg(args, short *) = (short)val.s;
			else
				*va_arg(args, unsigned short *) = (unsigned short)val.u;
			break;
		case 'l':
		case 'L':
		case 'z':
		case 'Z':
			if (is_sign)
				*va_arg(args, long long *) = val.s;
			else
				*va_arg(args, unsigned long long *) = val.u;
			break;
		default:
			if (is_sign)
				*va_arg(args, int *) = (int)val.s;
			else
				*va_arg(args, unsigned int *) = (unsigned int)val.u;
			break;
		}
		num++;

		if (!next)
			break;
		str = next;
	}

	return num;
}
EXPORT_SYMBOL(vsscanf);

int sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vsscanf(buf, fmt, args);
	va_end(args);
	return i;
}
EXPORT_SYMBOL(sscanf);

KOVRA_END_DECLS
