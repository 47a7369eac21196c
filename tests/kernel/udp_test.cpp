/* UDP's internal interfaces: port-sharing groups growing past their first
 * capacity and choosing members, the "uhash_entries=" option, the table's
 * size, and automatic binding from a one-port range. */
#include <kovra/kselftest.h>
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/skbuff.h>
#include <kovra/filter.h>
#include <kovra/net.h>
#include <kovra/sock.h>
#include <kovra/sock_reuseport.h>
#include <kovra/udp.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/net_namespace.h>
#include <kovra/seqlock.h>
#include <kovra/byteorder.h>
#include <kovra/errno.h>

#define KT_GROUP 300

static struct sock_reuseport *kt_group_of(struct sock *sk)
{
	return (struct sock_reuseport *)rcu_access_pointer(sk->sk_reuseport_cb);
}

static unsigned int kt_prog_five(const void *ctx, const struct bpf_prog *prog)
{
	return 5;
}

KSELFTEST(udp_reuseport_group_grows)
{
	struct sock **sks = (struct sock **)kcalloc(KT_GROUP, sizeof(*sks), GFP_KERNEL);
	struct sock_reuseport *first, *grown;
	bool same = true;
	int i;

	if (!KT_EXPECT(sks))
		return;
	for (i = 0; i < KT_GROUP; i++) {
		sks[i] = (struct sock *)kzalloc(sizeof(struct sock), GFP_KERNEL);
		if (!KT_EXPECT(sks[i]))
			goto out;
	}
	KT_EXPECT_EQ(reuseport_alloc(sks[0]), 0);
	first = kt_group_of(sks[0]);
	KT_EXPECT(first && first->max_socks == 128 && first->num_socks == 1);
	/* One member: every hash picks it. */
	KT_EXPECT(reuseport_select_sock(sks[0], 0xffffffffu, nullptr, 8) == sks[0]);
	for (i = 1; i < 128; i++)
		KT_EXPECT_EQ(reuseport_add_sock(sks[i], sks[0]), 0);
	KT_EXPECT(kt_group_of(sks[0]) == first && first->num_socks == 128);

	/* The 129th member grows the group to 256 and moves everyone. */
	KT_EXPECT_EQ(reuseport_add_sock(sks[128], sks[5]), 0);
	grown = kt_group_of(sks[0]);
	KT_EXPECT(grown && grown != first && grown->max_socks == 256 && grown->num_socks == 129);
	for (i = 0; i <= 128; i++)
		same &= kt_group_of(sks[i]) == grown;
	KT_EXPECT(same);
	/* The chosen member is the hash scaled onto the member count. */
	KT_EXPECT(reuseport_select_sock(sks[7], 0, nullptr, 8) == grown->socks[0]);
	KT_EXPECT(reuseport_select_sock(sks[7], 0x80000000u, nullptr, 8) ==
		  grown->socks[(0x80000000ull * 129) >> 32]);
	for (i = 129; i < KT_GROUP; i++)
		KT_EXPECT_EQ(reuseport_add_sock(sks[i], sks[0]), 0);
	KT_EXPECT_EQ(kt_group_of(sks[0])->max_socks, 512);

	/* Leaving from the middle moves the last member into the hole. */
	grown = kt_group_of(sks[0]);
	{
		struct sock *last = grown->socks[grown->num_socks - 1];
		int hole = -1;

		for (i = 0; i < grown->num_socks; i++)
			if (grown->socks[i] == sks[10])
				hole = i;
		reuseport_detach_sock(sks[10]);
		KT_EXPECT(hole >= 0 && grown->socks[hole] == last);
		KT_EXPECT_EQ(grown->num_socks, KT_GROUP - 1);
		KT_EXPECT(!kt_group_of(sks[10]));
	}
	for (i = 0; i < KT_GROUP; i++)
		if (i != 10)
			reuseport_detach_sock(sks[i]);
	KT_EXPECT(!kt_group_of(sks[0]));
out:
	for (i = 0; i < KT_GROUP; i++)
		kfree(sks[i]);
	kfree(sks);
}

