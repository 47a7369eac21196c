/* Resource trees: entering, inserting with adoption, removal, adjusting,
 * allocation, busy regions, splitting reservations, trimming memory nodes,
 * classification, the "reserve=" option; the ISA DMA registry; the load
 * average's fixed-point rounding. */
#include <gtest/gtest.h>
#include <string>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/ioport.h>
#include <kovra/loadavg.h>
#include <kovra/sprintf.h>
#include <asm/dma.h>

namespace kovra {
extern std::string host_log;

/* No platform reservations here. */
void arch_remove_reservations(struct resource *avail) {}
}

using namespace kovra;

namespace {

/* The tree under root as "start-end name" lines, indented by depth. */
void walk(const struct resource *r, int depth, std::string &out)
{
	for (; r; r = r->sibling) {
		char line[96];

		::snprintf(line, sizeof(line), "%*s%llx-%llx %s\n", depth * 2, "",
			 (unsigned long long)r->start, (unsigned long long)r->end, r->name);
		out += line;
		walk(r->child, depth + 1, out);
	}
}

std::string dump(const struct resource *root)
{
	std::string out;

	walk(root->child, 0, out);
	return out;
}

struct resource node(const char *name, resource_size_t start, resource_size_t end,
		     unsigned long flags = RESF_IO)
{
	struct resource r = {};

	r.name = name;
	r.start = start;
	r.end = end;
	r.flags = flags;
	return r;
}

struct Tree : ::testing::Test {
	struct resource root = node("root", 0, 0xffff);

	void SetUp() override { host_log.clear(); }
};

TEST_F(Tree, RequestRefusesOverlapsAndRangesOutsideTheRoot)
{
	struct resource a = node("a", 0x100, 0x1ff), b = node("b", 0x180, 0x27f);
	struct resource bad = node("bad", 0x20, 0x10), out = node("out", 0xff00, 0x10000);

	ASSERT_EQ(request_resource(&root, &a), 0);
	EXPECT_EQ(request_resource(&root, &b), -EBUSY);
	EXPECT_EQ(request_resource_conflict(&root, &b), &a);
	EXPECT_EQ(request_resource(&root, &bad), -EBUSY);
	EXPECT_EQ(request_resource_conflict(&root, &out), &root);
	EXPECT_EQ(dump(&root), "100-1ff a\n");
}

TEST_F(Tree, InsertingAnEqualRangeMakesTheNewNodeTheParent)
{
	struct resource old = node("old", 0x100, 0x1ff), outer = node("outer", 0x100, 0x1ff);

	ASSERT_EQ(request_resource(&root, &old), 0);
	ASSERT_EQ(insert_resource(&root, &outer), 0);
	EXPECT_EQ(dump(&root), "100-1ff outer\n  100-1ff old\n");
	EXPECT_EQ(old.parent, &outer);
}

TEST_F(Tree, InsertionDescendsAndAdoptsCoveredNodes)
{
	struct resource win = node("win", 0x100, 0x4ff), a = node("a", 0x180, 0x18f),
			b = node("b", 0x200, 0x20f), c = node("c", 0x400, 0x40f),
			mid = node("mid", 0x180, 0x2ff);

	request_resource(&root, &win);
	request_resource(&win, &a);
	request_resource(&win, &b);
	request_resource(&win, &c);
	ASSERT_EQ(insert_resource(&root, &mid), 0);
	EXPECT_EQ(dump(&root), "100-4ff win\n  180-2ff mid\n    180-18f a\n    200-20f b\n"
			       "  400-40f c\n");
}

TEST_F(Tree, PartialOverlapIsRefusedAndLeavesTheTreeUnchanged)
{
	struct resource a = node("a", 0x100, 0x1ff), b = node("b", 0x200, 0x2ff),
			x = node("x", 0x180, 0x27f);

	request_resource(&root, &a);
	request_resource(&root, &b);
	std::string before = dump(&root);
	EXPECT_EQ(insert_resource(&root, &x), -EBUSY);
	EXPECT_EQ(insert_resource_conflict(&root, &x), &a);
	EXPECT_EQ(dump(&root), before);
	EXPECT_EQ(x.parent, nullptr);
}

TEST_F(Tree, RemoveKeepsChildrenReleaseTakesThem)
{
	struct resource w = node("w", 0x100, 0x2ff), a = node("a", 0x100, 0x10f),
			b = node("b", 0x200, 0x20f), z = node("z", 0x300, 0x30f);

	request_resource(&root, &w);
	request_resource(&root, &z);
	request_resource(&w, &a);
	request_resource(&w, &b);
	ASSERT_EQ(remove_resource(&w), 0);
	EXPECT_EQ(dump(&root), "100-10f a\n200-20f b\n300-30f z\n");
	EXPECT_EQ(a.parent, &root);
	EXPECT_EQ(remove_resource(&w), -EINVAL);

	struct resource w2 = node("w2", 0x400, 0x4ff), c = node("c", 0x400, 0x40f);
	request_resource(&root, &w2);
	request_resource(&w2, &c);
	ASSERT_EQ(release_resource(&w2), 0);
	EXPECT_EQ(dump(&root), "100-10f a\n200-20f b\n300-30f z\n");
	EXPECT_EQ(w2.child, &c);
}

TEST_F(Tree, AdjustStaysBetweenSiblingsAndAroundChildren)
{
	struct resource a = node("a", 0x100, 0x1ff), b = node("b", 0x300, 0x3ff),
			c = node("c", 0x320, 0x32f);

	request_resource(&root, &a);
	request_resource(&root, &b);
	request_resource(&b, &c);
	EXPECT_EQ(adjust_resource(&a, 0x100, 0x200), 0);
	EXPECT_EQ(a.end, 0x2ffu);
	EXPECT_EQ(adjust_resource(&a, 0x100, 0x201), -EBUSY);
	EXPECT_EQ(adjust_resource(&b, 0x2ff, 0x10), -EBUSY);
	EXPECT_EQ(adjust_resource(&b, 0x321, 0x10), -EBUSY);
	EXPECT_EQ(adjust_resource(&b, 0x310, 0x20), 0);
	EXPECT_EQ(a.end, 0x2ffu);
}

TEST_F(Tree, AllocateFindsAlignedFreeSpace)
{
	struct resource a = node("a", 0x0, 0xff), b = node("b", 0x110, 0x1ff);
	struct resource n1 = node("n1", 0, 0), n2 = node("n2", 0, 0);

	request_resource(&root, &a);
	request_resource(&root, &b);
	ASSERT_EQ(allocate_resource(&root, &n1, 0x100, 0, 0xffff, 0x100, nullptr, nullptr), 0);
	EXPECT_EQ(n1.start, 0x200u);
	EXPECT_EQ(n1.end, 0x2ffu);
	ASSERT_EQ(allocate_resource(&root, &n2, 0x10, 0, 0xffff, 0x10, nullptr, nullptr), 0);
	EXPECT_EQ(n2.start, 0x100u);
	struct resource n3 = node("n3", 0, 0);
	EXPECT_EQ(allocate_resource(&root, &n3, 0x100, 0, 0x2ff, 1, nullptr, nullptr), -EBUSY);
}

TEST_F(Tree, BusyRegionsDescendIntoWindowsAndReleaseExactly)
{
	struct resource win = node("win", 0x100, 0x1ff);

	request_resource(&root, &win);
	struct resource *r = __request_region(&root, 0x110, 0x10, "drv", 0);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->parent, &win);
	EXPECT_EQ(r->flags, RESF_IO | RESF_BUSY);
	EXPECT_EQ(__request_region(&root, 0x118, 4, "other", 0), nullptr);
	EXPECT_EQ(__request_region(&root, 0x1f0, 0x20, "straddles", 0), nullptr);

