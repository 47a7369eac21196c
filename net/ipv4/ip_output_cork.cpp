/* The corked datagram builder: datagram transports append user data to a
 * queue of packets already cut at fragment boundaries, and a finished
 * datagram becomes one packet whose first buffer carries the IP header
 * and whose later buffers wait on its fragment list, ready for the
 * fragmentation fast path. */
#include <kovra/ip.h>
#include <kovra/in.h>
#include <kovra/inet_sock.h>
#include <kovra/sock.h>
#include <kovra/socket.h>
#include <kovra/skbuff.h>
#include <kovra/route.h>
#include <kovra/dst.h>
#include <kovra/icmp.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/snmp.h>
#include <kovra/checksum.h>
#include <kovra/uio.h>
#include <kovra/mm.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/export.h>
#include <kovra/string.h>
#include <kovra/err.h>

KOVRA_BEGIN_DECLS

/* A socket that sends with DF off may build datagrams up to 64 KiB. */
static bool ip_sk_ignore_df(const struct sock *sk)
{
	u8 pmtudisc = inet_sk(sk)->pmtudisc;

	return pmtudisc < IP_PMTUDISC_DO || pmtudisc == IP_PMTUDISC_OMIT;
}

/* Path-MTU modes up to "want" cut to the route's MTU, the others to the
 * device's. */
static u32 ip_sk_fragsize(const struct sock *sk, const struct dst_entry *dst)
{
	if (inet_sk(sk)->pmtudisc < IP_PMTUDISC_PROBE)
		return dst->ops->mtu(dst);
	return dst->dev->mtu;
}

static unsigned int ip_hh_len(const struct net_device *dev)
{
	return ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
}

static unsigned int ip_network_header_len(const struct sk_buff *skb)
{
	return (unsigned int)(skb_transport_header(skb) - skb_network_header(skb));
}

static int ip_setup_cork(struct sock *sk, struct inet_cork *cork, struct ipcm_cookie *ipc,
			 struct rtable **rtp)
{
	struct ip_options_rcu *opt = ipc->opt;
	struct rtable *rt;

	if (opt) {
		if (!cork->opt) {
			cork->opt = (struct ip_options *)kmalloc(sizeof(struct ip_options) + 40,
								 sk->sk_allocation);
			if (!cork->opt)
				return -ENOBUFS;
		}
		memcpy(cork->opt, &opt->opt, sizeof(struct ip_options) + opt->opt.optlen);
		cork->flags |= IPCORK_OPT;
		cork->addr = ipc->addr;
	}
	rt = *rtp;
	if (!rt)
		return -EFAULT;
	/* The cork owns the route from here on. */
	*rtp = nullptr;
	cork->fragsize = ip_sk_fragsize(sk, &rt->dst);
	cork->dst = &rt->dst;
	cork->length = 0;
	cork->ttl = ipc->ttl;
	cork->tos = ipc->tos;
	cork->priority = ipc->priority;
	cork->tx_flags = ipc->tx_flags;
	return 0;
}

static void ip_cork_release(struct inet_cork *cork)
{
	cork->flags &= ~IPCORK_OPT;
	kfree(cork->opt);
	cork->opt = nullptr;
	dst_release(cork->dst);
	cork->dst = nullptr;
}

/* Moves the bytes past the 8-byte fragment boundary of prev to the start
 * of skb's data (after transhdrlen), keeping both running sums right. */
static void ip_move_fraggap(struct sk_buff *prev, struct sk_buff *skb, char *data,
			    unsigned int maxfraglen, int fraggap)
{
	skb->csum = skb_copy_and_csum_bits(prev, (int)maxfraglen, (u8 *)data, fraggap, 0);
	prev->csum = csum_sub(prev->csum, skb->csum);
	/* Our own buffer: trimming it never needs memory. */
	WARN_ON_ONCE(pskb_trim(prev, maxfraglen));
}

