/* Segmentation and receive offload of the IPv4 header: software GSO
 * rewrites each segment's header (identifier, length, fragment offsets
 * for UDP fragmentation offload), GRO merges consecutive packets of one
 * flow whose headers agree, and both hand the transport header to the
 * protocol's offload.  IP-in-IP reuses them one level down. */
#include <kovra/ip.h>
#include <kovra/protocol.h>
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>
#include <kovra/checksum.h>
#include <kovra/rcupdate.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/init.h>
#include <kovra/err.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <asm/checksum.h>

KOVRA_BEGIN_DECLS

static void inet_gso_reset_inner_headers(struct sk_buff *skb)
{
	skb->inner_mac_header = skb->mac_header;
	skb->inner_network_header = skb->network_header;
	skb->inner_transport_header = skb->transport_header;
}

struct sk_buff *inet_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	bool udpfrag = false, fixedid = false, gso_partial, encap;
	struct sk_buff *segs = (struct sk_buff *)ERR_PTR(-EINVAL);
	const struct net_offload *ops;
	unsigned int offset = 0;
	struct iphdr *iph;
	int proto, tot_len;
	int nhoff;
	int ihl;
	int id;

	skb_reset_network_header(skb);
	nhoff = (int)(skb_network_header(skb) - skb_mac_header(skb));
	if (unlikely(!pskb_may_pull(skb, sizeof(*iph))))
		goto out;

	iph = ip_hdr(skb);
	ihl = iph->ihl * 4;
	if (ihl < (int)sizeof(*iph))
		goto out;

	id = ntohs(iph->id);
	proto = iph->protocol;

	/* The pull may move the header: iph is reread below. */
	if (unlikely(!pskb_may_pull(skb, (unsigned int)ihl)))
		goto out;
	__skb_pull(skb, (unsigned int)ihl);

	encap = SKB_GSO_CB(skb)->encap_level > 0;
	if (encap)
		features &= skb->dev->hw_enc_features;
	SKB_GSO_CB(skb)->encap_level += ihl;

	skb_reset_transport_header(skb);

	segs = (struct sk_buff *)ERR_PTR(-EPROTONOSUPPORT);

	if (!skb->encapsulation || encap) {
		udpfrag = !!(skb_shinfo(skb)->gso_type & SKB_GSO_UDP);
		fixedid = !!(skb_shinfo(skb)->gso_type & SKB_GSO_TCP_FIXEDID);

		/* A fixed identifier is only allowed on DF datagrams. */
		if (fixedid && !(ip_hdr(skb)->frag_off & htons(IP_DF)))
			goto out;
	}

	rcu_read_lock();
	ops = rcu_dereference(inet_offloads[proto]);
	if (likely(ops && ops->callbacks.gso_segment))
		segs = ops->callbacks.gso_segment(skb, features);
	rcu_read_unlock();

	if (IS_ERR_OR_NULL(segs))
		goto out;

	gso_partial = !!(skb_shinfo(segs)->gso_type & SKB_GSO_PARTIAL);

	skb = segs;
	do {
		iph = (struct iphdr *)(skb_mac_header(skb) + nhoff);
		if (udpfrag) {
			iph->frag_off = htons((u16)(offset >> 3));
			if (skb->next)
				iph->frag_off |= htons(IP_MF);
			offset += skb->len - (unsigned int)nhoff - (unsigned int)ihl;
			tot_len = (int)skb->len - nhoff;
		} else if (skb_is_gso(skb)) {
			if (!fixedid) {
				iph->id = htons((u16)id);
				id += skb_shinfo(skb)->gso_segs;
			}
			if (gso_partial)
				tot_len = skb_shinfo(skb)->gso_size + SKB_GSO_CB(skb)->data_offset +
					  (int)(skb->head - (unsigned char *)iph);
			else
				tot_len = (int)skb->len - nhoff;
		} else {
			if (!fixedid)
				iph->id = htons((u16)id++);
			tot_len = (int)skb->len - nhoff;
		}
		iph->tot_len = htons((u16)tot_len);
		ip_send_check(iph);
		if (encap)
			inet_gso_reset_inner_headers(skb);
		skb->network_header = (u16)((u8 *)iph - skb->head);
	} while ((skb = skb->next));

out:
	return segs;
}
EXPORT_SYMBOL(inet_gso_segment);

struct sk_buff **inet_gro_receive(struct sk_buff **head, struct sk_buff *skb)
{
	const struct net_offload *ops;
	struct sk_buff **pp = nullptr;
	struct sk_buff *p;
	const struct iphdr *iph;
	unsigned int hlen;
	unsigned int off;
	unsigned int id;
	int flush = 1;
	int proto;

	off = skb_gro_offset(skb);
	hlen = off + sizeof(*iph);
	iph = (const struct iphdr *)skb_gro_header_fast(skb, off);
	if (skb_gro_header_hard(skb, hlen)) {
		iph = (const struct iphdr *)skb_gro_header_slow(skb, hlen, off);
		if (unlikely(!iph))
			goto out;
	}

	proto = iph->protocol;

	rcu_read_lock();
	ops = rcu_dereference(inet_offloads[proto]);
	if (!ops || !ops->callbacks.gro_receive)
		goto out_unlock;

