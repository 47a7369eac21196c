/*
 * Packet buffers: Internet checksums over linear data, fragments and the
 * frag list, while copying or not, and the checksum state kept in step
 * with pulls, trims and verifications.
 */
#include <kovra/skbuff.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/export.h>
#include <kovra/checksum.h>
#include <kovra/in.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/net_utils.h>
#include <kovra/netdevice.h>
#include "skbuff_internal.h"

KOVRA_BEGIN_DECLS

static __wsum csum_partial_ext(const void *buff, int len, __wsum sum)
{
	return csum_partial(buff, len, sum);
}

static __wsum csum_block_add_ext(__wsum csum, __wsum csum2, int offset, int len)
{
	return csum_block_add(csum, csum2, offset);
}

static const struct skb_checksum_ops default_csum_ops = {
	.update = csum_partial_ext,
	.combine = csum_block_add_ext,
};

__wsum __skb_checksum(const struct sk_buff *skb, int offset, int len, __wsum csum,
		      const struct skb_checksum_ops *ops)
{
	/* The linear part runs the sum on; fragments and list buffers are
	 * summed from 0 and combined at their position. */
	int left = skb_walk_pieces(
		skb, offset, len,
		[&](const u8 *p, int n, int pos) {
			csum = ops->update(p, n, csum);
			return true;
		},
		[&](const u8 *p, int n, int pos) {
			csum = ops->combine(csum, ops->update(p, n, 0), pos, n);
			return true;
		},
		[&](const struct sk_buff *list, int off, int n, int pos) {
			csum = ops->combine(csum, __skb_checksum(list, off, n, 0, ops), pos, n);
			return true;
		});

	BUG_ON(left);
	return csum;
}
EXPORT_SYMBOL(__skb_checksum);

__wsum skb_checksum(const struct sk_buff *skb, int offset, int len, __wsum csum)
{
	return __skb_checksum(skb, offset, len, csum, &default_csum_ops);
}
EXPORT_SYMBOL(skb_checksum);

__wsum skb_copy_and_csum_bits(const struct sk_buff *skb, int offset, u8 *to, int len, __wsum csum)
{
	int left = skb_walk_pieces(
		skb, offset, len,
		[&](const u8 *p, int n, int pos) {
			csum = csum_partial_copy_nocheck(p, to + pos, n, csum);
			return true;
		},
		[&](const u8 *p, int n, int pos) {
			csum = csum_block_add(csum, csum_partial_copy_nocheck(p, to + pos, n, 0), pos);
			return true;
		},
		[&](const struct sk_buff *list, int off, int n, int pos) {
			csum = csum_block_add(csum, skb_copy_and_csum_bits(list, off, to + pos, n, 0), pos);
			return true;
		});

	BUG_ON(left);
	return csum;
}
EXPORT_SYMBOL(skb_copy_and_csum_bits);

void skb_copy_and_csum_dev(const struct sk_buff *skb, u8 *to)
{
	__wsum csum;
	long csstart;

	if (skb->ip_summed == CHECKSUM_PARTIAL)
		csstart = skb_checksum_start_offset(skb);
	else
		csstart = skb_headlen(skb);

	BUG_ON(csstart > skb_headlen(skb));

	memcpy(to, skb->data, csstart);

	csum = 0;
	if (csstart != skb->len)
		csum = skb_copy_and_csum_bits(skb, csstart, to + csstart, skb->len - csstart, 0);

	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		long csstuff = csstart + skb->csum_offset;
		__sum16 folded = csum_fold(csum);

		memcpy(to + csstuff, &folded, sizeof(folded));
	}
}
EXPORT_SYMBOL(skb_copy_and_csum_dev);

/* The device's complete sum proved wrong. */
static void skb_report_csum_fault(struct sk_buff *skb)
{
	if (skb->ip_summed == CHECKSUM_COMPLETE && !skb->csum_complete_sw)
		netdev_rx_csum_fault(skb->dev);
}

__sum16 __skb_checksum_complete_head(struct sk_buff *skb, int len)
{
	__sum16 sum = csum_fold(skb_checksum(skb, 0, len, skb->csum));

	if (likely(!sum))
		skb_report_csum_fault(skb);
	if (!skb_shared(skb))
		skb->csum_valid = !sum;
	return sum;
}
EXPORT_SYMBOL(__skb_checksum_complete_head);

__sum16 __skb_checksum_complete(struct sk_buff *skb)
{
	__wsum csum = skb_checksum(skb, 0, skb->len, 0);
	/* csum holds the pseudo-header sum the protocol put there. */
	__sum16 sum = csum_fold(csum_add(skb->csum, csum));

	if (likely(!sum))
		skb_report_csum_fault(skb);
	if (!skb_shared(skb)) {
		/* Saved, so that a later verification needs no pass. */
		skb->csum = csum;
		skb->ip_summed = CHECKSUM_COMPLETE;
		skb->csum_complete_sw = 1;
		skb->csum_valid = !sum;
	}
	return sum;
}
EXPORT_SYMBOL(__skb_checksum_complete);

