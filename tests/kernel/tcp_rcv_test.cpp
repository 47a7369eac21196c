/* TCP segment reception and the state machine on hand-made connections:
 * header and checksum errors counted at the IPv4 entry, the backlog
 * limit of an owned socket, the blind-attack defences (challenge ACKs for
 * in-window RSTs and SYNs, their host-wide allowance), a SYN-ACK that
 * acknowledges nothing new, and the option parser's clamps. */
#include <kovra/kselftest.h>
#include "kt_tcp_sock.h"
#include <kovra/ip.h>
#include <kovra/in.h>
#include <kovra/inet_hashtables.h>
#include <kovra/checksum.h>
#include <kovra/netdevice.h>
#include <kovra/jiffies.h>
#include <kovra/bottom_half.h>
#include <kovra/rcupdate.h>

/* An IPv4 packet 127.0.0.1:80 -> 127.0.0.1:dport handed over as IPv4
 * delivery hands it: data at the TCP header, network header set. */
static struct sk_buff *kt_tcp_ipv4_packet(u16 dport, unsigned int doff_words, bool good_csum)
{
	unsigned int tcplen = sizeof(struct tcphdr);
	struct sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	struct iphdr *iph;
	struct tcphdr *th;

	if (!skb)
		return nullptr;
	skb_reserve(skb, 64);
	iph = (struct iphdr *)skb_put(skb, sizeof(*iph));
	memset(iph, 0, sizeof(*iph));
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->protocol = IPPROTO_TCP;
	iph->saddr = htonl(0x7f000001);
	iph->daddr = htonl(0x7f000001);
	iph->tot_len = htons((u16)(sizeof(*iph) + tcplen));
	skb_reset_network_header(skb);
	th = (struct tcphdr *)skb_put(skb, tcplen);
	memset(th, 0, tcplen);
	th->source = htons(80);
	th->dest = htons(dport);
	th->seq = htonl(1);
	th->doff = (u16)doff_words;
	((u8 *)th)[13] = TCPHDR_SYN;
	th->window = htons(1024);
	th->check = csum_tcpudp_magic(iph->saddr, iph->daddr, tcplen, IPPROTO_TCP,
				      csum_partial(th, (int)tcplen, 0));
	if (!good_csum)
		th->check = (u16)(th->check ^ 0x0101);
	__skb_pull(skb, sizeof(*iph));
	skb_reset_transport_header(skb);
	skb->pkt_type = PACKET_HOST;
	skb->ip_summed = CHECKSUM_NONE;
	skb->dev = init_net.loopback_dev;
	skb->protocol = htons(ETH_P_IP);
	memset(skb->cb, 0, sizeof(skb->cb));
	return skb;
}

static void kt_tcp_v4_rcv(struct sk_buff *skb)
{
	local_bh_disable();
	rcu_read_lock();
	tcp_v4_rcv(skb);
	rcu_read_unlock();
	local_bh_enable();
}

struct tcp_rcv_case {
	const char *name;
	unsigned int doff;
	bool good_csum;
	unsigned long inerrs, csumerrs;
};

KSELFTEST(tcp_rcv_ipv4_entry_counts)
{
	static const struct tcp_rcv_case cases[] = {
		/* A header shorter than its fixed part: an error, no reset. */
		{"data offset 4", 4, true, 1, 0},
		/* Nobody listens: a good segment is answered with a reset and
		 * counted as no error; a damaged one is only counted. */
		{"no socket, good checksum", 5, true, 0, 0},
		{"no socket, bad checksum", 5, false, 1, 1},
	};

	if (!tcp_hashinfo.ehash || !init_net.loopback_dev) {
		KT_SKIP("without the connection tables");
		return;
	}
	for (const struct tcp_rcv_case &c : cases) {
		unsigned long insegs = kt_tcp_mib(TCP_MIB_INSEGS);
		unsigned long inerrs = kt_tcp_mib(TCP_MIB_INERRS);
		unsigned long csumerrs = kt_tcp_mib(TCP_MIB_CSUMERRORS);
		struct sk_buff *skb = kt_tcp_ipv4_packet(9, c.doff, c.good_csum);

		if (!KT_EXPECT(skb))
			return;
		kt_tcp_v4_rcv(skb);
		kselftest_checkf(__kst_ctx, kt_tcp_mib(TCP_MIB_INSEGS) - insegs == 1, __FILE__,
				 __LINE__, "%s: InSegs", c.name);
		kselftest_checkf(__kst_ctx, kt_tcp_mib(TCP_MIB_INERRS) - inerrs == c.inerrs,
				 __FILE__, __LINE__, "%s: InErrs", c.name);
		kselftest_checkf(__kst_ctx,
				 kt_tcp_mib(TCP_MIB_CSUMERRORS) - csumerrs == c.csumerrs, __FILE__,
				 __LINE__, "%s: CsumErrors", c.name);
	}
}

