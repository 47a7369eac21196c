/* IPv4: the parts that are not built yet.
 *
 * IPv4 sockets: not built yet.  A socket of the family carries the
 * default setting: multicast is looped back.
 *
 * IP tunnel core: not built yet.  No tunnel driver reads whether received
 * packets need tunnel metadata, so the count of users has no reader.
 *
 * Route entries and their cache: not built yet.  Nothing caches a route,
 * so there is nothing to flush or to take from a device.
 *
 * ARP: not built yet.  The table holds no entry, so a next hop's
 * neighbour is never known and nothing is left to clear when a device
 * stops.
 *
 * IPv4 policy rules: not built yet.  A namespace keeps the default rules
 * only, which the plain lookup of the main and default tables answers;
 * custom rules never appear, so the rule lookup finds no route.
 *
 * Routing /proc files: not built yet.  A namespace gets none.
 *
 * IPv4 device state and addresses: not built yet.  No device carries
 * IPv4 state or an address, so no address event is ever announced and
 * no source address can be chosen.
 */
#include <kovra/errno.h>
#include <kovra/inet_sock.h>
#include <kovra/ip_tunnels.h>
#include <kovra/inetdevice.h>
#include <kovra/ip_fib.h>

KOVRA_BEGIN_DECLS

bool inet_sk_mc_loop(const struct sock *sk)
{
	return true;
}

void ip_tunnel_need_metadata(void) {}

void ip_tunnel_unneed_metadata(void) {}

void rt_cache_flush(struct net *net) {}

void rt_flush_dev(struct net_device *dev) {}

void arp_ifdown(struct net_device *dev) {}

struct neighbour *__ipv4_neigh_lookup_noref(struct net_device *dev, u32 key)
{
	return nullptr;
}

int __fib_lookup(struct net *net, struct flowi4 *flp, struct fib_result *res,
		 unsigned int flags)
{
	return -ENETUNREACH;
}

int fib4_rules_init(struct net *net)
{
	return 0;
}

void fib4_rules_exit(struct net *net) {}

int fib_proc_init(struct net *net)
{
	return 0;
}

void fib_proc_exit(struct net *net) {}

int register_inetaddr_notifier(struct notifier_block *nb)
{
	return 0;
}

int unregister_inetaddr_notifier(struct notifier_block *nb)
{
	return 0;
}

struct in_device *inetdev_by_index(struct net *net, int ifindex)
{
	return nullptr;
}

__be32 inet_select_addr(const struct net_device *dev, __be32 dst, int scope)
{
	return 0;
}

struct in_ifaddr *inet_ifa_byprefix(struct in_device *in_dev, __be32 prefix, __be32 mask)
{
	return nullptr;
}

KOVRA_END_DECLS
