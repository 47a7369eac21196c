/* TCP: the parts that are not built yet.
 *
 * TCP sockets: not built yet.  None exists, so there is no keepalive
 * timer to start or stop and no sequence number to report.
 *
 * Congestion control: not built yet.  No algorithm is registered, so no
 * key has a name and no name has a key. */
#include <kovra/kernel.h>
#include <kovra/tcp.h>

KOVRA_BEGIN_DECLS

void tcp_set_keepalive(struct sock *sk, int val) {}

u32 tcp_snd_una(const struct sock *sk)
{
	return 0;
}

char *tcp_ca_get_name_by_key(u32 key, char *buffer)
{
	return nullptr;
}

u32 tcp_ca_get_key_by_name(const char *name, bool *ecn_ca)
{
	*ecn_ca = false;
	return TCP_CA_UNSPEC;
}

KOVRA_END_DECLS
