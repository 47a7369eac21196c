/* Raw and ping sockets of the initial namespace, made by the kernel:
 * the raw chain's match rules (peer, bound address, device), local
 * delivery through the ICMP type filter (type 8 hidden, types above 31
 * always passed), and the ping identifier table (the group range at
 * creation, consecutive automatic identifiers, an identifier in use
 * refused unless both sockets allow reuse, release on unhash). */
#include <kovra/kselftest.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/net.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/inet_sock.h>
#include <kovra/net_namespace.h>
#include <kovra/netdevice.h>
#include <kovra/ip.h>
#include <kovra/icmp.h>
#include <kovra/raw.h>
#include <kovra/ping.h>
#include <kovra/cred.h>
#include <kovra/user_namespace.h>
#include <kovra/bottom_half.h>
#include <kovra/byteorder.h>
#include "sched_tasks.h"

static struct socket *kt_inet_sock(int type, int proto)
{
	struct socket *sock;

	if (sock_create_kern(&init_net, AF_INET, type, proto, &sock))
		return nullptr;
	return sock;
}

KST_IN_TASK(raw_lookup_rules)
{
	struct socket *s = kt_inet_sock(SOCK_RAW, 253);
	struct inet_sock *inet;
	struct sock *head;
	static const struct {
		__be32 daddr, rcv_saddr;
		int dif;
		__be32 raddr, laddr;
		int pkt_dif;
		bool match;
	} cases[] = {
		{ 0, 0, 0, 0x01020304, 0x05060708, 3, true },		/* unbound hears all */
		{ 0x01020304, 0, 0, 0x01020304, 0x05060708, 3, true },	/* its peer */
		{ 0x01020304, 0, 0, 0x01020305, 0x05060708, 3, false },	/* another peer */
		{ 0, 0x05060708, 0, 0x01020304, 0x05060708, 3, true },	/* its address */
		{ 0, 0x05060708, 0, 0x01020304, 0x05060709, 3, false },	/* another address */
		{ 0, 0, 3, 0x01020304, 0x05060708, 3, true },		/* its device */
		{ 0, 0, 3, 0x01020304, 0x05060708, 4, false },		/* another device */
	};

	if (!KT_EXPECT(s))
		return;
	inet = inet_sk(s->sk);
	KT_EXPECT_EQ(inet->inet_num, 253);
	read_lock_bh(&raw_v4_hashinfo.lock);
	head = hlist_entry_safe(raw_v4_hashinfo.ht[253].first, struct sock, sk_node);
	read_unlock_bh(&raw_v4_hashinfo.lock);
	KT_EXPECT(head == s->sk);
	for (const auto &c : cases) {
		struct sock *found;

		inet->inet_daddr = c.daddr;
		inet->inet_rcv_saddr = c.rcv_saddr;
		s->sk->sk_bound_dev_if = c.dif;
		read_lock_bh(&raw_v4_hashinfo.lock);
		found = __raw_v4_lookup(&init_net, head, 253, c.raddr, c.laddr, c.pkt_dif);
		read_unlock_bh(&raw_v4_hashinfo.lock);
		KT_EXPECT_EQ(found == s->sk, c.match);
	}
	/* Another protocol number in the same chain position never fits. */
	read_lock_bh(&raw_v4_hashinfo.lock);
	KT_EXPECT(!__raw_v4_lookup(&init_net, head, 252, 0, 0, 0));
	read_unlock_bh(&raw_v4_hashinfo.lock);
	sock_release(s);
	KT_EXPECT(hlist_empty(&raw_v4_hashinfo.ht[253]));
}

/* An ICMP message of type as the host delivers it: data at the ICMP
 * header, the IP header before it, received on lo. */
static struct sk_buff *kt_icmp_skb(u8 type)
{
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	struct iphdr *iph;
	struct icmphdr *icmph;

	if (!skb)
		return nullptr;
	skb_reserve(skb, 32);
	skb_reset_network_header(skb);
	iph = (struct iphdr *)skb_put(skb, sizeof(*iph));
	memset(iph, 0, sizeof(*iph));
	iph->version = 4;
	iph->ihl = 5;
	iph->protocol = IPPROTO_ICMP;
	iph->saddr = htonl(0x7f000001);
	iph->daddr = htonl(0x7f000001);
	iph->tot_len = htons(28);
	skb_pull(skb, sizeof(*iph));
	skb_reset_transport_header(skb);
	icmph = (struct icmphdr *)skb_put(skb, sizeof(*icmph));
	memset(icmph, 0, sizeof(*icmph));
	icmph->type = type;
	skb->dev = init_net.loopback_dev;
	skb->protocol = htons(0x0800);
	return skb;
}

