/* Generic receive offload: packets of one flow arriving in one NAPI poll
 * are merged into one large packet before protocol delivery.  The held
 * list belongs to the NAPI context, which one CPU polls at a time, so it
 * needs no lock; only the offload registry is shared (RCU readers, one
 * spinlock for writers). */
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>
#include <kovra/etherdevice.h>
#include <kovra/flow_dissector.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/checksum.h>
#include <kovra/dst.h>
#include <kovra/export.h>
#include <kovra/jiffies.h>
#include <kovra/net_utils.h>
#include <kovra/printk.h>
#include <kovra/rculist.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/trace_net.h>

KOVRA_BEGIN_DECLS

static DEFINE_SPINLOCK(offload_lock);
struct list_head offload_base = LIST_HEAD_INIT(offload_base);

void dev_add_offload(struct packet_offload *po)
{
	struct packet_offload *elem;

	spin_lock(&offload_lock);
	/* After every entry of equal priority: registration order holds
	 * among equals. */
	list_for_each_entry(elem, &offload_base, list) {
		if (po->priority < elem->priority)
			break;
	}
	list_add_rcu(&po->list, elem->list.prev);
	spin_unlock(&offload_lock);
}
EXPORT_SYMBOL(dev_add_offload);

void __dev_remove_offload(struct packet_offload *po)
{
	struct packet_offload *po1;

	spin_lock(&offload_lock);
	list_for_each_entry(po1, &offload_base, list) {
		if (po == po1) {
			list_del_rcu(&po->list);
			goto out;
		}
	}
	pr_warn("dev_remove_offload: %p not found\n", po);
out:
	spin_unlock(&offload_lock);
}

void dev_remove_offload(struct packet_offload *po)
{
	__dev_remove_offload(po);
	synchronize_net();
}
EXPORT_SYMBOL(dev_remove_offload);

struct packet_offload *gro_find_receive_by_type(__be16 type)
{
	struct packet_offload *ptype;

	list_for_each_entry_rcu(ptype, &offload_base, list) {
		if (ptype->type != type || !ptype->callbacks.gro_receive)
			continue;
		return ptype;
	}
	return nullptr;
}
EXPORT_SYMBOL(gro_find_receive_by_type);

struct packet_offload *gro_find_complete_by_type(__be16 type)
{
	struct packet_offload *ptype;

	list_for_each_entry_rcu(ptype, &offload_base, list) {
		if (ptype->type != type || !ptype->callbacks.gro_complete)
			continue;
		return ptype;
	}
	return nullptr;
}
EXPORT_SYMBOL(gro_find_complete_by_type);

static int napi_gro_complete(struct sk_buff *skb)
{
	struct packet_offload *ptype;
	__be16 type = skb->protocol;
	int err = -ENOENT;
	bool found = false;

	BUILD_BUG_ON(sizeof(struct napi_gro_cb) > sizeof(skb->cb));

	if (NAPI_GRO_CB(skb)->count == 1) {
		skb_shinfo(skb)->gso_size = 0;
		goto out;
	}

	rcu_read_lock();
	list_for_each_entry_rcu(ptype, &offload_base, list) {
		if (ptype->type != type || !ptype->callbacks.gro_complete)
			continue;
		found = true;
		err = ptype->callbacks.gro_complete(skb, 0);
		break;
	}
	rcu_read_unlock();

	if (err) {
		WARN_ON(!found);
		kfree_skb(skb);
		return NET_RX_SUCCESS;
	}
out:
	return netif_receive_skb(skb);
}

void napi_gro_flush(struct napi_struct *napi, bool flush_old)
{
	struct sk_buff *skb, *prev = nullptr;

	/* The list runs newest first: link it backwards to complete the
	 * oldest first. */
	for (skb = napi->gro_list; skb; skb = skb->next) {
		skb->prev = prev;
		prev = skb;
	}
	for (skb = prev; skb; skb = prev) {
		skb->next = nullptr;
		if (flush_old && NAPI_GRO_CB(skb)->age == jiffies)
			return;
		prev = skb->prev;
		napi_gro_complete(skb);
		napi->gro_count--;
	}
	napi->gro_list = nullptr;
}
EXPORT_SYMBOL(napi_gro_flush);

