/* The packet socket's receive hook, called as the device layer calls it:
 * frames looped back from their own transmission are ignored, a raw socket
 * gets the link-level header back and a datagram socket loses it (on
 * outgoing frames too), the receive address waits in the control block,
 * and a full receive buffer counts a drop without queueing. */
#include <kovra/kselftest.h>
#include <kovra/if_packet.h>
#include <kovra/net.h>
#include <kovra/socket.h>
#include <kovra/net_namespace.h>
#include <kovra/skbuff.h>
#include <kovra/string.h>
#include <kovra/byteorder.h>
#include <uapi/kovra/if_ether.h>

KOVRA_BEGIN_DECLS

#define PT_FRAME 60

/* A received Ethernet frame on lo: data at the network header. */
static struct sk_buff *pt_frame(struct net_device *dev, int pkt_type)
{
	struct sk_buff *skb = alloc_skb(PT_FRAME + 64, GFP_KERNEL);
	u8 *p;

	if (!skb)
		return nullptr;
	skb_reserve(skb, 32);
	p = (u8 *)skb_put(skb, PT_FRAME);
	memset(p, 0xa5, PT_FRAME);
	memset(p, 0xff, ETH_ALEN);
	for (int i = 0; i < ETH_ALEN; i++)
		p[ETH_ALEN + i] = (u8)(0x10 + i);
	p[12] = 0x88;
	p[13] = 0xB5;
	skb_reset_mac_header(skb);
	skb_pull(skb, ETH_HLEN);
	skb_reset_network_header(skb);
	skb->protocol = htons(0x88B5);
	skb->dev = dev;
	skb->pkt_type = (u8)pkt_type;
	return skb;
}

static struct socket *pt_socket(int type)
{
	struct socket *sock;

	/* Protocol 0: no hook, so only the frames handed in here arrive. */
	if (sock_create_kern(&init_net, AF_PACKET, type, 0, &sock))
		return nullptr;
	return sock;
}

KSELFTEST(packet_rcv_queues_with_address)
{
	struct net_device *lo = init_net.loopback_dev;
	struct socket *raw = pt_socket(SOCK_RAW), *dgram = pt_socket(SOCK_DGRAM);
	struct packet_sock *po;
	struct sk_buff *skb;

	if (!KT_EXPECT(raw && dgram && lo))
		goto out;
	po = pkt_sk(raw->sk);
	KT_EXPECT(!po->running);

	/* Looped back from its own transmission: ignored. */
	skb = pt_frame(lo, PACKET_LOOPBACK);
	if (KT_EXPECT(skb))
		KT_EXPECT_EQ(packet_rcv(skb, lo, &po->prot_hook, lo), 0);
	KT_EXPECT_EQ(skb_queue_len(&raw->sk->sk_receive_queue), 0u);

	/* To the host: queued whole, the address in the control block. */
	skb = pt_frame(lo, PACKET_BROADCAST);
	if (KT_EXPECT(skb))
		packet_rcv(skb, lo, &po->prot_hook, lo);
	skb = skb_peek(&raw->sk->sk_receive_queue);
	if (KT_EXPECT(skb)) {
		const struct sockaddr_ll *sll = (const struct sockaddr_ll *)skb->cb;

		KT_EXPECT_EQ(skb->len, (unsigned int)PT_FRAME);
		KT_EXPECT_EQ(skb->data[12], 0x88);
		KT_EXPECT_EQ(*(const unsigned int *)skb->cb, (unsigned int)PT_FRAME);
		KT_EXPECT_EQ(sll->sll_hatype, lo->type);
		KT_EXPECT_EQ(sll->sll_pkttype, PACKET_BROADCAST);
		KT_EXPECT_EQ(sll->sll_ifindex, lo->ifindex);
		KT_EXPECT_EQ(sll->sll_halen, ETH_ALEN);
		KT_EXPECT_EQ(sll->sll_addr[0], 0x10);
		KT_EXPECT(skb->dev == nullptr);
		KT_EXPECT(skb->sk == raw->sk);
	}
	KT_EXPECT_EQ(po->stats.stats1.tp_packets, 1u);

	/* A full receive buffer: counted, not queued. */
	raw->sk->sk_rcvbuf = 0;
	skb = pt_frame(lo, PACKET_HOST);
	if (KT_EXPECT(skb))
		packet_rcv(skb, lo, &po->prot_hook, lo);
	KT_EXPECT_EQ(skb_queue_len(&raw->sk->sk_receive_queue), 1u);
	KT_EXPECT_EQ(po->stats.stats1.tp_drops, 1u);
	KT_EXPECT_EQ(raw->sk->sk_drops.read(), 1);

	/* Datagram sockets start at the network header, outgoing too. */
	po = pkt_sk(dgram->sk);
	skb = pt_frame(lo, PACKET_OUTGOING);
	if (KT_EXPECT(skb)) {
		skb_push(skb, ETH_HLEN);
		packet_rcv(skb, lo, &po->prot_hook, lo);
	}
	skb = skb_peek(&dgram->sk->sk_receive_queue);
	if (KT_EXPECT(skb)) {
		KT_EXPECT_EQ(skb->len, (unsigned int)(PT_FRAME - ETH_HLEN));
		KT_EXPECT_EQ(skb->data[0], 0xa5);
		KT_EXPECT_EQ(((const struct sockaddr_ll *)skb->cb)->sll_pkttype, PACKET_OUTGOING);
	}

out:
	if (raw)
		sock_release(raw);
	if (dgram)
		sock_release(dgram);
}

KOVRA_END_DECLS
