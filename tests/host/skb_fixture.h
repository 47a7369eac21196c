/* Packet buffers of a chosen layout for the host tests: a linear part,
 * page fragments at chosen offsets and a frag list, with the flat bytes
 * they hold kept beside them for comparison. */
#ifndef HOST_SKB_FIXTURE_H
#define HOST_SKB_FIXTURE_H

#include <gtest/gtest.h>
#include <vector>
#include <string>
#include <random>
#include <skb_env.h>
#include <pools_pages.h>
#include <kovra/skbuff.h>
#include <kovra/mm.h>
#include <kovra/gfp.h>
#include <string.h>

namespace kovra {

extern int host_warn_count;
extern std::string host_log;

struct skb_layout {
	unsigned int headroom = 32;
	unsigned int linear = 0;
	/* (page offset, size) of each fragment, each in a page of its own */
	std::vector<std::pair<unsigned int, unsigned int>> frags;
	/* linear lengths of frag-list buffers */
	std::vector<unsigned int> list;
};

/* Fills the buffer's bytes with a running pattern and returns them flat. */
inline struct sk_buff *skb_build(const skb_layout &l, std::vector<u8> &flat, u8 seed = 1)
{
	struct sk_buff *skb = alloc_skb(l.headroom + l.linear, GFP_KERNEL);
	u8 v = seed;

	skb_reserve(skb, l.headroom);
	for (unsigned int i = 0; i < l.headroom; i++)
		skb->head[i] = (u8)(0xa0 + i);
	u8 *p = (u8 *)skb_put(skb, l.linear);
	for (unsigned int i = 0; i < l.linear; i++, v = v * 13 + 7)
		flat.push_back(p[i] = v);
	for (size_t i = 0; i < l.frags.size(); i++) {
		struct page *page = alloc_page(GFP_KERNEL);
		u8 *q = (u8 *)page_address(page) + l.frags[i].first;

		for (unsigned int j = 0; j < l.frags[i].second; j++, v = v * 13 + 7)
			flat.push_back(q[j] = v);
		skb_add_rx_frag(skb, i, page, l.frags[i].first, l.frags[i].second, 4096);
	}
	struct sk_buff **tailp = &skb_shinfo(skb)->frag_list;
	for (unsigned int n : l.list) {
		struct sk_buff *ls = alloc_skb(n, GFP_KERNEL);
		u8 *q = (u8 *)skb_put(ls, n);

		for (unsigned int j = 0; j < n; j++, v = v * 13 + 7)
			flat.push_back(q[j] = v);
		*tailp = ls;
		tailp = &ls->next;
		skb->len += n;
		skb->data_len += n;
		skb->truesize += ls->truesize;
	}
	return skb;
}

/* A random layout with odd sizes and offsets. */
inline skb_layout skb_random_layout(std::mt19937 &rng)
{
	skb_layout l;

	l.linear = rng() % 200;
	unsigned int nfrags = rng() % 6;
	for (unsigned int i = 0; i < nfrags; i++) {
		unsigned int off = rng() % 2000, size = 1 + rng() % 2000;
		l.frags.push_back({ off, size });
	}
	if (rng() % 2) {
		unsigned int nlist = 1 + rng() % 3;
		for (unsigned int i = 0; i < nlist; i++)
			l.list.push_back(1 + rng() % 300);
	}
	return l;
}

inline std::vector<u8> skb_flat(const struct sk_buff *skb)
{
	std::vector<u8> out(skb->len);

	EXPECT_EQ(skb_copy_bits(skb, 0, out.data(), skb->len), 0);
	return out;
}

/* A fixture whose every test starts with empty allocators and ends with
 * everything given back. */
class SkbTest : public ::testing::Test {
protected:
	long kmalloc_base, cache_base, pages_base;

	void SetUp() override
	{
		skb_host_reset();
		kmalloc_base = skb_host.kmalloc_live;
		cache_base = skb_host.cache_live;
		pages_base = fake_pages.free_pages;
	}
	void expect_all_freed()
	{
		EXPECT_EQ(skb_host.kmalloc_live, kmalloc_base);
		EXPECT_EQ(skb_host.cache_live, cache_base);
		EXPECT_EQ((long)fake_pages.free_pages, pages_base);
	}
};

} // namespace kovra

#endif
