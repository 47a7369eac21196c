/* Link-layer header operations: Ethernet's receive classifier, header
 * builder and cache, header-length estimate, address validity and MTU
 * range; the FDDI, HIPPI and Fibre Channel headers and defaults. */
#include "skb_fixture.h"
#include <kovra/etherdevice.h>
#include <kovra/neighbour.h>
#include <kovra/flow_dissector.h>
#include <kovra/fddidevice.h>
#include <kovra/hippidevice.h>
#include <kovra/fcdevice.h>
#include <kovra/in.h>
#include <kovra/errno.h>

namespace kovra {
/* The device layer's allocator is not linked here: only ether_setup's
 * pattern and queue counts matter to these tests. */
struct net_device *alloc_netdev_mqs(int sizeof_priv, const char *name,
				    unsigned char name_assign_type,
				    void (*setup)(struct net_device *), unsigned int txqs,
				    unsigned int rxqs)
{
	return nullptr;
}

/* The sysfs address format is the kernel printf's, not linked here. */
int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	return 0;
}
}

using namespace kovra;

namespace {

class EthTest : public SkbTest {
protected:
	struct net_device dev = {};
	unsigned char addr[ETH_ALEN] = { 0x02, 0, 0, 0, 0, 0x01 };

	void SetUp() override
	{
		SkbTest::SetUp();
		init_default_flow_dissectors();
		ether_setup(&dev);
		dev.dev_addr = addr;
	}

	struct sk_buff *frame(const u8 dest[ETH_ALEN], u16 proto, std::vector<u8> payload)
	{
		struct sk_buff *skb = alloc_skb(64 + payload.size(), GFP_KERNEL);
		struct ethhdr *eth = (struct ethhdr *)skb_put(skb, ETH_HLEN);

		::memcpy(eth->h_dest, dest, ETH_ALEN);
		::memset(eth->h_source, 0x22, ETH_ALEN);
		eth->h_proto = cpu_to_be16(proto);
		if (!payload.empty())
			::memcpy(skb_put(skb, payload.size()), payload.data(), payload.size());
		return skb;
	}
};

TEST_F(EthTest, SetupGivesEthernetDefaults)
{
	EXPECT_EQ(dev.type, ARPHRD_ETHER);
	EXPECT_EQ(dev.hard_header_len, 14);
	EXPECT_EQ(dev.mtu, 1500u);
	EXPECT_EQ(dev.addr_len, 6);
	EXPECT_EQ(dev.tx_queue_len, 1000u);
	EXPECT_EQ(dev.flags, (unsigned int)(IFF_BROADCAST | IFF_MULTICAST));
	EXPECT_TRUE(dev.priv_flags & IFF_TX_SKB_SHARING);
	EXPECT_TRUE(is_broadcast_ether_addr(dev.broadcast));
	EXPECT_EQ(dev.header_ops, &eth_header_ops);
}

TEST_F(EthTest, TypeTransClassifiesDestinationAndProtocol)
{
	static const u8 bcast[ETH_ALEN] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
	static const u8 mcast[ETH_ALEN] = { 0x01, 0x00, 0x5e, 0x00, 0x00, 0x01 };
	static const u8 other[ETH_ALEN] = { 0x02, 0, 0, 0, 0, 0x02 };
	static const u8 own[ETH_ALEN] = { 0x02, 0, 0, 0, 0, 0x01 };
	struct Case {
		const u8 *dest;
		u16 proto;
		std::vector<u8> payload;
		u8 pkt_type;
		u16 want;
	} cases[] = {
		{ bcast, ETH_P_IP, { 0x45, 0 }, PACKET_BROADCAST, ETH_P_IP },
		{ mcast, ETH_P_IPV6, { 0x60, 0 }, PACKET_MULTICAST, ETH_P_IPV6 },
		{ other, ETH_P_ARP, { 0, 1 }, PACKET_OTHERHOST, ETH_P_ARP },
		{ own, 0x0600, { 0, 0 }, PACKET_HOST, 0x0600 },
		/* 802.3 lengths: raw IPX or 802.2 behind them. */
		{ own, 0x05FF, { 0xff, 0xff }, PACKET_HOST, ETH_P_802_3 },
		{ own, 0x05FF, { 0xaa, 0xaa }, PACKET_HOST, ETH_P_802_2 },
		{ own, 0x0040, { 0xff }, PACKET_HOST, ETH_P_802_2 },
	};
	for (const Case &c : cases) {
		struct sk_buff *skb = frame(c.dest, c.proto, c.payload);
		unsigned int len = skb->len;

		EXPECT_EQ(be16_to_cpu(eth_type_trans(skb, &dev)), c.want) << std::hex << c.proto;
		EXPECT_EQ(skb->pkt_type, c.pkt_type) << std::hex << c.proto;
		EXPECT_EQ(skb->len, len - ETH_HLEN);
		EXPECT_EQ(skb->dev, &dev);
		EXPECT_EQ(skb_mac_header(skb) + ETH_HLEN, skb->data);
		kfree_skb(skb);
	}
	expect_all_freed();
}

TEST_F(EthTest, HeaderBuilderUsesLengthForOldTypesAndNeedsADestination)
{
	static const u8 dest[ETH_ALEN] = { 0x02, 0, 0, 0, 0, 0x09 };
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);

