/* Length of a NUL-terminated string in user memory.
 *
 * Only aligned words are read, so no load reaches into a page that the
 * string itself does not reach: the first word is taken from the aligned
 * address below the string, with the bytes in front of the string forced
 * non-zero. */
#include <kovra/export.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/word_at_a_time.h>

KOVRA_BEGIN_DECLS

/* max is the room below the address limit; count the caller's bound. */
static long do_strnlen_user(const char __user *src, unsigned long count, unsigned long max)
{
	unsigned long align, res = 0;
	unsigned long c;

	if (max > count)
		max = count;

	align = (sizeof(unsigned long) - 1) & (unsigned long)src;
	src -= align;
	max += align;

	if (unsafe_get_user_ulong(&c, src))
		return 0;
	c |= word_low_bytes(align);

	for (;;) {
		unsigned long marker = word_has_zero(c);

		if (marker) {
			unsigned long mask = word_zero_bytemask(marker);
			/* A NUL found in the last word may lie beyond count:
			 * callers take any result above count as too long. */
			return res + word_find_zero(mask) + 1 - align;
		}
		res += sizeof(unsigned long);
		if (max <= sizeof(unsigned long))
			break;
		max -= sizeof(unsigned long);
		if (unsafe_get_user_ulong(&c, src + res))
			return 0;
	}
	res -= align;

	/* The caller's bound ran out: the marker for "too long". */
	if (res >= count)
		return count + 1;
	/* The address limit came first: no terminated string there. */
	return 0;
}

long strnlen_user(const char __user *str, long count)
{
	unsigned long max_addr, src_addr;

	if (count <= 0)
		return 0;

	max_addr = user_addr_max();
	src_addr = (unsigned long)str;
	if (src_addr < max_addr) {
		unsigned long max = max_addr - src_addr;
		long retval;

		user_access_begin();
		retval = do_strnlen_user(str, count, max);
		user_access_end();
		return retval;
	}
	return 0;
}
EXPORT_SYMBOL(strnlen_user);

long strlen_user(const char __user *str)
{
	unsigned long max_addr, src_addr;

	max_addr = user_addr_max();
	src_addr = (unsigned long)str;
	if (src_addr < max_addr) {
		unsigned long max = max_addr - src_addr;
		long retval;

		user_access_begin();
		retval = do_strnlen_user(str, ~0UL, max);
		user_access_end();
		return retval;
	}
	return 0;
}
EXPORT_SYMBOL(strlen_user);

KOVRA_END_DECLS
