/* The vDSO image tool (tools/vdso2c) on the images this build linked, and
 * on damaged copies of them. */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../tools/vdso2c/vdso2c.h"

namespace {

std::vector<uint8_t> read_image(const std::string &name)
{
	std::ifstream f(std::string(VDSO_IMAGE_DIR) + "/" + name, std::ios::binary);

	return std::vector<uint8_t>(std::istreambuf_iterator<char>(f),
				    std::istreambuf_iterator<char>());
}

struct image_case {
	const char *file;
	bool is64;
	bool has_32_bit_entries;
};

class Vdso2cImage : public ::testing::TestWithParam<image_case> {};

TEST_P(Vdso2cImage, ParsesWithItsVvarAreaAndTables)
{
	const image_case &c = GetParam();
	std::vector<uint8_t> elf = read_image(c.file);
	vdso2c_info info;
	std::string err;

	ASSERT_FALSE(elf.empty()) << c.file;
	ASSERT_TRUE(vdso2c_parse(elf, &info, &err)) << err;
	EXPECT_EQ(info.is64, c.is64);
	EXPECT_EQ(info.syms[SYM_VVAR_START], -8192);
	EXPECT_EQ(info.syms[SYM_VVAR_PAGE], -8192);
	EXPECT_EQ(info.syms[SYM_PVCLOCK_PAGE], -4096);
	EXPECT_EQ(info.syms[SYM_HPET_PAGE], 0);
	/* Whole 13-byte entries inside the loaded image. */
	EXPECT_GT(info.alt_len, 0u);
	EXPECT_EQ(info.alt_len % 13, 0u);
	EXPECT_LE(info.alt + info.alt_len, elf.size());
	if (c.has_32_bit_entries) {
		EXPECT_GT(info.syms[SYM_KERNEL_VSYSCALL], 0);
		EXPECT_EQ(info.syms[SYM_INT80_LANDING_PAD], info.syms[SYM_KERNEL_VSYSCALL] + 9);
		EXPECT_GT(info.syms[SYM_KERNEL_SIGRETURN], 0);
		EXPECT_GT(info.syms[SYM_KERNEL_RT_SIGRETURN], 0);
		EXPECT_GT(info.syms[SYM_VDSO32_NOTE_MASK], 0);
	} else {
		EXPECT_EQ(info.syms[SYM_KERNEL_VSYSCALL], 0);
		EXPECT_EQ(info.syms[SYM_INT80_LANDING_PAD], 0);
	}
}

INSTANTIATE_TEST_SUITE_P(Images, Vdso2cImage,
			 ::testing::Values(image_case{ "vdso64.so.dbg", true, false },
					   image_case{ "vdsox32.so.dbg", false, false },
					   image_case{ "vdso32.so.dbg", false, true }));

TEST(Vdso2c, EmitsAPageAlignedRecordOfWholePages)
{
	std::vector<uint8_t> elf = read_image("vdso32.so.dbg");
	std::vector<uint8_t> stripped = read_image("vdso32.so");
	vdso2c_info info;
	std::string err;

	ASSERT_TRUE(vdso2c_parse(elf, &info, &err)) << err;
	ASSERT_FALSE(stripped.empty());
	std::string out = vdso2c_emit(stripped, info, "vdso_image_32");
	EXPECT_NE(out.find("const struct vdso_image vdso_image_32 = {"), std::string::npos);
	/* The stripped image rounded up to whole pages. */
	size_t pages = (stripped.size() + 4095) / 4096 * 4096;
	EXPECT_NE(out.find("raw_data[" + std::to_string(pages) + "]"), std::string::npos);
	EXPECT_NE(out.find(".size = " + std::to_string(pages) + ","), std::string::npos);
	EXPECT_NE(out.find("aligned(4096)"), std::string::npos);
	EXPECT_NE(out.find(".sym_vvar_start = -8192,"), std::string::npos);
	EXPECT_NE(out.find(".sym___kernel_vsyscall = " +
			   std::to_string(info.syms[SYM_KERNEL_VSYSCALL]) + ","),
		  std::string::npos);
	/* The bytes begin with the ELF magic. */
	EXPECT_NE(out.find("0x7f, 0x45, 0x4c, 0x46,"), std::string::npos);
}

/* Damaged copies of a good image: each is refused with a reason. */
struct damage_case {
	const char *what;
	void (*damage)(std::vector<uint8_t> &elf);
};

const damage_case damage_cases[] = {
	{ "empty", [](std::vector<uint8_t> &e) { e.clear(); } },
	{ "bad magic", [](std::vector<uint8_t> &e) { e[1] = 'X'; } },
	{ "big-endian", [](std::vector<uint8_t> &e) { e[5] = 2; } },
	{ "not a shared object", [](std::vector<uint8_t> &e) { e[16] = 2; } },
	{ "other machine", [](std::vector<uint8_t> &e) { e[18] = 40; } },
	/* Section headers cut off. */
	{ "truncated", [](std::vector<uint8_t> &e) { e.resize(e.size() / 2); } },
};

TEST(Vdso2c, RefusesDamagedImages)
{
	std::vector<uint8_t> good = read_image("vdso64.so.dbg");

	ASSERT_FALSE(good.empty());
	for (const damage_case &c : damage_cases) {
		std::vector<uint8_t> elf = good;
		vdso2c_info info;
		std::string err;

		c.damage(elf);
		EXPECT_FALSE(vdso2c_parse(elf, &info, &err)) << c.what;
		EXPECT_FALSE(err.empty()) << c.what;
	}
}

} // namespace
