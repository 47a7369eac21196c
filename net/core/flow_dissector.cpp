/* The flow dissector and the flow hash.
 *
 * The walk never allocates: a header that lies in the linear area is read
 * in place, anything else is copied into a small stack buffer, and a
 * header beyond the data ends the walk.  Every loop consumes at least
 * four bytes, so no header count limit is needed. */
#include <kovra/flow_dissector.h>
#include <kovra/skbuff.h>
#include <kovra/if_vlan.h>
#include <kovra/byteorder.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/jhash.h>
#include <kovra/once.h>
#include <kovra/random.h>
#include <kovra/string.h>
#include <uapi/kovra/if_ether.h>

KOVRA_BEGIN_DECLS

/* IP protocol numbers the walk knows. */
enum {
	FD_IPPROTO_HOPOPTS = 0,
	FD_IPPROTO_ICMP = 1,
	FD_IPPROTO_IGMP = 2,
	FD_IPPROTO_IPIP = 4,
	FD_IPPROTO_TCP = 6,
	FD_IPPROTO_UDP = 17,
	FD_IPPROTO_DCCP = 33,
	FD_IPPROTO_IPV6 = 41,
	FD_IPPROTO_ROUTING = 43,
	FD_IPPROTO_FRAGMENT = 44,
	FD_IPPROTO_GRE = 47,
	FD_IPPROTO_ESP = 50,
	FD_IPPROTO_AH = 51,
	FD_IPPROTO_ICMPV6 = 58,
	FD_IPPROTO_DSTOPTS = 60,
	FD_IPPROTO_SCTP = 132,
	FD_IPPROTO_UDPLITE = 136,
	FD_IPPROTO_MPLS = 137,
};

#define GRE_CSUM	0x8000
#define GRE_ROUTING	0x4000
#define GRE_KEY		0x2000
#define GRE_SEQ		0x1000
#define GRE_ACK		0x0080
#define GRE_VERSION	0x0007
#define MPLS_LABEL_ENTROPY 7
#define MPLS_LS_LABEL_SHIFT 12
#define MPLS_LS_LABEL_MASK 0xFFFFF000U
#define PPP_IP		0x0021
#define PPP_IPV6	0x0057
#define FCOE_HEADER_LEN	38

static u32 hashrnd __read_mostly;

static inline void __flow_hash_secret_init(void)
{
	DO_ONCE(get_random_bytes, &hashrnd, (int)sizeof(hashrnd));
}

void skb_flow_dissector_init(struct flow_dissector *flow_dissector,
			     const struct flow_dissector_key *key, unsigned int key_count)
{
	memset(flow_dissector, 0, sizeof(*flow_dissector));
	for (unsigned int i = 0; i < key_count; i++, key++) {
		/* The offsets are kept in 16 bits. */
		BUG_ON(key->offset > 65535);
		BUG_ON(dissector_uses_key(flow_dissector, key->key_id));
		flow_dissector->used_keys |= 1U << key->key_id;
		flow_dissector->offset[key->key_id] = (u16)key->offset;
	}
	/* Every walk writes these two. */
	BUG_ON(!dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_CONTROL));
	BUG_ON(!dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_BASIC));
}
EXPORT_SYMBOL(skb_flow_dissector_init);

/* A header in place when the linear data holds it, else a copy in
 * buffer, else null. */
static void *__skb_header_pointer(const struct sk_buff *skb, int offset, int len, void *data,
				  int hlen, void *buffer)
{
	if (hlen - offset >= len)
		return (u8 *)data + offset;
	if (!skb || skb_copy_bits(skb, offset, buffer, len) < 0)
		return nullptr;
	return buffer;
}

static int proto_ports_offset(u8 proto)
{
	switch (proto) {
	case FD_IPPROTO_TCP:
	case FD_IPPROTO_UDP:
	case FD_IPPROTO_DCCP:
	case FD_IPPROTO_ESP:
	case FD_IPPROTO_SCTP:
	case FD_IPPROTO_UDPLITE:
		return 0;
	case FD_IPPROTO_AH:
		return 4;
	default:
		return -EINVAL;
	}
}

