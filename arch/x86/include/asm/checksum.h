/* The Internet checksum (one's-complement sum of 16-bit words) on x86-64.
 *
 * A partial sum (__wsum) is 32 bits with end-around carry, neither folded
 * nor complemented; two partial sums of the same bytes may differ as
 * numbers but fold to the same checksum.  The final __sum16 is the folded
 * sum complemented; stored as it is, it is in network byte order. */
#ifndef ASM_X86_CHECKSUM_H
#define ASM_X86_CHECKSUM_H

#include <kovra/types.h>
#include <kovra/compiler.h>
#include <kovra/uaccess.h>

typedef u32 __wsum;
typedef u16 __sum16;

struct in6_addr;

static inline unsigned add32_with_carry(unsigned a, unsigned b)
{
	unsigned sum = a + b;

	return sum + (sum < a);
}

/* Fold to 16 bits with end-around carry, without the complement. */
static inline unsigned short from32to16(unsigned a)
{
	a = (a & 0xffff) + (a >> 16);
	a = (a & 0xffff) + (a >> 16);
	return (unsigned short)a;
}

static inline __sum16 csum_fold(__wsum sum)
{
	return (__sum16)~from32to16(sum);
}

KOVRA_BEGIN_DECLS
__wsum csum_partial(const void *buff, int len, __wsum sum);
__sum16 ip_compute_csum(const void *buff, int len);
__sum16 csum_ipv6_magic(const struct in6_addr *saddr, const struct in6_addr *daddr,
			u32 len, unsigned short proto, __wsum sum);
__wsum csum_partial_copy_nocheck(const void *src, void *dst, int len, __wsum sum);
__wsum csum_partial_copy_from_user(const void __user *src, void *dst, int len, __wsum isum,
				   int *errp);
__wsum csum_partial_copy_to_user(const void *src, void __user *dst, int len, __wsum isum,
				 int *errp);
KOVRA_END_DECLS

/* The copying worker, in assembly: copies len bytes and returns sum plus
 * their partial sum.  A faulting load stores -EFAULT through src_err_ptr,
 * a faulting store through dst_err_ptr (either may be null), and the
 * routine returns at once. */
asmlinkage __wsum csum_partial_copy_generic(const void *src, void *dst, int len, __wsum sum,
					    int *src_err_ptr, int *dst_err_ptr);

#endif
