/* The XSAVE layout computed from recorded CPUID leaf 0xD tables: an AVX-512
 * processor with XSAVES (compacted offsets follow one another, aligned
 * where CPUID says so) and without (standard offsets from CPUID), a
 * processor without AVX, and a table whose sizes do not add up. */
#include <gtest/gtest.h>
#include <kovra/kernel.h>
#include <asm/fpu/internal.h>
#include <asm/fpu/xstate.h>
#include <map>
#include <string>

namespace kovra {
extern std::string host_log;
}

using namespace kovra;

namespace {

using Table = std::map<u32, xstate_cpuid>;

void table_cpuid(void *data, u32 sub, struct xstate_cpuid *out)
{
	const Table *t = (const Table *)data;
	auto it = t->find(sub);

	*out = it == t->end() ? xstate_cpuid{} : it->second;
}

/* Leaf 0xD of a Skylake-SP class processor: x87, SSE, AVX, MPX, AVX-512
 * and PKRU; the Hi16_ZMM component is 64-byte aligned in compacted form. */
Table avx512_table()
{
	return {
		{ 2, { 256, 576, 0, 0 } },   { 3, { 64, 960, 0, 0 } },    { 4, { 64, 1024, 0, 0 } },
		{ 5, { 64, 1088, 0, 0 } },   { 6, { 512, 1152, 0, 0 } },  { 7, { 1024, 1664, 2, 0 } },
		{ 8, { 128, 0, 1, 0 } },     { 9, { 8, 2688, 0, 0 } },
	};
}

class Layout : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (int i = 0; i < XFEATURE_MAX; i++)
			xstate_offsets[i] = xstate_sizes[i] = -1;
		memset(xstate_comp_offsets, 0, sizeof(xstate_comp_offsets));
		host_log.clear();
	}

	void TearDown() override { xfeatures_mask = 0; }
};

TEST_F(Layout, StandardOffsetsComeFromCpuid)
{
	Table t = avx512_table();
	struct xstate_layout_src src = { table_cpuid, &t, false };

	xfeatures_mask = 0x2ff;
	setup_xstate_features(&src);
	setup_xstate_comp(&src);
	const int off[] = { 0, 160, 576, 960, 1024, 1088, 1152, 1664 };
	const int size[] = { 160, 256, 256, 64, 64, 64, 512, 1024 };
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(xstate_offsets[i], off[i]) << i;
		EXPECT_EQ(xstate_sizes[i], size[i]) << i;
		EXPECT_EQ(xstate_comp_offsets[i], off[i]) << i;
	}
	EXPECT_EQ(xstate_offsets[9], 2688);
	EXPECT_EQ(xstate_sizes[9], 8);
	EXPECT_EQ(xstate_comp_offsets[9], 2688);
	EXPECT_TRUE(xstate_layout_check(&src, 2696));
	EXPECT_EQ(host_log, "");
}

TEST_F(Layout, CompactedOffsetsFollowEachOtherAndAlign)
{
	Table t = avx512_table();
	struct xstate_layout_src src = { table_cpuid, &t, true };

	/* No MPX: OPMASK moves down to where BNDREGS would be. */
	xfeatures_mask = 0x2e7;
	setup_xstate_features(&src);
	setup_xstate_comp(&src);
	EXPECT_EQ(xstate_comp_offsets[2], 576);
	EXPECT_EQ(xstate_comp_offsets[5], 832);
	EXPECT_EQ(xstate_comp_offsets[6], 896);
	/* 896 + 512 = 1408, already a multiple of 64. */
	EXPECT_EQ(xstate_comp_offsets[7], 1408);
	EXPECT_EQ(xstate_comp_offsets[9], 2432);
	/* Standard offsets stay those of CPUID. */
	EXPECT_EQ(xstate_offsets[6], 1152);
	EXPECT_TRUE(xstate_layout_check(&src, 2440));
}

TEST_F(Layout, CompactedAlignmentRoundsUp)
{
	/* A YMM-only processor with an aligned PKRU after an 8-byte gap. */
	Table t = { { 2, { 256, 576, 0, 0 } }, { 3, { 64, 960, 0, 0 } }, { 9, { 8, 1000, 2, 0 } } };
	struct xstate_layout_src src = { table_cpuid, &t, true };

	xfeatures_mask = 0x20f;
	t[3] = { 72 - 8, 960, 0, 0 };
	setup_xstate_features(&src);
	setup_xstate_comp(&src);
	/* 576 + 256 = 832 for BNDREGS; components 4-8 are off, so PKRU's
	 * start is 832 + 64 = 896, already aligned. */
	EXPECT_EQ(xstate_comp_offsets[3], 832);
	EXPECT_EQ(xstate_comp_offsets[9], 896);

	xfeatures_mask = 0x207;
	t[2] = { 264, 576, 0, 0 };
	setup_xstate_features(&src);
	setup_xstate_comp(&src);
	/* 576 + 264 = 840, rounded up to 896 for the aligned component. */
	EXPECT_EQ(xstate_comp_offsets[9], 896);
}

TEST_F(Layout, SizeMismatchIsReportedWithTheLeaves)
{
	Table t = avx512_table();
	struct xstate_layout_src src = { table_cpuid, &t, false };

	xfeatures_mask = 0x7;
	EXPECT_FALSE(xstate_layout_check(&src, 900));
	EXPECT_NE(host_log.find("XSAVE consistency problem, dumping leaves"), std::string::npos);
	EXPECT_NE(host_log.find("CPUID[0d, 02]: eax=00000100 ebx=00000240"), std::string::npos);

	host_log.clear();
	t[2] = { 128, 576, 0, 0 };
	EXPECT_FALSE(xstate_layout_check(&src, 704));
	EXPECT_NE(host_log.find("XFEATURE_YMM: struct is 256 bytes, cpu state 128 bytes"),
		  std::string::npos);
}

TEST_F(Layout, HasXfeaturesNamesTheMissingComponent)
{
	static const struct {
		u64 enabled, needed;
		int result;
		const char *name;
	} cases[] = {
		{ 0x3, 0x6, 0, "AVX registers" },		/* SSE | YMM without AVX */
		{ 0x7, 0x6, 1, "AVX registers" },		/* all there: highest asked */
		{ 0x207, 0x2e0, 0, "AVX-512 ZMM_Hi256" },	/* highest missing */
		{ 0x3, 0x1, 1, "x87 floating point registers" },
		{ 0x3, 0x400, 0, "unknown xstate feature" },
	};
	for (const auto &c : cases) {
		const char *name = nullptr;

		xfeatures_mask = c.enabled;
		EXPECT_EQ(cpu_has_xfeatures(c.needed, &name), c.result) << c.needed;
		EXPECT_STREQ(name, c.name) << c.needed;
		EXPECT_EQ(cpu_has_xfeatures(c.needed, nullptr), c.result);
	}
}

TEST(Mxcsr, ZeroReportedMaskMeansAllButDenormalsAreZero)
{
	EXPECT_EQ(fpu__mxcsr_usable_mask(0), 0xffbfu);
	EXPECT_EQ(fpu__mxcsr_usable_mask(0xffff), 0xffffu);
	EXPECT_EQ(fpu__mxcsr_usable_mask(0xffbf), 0xffbfu);
}

} // namespace