__be32 __skb_flow_get_ports(const struct sk_buff *skb, int thoff, u8 ip_proto, void *data,
			    int hlen)
{
	int poff = proto_ports_offset(ip_proto);

	if (!data) {
		data = skb->data;
		hlen = (int)skb_headlen(skb);
	}
	if (poff >= 0) {
		__be32 _ports;
		__be32 *ports = (__be32 *)__skb_header_pointer(skb, thoff + poff, sizeof(_ports),
							       data, hlen, &_ports);
		if (ports) {
			__be32 v;

			memcpy(&v, ports, sizeof(v));
			return v;
		}
	}
	return 0;
}
EXPORT_SYMBOL(__skb_flow_get_ports);

static u16 rd16(const void *p)
{
	u16 v;

	memcpy(&v, p, sizeof(v));
	return v;
}

static u32 rd32(const void *p)
{
	u32 v;

	memcpy(&v, p, sizeof(v));
	return v;
}

bool __skb_flow_dissect(const struct sk_buff *skb, struct flow_dissector *flow_dissector,
			void *target_container, void *data, __be16 proto, int nhoff, int hlen,
			unsigned int flags)
{
	struct flow_dissector_key_control *key_control;
	struct flow_dissector_key_basic *key_basic;
	bool skip_vlan = false;
	u8 ip_proto = 0;
	bool ret;

	if (!data) {
		data = skb->data;
		proto = skb_vlan_tag_present(skb) ? skb->vlan_proto : skb->protocol;
		nhoff = skb_network_offset(skb);
		hlen = (int)skb_headlen(skb);
	}

	key_control = (struct flow_dissector_key_control *)
		skb_flow_dissector_target(flow_dissector, FLOW_DISSECTOR_KEY_CONTROL,
					  target_container);
	key_basic = (struct flow_dissector_key_basic *)
		skb_flow_dissector_target(flow_dissector, FLOW_DISSECTOR_KEY_BASIC,
					  target_container);

	if (dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_ETH_ADDRS) && skb) {
		struct flow_dissector_key_eth_addrs *key_eth_addrs =
			(struct flow_dissector_key_eth_addrs *)
			skb_flow_dissector_target(flow_dissector, FLOW_DISSECTOR_KEY_ETH_ADDRS,
						  target_container);

		memcpy(key_eth_addrs, skb_mac_header(skb), sizeof(*key_eth_addrs));
	}

