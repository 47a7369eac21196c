/* IPv6: the parts that are not built yet.
 *
 * IPv6 sockets: not built yet.  A socket of the family carries the
 * default setting: multicast is looped back.
 */
#include <kovra/ipv6.h>

KOVRA_BEGIN_DECLS

bool inet6_sk_mc_loop(const struct sock *sk)
{
	return true;
}

KOVRA_END_DECLS