KST_IN_TASK(raw_icmp_filter_delivery)
{
	struct socket *s = kt_inet_sock(SOCK_RAW, IPPROTO_ICMP);
	static const struct {
		u8 type;
		u32 mask;
		bool queued;
	} cases[] = {
		{ ICMP_ECHO, 0, true },
		{ ICMP_ECHO, 1u << ICMP_ECHO, false },
		{ ICMP_ECHOREPLY, 1u << ICMP_ECHO, true },
		{ 40, 0xffffffffu, true },	/* no filter bit above 31 */
		{ 31, 0x80000000u, false },
	};

	if (!KT_EXPECT(s))
		return;
	for (const auto &c : cases) {
		struct sk_buff *skb = kt_icmp_skb(c.type), *got;

		if (!KT_EXPECT(skb))
			break;
		raw_sk(s->sk)->filter.data = c.mask;
		/* Matched either way: the socket is there for protocol 1. */
		local_bh_disable();
		KT_EXPECT(raw_local_deliver(skb, IPPROTO_ICMP));
		local_bh_enable();
		got = skb_dequeue(&s->sk->sk_receive_queue);
		KT_EXPECT_EQ(got != nullptr, c.queued);
		/* What is queued starts at the IP header. */
		if (got) {
			KT_EXPECT_EQ(got->len, 28u);
			KT_EXPECT_EQ(got->data[0], 0x45);
			kfree_skb(got);
		}
		kfree_skb(skb);
	}
	sock_release(s);
}

KST_IN_TASK(ping_identifier_table)
{
	kgid_t saved_low = init_net.ipv4.ping_group_range.range[0];
	kgid_t saved_high = init_net.ipv4.ping_group_range.range[1];
	struct socket *s[4] = {};
	u16 ia, ib;

	/* The task's group (0) outside the range: refused. */
	init_net.ipv4.ping_group_range.range[0] = make_kgid(&init_user_ns, 1);
	init_net.ipv4.ping_group_range.range[1] = make_kgid(&init_user_ns, 100);
	KT_EXPECT(!kt_inet_sock(SOCK_DGRAM, IPPROTO_ICMP));
	init_net.ipv4.ping_group_range.range[0] = make_kgid(&init_user_ns, 0);
	init_net.ipv4.ping_group_range.range[1] = make_kgid(&init_user_ns, 0);
	for (auto &sock : s)
		sock = kt_inet_sock(SOCK_DGRAM, IPPROTO_ICMP);
	init_net.ipv4.ping_group_range.range[0] = saved_low;
	init_net.ipv4.ping_group_range.range[1] = saved_high;
	if (!KT_EXPECT(s[0] && s[1] && s[2] && s[3]))
		goto out;

	KT_EXPECT_EQ(ping_get_port(s[0]->sk, 0), 0);
	KT_EXPECT_EQ(ping_get_port(s[1]->sk, 0), 0);
	ia = inet_sk(s[0]->sk)->inet_num;
	ib = inet_sk(s[1]->sk)->inet_num;
	KT_EXPECT(ia != 0);
	KT_EXPECT_EQ(ib, (u16)(ia == 0xffff ? 1 : ia + 1));

	/* Taken: refused unless both allow reuse (family default: on). */
	s[2]->sk->sk_reuse = 0;
	KT_EXPECT_EQ(ping_get_port(s[2]->sk, ia), 1);
	KT_EXPECT_EQ(inet_sk(s[2]->sk)->inet_num, 0);
	KT_EXPECT_EQ(ping_get_port(s[3]->sk, ia), 0);
	KT_EXPECT_EQ(inet_sk(s[3]->sk)->inet_num, ia);

	/* Unhashed sockets give the identifier back. */
	ping_unhash(s[0]->sk);
	KT_EXPECT_EQ(inet_sk(s[0]->sk)->inet_num, 0);
	KT_EXPECT_EQ(inet_sk(s[0]->sk)->inet_sport, 0);
	KT_EXPECT_EQ(ping_get_port(s[2]->sk, ia), 1);
	ping_unhash(s[3]->sk);
	KT_EXPECT_EQ(ping_get_port(s[2]->sk, ia), 0);
out:
	for (auto sock : s)
		if (sock)
			sock_release(sock);
}
