/* libFuzzer target for the IP options parser: arbitrary option bytes as
 * a received header (routed or not) and as a user's options (with and
 * without the raw capability).  What the parser accepts must then
 * survive the reply builder, the fragment trimming and the undo, all
 * within the 40 option bytes; AddressSanitizer catches any access
 * outside them. */
#include <vector>
#include <skb_env.h>
#include <ip_options_env.h>
#include <kovra/ip.h>
#include <kovra/route.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/skbuff.h>
#include <stdint.h>
#include <string.h>

using namespace kovra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	static struct rtable rt;
	static struct net_device dev;
	static struct net net;

	if (!ready) {
		skb_host_reset();
		rt.dst.dev = &dev;
		rt.rt_type = RTN_LOCAL;
		ready = true;
	}
	if (size < 1)
		return 0;
	unsigned int mode = data[0];
	data++;
	size--;
	if (size > 40)
		size = 40;
	unsigned int olen = (unsigned int)((size + 3) & ~3u);

	ipopt_host_reset();
	ipopt_host.net_raw = mode & 4;
	ipopt_host.local[0] = htonl(0x0a000001);

	if (mode & 1) {
		alignas(8) uint8_t buf[sizeof(struct ip_options) + 40];
		struct ip_options *opt = (struct ip_options *)buf;

		memset(buf, 0, sizeof(buf));
		memcpy(ip_options_bytes(opt), data, size);
		opt->optlen = (unsigned char)olen;
		if (ip_options_compile(&net, opt, nullptr) == 0)
			ip_options_undo(opt);
		return 0;
	}

	struct sk_buff *skb = alloc_skb(20 + olen + 8, GFP_KERNEL);
	struct iphdr *iph = (struct iphdr *)skb_put(skb, 20 + olen + 8);
	memset(iph, 0, 20 + olen + 8);
	iph->version = 4;
	iph->ihl = (u8)(5 + olen / 4);
	iph->saddr = htonl(0x0a000002);
	iph->daddr = htonl(0x0a000001);
	memcpy(iph + 1, data, size);
	skb_reset_network_header(skb);
	memset(skb->cb, 0, sizeof(skb->cb));
	IPCB(skb)->opt.optlen = (unsigned char)olen;
	if (mode & 2)
		skb->_skb_refdst = (unsigned long)&rt.dst | SKB_DST_NOREF;
	if (ip_options_compile(&net, &IPCB(skb)->opt, skb) == 0) {
		alignas(8) uint8_t buf[sizeof(struct ip_options) + 40];
		struct ip_options *dopt = (struct ip_options *)buf;

		if (mode & 2 && __ip_options_echo(dopt, skb, &IPCB(skb)->opt) == 0 &&
		    dopt->optlen > 40)
			__builtin_trap();
		ip_options_fragment(skb);
	}
	kfree_skb(skb);
	return 0;
}