bool skb_partial_csum_set(struct sk_buff *skb, u16 start, u16 off)
{
	if (unlikely(start > skb_headlen(skb)) ||
	    unlikely((int)start + off > (int)skb_headlen(skb) - 2)) {
		if (net_ratelimit())
			printk(KERN_WARNING "skbuff: bad partial csum: csum=%u/%u len=%u\n", start, off,
			       skb_headlen(skb));
		return false;
	}
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum_start = skb_headroom(skb) + start;
	skb->csum_offset = off;
	skb_set_transport_header(skb, start);
	return true;
}
EXPORT_SYMBOL(skb_partial_csum_set);

int skb_maybe_pull_tail(struct sk_buff *skb, unsigned int len, unsigned int max)
{
	if (skb_headlen(skb) >= len)
		return 0;
	/* Everything up to max at once, so later pulls are not needed; never
	 * less than len, which a header deeper than max may ask for. */
	if (max < len)
		max = len;
	if (max > skb->len)
		max = skb->len;
	if (!__pskb_pull_tail(skb, max - skb_headlen(skb)))
		return -ENOMEM;
	if (skb_headlen(skb) < len)
		return -EPROTO;
	return 0;
}

#define IPPROTO_TCP_NR 6
#define IPPROTO_UDP_NR 17
#define TCP_CSUM_OFFSET 16
#define UDP_CSUM_OFFSET 6

__sum16 *skb_checksum_setup_ip(struct sk_buff *skb, u8 proto, unsigned int off)
{
	int err;

	switch (proto) {
	case IPPROTO_TCP_NR:
		err = skb_maybe_pull_tail(skb, off + 20, off + 60);
		if (!err && !skb_partial_csum_set(skb, off, TCP_CSUM_OFFSET))
			err = -EPROTO;
		return err ? (__sum16 *)ERR_PTR(err) : (__sum16 *)(skb->data + off + TCP_CSUM_OFFSET);
	case IPPROTO_UDP_NR:
		err = skb_maybe_pull_tail(skb, off + 8, off + 8);
		if (!err && !skb_partial_csum_set(skb, off, UDP_CSUM_OFFSET))
			err = -EPROTO;
		return err ? (__sum16 *)ERR_PTR(err) : (__sum16 *)(skb->data + off + UDP_CSUM_OFFSET);
	}
	return (__sum16 *)ERR_PTR(-EPROTO);
}

static u16 skb_read_be16(const u8 *p)
{
	return (u16)(p[0] << 8 | p[1]);
}

/* The header can be as large as max bytes; the linear part already holds
 * at least 20. */
#define IP_MAX_HDR_PULL 128

static int skb_checksum_setup_ipv4(struct sk_buff *skb, bool recalculate)
{
	unsigned int off;
	__sum16 *csum;
	u8 *ip;
	int err;

	err = skb_maybe_pull_tail(skb, 20, IP_MAX_HDR_PULL);
	if (err < 0)
		return err;
	ip = skb->data;
	/* More-fragments flag or a fragment offset. */
	if (skb_read_be16(ip + 6) & 0x3fff)
		return -EPROTO;
	off = (ip[0] & 0x0f) * 4;
	csum = skb_checksum_setup_ip(skb, ip[9], off);
	if (IS_ERR(csum))
		return PTR_ERR(csum);
	if (recalculate) {
		__be32 saddr, daddr;

		ip = skb->data;
		memcpy(&saddr, ip + 12, 4);
		memcpy(&daddr, ip + 16, 4);
		*csum = ~csum_tcpudp_magic(saddr, daddr, skb->len - off, ip[9], 0);
	}
	return 0;
}

#define IPV6_MAX_HDR_PULL 256
#define NEXTHDR_HOP	0
#define NEXTHDR_ROUTING	43
#define NEXTHDR_FRAGMENT 44
#define NEXTHDR_AUTH	51
#define NEXTHDR_DEST	60

