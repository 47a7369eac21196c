/* Strict conversion of text to integers for attributes, parameters and boot
 * options.  The radix fix-up and the digit accumulator are shared with the
 * lenient simple_strto* readers, which only differ in what they do with the
 * overflow flag and with the characters that follow the digits. */
#include <kovra/export.h>
#include <kovra/kstrtox.h>
#include <kovra/errno.h>
#include <kovra/ctype.h>
#include <kovra/kernel.h>
#include <kovra/uaccess.h>

KOVRA_BEGIN_DECLS

/* Value of a digit in any base up to 16; for anything else a value no
 * base reaches, so that the terminator always ends a number. */
static inline unsigned int digit_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	char l = _tolower(c);
	if (l >= 'a' && l <= 'f')
		return l - 'a' + 10;
	return ~0U;
}

const char *_parse_integer_fixup_radix(const char *s, unsigned int *base)
{
	if (*base == 0) {
		if (s[0] == '0') {
			/* "0x" only means hexadecimal when a hex digit follows;
			 * otherwise the 0 is an octal number on its own. */
			if (_tolower(s[1]) == 'x' && digit_value(s[2]) < 16)
				*base = 16;
			else
				*base = 8;
		} else {
			*base = 10;
		}
	}
	if (*base == 16 && s[0] == '0' && _tolower(s[1]) == 'x')
		s += 2;
	return s;
}

unsigned int _parse_integer(const char *s, unsigned int base, unsigned long long *p)
{
	unsigned long long res = 0;
	unsigned int rv = 0;

	for (;;) {
		unsigned int val = digit_value(*s);
		if (val >= base)
			break;
		/* Only an accumulator with one of its top four bits set can
		 * overflow on the next step: skip the division otherwise. */
		if (unlikely(res & (~0ULL << 60))) {
			if (res > (~0ULL - val) / base)
				rv |= KSTRTOX_OVERFLOW;
		}
		res = res * base + val;
		rv++;
		s++;
	}
	*p = res;
	return rv;
}

static int _kstrtoull(const char *s, unsigned int base, u64 *res)
{
	unsigned long long _res;
	unsigned int rv;

	s = _parse_integer_fixup_radix(s, &base);
	rv = _parse_integer(s, base, &_res);
	if (rv & KSTRTOX_OVERFLOW)
		return -ERANGE;
	if (rv == 0)
		return -EINVAL;
	s += rv;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = _res;
	return 0;
}

int kstrtoull(const char *s, unsigned int base, u64 *res)
{
	if (s[0] == '+')
		s++;
	return _kstrtoull(s, base, res);
}
EXPORT_SYMBOL_TYPED(kstrtoull, int(const char *, unsigned int, u64 *));

int kstrtoll(const char *s, unsigned int base, s64 *res)
{
	u64 tmp;
	int rv;

	if (s[0] == '-') {
		rv = _kstrtoull(s + 1, base, &tmp);
		if (rv < 0)
			return rv;
		/* -2^63 is the one magnitude above S64_MAX that still fits. */
		if ((s64)(0 - tmp) > 0)
			return -ERANGE;
		*res = (s64)(0 - tmp);
	} else {
		rv = kstrtoull(s, base, &tmp);
		if (rv < 0)
			return rv;
		if ((s64)tmp < 0)
			return -ERANGE;
		*res = (s64)tmp;
	}
	return 0;
}
EXPORT_SYMBOL_TYPED(kstrtoll, int(const char *, unsigned int, s64 *));

int _kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	return kstrtoull(s, base, res);
}
EXPORT_SYMBOL(_kstrtoul);

int _kstrtol(const char *s, unsigned int base, long *res)
{
	return kstrtoll(s, base, res);
}
EXPORT_SYMBOL(_kstrtol);

int kstrtouint(const char *s, unsigned int base, unsigned int *res)
{
	u64 tmp;
	int rv = kstrtoull(s, base, &tmp);
	if (rv < 0)
		return rv;
	if (tmp != (unsigned int)tmp)
		return -ERANGE;
	*res = (unsigned int)tmp;
	return 0;
}
EXPORT_SYMBOL(kstrtouint);

int kstrtoint(const char *s, unsigned int base, int *res)
{
	s64 tmp;
	int rv = kstrtoll(s, base, &tmp);
	if (rv < 0)
		return rv;
	if (tmp != (int)tmp)
		return -ERANGE;
	*res = (int)tmp;
	return 0;
}
EXPORT_SYMBOL(kstrtoint);

