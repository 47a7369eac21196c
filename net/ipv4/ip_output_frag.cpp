/* IPv4 fragmentation: a packet longer than its route's MTU is cut into
 * fragments, each sent through the caller's output step.  Packets that
 * the corked builder or reassembly already cut at fragment boundaries
 * and chained on the fragment list go out as they are (the fast path);
 * any other packet is copied piece by piece. */
#include <kovra/ip.h>
#include <kovra/route.h>
#include <kovra/dst.h>
#include <kovra/icmp.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/nf_conntrack.h>
#include <kovra/snmp.h>
#include <kovra/sock.h>
#include <kovra/string.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

static void ip_frag_dst_drop(struct sk_buff *skb)
{
	if (skb->_skb_refdst && !(skb->_skb_refdst & SKB_DST_NOREF))
		dst_release(skb_dst(skb));
	skb->_skb_refdst = 0UL;
}

static void ip_copy_metadata(struct sk_buff *to, struct sk_buff *from)
{
	to->pkt_type = from->pkt_type;
	to->priority = from->priority;
	to->protocol = from->protocol;
	ip_frag_dst_drop(to);
	if (skb_dst(from)) {
		dst_hold(skb_dst(from));
		skb_dst_set(to, skb_dst(from));
	}
	to->dev = from->dev;
	to->mark = from->mark;

	/* Copy the flags to each fragment. */
	IPCB(to)->flags = IPCB(from)->flags;
	to->tc_index = from->tc_index;

	nf_conntrack_put(to->nfct);
	to->nfct = from->nfct;
	nf_conntrack_get(from->nfct);
	to->nfctinfo = from->nfctinfo;
	nf_bridge_put(to->nf_bridge);
	to->nf_bridge = from->nf_bridge;
	nf_bridge_get(from->nf_bridge);
	to->nf_trace = from->nf_trace;
	to->ipvs_property = from->ipvs_property;
	to->secmark = from->secmark;
}

/* Undoes the socket charges the fast path's checks made on the buffers
 * before frag2. */
static void ip_frag_fast_undo(struct sk_buff *skb, struct sk_buff *frag2)
{
	struct sk_buff *frag;

	skb_walk_frags(skb, frag) {
		if (frag == frag2)
			break;
		frag->sk = nullptr;
		frag->destructor = nullptr;
		skb->truesize += frag->truesize;
	}
}

/* The fast path: the fragment list already holds the pieces.  1 when the
 * packet does not qualify (nothing changed), else the result. */
static int ip_frag_fast(struct net *net, struct sock *sk, struct sk_buff *skb, unsigned int mtu,
			unsigned int hlen,
			int (*output)(struct net *, struct sock *, struct sk_buff *))
{
	struct iphdr *iph = ip_hdr(skb);
	struct sk_buff *frag, *frag2;
	unsigned int first_len = skb_pagelen(skb);
	unsigned int offset;
	int err;

	if (first_len - hlen > mtu || ((first_len - hlen) & 7) || ip_is_fragment(iph) ||
	    skb_cloned(skb))
		return 1;

	skb_walk_frags(skb, frag) {
		/* Correct geometry. */
		if (frag->len > mtu || ((frag->len & 7) && frag->next) ||
		    skb_headroom(frag) < hlen)
			goto slow_path_clean;
		/* Partially cloned buffers cannot be written. */
		if (skb_shared(frag))
			goto slow_path_clean;

		if (skb->sk) {
			frag->sk = skb->sk;
			frag->destructor = sock_wfree;
		}
		skb->truesize -= frag->truesize;
	}

	/* Everything is fine: the head goes first, its list detached. */
	err = 0;
	offset = 0;
	frag = skb_shinfo(skb)->frag_list;
	skb_frag_list_init(skb);
	skb->data_len = first_len - skb_headlen(skb);
	skb->len = first_len;
	iph->tot_len = htons((u16)first_len);
	iph->frag_off = htons(IP_MF);
	ip_send_check(iph);

	for (;;) {
		/* Prepare the next one before sending the current. */
		if (frag) {
			frag->ip_summed = CHECKSUM_NONE;
			skb_reset_transport_header(frag);
			__skb_push(frag, hlen);
			skb_reset_network_header(frag);
			memcpy(skb_network_header(frag), iph, hlen);
			iph = ip_hdr(frag);
			iph->tot_len = htons((u16)frag->len);
			ip_copy_metadata(frag, skb);
			/* The first piece after the head gets the head's
			 * options trimmed; later ones copy its header. */
			if (offset == 0) {
				IPCB(frag)->opt = IPCB(skb)->opt;
				ip_options_fragment(frag);
			}
			offset += skb->len - hlen;
			iph->frag_off = htons((u16)(offset >> 3));
			if (frag->next)
				iph->frag_off |= htons(IP_MF);
			ip_send_check(iph);
		}

		err = output(net, sk, skb);
		if (!err)
			IP_INC_STATS(net, IPSTATS_MIB_FRAGCREATES);
		if (err || !frag)
			break;

		skb = frag;
		frag = skb->next;
		skb->next = nullptr;
	}

	if (err == 0) {
		IP_INC_STATS(net, IPSTATS_MIB_FRAGOKS);
		return 0;
	}

	while (frag) {
		skb = frag->next;
		kfree_skb(frag);
		frag = skb;
	}
	IP_INC_STATS(net, IPSTATS_MIB_FRAGFAILS);
	return err;

slow_path_clean:
	frag2 = frag;
	ip_frag_fast_undo(skb, frag2);
	return 1;
}

