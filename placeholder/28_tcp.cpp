/* TCP: the parts that are not built yet.
 *
 * TCP sockets: not built yet.  None exists, so there is no keepalive
 * timer to start or stop and no sequence number to report. */
#include <kovra/kernel.h>
#include <kovra/tcp.h>

KOVRA_BEGIN_DECLS

void tcp_set_keepalive(struct sock *sk, int val) {}

u32 tcp_snd_una(const struct sock *sk)
{
	return 0;
}

KOVRA_END_DECLS
