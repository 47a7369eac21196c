/* IPv4 reassembly in the image: fragments built from a byte map reach
 * ip_defrag in every order, with overlaps and duplicates; the datagram
 * must come back whole in the buffer that completed it, exactly when the
 * last gap closes.  Then the refusals: a second last fragment with
 * another end, not-ECT mixed with CE, a datagram over 65535 bytes; and
 * the DF of the largest fragment carried to the glued header. */
#include <kovra/kselftest.h>
#include <kovra/ip.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/skbuff.h>
#include <kovra/slab.h>
#include <kovra/random.h>
#include <kovra/bottom_half.h>
#include <kovra/rcupdate.h>
#include <kovra/string.h>
#include <kovra/byteorder.h>
#include <kovra/err.h>
#include <kovra/snmp.h>
#include <asm/checksum.h>

/* A reassembly user of its own, so that no real traffic shares queues. */
#define KT_FRAG_USER IP_DEFRAG_VS_FWD

struct kt_dgram {
	u16 id;
	__be32 saddr;
	u8 tos;
	const u8 *map;		/* the payload */
};

/* One fragment: payload [off, off + len) of the map, MF unless last. */
static struct sk_buff *kt_frag(const struct kt_dgram *d, unsigned int off, unsigned int len,
			       bool mf, bool df = false, u8 tos = 0xff)
{
	struct sk_buff *skb = alloc_skb(32 + 20 + len, GFP_KERNEL);

	if (!skb)
		return nullptr;
	skb_reserve(skb, 32);
	struct iphdr *iph = (struct iphdr *)skb_put(skb, 20 + len);
	memset(iph, 0, 20);
	iph->version = 4;
	iph->ihl = 5;
	iph->tos = tos == 0xff ? d->tos : tos;
	iph->tot_len = htons((u16)(20 + len));
	iph->id = htons(d->id);
	iph->frag_off = htons((u16)((off >> 3) | (mf ? IP_MF : 0) | (df ? IP_DF : 0)));
	iph->ttl = 64;
	iph->protocol = 253;
	iph->saddr = d->saddr;
	iph->daddr = htonl(0x7f000001);
	ip_send_check(iph);
	memcpy((u8 *)(iph + 1), d->map + off, len);
	skb_reset_network_header(skb);
	skb->protocol = htons(ETH_P_IP);
	skb->dev = init_net.loopback_dev;
	memset(skb->cb, 0, sizeof(skb->cb));
	return skb;
}

/* As local delivery calls it: bottom halves off, under RCU. */
static int kt_defrag(struct sk_buff *skb)
{
	int r;

	local_bh_disable();
	rcu_read_lock();
	r = ip_defrag(&init_net, skb, KT_FRAG_USER);
	rcu_read_unlock();
	local_bh_enable();
	return r;
}

/* The glued datagram matches the map and its header its length. */
static bool kt_whole(struct sk_buff *skb, const struct kt_dgram *d, unsigned int len)
{
	const struct iphdr *iph = ip_hdr(skb);
	u8 *buf;
	bool ok;

	if (skb->len != 20 + len || ntohs(iph->tot_len) != 20 + len || ip_compute_csum(iph, 20))
		return false;
	buf = (u8 *)kmalloc(len, GFP_KERNEL);
	if (!buf)
		return false;
	ok = skb_copy_bits(skb, 20, buf, (int)len) == 0 && memcmp(buf, d->map, len) == 0;
	kfree(buf);
	return ok;
}

static u8 *kt_map(unsigned int len, u32 seed)
{
	u8 *map = (u8 *)kmalloc(len, GFP_KERNEL);

	for (unsigned int i = 0; map && i < len; i++)
		map[i] = (u8)((i * 131 + seed) ^ (i >> 8));
	return map;
}

KSELFTEST(ipv4_reasm_orders)
{
	/* Fragments of 1480, 1480 and 1040 bytes; the order they arrive in,
	 * and which buffer must come back. */
	static const struct {
		const char *name;
		int order[3];
	} cases[] = {
		{ "in_order", { 0, 1, 2 } },
		{ "reverse", { 2, 1, 0 } },
		{ "middle_last", { 2, 0, 1 } },
		{ "first_last", { 1, 2, 0 } },
	};
	static const unsigned int offs[] = { 0, 1480, 2960 }, lens[] = { 1480, 1480, 1040 };
	u8 *map = kt_map(4000, 7);

	if (!KT_EXPECT(map))
		return;
	u16 id = 1000;
	for (const auto &c : cases) {
		struct kt_dgram d = { id++, htonl(0xc0000201), 0, map };
		int r = 0;

		for (int k = 0; k < 3; k++) {
			int i = c.order[k];
			struct sk_buff *skb = kt_frag(&d, offs[i], lens[i], i != 2);

			if (!KT_EXPECT(skb))
				break;
			r = kt_defrag(skb);
			if (k < 2) {
				KT_EXPECT_EQ(r, -EINPROGRESS);
				continue;
			}
			if (KT_EXPECT_EQ(r, 0)) {
				KT_EXPECT(kt_whole(skb, &d, 4000));
				KT_EXPECT_EQ(ntohs(ip_hdr(skb)->frag_off), 0);
				KT_EXPECT_EQ(IPCB(skb)->frag_max_size, 1500);
				kfree_skb(skb);
			}
		}
	}
	kfree(map);
}

