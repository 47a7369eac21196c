/* libFuzzer target for IPv4 reassembly: an arbitrary stream of fragments
 * of four datagrams (offset, length, MF, DF and ECN from the input), their
 * bytes taken from one map per datagram.  A datagram that comes back must
 * be whole: its length in its header, at most 65535 bytes, every byte the
 * map's.  After each input the namespace is torn down, which evicts every
 * queue and waits for the memory account to reach zero; LeakSanitizer
 * catches a buffer that was never freed. */
#include <skb_env.h>
#include <ip_frag_env.h>
#include <kovra/ip.h>
#include <kovra/net_namespace.h>
#include <kovra/skbuff.h>
#include <kovra/netdevice.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

using namespace kovra;

static uint8_t map_byte(unsigned int id, unsigned int off)
{
	return (uint8_t)(off * 7 + id * 31 + (off >> 8));
}

static void check_whole(struct sk_buff *skb, unsigned int id)
{
	static uint8_t buf[65536];
	const struct iphdr *iph = ip_hdr(skb);
	unsigned int len = skb->len - 20;

	if (skb->len > 65535 || ntohs(iph->tot_len) != skb->len || ip_compute_csum(iph, 20))
		abort();
	if (skb_copy_bits(skb, 20, buf, (int)len))
		abort();
	for (unsigned int i = 0; i < len; i++)
		if (buf[i] != map_byte(id, i))
			abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;

	if (!ready) {
		skb_host_reset();
		ip_frag_host_setup();
		ipfrag_init();
		ready = true;
	}
	for (; size >= 5; data += 5, size -= 5) {
		unsigned int flags = data[0], id = flags >> 6;
		unsigned int off8 = ((unsigned int)data[1] << 8 | data[2]) & 0x1fff;
		unsigned int len = ((unsigned int)data[3] << 8 | data[4]) % 1600;
		struct sk_buff *skb = alloc_skb(32 + 20 + len, GFP_KERNEL);
		struct iphdr *iph;

		skb_reserve(skb, 32);
		iph = (struct iphdr *)skb_put(skb, 20 + len);
		memset(iph, 0, 20);
		iph->version = 4;
		iph->ihl = 5;
		iph->tos = (u8)((flags >> 2) & 3);
		iph->tot_len = htons((u16)(20 + len));
		iph->id = htons((u16)(0x100 + id));
		iph->frag_off = htons((u16)(off8 | (flags & 1 ? IP_MF : 0) | (flags & 2 ? IP_DF : 0)));
		iph->ttl = 64;
		iph->protocol = 253;
		iph->saddr = htonl(0xc0000201);
		iph->daddr = htonl(0xc0000202);
		ip_send_check(iph);
		for (unsigned int i = 0; i < len; i++)
			((uint8_t *)(iph + 1))[i] = map_byte(id, off8 * 8 + i);
		skb_reset_network_header(skb);
		skb->protocol = htons(ETH_P_IP);
		memset(skb->cb, 0, sizeof(skb->cb));

		int r = ip_defrag(&init_net, skb, IP_DEFRAG_LOCAL_DELIVER);
		if (r == 0) {
			check_whole(skb, id);
			kfree_skb(skb);
		} else if (r > 0) {
			abort();
		}
	}
	/* Every queue goes, and with it every byte charged. */
	ip_frag_host_ops->exit(&init_net);
	if (ip_frag_host_ops->init(&init_net))
		abort();
	return 0;
}