again:
	switch (proto) {
	case htons(ETH_P_IP): {
		u8 _iph[20];
		const u8 *iph;
ip:
		iph = (const u8 *)__skb_header_pointer(skb, nhoff, sizeof(_iph), data, hlen, _iph);
		if (!iph || (iph[0] & 0x0f) < 5)
			goto out_bad;
		nhoff += (iph[0] & 0x0f) * 4;
		ip_proto = iph[9];

		if (dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_IPV4_ADDRS)) {
			struct flow_dissector_key_ipv4_addrs *key_addrs =
				(struct flow_dissector_key_ipv4_addrs *)
				skb_flow_dissector_target(flow_dissector,
							  FLOW_DISSECTOR_KEY_IPV4_ADDRS,
							  target_container);

			memcpy(key_addrs, iph + 12, sizeof(*key_addrs));
			key_control->addr_type = FLOW_DISSECTOR_KEY_IPV4_ADDRS;
		}

		/* More-fragments bit or a fragment offset. */
		if (get_unaligned_be16(iph + 6) & 0x3fff) {
			key_control->flags |= FLOW_CTRL_FRAGMENT;
			if (get_unaligned_be16(iph + 6) & 0x1fff)
				goto out_good;
			key_control->flags |= FLOW_CTRL_FIRST_FRAGMENT;
			if (!(flags & DISSECT_PARSE_FIRST_FRAGMENT))
				goto out_good;
		}
		if (flags & DISSECT_STOP_AT_L3)
			goto out_good;
		break;
	}
	case htons(ETH_P_IPV6): {
		u8 _iph[40];
		const u8 *iph;
		u32 flow_label;
ipv6:
		iph = (const u8 *)__skb_header_pointer(skb, nhoff, sizeof(_iph), data, hlen, _iph);
		if (!iph)
			goto out_bad;
		ip_proto = iph[6];
		nhoff += 40;

		if (dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_IPV6_ADDRS)) {
			struct flow_dissector_key_ipv6_addrs *key_ipv6_addrs =
				(struct flow_dissector_key_ipv6_addrs *)
				skb_flow_dissector_target(flow_dissector,
							  FLOW_DISSECTOR_KEY_IPV6_ADDRS,
							  target_container);

			memcpy(key_ipv6_addrs, iph + 8, sizeof(*key_ipv6_addrs));
			key_control->addr_type = FLOW_DISSECTOR_KEY_IPV6_ADDRS;
		}

		flow_label = get_unaligned_be32(iph) & 0x000FFFFF;
		if (flow_label) {
			if (dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_FLOW_LABEL)) {
				struct flow_dissector_key_tags *key_tags =
					(struct flow_dissector_key_tags *)
					skb_flow_dissector_target(flow_dissector,
								  FLOW_DISSECTOR_KEY_FLOW_LABEL,
								  target_container);
				key_tags->flow_label = flow_label;
			}
			if (flags & DISSECT_STOP_AT_FLOW_LABEL)
				goto out_good;
		}
		if (flags & DISSECT_STOP_AT_L3)
			goto out_good;
		break;
	}
	case htons(ETH_P_8021AD):
	case htons(ETH_P_8021Q): {
		u8 _vlan[4];
		const u8 *vlan = nullptr;
		bool vlan_tag_present = skb && skb_vlan_tag_present(skb);

		if (vlan_tag_present)
			proto = skb->protocol;

		if (!vlan_tag_present || eth_type_vlan(skb->protocol)) {
			vlan = (const u8 *)__skb_header_pointer(skb, nhoff, sizeof(_vlan), data,
								hlen, _vlan);
			if (!vlan)
				goto out_bad;
			proto = rd16(vlan + 2);
			nhoff += sizeof(_vlan);
			if (skip_vlan)
				goto again;
		}

		skip_vlan = true;
		if (dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_VLAN)) {
			struct flow_dissector_key_vlan *key_vlan =
				(struct flow_dissector_key_vlan *)
				skb_flow_dissector_target(flow_dissector, FLOW_DISSECTOR_KEY_VLAN,
							  target_container);
			u16 tci;

			if (vlan_tag_present)
				tci = skb_vlan_tag_get(skb);
			else
				tci = get_unaligned_be16(vlan);
			key_vlan->vlan_id = tci & VLAN_VID_MASK;
			key_vlan->vlan_priority = (tci & VLAN_PRIO_MASK) >> VLAN_PRIO_SHIFT;
		}
		goto again;
	}
	case htons(ETH_P_PPP_SES): {
		u8 _hdr[8];
		const u8 *hdr;

		hdr = (const u8 *)__skb_header_pointer(skb, nhoff, sizeof(_hdr), data, hlen, _hdr);
		if (!hdr)
			goto out_bad;
		proto = rd16(hdr + 6);
		nhoff += 8;
		switch (proto) {
		case htons(PPP_IP):
			goto ip;
		case htons(PPP_IPV6):
			goto ipv6;
		default:
			goto out_bad;
		}
	}
	case htons(ETH_P_TIPC): {
		u8 _hdr[16];
		const u8 *hdr;

		hdr = (const u8 *)__skb_header_pointer(skb, nhoff, sizeof(_hdr), data, hlen, _hdr);
		if (!hdr)
			goto out_bad;
		if (dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_TIPC_ADDRS)) {
			struct flow_dissector_key_addrs *key_addrs =
				(struct flow_dissector_key_addrs *)
				skb_flow_dissector_target(flow_dissector,
							  FLOW_DISSECTOR_KEY_TIPC_ADDRS,
							  target_container);
			key_addrs->tipcaddrs.srcnode = rd32(hdr + 12);
			key_control->addr_type = FLOW_DISSECTOR_KEY_TIPC_ADDRS;
		}
		goto out_good;
	}
	case htons(ETH_P_MPLS_UC):
	case htons(ETH_P_MPLS_MC): {
mpls:
		u8 _hdr[8];
		const u8 *hdr;

		hdr = (const u8 *)__skb_header_pointer(skb, nhoff, sizeof(_hdr), data, hlen, _hdr);
		if (!hdr)
			goto out_bad;
		if ((get_unaligned_be32(hdr) & MPLS_LS_LABEL_MASK) >> MPLS_LS_LABEL_SHIFT ==
		    MPLS_LABEL_ENTROPY) {
			if (dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_MPLS_ENTROPY)) {
				struct flow_dissector_key_keyid *key_keyid =
					(struct flow_dissector_key_keyid *)
					skb_flow_dissector_target(flow_dissector,
								  FLOW_DISSECTOR_KEY_MPLS_ENTROPY,
								  target_container);
				key_keyid->keyid = rd32(hdr + 4) & htonl(MPLS_LS_LABEL_MASK);
			}
		}
		goto out_good;
	}
	case htons(ETH_P_FCOE):
		if (hlen - nhoff < FCOE_HEADER_LEN)
			goto out_bad;
		nhoff += FCOE_HEADER_LEN;
		goto out_good;
	default:
		goto out_bad;
	}

