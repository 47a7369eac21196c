/* IPv4: the parts that are not built yet.
 *
 * IPv4 sockets: not built yet.  A socket of the family carries the
 * default setting: multicast is looped back.
 *
 * IP tunnel core: not built yet.  No tunnel driver reads whether received
 * packets need tunnel metadata, so the count of users has no reader.
 */
#include <kovra/inet_sock.h>
#include <kovra/ip_tunnels.h>

KOVRA_BEGIN_DECLS

bool inet_sk_mc_loop(const struct sock *sk)
{
	return true;
}

void ip_tunnel_need_metadata(void) {}

void ip_tunnel_unneed_metadata(void) {}

KOVRA_END_DECLS