	skb_reserve(skb, 3 * ETH_HLEN);
	EXPECT_EQ(eth_header(skb, &dev, ETH_P_802_2, dest, nullptr, 100), ETH_HLEN);
	struct ethhdr *eth = (struct ethhdr *)skb->data;
	EXPECT_EQ(be16_to_cpu(eth->h_proto), 100);
	EXPECT_EQ(::memcmp(eth->h_source, addr, ETH_ALEN), 0);
	EXPECT_EQ(::memcmp(eth->h_dest, dest, ETH_ALEN), 0);

	/* Without a destination the neighbour layer must finish it. */
	EXPECT_EQ(eth_header(skb, &dev, ETH_P_IP, nullptr, nullptr, 0), -ETH_HLEN);
	dev.flags |= IFF_NOARP;
	EXPECT_EQ(eth_header(skb, &dev, ETH_P_IP, nullptr, nullptr, 0), ETH_HLEN);
	eth = (struct ethhdr *)skb->data;
	EXPECT_TRUE(is_zero_ether_addr(eth->h_dest));
	EXPECT_EQ(be16_to_cpu(eth->h_proto), ETH_P_IP);

	u8 src[ETH_ALEN] = {};
	skb_reset_mac_header(skb);
	EXPECT_EQ(eth_header_parse(skb, src), ETH_ALEN);
	EXPECT_EQ(::memcmp(src, addr, ETH_ALEN), 0);
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(EthTest, MtuRangeIs68To1500)
{
	for (int mtu : { 67, 1501, -1 }) {
		EXPECT_EQ(eth_change_mtu(&dev, mtu), -EINVAL) << mtu;
		EXPECT_EQ(dev.mtu, 1500u);
	}
	for (int mtu : { 68, 1500 }) {
		EXPECT_EQ(eth_change_mtu(&dev, mtu), 0);
		EXPECT_EQ(dev.mtu, (unsigned int)mtu);
	}
}

TEST_F(EthTest, AddressChangeChecksBusyFirstThenValidity)
{
	struct sockaddr sa = {};

	::memcpy(sa.sa_data, "\x01\x00\x00\x00\x00\x00", ETH_ALEN);
	EXPECT_EQ(eth_mac_addr(&dev, &sa), -EADDRNOTAVAIL);
	::memset(sa.sa_data, 0, ETH_ALEN);
	EXPECT_EQ(eth_mac_addr(&dev, &sa), -EADDRNOTAVAIL);

	dev.state |= 1UL << __LINK_STATE_START;
	EXPECT_EQ(eth_mac_addr(&dev, &sa), -EBUSY);
	::memcpy(sa.sa_data, "\x02\x00\x00\x00\x00\x07", ETH_ALEN);
	EXPECT_EQ(eth_mac_addr(&dev, &sa), -EBUSY);
	dev.priv_flags |= IFF_LIVE_ADDR_CHANGE;
	EXPECT_EQ(eth_mac_addr(&dev, &sa), 0);
	EXPECT_EQ(addr[5], 7);
	EXPECT_EQ(eth_validate_addr(&dev), 0);
	addr[0] = 1;
	EXPECT_EQ(eth_validate_addr(&dev), -EADDRNOTAVAIL);
}

TEST_F(EthTest, HeaderCacheEndsOnA16ByteBoundary)
{
	static const u8 ha[ETH_ALEN] = { 0x02, 0, 0, 0, 0, 0x09 };
	static const u8 ha2[ETH_ALEN] = { 0x02, 0, 0, 0, 0, 0x0a };
	struct neighbour n = {};
	struct hh_cache hh = {};
	const u8 *b = (const u8 *)hh.hh_data;

	n.dev = &dev;
	::memcpy(n.ha, ha, ETH_ALEN);
	/* 802.3 frames are never cached. */
	EXPECT_EQ(eth_header_cache(&n, &hh, cpu_to_be16(ETH_P_802_3)), -1);
	EXPECT_EQ(hh.hh_len, 0);

	EXPECT_EQ(eth_header_cache(&n, &hh, cpu_to_be16(ETH_P_IP)), 0);
	EXPECT_EQ(hh.hh_len, ETH_HLEN);
	EXPECT_EQ(::memcmp(b + 2, ha, ETH_ALEN), 0);
	EXPECT_EQ(::memcmp(b + 8, addr, ETH_ALEN), 0);
	EXPECT_EQ(b[14], 0x08);
	EXPECT_EQ(b[15], 0x00);

	eth_header_cache_update(&hh, &dev, ha2);
	EXPECT_EQ(::memcmp(b + 2, ha2, ETH_ALEN), 0);
	EXPECT_EQ(::memcmp(b + 8, addr, ETH_ALEN), 0);
	EXPECT_EQ(eth_header_ops.cache, eth_header_cache);
}

/* Ethernet + IPv4 (20 bytes) + a transport header, then payload. */
static std::vector<u8> ip4_frame(u8 proto, unsigned int thlen, unsigned int payload)
{
	std::vector<u8> f(ETH_HLEN + 20 + thlen + payload, 0);
	unsigned int tot = 20 + thlen + payload;
	u8 *ip = &f[ETH_HLEN];

	f[12] = 0x08;
	ip[0] = 0x45;
	ip[2] = tot >> 8;
	ip[3] = tot & 0xff;
	ip[8] = 64;
	ip[9] = proto;
	ip[12] = 10, ip[15] = 1;
	ip[16] = 10, ip[19] = 2;
	ip[20] = 0x30, ip[21] = 0x39;		/* ports 12345 -> 80 */
	ip[23] = 80;
	if (proto == 6)
		ip[20 + 12] = (thlen / 4) << 4;	/* TCP data offset */
	return f;
}

TEST_F(EthTest, HeadlenCountsTheHeadersOfAFrame)
{
	std::vector<u8> other(64, 0);
	other[12] = 0x88, other[13] = 0xB5;
	const struct {
		const char *what;
		std::vector<u8> frame;
		unsigned int len;	/* 0: the whole frame */
		u32 want;
	} cases[] = {
		{ "shorter than a header", std::vector<u8>(10, 0xff), 0, 10 },
		{ "TCP/IPv4 with options", ip4_frame(6, 32, 100), 0, 66 },
		{ "TCP/IPv4 cut inside TCP", ip4_frame(6, 32, 100), 60, 60 },
		{ "UDP/IPv4", ip4_frame(17, 8, 100), 0, 42 },
		{ "unknown EtherType", other, 0, ETH_HLEN },
	};

	for (const auto &c : cases) {
		std::vector<u8> f = c.frame;
		unsigned int len = c.len ? c.len : (unsigned int)f.size();

		EXPECT_EQ(eth_get_headlen(f.data(), len), c.want) << c.what;
	}
}

/* The three older media: each header's layout and length, with and
 * without a destination. */
TEST_F(EthTest, OlderMediaBuildTheirHeaders)
{
	static const u8 dst[6] = { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55 };
	struct net_device fd = {}, hd = {}, cd = {};
	u8 fa[6] = { 1, 2, 3, 4, 5, 6 }, ha[6] = { 0, 0, 0, 0xa, 0xb, 0xc }, ca[6] = { 9, 9, 9, 9, 9, 9 };

	fddi_setup(&fd);
	hippi_setup(&hd);
	fc_setup(&cd);
	fd.dev_addr = fa;
	hd.dev_addr = ha;
	cd.dev_addr = ca;

	const struct {
		struct net_device *dev;
		unsigned short type, hard, tx;
		unsigned int mtu, flags;
	} defaults[] = {
		{ &fd, ARPHRD_FDDI, 24, 100, 4470, IFF_BROADCAST | IFF_MULTICAST },
		{ &hd, ARPHRD_HIPPI, 40, 25, 65280, 0 },
		{ &cd, ARPHRD_IEEE802, 20, 100, 2024, IFF_BROADCAST },
	};
	for (const auto &d : defaults) {
		EXPECT_EQ(d.dev->type, d.type);
		EXPECT_EQ(d.dev->hard_header_len, d.hard);
		EXPECT_EQ(d.dev->tx_queue_len, d.tx);
		EXPECT_EQ(d.dev->mtu, d.mtu);
		EXPECT_EQ(d.dev->flags, d.flags);
		EXPECT_EQ(d.dev->addr_len, 6);
		EXPECT_TRUE(is_broadcast_ether_addr(d.dev->broadcast));
		EXPECT_TRUE(d.dev->header_ops->create);
		EXPECT_FALSE(d.dev->header_ops->parse);
	}

	const struct {
		struct net_device *dev;
		unsigned short type;
		bool with_dest;
		int want;
	} builds[] = {
		{ &fd, ETH_P_IP, true, 21 },
		{ &fd, ETH_P_IPV6, false, -21 },
		{ &fd, ETH_P_802_2, true, 13 },
		{ &hd, ETH_P_IP, true, 40 },
		{ &hd, ETH_P_ARP, false, -40 },
		{ &cd, ETH_P_ARP, true, 20 },
		{ &cd, ETH_P_IPV6, false, -12 },
	};
	for (const auto &c : builds) {
		struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);

		skb_reserve(skb, 64);
		::memset(skb_put(skb, 10), 0, 10);
		EXPECT_EQ(c.dev->header_ops->create(skb, c.dev, c.type, c.with_dest ? dst : nullptr,
						    nullptr, 10),
			  c.want) << c.dev->type << " " << c.type;
		kfree_skb(skb);
	}

