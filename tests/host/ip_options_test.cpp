/* IPv4 options: the parser over received headers (what it accepts, what
 * it writes into the slots, and the parameter-problem pointer of each
 * fault), over a user's option bytes (the source-route form and the
 * privileges), the reply options, the fragment trimming and the undo. */
#include "skb_fixture.h"
#include <ip_options_env.h>
#include <kovra/ip.h>
#include <kovra/icmp.h>
#include <kovra/route.h>
#include <kovra/net_namespace.h>
#include <kovra/slab.h>
#include <kovra/errno.h>
#include <vector>

using namespace kovra;

namespace {

class IpOptionsTest : public SkbTest {
protected:
	void SetUp() override
	{
		SkbTest::SetUp();
		ipopt_host_reset();
		memset(&rt, 0, sizeof(rt));
		rt.rt_type = RTN_LOCAL;
	}

	/* A received packet whose header carries opts (padded to 4 with
	 * end-of-list), on a route unless routed is false. */
	struct sk_buff *packet(const std::vector<u8> &opts, bool routed = true)
	{
		unsigned int olen = (unsigned int)((opts.size() + 3) & ~3u);
		struct sk_buff *skb = alloc_skb(64 + 20 + olen + 8, GFP_KERNEL);
		struct iphdr *iph;

		skb_reserve(skb, 64);
		iph = (struct iphdr *)skb_put(skb, 20 + olen + 8);
		memset(iph, 0, 20 + olen + 8);
		iph->version = 4;
		iph->ihl = (u8)(5 + olen / 4);
		iph->ttl = 64;
		iph->protocol = 17;
		iph->saddr = htonl(0x0a000002);
		iph->daddr = htonl(0x0a000001);
		iph->tot_len = htons((u16)(20 + olen + 8));
		memcpy(iph + 1, opts.data(), opts.size());
		skb_reset_network_header(skb);
		memset(skb->cb, 0, sizeof(skb->cb));
		IPCB(skb)->opt.optlen = (unsigned char)olen;
		if (routed)
			skb->_skb_refdst = (unsigned long)&rt.dst | SKB_DST_NOREF;
		return skb;
	}

	static u8 *opt_bytes(struct sk_buff *skb) { return skb_network_header(skb) + 20; }

	/* A user's option record of the given bytes. */
	struct ip_options *user(const std::vector<u8> &opts)
	{
		/* The option's own length counts, zero-filled past the bytes
		 * given. */
		size_t size = opts.size() > 1 && opts[1] > opts.size() ? opts[1] : opts.size();

		memset(ubuf, 0, sizeof(ubuf));
		auto *opt = (struct ip_options *)ubuf;
		memcpy(ip_options_bytes(opt), opts.data(), opts.size());
		opt->optlen = (unsigned char)((size + 3) & ~(size_t)3);
		return opt;
	}