ip_proto_again:
	switch (ip_proto) {
	case FD_IPPROTO_GRE: {
		u8 _hdr[4];
		const u8 *hdr;
		u16 gre_flags, gre_ver;
		int offset = 0;

		hdr = (const u8 *)__skb_header_pointer(skb, nhoff, sizeof(_hdr), data, hlen, _hdr);
		if (!hdr)
			goto out_bad;
		gre_flags = get_unaligned_be16(hdr);
		gre_ver = gre_flags & GRE_VERSION;
		/* Routing information or an unknown version: the GRE header
		 * itself is as far as the walk goes. */
		if ((gre_flags & GRE_ROUTING) || gre_ver > 1)
			break;
		proto = rd16(hdr + 2);
		if (gre_ver) {
			/* Only enhanced GRE carrying PPP (PPTP). */
			if (!(proto == htons(ETH_P_PPP) && (gre_flags & GRE_KEY)))
				break;
		}
		offset += 4;
		if (gre_flags & GRE_CSUM)
			offset += 4;
		if (gre_flags & GRE_KEY) {
			__be32 _keyid;
			const u8 *keyid;

			keyid = (const u8 *)__skb_header_pointer(skb, nhoff + offset,
								 sizeof(_keyid), data, hlen,
								 &_keyid);
			if (!keyid)
				goto out_bad;
			if (dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_GRE_KEYID)) {
				struct flow_dissector_key_keyid *key_keyid =
					(struct flow_dissector_key_keyid *)
					skb_flow_dissector_target(flow_dissector,
								  FLOW_DISSECTOR_KEY_GRE_KEYID,
								  target_container);
				if (gre_ver == 0)
					key_keyid->keyid = rd32(keyid);
				else
					key_keyid->keyid = rd32(keyid) & htonl(0x0000FFFF);
			}
			offset += 4;
		}
		if (gre_flags & GRE_SEQ)
			offset += 4;

		if (gre_ver == 0) {
			if (proto == htons(ETH_P_TEB)) {
				u8 _eth[ETH_HLEN];
				const u8 *eth;

				eth = (const u8 *)__skb_header_pointer(skb, nhoff + offset,
								       sizeof(_eth), data, hlen,
								       _eth);
				if (!eth)
					goto out_bad;
				proto = rd16(eth + 12);
				offset += ETH_HLEN;
			}
		} else {
			u8 _ppp[4];
			const u8 *ppp;

			if (gre_flags & GRE_ACK)
				offset += 4;
			ppp = (const u8 *)__skb_header_pointer(skb, nhoff + offset, sizeof(_ppp),
							       data, hlen, _ppp);
			if (!ppp)
				goto out_bad;
			switch (get_unaligned_be16(ppp + 2)) {
			case PPP_IP:
				proto = htons(ETH_P_IP);
				break;
			case PPP_IPV6:
				proto = htons(ETH_P_IPV6);
				break;
			default:
				/* Stays PPP: the next dispatch fails. */
				break;
			}
			offset += 4;
		}

		nhoff += offset;
		key_control->flags |= FLOW_CTRL_ENCAPSULATED;
		if (flags & DISSECT_STOP_AT_ENCAP)
			goto out_good;
		goto again;
	}
	case FD_IPPROTO_HOPOPTS:
	case FD_IPPROTO_ROUTING:
	case FD_IPPROTO_DSTOPTS: {
		u8 _opthdr[2];
		const u8 *opthdr;

		if (proto != htons(ETH_P_IPV6))
			break;
		opthdr = (const u8 *)__skb_header_pointer(skb, nhoff, sizeof(_opthdr), data, hlen,
							  _opthdr);
		if (!opthdr)
			goto out_bad;
		ip_proto = opthdr[0];
		nhoff += (opthdr[1] + 1) << 3;
		goto ip_proto_again;
	}
	case FD_IPPROTO_FRAGMENT: {
		u8 _fh[8];
		const u8 *fh;

		if (proto != htons(ETH_P_IPV6))
			break;
		fh = (const u8 *)__skb_header_pointer(skb, nhoff, sizeof(_fh), data, hlen, _fh);
		if (!fh)
			goto out_bad;
		key_control->flags |= FLOW_CTRL_FRAGMENT;
		nhoff += sizeof(_fh);
		ip_proto = fh[0];
		if (!(get_unaligned_be16(fh + 2) & 0xFFF8)) {
			key_control->flags |= FLOW_CTRL_FIRST_FRAGMENT;
			if (flags & DISSECT_PARSE_FIRST_FRAGMENT)
				goto ip_proto_again;
		}
		goto out_good;
	}
	case FD_IPPROTO_IPIP:
		proto = htons(ETH_P_IP);
		key_control->flags |= FLOW_CTRL_ENCAPSULATED;
		if (flags & DISSECT_STOP_AT_ENCAP)
			goto out_good;
		goto ip;
	case FD_IPPROTO_IPV6:
		proto = htons(ETH_P_IPV6);
		key_control->flags |= FLOW_CTRL_ENCAPSULATED;
		if (flags & DISSECT_STOP_AT_ENCAP)
			goto out_good;
		goto ipv6;
	case FD_IPPROTO_MPLS:
		proto = htons(ETH_P_MPLS_UC);
		goto mpls;
	default:
		break;
	}

	if (dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_PORTS)) {
		struct flow_dissector_key_ports *key_ports =
			(struct flow_dissector_key_ports *)
			skb_flow_dissector_target(flow_dissector, FLOW_DISSECTOR_KEY_PORTS,
						  target_container);
		key_ports->ports = __skb_flow_get_ports(skb, nhoff, ip_proto, data, hlen);
	}

