/* Connection sockets of IPv4 transports: the local port range every
 * transport draws its automatic ports from, less the reserved ports. */
#include <kovra/inet_connection_sock.h>
#include <kovra/net_namespace.h>
#include <kovra/seqlock.h>
#include <kovra/bitops.h>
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

/* Ports an administrator set aside: automatic choice never hands them out,
 * an explicit bind still may. */
bool inet_is_local_reserved_port(struct net *net, int port)
{
	unsigned long *set = net->ipv4.sysctl_local_reserved_ports;

	return set && port >= 0 && port < 65536 && test_bit(port, set);
}

KOVRA_END_DECLS
