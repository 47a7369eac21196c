/* Ethernet header operations: the receive classifier's packet types and
 * protocols, the header builder, address validity and the MTU range. */
#include "skb_fixture.h"
#include <kovra/etherdevice.h>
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

} // namespace