	__release_region(&root, 0x110, 8);
	EXPECT_NE(host_log.find("Trying to free nonexistent resource <0000000000000110-0000000000000117>"),
		  std::string::npos)
		<< host_log;
	EXPECT_EQ(win.child, r);
	__release_region(&root, 0x110, 0x10);
	EXPECT_EQ(win.child, nullptr);
}

TEST_F(Tree, ReserveWithSplitFillsTheGaps)
{
	struct resource a = node("a", 0x120, 0x12f), b = node("b", 0x140, 0x14f);

	request_resource(&root, &a);
	request_resource(&root, &b);
	reserve_region_with_split(&root, 0x100, 0x15f, "res");
	EXPECT_EQ(dump(&root), "100-11f res\n120-12f a\n130-13f res\n140-14f b\n150-15f res\n");
	for (struct resource *p = root.child; p; p = p->sibling) {
		if (p != &a && p != &b) {
			EXPECT_EQ(p->flags, RESF_BUSY);
		}
	}
	for (resource_size_t start : { 0x100, 0x130, 0x150 })
		__release_region(&root, start, 0x10 + (start == 0x100) * 0x10);
	EXPECT_EQ(dump(&root), "120-12f a\n140-14f b\n");
}

TEST_F(Tree, ReleasingMemoryTrimsOrSplitsTheBusyNode)
{
	struct resource mem = node("mem", 0, 0xffffffff, RESF_MEM);
	struct resource *ram = __request_region(&mem, 0x10000, 0x10000, "RAM", 0);

	ASSERT_NE(ram, nullptr);
	EXPECT_EQ(release_mem_region_adjustable(&mem, 0x10000, 0x1000), 0);
	EXPECT_EQ(ram->start, 0x11000u);
	EXPECT_EQ(release_mem_region_adjustable(&mem, 0x1f000, 0x1000), 0);
	EXPECT_EQ(ram->end, 0x1efffu);
	EXPECT_EQ(release_mem_region_adjustable(&mem, 0x14000, 0x2000), 0);
	EXPECT_EQ(dump(&mem), "11000-13fff RAM\n16000-1efff RAM\n");
	EXPECT_EQ(release_mem_region_adjustable(&mem, 0x100000000ULL, 1), -EINVAL);
	__release_region(&mem, 0x11000, 0x3000);
	__release_region(&mem, 0x16000, 0x9000);
	EXPECT_EQ(mem.child, nullptr);
}