static int __ip_append_data(struct sock *sk, struct flowi4 *fl4, struct sk_buff_head *queue,
			    struct inet_cork *cork, struct page_frag *pfrag,
			    ip_getfrag_t *getfrag, void *from, int length, int transhdrlen,
			    unsigned int flags)
{
	struct inet_sock *inet = inet_sk(sk);
	struct sk_buff *skb;
	struct ip_options *opt = cork->opt;
	struct rtable *rt = (struct rtable *)cork->dst;
	struct net_device *dev = rt->dst.dev;
	unsigned int hh_len, fragheaderlen, maxfraglen, maxnonfragsize, mtu;
	int exthdrlen, offset = 0, copy, err;
	u32 tskey = 0;
	u8 csummode = CHECKSUM_NONE;

	skb = skb_peek_tail(queue);
	exthdrlen = !skb ? rt->dst.header_len : 0;
	mtu = cork->fragsize;
	if ((cork->tx_flags & 0x42) && (sk->sk_tsflags & SOF_TIMESTAMPING_OPT_ID))
		tskey = sk->sk_tskey++;

	hh_len = ip_hh_len(dev);
	fragheaderlen = sizeof(struct iphdr) + (opt ? opt->optlen : 0);
	maxfraglen = ((mtu - fragheaderlen) & ~7u) + fragheaderlen;
	maxnonfragsize = ip_sk_ignore_df(sk) ? 0xFFFF : mtu;

	if ((long)cork->length + length > (long)maxnonfragsize - (long)fragheaderlen) {
		ip_local_error(sk, EMSGSIZE, fl4->daddr, inet->inet_dport,
			       mtu - (opt ? opt->optlen : 0));
		return -EMSGSIZE;
	}

	/* The device sums a datagram that goes out whole in one buffer. */
	if (transhdrlen && (unsigned int)length + fragheaderlen <= mtu &&
	    (dev->features & (NETIF_F_IP_CSUM | NETIF_F_HW_CSUM)) && !(flags & MSG_MORE) &&
	    !exthdrlen)
		csummode = CHECKSUM_PARTIAL;

	cork->length += length;

	if ((((unsigned int)length + (skb ? skb->len : fragheaderlen)) > mtu ||
	     (skb && skb_is_gso(skb))) &&
	    sk->sk_protocol == IPPROTO_UDP && (dev->features & NETIF_F_UFO) &&
	    !rt->dst.header_len && sk->sk_type == SOCK_DGRAM && !sk->sk_no_check_tx) {
		/* The device cuts it: one packet with the data in pages. */
		if (!skb) {
			skb = sock_alloc_send_skb(sk, hh_len + fragheaderlen + transhdrlen + 20,
						  (flags & MSG_DONTWAIT) != 0, &err);
			if (!skb)
				goto error;
			skb_reserve(skb, (int)hh_len);
			skb_put(skb, fragheaderlen + (unsigned int)transhdrlen);
			skb_reset_network_header(skb);
			skb->transport_header = (u16)(skb->network_header + fragheaderlen);
			skb->csum = 0;
			__skb_queue_tail(queue, skb);
		} else if (skb_is_gso(skb)) {
			goto append;
		}
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb_shinfo(skb)->gso_size = (unsigned short)(maxfraglen - fragheaderlen);
		skb_shinfo(skb)->gso_type = SKB_GSO_UDP;
append:
		err = skb_append_datato_frags(sk, skb, getfrag, from, length - transhdrlen);
		if (err)
			goto error;
		return 0;
	}

	if (!skb)
		goto alloc_new_skb;

	while (length > 0) {
		copy = (int)mtu - (int)skb->len;
		if (copy < length)
			copy = (int)maxfraglen - (int)skb->len;
		if (copy <= 0) {
			char *data;
			unsigned int datalen, fraglen, alloclen;
			struct sk_buff *skb_prev;
			int fraggap;
alloc_new_skb:
			skb_prev = skb;
			fraggap = skb_prev ? (int)skb_prev->len - (int)maxfraglen : 0;
			if (fraggap < 0)
				fraggap = 0;

			datalen = (unsigned int)(length + fraggap);
			if (datalen > mtu - fragheaderlen)
				datalen = maxfraglen - fragheaderlen;
			fraglen = datalen + fragheaderlen;

			if ((flags & MSG_MORE) && !(dev->features & NETIF_F_SG))
				alloclen = mtu;
			else
				alloclen = fraglen;
			alloclen += (unsigned int)exthdrlen;
			/* The last piece carries the transform trailer. */
			if (datalen == (unsigned int)(length + fraggap))
				alloclen += rt->dst.trailer_len;

			if (transhdrlen) {
				skb = sock_alloc_send_skb(sk, alloclen + hh_len + 15,
							  (flags & MSG_DONTWAIT) != 0, &err);
			} else {
				skb = nullptr;
				if (sk->sk_wmem_alloc.read() <= 2 * sk->sk_sndbuf)
					skb = sock_wmalloc(sk, alloclen + hh_len + 15, 1,
							   sk->sk_allocation);
				err = -ENOBUFS;
			}
			if (!skb)
				goto error;

			skb->ip_summed = csummode;
			skb->csum = 0;
			skb_reserve(skb, (int)hh_len);
			skb_shinfo(skb)->tx_flags = cork->tx_flags;
			cork->tx_flags = 0;
			skb_shinfo(skb)->tskey = tskey;
			tskey = 0;

			data = (char *)skb_put(skb, fraglen + (unsigned int)exthdrlen);
			skb_set_network_header(skb, exthdrlen);
			skb->transport_header = (u16)(skb->network_header + fragheaderlen);
			data += fragheaderlen + (unsigned int)exthdrlen;

			if (fraggap) {
				ip_move_fraggap(skb_prev, skb, data + transhdrlen, maxfraglen, fraggap);
				data += fraggap;
			}

			copy = (int)datalen - transhdrlen - fraggap;
			if (copy > 0 && getfrag(from, data + transhdrlen, offset, copy, fraggap, skb) < 0) {
				err = -EFAULT;
				kfree_skb(skb);
				goto error;
			}

			offset += copy;
			length -= (int)datalen - fraggap;
			transhdrlen = 0;
			exthdrlen = 0;
			csummode = CHECKSUM_NONE;

			__skb_queue_tail(queue, skb);
			continue;
		}

		if (copy > length)
			copy = length;

		if (!(dev->features & NETIF_F_SG)) {
			unsigned int off = skb->len;

			if (getfrag(from, (char *)skb_put(skb, (unsigned int)copy), offset, copy,
				    (int)off, skb) < 0) {
				__skb_trim(skb, off);
				err = -EFAULT;
				goto error;
			}
		} else {
			int i = skb_shinfo(skb)->nr_frags;

			err = -ENOMEM;
			if (!sk_page_frag_refill(sk, pfrag))
				goto error;

			if (!skb_can_coalesce(skb, i, pfrag->page, (int)pfrag->offset)) {
				err = -EMSGSIZE;
				if (i == MAX_SKB_FRAGS)
					goto error;
				skb_fill_page_desc(skb, i, pfrag->page, (int)pfrag->offset, 0);
				skb_shinfo(skb)->nr_frags = (unsigned char)(++i);
				get_page(pfrag->page);
			}
			if (copy > (int)(pfrag->size - pfrag->offset))
				copy = (int)(pfrag->size - pfrag->offset);
			if (getfrag(from, (char *)page_address(pfrag->page) + pfrag->offset, offset,
				    copy, (int)skb->len, skb) < 0) {
				err = -EFAULT;
				goto error;
			}
			pfrag->offset += (u32)copy;
			skb_frag_size_add(&skb_shinfo(skb)->frags[i - 1], copy);
			skb->len += (unsigned int)copy;
			skb->data_len += (unsigned int)copy;
			skb->truesize += (unsigned int)copy;
			sk->sk_wmem_alloc.add(copy);
		}
		offset += copy;
		length -= copy;
	}
	return 0;

error:
	/* What was not appended leaves the cork's count; what was stays
	 * queued. */
	cork->length -= length;
	IP_INC_STATS(sock_net(sk), IPSTATS_MIB_OUTDISCARDS);
	return err;
}

