/* Inet peers: the AVL tree against a model under random lookups,
 * releases and collection (shape, order, count and the rule that a held
 * peer is never collected), a dropped tree handed to the collector, the
 * threshold scaled by memory size, and the ICMP token bucket. */
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <vector>
#include <inetpeer_env.h>
#include <kovra/jiffies.h>
#include <kovra/byteorder.h>
#include <kovra/watermark.h>
#include <kovra/inetpeer.h>
#include "../../net/ipv4/inetpeer_internal.h"

#undef min
#undef max

using namespace kovra;

namespace {

/* Height of p's subtree; fails the test on a broken shape or order. */
int check_tree(const struct inet_peer *p, const struct inet_peer *lo, const struct inet_peer *hi,
	       int *count)
{
	if (p->avl_height == 0)
		return 0;
	if (lo) {
		EXPECT_LT(inetpeer_addr_cmp(&lo->daddr, &p->daddr), 0);
	}
	if (hi) {
		EXPECT_LT(inetpeer_addr_cmp(&p->daddr, &hi->daddr), 0);
	}
	int l = check_tree(p->avl_left, lo, p, count);
	int r = check_tree(p->avl_right, p, hi, count);
	EXPECT_LE(l - r, 1);
	EXPECT_LE(r - l, 1);
	EXPECT_EQ((int)p->avl_height, std::max(l, r) + 1);
	(*count)++;
	return p->avl_height;
}

bool in_tree(const struct inet_peer *root, const struct inet_peer *x)
{
	const struct inet_peer *p = root;

	while (p->avl_height) {
		int cmp = inetpeer_addr_cmp(&x->daddr, &p->daddr);

		if (cmp == 0)
			return p == x;
		p = cmp < 0 ? p->avl_left : p->avl_right;
	}
	return false;
}

class InetPeer : public ::testing::Test {
protected:
	void SetUp() override
	{
		static bool started;

		if (!started) {
			totalram_pages = 1UL << 20;
			inet_initpeers();
			started = true;
		}
		jiffies = 1000000;
		inet_peer_base_init(&base);
		saved_threshold = inet_peer_threshold;
	}
	void TearDown() override
	{
		inet_peer_threshold = saved_threshold;
		inetpeer_invalidate_tree(&base);
		inetpeer_env_grace_period();
		/* Everything was released: one run frees it all. */
		inetpeer_env_run_work();
		EXPECT_EQ(inetpeer_env_work, nullptr);
	}
	struct inet_peer_base base;
	int saved_threshold;
};

TEST_F(InetPeer, RandomOperationsKeepTreeAndHeldPeers)
{
	std::mt19937 rng(95);
	std::map<struct inet_peer *, int> held;	/* peer -> references we hold */
	const int keys = 400;

	for (int step = 0; step < 30000; step++) {
		__be32 addr = htonl(0x0a000000 + (u32)(rng() % keys));
		int vif = rng() % 2;
		unsigned int op = rng() % 10;

		jiffies = jiffies + rng() % 3000;
		/* Now and then the base is full: unused peers go at once. */
		inet_peer_threshold = (step % 1000) < 100 ? 50 : saved_threshold;

		if (op < 5) {
			struct inet_peer *p = inet_getpeer_v4(&base, addr, vif, 1);

			ASSERT_NE(p, nullptr);
			EXPECT_EQ(p->daddr.a4.addr, addr);
			EXPECT_EQ(p->daddr.a4.vif, vif);
			held[p]++;
		} else if (op < 8 && !held.empty()) {
			auto it = held.begin();

			std::advance(it, rng() % held.size());
			inet_putpeer(it->first);
			if (--it->second == 0)
				held.erase(it);
		} else {
			struct inet_peer *p = inet_getpeer_v4(&base, addr, vif, 0);

			if (p) {
				EXPECT_EQ(p->daddr.a4.addr, addr);
				inet_putpeer(p);
			}
		}
		if (step % 97 == 0)
			inetpeer_env_grace_period();

		if (step % 50 == 0) {
			int count = 0;

			check_tree(base.root, nullptr, nullptr, &count);
			ASSERT_EQ(count, base.total) << "step " << step;
			for (auto &h : held) {
				ASSERT_TRUE(in_tree(base.root, h.first)) << "held peer collected";
				ASSERT_EQ(h.first->refcnt.read(), h.second);
			}
		}
	}
	/* Full, with nothing held: one insertion path is emptied of
	 * every unused peer, whatever its age. */
	for (auto &h : held)
		for (int i = 0; i < h.second; i++)
			inet_putpeer(h.first);
	held.clear();
	int before = base.total;
	inet_peer_threshold = 1;
	struct inet_peer *p = inet_getpeer_v4(&base, htonl(0x0b000000), 0, 1);
	ASSERT_NE(p, nullptr);
	EXPECT_LT(base.total, before + 1);
	int count = 0;
	check_tree(base.root, nullptr, nullptr, &count);
	EXPECT_EQ(count, base.total);
	inet_putpeer(p);
}

TEST_F(InetPeer, CollectionWaitsForTheTimeToLive)
{
	struct inet_peer *a = inet_getpeer_v4(&base, htonl(0x0a000001), 0, 1);
	struct inet_peer *b = inet_getpeer_v4(&base, htonl(0x0a000002), 0, 1);

	ASSERT_TRUE(a && b);
	inet_putpeer(a);
	/* Young and the base far from full: kept, and revived. */
	jiffies = jiffies + inet_peer_minttl;
	struct inet_peer *d = inet_getpeer_v4(&base, htonl(0x0a000003), 0, 1);
	ASSERT_NE(d, nullptr);
	inet_putpeer(d);
	EXPECT_EQ(base.total, 3);
	struct inet_peer *again = inet_getpeer_v4(&base, htonl(0x0a000001), 0, 0);
	EXPECT_EQ(again, a);
	EXPECT_EQ(a->refcnt.read(), 1);
	inet_putpeer(a);
	/* Past the longest time-to-live: collected by the next insertion
	 * whose path passes it. */
	jiffies = jiffies + inet_peer_maxttl + 1;
	struct inet_peer *c = inet_getpeer_v4(&base, htonl(0x0a000000), 0, 1);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(inet_getpeer_v4(&base, htonl(0x0a000001), 0, 0), nullptr);
	EXPECT_EQ(b->refcnt.read(), 1);
	inet_putpeer(b);
	inet_putpeer(c);
}

TEST_F(InetPeer, DroppedTreeFreedWhenUnused)
{
	struct inet_peer *held = nullptr;

	for (u32 i = 0; i < 20; i++) {
		struct inet_peer *p = inet_getpeer_v4(&base, htonl(0x0a000000 + i), 0, 1);

		ASSERT_NE(p, nullptr);
		if (i == 7)
			held = p;
		else
			inet_putpeer(p);
	}
	int frees = inetpeer_env_frees;
	inetpeer_invalidate_tree(&base);
	EXPECT_EQ(base.total, 0);
	EXPECT_EQ(inet_getpeer_v4(&base, htonl(0x0a000003), 0, 0), nullptr);
	inetpeer_env_grace_period();
	ASSERT_TRUE(inetpeer_env_run_work());
	EXPECT_EQ(inetpeer_env_frees, frees + 19);
	/* The held one waits for its holder. */
	inet_putpeer(held);
	ASSERT_TRUE(inetpeer_env_run_work());
	EXPECT_EQ(inetpeer_env_frees, frees + 20);
	EXPECT_FALSE(inetpeer_env_run_work());
}

TEST(InetPeerInit, ThresholdScalesWithMemory)
{
	static const struct {
		unsigned long pages;
		int threshold;
	} cases[] = {
		{ 1UL << 20, 65664 }, { 8193, 65664 }, { 8192, 32832 }, { 4097, 32832 },
		{ 4096, 16416 },      { 2049, 16416 }, { 2048, 4104 },  { 1, 4104 },
	};
	int saved = inet_peer_threshold;

	for (const auto &c : cases) {
		inet_peer_threshold = 65536 + 128;
		totalram_pages = c.pages;
		inet_initpeers();
		EXPECT_EQ(inet_peer_threshold, c.threshold) << c.pages << " pages";
	}
	inet_peer_threshold = saved;
	totalram_pages = 1UL << 20;
}

TEST(InetPeerXrlim, BurstThenOnePerTimeout)
{
	struct inet_peer p = {};
	unsigned long t = 500000;
	int allowed = 0;

	EXPECT_TRUE(__inet_peer_xrlim_allow(nullptr, 250, t));
	p.rate_last = t - 60 * HZ;
	for (int i = 0; i < 10; i++)
		allowed += __inet_peer_xrlim_allow(&p, 250, t);
	EXPECT_EQ(allowed, 6);
	EXPECT_FALSE(__inet_peer_xrlim_allow(&p, 250, t + 249));
	EXPECT_TRUE(__inet_peer_xrlim_allow(&p, 250, t + 250));
	/* Tokens spent on refused messages are not lost: 125 + 125. */
	EXPECT_FALSE(__inet_peer_xrlim_allow(&p, 250, t + 375));
	EXPECT_TRUE(__inet_peer_xrlim_allow(&p, 250, t + 500));
}

}
