/* Flow keys: what a route, policy-rule or IPsec policy lookup is asked
 * about.  One union serves every family, so that the common members lie
 * at the same place in each variant and a flowi4 or flowi6 can be passed
 * where a flowi is taken. */
#ifndef KOVRA_FLOW_H
#define KOVRA_FLOW_H

#include <kovra/types.h>
#include <kovra/in.h>

/* flowic_flags. */
#define FLOW_FLAG_ANY_SOURCE		0x01	/* the source need not be local */
#define FLOW_FLAG_KNOWN_NEXTHOP		0x02	/* the caller knows the next hop */
#define FLOW_FLAG_SKIP_NEXTHOP_OIF	0x04	/* no next hop on flowic_oif needed */

struct flowi_tunnel {
	__be64 tun_id;
};

struct flowi_common {
	int flowic_oif;
	int flowic_iif;
	u32 flowic_mark;
	u8 flowic_tos;
	u8 flowic_scope;
	u8 flowic_proto;
	u8 flowic_flags;
	u32 flowic_secid;
	struct flowi_tunnel flowic_tun_key;
};

/* The protocol's part of the key: ports, ICMP type and code, SPI, ... */
union flowi_uli {
	struct {
		__be16 dport;
		__be16 sport;
	} ports;
	struct {
		u8 type;
		u8 code;
	} icmpt;
	struct {
		__le16 dport;
		__le16 sport;
	} dnports;
	__be32 spi;
	__be32 gre_key;
	struct {
		u8 type;
	} mht;
};

struct flowi4 {
	struct flowi_common __fl_common;
#define flowi4_oif		__fl_common.flowic_oif
#define flowi4_iif		__fl_common.flowic_iif
#define flowi4_mark		__fl_common.flowic_mark
#define flowi4_tos		__fl_common.flowic_tos
#define flowi4_scope		__fl_common.flowic_scope
#define flowi4_proto		__fl_common.flowic_proto
#define flowi4_flags		__fl_common.flowic_flags
#define flowi4_secid		__fl_common.flowic_secid
#define flowi4_tun_key		__fl_common.flowic_tun_key
	__be32 saddr;
	__be32 daddr;
	union flowi_uli uli;
#define fl4_sport		uli.ports.sport
#define fl4_dport		uli.ports.dport
#define fl4_icmp_type		uli.icmpt.type
#define fl4_icmp_code		uli.icmpt.code
#define fl4_ipsec_spi		uli.spi
#define fl4_mh_type		uli.mht.type
#define fl4_gre_key		uli.gre_key
};

struct flowi6 {
	struct flowi_common __fl_common;
#define flowi6_oif		__fl_common.flowic_oif
#define flowi6_iif		__fl_common.flowic_iif
#define flowi6_mark		__fl_common.flowic_mark
#define flowi6_tos		__fl_common.flowic_tos
#define flowi6_scope		__fl_common.flowic_scope
#define flowi6_proto		__fl_common.flowic_proto
#define flowi6_flags		__fl_common.flowic_flags
#define flowi6_secid		__fl_common.flowic_secid
#define flowi6_tun_key		__fl_common.flowic_tun_key
	struct in6_addr daddr;
	struct in6_addr saddr;
	__be32 flowlabel;
	union flowi_uli uli;
#define fl6_sport		uli.ports.sport
#define fl6_dport		uli.ports.dport
#define fl6_icmp_type		uli.icmpt.type
#define fl6_icmp_code		uli.icmpt.code
#define fl6_ipsec_spi		uli.spi
#define fl6_mh_type		uli.mht.type
#define fl6_gre_key		uli.gre_key
};

struct flowidn {
	struct flowi_common __fl_common;
	__le16 daddr;
	__le16 saddr;
	union flowi_uli uli;
};

struct flowi {
	union {
		struct flowi_common __fl_common;
		struct flowi4 ip4;
		struct flowi6 ip6;
		struct flowidn dn;
	} u;
#define flowi_oif		u.__fl_common.flowic_oif
#define flowi_iif		u.__fl_common.flowic_iif
#define flowi_mark		u.__fl_common.flowic_mark
#define flowi_tos		u.__fl_common.flowic_tos
#define flowi_scope		u.__fl_common.flowic_scope
#define flowi_proto		u.__fl_common.flowic_proto
#define flowi_flags		u.__fl_common.flowic_flags
#define flowi_secid		u.__fl_common.flowic_secid
#define flowi_tun_key		u.__fl_common.flowic_tun_key
};

static inline struct flowi *flowi4_to_flowi(struct flowi4 *fl4)
{
	return (struct flowi *)(void *)fl4;
}

static inline struct flowi *flowi6_to_flowi(struct flowi6 *fl6)
{
	return (struct flowi *)(void *)fl6;
}

#endif