	/* FDDI: frame control, addresses, SNAP with the type. */
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 64);
	fddi_header(skb, &fd, ETH_P_IP, dst, nullptr, 0);
	const struct fddihdr *fh = (const struct fddihdr *)skb->data;
	EXPECT_EQ(fh->fc, 0x54);
	EXPECT_EQ(::memcmp(fh->daddr, dst, 6), 0);
	EXPECT_EQ(::memcmp(fh->saddr, fa, 6), 0);
	EXPECT_EQ(fh->hdr.llc_snap.dsap, 0xAA);
	EXPECT_EQ(fh->hdr.llc_snap.ctrl, 0x03);
	EXPECT_EQ(be16_to_cpu(fh->hdr.llc_snap.ethertype), ETH_P_IP);
	kfree_skb(skb);

	/* HIPPI: the fixed FP word, D2 size, switch addresses and I-field. */
	skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 64);
	::memset(skb_put(skb, 30), 0, 30);
	host_log.clear();
	EXPECT_EQ(hippi_header(skb, &hd, ETH_P_IP, dst, nullptr, 0), 40);
	EXPECT_NE(host_log.find("hippi_header(): length not supplied"), std::string::npos);
	const struct hippi_hdr *hh = (const struct hippi_hdr *)skb->data;
	const u8 *fp = (const u8 *)&hh->fp;
	EXPECT_EQ(fp[0], 0x04);
	EXPECT_EQ(fp[1], 0x80);
	EXPECT_EQ(fp[3], 0x18);
	EXPECT_EQ(be32_to_cpu(hh->fp.d2_size), 30u + 8);
	EXPECT_EQ(hh->le.addr_types, 0x22);
	EXPECT_EQ(::memcmp(hh->le.src_switch_addr, ha + 3, 3), 0);
	EXPECT_EQ(::memcmp(hh->le.dest_switch_addr, dst + 3, 3), 0);
	u32 ifield;
	::memcpy(&ifield, dst + 2, 4);
	EXPECT_EQ(((const struct hippi_cb *)skb->cb)->ifield, ifield);
	EXPECT_EQ(be16_to_cpu(hh->snap.ethertype), ETH_P_IP);
	EXPECT_EQ(be16_to_cpu(hippi_type_trans(skb, &hd)), ETH_P_IP);
	EXPECT_EQ(skb->len, 30u);
	kfree_skb(skb);

	/* MTU ranges. */
	EXPECT_EQ(fddi_change_mtu(&fd, 20), -EINVAL);
	EXPECT_EQ(fddi_change_mtu(&fd, 4471), -EINVAL);
	EXPECT_EQ(fddi_change_mtu(&fd, 21), 0);
	EXPECT_EQ(hippi_change_mtu(&hd, 67), -EINVAL);
	EXPECT_EQ(hippi_change_mtu(&hd, 65281), -EINVAL);
	EXPECT_EQ(hippi_change_mtu(&hd, 65280), 0);
}

