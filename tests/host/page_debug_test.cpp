/* The flag names behind "%pG" and the page dump, through the kernel's own
 * formatter. */
#include <gtest/gtest.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/mmdebug.h>
#include <kovra/sprintf.h>
#include <string.h>
#include <string>

namespace kovra {
extern std::string host_log;

/* A compound page's map count as the reverse map would give it. */
int __page_mapcount(struct page *page)
{
	return 7;
}

bool PageHuge(struct page *page)
{
	return false;
}
} // namespace kovra

namespace k = kovra;

static std::string kfmt(const char *fmt, const void *arg)
{
	char buf[512];

	k::snprintf(buf, sizeof(buf), fmt, arg);
	return buf;
}

TEST(FlagNames, AllocationFlagsTakeCompositeNamesFirst)
{
	static const struct {
		gfp_t gfp;
		const char *text;
	} cases[] = {
		{ 0x24000c0, "GFP_KERNEL" },
		{ 0x24002c0, "GFP_KERNEL|__GFP_NOWARN" },
		{ 0x24200ca, "GFP_HIGHUSER_MOVABLE" },
		{ 0x2400000, "GFP_NOIO" },
		{ 0x2080020, "GFP_ATOMIC" },
		{ 0x4342ca, "GFP_TRANSHUGE" },
		{ 0x400000, "__GFP_DIRECT_RECLAIM" },
		{ 0x800000 | 0x8000, "__GFP_ZERO|__GFP_OTHER_NODE" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.text, kfmt("%pGg", &c.gfp)) << std::hex << c.gfp;
}

TEST(FlagNames, PageAndAreaFlags)
{
	unsigned long pf = 0x1 | 0x4000 | 0x400000;
	EXPECT_EQ("locked|head|hwpoison", kfmt("%pGp", &pf));
	unsigned long vf = 0x1 | 0x2 | 0x10 | 0x2000 | 0x80000000UL;
	EXPECT_EQ("read|write|mayread|locked|mergeable", kfmt("%pGv", &vf));
	vf = 0x800000;	/* no name between hugetlb and pat */
	EXPECT_EQ("0x800000", kfmt("%pGv", &vf));
}

class Dump : public ::testing::Test {
protected:
	struct page pages[4];

	void SetUp() override
	{
		memset(pages, 0, sizeof(pages));
		for (auto &p : pages) {
			p._mapcount.set(-1);
			p._refcount.set(1);
		}
		k::host_log.clear();
	}
};

TEST_F(Dump, SlabPageShowsNoMapcount)
{
	pages[0].flags = 0x80;	/* slab */
	pages[0].active = 5;	/* shares the map count's word */
	k::__dump_page(&pages[0], "testing");
	EXPECT_NE(k::host_log.find("count:1 mapcount:0 "), std::string::npos) << k::host_log;
	EXPECT_NE(k::host_log.find("flags: 0x80(slab)\n"), std::string::npos) << k::host_log;
	EXPECT_NE(k::host_log.find("page dumped because: testing\n"), std::string::npos);
}

TEST_F(Dump, TailPageShowsItsHeadsIndexPlusOffset)
{
	pages[0].flags = 0x4000;	/* head */
	pages[0].index = 0x100;
	for (int i = 1; i < 4; i++)
		pages[i].compound_head = (unsigned long)&pages[0] + 1;
	k::__dump_page(&pages[2], nullptr);
	EXPECT_NE(k::host_log.find("mapcount:7 "), std::string::npos) << k::host_log;
	EXPECT_NE(k::host_log.find("index:0x102 compound_mapcount: "), std::string::npos) << k::host_log;
	EXPECT_EQ(k::host_log.find("dumped because"), std::string::npos);
}

TEST_F(Dump, PlainPageMapcountIsOneAboveTheCounter)
{
	pages[1]._mapcount.set(2);
	pages[1].index = 9;
	k::__dump_page(&pages[1], nullptr);
	EXPECT_NE(k::host_log.find("mapcount:3 "), std::string::npos) << k::host_log;
	EXPECT_NE(k::host_log.find("index:0x9\n"), std::string::npos) << k::host_log;
}