TEST(Resource, AlignmentFromTheFlags)
{
	struct resource r = node("r", 0x1000, 0x1fff);

	r.flags = RESF_SIZE_ALIGNED;
	EXPECT_EQ(resource_alignment(&r), 0x1000u);
	r.flags = RESF_START_ALIGNED;
	EXPECT_EQ(resource_alignment(&r), 0x1000u);
	r.start = 0x3000;
	EXPECT_EQ(resource_alignment(&r), 0x3000u);
	r.flags = RESF_SIZE_ALIGNED | RESF_START_ALIGNED;
	EXPECT_EQ(resource_alignment(&r), 0u);
}

/* The global trees: memory classification and the "reserve=" option. */
TEST(ResourceGlobal, RegionIntersectsClassifiesAgainstTopLevelNodes)
{
	struct resource ram = node("System RAM", 0x100000, 0x1fffff, RESF_MEM | RESF_BUSY | RESF_SYSTEM_RAM);
	struct resource rom = node("ROM", 0x200000, 0x20ffff, RESF_MEM | RESF_BUSY);
	const unsigned long f = RESF_MEM | RESF_BUSY | RESF_SYSTEM_RAM;

	ASSERT_EQ(request_resource(&iomem_resource, &ram), 0);
	ASSERT_EQ(request_resource(&iomem_resource, &rom), 0);
	EXPECT_EQ(region_intersects(0x100000, 0x1000, f, IORES_DESC_NONE), REGION_INTERSECTS);
	EXPECT_EQ(region_intersects(0x1ff000, 0x2000, f, IORES_DESC_NONE), REGION_MIXED);
	EXPECT_EQ(region_intersects(0x300000, 0x1000, f, IORES_DESC_NONE), REGION_DISJOINT);
	EXPECT_TRUE(page_is_ram(0x100));
	EXPECT_FALSE(page_is_ram(0x200));
	EXPECT_EQ(iomem_is_exclusive(0x200800), 1);
	EXPECT_EQ(iomem_is_exclusive(0x300000), 0);
	release_resource(&rom);
	release_resource(&ram);
}

TEST(ResourceGlobal, ReserveOptionClaimsPortsAndMemory)
{
	char opt[] = "0x3e0,8,0x100000,0x1000,0x3e4,2,0x60,1,0x70,2,0x80,4,0x90";

	reserve_setup(opt);
	std::string io = dump(&ioport_resource), mem = dump(&iomem_resource);
	/* The overlapping pair fails and leaves its slot; the fifth pair
	 * and the trailing start are ignored. */
	EXPECT_EQ(io, "60-60 reserved\n70-71 reserved\n3e0-3e7 reserved\n");
	EXPECT_EQ(mem, "100000-100fff reserved\n");
	EXPECT_EQ(ioport_resource.child->flags, RESF_BUSY);
	while (ioport_resource.child)
		release_resource(ioport_resource.child);
	while (iomem_resource.child)
		release_resource(iomem_resource.child);
}

TEST(IsaDma, ChannelsAreClaimedOnce)
{
	EXPECT_EQ(request_dma(4, "x"), -EBUSY);
	EXPECT_EQ(request_dma(8, "x"), -EINVAL);
	EXPECT_EQ(request_dma((unsigned int)-1, "x"), -EINVAL);
	ASSERT_EQ(request_dma(1, "first"), 0);
	EXPECT_EQ(request_dma(1, "second"), -EBUSY);
	free_dma(1);
	host_log.clear();
	free_dma(1);
	EXPECT_NE(host_log.find("Trying to free free DMA1"), std::string::npos) << host_log;
	free_dma(8);
	EXPECT_NE(host_log.find("Trying to free DMA8"), std::string::npos) << host_log;
	EXPECT_EQ(request_dma(1, "second"), 0);
	free_dma(1);
}

TEST(LoadAverage, RoundsToTwoDecimals)
{
	static const struct {
		unsigned long load;
		const char *text;
	} cases[] = {
		{ 2038, "1.00" }, { 2037, "0.99" }, { 0, "0.00" }, { 3 * FIXED_1 + FIXED_1 / 2, "3.50" },
	};
	for (const auto &c : cases) {
		unsigned long v = c.load + FIXED_1 / 200;
		char text[32];

		::snprintf(text, sizeof(text), "%lu.%02lu", LOAD_INT(v), LOAD_FRAC(v));
		EXPECT_STREQ(text, c.text) << c.load;
	}
}

} // namespace