KSELFTEST(ipv4_reasm_random_sets)
{
	struct rnd_state rnd;
	u8 *map = kt_map(6000, 3);
	u8 *seen = (u8 *)kzalloc(6000 / 8 + 1, GFP_KERNEL);
	/* Pieces as 8-byte units [a, b): a random cover of the datagram,
	 * then random extra pieces that repeat or overlap it. */
	static unsigned int pa[128], pb[128];

	if (!KT_EXPECT(map && seen)) {
		kfree(map);
		kfree(seen);
		return;
	}
	prandom_seed_state(&rnd, 0x1f4a9);
	for (int trial = 0; trial < 200; trial++) {
		/* A total that is not always a multiple of 8: only the last
		 * fragment may end off the 8-byte grid. */
		unsigned int total = 1 + prandom_u32_state(&rnd) % 6000;
		unsigned int units = (total + 7) / 8, covered = 0, np = 0;
		struct kt_dgram d = { (u16)(2000 + trial), htonl(0xc0000202), 0, map };
		bool last_seen = false, done = false;

		for (unsigned int a = 0; a < units && np < 64;) {
			unsigned int n = 1 + prandom_u32_state(&rnd) % 200;
			unsigned int b = a + n > units || np == 63 ? units : a + n;

			pa[np] = a;
			pb[np++] = b;
			a = b;
		}
		for (unsigned int extra = prandom_u32_state(&rnd) % 32; extra; extra--) {
			unsigned int a = prandom_u32_state(&rnd) % units;
			unsigned int n = 1 + prandom_u32_state(&rnd) % 250;

			pa[np] = a;
			pb[np++] = a + n > units ? units : a + n;
		}
		for (unsigned int i = np - 1; i > 0; i--) {
			unsigned int j = prandom_u32_state(&rnd) % (i + 1), t;

			t = pa[i], pa[i] = pa[j], pa[j] = t;
			t = pb[i], pb[i] = pb[j], pb[j] = t;
		}
		memset(seen, 0, units);
		for (unsigned int i = 0; i < np && !done; i++) {
			unsigned int a = pa[i], b = pb[i], fresh = 0;
			bool last = b == units;
			unsigned int off = a * 8, end = last ? total : b * 8;
			struct sk_buff *skb = kt_frag(&d, off, end - off, !last);
			int r;

			if (!KT_EXPECT(skb))
				break;
			for (unsigned int u = a; u < b; u++) {
				fresh += !seen[u];
				seen[u] = 1;
			}
			covered += fresh;
			last_seen |= last;
			r = kt_defrag(skb);
			done = last_seen && covered == units;
			if (done) {
				if (KT_EXPECT_EQ(r, 0)) {
					KT_EXPECT(kt_whole(skb, &d, total));
					kfree_skb(skb);
				}
			} else if (r == -EINVAL) {
				/* Only a piece wholly inside one already held is
				 * refused as empty. */
				if (!KT_EXPECT_EQ(fresh, 0u))
					break;
			} else if (!KT_EXPECT_EQ(r, -EINPROGRESS)) {
				break;
			}
		}
		KT_EXPECT(done);
	}
	kfree(map);
	kfree(seen);
}