KSELFTEST(udp_reuseport_program_out_of_range)
{
	struct sock *sks[3];
	struct bpf_prog *prog = (struct bpf_prog *)kzalloc(sizeof(*prog), GFP_KERNEL);
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	int i;

	for (i = 0; i < 3; i++)
		sks[i] = (struct sock *)kzalloc(sizeof(struct sock), GFP_KERNEL);
	if (!KT_EXPECT(prog && skb && sks[0] && sks[1] && sks[2]))
		goto out;
	prog->bpf_func = kt_prog_five;
	KT_EXPECT_EQ(reuseport_alloc(sks[0]), 0);
	KT_EXPECT_EQ(reuseport_add_sock(sks[1], sks[0]), 0);
	KT_EXPECT_EQ(reuseport_add_sock(sks[2], sks[0]), 0);
	KT_EXPECT(reuseport_attach_prog(sks[0], prog) == nullptr);
	prog = nullptr;	/* the group owns it now */
	skb_put(skb, 16);
	/* Index 5 of three members selects nobody: the caller falls back. */
	KT_EXPECT(reuseport_select_sock(sks[1], 1234, skb, 8) == nullptr);
	KT_EXPECT_EQ(skb->len, 16);
	/* Without a packet the program is not asked. */
	KT_EXPECT(reuseport_select_sock(sks[1], 0, nullptr, 8) != nullptr);
	for (i = 0; i < 3; i++)
		reuseport_detach_sock(sks[i]);
out:
	kfree_skb(skb);
	kfree(prog);
	for (i = 0; i < 3; i++)
		kfree(sks[i]);
}

KSELFTEST(udp_table_size)
{
	char s100[] = "100", s0[] = "0", sbad[] = "x";

	KT_EXPECT(udp_table.mask + 1 >= 256 && udp_table.mask + 1 <= 65536);
	KT_EXPECT(((udp_table.mask + 1) & udp_table.mask) == 0);
	KT_EXPECT_EQ(1u << udp_table.log, udp_table.mask + 1);
	KT_EXPECT(udp_table.hash2 == udp_table.hash + udp_table.mask + 1);
	/* The option is only read at start-up: parsing leaves the table. */
	KT_EXPECT_EQ(set_uhash_entries(s100), 1);
	KT_EXPECT_EQ(set_uhash_entries(s0), 0);
	KT_EXPECT_EQ(set_uhash_entries(sbad), 0);
}

static int kt_udp_bind_any(struct socket *sock)
{
	struct sockaddr_in a;

	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(0x7f000001);
	return kernel_bind(sock, (struct sockaddr *)&a, sizeof(a));
}

KSELFTEST(udp_one_port_range)
{
	struct net *net = &init_net;
	struct socket *s1 = nullptr, *s2 = nullptr;
	int low, high, err1, err2;

	if (!KT_EXPECT(sock_create_kern(net, AF_INET, SOCK_DGRAM, IPPROTO_UDP, &s1) == 0 &&
		       sock_create_kern(net, AF_INET, SOCK_DGRAM, IPPROTO_UDP, &s2) == 0))
		goto out;
	inet_get_local_port_range(net, &low, &high);
	write_seqlock(&net->ipv4.ip_local_ports.lock);
	net->ipv4.ip_local_ports.range[0] = 40700;
	net->ipv4.ip_local_ports.range[1] = 40700;
	write_sequnlock(&net->ipv4.ip_local_ports.lock);

	err1 = kt_udp_bind_any(s1);
	err2 = kt_udp_bind_any(s2);
	KT_EXPECT_EQ(err1, 0);
	KT_EXPECT_EQ(inet_sk(s1->sk)->inet_num, 40700);
	KT_EXPECT_EQ(err2, -EADDRINUSE);

	write_seqlock(&net->ipv4.ip_local_ports.lock);
	net->ipv4.ip_local_ports.range[0] = low;
	net->ipv4.ip_local_ports.range[1] = high;
	write_sequnlock(&net->ipv4.ip_local_ports.lock);
	/* With the whole range back, an automatic port is found again. */
	sock_release(s1);
	s1 = nullptr;
	KT_EXPECT_EQ(kt_udp_bind_any(s2), 0);
out:
	if (s1)
		sock_release(s1);
	if (s2)
		sock_release(s2);
}