/* Marks which held packets may be of the new packet's flow. */
static void gro_list_prepare(struct napi_struct *napi, struct sk_buff *skb)
{
	unsigned int maclen = skb->dev->hard_header_len;
	u32 hash = skb->hash;
	struct sk_buff *p;

	for (p = napi->gro_list; p; p = p->next) {
		unsigned long diffs;

		NAPI_GRO_CB(p)->flush = 0;
		if (hash != p->hash) {
			NAPI_GRO_CB(p)->same_flow = 0;
			continue;
		}
		diffs = (unsigned long)p->dev ^ (unsigned long)skb->dev;
		diffs |= p->vlan_tci ^ skb->vlan_tci;
		/* No route carries tunnel metadata here, so both packets
		 * have none. */
		if (maclen == ETH_HLEN)
			diffs |= memcmp(skb_mac_header(p), skb_mac_header(skb), ETH_HLEN) != 0;
		else if (!diffs)
			diffs = memcmp(skb_mac_header(p), skb_mac_header(skb), maclen);
		NAPI_GRO_CB(p)->same_flow = !diffs;
	}
}

void skb_gro_reset_offset(struct sk_buff *skb)
{
	const struct skb_shared_info *pinfo = skb_shinfo(skb);
	const skb_frag_t *frag0 = &pinfo->frags[0];

	NAPI_GRO_CB(skb)->data_offset = 0;
	NAPI_GRO_CB(skb)->frag0 = nullptr;
	NAPI_GRO_CB(skb)->frag0_len = 0;

	if (skb_mac_header(skb) == skb_tail_pointer(skb) && pinfo->nr_frags) {
		NAPI_GRO_CB(skb)->frag0 = skb_frag_address(frag0);
		NAPI_GRO_CB(skb)->frag0_len = min_t(unsigned int, skb_frag_size(frag0),
						    skb->end - skb->tail);
	}
}
EXPORT_SYMBOL(skb_gro_reset_offset);

void gro_pull_from_frag0(struct sk_buff *skb, int grow)
{
	struct skb_shared_info *pinfo = skb_shinfo(skb);

	BUG_ON(skb->end - skb->tail < (unsigned int)grow);

	memcpy(skb_tail_pointer(skb), NAPI_GRO_CB(skb)->frag0, grow);
	skb->data_len -= grow;
	skb->tail += grow;
	pinfo->frags[0].page_offset += grow;
	skb_frag_size_sub(&pinfo->frags[0], grow);

	if (unlikely(!skb_frag_size(&pinfo->frags[0]))) {
		skb_frag_unref(skb, 0);
		memmove(pinfo->frags, pinfo->frags + 1, --pinfo->nr_frags * sizeof(pinfo->frags[0]));
	}
}