KSELFTEST(ipv4_reasm_refusals)
{
	u8 *map = kt_map(65600, 11);

	if (!KT_EXPECT(map))
		return;

	/* A second last fragment with another end is dropped; the queue
	 * keeps its end and completes on it. */
	struct kt_dgram d = { 3000, htonl(0xc0000203), 0, map };
	KT_EXPECT_EQ(kt_defrag(kt_frag(&d, 16, 8, false)), -EINPROGRESS);
	KT_EXPECT_EQ(kt_defrag(kt_frag(&d, 16, 16, false)), -EINVAL);
	/* A piece beyond the known end, too. */
	KT_EXPECT_EQ(kt_defrag(kt_frag(&d, 24, 8, true)), -EINVAL);
	struct sk_buff *skb = kt_frag(&d, 0, 16, true);
	if (KT_EXPECT(skb) && KT_EXPECT_EQ(kt_defrag(skb), 0)) {
		KT_EXPECT(kt_whole(skb, &d, 24));
		kfree_skb(skb);
	}

	/* Not-ECT and CE in one datagram cannot be glued; ECT(0) and CE
	 * glue to CE. */
	struct kt_dgram e = { 3001, htonl(0xc0000203), 0, map };
	KT_EXPECT_EQ(kt_defrag(kt_frag(&e, 0, 8, true, false, 0)), -EINPROGRESS);
	KT_EXPECT_EQ(kt_defrag(kt_frag(&e, 8, 8, false, false, 3)), -EINVAL);
	struct kt_dgram f = { 3002, htonl(0xc0000203), 0, map };
	KT_EXPECT_EQ(kt_defrag(kt_frag(&f, 0, 8, true, false, 2)), -EINPROGRESS);
	skb = kt_frag(&f, 8, 8, false, false, 3);
	if (KT_EXPECT(skb) && KT_EXPECT_EQ(kt_defrag(skb), 0)) {
		KT_EXPECT_EQ(ip_hdr(skb)->tos & 3, 3);
		kfree_skb(skb);
	}

	/* The largest fragment had DF: the datagram carries DF and asks
	 * to be refragmented to that size. */
	struct kt_dgram g = { 3003, htonl(0xc0000203), 0, map };
	KT_EXPECT_EQ(kt_defrag(kt_frag(&g, 0, 1200, true, true)), -EINPROGRESS);
	skb = kt_frag(&g, 1200, 100, false, false);
	if (KT_EXPECT(skb) && KT_EXPECT_EQ(kt_defrag(skb), 0)) {
		KT_EXPECT_EQ(ntohs(ip_hdr(skb)->frag_off), IP_DF);
		KT_EXPECT(IPCB(skb)->flags & IPSKB_FRAG_PMTU);
		KT_EXPECT_EQ(IPCB(skb)->frag_max_size, 1220);
		KT_EXPECT(kt_whole(skb, &g, 1300));
		kfree_skb(skb);
	}

	/* Over 65535 bytes with its header: refused when it completes. */
	struct kt_dgram h = { 3004, htonl(0xc0000203), 0, map };
	int r = -EINPROGRESS;
	for (unsigned int off = 0; off < 65544 && r == -EINPROGRESS; off += 1480) {
		unsigned int len = off + 1480 < 65544 ? 1480 : 65544 - off;

		r = kt_defrag(kt_frag(&h, off, len, off + len < 65544));
	}
	KT_EXPECT_EQ(r, -E2BIG);
	kfree(map);
}

static u64 kt_reasm_fails(void)
{
	return snmp_fold_field64(init_net.mib.ip_statistics, IPSTATS_MIB_REASMFAILS,
				 offsetof(struct ipstats_mib, syncp));
}

KSELFTEST(ipv4_reasm_max_dist)
{
	/* A queue that waits while more than 64 fragments of other
	 * datagrams from the same host arrive starts over: its fragments
	 * are dropped (one failure) and the datagram needs them again. */
	u8 *map = kt_map(64, 5);

	if (!KT_EXPECT(map))
		return;
	if (init_net.ipv4.frags.max_dist != 64) {
		KT_SKIP("ipfrag_max_dist is not 64");
		kfree(map);
		return;
	}
	struct kt_dgram a = { 4000, htonl(0xc0000204), 0, map };
	KT_EXPECT_EQ(kt_defrag(kt_frag(&a, 0, 16, true)), -EINPROGRESS);
	/* 33 other datagrams of two fragments each: 66 fragments. */
	for (u16 i = 0; i < 33; i++) {
		struct kt_dgram o = { (u16)(4100 + i), htonl(0xc0000204), 0, map };
		struct sk_buff *skb;

		KT_EXPECT_EQ(kt_defrag(kt_frag(&o, 0, 8, true)), -EINPROGRESS);
		skb = kt_frag(&o, 8, 8, false);
		if (KT_EXPECT(skb) && KT_EXPECT_EQ(kt_defrag(skb), 0))
			kfree_skb(skb);
	}
	u64 fails = kt_reasm_fails();
	/* The last piece arrives too late: the first is gone. */
	KT_EXPECT_EQ(kt_defrag(kt_frag(&a, 16, 8, false)), -EINPROGRESS);
	KT_EXPECT_EQ(kt_reasm_fails() - fails, 1u);
	struct sk_buff *skb = kt_frag(&a, 0, 16, true);
	if (KT_EXPECT(skb) && KT_EXPECT_EQ(kt_defrag(skb), 0)) {
		KT_EXPECT(kt_whole(skb, &a, 24));
		kfree_skb(skb);
	}

	/* Within the distance nothing is lost. */
	struct kt_dgram b = { 4001, htonl(0xc0000204), 0, map };
	KT_EXPECT_EQ(kt_defrag(kt_frag(&b, 0, 16, true)), -EINPROGRESS);
	for (u16 i = 0; i < 31; i++) {
		struct kt_dgram o = { (u16)(4200 + i), htonl(0xc0000204), 0, map };

		KT_EXPECT_EQ(kt_defrag(kt_frag(&o, 0, 8, true)), -EINPROGRESS);
		skb = kt_frag(&o, 8, 8, false);
		if (KT_EXPECT(skb) && KT_EXPECT_EQ(kt_defrag(skb), 0))
			kfree_skb(skb);
	}
	skb = kt_frag(&b, 16, 8, false);
	if (KT_EXPECT(skb) && KT_EXPECT_EQ(kt_defrag(skb), 0)) {
		KT_EXPECT(kt_whole(skb, &b, 24));
		kfree_skb(skb);
	}
	kfree(map);
}