	/* Only option-less version 4 headers with a good sum merge. */
	if (*(const u8 *)iph != 0x45)
		goto out_unlock;
	if (unlikely(ip_compute_csum(iph, 20)))
		goto out_unlock;

	/* Padded packets and fragments flush. */
	flush = (u16)((ntohs(iph->tot_len) ^ skb_gro_len(skb)) |
		      (ntohs(iph->frag_off) & ~IP_DF));
	id = ntohs(iph->id);

	for (p = *head; p; p = p->next) {
		const struct iphdr *iph2;
		u16 flush_id;

		if (!NAPI_GRO_CB(p)->same_flow)
			continue;

		iph2 = (const struct iphdr *)(p->data + off);
		if ((iph->protocol ^ iph2->protocol) | ((u32)iph->saddr ^ (u32)iph2->saddr) |
		    ((u32)iph->daddr ^ (u32)iph2->daddr)) {
			NAPI_GRO_CB(p)->same_flow = 0;
			continue;
		}

		/* Every field but the length and the sum must match. */
		NAPI_GRO_CB(p)->flush |= (u16)((iph->ttl ^ iph2->ttl) | (iph->tos ^ iph2->tos) |
					       ((iph->frag_off ^ iph2->frag_off) & htons(IP_DF)));
		NAPI_GRO_CB(p)->flush |= (u16)flush;

		/* Kept until the transport confirms the flow: an atomic
		 * check keeps the whole difference, a non-atomic one only
		 * whether the identifiers ran consecutively. */
		flush_id = (u16)(id - ntohs(iph2->id));
		if (!NAPI_GRO_CB(p)->is_atomic || !(iph->frag_off & htons(IP_DF))) {
			flush_id ^= NAPI_GRO_CB(p)->count;
			flush_id = flush_id ? 0xFFFF : 0;
		}

		if (NAPI_GRO_CB(skb)->is_atomic)
			NAPI_GRO_CB(p)->flush_id = flush_id;
		else
			NAPI_GRO_CB(p)->flush_id |= flush_id;
	}

	NAPI_GRO_CB(skb)->is_atomic = !!(iph->frag_off & htons(IP_DF));
	NAPI_GRO_CB(skb)->flush |= (u16)flush;
	skb_set_network_header(skb, (int)off);
	/* The header sum was checked to be zero: no pull adjustment. */
	skb_gro_pull(skb, sizeof(*iph));
	skb_set_transport_header(skb, (int)skb_gro_offset(skb));

	pp = call_gro_receive(ops->callbacks.gro_receive, head, skb);

out_unlock:
	rcu_read_unlock();
out:
	NAPI_GRO_CB(skb)->flush |= (u16)flush;
	return pp;
}
EXPORT_SYMBOL(inet_gro_receive);

static struct sk_buff **ipip_gro_receive(struct sk_buff **head, struct sk_buff *skb)
{
	if (NAPI_GRO_CB(skb)->encap_mark) {
		NAPI_GRO_CB(skb)->flush = 1;
		return nullptr;
	}
	NAPI_GRO_CB(skb)->encap_mark = 1;
	return inet_gro_receive(head, skb);
}

int inet_gro_complete(struct sk_buff *skb, int nhoff)
{
	__be16 newlen = htons((u16)(skb->len - (unsigned int)nhoff));
	struct iphdr *iph = (struct iphdr *)(skb->data + nhoff);
	const struct net_offload *ops;
	int proto = iph->protocol;
	int err = -ENOSYS;

	if (skb->encapsulation)
		skb->inner_network_header = (u16)(skb->data - skb->head + nhoff);

	/* The header was valid before: recomputing it equals updating the
	 * sum for the new length. */
	iph->tot_len = newlen;
	ip_send_check(iph);

	rcu_read_lock();
	ops = rcu_dereference(inet_offloads[proto]);
	if (WARN_ON(!ops || !ops->callbacks.gro_complete))
		goto out_unlock;

	/* Merged packets never carry options: the transport header follows
	 * the fixed 20 bytes. */
	err = ops->callbacks.gro_complete(skb, nhoff + (int)sizeof(*iph));

out_unlock:
	rcu_read_unlock();
	return err;
}
EXPORT_SYMBOL(inet_gro_complete);

static int ipip_gro_complete(struct sk_buff *skb, int nhoff)
{
	skb->encapsulation = 1;
	skb_shinfo(skb)->gso_type |= SKB_GSO_IPXIP4;
	return inet_gro_complete(skb, nhoff);
}

static struct packet_offload ip_packet_offload = {
	.type = cpu_to_be16(ETH_P_IP),
	.priority = 0,
	.callbacks = {
		.gso_segment = inet_gso_segment,
		.gro_receive = inet_gro_receive,
		.gro_complete = inet_gro_complete,
	},
	.list = {},
};

static const struct net_offload ipip_offload = {
	.callbacks = {
		.gso_segment = inet_gso_segment,
		.gro_receive = ipip_gro_receive,
		.gro_complete = ipip_gro_complete,
	},
	.flags = 0,
};

/* The transports' offloads (UDP, TCP) register their own protocol
 * entries when they are present. */
static int __init ipv4_offload_init(void)
{
	dev_add_offload(&ip_packet_offload);
	inet_add_offload(&ipip_offload, IPPROTO_IPIP);
	return 0;
}
fs_initcall(ipv4_offload_init);

KOVRA_END_DECLS