/* Offers one segment to the backlog as the receive path does, under the
 * socket spin lock; true when it was refused (the lock is then already
 * released). */
static bool kt_backlog_one(struct sock *sk, struct sk_buff *skb, unsigned int *before_len)
	__no_thread_safety_analysis
{
	spin_lock(&sk->sk_lock.slock);
	*before_len = (unsigned int)sk->sk_backlog.len;
	if (tcp_add_backlog(sk, skb))
		return true;
	spin_unlock(&sk->sk_lock.slock);
	return false;
}

KSELFTEST(tcp_rcv_backlog_limit)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	unsigned long drops0 = kt_net_mib(KOVRA_MIB_TCPBACKLOGDROP);
	unsigned int limit, last_truesize = 0;
	bool refused = false;
	int queued = 0;

	if (!KT_EXPECT(sk))
		return;
	sk->sk_rcvbuf = 8192;
	sk->sk_sndbuf = 8192;
	limit = 8192 + 8192 + 65536;

	local_bh_disable();
	sk->sk_lock.owned = 1;
	while (!refused && queued < 1000) {
		struct sk_buff *skb = kt_tcp_seg(1000 + 1000 * (u32)queued, TCPHDR_ACK, 1000);
		unsigned int before_len;

		if (!KT_EXPECT(skb))
			break;
		if (kt_backlog_one(sk, skb, &before_len)) {
			/* Refused only once the bytes held passed the limit. */
			KT_EXPECT(before_len > limit);
			KT_EXPECT(before_len - last_truesize <= limit);
			kfree_skb(skb);
			refused = true;
			break;
		}
		/* A linear buffer is charged its data area and bookkeeping. */
		KT_EXPECT_EQ(skb->truesize, SKB_TRUESIZE(skb_end_offset(skb)));
		last_truesize = skb->truesize;
		queued++;
	}
	KT_EXPECT(refused);
	KT_EXPECT(queued > 30);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPBACKLOGDROP) - drops0, 1ul);

	/* Give the parked buffers back. */
	{
		struct sk_buff *skb = sk->sk_backlog.head;

		while (skb) {
			struct sk_buff *next = skb->next;

			kfree_skb(skb);
			skb = next;
		}
		sk->sk_backlog.head = sk->sk_backlog.tail = nullptr;
		sk->sk_backlog.len = 0;
	}
	sk->sk_lock.owned = 0;
	local_bh_enable();
	kt_tcp_free(sk);
}

KSELFTEST(tcp_rcv_rst_needs_exact_sequence)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	unsigned long chal0 = kt_net_mib(KOVRA_MIB_TCPCHALLENGEACK);
	unsigned long skip0 = kt_net_mib(KOVRA_MIB_TCPACKSKIPPEDCHALLENGE);
	struct tcp_sock *tp;
	struct sk_buff *skb;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	/* In the window but not at rcv_nxt: a blind guess gets a challenge. */
	skb = kt_tcp_seg(1500, TCPHDR_RST | TCPHDR_ACK, 0);
	if (!KT_EXPECT(skb))
		goto out;
	KT_EXPECT(!tcp_validate_incoming(sk, skb, tcp_hdr(skb), 1));
	KT_EXPECT_EQ(sk->sk_state, TCP_ESTABLISHED);
	KT_EXPECT_EQ(sk->sk_err, 0);
	/* The challenge passed the per-socket limit (whether the host-wide
	 * allowance of this second had any left is another test's matter). */
	KT_EXPECT(tp->last_oow_ack_time != 0);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPACKSKIPPEDCHALLENGE), skip0);
	KT_EXPECT(kt_net_mib(KOVRA_MIB_TCPCHALLENGEACK) - chal0 <= 1);

	/* Outside the window: dropped without an answer. */
	tp->last_oow_ack_time = 0;
	skb = kt_tcp_seg(1000 + 70000, TCPHDR_RST, 0);
	if (KT_EXPECT(skb)) {
		KT_EXPECT(!tcp_validate_incoming(sk, skb, tcp_hdr(skb), 1));
		KT_EXPECT_EQ(tp->last_oow_ack_time, 0u);
		KT_EXPECT_EQ(sk->sk_state, TCP_ESTABLISHED);
	}

	/* At the right edge of the highest pending SACK block: a reset. */
	tp->rx_opt.num_sacks = 2;
	tp->selective_acks[0] = {1200, 1300};
	tp->selective_acks[1] = {1400, 1600};
	skb = kt_tcp_seg(1600, TCPHDR_RST, 0);
	if (KT_EXPECT(skb)) {
		KT_EXPECT(!tcp_validate_incoming(sk, skb, tcp_hdr(skb), 1));
		KT_EXPECT_EQ(sk->sk_state, TCP_CLOSE);
		KT_EXPECT_EQ(sk->sk_err, ECONNRESET);
	}