static struct page_frag *ip_page_frag(struct sock *sk)
{
	if (gfpflags_allow_blocking(sk->sk_allocation))
		return &current->task_frag;
	return &sk->sk_frag;
}

int ip_append_data(struct sock *sk, struct flowi4 *fl4, ip_getfrag_t *getfrag, void *from,
		   int length, int transhdrlen, struct ipcm_cookie *ipc, struct rtable **rtp,
		   unsigned int flags)
{
	struct inet_sock *inet = inet_sk(sk);
	int err;

	if (flags & MSG_PROBE)
		return 0;

	if (skb_queue_empty(&sk->sk_write_queue)) {
		err = ip_setup_cork(sk, &inet->cork.base, ipc, rtp);
		if (err)
			return err;
	} else {
		transhdrlen = 0;
	}

	return __ip_append_data(sk, fl4, &sk->sk_write_queue, &inet->cork.base, ip_page_frag(sk),
				getfrag, from, length, transhdrlen, flags);
}
EXPORT_SYMBOL(ip_append_data);

ssize_t ip_append_page(struct sock *sk, struct flowi4 *fl4, struct page *page, int offset,
		       size_t size, int flags)
{
	struct inet_sock *inet = inet_sk(sk);
	struct inet_cork *cork = &inet->cork.base;
	struct sk_buff *skb;
	struct rtable *rt;
	struct ip_options *opt;
	unsigned int hh_len, fragheaderlen, maxfraglen, maxnonfragsize, mtu;
	int len, err;

	if (inet->hdrincl)
		return -EPERM;
	if (flags & MSG_PROBE)
		return 0;
	if (skb_queue_empty(&sk->sk_write_queue))
		return -EINVAL;

	rt = (struct rtable *)cork->dst;
	opt = (cork->flags & IPCORK_OPT) ? cork->opt : nullptr;
	if (!(rt->dst.dev->features & NETIF_F_SG))
		return -EOPNOTSUPP;

	hh_len = ip_hh_len(rt->dst.dev);
	mtu = cork->fragsize;
	fragheaderlen = sizeof(struct iphdr) + (opt ? opt->optlen : 0);
	maxfraglen = ((mtu - fragheaderlen) & ~7u) + fragheaderlen;
	maxnonfragsize = ip_sk_ignore_df(sk) ? 0xFFFF : mtu;

	if ((long)cork->length + (long)size > (long)maxnonfragsize - (long)fragheaderlen) {
		ip_local_error(sk, EMSGSIZE, fl4->daddr, inet->inet_dport,
			       mtu - (opt ? opt->optlen : 0));
		return -EMSGSIZE;
	}

	skb = skb_peek_tail(&sk->sk_write_queue);
	if (!skb)
		return -EINVAL;

	if (size + skb->len > mtu && sk->sk_protocol == IPPROTO_UDP &&
	    (rt->dst.dev->features & NETIF_F_UFO)) {
		if (skb->ip_summed != CHECKSUM_PARTIAL)
			return -EOPNOTSUPP;
		skb_shinfo(skb)->gso_size = (unsigned short)(mtu - fragheaderlen);
		skb_shinfo(skb)->gso_type = SKB_GSO_UDP;
	}
	cork->length += (int)size;

	while (size > 0) {
		if (skb_is_gso(skb)) {
			len = (int)size;
		} else {
			len = (int)mtu - (int)skb->len;
			if (len < (int)size)
				len = (int)maxfraglen - (int)skb->len;
		}
		if (len <= 0) {
			struct sk_buff *skb_prev = skb;
			int fraggap = (int)skb_prev->len - (int)maxfraglen;
			unsigned int alloclen;

			if (fraggap < 0)
				fraggap = 0;
			alloclen = fragheaderlen + hh_len + (unsigned int)fraggap + 15;
			skb = sock_wmalloc(sk, alloclen, 1, sk->sk_allocation);
			if (!skb) {
				err = -ENOBUFS;
				goto error;
			}
			skb->ip_summed = CHECKSUM_NONE;
			skb->csum = 0;
			skb_reserve(skb, (int)hh_len);
			skb_put(skb, fragheaderlen + (unsigned int)fraggap);
			skb_reset_network_header(skb);
			skb->transport_header = (u16)(skb->network_header + fragheaderlen);
			if (fraggap)
				ip_move_fraggap(skb_prev, skb, (char *)skb_transport_header(skb),
						maxfraglen, fraggap);
			__skb_queue_tail(&sk->sk_write_queue, skb);
			continue;
		}
		if ((size_t)len > size)
			len = (int)size;
		if (skb_append_pagefrags(skb, page, offset, (size_t)len)) {
			err = -EMSGSIZE;
			goto error;
		}
		if (skb->ip_summed == CHECKSUM_NONE) {
			__wsum csum = csum_partial((char *)page_address(page) + offset, len, 0);

			skb->csum = csum_block_add(skb->csum, csum, (int)skb->len);
		}
		skb->len += (unsigned int)len;
		skb->data_len += (unsigned int)len;
		skb->truesize += (unsigned int)len;
		sk->sk_wmem_alloc.add(len);
		offset += len;
		size -= (size_t)len;
	}
	return 0;

error:
	cork->length -= (int)size;
	IP_INC_STATS(sock_net(sk), IPSTATS_MIB_OUTDISCARDS);
	return err;
}
EXPORT_SYMBOL(ip_append_page);