out_good:
	ret = true;
	key_control->thoff = (u16)nhoff;
out:
	key_basic->n_proto = proto;
	key_basic->ip_proto = ip_proto;
	return ret;

out_bad:
	ret = false;
	key_control->thoff = min_t(u16, (u16)nhoff, skb ? (u16)skb->len : (u16)hlen);
	goto out;
}
EXPORT_SYMBOL(__skb_flow_dissect);

bool skb_flow_dissect_flow_keys(const struct sk_buff *skb, struct flow_keys *flow,
				unsigned int flags)
{
	memset(flow, 0, sizeof(*flow));
	return __skb_flow_dissect(skb, &flow_keys_dissector, flow, nullptr, 0, 0, 0, flags);
}

bool skb_flow_dissect_flow_keys_buf(struct flow_keys *flow, void *data, __be16 proto,
				    int nhoff, int hlen)
{
	memset(flow, 0, sizeof(*flow));
	return __skb_flow_dissect(nullptr, &flow_keys_buf_dissector, flow, data, proto, nhoff,
				  hlen, DISSECT_PARSE_FIRST_FRAGMENT);
}

/* ------------------------------------------------------------ hashing */

static inline const u32 *flow_keys_hash_start(const struct flow_keys *flow)
{
	return (const u32 *)((const char *)flow + FLOW_KEYS_HASH_OFFSET);
}