	struct rtable rt;
	struct net net = {};
	alignas(8) u8 ubuf[sizeof(struct ip_options) + 40];
};

/* Faults in received headers: the pointer names the faulty byte, from
 * the start of the IP header (options start at 20). */
TEST_F(IpOptionsTest, ReceivedFaultsPointAtTheByte)
{
	static const struct {
		const char *name;
		std::vector<u8> opts;
		u32 pointer;
		size_t size;	/* option bytes, zero-filled past opts */
	} cases[] = {
		{ "rr_pointer_38_of_39", { 7, 39, 38 }, 22, 39 },
		{ "rr_pointer_under_4", { 7, 7, 3 }, 22, 7 },
		{ "rr_length_under_3", { 7, 2 }, 21 },
		{ "second_rr", { 7, 3, 4, 7, 3, 4 }, 23 },
		{ "ts_overflow_15_full", { 68, 8, 9, 0xf0, 0, 0, 0, 0 }, 23 },
		{ "ts_pointer_under_5", { 68, 8, 4, 0, 0, 0, 0, 0 }, 22 },
		{ "ts_addr_no_room", { 68, 8, 5, 1, 0, 0, 0, 0 }, 22 },
		{ "length_1", { 130, 1 }, 20 },
		{ "length_past_end", { 1, 1, 130, 9, 0, 0, 0, 0 }, 22 },
		{ "lone_type_byte", { 1, 1, 1, 130 }, 23 },
		{ "srr_pointer_under_4", { 131, 7, 3, 0, 0, 0, 0 }, 22 },
		{ "second_srr", { 131, 3, 4, 137, 3, 4 }, 23 },
		{ "ra_short", { 148, 3, 0 }, 21 },
		{ "cipso_short", { 134, 6, 0, 0, 0, 1 }, 21 },
		{ "cipso_doi_0", { 134, 8, 0, 0, 0, 0, 1, 2 }, 22 },
		{ "cipso_tag_at_last_byte", { 134, 9, 0, 0, 0, 1, 5, 2, 7 }, 28 },
		{ "cipso_tag_length_0", { 134, 10, 0, 0, 0, 1, 5, 0, 0, 0 }, 27 },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ipopt_host_reset();
		std::vector<u8> o = c.opts;
		if (o.size() < c.size)
			o.resize(c.size, 0);
		struct sk_buff *skb = packet(o);
		struct ip_options *opt = &IPCB(skb)->opt;

		EXPECT_EQ(ip_options_compile(&net, opt, skb), -EINVAL);
		EXPECT_EQ(ipopt_host.icmp_sent, 1);
		EXPECT_EQ(ipopt_host.icmp_type, ICMP_PARAMETERPROB);
		EXPECT_EQ(ipopt_host.icmp_code, 0);
		EXPECT_EQ(ipopt_host.icmp_info, c.pointer << 24);
		kfree_skb(skb);
	}
	expect_all_freed();
}

TEST_F(IpOptionsTest, FullRecordRouteIsLeftAlone)
{
	std::vector<u8> o(39, 0xaa);
	o[0] = 7;
	o[1] = 39;
	o[2] = 40;
	struct sk_buff *skb = packet(o);
	struct ip_options *opt = &IPCB(skb)->opt;

	EXPECT_EQ(ip_options_compile(&net, opt, skb), 0);
	EXPECT_EQ(ipopt_host.icmp_sent, 0);
	EXPECT_EQ(opt->rr, 20);
	EXPECT_FALSE(opt->rr_needaddr);
	EXPECT_FALSE(opt->is_changed);
	EXPECT_EQ(opt_bytes(skb)[2], 40);
	EXPECT_EQ(opt_bytes(skb)[38], 0xaa);
	kfree_skb(skb);
}

TEST_F(IpOptionsTest, SlotsAreFilledOnReceive)
{
	__be32 spec = ipopt_host.spec_dst, ts = ipopt_host.timestamp;
	__be32 local = htonl(0x0a000001), remote = htonl(0x0a000009);
	ipopt_host.local[0] = local;

	/* Record route with room: the address at the pointer. */
	struct sk_buff *skb = packet({ 7, 7, 4, 0, 0, 0, 0 });
	struct ip_options *opt = &IPCB(skb)->opt;
	EXPECT_EQ(ip_options_compile(&net, opt, skb), 0);
	EXPECT_EQ(opt_bytes(skb)[2], 8);
	EXPECT_EQ(memcmp(opt_bytes(skb) + 3, &spec, 4), 0);
	EXPECT_TRUE(opt->rr_needaddr && opt->is_changed);
	kfree_skb(skb);

	/* Without a route nothing is written, but the pointer moves. */
	skb = packet({ 7, 7, 4, 0, 0, 0, 0 }, false);
	opt = &IPCB(skb)->opt;
	EXPECT_EQ(ip_options_compile(&net, opt, skb), 0);
	EXPECT_EQ(opt_bytes(skb)[2], 8);
	EXPECT_EQ(memcmp(opt_bytes(skb) + 3, "\0\0\0\0", 4), 0);
	EXPECT_FALSE(opt->is_changed);
	kfree_skb(skb);

	/* Time stamps: time only, address and time. */
	skb = packet({ 68, 8, 5, 0, 0, 0, 0, 0 });
	opt = &IPCB(skb)->opt;
	EXPECT_EQ(ip_options_compile(&net, opt, skb), 0);
	EXPECT_EQ(opt_bytes(skb)[2], 9);
	EXPECT_EQ(memcmp(opt_bytes(skb) + 4, &ts, 4), 0);
	EXPECT_TRUE(opt->ts_needtime && !opt->ts_needaddr && opt->is_changed);
	EXPECT_EQ(opt->ts, 20);
	kfree_skb(skb);

	skb = packet({ 68, 12, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0 });
	opt = &IPCB(skb)->opt;
	EXPECT_EQ(ip_options_compile(&net, opt, skb), 0);
	EXPECT_EQ(opt_bytes(skb)[2], 13);
	EXPECT_EQ(memcmp(opt_bytes(skb) + 4, &spec, 4), 0);
	EXPECT_EQ(memcmp(opt_bytes(skb) + 8, &ts, 4), 0);
	EXPECT_TRUE(opt->ts_needtime && opt->ts_needaddr);
	kfree_skb(skb);

	/* Prespecified: only a local address gets its time. */
	std::vector<u8> pre = { 68, 12, 5, 3, 0, 0, 0, 0, 0, 0, 0, 0 };
	memcpy(&pre[4], &local, 4);
	skb = packet(pre);
	opt = &IPCB(skb)->opt;
	EXPECT_EQ(ip_options_compile(&net, opt, skb), 0);
	EXPECT_EQ(opt_bytes(skb)[2], 13);
	EXPECT_EQ(memcmp(opt_bytes(skb) + 8, &ts, 4), 0);
	kfree_skb(skb);
	memcpy(&pre[4], &remote, 4);
	skb = packet(pre);
	opt = &IPCB(skb)->opt;
	EXPECT_EQ(ip_options_compile(&net, opt, skb), 0);
	EXPECT_EQ(opt_bytes(skb)[2], 5);
	EXPECT_FALSE(opt->ts_needtime || opt->is_changed);
	kfree_skb(skb);

	/* A full time stamp counts its overflow. */
	skb = packet({ 68, 8, 9, 0x30, 0, 0, 0, 0 });
	opt = &IPCB(skb)->opt;
	EXPECT_EQ(ip_options_compile(&net, opt, skb), 0);
	EXPECT_EQ(opt_bytes(skb)[3], 0x40);
	EXPECT_TRUE(opt->is_changed);
	kfree_skb(skb);
}

TEST_F(IpOptionsTest, BytesAfterEndOfListAreZeroed)
{
	struct sk_buff *skb = packet({ 1, 0, 5, 6, 7, 0, 9, 0 });
	struct ip_options *opt = &IPCB(skb)->opt;

	EXPECT_EQ(ip_options_compile(&net, opt, skb), 0);
	for (int i = 1; i < 8; i++)
		EXPECT_EQ(opt_bytes(skb)[i], 0) << i;
	EXPECT_TRUE(opt->is_changed);
	kfree_skb(skb);

	/* Already clean: nothing to recompute. */
	skb = packet({ 1, 0, 0, 0 });
	opt = &IPCB(skb)->opt;
	EXPECT_EQ(ip_options_compile(&net, opt, skb), 0);
	EXPECT_FALSE(opt->is_changed);
	kfree_skb(skb);
}

TEST_F(IpOptionsTest, ReceivedKindsAreRecorded)
{
	struct sk_buff *skb =
		packet({ 137, 7, 4, 10, 0, 0, 5, 148, 4, 0, 0, 130, 3, 0, 136, 4, 0, 1, 0, 0 });
	struct ip_options *opt = &IPCB(skb)->opt;

	EXPECT_EQ(ip_options_compile(&net, opt, skb), 0);
	EXPECT_EQ(opt->srr, 20);
	EXPECT_TRUE(opt->is_strictroute);
	EXPECT_EQ(opt->router_alert, 27);
	kfree_skb(skb);

	/* A router alert with a value is kept but not marked. */
	skb = packet({ 148, 4, 0, 1 });
	opt = &IPCB(skb)->opt;
	EXPECT_EQ(ip_options_compile(&net, opt, skb), 0);
	EXPECT_EQ(opt->router_alert, 0);
	kfree_skb(skb);
}

TEST_F(IpOptionsTest, UserSourceRouteForm)
{
	/* Pointer 5, a short route, a ragged one: refused, no ICMP. */
	for (const auto &o : std::vector<std::vector<u8>>{ { 131, 7, 5, 1, 2, 3, 4 },
							    { 131, 3, 4 },
							    { 137, 9, 4, 1, 2, 3, 4, 5, 6 } }) {
		EXPECT_EQ(ip_options_compile(&net, user(o), nullptr), -EINVAL);
	}
	EXPECT_EQ(ipopt_host.icmp_sent, 0);

	/* Three addresses: the first is the first hop, two stay. */
	struct ip_options *opt =
		user({ 131, 15, 4, 10, 0, 0, 7, 10, 0, 0, 8, 10, 0, 0, 9 });
	ASSERT_EQ(ip_options_compile(&net, opt, nullptr), 0);
	EXPECT_EQ(opt->faddr, htonl(0x0a000007));
	const u8 *b = ip_options_bytes(opt);
	EXPECT_EQ(b[3], 10);
	EXPECT_EQ(b[6], 8);
	EXPECT_EQ(b[10], 9);
	EXPECT_EQ(opt->srr, 20);
	EXPECT_FALSE(opt->is_strictroute);

	/* The undo gives the route back as written. */
	ip_options_undo(opt);
	static const u8 orig[] = { 131, 15, 4, 10, 0, 0, 7, 10, 0, 0, 8, 10, 0, 0, 9 };
	EXPECT_EQ(memcmp(ip_options_bytes(opt), orig, sizeof(orig)), 0);
}

TEST_F(IpOptionsTest, UserPrivileges)
{
	static const struct {
		const char *name;
		std::vector<u8> opts;
		bool needs_raw;
	} cases[] = {
		{ "record_route", { 7, 7, 4 }, false },
		{ "ts_flags_0", { 68, 8, 5, 0 }, false },
		{ "ts_flags_1", { 68, 12, 5, 1 }, false },
		{ "ts_flags_3", { 68, 12, 5, 3 }, false },
		{ "lsrr", { 131, 7, 4, 1, 2, 3, 4 }, false },
		{ "ssrr", { 137, 7, 4, 1, 2, 3, 4 }, false },
		{ "router_alert", { 148, 4, 0, 0 }, false },
		{ "ts_flags_2", { 68, 8, 5, 2 }, true },
		{ "security", { 130, 3, 0 }, true },
		{ "stream_id", { 136, 4, 0, 1 }, true },
		{ "cipso", { 134, 8, 0, 0, 0, 1, 5, 2 }, true },
		{ "unknown", { 200, 3, 0 }, true },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ipopt_host.net_raw = false;
		EXPECT_EQ(ip_options_compile(&net, user(c.opts), nullptr), c.needs_raw ? -EINVAL : 0);
		ipopt_host.net_raw = true;
		EXPECT_EQ(ip_options_compile(&net, user(c.opts), nullptr), 0);
	}
	EXPECT_EQ(ipopt_host.icmp_sent, 0);
}

TEST_F(IpOptionsTest, OptionsFromDataArePaddedAndReplaceTheOld)
{
	struct ip_options_rcu *opt = nullptr;
	u8 rr[] = { 7, 7, 4, 0, 0, 0, 0 };

	ASSERT_EQ(ip_options_get(&net, &opt, rr, sizeof(rr)), 0);
	ASSERT_TRUE(opt);
	EXPECT_EQ(opt->opt.optlen, 8);
	EXPECT_EQ(ip_options_bytes(&opt->opt)[7], IPOPT_END);
	EXPECT_EQ(ip_options_bytes(&opt->opt)[2], 8);	/* room for the sender's address */
	EXPECT_TRUE(opt->opt.rr_needaddr);

	struct ip_options_rcu *first = opt;
	u8 bad[] = { 131, 7, 5, 0, 0, 0, 0 };
	EXPECT_EQ(ip_options_get(&net, &opt, bad, sizeof(bad)), -EINVAL);
	EXPECT_EQ(opt, first);	/* a refused set leaves the old one */

	ASSERT_EQ(ip_options_get_from_user(&net, &opt, (unsigned char __user *)rr, 0), 0);
	EXPECT_EQ(opt->opt.optlen, 0);
	kfree(opt);
	expect_all_freed();
}

TEST_F(IpOptionsTest, FragmentsKeepOnlyCopiedOptions)
{
	/* Record route and time stamp are not copied; a loose source route
	 * is.  (The options fill the header: an end-of-list would stop the
	 * walk before the record is cleared.) */
	struct sk_buff *skb = packet({ 7, 7, 4, 0, 0, 0, 0, 131, 7, 4, 1, 2, 3, 4, 68, 10, 5, 0, 0, 0,
				       0, 0, 0, 0 });
	struct ip_options *opt = &IPCB(skb)->opt;

	ASSERT_EQ(ip_options_compile(&net, opt, skb), 0);
	ip_options_fragment(skb);
	const u8 *b = opt_bytes(skb);
	for (int i = 0; i < 7; i++)
		EXPECT_EQ(b[i], IPOPT_NOOP) << i;
	EXPECT_EQ(b[7], 131);
	for (int i = 14; i < 24; i++)
		EXPECT_EQ(b[i], IPOPT_NOOP) << i;
	EXPECT_EQ(opt->rr, 0);
	EXPECT_EQ(opt->ts, 0);
	EXPECT_FALSE(opt->rr_needaddr || opt->ts_needtime);
	EXPECT_EQ(opt->srr, 27);
	kfree_skb(skb);
}

TEST_F(IpOptionsTest, ReplyReversesTheSourceRoute)
{
	/* Received through A then B from 10.0.0.2: the reply goes to B,
	 * then A, then this host's address at the end. */
	struct sk_buff *skb = packet({ 131, 11, 12, 10, 0, 0, 0xa, 10, 0, 0, 0xb });
	struct ip_options *opt = &IPCB(skb)->opt;
	alignas(8) u8 buf[sizeof(struct ip_options) + 40];
	struct ip_options *dopt = (struct ip_options *)buf;

	ASSERT_EQ(ip_options_compile(&net, opt, skb), 0);
	ASSERT_EQ(__ip_options_echo(dopt, skb, opt), 0);
	const u8 *d = ip_options_bytes(dopt);
	EXPECT_EQ(dopt->faddr, htonl(0x0a00000b));
	EXPECT_EQ(dopt->srr, 20);
	EXPECT_EQ(d[0], 131);
	EXPECT_EQ(d[1], 11);
	EXPECT_EQ(d[2], 4);
	EXPECT_EQ(d[6], 0xa);
	EXPECT_EQ(memcmp(d + 7, &ipopt_host.spec_dst, 4), 0);
	EXPECT_EQ(dopt->optlen, 12);
	/* The received header is left as it came. */
	EXPECT_EQ(opt_bytes(skb)[10], 0xb);
	kfree_skb(skb);
}

} // namespace