/* The identifier of a built header: the socket's own counter for DF
 * datagrams of a connected socket, else the shared generator. */
static void ip_cork_select_ident(struct net *net, struct sk_buff *skb, struct sock *sk)
{
	struct iphdr *iph = ip_hdr(skb);

	if ((iph->frag_off & htons(IP_DF)) && !skb->ignore_df) {
		if (inet_sk(sk)->inet_daddr) {
			iph->id = htons(inet_sk(sk)->inet_id);
			inet_sk(sk)->inet_id++;
		} else {
			iph->id = 0;
		}
	} else {
		__ip_select_ident(net, iph, 1);
	}
}

struct sk_buff *__ip_make_skb(struct sock *sk, struct flowi4 *fl4, struct sk_buff_head *queue,
			      struct inet_cork *cork)
{
	struct sk_buff *skb, *tmp_skb;
	struct sk_buff **tail_skb;
	struct inet_sock *inet = inet_sk(sk);
	struct net *net = sock_net(sk);
	struct ip_options *opt = nullptr;
	struct rtable *rt = (struct rtable *)cork->dst;
	struct iphdr *iph;
	u8 pmtudisc = inet->pmtudisc;
	__be16 df = 0;
	int ttl;

	skb = __skb_dequeue(queue);
	if (!skb)
		goto out;
	tail_skb = &skb_shinfo(skb)->frag_list;