gro_result_t dev_gro_receive(struct napi_struct *napi, struct sk_buff *skb)
{
	struct sk_buff **pp = nullptr;
	struct packet_offload *ptype;
	__be16 type = skb->protocol;
	bool found = false;
	gro_result_t ret;
	int same_flow;
	int grow;

	if (!(skb->dev->features & NETIF_F_GRO))
		goto normal;
	if (skb_is_gso(skb) || skb_has_frag_list(skb) || skb->csum_bad)
		goto normal;

	gro_list_prepare(napi, skb);

	rcu_read_lock();
	list_for_each_entry_rcu(ptype, &offload_base, list) {
		if (ptype->type != type || !ptype->callbacks.gro_receive)
			continue;

		found = true;
		skb_set_network_header(skb, skb_gro_offset(skb));
		skb->mac_len = skb->network_header - skb->mac_header;
		NAPI_GRO_CB(skb)->same_flow = 0;
		NAPI_GRO_CB(skb)->flush = 0;
		NAPI_GRO_CB(skb)->free = 0;
		NAPI_GRO_CB(skb)->encap_mark = 0;
		NAPI_GRO_CB(skb)->recursion_counter = 0;
		NAPI_GRO_CB(skb)->is_fou = 0;
		NAPI_GRO_CB(skb)->is_atomic = 1;
		NAPI_GRO_CB(skb)->gro_remcsum_start = 0;

		switch (skb->ip_summed) {
		case CHECKSUM_COMPLETE:
			NAPI_GRO_CB(skb)->csum = skb->csum;
			NAPI_GRO_CB(skb)->csum_valid = 1;
			NAPI_GRO_CB(skb)->csum_cnt = 0;
			break;
		case CHECKSUM_UNNECESSARY:
			NAPI_GRO_CB(skb)->csum_cnt = skb->csum_level + 1;
			NAPI_GRO_CB(skb)->csum_valid = 0;
			break;
		default:
			NAPI_GRO_CB(skb)->csum_cnt = 0;
			NAPI_GRO_CB(skb)->csum_valid = 0;
		}

		pp = ptype->callbacks.gro_receive(&napi->gro_list, skb);
		break;
	}
	rcu_read_unlock();

	if (!found)
		goto normal;

	same_flow = NAPI_GRO_CB(skb)->same_flow;
	ret = NAPI_GRO_CB(skb)->free ? GRO_MERGED_FREE : GRO_MERGED;

	if (pp) {
		struct sk_buff *nskb = *pp;

		*pp = nskb->next;
		nskb->next = nullptr;
		napi_gro_complete(nskb);
		napi->gro_count--;
	}

	if (same_flow)
		return ret;

	if (NAPI_GRO_CB(skb)->flush)
		goto normal;

	if (unlikely(napi->gro_count >= MAX_GRO_SKBS)) {
		/* The last of the list is the oldest flow. */
		struct sk_buff **tailp = &napi->gro_list;

		while ((*tailp)->next)
			tailp = &(*tailp)->next;
		struct sk_buff *nskb = *tailp;

		*tailp = nullptr;
		nskb->next = nullptr;
		napi_gro_complete(nskb);
	} else {
		napi->gro_count++;
	}
	NAPI_GRO_CB(skb)->count = 1;
	NAPI_GRO_CB(skb)->age = jiffies;
	NAPI_GRO_CB(skb)->last = skb;
	skb_shinfo(skb)->gso_size = skb_gro_len(skb);
	skb->next = napi->gro_list;
	napi->gro_list = skb;
	ret = GRO_HELD;

pull:
	grow = (int)skb_gro_offset(skb) - (int)skb_headlen(skb);
	if (grow > 0)
		gro_pull_from_frag0(skb, grow);
	return ret;

normal:
	ret = GRO_NORMAL;
	goto pull;
}
EXPORT_SYMBOL(dev_gro_receive);

/* Frees the head record of a packet whose data GRO took over. */
static void napi_skb_free_stolen_head(struct sk_buff *skb)
{
	if (skb->_skb_refdst) {
		if (!(skb->_skb_refdst & SKB_DST_NOREF))
			dst_release((struct dst_entry *)(skb->_skb_refdst & SKB_DST_PTRMASK));
		skb->_skb_refdst = 0UL;
	}
	kfree_skbmem(skb);
}

static gro_result_t napi_skb_finish(gro_result_t ret, struct sk_buff *skb)
{
	switch (ret) {
	case GRO_NORMAL:
		if (netif_receive_skb(skb))
			ret = GRO_DROP;
		break;
	case GRO_DROP:
		kfree_skb(skb);
		break;
	case GRO_MERGED_FREE:
		if (NAPI_GRO_CB(skb)->free == NAPI_GRO_FREE_STOLEN_HEAD)
			napi_skb_free_stolen_head(skb);
		else
			__kfree_skb(skb);
		break;
	case GRO_HELD:
	case GRO_MERGED:
		break;
	}
	return ret;
}

gro_result_t napi_gro_receive(struct napi_struct *napi, struct sk_buff *skb)
{
	skb->napi_id = napi->napi_id;
	trace_napi_gro_receive_entry(skb);
	skb_gro_reset_offset(skb);
	return napi_skb_finish(dev_gro_receive(napi, skb), skb);
}
EXPORT_SYMBOL(napi_gro_receive);

void napi_reuse_skb(struct napi_struct *napi, struct sk_buff *skb)
{
	if (unlikely(skb->pfmemalloc)) {
		consume_skb(skb);
		return;
	}
	__skb_pull(skb, skb_headlen(skb));
	/* Fragments left behind (a packet dropped before merging) would
	 * be read again as part of the next packet. */
	if (skb_shinfo(skb)->nr_frags) {
		for (int i = 0; i < skb_shinfo(skb)->nr_frags; i++)
			skb_frag_unref(skb, i);
		skb_shinfo(skb)->nr_frags = 0;
		skb->len = 0;
		skb->data_len = 0;
	}
	skb_reserve(skb, SKB_RX_HEADROOM - (int)skb_headroom(skb));
	skb->vlan_tci = 0;
	skb->dev = napi->dev;
	skb->skb_iif = 0;
	skb->encapsulation = 0;
	skb_shinfo(skb)->gso_type = 0;
	skb->truesize = SKB_TRUESIZE(skb_end_offset(skb));
	napi->skb = skb;
}
EXPORT_SYMBOL(napi_reuse_skb);

