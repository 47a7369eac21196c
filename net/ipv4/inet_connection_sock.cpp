/* Connection sockets of IPv4 transports: the local port range every
 * transport draws its automatic ports from. */
#include <kovra/inet_connection_sock.h>
#include <kovra/net_namespace.h>
#include <kovra/seqlock.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

void inet_get_local_port_range(struct net *net, int *low, int *high)
{
	unsigned int seq;

	do {
		seq = read_seqbegin(&net->ipv4.ip_local_ports.lock);
		*low = net->ipv4.ip_local_ports.range[0];
		*high = net->ipv4.ip_local_ports.range[1];
	} while (read_seqretry(&net->ipv4.ip_local_ports.lock, seq));
}
EXPORT_SYMBOL(inet_get_local_port_range);

KOVRA_END_DECLS