static int skb_checksum_setup_ipv6(struct sk_buff *skb, bool recalculate)
{
	unsigned int off, len;
	bool fragment = false, done = false;
	__sum16 *csum;
	u8 nexthdr;
	int err;

	err = skb_maybe_pull_tail(skb, 40, IPV6_MAX_HDR_PULL);
	if (err < 0)
		return err;
	nexthdr = skb->data[6];
	off = 40;
	len = 40 + skb_read_be16(skb->data + 4);
	while (off <= len && !done) {
		const u8 *hp;

		switch (nexthdr) {
		case NEXTHDR_DEST:
		case NEXTHDR_HOP:
		case NEXTHDR_ROUTING:
			err = skb_maybe_pull_tail(skb, off + 2, IPV6_MAX_HDR_PULL);
			if (err < 0)
				return err;
			hp = skb->data + off;
			nexthdr = hp[0];
			off += (hp[1] + 1) * 8;
			break;
		case NEXTHDR_AUTH:
			err = skb_maybe_pull_tail(skb, off + 12, IPV6_MAX_HDR_PULL);
			if (err < 0)
				return err;
			hp = skb->data + off;
			nexthdr = hp[0];
			off += (hp[1] + 2) * 4;
			break;
		case NEXTHDR_FRAGMENT:
			err = skb_maybe_pull_tail(skb, off + 8, IPV6_MAX_HDR_PULL);
			if (err < 0)
				return err;
			hp = skb->data + off;
			/* Fragment offset or more-fragments flag. */
			if (skb_read_be16(hp + 2) & 0xfff9)
				fragment = true;
			nexthdr = hp[0];
			off += 8;
			break;
		default:
			done = true;
			break;
		}
	}
	if (!done || fragment)
		return -EPROTO;

	csum = skb_checksum_setup_ip(skb, nexthdr, off);
	if (IS_ERR(csum))
		return PTR_ERR(csum);
	if (recalculate) {
		struct in6_addr saddr, daddr;

		memcpy(&saddr, skb->data + 8, 16);
		memcpy(&daddr, skb->data + 24, 16);
		*csum = ~csum_ipv6_magic(&saddr, &daddr, skb->len - off, nexthdr, 0);
	}
	return 0;
}

#define ETH_P_IP_NR	0x0800
#define ETH_P_IPV6_NR	0x86DD

int skb_checksum_setup(struct sk_buff *skb, bool recalculate)
{
	switch (__builtin_bswap16(skb->protocol)) {
	case ETH_P_IP_NR:
		return skb_checksum_setup_ipv4(skb, recalculate);
	case ETH_P_IPV6_NR:
		return skb_checksum_setup_ipv6(skb, recalculate);
	}
	return -EPROTO;
}
EXPORT_SYMBOL(skb_checksum_setup);

void skb_postpull_rcsum(struct sk_buff *skb, const void *start, unsigned int len)
{
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->csum = csum_sub(skb->csum, csum_partial(start, len, 0));
	else if (skb->ip_summed == CHECKSUM_PARTIAL && skb_checksum_start_offset(skb) < 0)
		skb->ip_summed = CHECKSUM_NONE;
}

void skb_postpush_rcsum(struct sk_buff *skb, const void *start, unsigned int len)
{
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->csum = csum_add(skb->csum, csum_partial(start, len, 0));
}

void *skb_push_rcsum(struct sk_buff *skb, unsigned int len)
{
	skb_push(skb, len);
	skb_postpush_rcsum(skb, skb->data, len);
	return skb->data;
}

int pskb_trim_rcsum(struct sk_buff *skb, unsigned int len)
{
	if (likely(len >= skb->len))
		return 0;
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->ip_summed = CHECKSUM_NONE;
	return __pskb_trim(skb, len);
}

void *skb_pull_rcsum(struct sk_buff *skb, unsigned int len)
{
	unsigned char *data = skb->data;

	BUG_ON(len > skb->len);
	__skb_pull(skb, len);
	skb_postpull_rcsum(skb, data, len);
	return skb->data;
}
EXPORT_SYMBOL(skb_pull_rcsum);

struct sk_buff *skb_checksum_trimmed(struct sk_buff *skb, unsigned int transport_len,
				     __sum16 (*skb_chkf)(struct sk_buff *skb))
{
	unsigned int offset = skb_transport_offset(skb);
	unsigned int len = offset + transport_len;
	struct sk_buff *skb_chk;
	__sum16 ret;

	if (skb->len < len)
		return nullptr;
	if (skb->len == len) {
		skb_chk = skb;
	} else {
		skb_chk = skb_clone(skb, GFP_ATOMIC);
		if (!skb_chk)
			return nullptr;
		if (pskb_trim_rcsum(skb_chk, len)) {
			kfree_skb(skb_chk);
			return nullptr;
		}
	}

	if (!pskb_may_pull(skb_chk, offset))
		goto err;
	skb_pull_rcsum(skb_chk, offset);
	ret = skb_chkf(skb_chk);
	skb_push_rcsum(skb_chk, offset);
	if (ret)
		goto err;
	return skb_chk;

err:
	if (skb_chk != skb)
		kfree_skb(skb_chk);
	return nullptr;
}
EXPORT_SYMBOL(skb_checksum_trimmed);

KOVRA_END_DECLS