	/* Transform room in front is not part of the datagram. */
	if (skb->data < skb_network_header(skb))
		__skb_pull(skb, (unsigned int)skb_network_offset(skb));
	while ((tmp_skb = __skb_dequeue(queue)) != nullptr) {
		__skb_pull(tmp_skb, ip_network_header_len(skb));
		*tail_skb = tmp_skb;
		tail_skb = &tmp_skb->next;
		skb->len += tmp_skb->len;
		skb->data_len += tmp_skb->len;
		skb->truesize += tmp_skb->truesize;
		/* The head carries the memory charge of the whole chain. */
		tmp_skb->destructor = nullptr;
		tmp_skb->sk = nullptr;
	}

	skb->ignore_df = ip_sk_ignore_df(sk);

	if (pmtudisc == IP_PMTUDISC_DO || pmtudisc == IP_PMTUDISC_PROBE ||
	    (skb->len <= rt->dst.ops->mtu(&rt->dst) &&
	     (pmtudisc == IP_PMTUDISC_DO ||
	      (pmtudisc == IP_PMTUDISC_WANT &&
	       !(dst_metric_raw(&rt->dst, RTAX_LOCK) & (1u << RTAX_MTU))))))
		df = htons(IP_DF);

	if (cork->flags & IPCORK_OPT)
		opt = cork->opt;

	if (cork->ttl)
		ttl = cork->ttl;
	else if (rt->rt_type == RTN_MULTICAST)
		ttl = inet->mc_ttl;
	else {
		ttl = inet->uc_ttl;
		if (ttl < 0)
			ttl = (int)dst_metric_raw(&rt->dst, RTAX_HOPLIMIT);
		if (!ttl)
			ttl = net->ipv4.sysctl_ip_default_ttl;
	}