out:
	kt_tcp_free(sk);
}

KSELFTEST(tcp_rcv_syn_on_established_is_challenged)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	unsigned long syn0 = kt_net_mib(KOVRA_MIB_TCPSYNCHALLENGE);
	unsigned long chal0 = kt_net_mib(KOVRA_MIB_TCPCHALLENGEACK);
	unsigned long skip0 = kt_net_mib(KOVRA_MIB_TCPACKSKIPPEDCHALLENGE);
	unsigned long inerrs0 = kt_tcp_mib(TCP_MIB_INERRS);
	struct sk_buff *skb;

	if (!KT_EXPECT(sk))
		return;
	skb = kt_tcp_seg(1000, TCPHDR_SYN, 0);
	if (KT_EXPECT(skb)) {
		local_bh_disable();
		tcp_rcv_established(sk, skb, tcp_hdr(skb), skb->len);
		local_bh_enable();
		KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPSYNCHALLENGE) - syn0, 1ul);
		KT_EXPECT_EQ(kt_tcp_mib(TCP_MIB_INERRS) - inerrs0, 1ul);
		KT_EXPECT(tcp_sk(sk)->last_oow_ack_time != 0);
		KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPACKSKIPPEDCHALLENGE), skip0);
		KT_EXPECT(kt_net_mib(KOVRA_MIB_TCPCHALLENGEACK) - chal0 <= 1);
		KT_EXPECT_EQ(sk->sk_state, TCP_ESTABLISHED);
		KT_EXPECT_EQ(tcp_sk(sk)->rcv_nxt, 1000u);
	}
	kt_tcp_free(sk);
}

KSELFTEST(tcp_rcv_challenge_ack_allowance)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	int saved = sysctl_tcp_challenge_ack_limit;
	unsigned long sent0, sent;
	unsigned long second;
	int calls = 0;

	if (!KT_EXPECT(sk))
		return;
	sysctl_tcp_challenge_ack_limit = 1000;
	/* Start at the turn of a second so that the whole loop falls in one. */
	second = jiffies / HZ;
	while (jiffies / HZ == second)
		cpu_relax();
	second = jiffies / HZ;
	sent0 = kt_net_mib(KOVRA_MIB_TCPCHALLENGEACK);
	local_bh_disable();
	while (calls < 3000 && jiffies / HZ == second) {
		struct sk_buff *skb = kt_tcp_seg(1500, TCPHDR_RST, 0);

		if (!skb)
			break;
		/* Only the host-wide allowance is under test. */
		tcp_sk(sk)->last_oow_ack_time = 0;
		tcp_send_challenge_ack(sk, skb);
		kfree_skb(skb);
		calls++;
	}
	local_bh_enable();
	sent = kt_net_mib(KOVRA_MIB_TCPCHALLENGEACK) - sent0;
	sysctl_tcp_challenge_ack_limit = saved;
	KT_EXPECT(sent <= 1500);
	if (jiffies / HZ == second || calls == 3000) {
		KT_EXPECT_EQ(calls, 3000);
		KT_EXPECT(sent >= 500);
		KT_EXPECT(sent < (unsigned long)calls);
	}
	kt_tcp_free(sk);
}

