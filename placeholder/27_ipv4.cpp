/* IPv4: the parts that are not built yet.
 *
 * IPv4 sockets: not built yet.  A socket of the family carries the
 * default setting: multicast is looped back.
 */
#include <kovra/inet_sock.h>

KOVRA_BEGIN_DECLS

bool inet_sk_mc_loop(const struct sock *sk)
{
	return true;
}

KOVRA_END_DECLS
