/* Strict string-to-integer conversion: the whole string (with at most one
 * trailing newline) must be a number that fits, else the result is an error
 * and the output is left untouched. */
#ifndef KOVRA_KSTRTOX_H
#define KOVRA_KSTRTOX_H

#include <kovra/types.h>
#include <kovra/compiler.h>
#include <kovra/uaccess.h>

/* Result word of _parse_integer: characters consumed in the low bits, the
 * overflow flag on top. */
#define KSTRTOX_OVERFLOW (1U << 31)

KOVRA_BEGIN_DECLS
/* The two steps shared with the lenient simple_strto* readers. */
const char *_parse_integer_fixup_radix(const char *s, unsigned int *base);
unsigned int _parse_integer(const char *s, unsigned int base, unsigned long long *res);

__must_check int kstrtoull(const char *s, unsigned int base, u64 *res);
__must_check int kstrtoll(const char *s, unsigned int base, s64 *res);
__must_check int _kstrtoul(const char *s, unsigned int base, unsigned long *res);
__must_check int _kstrtol(const char *s, unsigned int base, long *res);
__must_check int kstrtouint(const char *s, unsigned int base, unsigned int *res);
__must_check int kstrtoint(const char *s, unsigned int base, int *res);
__must_check int kstrtou16(const char *s, unsigned int base, u16 *res);
__must_check int kstrtos16(const char *s, unsigned int base, s16 *res);
__must_check int kstrtou8(const char *s, unsigned int base, u8 *res);
__must_check int kstrtos8(const char *s, unsigned int base, s8 *res);
__must_check int kstrtobool(const char *s, bool *res);

__must_check int kstrtoull_from_user(const char __user *s, size_t count, unsigned int base, u64 *res);
__must_check int kstrtoll_from_user(const char __user *s, size_t count, unsigned int base, s64 *res);
__must_check int kstrtoul_from_user(const char __user *s, size_t count, unsigned int base, unsigned long *res);
__must_check int kstrtol_from_user(const char __user *s, size_t count, unsigned int base, long *res);
__must_check int kstrtouint_from_user(const char __user *s, size_t count, unsigned int base, unsigned int *res);
__must_check int kstrtoint_from_user(const char __user *s, size_t count, unsigned int base, int *res);
__must_check int kstrtou16_from_user(const char __user *s, size_t count, unsigned int base, u16 *res);
__must_check int kstrtos16_from_user(const char __user *s, size_t count, unsigned int base, s16 *res);
__must_check int kstrtou8_from_user(const char __user *s, size_t count, unsigned int base, u8 *res);
__must_check int kstrtos8_from_user(const char __user *s, size_t count, unsigned int base, s8 *res);
__must_check int kstrtobool_from_user(const char __user *s, size_t count, bool *res);

/* Lenient readers: take a number off the front of a string and leave the
 * rest to the caller (*endp, when given, points after the digits).  No
 * error is reported and overflow wraps. */
unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long long simple_strtoll(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);
KOVRA_END_DECLS

static_assert(sizeof(unsigned long) == sizeof(u64) && sizeof(long) == sizeof(s64),
	      "long is 64 bits wide on this machine");

KOVRA_BEGIN_DECLS
extern "C++" {
/* long is as wide as the 64-bit forms: go to them directly. */
__must_check static inline int kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	return kstrtoull(s, base, (u64 *)res);
}

__must_check static inline int kstrtol(const char *s, unsigned int base, long *res)
{
	return kstrtoll(s, base, (s64 *)res);
}

/* u64 is unsigned long here; callers holding long long variables reach the
 * same functions through these. */
__must_check static inline int kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	return kstrtoull(s, base, (u64 *)res);
}

__must_check static inline int kstrtoll(const char *s, unsigned int base, long long *res)
{
	return kstrtoll(s, base, (s64 *)res);
}
}
KOVRA_END_DECLS

#endif
