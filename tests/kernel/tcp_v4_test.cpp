/* TCP over IPv4, the parts user space cannot reach directly: the
 * not-sent low-water mark (its socket option is not offered yet), the
 * checksum of an outgoing segment in both device modes, and the per-CPU
 * control sockets of a namespace. */
#include <kovra/kselftest.h>
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/net_namespace.h>
#include <kovra/snmp.h>
#include <kovra/tcp.h>
#include <kovra/checksum.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/percpu.h>
#include "kt_tcp_sock.h"

KOVRA_BEGIN_DECLS

/* Unsent bytes below the socket's mark, or the namespace's when the
 * socket has none: room for more. */
KSELFTEST(tcp_v4_stream_memory_free_low_water_mark)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	struct tcp_sock *tp;
	unsigned int saved = init_net.ipv4.sysctl_tcp_notsent_lowat;
	static const struct {
		u32 sock_mark, net_mark, unsent;
		bool free_;
	} cases[] = {
		{ 0, 0xffffffffu, 1u << 20, true },	/* defaults: no limit */
		{ 1000, 0xffffffffu, 999, true },
		{ 1000, 0xffffffffu, 1000, false },	/* at the mark: full */
		{ 0, 4096, 4095, true },		/* the namespace's mark */
		{ 0, 4096, 4096, false },
		{ 100, 4096, 200, false },		/* the socket's wins */
	};

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		tp->notsent_lowat = cases[i].sock_mark;
		init_net.ipv4.sysctl_tcp_notsent_lowat = cases[i].net_mark;
		tp->snd_nxt = 5000;
		tp->write_seq = 5000 + cases[i].unsent;
		KT_EXPECT_EQ(tcp_stream_memory_free(sk), cases[i].free_);
	}
	init_net.ipv4.sysctl_tcp_notsent_lowat = saved;
	tp->write_seq = tp->snd_nxt;
	kt_tcp_free(sk);
}

/* A segment checksummed in software verifies against its pseudo-header;
 * one the device completes carries the pseudo-header sum and points the
 * device at the check field. */
KSELFTEST(tcp_v4_send_check_both_modes)
{
	const __be32 saddr = htonl(0x0a000001), daddr = htonl(0x0a000002);
	struct sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	struct tcphdr *th;
	u8 *data;

	if (!KT_EXPECT(skb))
		return;
	skb_reserve(skb, 64);
	data = (u8 *)skb_put(skb, sizeof(*th) + 11);
	memset(data, 0, sizeof(*th));
	memcpy(data + sizeof(*th), "hello world", 11);
	skb_reset_transport_header(skb);
	th = tcp_hdr(skb);
	th->source = htons(1234);
	th->dest = htons(80);
	th->seq = htonl(42);
	th->doff = 5;
	th->ack = 1;

	/* Software: the payload's sum comes from the buffer. */
	skb->ip_summed = CHECKSUM_NONE;
	skb->csum = csum_partial(data + sizeof(*th), 11, 0);
	__tcp_v4_send_check(skb, saddr, daddr);
	KT_EXPECT_EQ(csum_tcpudp_magic(saddr, daddr, skb->len, IPPROTO_TCP,
				       csum_partial(data, (int)skb->len, 0)),
		     (__sum16)0);

	/* The device completes it: the folded pseudo-header sum, not
	 * complemented back, and the place of the check field. */
	th->check = 0;
	skb->ip_summed = CHECKSUM_PARTIAL;
	__tcp_v4_send_check(skb, saddr, daddr);
	KT_EXPECT_EQ(th->check,
		     (__sum16)~csum_tcpudp_magic(saddr, daddr, skb->len, IPPROTO_TCP, 0));
	KT_EXPECT_EQ(skb_checksum_start_offset(skb), 0);
	KT_EXPECT_EQ((unsigned int)skb->csum_offset, (unsigned int)offsetof(struct tcphdr, check));
	kfree_skb(skb);
}

/* Every possible processor has its own raw TCP control socket in the
 * namespace, writing through its write queue. */
KSELFTEST(tcp_v4_control_socket_per_cpu)
{
	struct sock *seen0 = nullptr;
	int cpu;

	if (!KT_EXPECT(init_net.ipv4.tcp_sk))
		return;
	for_each_possible_cpu(cpu) {
		struct sock *sk = *per_cpu_ptr(init_net.ipv4.tcp_sk, cpu);

		if (!KT_EXPECT(sk))
			continue;
		KT_EXPECT_EQ(sk->sk_type, (int)SOCK_RAW);
		KT_EXPECT_EQ(sk->sk_protocol, (int)IPPROTO_TCP);
		KT_EXPECT(sock_flag(sk, SOCK_USE_WRITE_QUEUE));
		if (!seen0)
			seen0 = sk;
		else
			KT_EXPECT(sk != seen0);
	}
}

KOVRA_END_DECLS