KSELFTEST(tcp_rcv_synack_acking_snd_una_resets)
{
	static const u8 opts[] = {
		TCPOPT_MSS, TCPOLEN_MSS, 0x05, 0xb4,
		TCPOPT_SACK_PERM, TCPOLEN_SACK_PERM, TCPOPT_NOP, TCPOPT_NOP,
		TCPOPT_NOP, TCPOPT_NOP, TCPOPT_TIMESTAMP, TCPOLEN_TIMESTAMP, 0, 0, 0, 7, 0, 0, 0, 0,
		TCPOPT_NOP, TCPOPT_WINDOW, TCPOLEN_WINDOW, 7,
	};
	struct sock *sk = kt_tcp_new(TCP_SYN_SENT);
	struct tcp_sock *tp;
	struct sk_buff *skb;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	/* Our SYN went out as 5000: snd_nxt is past it. */
	tp->snd_nxt = tp->write_seq = 5001;
	tp->rx_opt.sack_ok = 0;
	tp->rx_opt.mss_clamp = 1460;
	skb = kt_tcp_seg_full(77000, 5000, TCPHDR_SYN | TCPHDR_ACK, 0, 0, 0, opts, sizeof(opts));
	if (KT_EXPECT(skb)) {
		local_bh_disable();
		KT_EXPECT_EQ(tcp_rcv_state_process(sk, skb), 1);
		local_bh_enable();
		kfree_skb(skb);
		KT_EXPECT_EQ(sk->sk_state, TCP_SYN_SENT);
		/* What the answer offered is forgotten. */
		KT_EXPECT_EQ(tp->rx_opt.sack_ok, 0);
		KT_EXPECT_EQ(tp->rx_opt.tstamp_ok, 0);
		KT_EXPECT_EQ(tp->rx_opt.wscale_ok, 0);
		KT_EXPECT_EQ(tp->rx_opt.snd_wscale, 0);
		KT_EXPECT_EQ(tp->rx_opt.mss_clamp, 1460);
	}

	/* One acknowledging the SYN opens the connection. */
	skb = kt_tcp_seg_full(77000, 5001, TCPHDR_SYN | TCPHDR_ACK, 0, 0, 0, opts, sizeof(opts));
	if (KT_EXPECT(skb)) {
		local_bh_disable();
		KT_EXPECT_EQ(tcp_rcv_state_process(sk, skb), 0);
		local_bh_enable();
		KT_EXPECT_EQ(sk->sk_state, TCP_ESTABLISHED);
		KT_EXPECT_EQ(tp->rcv_nxt, 77001u);
		KT_EXPECT_EQ(tp->snd_una, 5001u);
		KT_EXPECT_EQ(tp->rx_opt.snd_wscale, 7);
		KT_EXPECT(tp->rx_opt.sack_ok & TCP_SACK_SEEN);
		KT_EXPECT_EQ(tp->rx_opt.mss_clamp, 1460);
		KT_EXPECT_EQ(tp->tcp_header_len, sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED);
	}
	kt_tcp_free(sk);
}

KSELFTEST(tcp_rcv_fin_and_orphan_data)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	struct sk_buff *skb;

	if (!KT_EXPECT(sk))
		return;
	/* FIN in order: the peer is done sending. */
	skb = kt_tcp_seg(1000, TCPHDR_FIN | TCPHDR_ACK, 0);
	if (KT_EXPECT(skb)) {
		local_bh_disable();
		tcp_data_queue(sk, skb);
		local_bh_enable();
		KT_EXPECT_EQ(sk->sk_state, TCP_CLOSE_WAIT);
		KT_EXPECT(sk->sk_shutdown & RCV_SHUTDOWN);
		KT_EXPECT(sock_flag(sk, SOCK_DONE));
		KT_EXPECT_EQ(tcp_sk(sk)->rcv_nxt, 1001u);
	}
	kt_tcp_free(sk);
}

KSELFTEST(tcp_rcv_out_of_window_acks_are_rate_limited)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	unsigned long skipped0 = kt_net_mib(KOVRA_MIB_TCPACKSKIPPEDSEQ);
	int saved = sysctl_tcp_invalid_ratelimit;
	int i;

	if (!KT_EXPECT(sk))
		return;
	/* A pause of the guest between the two must not open the limit. */
	sysctl_tcp_invalid_ratelimit = 100 * HZ;
	/* Two pure ACKs far outside the window, back to back: only the first
	 * is answered. */
	for (i = 0; i < 2; i++) {
		struct sk_buff *skb = kt_tcp_seg(1000 + 200000, TCPHDR_ACK, 0);

		if (!KT_EXPECT(skb))
			break;
		KT_EXPECT(!tcp_validate_incoming(sk, skb, tcp_hdr(skb), 1));
	}
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPACKSKIPPEDSEQ) - skipped0, 1ul);

	/* Data is acknowledged whatever the rate. */
	{
		struct sk_buff *skb = kt_tcp_seg(1000 + 200000, TCPHDR_ACK, 10);

		if (KT_EXPECT(skb))
			KT_EXPECT(!tcp_validate_incoming(sk, skb, tcp_hdr(skb), 1));
		KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPACKSKIPPEDSEQ) - skipped0, 1ul);
	}
	sysctl_tcp_invalid_ratelimit = saved;
	KT_EXPECT_EQ(sk->sk_drops.read(), 3);
	kt_tcp_free(sk);
}

