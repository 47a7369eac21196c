/* Copying a NUL-terminated string out of user memory, a word at a time
 * while at least a word remains, then byte by byte. */
#include <kovra/export.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/uaccess.h>
#include <kovra/word_at_a_time.h>

KOVRA_BEGIN_DECLS

/* max is the room below the address limit; count the caller's bound. */
static long do_strncpy_from_user(char *dst, const char __user *src, unsigned long count,
				 unsigned long max)
{
	unsigned long res = 0;

	if (max > count)
		max = count;

	while (max >= sizeof(unsigned long)) {
		unsigned long c, marker;

		/* A word that runs into an unreadable page may still hold
		 * the string's end: retry the same bytes one at a time. */
		if (unsafe_get_user_ulong(&c, src + res))
			goto byte_at_a_time;
		write_word_unaligned(dst + res, c);
		marker = word_has_zero(c);
		if (marker)
			return res + word_find_zero(word_zero_bytemask(marker));
		res += sizeof(unsigned long);
		max -= sizeof(unsigned long);
	}

byte_at_a_time:
	while (max) {
		unsigned char c;

		if (unsafe_get_user_u8(&c, src + res))
			return -EFAULT;
		dst[res] = c;
		if (!c)
			return res;
		res++;
		max--;
	}

	/* The caller's count ran out: a full buffer without terminator. */
	if (res >= count)
		return res;
	/* The address limit came first. */
	return -EFAULT;
}

long strncpy_from_user(char *dst, const char __user *src, long count)
{
	unsigned long max_addr, src_addr;

	if (count <= 0)
		return 0;

	max_addr = user_addr_max();
	src_addr = (unsigned long)src;
	if (src_addr < max_addr) {
		unsigned long max = max_addr - src_addr;
		long retval;

		__check_object_size(dst, count, false);
		user_access_begin();
		retval = do_strncpy_from_user(dst, src, count, max);
		user_access_end();
		return retval;
	}
	return -EFAULT;
}
EXPORT_SYMBOL(strncpy_from_user);

KOVRA_END_DECLS