	iph = ip_hdr(skb);
	iph->version = 4;
	iph->ihl = 5;
	iph->tos = (u8)(cork->tos != -1 ? cork->tos : inet->tos);
	iph->frag_off = df;
	iph->ttl = (u8)ttl;
	iph->protocol = (u8)sk->sk_protocol;
	iph->saddr = fl4->saddr;
	iph->daddr = fl4->daddr;
	ip_cork_select_ident(net, skb, sk);

	if (opt) {
		iph->ihl = (u8)(iph->ihl + opt->optlen / 4);
		ip_options_build(skb, opt, cork->addr, rt, 0);
	}

	skb->priority = (cork->tos != -1) ? cork->priority : sk->sk_priority;
	skb->mark = sk->sk_mark;
	/* The packet takes the cork's route reference. */
	cork->dst = nullptr;
	skb_dst_set(skb, &rt->dst);

	if (iph->protocol == IPPROTO_ICMP)
		icmp_out_count(net, ((struct icmphdr *)skb_transport_header(skb))->type);

	ip_cork_release(cork);
out:
	return skb;
}
EXPORT_SYMBOL(__ip_make_skb);

int ip_send_skb(struct net *net, struct sk_buff *skb)
{
	int err;

	err = ip_local_out(net, skb->sk, skb);
	if (err) {
		if (err > 0)
			err = err == NET_XMIT_CN ? 0 : -ENOBUFS;
		if (err)
			IP_INC_STATS(net, IPSTATS_MIB_OUTDISCARDS);
	}
	return err;
}
EXPORT_SYMBOL(ip_send_skb);

int ip_push_pending_frames(struct sock *sk, struct flowi4 *fl4)
{
	struct sk_buff *skb = ip_finish_skb(sk, fl4);

	if (!skb)
		return 0;
	return ip_send_skb(sock_net(sk), skb);
}
EXPORT_SYMBOL(ip_push_pending_frames);

static void __ip_flush_pending_frames(struct sock *sk, struct sk_buff_head *queue,
				      struct inet_cork *cork)
{
	struct sk_buff *skb;

	while ((skb = __skb_dequeue_tail(queue)) != nullptr)
		kfree_skb(skb);
	ip_cork_release(cork);
}

void ip_flush_pending_frames(struct sock *sk)
{
	__ip_flush_pending_frames(sk, &sk->sk_write_queue, &inet_sk(sk)->cork.base);
}
EXPORT_SYMBOL(ip_flush_pending_frames);

struct sk_buff *ip_make_skb(struct sock *sk, struct flowi4 *fl4, ip_getfrag_t *getfrag,
			    void *from, int length, int transhdrlen, struct ipcm_cookie *ipc,
			    struct rtable **rtp, unsigned int flags)
{
	struct inet_cork cork;
	struct sk_buff_head queue;
	int err;

	if (flags & MSG_PROBE)
		return nullptr;

	__skb_queue_head_init(&queue);

	cork.flags = 0;
	cork.addr = 0;
	cork.opt = nullptr;
	cork.dst = nullptr;
	err = ip_setup_cork(sk, &cork, ipc, rtp);
	if (err) {
		ip_cork_release(&cork);
		return (struct sk_buff *)ERR_PTR(err);
	}

	err = __ip_append_data(sk, fl4, &queue, &cork, &current->task_frag, getfrag, from, length,
			       transhdrlen, flags);
	if (err) {
		__ip_flush_pending_frames(sk, &queue, &cork);
		return (struct sk_buff *)ERR_PTR(err);
	}

	return __ip_make_skb(sk, fl4, &queue, &cork);
}
EXPORT_SYMBOL(ip_make_skb);

int ip_generic_getfrag(void *from, char *to, int offset, int len, int odd, struct sk_buff *skb)
{
	struct msghdr *msg = (struct msghdr *)from;

	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		if (copy_from_iter(to, (size_t)len, &msg->msg_iter) != (size_t)len)
			return -EFAULT;
	} else {
		__wsum csum = 0;

		if (csum_and_copy_from_iter(to, (size_t)len, &csum, &msg->msg_iter) != (size_t)len)
			return -EFAULT;
		skb->csum = csum_block_add(skb->csum, csum, odd);
	}
	return 0;
}
EXPORT_SYMBOL(ip_generic_getfrag);

KOVRA_END_DECLS