KSELFTEST(tcp_rcv_paws_rejects_old_timestamps)
{
	/* NOP, NOP, timestamp: TSval (filled below), TSecr 0. */
	u8 opts[12] = {TCPOPT_NOP, TCPOPT_NOP, TCPOPT_TIMESTAMP, TCPOLEN_TIMESTAMP};
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	unsigned long paws0 = kt_net_mib(KOVRA_MIB_PAWSESTABREJECTED);
	struct tcp_sock *tp;
	struct sk_buff *skb;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	tp->rx_opt.tstamp_ok = 1;
	tp->tcp_header_len = sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
	tp->rx_opt.ts_recent = 1000;
	tp->rx_opt.ts_recent_stamp = (long)(jiffies / HZ);

	/* Data stamped 100 before what we hold: a wrapped-sequence
	 * duplicate, dropped. */
	put_unaligned_be32(900, opts + 4);
	skb = kt_tcp_seg_full(1000, 5000, TCPHDR_ACK, 100, 0, 0, opts, sizeof(opts));
	if (KT_EXPECT(skb))
		KT_EXPECT(!tcp_validate_incoming(sk, skb, tcp_hdr(skb), 1));
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_PAWSESTABREJECTED) - paws0, 1ul);

	/* A pure duplicate ACK reordered behind a later one passes. */
	put_unaligned_be32(990, opts + 4);
	skb = kt_tcp_seg_full(1000, 5000, TCPHDR_ACK, 0, 0, 0, opts, sizeof(opts));
	if (KT_EXPECT(skb)) {
		KT_EXPECT(tcp_validate_incoming(sk, skb, tcp_hdr(skb), 1));
		kfree_skb(skb);
	}
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_PAWSESTABREJECTED) - paws0, 1ul);

	/* A reset is let through the timestamp check. */
	put_unaligned_be32(900, opts + 4);
	skb = kt_tcp_seg_full(1000, 5000, TCPHDR_RST, 0, 0, 0, opts, sizeof(opts));
	if (KT_EXPECT(skb))
		KT_EXPECT(!tcp_validate_incoming(sk, skb, tcp_hdr(skb), 1));
	KT_EXPECT_EQ(sk->sk_state, TCP_CLOSE);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_PAWSESTABREJECTED) - paws0, 1ul);
	kt_tcp_free(sk);
}

struct kt_listen_case {
	const char *name;
	u8 flags;
	int conn_request_result;
	int result;		/* of tcp_rcv_state_process: 1 asks for a reset */
	int conn_requests;
};

KSELFTEST(tcp_rcv_listener_segments)
{
	static const struct kt_listen_case cases[] = {
		{"ACK", TCPHDR_ACK, 0, 1, 0},
		{"RST", TCPHDR_RST, 0, 0, 0},
		{"no SYN", TCPHDR_PSH, 0, 0, 0},
		{"SYN with FIN", TCPHDR_SYN | TCPHDR_FIN, 0, 0, 0},
		{"SYN", TCPHDR_SYN, 0, 0, 1},
		{"SYN refused", TCPHDR_SYN, -1, 1, 1},
	};
	struct sock *sk = kt_tcp_new(TCP_LISTEN);

	if (!KT_EXPECT(sk))
		return;
	for (const struct kt_listen_case &c : cases) {
		struct sk_buff *skb = kt_tcp_seg(1, c.flags, 0);
		int requests0 = kt_tcp_conn_requests;
		int ret;

		if (!KT_EXPECT(skb))
			break;
		kt_tcp_conn_request_result = c.conn_request_result;
		local_bh_disable();
		ret = tcp_rcv_state_process(sk, skb);
		local_bh_enable();
		/* The caller answers and frees what was not consumed. */
		if (ret)
			kfree_skb(skb);
		kselftest_checkf(__kst_ctx, ret == c.result, __FILE__, __LINE__, "%s: result %d",
				 c.name, ret);
		kselftest_checkf(__kst_ctx, kt_tcp_conn_requests - requests0 == c.conn_requests,
				 __FILE__, __LINE__, "%s: connection requests", c.name);
	}
	kt_tcp_conn_request_result = 0;
	KT_EXPECT_EQ(sk->sk_state, TCP_LISTEN);
	kt_tcp_free(sk);
}