TEST_F(EthTest, FddiTypeTransTellsPlain8022FromSnap)
{
	struct net_device fd = {};
	u8 fa[6] = { 0x02, 0, 0, 0, 0, 1 };

	fddi_setup(&fd);
	fd.dev_addr = fa;
	const struct {
		u8 dsap, dest0;
		bool promisc;
		unsigned int consumed;
		u16 proto;
		u8 pkt_type;
	} cases[] = {
		{ 0xE0, 0x02, false, 13, ETH_P_802_2, PACKET_HOST },
		{ 0xAA, 0x02, false, 21, ETH_P_ARP, PACKET_HOST },
		{ 0xAA, 0x02, true, 21, ETH_P_ARP, PACKET_OTHERHOST },
		{ 0xAA, 0xff, false, 21, ETH_P_ARP, PACKET_BROADCAST },
		{ 0xAA, 0x01, false, 21, ETH_P_ARP, PACKET_MULTICAST },
	};
	for (const auto &c : cases) {
		struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
		struct fddihdr *h = (struct fddihdr *)skb_put(skb, 40);

		::memset(h, 0, 40);
		::memset(h->daddr, c.dest0 == 0xff ? 0xff : 0x00, 6);
		h->daddr[0] = c.dest0;
		h->daddr[5] = 9;		/* not the device's own */
		if (c.dest0 == 0xff)
			h->daddr[5] = 0xff;
		h->hdr.llc_snap.dsap = c.dsap;
		h->hdr.llc_snap.ethertype = cpu_to_be16(ETH_P_ARP);
		fd.flags = IFF_BROADCAST | IFF_MULTICAST | (c.promisc ? IFF_PROMISC : 0);
		EXPECT_EQ(be16_to_cpu(fddi_type_trans(skb, &fd)), c.proto);
		EXPECT_EQ(skb->len, 40u - c.consumed);
		EXPECT_EQ(skb->pkt_type, c.pkt_type);
		kfree_skb(skb);
	}
}

} // namespace