int kstrtou16(const char *s, unsigned int base, u16 *res)
{
	u64 tmp;
	int rv = kstrtoull(s, base, &tmp);
	if (rv < 0)
		return rv;
	if (tmp != (u16)tmp)
		return -ERANGE;
	*res = (u16)tmp;
	return 0;
}
EXPORT_SYMBOL(kstrtou16);

int kstrtos16(const char *s, unsigned int base, s16 *res)
{
	s64 tmp;
	int rv = kstrtoll(s, base, &tmp);
	if (rv < 0)
		return rv;
	if (tmp != (s16)tmp)
		return -ERANGE;
	*res = (s16)tmp;
	return 0;
}
EXPORT_SYMBOL(kstrtos16);

int kstrtou8(const char *s, unsigned int base, u8 *res)
{
	u64 tmp;
	int rv = kstrtoull(s, base, &tmp);
	if (rv < 0)
		return rv;
	if (tmp != (u8)tmp)
		return -ERANGE;
	*res = (u8)tmp;
	return 0;
}
EXPORT_SYMBOL(kstrtou8);

int kstrtos8(const char *s, unsigned int base, s8 *res)
{
	s64 tmp;
	int rv = kstrtoll(s, base, &tmp);
	if (rv < 0)
		return rv;
	if (tmp != (s8)tmp)
		return -ERANGE;
	*res = (s8)tmp;
	return 0;
}
EXPORT_SYMBOL(kstrtos8);

/* Only the first one or two characters count, so "yes", "1abc" and
 * "offline" are all accepted. */
int kstrtobool(const char *s, bool *res)
{
	if (!s)
		return -EINVAL;

	switch (s[0]) {
	case 'y':
	case 'Y':
	case '1':
		*res = true;
		return 0;
	case 'n':
	case 'N':
	case '0':
		*res = false;
		return 0;
	case 'o':
	case 'O':
		switch (s[1]) {
		case 'n':
		case 'N':
			*res = true;
			return 0;
		case 'f':
		case 'F':
			*res = false;
			return 0;
		default:
			break;
		}
		break;
	default:
		break;
	}
	return -EINVAL;
}
EXPORT_SYMBOL(kstrtobool);

/* The user forms copy at most width + 2 bytes (room for a sign or prefix,
 * every binary digit and a newline) into a stack buffer; a longer count is
 * cut to that, and the parse then decides on the cut text. */
#define KSTRTOX_FROM_USER(name, plain, type, bits)                                  \
int name(const char __user *s, size_t count, unsigned int base, type *res)          \
{                                                                                   \
	char buf[1 + (bits) + 1 + 1];                                               \
	count = min(count, sizeof(buf) - 1);                                        \
	if (copy_from_user(buf, s, count))                                          \
		return -EFAULT;                                                     \
	buf[count] = '\0';                                                          \
	return plain(buf, base, res);                                               \
}                                                                                   \
EXPORT_SYMBOL(name)

KSTRTOX_FROM_USER(kstrtoull_from_user, kstrtoull, u64, 64);
KSTRTOX_FROM_USER(kstrtoll_from_user, kstrtoll, s64, 64);
KSTRTOX_FROM_USER(kstrtoul_from_user, kstrtoul, unsigned long, 64);
KSTRTOX_FROM_USER(kstrtol_from_user, kstrtol, long, 64);
KSTRTOX_FROM_USER(kstrtouint_from_user, kstrtouint, unsigned int, 32);
KSTRTOX_FROM_USER(kstrtoint_from_user, kstrtoint, int, 32);
KSTRTOX_FROM_USER(kstrtou16_from_user, kstrtou16, u16, 16);
KSTRTOX_FROM_USER(kstrtos16_from_user, kstrtos16, s16, 16);
KSTRTOX_FROM_USER(kstrtou8_from_user, kstrtou8, u8, 8);
KSTRTOX_FROM_USER(kstrtos8_from_user, kstrtos8, s8, 8);

int kstrtobool_from_user(const char __user *s, size_t count, bool *res)
{
	/* Two characters decide; one more lets "on\n" and "off" through. */
	char buf[4];

	count = min(count, sizeof(buf) - 1);
	if (copy_from_user(buf, s, count))
		return -EFAULT;
	buf[count] = '\0';
	return kstrtobool(buf, res);
}
EXPORT_SYMBOL(kstrtobool_from_user);

KOVRA_END_DECLS