/* Drops the frags packet a context was building, when the context goes. */
void napi_free_frags(struct napi_struct *napi)
{
	kfree_skb(napi->skb);
	napi->skb = nullptr;
}
EXPORT_SYMBOL(napi_free_frags);

struct sk_buff *napi_get_frags(struct napi_struct *napi)
{
	struct sk_buff *skb = napi->skb;

	if (!skb) {
		skb = napi_alloc_skb(napi, GRO_MAX_HEAD);
		if (skb) {
			napi->skb = skb;
			skb->napi_id = napi->napi_id;
		}
	}
	return skb;
}
EXPORT_SYMBOL(napi_get_frags);

static gro_result_t napi_frags_finish(struct napi_struct *napi, struct sk_buff *skb,
				      gro_result_t ret)
{
	switch (ret) {
	case GRO_NORMAL:
	case GRO_HELD:
		__skb_push(skb, ETH_HLEN);
		skb->protocol = eth_type_trans(skb, skb->dev);
		if (ret == GRO_NORMAL && netif_receive_skb(skb))
			ret = GRO_DROP;
		break;
	case GRO_DROP:
	case GRO_MERGED_FREE:
		napi_reuse_skb(napi, skb);
		break;
	case GRO_MERGED:
		break;
	}
	return ret;
}

/* Takes the context's frags packet and makes its Ethernet header
 * readable; null when the packet cannot hold one (recycled). */
static struct sk_buff *napi_frags_skb(struct napi_struct *napi)
{
	struct sk_buff *skb = napi->skb;
	const u8 *eth;
	unsigned int hlen = ETH_HLEN;

	napi->skb = nullptr;
	skb_reset_mac_header(skb);
	skb_gro_reset_offset(skb);

	if (NAPI_GRO_CB(skb)->frag0_len < hlen) {
		if (!pskb_may_pull(skb, hlen)) {
			if (net_ratelimit())
				pr_warn("%s: dropping impossible skb from %s\n", "napi_frags_skb",
					napi->dev->name);
			napi_reuse_skb(napi, skb);
			return nullptr;
		}
		NAPI_GRO_CB(skb)->frag0 = nullptr;
		NAPI_GRO_CB(skb)->frag0_len = 0;
		eth = skb->data;
	} else {
		/* The header moves from the fragment into the linear part. */
		gro_pull_from_frag0(skb, hlen);
		NAPI_GRO_CB(skb)->frag0 = (u8 *)NAPI_GRO_CB(skb)->frag0 + hlen;
		NAPI_GRO_CB(skb)->frag0_len -= hlen;
		eth = skb->data;
	}
	__skb_pull(skb, hlen);
	memcpy(&skb->protocol, eth + 12, sizeof(skb->protocol));
	return skb;
}

gro_result_t napi_gro_frags(struct napi_struct *napi)
{
	struct sk_buff *skb = napi_frags_skb(napi);

	if (!skb)
		return GRO_DROP;
	trace_napi_gro_frags_entry(skb);
	return napi_frags_finish(napi, skb, dev_gro_receive(napi, skb));
}
EXPORT_SYMBOL(napi_gro_frags);

__sum16 __skb_gro_checksum_complete(struct sk_buff *skb)
{
	__wsum wsum;
	__sum16 sum;

	wsum = skb_checksum(skb, skb_gro_offset(skb), skb_gro_len(skb), 0);
	/* csum holds the pseudo-header sum. */
	sum = csum_fold(csum_add(NAPI_GRO_CB(skb)->csum, wsum));
	if (likely(!sum)) {
		if (unlikely(skb->ip_summed == CHECKSUM_COMPLETE) && !skb->csum_complete_sw)
			netdev_rx_csum_fault(skb->dev);
	}
	NAPI_GRO_CB(skb)->csum = wsum;
	NAPI_GRO_CB(skb)->csum_valid = 1;
	return sum;
}
EXPORT_SYMBOL(__skb_gro_checksum_complete);

KOVRA_END_DECLS
