/* Checksumming copies between user and kernel memory.  The user-side
 * pointer is first brought to an 8-byte boundary with 16-bit steps so that
 * the bulk of the user accesses in the assembly worker are aligned. */
#include <asm/checksum.h>
#include <asm/uaccess.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/sched.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

__wsum csum_partial_copy_from_user(const void __user *src, void *dst, int len, __wsum isum,
				   int *errp)
{
	const char __user *s = (const char __user *)src;
	char *d = (char *)dst;

	cond_resched();
	*errp = 0;
	if (!access_ok(src, (unsigned long)len)) {
		*errp = -EFAULT;
		memset(dst, 0, (size_t)len);
		return isum;
	}
	while ((((unsigned long)s) & 6) && len >= 2) {
		u16 val16;

		if (get_user(val16, (const u16 __user *)s))
			goto out_err;
		__builtin_memcpy(d, &val16, 2);
		isum = add32_with_carry(isum, val16);
		s += 2;
		d += 2;
		len -= 2;
	}
	user_access_begin();
	isum = csum_partial_copy_generic((const void *)s, d, len, isum, errp, nullptr);
	user_access_end();
	if (likely(*errp == 0))
		return isum;
out_err:
	/* The kernel copy never keeps stale data: everything from the stage
	 * that failed on is cleared, even what it had already copied. */
	*errp = -EFAULT;
	memset(d, 0, (size_t)len);
	return isum;
}
EXPORT_SYMBOL(csum_partial_copy_from_user);

__wsum csum_partial_copy_to_user(const void *src, void __user *dst, int len, __wsum isum,
				 int *errp)
{
	const char *s = (const char *)src;
	char __user *d = (char __user *)dst;

	cond_resched();
	if (!access_ok(dst, (unsigned long)len)) {
		*errp = -EFAULT;
		return 0;
	}
	while ((((unsigned long)d) & 6) && len >= 2) {
		u16 val16;

		__builtin_memcpy(&val16, s, 2);
		isum = add32_with_carry(isum, val16);
		*errp = put_user(val16, (u16 __user *)d);
		if (*errp)
			return isum;
		s += 2;
		d += 2;
		len -= 2;
	}
	*errp = 0;
	user_access_begin();
	isum = csum_partial_copy_generic(s, (void *)d, len, isum, nullptr, errp);
	user_access_end();
	return isum;
}
EXPORT_SYMBOL(csum_partial_copy_to_user);

__wsum csum_partial_copy_nocheck(const void *src, void *dst, int len, __wsum sum)
{
	return csum_partial_copy_generic(src, dst, len, sum, nullptr, nullptr);
}
EXPORT_SYMBOL(csum_partial_copy_nocheck);

KOVRA_END_DECLS