static inline size_t flow_keys_hash_length(const struct flow_keys *flow)
{
	size_t diff = FLOW_KEYS_HASH_OFFSET + sizeof(flow->addrs);

	switch (flow->control.addr_type) {
	case FLOW_DISSECTOR_KEY_IPV4_ADDRS:
		diff -= sizeof(flow->addrs.v4addrs);
		break;
	case FLOW_DISSECTOR_KEY_IPV6_ADDRS:
		diff -= sizeof(flow->addrs.v6addrs);
		break;
	case FLOW_DISSECTOR_KEY_TIPC_ADDRS:
		diff -= sizeof(flow->addrs.tipcaddrs);
		break;
	}
	return (sizeof(*flow) - diff) / sizeof(u32);
}

static void swap_ports(struct flow_keys *keys)
{
	__be16 t = keys->ports.src;

	keys->ports.src = keys->ports.dst;
	keys->ports.dst = t;
}

/* Put the two ends of a connection in one order, so that both
 * directions hash alike. */
static inline void __flow_hash_consistentify(struct flow_keys *keys)
{
	int addr_diff, i;

	switch (keys->control.addr_type) {
	case FLOW_DISSECTOR_KEY_IPV4_ADDRS:
		addr_diff = (int)((u32)keys->addrs.v4addrs.dst - (u32)keys->addrs.v4addrs.src);
		if (addr_diff < 0 || (addr_diff == 0 && (u16)keys->ports.dst < (u16)keys->ports.src)) {
			__be32 t = keys->addrs.v4addrs.src;

			keys->addrs.v4addrs.src = keys->addrs.v4addrs.dst;
			keys->addrs.v4addrs.dst = t;
			swap_ports(keys);
		}
		break;
	case FLOW_DISSECTOR_KEY_IPV6_ADDRS:
		addr_diff = memcmp(keys->addrs.v6addrs.dst, keys->addrs.v6addrs.src,
				   sizeof(keys->addrs.v6addrs.dst));
		if (addr_diff < 0 || (addr_diff == 0 && (u16)keys->ports.dst < (u16)keys->ports.src)) {
			for (i = 0; i < 16; i++) {
				u8 t = keys->addrs.v6addrs.src[i];

				keys->addrs.v6addrs.src[i] = keys->addrs.v6addrs.dst[i];
				keys->addrs.v6addrs.dst[i] = t;
			}
			swap_ports(keys);
		}
		break;
	}
}

static inline u32 __flow_hash_from_keys(struct flow_keys *keys, u32 keyval)
{
	u32 hash;

	__flow_hash_consistentify(keys);
	hash = jhash2(flow_keys_hash_start(keys), (u32)flow_keys_hash_length(keys), keyval);
	if (!hash)
		hash = 1;
	return hash;
}

u32 flow_hash_from_keys(struct flow_keys *keys)
{
	__flow_hash_secret_init();
	return __flow_hash_from_keys(keys, hashrnd);
}
EXPORT_SYMBOL(flow_hash_from_keys);

