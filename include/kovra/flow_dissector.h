/* The flow dissector: walks a packet's headers from a link-layer protocol
 * and offset, filling the keys a caller selected into a record the
 * caller owns; and the flow hash built on the standard record. */
#ifndef KOVRA_FLOW_DISSECTOR_H
#define KOVRA_FLOW_DISSECTOR_H

#include <kovra/types.h>
#include <kovra/skbuff.h>

enum flow_dissector_key_id {
	FLOW_DISSECTOR_KEY_CONTROL,
	FLOW_DISSECTOR_KEY_BASIC,
	FLOW_DISSECTOR_KEY_IPV4_ADDRS,
	FLOW_DISSECTOR_KEY_IPV6_ADDRS,
	FLOW_DISSECTOR_KEY_PORTS,
	FLOW_DISSECTOR_KEY_ETH_ADDRS,
	FLOW_DISSECTOR_KEY_TIPC_ADDRS,
	FLOW_DISSECTOR_KEY_VLAN,
	FLOW_DISSECTOR_KEY_FLOW_LABEL,
	FLOW_DISSECTOR_KEY_GRE_KEYID,
	FLOW_DISSECTOR_KEY_MPLS_ENTROPY,
	FLOW_DISSECTOR_KEY_MAX,
};

#define FLOW_CTRL_FRAGMENT		(1U << 0)
#define FLOW_CTRL_FIRST_FRAGMENT	(1U << 1)
#define FLOW_CTRL_ENCAPSULATED		(1U << 2)

/* Flags of a walk. */
#define DISSECT_PARSE_FIRST_FRAGMENT	(1U << 0)
#define DISSECT_STOP_AT_L3		(1U << 1)
#define DISSECT_STOP_AT_FLOW_LABEL	(1U << 2)
#define DISSECT_STOP_AT_ENCAP		(1U << 3)

struct flow_dissector_key_control {
	u16 thoff;
	u16 addr_type;
	u32 flags;
};

struct flow_dissector_key_basic {
	__be16 n_proto;
	u8 ip_proto;
	u8 padding;
};

struct flow_dissector_key_tags {
	u32 flow_label;
};

struct flow_dissector_key_vlan {
	u16 vlan_id : 12;
	u16 vlan_priority : 3;
	u16 : 1;
	u16 padding;
};

struct flow_dissector_key_keyid {
	__be32 keyid;
};

struct flow_dissector_key_ipv4_addrs {
	__be32 src;
	__be32 dst;
};

struct flow_dissector_key_ipv6_addrs {
	u8 src[16];
	u8 dst[16];
};

struct flow_dissector_key_tipc_addrs {
	__be32 srcnode;
};

struct flow_dissector_key_addrs {
	union {
		struct flow_dissector_key_ipv4_addrs v4addrs;
		struct flow_dissector_key_ipv6_addrs v6addrs;
		struct flow_dissector_key_tipc_addrs tipcaddrs;
	};
};

struct flow_dissector_key_ports {
	union {
		__be32 ports;
		struct {
			__be16 src;
			__be16 dst;
		};
	};
};

struct flow_dissector_key_eth_addrs {
	unsigned char dst[6];
	unsigned char src[6];
};

struct flow_dissector_key {
	enum flow_dissector_key_id key_id;
	size_t offset;
};

struct flow_dissector {
	u32 used_keys;
	u16 offset[FLOW_DISSECTOR_KEY_MAX];
};

/* The standard record; everything from basic on is hashed as 32-bit
 * words, the address words last so that unused ones fall off the end. */
struct flow_keys {
	struct flow_dissector_key_control control;
	struct flow_dissector_key_basic basic;
	struct flow_dissector_key_tags tags;
	struct flow_dissector_key_vlan vlan;
	struct flow_dissector_key_keyid keyid;
	struct flow_dissector_key_ports ports;
	struct flow_dissector_key_addrs addrs;
};
#define FLOW_KEYS_HASH_OFFSET __builtin_offsetof(struct flow_keys, basic)
static_assert(sizeof(struct flow_keys) == 8 + 5 * 4 + 32);
static_assert(FLOW_KEYS_HASH_OFFSET % sizeof(u32) == 0);

struct flow_keys_digest {
	u8 data[16];
};

KOVRA_BEGIN_DECLS
extern struct flow_dissector flow_keys_dissector;
extern struct flow_dissector flow_keys_buf_dissector;

void skb_flow_dissector_init(struct flow_dissector *flow_dissector,
			     const struct flow_dissector_key *key, unsigned int key_count);
bool __skb_flow_dissect(const struct sk_buff *skb, struct flow_dissector *flow_dissector,
			void *target_container, void *data, __be16 proto, int nhoff, int hlen,
			unsigned int flags);
__be32 __skb_flow_get_ports(const struct sk_buff *skb, int thoff, u8 ip_proto, void *data,
			    int hlen);
u32 flow_hash_from_keys(struct flow_keys *keys);
void __skb_get_hash(struct sk_buff *skb);
u32 __skb_get_hash_symmetric(const struct sk_buff *skb);
u32 skb_get_hash_perturb(const struct sk_buff *skb, u32 perturb);
u32 flow_get_u32_src(const struct flow_keys *flow);
u32 flow_get_u32_dst(const struct flow_keys *flow);
void make_flow_keys_digest(struct flow_keys_digest *digest, const struct flow_keys *flow);
u32 skb_get_poff(const struct sk_buff *skb);
u32 __skb_get_poff(const struct sk_buff *skb, void *data, const struct flow_keys *keys,
		   int hlen);
int init_default_flow_dissectors(void);

static inline bool dissector_uses_key(const struct flow_dissector *flow_dissector,
				      enum flow_dissector_key_id key_id)
{
	return flow_dissector->used_keys & (1U << key_id);
}

static inline void *skb_flow_dissector_target(struct flow_dissector *flow_dissector,
					      enum flow_dissector_key_id key_id,
					      void *target_container)
{
	return (char *)target_container + flow_dissector->offset[key_id];
}

static inline bool skb_flow_dissect(const struct sk_buff *skb,
				    struct flow_dissector *flow_dissector,
				    void *target_container, unsigned int flags)
{
	return __skb_flow_dissect(skb, flow_dissector, target_container, nullptr, 0, 0, 0, flags);
}

bool skb_flow_dissect_flow_keys(const struct sk_buff *skb, struct flow_keys *flow,
				unsigned int flags);
bool skb_flow_dissect_flow_keys_buf(struct flow_keys *flow, void *data, __be16 proto,
				    int nhoff, int hlen);

static inline bool flow_keys_have_l4(const struct flow_keys *keys)
{
	return keys->ports.ports || keys->tags.flow_label;
}

/* The packet's flow hash, computed on first use. */
static inline u32 skb_get_hash(struct sk_buff *skb)
{
	if (!skb->l4_hash && !skb->sw_hash)
		__skb_get_hash(skb);
	return skb->hash;
}
KOVRA_END_DECLS

#endif