int ip_do_fragment(struct net *net, struct sock *sk, struct sk_buff *skb,
		   int (*output)(struct net *, struct sock *, struct sk_buff *))
{
	struct iphdr *iph;
	int ptr;
	struct sk_buff *skb2;
	unsigned int mtu, hlen, ll_rs;
	int left, len;
	int offset;
	__be16 not_last_frag;
	struct rtable *rt = skb_rtable(skb);
	int err = 0;

	/* A partially summed packet is summed here: its pieces cannot be. */
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		err = skb_checksum_help(skb);
		if (err)
			goto fail;
	}

	iph = ip_hdr(skb);
	mtu = ip_skb_dst_mtu(net, sk, skb);
	if (IPCB(skb)->frag_max_size && IPCB(skb)->frag_max_size < mtu)
		mtu = IPCB(skb)->frag_max_size;

	hlen = iph->ihl * 4;
	mtu = mtu - hlen;	/* data space per fragment */
	IPCB(skb)->flags |= IPSKB_FRAG_COMPLETE;

	if (skb_has_frag_list(skb)) {
		err = ip_frag_fast(net, sk, skb, mtu, hlen, output);
		if (err <= 0)
			return err;
		iph = ip_hdr(skb);
	}

	/* The copying path. */
	left = (int)(skb->len - hlen);
	ptr = (int)hlen;
	ll_rs = ((rt->dst.dev->hard_header_len + rt->dst.dev->needed_headroom) & ~15u) + 16;

	offset = (ntohs(iph->frag_off) & IP_OFFSET) << 3;
	not_last_frag = iph->frag_off & htons(IP_MF);

	while (left > 0) {
		len = left;
		if (len > (int)mtu)
			len = (int)mtu;
		/* All but the last piece end on an 8-byte boundary. */
		if (len < left)
			len &= ~7;

		skb2 = alloc_skb((unsigned int)len + hlen + ll_rs, GFP_ATOMIC);
		if (!skb2) {
			err = -ENOMEM;
			goto fail;
		}

		ip_copy_metadata(skb2, skb);
		skb_reserve(skb2, (int)ll_rs);
		skb_put(skb2, (unsigned int)len + hlen);
		skb_reset_network_header(skb2);
		skb2->transport_header = (u16)(skb2->network_header + hlen);

		if (skb->sk)
			skb_set_owner_w(skb2, skb->sk);

		memcpy(skb_network_header(skb2), skb_network_header(skb), hlen);
		if (skb_copy_bits(skb, ptr, skb_transport_header(skb2), len))
			BUG();
		left -= len;

		iph = ip_hdr(skb2);
		iph->frag_off = htons((u16)(offset >> 3));
		if (IPCB(skb)->flags & IPSKB_FRAG_PMTU)
			iph->frag_off |= htons(IP_DF);

		/* The first piece keeps every option; the packet's own header
		 * is trimmed once, so later pieces copy only copied ones. */
		if (offset == 0)
			ip_options_fragment(skb);

		if (left > 0 || not_last_frag)
			iph->frag_off |= htons(IP_MF);
		ptr += len;
		offset += len;

		iph->tot_len = htons((u16)(len + (int)hlen));
		ip_send_check(iph);

		err = output(net, sk, skb2);
		if (err)
			goto fail;

		IP_INC_STATS(net, IPSTATS_MIB_FRAGCREATES);
	}
	consume_skb(skb);
	IP_INC_STATS(net, IPSTATS_MIB_FRAGOKS);
	return err;

fail:
	kfree_skb(skb);
	IP_INC_STATS(net, IPSTATS_MIB_FRAGFAILS);
	return err;
}
EXPORT_SYMBOL(ip_do_fragment);

int ip_fragment(struct net *net, struct sock *sk, struct sk_buff *skb, unsigned int mtu,
		int (*output)(struct net *, struct sock *, struct sk_buff *))
{
	struct iphdr *iph = ip_hdr(skb);

	if ((iph->frag_off & htons(IP_DF)) == 0)
		return ip_do_fragment(net, sk, skb, output);

	if (!skb->ignore_df || (IPCB(skb)->frag_max_size && IPCB(skb)->frag_max_size > mtu)) {
		IP_INC_STATS(net, IPSTATS_MIB_FRAGFAILS);
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, htonl(mtu));
		kfree_skb(skb);
		return -EMSGSIZE;
	}
	return ip_do_fragment(net, sk, skb, output);
}
EXPORT_SYMBOL(ip_fragment);

KOVRA_END_DECLS