static inline u32 ___skb_get_hash(const struct sk_buff *skb, struct flow_keys *keys, u32 keyval)
{
	skb_flow_dissect_flow_keys(skb, keys, DISSECT_STOP_AT_FLOW_LABEL);
	return __flow_hash_from_keys(keys, keyval);
}

void __skb_get_hash(struct sk_buff *skb)
{
	struct flow_keys keys;
	u32 hash;

	__flow_hash_secret_init();
	hash = ___skb_get_hash(skb, &keys, hashrnd);
	skb->hash = hash;
	skb->sw_hash = 1;
	skb->l4_hash = flow_keys_have_l4(&keys);
}
EXPORT_SYMBOL(__skb_get_hash);

static struct flow_dissector flow_keys_dissector_symmetric __read_mostly;

u32 __skb_get_hash_symmetric(const struct sk_buff *skb)
{
	struct flow_keys keys;

	__flow_hash_secret_init();
	memset(&keys, 0, sizeof(keys));
	__skb_flow_dissect(skb, &flow_keys_dissector_symmetric, &keys, nullptr, 0, 0, 0,
			   DISSECT_STOP_AT_FLOW_LABEL);
	return __flow_hash_from_keys(&keys, hashrnd);
}
EXPORT_SYMBOL_GPL(__skb_get_hash_symmetric);

u32 skb_get_hash_perturb(const struct sk_buff *skb, u32 perturb)
{
	struct flow_keys keys;

	return ___skb_get_hash(skb, &keys, perturb);
}
EXPORT_SYMBOL(skb_get_hash_perturb);

static u32 ipv6_addr_hash(const u8 *a)
{
	u64 lo, hi, x;

	memcpy(&lo, a, 8);
	memcpy(&hi, a + 8, 8);
	x = lo ^ hi;
	return (u32)(x >> 32) ^ (u32)x;
}

u32 flow_get_u32_src(const struct flow_keys *flow)
{
	switch (flow->control.addr_type) {
	case FLOW_DISSECTOR_KEY_IPV4_ADDRS:
		return flow->addrs.v4addrs.src;
	case FLOW_DISSECTOR_KEY_IPV6_ADDRS:
		return ipv6_addr_hash(flow->addrs.v6addrs.src);
	case FLOW_DISSECTOR_KEY_TIPC_ADDRS:
		return flow->addrs.tipcaddrs.srcnode;
	default:
		return 0;
	}
}
EXPORT_SYMBOL(flow_get_u32_src);

u32 flow_get_u32_dst(const struct flow_keys *flow)
{
	switch (flow->control.addr_type) {
	case FLOW_DISSECTOR_KEY_IPV4_ADDRS:
		return flow->addrs.v4addrs.dst;
	case FLOW_DISSECTOR_KEY_IPV6_ADDRS:
		return ipv6_addr_hash(flow->addrs.v6addrs.dst);
	default:
		return 0;
	}
}
EXPORT_SYMBOL(flow_get_u32_dst);

/* The digest's layout. */
struct _flow_keys_digest_data {
	__be16 n_proto;
	u8 ip_proto;
	u8 padding;
	__be32 ports;
	__be32 src;
	__be32 dst;
};
static_assert(sizeof(struct _flow_keys_digest_data) <= sizeof(struct flow_keys_digest));

void make_flow_keys_digest(struct flow_keys_digest *digest, const struct flow_keys *flow)
{
	struct _flow_keys_digest_data data;

	memset(digest, 0, sizeof(*digest));
	memset(&data, 0, sizeof(data));
	data.n_proto = flow->basic.n_proto;
	data.ip_proto = flow->basic.ip_proto;
	data.ports = flow->ports.ports;
	data.src = flow->addrs.v4addrs.src;
	data.dst = flow->addrs.v4addrs.dst;
	memcpy(digest, &data, sizeof(data));
}
EXPORT_SYMBOL(make_flow_keys_digest);

