/* IP tunnels: the tunnel parameters that metadata destinations and route
 * encapsulations carry, and the count of users that need tunnel metadata
 * on received packets. */
#ifndef KOVRA_IP_TUNNELS_H
#define KOVRA_IP_TUNNELS_H

#include <kovra/types.h>
#include <kovra/in.h>
#include <kovra/dst_cache.h>

struct ip_tunnel_key {
	__be64 tun_id;
	union {
		struct {
			__be32 src;
			__be32 dst;
		} ipv4;
		struct {
			struct in6_addr src;
			struct in6_addr dst;
		} ipv6;
	} u;
	__be16 tun_flags;
	u8 tos;
	u8 ttl;
	__be32 label;
	__be16 tp_src;
	__be16 tp_dst;
};

/* ip_tunnel_info.mode. */
#define IP_TUNNEL_INFO_TX	0x01	/* transmit direction */
#define IP_TUNNEL_INFO_IPV6	0x02	/* the addresses are IPv6 */

/* Followed by options_len bytes of tunnel options. */
struct ip_tunnel_info {
	struct ip_tunnel_key key;
	struct dst_cache dst_cache;
	u8 options_len;
	u8 mode;
};

KOVRA_BEGIN_DECLS
/* Registers the tunnel encapsulation types. */
void ip_tunnel_core_init(void);
/* One user more or less that needs tunnel metadata on received packets. */
void ip_tunnel_need_metadata(void);
void ip_tunnel_unneed_metadata(void);
KOVRA_END_DECLS

#endif
