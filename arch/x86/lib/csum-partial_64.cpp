/* The Internet checksum of a kernel buffer and of the IPv6 pseudo-header.
 *
 * The sum runs in a 64-bit accumulator folded only twice per call.  An odd
 * start address is handled by summing the first byte in the high half of
 * its word and swapping the two bytes of the folded result at the end,
 * which gives what the same bytes would sum to at an even address. */
#include <asm/checksum.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

namespace {

inline u64 add64_with_carry(u64 a, u64 b)
{
	u64 sum;
	bool carry = __builtin_add_overflow(a, b, &sum);

	return sum + carry;
}

inline u64 load64(const unsigned char *p)
{
	u64 v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}

inline u32 load32(const unsigned char *p)
{
	u32 v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}

inline u16 load16(const unsigned char *p)
{
	u16 v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}

unsigned do_csum(const unsigned char *buff, unsigned len)
{
	unsigned odd, count;
	u64 result = 0;

	if (unlikely(len == 0))
		return 0;
	odd = 1 & (unsigned long)buff;
	if (unlikely(odd)) {
		result = *buff << 8;
		len--;
		buff++;
	}
	count = len >> 1;		/* 16-bit words */
	if (count) {
		if (2 & (unsigned long)buff) {
			result += load16(buff);
			count--;
			len -= 2;
			buff += 2;
		}
		count >>= 1;		/* 32-bit words */
		if (count) {
			if (4 & (unsigned long)buff) {
				result += load32(buff);
				count--;
				len -= 4;
				buff += 4;
			}
			count >>= 1;	/* 64-bit words */

			for (unsigned blocks = count >> 3; blocks; blocks--) {
				u64 chain = result;
				for (int i = 0; i < 8; i++)
					chain = add64_with_carry(chain, load64(buff + 8 * i));
				result = chain;
				buff += 64;
			}
			for (count &= 7; count; count--) {
				result = add64_with_carry(result, load64(buff));
				buff += 8;
			}
			result = add32_with_carry((unsigned)(result >> 32), (unsigned)result);
			if (len & 4) {
				result += load32(buff);
				buff += 4;
			}
		}
		if (len & 2) {
			result += load16(buff);
			buff += 2;
		}
	}
	if (len & 1)
		result += *buff;
	result = add32_with_carry((unsigned)(result >> 32), (unsigned)result);
	if (unlikely(odd)) {
		result = from32to16((unsigned)result);
		result = ((result >> 8) & 0xff) | ((result & 0xff) << 8);
	}
	return (unsigned)result;
}

} // namespace

__wsum csum_partial(const void *buff, int len, __wsum sum)
{
	return add32_with_carry(do_csum((const unsigned char *)buff, (unsigned)len), sum);
}
EXPORT_SYMBOL(csum_partial);

__sum16 ip_compute_csum(const void *buff, int len)
{
	return csum_fold(csum_partial(buff, len, 0));
}
EXPORT_SYMBOL(ip_compute_csum);

__sum16 csum_ipv6_magic(const struct in6_addr *saddr, const struct in6_addr *daddr,
			u32 len, unsigned short proto, __wsum sum)
{
	const unsigned char *s = (const unsigned char *)saddr, *d = (const unsigned char *)daddr;
	u64 rest = (u64)__builtin_bswap32(len) + (u64)((proto & 0xff) << 8) + (u64)sum;

	rest = add64_with_carry(rest, load64(s));
	rest = add64_with_carry(rest, load64(s + 8));
	rest = add64_with_carry(rest, load64(d));
	rest = add64_with_carry(rest, load64(d + 8));
	return csum_fold(add32_with_carry((unsigned)rest, (unsigned)(rest >> 32)));
}
EXPORT_SYMBOL(csum_ipv6_magic);

KOVRA_END_DECLS