u32 __skb_get_poff(const struct sk_buff *skb, void *data, const struct flow_keys *keys,
		   int hlen)
{
	u32 poff = keys->control.thoff;

	/* A later fragment carries no transport header. */
	if ((keys->control.flags & FLOW_CTRL_FRAGMENT) &&
	    !(keys->control.flags & FLOW_CTRL_FIRST_FRAGMENT))
		return poff;

	switch (keys->basic.ip_proto) {
	case FD_IPPROTO_TCP: {
		u8 _doff;
		const u8 *doff;

		doff = (const u8 *)__skb_header_pointer(skb, (int)poff + 12, sizeof(_doff), data,
							hlen, &_doff);
		if (!doff)
			return poff;
		poff += max_t(u32, sizeof(u32) * 5, (u32)(*doff >> 4) * 4);
		break;
	}
	case FD_IPPROTO_UDP:
	case FD_IPPROTO_UDPLITE:
		poff += 8;
		break;
	case FD_IPPROTO_ICMP:
		poff += 8;
		break;
	case FD_IPPROTO_ICMPV6:
		poff += 8;
		break;
	case FD_IPPROTO_IGMP:
		poff += 8;
		break;
	case FD_IPPROTO_DCCP:
		poff += 12;
		break;
	case FD_IPPROTO_SCTP:
		poff += 12;
		break;
	}
	return poff;
}

u32 skb_get_poff(const struct sk_buff *skb)
{
	struct flow_keys keys;

	if (!skb_flow_dissect_flow_keys(skb, &keys, 0))
		return 0;
	return __skb_get_poff(skb, skb->data, &keys, (int)skb_headlen(skb));
}

/* ------------------------------------------------------------ built-in dissectors */

#define FK_KEY(id, field) { FLOW_DISSECTOR_KEY_##id, __builtin_offsetof(struct flow_keys, field) }

static const struct flow_dissector_key flow_keys_dissector_keys[] = {
	FK_KEY(CONTROL, control),
	FK_KEY(BASIC, basic),
	FK_KEY(IPV4_ADDRS, addrs.v4addrs),
	FK_KEY(IPV6_ADDRS, addrs.v6addrs),
	FK_KEY(TIPC_ADDRS, addrs.tipcaddrs),
	FK_KEY(PORTS, ports),
	FK_KEY(VLAN, vlan),
	FK_KEY(FLOW_LABEL, tags),
	FK_KEY(GRE_KEYID, keyid),
};

static const struct flow_dissector_key flow_keys_dissector_symmetric_keys[] = {
	FK_KEY(CONTROL, control),
	FK_KEY(BASIC, basic),
	FK_KEY(IPV4_ADDRS, addrs.v4addrs),
	FK_KEY(IPV6_ADDRS, addrs.v6addrs),
	FK_KEY(PORTS, ports),
};

static const struct flow_dissector_key flow_keys_buf_dissector_keys[] = {
	FK_KEY(CONTROL, control),
	FK_KEY(BASIC, basic),
};

struct flow_dissector flow_keys_dissector __read_mostly;
EXPORT_SYMBOL(flow_keys_dissector);
struct flow_dissector flow_keys_buf_dissector __read_mostly;

int __init init_default_flow_dissectors(void)
{
	skb_flow_dissector_init(&flow_keys_dissector, flow_keys_dissector_keys,
				ARRAY_SIZE(flow_keys_dissector_keys));
	skb_flow_dissector_init(&flow_keys_dissector_symmetric,
				flow_keys_dissector_symmetric_keys,
				ARRAY_SIZE(flow_keys_dissector_symmetric_keys));
	skb_flow_dissector_init(&flow_keys_buf_dissector, flow_keys_buf_dissector_keys,
				ARRAY_SIZE(flow_keys_buf_dissector_keys));
	return 0;
}
core_initcall(init_default_flow_dissectors);

KOVRA_END_DECLS
