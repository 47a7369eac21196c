/* IPv6: the parts that are not built yet.
 *
 * IPv6 sockets: not built yet.  A socket of the family carries the
 * default setting: multicast is looped back.
 *
 * IPv6 routes: not built yet.  No IPv6 route entry exists, so none has a
 * tree node to take a validity cookie from.
 */
#include <kovra/ipv6.h>
#include <kovra/ip6_fib.h>

KOVRA_BEGIN_DECLS

bool inet6_sk_mc_loop(const struct sock *sk)
{
	return true;
}

u32 rt6_get_cookie(const struct dst_entry *dst)
{
	return 0;
}

KOVRA_END_DECLS
